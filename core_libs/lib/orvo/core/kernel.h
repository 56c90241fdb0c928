// Time, delays and kernel state.
#pragma once

#include "base.h"

#ifdef __cplusplus
extern "C" {
#endif

/** True in an interrupt handler, or when the scheduler runs and interrupts are masked. */
bool orvo_kernel_is_irq_or_masked(void);

/** True in an interrupt handler. */
bool orvo_kernel_is_isr(void);

/** True once the scheduler runs. */
bool orvo_kernel_is_running(void);

/** 1000: one tick is one millisecond. */
uint32_t orvo_kernel_get_tick_frequency(void);

/** Ticks since start (interrupt-safe). */
uint32_t orvo_get_tick(void);

/** 1 ms = 1 tick. */
uint32_t orvo_ms_to_ticks(uint32_t milliseconds);

/** Blocks the calling thread for `ticks`; 0 yields. */
void orvo_delay_tick(uint32_t ticks);

/** Sleeps ms + 1 ticks (0 yields); before the scheduler, in an interrupt or masked, spins instead. */
void orvo_delay_ms(uint32_t milliseconds);

/** Spins on the processor cycle counter for `microseconds`. */
void orvo_delay_us(uint32_t microseconds);

/** The processor cycle counter that orvo_delay_us spins on, and its rate. The hardware layer installs
 * its counter (which follows the one clock); until then a counter over host time is used. */
typedef uint32_t (*OrvoKernelCycleCounter)(void);
void orvo_kernel_set_cycle_counter(OrvoKernelCycleCounter counter, uint32_t cycles_per_us);

/** Starts the scheduler: threads started before run from now on. Like the kernel's own start it
 * never returns; the calling (main) thread stays parked. */
void orvo_kernel_start_scheduler(void);

/** Scheduler suspension: sections between suspend and resume exclude each other (host threads
 * still run in parallel otherwise). Nests within a thread. */
void orvo_kernel_suspend_all(void);
void orvo_kernel_resume_all(void);

/** Task notifications (index 0 to 2; 1 carries the thread flags, 2 belongs to the event loop).
 * Sets `bits` in the task's notification value and marks a notification pending; interrupt-safe. */
bool orvo_kernel_task_notify(OrvoThreadId task, uint32_t index, uint32_t bits);

/** Waits on the calling task's notification `index`: clears `clear_on_entry` bits when no
 * notification is pending, waits up to `timeout` ticks for one, stores the value (before the exit
 * clearing) in `value` (may be NULL), clears `clear_on_exit` bits. Returns true when notified. */
bool orvo_kernel_task_notify_wait(uint32_t index, uint32_t clear_on_entry, uint32_t clear_on_exit, uint32_t* value,
                                  uint32_t timeout);

/** Clears the pending state of the task's notification `index`; true if one was pending. */
bool orvo_kernel_task_notify_state_clear(OrvoThreadId task, uint32_t index);

/** Clears `bits` of the task's notification value `index`; returns the value before clearing. */
uint32_t orvo_kernel_task_notify_value_clear(OrvoThreadId task, uint32_t index, uint32_t bits);

/** Log output of the kernel layer (heap balance lines and the like). The log module installs its
 * writer; until then lines go to stdout. `level` uses the log levels (Error 2, Warn 3, Info 4, Debug 5). */
typedef void (*OrvoKernelLogHook)(uint8_t level, const char* tag, const char* text);
void orvo_kernel_set_log_hook(OrvoKernelLogHook hook);

#ifdef __cplusplus
}
#endif
