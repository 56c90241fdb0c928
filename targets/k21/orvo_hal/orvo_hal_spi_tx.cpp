/*
 * Runs SPI2 as a DMA-fed master transmitter: init configures it while disabled, then enables it
 * and preloads one frame, start sets the stream going, and deinit clears the enable bit.
 */
#include "orvo_hal_spi_tx.h"

#include <sim_led_chain.h>

extern "C" void orvo_hal_spi_tx_init(uint8_t baud_shift, uint8_t idle) {
    sim_spi2_write(SimSpi2CR1, 0);
    sim_spi2_write(SimSpi2CFG1, 7u | SIM_SPI2_CFG1_TXDMAEN | ((uint32_t)baud_shift << SIM_SPI2_CFG1_MBR_SHIFT));
    sim_spi2_write(SimSpi2CFG2, SIM_SPI2_CFG2_MASTER);
    sim_spi2_write(SimSpi2CR1, SIM_SPI2_CR1_SPE);
    sim_spi2_write(SimSpi2TXDR, idle);
}

extern "C" void orvo_hal_spi_tx_start(void) {
    sim_spi2_write(SimSpi2CR1, SIM_SPI2_CR1_SPE | SIM_SPI2_CR1_CSTART);
}

extern "C" void orvo_hal_spi_tx_deinit(void) {
    sim_spi2_write(SimSpi2CR1, 0);
}
