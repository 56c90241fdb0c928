#include "orvo_hal_dma.h"

#include <core/check.h>
#include <core/critical.h>

#include "orvo_hal_bus.h"
#include "orvo_hal_regs_internal.h"

namespace {

constexpr uint32_t kChannels = 16;
constexpr uint32_t kHandedOut = 12; // channels 12-15 are never handed out

OrvoHalGpdmaChannel gpdma_channels[kChannels] = {};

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
    for(int32_t ch = (int32_t)kHandedOut - 1; ch >= 0; ch--) {
        if(gpdma_channels[ch].allocated) continue;
        gpdma_channels[ch].allocated = true;
        gpdma_channels[ch].interrupt_id = OrvoHalInterruptIdGPDMA1Channel0 + (uint32_t)ch;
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
    channel_deinit(channel);
    orvo_hal_interrupt_set_isr((OrvoHalInterruptId)(OrvoHalInterruptIdGPDMA1Channel0 + channel), NULL, NULL);
    ORVO_CRITICAL_EXIT();
}

extern "C" OrvoHalInterruptId orvo_hal_dma_get_gpdma_interrupt_id(uint32_t channel) {
    if(channel >= kChannels) orvo_crash("Invalid GPDMA channel");
    if(!gpdma_channels[channel].allocated) orvo_crash("GPDMA channel is not allocated");
    return (OrvoHalInterruptId)gpdma_channels[channel].interrupt_id;
}
