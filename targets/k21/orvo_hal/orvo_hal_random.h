// Hardware random-number generator.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** RNG clock and its 48 MHz kernel clock on, mutex, srand seeded with one word. */
void orvo_hal_random_init(void);
/** One random word. Not from an interrupt. */
uint32_t orvo_hal_random_get(void);
/** len random bytes, little-endian from successive words. Not from an interrupt. */
void orvo_hal_random_fill_buf(uint8_t* buf, uint32_t len);

#ifdef __cplusplus
}
#endif
