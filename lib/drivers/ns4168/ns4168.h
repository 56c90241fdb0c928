// NS4168 class-D amplifier: one control pin enables it and, by a count of pulses, selects its
// high-pass filter.
#pragma once

#include <stdint.h>

#include <orvo_hal_gpio.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Number of control pulses, one per high-pass corner frequency. */
typedef enum : uint8_t {
    Ns4168Hpf_28Hz = 1,
    Ns4168Hpf_40Hz = 3,
    Ns4168Hpf_65Hz = 4,
    Ns4168Hpf_120Hz = 5,
    Ns4168Hpf_240Hz = 6,
    Ns4168Hpf_458Hz = 7,
    Ns4168Hpf_910Hz = 8,
    Ns4168Hpf_1820Hz = 9,
    Ns4168Hpf_3500Hz = 10,
    Ns4168Hpf_6600Hz = 11,
    Ns4168Hpf_20Hz = 12,
} Ns4168Hpf;

/** Time the amplifier needs after its last pulse before it plays. */
#define NS4168_SETTLE_MS 10u

typedef struct {
    const GpioPin* gpio_pin;
} NS4168;

NS4168* ns4168_alloc(const GpioPin* pin);
void ns4168_free(NS4168* ns4168);
/** Drives the pin low, then makes it a push-pull output. */
void ns4168_init(NS4168* ns4168);
/** The pulse sequence, then the settle time (a kernel delay: call it with interrupts enabled). */
void ns4168_power_on(NS4168* ns4168, Ns4168Hpf hpf);
/** The timed pulse sequence alone (spinning delays, about 120 us + 10 us per extra pulse); may run
 * with interrupts masked. The caller waits NS4168_SETTLE_MS before playing. */
void ns4168_power_on_pulses(NS4168* ns4168, Ns4168Hpf hpf);
void ns4168_power_off(NS4168* ns4168);

#ifdef __cplusplus
}
#endif
