/*
 * Hands out GPDMA1 channels from a static table and programs them to move memory into a
 * peripheral. A driver allocates a channel, looks up its interrupt id, fills the registers with
 * the setup call and starts the channel there or with a later enable; its interrupt handler then
 * reads and acknowledges the flags through take_complete. Allocation and freeing change the table
 * inside a critical section, while the transfer calls work on the channel number alone and do not
 * consult the table.
 */
#include "orvo_hal_dma.h"

#include <core/check.h>
#include <core/critical.h>

#include <sim_gpdma.h>
#include <sim_led_chain.h>

#include "orvo_hal_bus.h"
#include "orvo_hal_regs_internal.h"

// The public header spells these request numbers out itself, so the build stops here if they ever
// differ from the simulator's.
static_assert(ORVO_HAL_DMA_REQUEST_OCTOSPI1 == SIM_OSPI_DMA_REQUEST);
static_assert(ORVO_HAL_DMA_REQUEST_SPI2_TX == SIM_SCAN_DMA_REQUEST);

namespace {

// The register calls accept all 16 channels, so 12-15 can still be driven by a fixed number. The
// interrupt id lookup refuses them, because it needs the allocated mark.
constexpr uint32_t kChannels = 16;
constexpr uint32_t kHandedOut = 12; // channels 12-15 are never handed out

OrvoHalGpdmaChannel gpdma_channels[kChannels] = {};

constexpr uintptr_t kAllFlags = 0x7F00u;

void channel_deinit(uint32_t channel) {
    ORVO_REG_WRITE((SimReg)(SIM_GPDMA_CCR0 + channel), 0);
}

} // namespace

extern "C" void orvo_hal_dma_init_early(void) {
    orvo_hal_bus_enable(OrvoHalBusGPDMA1);
    orvo_hal_bus_enable(OrvoHalBusLPDMA1);
}

extern "C" void orvo_hal_dma_deinit_early(void) {
    orvo_hal_bus_disable(OrvoHalBusGPDMA1);
    orvo_hal_bus_disable(OrvoHalBusLPDMA1);
}

extern "C" bool orvo_hal_dma_allocate_gpdma_channel(uint32_t* channel) {
    orvo_check(channel);
    bool found = false;
    ORVO_CRITICAL_ENTER();
    // The index is signed so that the loop can end below channel 0. The first call yields channel
    // 11, with the id of channel 0 plus 11.
    for(int32_t ch = (int32_t)kHandedOut - 1; ch >= 0; ch--) {
        if(gpdma_channels[ch].allocated) continue;
        gpdma_channels[ch].allocated = true;
        gpdma_channels[ch].interrupt_id = OrvoHalInterruptIdGPDMA1Channel0 + (uint32_t)ch;
        // Drops any handler a previous owner left; the new owner installs its own after this call.
        orvo_hal_interrupt_set_isr((OrvoHalInterruptId)gpdma_channels[ch].interrupt_id, NULL, NULL);
        channel_deinit((uint32_t)ch);
        *channel = (uint32_t)ch;
        found = true;
        break;
    }
    ORVO_CRITICAL_EXIT();
    return found;
}

extern "C" void orvo_hal_dma_free_gpdma_channel(uint32_t channel) {
    orvo_check(channel < kChannels, "Invalid GPDMA channel");
    ORVO_CRITICAL_ENTER();
    gpdma_channels[channel].allocated = false;
    // The channel is shut down before its handler goes, and the critical section keeps another
    // allocation from taking it halfway.
    channel_deinit(channel);
    orvo_hal_interrupt_set_isr((OrvoHalInterruptId)(OrvoHalInterruptIdGPDMA1Channel0 + channel), NULL, NULL);
    ORVO_CRITICAL_EXIT();
}

