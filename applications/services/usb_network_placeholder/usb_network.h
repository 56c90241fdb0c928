// Placeholder of the USB network service: the record "usb_network" with its state, Up while the
// panel's USB cable is plugged. The USB network device and its DHCP server are not built yet.
#pragma once

#include <core/state.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_USB_NETWORK "usb_network"

typedef enum : uint8_t {
    UsbNetworkStateDown = 0,
    UsbNetworkStateUp = 1,
} UsbNetworkState;

typedef struct UsbNetwork UsbNetwork;

/** The state (one UsbNetworkState byte). */
OrvoState* usb_network_get_state(UsbNetwork* usb_network);

/** Start-up hook of the placeholder: publishes "usb_network", state "not available" as Down until
 * the cable is seen, then Up while the network core's USB interface is up. */
void usb_network_placeholder_on_system_start(void);

#ifdef __cplusplus
}
#endif
