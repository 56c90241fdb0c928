// The front display's power-enable line (PB12): an open-drain output that also senses a fault
// (something on the board holding the line low).
#pragma once

#include <stdbool.h>

#include "orvo_hal_gpio.h"

#ifdef __cplusplus
extern "C" {
#endif

/** EXTI on both edges with pull-up, then open-drain output keeping the EXTI routing and triggers. */
void orvo_hal_display_power_pin_init(void);
/** Released (pulled up): supply on. */
void orvo_hal_display_power_enable(void);
/** Driven low: supply off. */
void orvo_hal_display_power_disable(void);
/** The line's level (low while something holds it down). */
bool orvo_hal_display_power_pin_read(void);
void orvo_hal_display_power_pin_attach_callback(GpioExtiCallback cb, void* ctx);
void orvo_hal_display_power_pin_interrupt_enable(void);
void orvo_hal_display_power_pin_interrupt_disable(void);

#ifdef __cplusplus
}
#endif
