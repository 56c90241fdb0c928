// Insomnia count, chip reset and the reset line of the network co-processor.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    volatile uint8_t insomnia;
} OrvoHalPower;

void orvo_hal_power_insomnia_enter(void);
void orvo_hal_power_insomnia_exit(void);
/** True when no insomnia count is held. */
bool orvo_hal_power_sleep_available(void);
/** The current insomnia count. */
uint8_t orvo_hal_power_insomnia_level(void);

/** Resets the chip; never returns. */
[[noreturn]] void orvo_hal_power_reset(void);

/** Resets the co-processor: 20 ms low pulse; to_dfu holds its strap low 150 ms more (boot loader). */
void orvo_hal_power_reset_917(bool to_dfu);

#ifdef __cplusplus
}
#endif
