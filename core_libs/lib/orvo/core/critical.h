// Critical sections of the core runtime: one global recursive lock shared with the interrupt context.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** State saved by entering a critical section and handed back on exit. */
typedef struct {
    uint32_t isrm; /**< saved interrupt mask (1 when interrupts were already masked) */
    bool from_isr; /**< entered in an interrupt or with interrupts masked */
    bool kernel_running; /**< the scheduler was running */
} OrvoCriticalInfo;

OrvoCriticalInfo orvo_critical_enter(void);
void orvo_critical_exit(OrvoCriticalInfo info);

#define ORVO_CRITICAL_ENTER() OrvoCriticalInfo orvo_critical_info = orvo_critical_enter()
#define ORVO_CRITICAL_EXIT() orvo_critical_exit(orvo_critical_info)

#ifdef __cplusplus
}
#endif
