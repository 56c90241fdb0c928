// Kernel hooks: start-up log, tick and tickless idle.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void orvo_hal_os_init(void);
/** From the SysTick interrupt: forwards to the kernel's tick unless the scheduler is not running. */
void orvo_hal_os_tick(void);
/** Tickless idle: one wait for an interrupt, whatever the insomnia count. */
void vPortSuppressTicksAndSleep(uint32_t expected_idle_ticks);

#ifdef __cplusplus
}
#endif