extern "C" OrvoHalInterruptId orvo_hal_dma_get_gpdma_interrupt_id(uint32_t channel) {
    if(channel >= kChannels) orvo_crash("Invalid GPDMA channel");
    if(!gpdma_channels[channel].allocated) orvo_crash("GPDMA channel is not allocated");
    return (OrvoHalInterruptId)gpdma_channels[channel].interrupt_id;
}

extern "C" void orvo_hal_dma_gpdma_setup(uint32_t channel, const OrvoHalGpdmaTransfer* transfer) {
    orvo_check(channel < kChannels && transfer && transfer->priority <= 3);
    // The reset comes first so that the channel is not running while its other registers are
    // rewritten.
    sim_gpdma_write(channel, SimDmaCCR, SIM_DMA_CCR_RESET);
    sim_gpdma_write(channel, SimDmaCFCR, kAllFlags);
    sim_gpdma_write(channel, SimDmaCTR1, SIM_DMA_CTR1_SINC);
    sim_gpdma_write(channel, SimDmaCTR2, transfer->request);
    sim_gpdma_write(channel, SimDmaCBR1, transfer->length);
    sim_gpdma_write(channel, SimDmaCSAR, (uintptr_t)transfer->source);
    sim_gpdma_write(channel, SimDmaCDAR, 0); // the peripheral's data register
    if(transfer->reload_node) {
        const uintptr_t node = (uintptr_t)transfer->reload_node;
        sim_gpdma_write(channel, SimDmaCLBAR, node);
        // The link register takes only the low 16 bits of the node address, word-aligned:
        // 0x20001234 gives 0x1234, and the base register written above supplies the rest. The two
        // update bits match the node's two words, source and block length.
        sim_gpdma_write(channel, SimDmaCLLR, SIM_DMA_CLLR_USA | SIM_DMA_CLLR_UB1 | (node & 0xFFFCu));
    } else {
        // Also removes the link a former circular transfer left, so the channel ends after one
        // block.
        sim_gpdma_write(channel, SimDmaCLLR, 0);
    }
    // Written last, because the enable bit may start the transfer at once and everything else must
    // be in place by then.
    sim_gpdma_write(channel, SimDmaCCR,
                    ((uintptr_t)transfer->priority << SIM_DMA_CCR_PRIO_SHIFT) |
                        (transfer->complete_interrupt ? SIM_DMA_CCR_TCIE : 0u) |
                        (transfer->enable ? SIM_DMA_CCR_EN : 0u));
}

extern "C" void orvo_hal_dma_gpdma_enable(uint32_t channel) {
    orvo_check(channel < kChannels);
    sim_gpdma_write(channel, SimDmaCCR, sim_gpdma_read(channel, SimDmaCCR) | SIM_DMA_CCR_EN);
}

extern "C" void orvo_hal_dma_gpdma_reset(uint32_t channel) {
    orvo_check(channel < kChannels);
    sim_gpdma_write(channel, SimDmaCCR, SIM_DMA_CCR_RESET);
}

extern "C" void orvo_hal_dma_gpdma_clear_flags(uint32_t channel) {
    orvo_check(channel < kChannels);
    sim_gpdma_write(channel, SimDmaCFCR, kAllFlags);
}

extern "C" bool orvo_hal_dma_gpdma_take_complete(uint32_t channel) {
    const uintptr_t csr = sim_gpdma_read(channel, SimDmaCSR);
    // Only the flags just read are written back, so one raised after the read stays for the next
    // call.
    sim_gpdma_write(channel, SimDmaCFCR, csr & kAllFlags);
    return (csr & SIM_DMA_CSR_TCF) != 0;
}

extern "C" void orvo_hal_dma_gpdma_set_complete_interrupt(uint32_t channel, bool enable) {
    const uintptr_t ccr = sim_gpdma_read(channel, SimDmaCCR);
    // Read-modify-write keeps the enable and priority bits as they are.
    sim_gpdma_write(channel, SimDmaCCR, enable ? (ccr | SIM_DMA_CCR_TCIE) : (ccr & ~(uintptr_t)SIM_DMA_CCR_TCIE));
}
