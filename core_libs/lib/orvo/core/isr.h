// Simulated interrupt context. The board model raises an interrupt by running its handler on the
// interrupt thread, with the ISR flag set and the critical-section lock held, so the "in ISR" rules
// and the interrupt-safe variants of the kernel layer behave as on the chip.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*SimIsrHandler)(void* context);

/** Exception number reported for handlers raised without one (first external interrupt). */
#define SIM_ISR_DEFAULT_NUMBER 16U

/** Runs the handler in the interrupt context and returns when it has run. Called from inside a
 * handler it runs at once (nested). Called while the caller has interrupts masked or holds a critical
 * section, the interrupt stays pending and runs once the mask is lifted; the call then returns at once. */
void sim_isr_run(SimIsrHandler handler, void* context);

/** As sim_isr_run with the exception number that the handler reports as the active interrupt
 * (IPSR: 16 + interrupt line). */
void sim_isr_run_number(uint32_t exception_number, SimIsrHandler handler, void* context);

/** Queues the handler for the interrupt thread and returns at once. */
void sim_isr_raise(uint32_t exception_number, SimIsrHandler handler, void* context);

/** True while the calling code runs in the interrupt context. */
bool sim_isr_is_active(void);

/** Active exception number (IPSR), 0 outside the interrupt context. */
uint32_t sim_isr_get_number(void);

/** Total time spent in handlers since start, in microseconds (wraps at 32 bits). */
uint32_t sim_isr_get_time_total_us(void);

/** Masks interrupts for the calling thread (PRIMASK := 1); nests. Takes the critical-section lock, so
 * no handler runs until the matching unmask. */
void sim_irq_mask(void);
/** Lifts one level of sim_irq_mask. */
void sim_irq_unmask(void);
/** True when the calling thread has interrupts masked (PRIMASK set) or runs in a handler. */
bool sim_irq_is_masked(void);

#ifdef __cplusplus
}
#endif
