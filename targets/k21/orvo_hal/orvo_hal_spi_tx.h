// SPI2 as a transmit-only master stream of 8-bit frames fed by DMA (the front display's row scan).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Master, 8-bit frames, transmit by DMA; the bit clock is the kernel clock / 2^(baud_shift + 1).
 * Leaves the peripheral on with `idle` in its transmit register. The pins are the caller's. */
void orvo_hal_spi_tx_init(uint8_t baud_shift, uint8_t idle);
/** Starts the stream from the DMA channel serving ORVO_HAL_DMA_REQUEST_SPI2_TX. */
void orvo_hal_spi_tx_start(void);
void orvo_hal_spi_tx_deinit(void);

#ifdef __cplusplus
}
#endif
