// USB Power Delivery sink (first stage: allocation and the queue; the UCPD driver follows).
#include "power_usb_pd_internal.h"

#include <core/check.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/mutex.h>

#include <cstring>

#define TAG "UsbPD"

struct PowerUsbPd {
    OrvoMessageQueue* message_queue;
    OrvoMutex* cap_mutex;
    PowerUsbPdCapability caps;
    bool started;
};

namespace {
struct PdMessage {
    uint8_t event;
    uint8_t data[40];
};
} // namespace

extern "C" {

PowerUsbPd* power_usb_pd_alloc(OrvoMessageQueue** queue) {
    orvo_check(queue);
    auto* pd = static_cast<PowerUsbPd*>(orvo_malloc(sizeof(PowerUsbPd)));
    pd->message_queue = orvo_message_queue_alloc(16, sizeof(PdMessage));
    pd->cap_mutex = orvo_mutex_alloc(OrvoMutexTypeNormal);
    pd->caps.passive_mode_current = 500;
    *queue = pd->message_queue;
    return pd;
}

void power_usb_pd_start(PowerUsbPd* pd) {
    orvo_check(pd && !pd->started);
    pd->started = true;
    ORVO_LOG_I(TAG, "Sink started");
}

void power_usb_pd_get_capabilities(PowerUsbPd* pd, PowerUsbPdCapability* caps) {
    orvo_check(pd && caps);
    orvo_check(orvo_mutex_acquire(pd->cap_mutex, OrvoWaitForever) == OrvoStatusOk);
    *caps = pd->caps;
    orvo_mutex_release(pd->cap_mutex);
}

void power_usb_pd_request_power(PowerUsbPd* pd, uint32_t voltage_mv, uint32_t current_ma) {
    orvo_check(pd);
    (void)voltage_mv;
    (void)current_ma;
}

void power_usb_pd_msg_handler(OrvoEventLoopObject* object, void* context) {
    auto* pd = static_cast<PowerUsbPd*>(context);
    orvo_check(object == (OrvoEventLoopObject*)pd->message_queue);
    PdMessage msg;
    orvo_check(orvo_message_queue_get(pd->message_queue, &msg, 0) == OrvoStatusOk);
}

} // extern "C"
