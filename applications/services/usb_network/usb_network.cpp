// The USB network device: the "EX" interface follows the host's mount of the device. The USB host
// is the panel's cable: the device counts as mounted while VBUS is present (the power service's
// USB connection state), and as unmounted while it is gone.
#include "usb_network.h"

#include <network.h>
#include <network_host.h>
#include <power.h>

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/message_queue.h>
#include <core/pubsub.h>
#include <core/record.h>

#define TAG "UsbGlue"

struct UsbNetwork {
    OrvoState* state;
};

namespace {

UsbNetwork* g_usb = nullptr;
constexpr uint32_t kEventPutTimeoutMs = 100;

struct UsbEvent {
    bool check_cable;
};

void set_state(UsbNetwork* usb, UsbNetworkState state) {
    const uint8_t value = state;
    orvo_state_set(usb->state, &value);
}

// Runs in the power service's thread: a bounded hand-over, dropped with a log line
void power_event(const void* message, void* context) {
    if(static_cast<const PowerEvent*>(message)->type != PowerEventUsbConnectionStateUpdate) return;
    const UsbEvent event{true};
    if(orvo_message_queue_put(static_cast<OrvoMessageQueue*>(context), &event, orvo_ms_to_ticks(kEventPutTimeoutMs)) !=
       OrvoStatusOk) {
        ORVO_LOG_W(TAG, "USB connection change dropped");
    }
}

} // namespace

extern "C" OrvoState* usb_network_get_state(UsbNetwork* usb_network) {
    orvo_check(usb_network);
    return usb_network->state;
}

extern "C" UsbNetwork* usb_network_init(void) {
    orvo_record_open(RECORD_NETWORK);
    orvo_check(!g_usb);
    g_usb = new UsbNetwork{orvo_state_alloc(sizeof(uint8_t))};
    // At start the link is what the board brought up with the cable (plugged unless told otherwise)
    set_state(g_usb, network::iface_is_up(network::Iface::Usb) ? UsbNetworkStateUp : UsbNetworkStateDown);
    orvo_record_create(RECORD_USB_NETWORK, g_usb);
    return g_usb;
}

extern "C" void usb_network_up(UsbNetwork* usb_network) {
    orvo_check(usb_network);
    ORVO_LOG_I(TAG, "Mounted");
    network::iface_set_up(network::Iface::Usb, true);
    set_state(usb_network, UsbNetworkStateUp);
}

extern "C" void usb_network_down(UsbNetwork* usb_network) {
    orvo_check(usb_network);
    ORVO_LOG_I(TAG, "Unmounted");
    network::iface_set_up(network::Iface::Usb, false);
    set_state(usb_network, UsbNetworkStateDown);
}

extern "C" int32_t usb_srv(void* context) {
    (void)context;
    UsbNetwork* usb = usb_network_init();
    OrvoMessageQueue* events = orvo_message_queue_alloc(4, sizeof(UsbEvent));
    auto* power = static_cast<Power*>(orvo_record_open(RECORD_POWER));
    orvo_pubsub_subscribe(power_get_pubsub(power), power_event, events);
    for(;;) {
        UsbEvent event;
        orvo_check(orvo_message_queue_get(events, &event, OrvoWaitForever) == OrvoStatusOk);
        const bool mounted = power_is_usb_connected(power);
        uint8_t state = UsbNetworkStateUnknown;
        orvo_state_get(usb->state, &state);
        if(mounted && state != UsbNetworkStateUp) usb_network_up(usb);
        if(!mounted && state == UsbNetworkStateUp) usb_network_down(usb);
    }
}
