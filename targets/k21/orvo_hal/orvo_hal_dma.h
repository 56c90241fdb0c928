// General-purpose DMA channel pool.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "orvo_hal_interrupt.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    bool allocated;
    uint32_t interrupt_id;
} OrvoHalGpdmaChannel;

void orvo_hal_dma_init_early(void);
void orvo_hal_dma_deinit_early(void);

/** Takes the highest free channel of 11 down to 0; false when all twelve are taken. */
bool orvo_hal_dma_allocate_gpdma_channel(uint32_t* channel);
void orvo_hal_dma_free_gpdma_channel(uint32_t channel);
/** The dispatch id of an allocated channel. */
OrvoHalInterruptId orvo_hal_dma_get_gpdma_interrupt_id(uint32_t channel);

#ifdef __cplusplus
}
#endif
