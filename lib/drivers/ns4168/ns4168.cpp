/*
 * Drives one control pin: after a low period, the number of rising edges picks the filter.
 * Initialise before sending pulses, because the pulse functions write only the pin's level, not
 * its mode.
 */
#include "ns4168.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/memmgr.h>

extern "C" NS4168* ns4168_alloc(const GpioPin* pin) {
    orvo_check(pin);
    NS4168* ns4168 = (NS4168*)orvo_malloc(sizeof(NS4168));
    ns4168->gpio_pin = pin;
    return ns4168;
}

extern "C" void ns4168_free(NS4168* ns4168) {
    orvo_check(ns4168);
    orvo_free(ns4168);
}

extern "C" void ns4168_init(NS4168* ns4168) {
    orvo_check(ns4168);
    // The level is set first so that the pin does not start out high when it becomes an output.
    orvo_hal_gpio_write(ns4168->gpio_pin, false);
    orvo_hal_gpio_init(ns4168->gpio_pin, GpioModeOutputPushPull, GpioPullNo, GpioSpeedLow);
}

extern "C" void ns4168_power_on_pulses(NS4168* ns4168, Ns4168Hpf hpf) {
    orvo_check(ns4168);
    orvo_check(hpf >= 1);
    orvo_hal_gpio_write(ns4168->gpio_pin, false);
    orvo_delay_us(120);
    orvo_hal_gpio_write(ns4168->gpio_pin, true);
    // The edge above counts as the first: hpf 4 adds three here, hpf 1 none.
    for(uint32_t i = 1; i < hpf; i++) {
        orvo_delay_us(5);
        orvo_hal_gpio_write(ns4168->gpio_pin, false);
        orvo_delay_us(5);
        orvo_hal_gpio_write(ns4168->gpio_pin, true);
    }
}

extern "C" void ns4168_power_on(NS4168* ns4168, Ns4168Hpf hpf) {
    ns4168_power_on_pulses(ns4168, hpf);
    orvo_delay_ms(NS4168_SETTLE_MS);
}

extern "C" void ns4168_power_off(NS4168* ns4168) {
    orvo_check(ns4168);
    orvo_hal_gpio_write(ns4168->gpio_pin, false);
}
