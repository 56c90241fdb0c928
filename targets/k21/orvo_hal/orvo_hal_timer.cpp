/*
 * Forwards timer register accesses to the simulated TIM5 and TIM8 and hands TIM5's interrupt
 * handler to the interrupt layer; it keeps no state of its own.
 */
#include "orvo_hal_timer.h"

#include <core/check.h>

#include <sim_led_chain.h>

#include "orvo_hal_interrupt_internal.h"

// Register numbers are cast straight to SimTimReg below, so both lists need the same order as well
// as the same length.
static_assert((int)OrvoHalTimerRegCount == (int)SimTimRegCount);
static_assert(ORVO_HAL_TIMER_CR1_CEN == SIM_TIM_CR1_CEN && ORVO_HAL_TIMER_CR1_OPM == SIM_TIM_CR1_OPM);
static_assert(ORVO_HAL_TIMER_DIER_CC1IE == SIM_TIM_DIER_CC1IE && ORVO_HAL_TIMER_SR_CC1IF == SIM_TIM_SR_CC1IF);
static_assert(ORVO_HAL_TIMER_BDTR_MOE == SIM_TIM_BDTR_MOE);

namespace {

// Any value other than OrvoHalTimer5 selects TIM8.
SimTimId sim_timer(OrvoHalTimer timer) {
    return timer == OrvoHalTimer5 ? SimTim5 : SimTim8;
}

} // namespace

extern "C" uint32_t orvo_hal_timer_read(OrvoHalTimer timer, OrvoHalTimerReg reg) {
    return sim_tim_read(sim_timer(timer), (SimTimReg)reg);
}

extern "C" void orvo_hal_timer_write(OrvoHalTimer timer, OrvoHalTimerReg reg, uint32_t value) {
    sim_tim_write(sim_timer(timer), (SimTimReg)reg, value);
}

extern "C" void orvo_hal_timer_reset(OrvoHalTimer timer) {
    for(uint32_t r = 0; r < OrvoHalTimerRegCount; r++) sim_tim_write(sim_timer(timer), (SimTimReg)r, 0);
}

extern "C" void orvo_hal_timer_set_tim5_handler(void (*handler)(void), uint8_t nvic_priority) {
    orvo_hal_interrupt_set_line_handler(SIM_TIM5_IRQ, handler, nvic_priority);
}
