/*
 * Keeps a count of insomnia holds, where zero means sleep is available, and drives the resets of
 * the chip and the co-processor. Enter and exit must be paired; both change the count in a
 * critical section.
 */
#include "orvo_hal_power.h"

#include <core/check.h>
#include <core/critical.h>
#include <core/kernel.h>

#include "orvo_hal_cortex.h"
#include "orvo_hal_gpio.h"
#include "orvo_hal_resources.h"

namespace {
OrvoHalPower orvo_hal_power = {0};
} // namespace

extern "C" void orvo_hal_power_insomnia_enter(void) {
    ORVO_CRITICAL_ENTER();
    // At 255 another hold would wrap to 0 and look like none.
    orvo_check(orvo_hal_power.insomnia < UINT8_MAX);
    orvo_hal_power.insomnia = orvo_hal_power.insomnia + 1;
    ORVO_CRITICAL_EXIT();
}

extern "C" void orvo_hal_power_insomnia_exit(void) {
    ORVO_CRITICAL_ENTER();
    orvo_check(orvo_hal_power.insomnia > 0);
    orvo_hal_power.insomnia = orvo_hal_power.insomnia - 1;
    ORVO_CRITICAL_EXIT();
}

extern "C" bool orvo_hal_power_sleep_available(void) {
    return orvo_hal_power.insomnia == 0;
}

extern "C" uint8_t orvo_hal_power_insomnia_level(void) {
    return orvo_hal_power.insomnia;
}

extern "C" void orvo_hal_power_reset(void) {
    orvo_hal_cortex_system_reset();
}

extern "C" void orvo_hal_power_reset_917(bool to_dfu) {
    // Levels are set before the pins become outputs, so neither line starts with a low glitch.
    orvo_hal_gpio_write(&gpio_917_swo, true);
    orvo_hal_gpio_write(&gpio_917_rst, true);
    orvo_hal_gpio_init(&gpio_917_swo, GpioModeOutputPushPull, GpioPullNo, GpioSpeedLow);
    orvo_hal_gpio_init(&gpio_917_rst, GpioModeOutputPushPull, GpioPullNo, GpioSpeedLow);
    // The strap is low before the reset pulse and for 150 ms after it, about 170 ms in total.
    if(to_dfu) orvo_hal_gpio_write(&gpio_917_swo, false);
    orvo_hal_gpio_write(&gpio_917_rst, false);
    orvo_delay_ms(20);
    orvo_hal_gpio_write(&gpio_917_rst, true);
    if(to_dfu) orvo_delay_ms(150);
    orvo_hal_gpio_init_simple(&gpio_917_swo, GpioModeAnalog);
    orvo_hal_gpio_init_simple(&gpio_917_rst, GpioModeAnalog);
}
