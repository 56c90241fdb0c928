// Audio output: SAI1 block A in I2S-style framing at 44.1 kHz nominal, fed by a circular DMA from
// a double buffer, driving the NS4168 amplifier.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <ns4168.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    OrvoHalSaiEventHalfTransfer = 0, /**< the first half of the buffer has been sent */
    OrvoHalSaiEventTransferComplete = 1, /**< the second half has been sent */
} OrvoHalSaiEvent;

/** Runs in the DMA interrupt. */
typedef void (*OrvoHalSaiCallback)(OrvoHalSaiEvent event, void* context);

typedef enum : uint8_t {
    OrvoHalSaiPinDriverPeripheral = 0, /**< SD, FS, SCK on alternate function 13 */
    OrvoHalSaiPinDriverManual = 1, /**< the same pins as push-pull outputs */
} OrvoHalSaiPinDriver;

typedef struct {
    OrvoHalSaiCallback callback;
    void* callback_context;
    uint32_t dma_channel;
    /** With dma_data_size, the DMA's linked-list node that reloads the source after each block.
     * A 32-bit address on the chip; host addresses make both fields uintptr_t wide here. */
    uintptr_t dma_data_ptr;
    uintptr_t dma_data_size; /**< bytes */
    NS4168* ns4168;
} OrvoHalSai;

bool orvo_hal_sai_init(void);
/** depth 16-bit samples; the callback halves are depth / 2 samples each. */
void orvo_hal_sai_set_buffer(const int16_t* buffer, uint32_t depth);
void orvo_hal_sai_set_callback(OrvoHalSaiCallback callback, void* context);
void orvo_hal_sai_start(void);
void orvo_hal_sai_stop(void);
/** Powers the amplifier in its 65 Hz high-pass mode and clocks it 8 silent words by hand. The
 * settle time after the power-on pulses runs with interrupts enabled; call from a thread. */
void orvo_hal_sai_enable_amplifier(void);
void orvo_hal_sai_disable_amplifier(void);
bool orvo_hal_sai_enable(void);
bool orvo_hal_sai_disable(void);
void orvo_hal_sai_isr(void* context);

#ifdef __cplusplus
}
#endif
