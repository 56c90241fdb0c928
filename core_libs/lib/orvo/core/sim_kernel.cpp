#include "sim_kernel.h"

#include "check.h"
#include "thread.h"

#include <mutex>

namespace {

int32_t reaper_body(void*) {
    orvo_thread_scrub();
    return 0;
}

} // namespace

void sim_kernel_start_for_tests(void) {
    static std::once_flag once;
    std::call_once(once, [] {
        orvo_thread_init();
        sim_kernel_start();
        OrvoThread* init = orvo_thread_alloc_service("Init", 4096, reaper_body, nullptr);
        orvo_thread_set_priority(init, OrvoThreadPriorityHighest);
        orvo_thread_start(init);
    });
}
