// USB Power Delivery sink of the power service, on UCPD1. Its queue is served by the power
// service's event loop, so every handler runs in the power thread. Private to the power service.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <core/event_loop.h>
#include <core/message_queue.h>

#include "power.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PowerUsbPd PowerUsbPd;

typedef struct {
    uint32_t passive_mode_current; /**< mA */
    size_t cap_number;
    uint8_t cc_line;
    uint8_t cap_id_current; /**< position of the accepted capability, 0 none */
    PowerPdCapability cap[POWER_PD_CAPS_MAX];
} PowerUsbPdCapability;

/** Allocates the sink (not started); `queue` receives the queue to subscribe. */
PowerUsbPd* power_usb_pd_alloc(OrvoMessageQueue** queue);
/** Starts it (once). Called on the power thread: the step runs at once, not through the queue
 * (which only this thread empties). */
void power_usb_pd_start(PowerUsbPd* pd);
void power_usb_pd_get_capabilities(PowerUsbPd* pd, PowerUsbPdCapability* caps);
/** Requests a contract; current 0 means the full current of the chosen capability. Called on the
 * power thread; the request goes out at once. */
void power_usb_pd_request_power(PowerUsbPd* pd, uint32_t voltage_mv, uint32_t current_ma);
/** The queue callback (context: the sink). */
void power_usb_pd_msg_handler(OrvoEventLoopObject* object, void* context);

#ifdef __cplusplus
}
#endif
