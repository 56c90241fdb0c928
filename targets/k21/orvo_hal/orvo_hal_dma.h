// General-purpose DMA: the channel pool and memory-to-peripheral transfers on a channel.
#pragma once

#include <stdbool.h>
#include <stddef.h>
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

/** Request lines of the peripherals that take data by DMA. */
#define ORVO_HAL_DMA_REQUEST_SPI2_TX 9u
#define ORVO_HAL_DMA_REQUEST_OCTOSPI1 40u

/** A transfer from incrementing memory into a peripheral's data register. */
typedef struct {
    uint32_t request; /**< the peripheral's request line (ORVO_HAL_DMA_REQUEST_*) */
    const void* source;
    uint32_t length; /**< bytes of one block */
    /** Circular transfers: a linked-list node of two words {source, block length} that the channel
     * reloads after every block (it must outlive the transfer). NULL: one block. */
    const uintptr_t* reload_node;
    uint8_t priority; /**< 0 (low) .. 3 (very high) */
    bool complete_interrupt; /**< the channel's interrupt when a block is done */
    bool enable; /**< start the channel at once (else orvo_hal_dma_gpdma_enable) */
} OrvoHalGpdmaTransfer;

/** Resets the channel, clears its flags and sets it up for the transfer. */
void orvo_hal_dma_gpdma_setup(uint32_t channel, const OrvoHalGpdmaTransfer* transfer);
/** Starts a channel that was set up. */
void orvo_hal_dma_gpdma_enable(uint32_t channel);
/** Stops the channel and clears its set-up. */
void orvo_hal_dma_gpdma_reset(uint32_t channel);
/** Clears every flag of the channel. */
void orvo_hal_dma_gpdma_clear_flags(uint32_t channel);
/** Reads the channel's flags and clears them; true when a block was done (transfer complete). For
 * the channel's interrupt handler. */
bool orvo_hal_dma_gpdma_take_complete(uint32_t channel);
/** Turns the channel's block-done interrupt on or off. */
void orvo_hal_dma_gpdma_set_complete_interrupt(uint32_t channel, bool enable);

#ifdef __cplusplus
}
#endif
