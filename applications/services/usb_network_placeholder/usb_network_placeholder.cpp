// Placeholder of the USB network service: its state follows the network core's USB interface,
// which is up while the panel's USB cable is plugged.
#include "usb_network.h"

#include <network_host.h>

#include <core/record.h>

struct UsbNetwork {
    OrvoState* state;
};

extern "C" OrvoState* usb_network_get_state(UsbNetwork* usb_network) {
    return usb_network->state;
}

extern "C" void usb_network_placeholder_on_system_start(void) {
    auto* usb = new UsbNetwork{orvo_state_alloc(sizeof(uint8_t))};
    const uint8_t state = network::iface_is_up(network::Iface::Usb) ? UsbNetworkStateUp : UsbNetworkStateDown;
    orvo_state_set(usb->state, &state);
    orvo_record_create(RECORD_USB_NETWORK, usb);
}
