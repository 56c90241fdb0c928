// OCTOSPI1 as a write-only stream: indirect write mode, data phase only, data from DMA.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    OrvoHalOctospiLines1 = 1,
    OrvoHalOctospiLines2 = 2,
    OrvoHalOctospiLines4 = 3,
    OrvoHalOctospiLines8 = 4,
} OrvoHalOctospiLines;

/** Indirect write mode on `lines` data lines without instruction, address or dummy phases, DMA
 * requests on; the bus clock is the kernel clock / prescaler. The pins are the caller's. */
void orvo_hal_octospi_init(uint32_t prescaler, OrvoHalOctospiLines lines);
/** Aborts a transfer and turns the peripheral off. */
void orvo_hal_octospi_deinit(void);
/** Clears the transfer-complete flag and starts a write of `length` bytes from the DMA channel
 * serving ORVO_HAL_DMA_REQUEST_OCTOSPI1 (enable the channel first). */
void orvo_hal_octospi_start_dma_write(uint32_t length);
/** Writes one byte straight away, without DMA. */
void orvo_hal_octospi_write_byte(uint8_t byte);
bool orvo_hal_octospi_is_busy(void);
bool orvo_hal_octospi_is_transfer_complete(void);
void orvo_hal_octospi_clear_transfer_complete(void);

#ifdef __cplusplus
}
#endif
