// USB high-speed controller: clocks, PHY and power, core reset, held soft-disconnected until the
// device stack takes it over.
#pragma once

#include "orvo_hal_interrupt.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void orvo_hal_usb_init(void);
/** NULL detaches. */
void orvo_hal_usb_set_irq(OrvoHalInterruptISR isr, void* context);

// ---- Device mode: bus events and endpoint 0 ------------------------------------------------------

typedef struct {
    uint8_t bmRequestType;
    uint8_t bRequest;
    uint16_t wValue;
    uint16_t wIndex;
    uint16_t wLength;
} OrvoHalUsbSetup;

typedef enum : uint8_t {
    OrvoHalUsbEventBusReset = 0,
    OrvoHalUsbEventSuspend = 1,
    OrvoHalUsbEventResume = 2,
    OrvoHalUsbEventDisconnect = 3, /**< VBUS went away */
    OrvoHalUsbEventSetup = 4, /**< a control transfer on endpoint 0 waits for its answer */
} OrvoHalUsbEventType;

#define ORVO_HAL_USB_EP0_OUT_MAX 64u

typedef struct {
    OrvoHalUsbEventType type;
    uint32_t transfer; /**< a Setup's number, to answer it */
    OrvoHalUsbSetup setup;
    uint16_t out_size; /**< host-to-device data stage (at most ORVO_HAL_USB_EP0_OUT_MAX bytes) */
    uint8_t out_data[ORVO_HAL_USB_EP0_OUT_MAX];
} OrvoHalUsbEvent;

/** Runs in interrupt context, once per event; copy what you keep. */
typedef void (*OrvoHalUsbEventCallback)(const OrvoHalUsbEvent* event, void* context);

/** Device mode: events go to `callback` from the controller's interrupt, then the D+ pull-up is
 * switched on so that a host on the cable sees the device (after orvo_hal_usb_init). */
void orvo_hal_usb_device_start(OrvoHalUsbEventCallback callback, void* context);
/** Pull-up off, interrupt detached. */
void orvo_hal_usb_device_stop(void);
/** Answers a Setup event: the data stage of an IN request (at most wLength bytes), or the status
 * stage of an OUT request (size 0). Any thread; an answer after the host gave up is dropped. */
void orvo_hal_usb_device_reply(uint32_t transfer, const void* data, size_t size);
/** Refuses a Setup event (endpoint 0 stalls). */
void orvo_hal_usb_device_stall(uint32_t transfer);

#ifdef __cplusplus
}
#endif
