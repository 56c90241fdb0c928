#include "power_test_record.h"

#include <core/record.h>
#include <core/thread.h>

#include <mutex>

namespace {
Power* g_record = nullptr;
} // namespace

extern "C" Power* power_test_record_create(void) {
    static std::once_flag once;
    std::call_once(once, [] {
        // Allocated on a firmware thread of its own (its event loop belongs to a firmware thread)
        OrvoThread* thread = orvo_thread_alloc_ex(
            "PowerSrv", 4096,
            [](void*) -> int32_t {
                g_record = power_alloc();
                orvo_record_create(RECORD_POWER, g_record);
                return 0;
            },
            nullptr);
        orvo_thread_start(thread);
        orvo_thread_join(thread);
        orvo_thread_free(thread);
    });
    return g_record;
}

extern "C" void power_test_record_publish(PowerEventType type) {
    const PowerEvent event = {type};
    orvo_pubsub_publish(power_get_pubsub(power_test_record_create()), &event);
}
