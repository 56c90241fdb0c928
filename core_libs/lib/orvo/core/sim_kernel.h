// Start-up of the host kernel layer for programs and tests that are not the device's main.
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Starts the scheduler without parking the caller: creates the scrub queue when missing, starts the
 * kernel's tasks (timer service, idle) and releases threads started before. Idempotent. */
void sim_kernel_start(void);

/** For tests: sim_kernel_start plus a reaper thread "Init" running orvo_thread_scrub, so ended
 * threads reach Stopped. Idempotent. */
void sim_kernel_start_for_tests(void);

#ifdef __cplusplus
}
#endif
