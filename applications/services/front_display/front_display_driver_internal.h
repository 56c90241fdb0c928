// Private to the front display driver and its row scan: the shared driver state.
#pragma once

#include <stdint.h>

#include "front_display_driver.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint8_t spi_buf[FRONT_DISPLAY_DRIVER_SPI_BUF_SIZE];
    uint16_t gamma_lut[256];
    uint16_t index_lut[FRONT_DISPLAY_DRIVER_PIXELS];
    uint32_t dma_channel;
    bool dma_allocated;
    volatile uint32_t refresh_count;
    volatile uint32_t vsync_count;
    FrontDisplayCallback load_done_callback;
    void* callback_context;
} FrontDisplayDriver;

extern FrontDisplayDriver front_display_driver;

/** From the scan timer's interrupt: the Vsync (for the first ten) and the frame's DMA. */
void front_display_driver_start_transfer_from_isr(void);

#ifdef __cplusplus
}
#endif
