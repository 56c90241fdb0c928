// Clock tree: 160 MHz from the 16 MHz crystal.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    OrvoHalClockHwSdMmc12 = 0,
    OrvoHalClockHwSAI1 = 1,
} OrvoHalClockHW;

/** Records the 4 MHz reset clock and starts SysTick at 1 ms of it (no interrupt). */
void orvo_hal_clock_init_early(void);
/** Programs the clock tree (PLL1 from HSE: 160 MHz) and the 1 ms tick; logs "Init OK". */
void orvo_hal_clock_init(void);
void orvo_hal_clock_deinit_early(void);

/** Kernel clock of SDMMC1/2 or SAI1: 160,000,000 after checking the tree feeds it from PLL1 P. */
uint32_t orvo_hal_clock_get_freq(OrvoHalClockHW hw);

/** The recorded core clock in Hz. */
uint32_t orvo_hal_clock_get_core_clock(void);

#ifdef __cplusplus
}
#endif
