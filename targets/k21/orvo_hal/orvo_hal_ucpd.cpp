/*
 * Gives access to the UCPD registers and runs the two DMA channels that carry its bytes. A channel
 * is set up once for its direction, which leaves it disabled, and then armed or loaded with a
 * buffer for each transfer. Both directions share one helper and differ in which address register
 * points at memory. The channel number comes from the caller, and no state is kept here.
 */
#include "orvo_hal_ucpd.h"

#include <core/check.h>
#include <sim_gpdma.h>
#include <sim_ucpd.h>

#include "orvo_hal_bus.h"
#include "orvo_hal_regs_internal.h"

namespace {
constexpr uintptr_t kHighPriority = 2u << SIM_DMA_CCR_PRIO_SHIFT;
constexpr uintptr_t kCtr2Dreq = 1u << 10; // the request is on the destination side

// Stops the channel, points its memory side (source or destination register) at the buffer and
// starts it again for `size` bytes.
void load(uint32_t channel, SimDmaReg memory_side, uintptr_t buffer, uint32_t size) {
    // A null buffer or a size above 65535 stops the system; a size of 0 passes.
    orvo_check(buffer && size <= 0xFFFFu);
    sim_gpdma_write(channel, SimDmaCCR, sim_gpdma_read(channel, SimDmaCCR) & ~(uintptr_t)SIM_DMA_CCR_EN);
    // Writing ones clears the channel's flags, so none left from the previous transfer are taken
    // for the new one. This comes after the disable and before the enable.
    sim_gpdma_write(channel, SimDmaCFCR, ~(uintptr_t)0);
    sim_gpdma_write(channel, memory_side, buffer);
    sim_gpdma_write(channel, SimDmaCBR1, size);
    // Setting just the enable bit keeps the priority chosen at setup.
    sim_gpdma_write(channel, SimDmaCCR, sim_gpdma_read(channel, SimDmaCCR) | SIM_DMA_CCR_EN);
}
} // namespace

extern "C" uint32_t orvo_hal_ucpd_read(OrvoHalUcpdReg reg) {
    return sim_ucpd_read((SimUcpdReg)reg);
}

extern "C" void orvo_hal_ucpd_write(OrvoHalUcpdReg reg, uint32_t value) {
    sim_ucpd_write((SimUcpdReg)reg, value);
}

extern "C" void orvo_hal_ucpd_modify(OrvoHalUcpdReg reg, uint32_t clear, uint32_t set) {
    // Clearing comes first, so a bit in both masks ends up set.
    orvo_hal_ucpd_write(reg, (orvo_hal_ucpd_read(reg) & ~clear) | set);
}

extern "C" void orvo_hal_ucpd_clock_enable(void) {
    orvo_hal_bus_enable(OrvoHalBusUCPD1);
    orvo_hal_bus_enable(OrvoHalBusCRC);
}

extern "C" void orvo_hal_ucpd_dead_battery_disable(void) {
    ORVO_REG_SET(SIM_PWR_UCPDR, SIM_PWR_UCPDR_UCPD_DBDIS);
}

extern "C" void orvo_hal_ucpd_dma_rx_setup(uint32_t channel) {
    sim_gpdma_write(channel, SimDmaCCR, SIM_DMA_CCR_RESET);
    sim_gpdma_write(channel, SimDmaCTR1, SIM_DMA_CTR1_DINC); // bytes, destination incrementing
    sim_gpdma_write(channel, SimDmaCTR2, SIM_UCPD_DMA_REQUEST_RX);
    sim_gpdma_write(channel, SimDmaCSAR, 0); // the receive data register
    // Priority without the enable bit: the channel waits for orvo_hal_ucpd_dma_rx_arm.
    sim_gpdma_write(channel, SimDmaCCR, kHighPriority);
}

extern "C" void orvo_hal_ucpd_dma_rx_arm(uint32_t channel, void* buffer, uint32_t size) {
    load(channel, SimDmaCDAR, (uintptr_t)buffer, size);
}

extern "C" void orvo_hal_ucpd_dma_tx_setup(uint32_t channel) {
    sim_gpdma_write(channel, SimDmaCCR, SIM_DMA_CCR_RESET);
    sim_gpdma_write(channel, SimDmaCTR1, SIM_DMA_CTR1_SINC); // bytes, source incrementing
    sim_gpdma_write(channel, SimDmaCTR2, SIM_UCPD_DMA_REQUEST_TX | kCtr2Dreq);
    sim_gpdma_write(channel, SimDmaCDAR, 0); // the transmit data register
    sim_gpdma_write(channel, SimDmaCCR, kHighPriority);
}

extern "C" void orvo_hal_ucpd_dma_tx_load(uint32_t channel, const void* buffer, uint32_t size) {
    load(channel, SimDmaCSAR, (uintptr_t)buffer, size);
}

extern "C" void orvo_hal_ucpd_dma_stop(uint32_t channel) {
    sim_gpdma_write(channel, SimDmaCCR, sim_gpdma_read(channel, SimDmaCCR) & ~(uintptr_t)SIM_DMA_CCR_EN);
}
