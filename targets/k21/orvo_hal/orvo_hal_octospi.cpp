/*
 * Runs OCTOSPI1 as an output stream: init sets clock divider and line count and enables it, then a
 * start call gives the length and DMA or single byte writes supply the data.
 */
#include "orvo_hal_octospi.h"

#include <core/check.h>

#include <sim_led_chain.h>

extern "C" void orvo_hal_octospi_init(uint32_t prescaler, OrvoHalOctospiLines lines) {
    orvo_check(prescaler >= 1 && prescaler <= 256);
    sim_ospi1_write(SimOspiCR, 0);
    sim_ospi1_write(SimOspiDCR1, 0);
    // The field holds the divider minus one: 1 is stored as 0, 256 as 255.
    sim_ospi1_write(SimOspiDCR2, prescaler - 1u);
    sim_ospi1_write(SimOspiCCR, ((uint32_t)lines << SIM_OSPI_CCR_DMODE_SHIFT) & SIM_OSPI_CCR_DMODE_MASK);
    sim_ospi1_write(SimOspiCR, SIM_OSPI_CR_DMAEN | SIM_OSPI_CR_EN);
}

extern "C" void orvo_hal_octospi_deinit(void) {
    sim_ospi1_write(SimOspiCR, SIM_OSPI_CR_ABORT);
    sim_ospi1_write(SimOspiCR, 0);
}

extern "C" void orvo_hal_octospi_start_dma_write(uint32_t length) {
    // Cleared first, so an old completion is not taken for this transfer's. The length register
    // also counts from zero, so length must be at least 1.
    sim_ospi1_write(SimOspiFCR, SIM_OSPI_FCR_CTCF);
    sim_ospi1_write(SimOspiDLR, length - 1u);
}

extern "C" void orvo_hal_octospi_write_byte(uint8_t byte) {
    sim_ospi1_write(SimOspiDR, byte);
}

extern "C" bool orvo_hal_octospi_is_busy(void) {
    return (sim_ospi1_read(SimOspiSR) & SIM_OSPI_SR_BUSY) != 0;
}

extern "C" bool orvo_hal_octospi_is_transfer_complete(void) {
    return (sim_ospi1_read(SimOspiSR) & SIM_OSPI_SR_TCF) != 0;
}

extern "C" void orvo_hal_octospi_clear_transfer_complete(void) {
    sim_ospi1_write(SimOspiFCR, SIM_OSPI_FCR_CTCF);
}
