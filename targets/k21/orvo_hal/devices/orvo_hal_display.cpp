/*
 * Switches the front display's supply through one shared pin and lets callers watch that line for
 * a level they did not set. The init call has to come first, since it sets up both the edge
 * interrupt and the output stage.
 */
#include "orvo_hal_display.h"

#include "orvo_hal_resources.h"

namespace {
const GpioPin* const pin = &gpio_front_display_power_en;
}

extern "C" void orvo_hal_display_power_pin_init(void) {
    orvo_hal_gpio_init(pin, GpioModeInterruptRiseFall, GpioPullUp, GpioSpeedLow);
    // Output mode, open drain; the EXTI routing and both triggers stay as configured
    const uint32_t n = orvo_hal_gpio_get_pin_num(pin);
    const uint32_t port = pin->port->index;
    sim_reg_modify(SIM_GPIO_REG(port, SimGpioOTYPER), 1u << n, 1u << n);
    // Each pin has two mode bits, so pin 12 shifts by 24 here but by 12 in OTYPER, which has one.
    sim_reg_modify(SIM_GPIO_REG(port, SimGpioMODER), 3u << (n * 2), SIM_GPIO_MODE_OUTPUT << (n * 2));
}

extern "C" void orvo_hal_display_power_enable(void) {
    orvo_hal_gpio_write(pin, true);
}

extern "C" void orvo_hal_display_power_disable(void) {
    orvo_hal_gpio_write(pin, false);
}

extern "C" bool orvo_hal_display_power_pin_read(void) {
    return orvo_hal_gpio_read(pin);
}

extern "C" void orvo_hal_display_power_pin_attach_callback(GpioExtiCallback cb, void* ctx) {
    orvo_hal_gpio_add_int_callback(pin, cb, ctx);
}

extern "C" void orvo_hal_display_power_pin_interrupt_enable(void) {
    orvo_hal_gpio_enable_int_callback(pin);
}

extern "C" void orvo_hal_display_power_pin_interrupt_disable(void) {
    orvo_hal_gpio_disable_int_callback(pin);
}
