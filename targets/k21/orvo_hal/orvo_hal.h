// Hardware layer: start-up of the board, and every module's header.
#pragma once

#include "orvo_hal_bus.h"
#include "orvo_hal_clock.h"
#include "orvo_hal_cortex.h"
#include "orvo_hal_crash.h"
#include "orvo_hal_dma.h"
#include "orvo_hal_flash.h"
#include "orvo_hal_gpio.h"
#include "orvo_hal_info.h"
#include "orvo_hal_interrupt.h"
#include "orvo_hal_memory.h"
#include "orvo_hal_mpu.h"
#include "orvo_hal_nvm.h"
#include "orvo_hal_os.h"
#include "orvo_hal_power.h"
#include "orvo_hal_random.h"
#include "orvo_hal_resources.h"
#include "orvo_hal_rtc.h"
#include "orvo_hal_version.h"

#ifdef __cplusplus
extern "C" {
#endif

/** From main, before the kernel runs: core, MPU, clocks, buses, DMA, resources, RTC, NVM, OTP. */
void orvo_hal_init_early(void);

/** From the Init thread once the kernel runs: 160 MHz, console, NVM report, storage, RNG, RTC,
 * interrupts, flash, buses, USB, audio. */
void orvo_hal_init(void);

/** Before jumping to the chip's own boot loader. */
void orvo_hal_deinit_early(void);

#ifdef __cplusplus
}
#endif
