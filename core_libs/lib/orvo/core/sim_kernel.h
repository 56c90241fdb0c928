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

/** The host process is about to be replaced by a reset (the program re-executes itself). From then
 * on, host resources that can no longer be had (a thread that cannot be created while the image
 * goes away) park the asking thread until the replacement instead of stopping the system: work
 * refused because the device is resetting is not a crash. Async-signal-safe. */
void sim_kernel_begin_reset(void);
bool sim_kernel_is_resetting(void);

#ifdef __cplusplus
}
#endif
