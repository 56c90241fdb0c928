// Start of the core runtime: initialisation before the scheduler, the scheduler start, and the
// thread scrubber that the start-up thread turns into.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/** Thread scrub queue, log and record registry, in that order. Must run before the scheduler,
 * outside interrupts and with interrupts enabled. */
void orvo_init(void);

/** Starts the kernel scheduler; returns only if the kernel fails to start. Same checks as orvo_init. */
void orvo_run(void);

/** Runs the thread scrubber in the calling thread; never returns. */
[[noreturn]] void orvo_background(void);

#ifdef __cplusplus
}
#endif
