// General-purpose and advanced timers by their registers (TIM5 paces the front display's row scan,
// TIM8 makes its grey-scale clock), and TIM5's interrupt line.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    OrvoHalTimer5 = 0,
    OrvoHalTimer8 = 1,
} OrvoHalTimer;

typedef enum : uint8_t {
    OrvoHalTimerCR1 = 0,
    OrvoHalTimerCR2,
    OrvoHalTimerSMCR,
    OrvoHalTimerDIER,
    OrvoHalTimerSR,
    OrvoHalTimerEGR,
    OrvoHalTimerCCMR1,
    OrvoHalTimerCCMR2,
    OrvoHalTimerCCER,
    OrvoHalTimerPSC,
    OrvoHalTimerARR,
    OrvoHalTimerRCR,
    OrvoHalTimerCCR1,
    OrvoHalTimerCCR2,
    OrvoHalTimerCCR3,
    OrvoHalTimerCCR4,
    OrvoHalTimerBDTR,
    OrvoHalTimerRegCount,
} OrvoHalTimerReg;

#define ORVO_HAL_TIMER_CR1_CEN (1u << 0)
#define ORVO_HAL_TIMER_CR1_OPM (1u << 3)
#define ORVO_HAL_TIMER_DIER_CC1IE (1u << 1)
#define ORVO_HAL_TIMER_SR_CC1IF (1u << 1)
#define ORVO_HAL_TIMER_BDTR_MOE (1u << 15)

uint32_t orvo_hal_timer_read(OrvoHalTimer timer, OrvoHalTimerReg reg);
void orvo_hal_timer_write(OrvoHalTimer timer, OrvoHalTimerReg reg, uint32_t value);
/** Every register of the timer to 0 (stopped, no interrupts). */
void orvo_hal_timer_reset(OrvoHalTimer timer);

/** TIM5's interrupt handler, installed on its vector outside the dispatch table (the scan's frame
 * start must not wait behind it), at NVIC priority `nvic_priority` (0 most urgent). NULL turns the
 * line off. */
void orvo_hal_timer_set_tim5_handler(void (*handler)(void), uint8_t nvic_priority);

#ifdef __cplusplus
}
#endif
