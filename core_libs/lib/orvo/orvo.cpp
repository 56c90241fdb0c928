#include "orvo.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>
#include <core/thread.h>

namespace {

void check_pre_scheduler_context() {
    orvo_check(!orvo_kernel_is_irq_or_masked());
    orvo_check(!orvo_kernel_is_running());
}

} // namespace

extern "C" {

void orvo_init(void) {
    check_pre_scheduler_context();
    orvo_thread_init();
    orvo_log_init();
    orvo_record_init();
}

void orvo_run(void) {
    check_pre_scheduler_context();
    orvo_kernel_start_scheduler();
}

void orvo_background(void) {
    orvo_thread_scrub();
    orvo_crash("orvo_thread_scrub returned");
}

} // extern "C"
