// The USB network device (record "usb_network", thread "USBSrv"): the "EX" interface, up while a
// host has the device mounted over the USB cable, down while it is unplugged.
#pragma once

#include <core/state.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_USB_NETWORK "usb_network"

typedef enum : uint8_t {
    UsbNetworkStateUnknown = 0,
    UsbNetworkStateDown = 1,
    UsbNetworkStateUp = 2,
} UsbNetworkState;

typedef struct UsbNetwork UsbNetwork;

/** The state (one UsbNetworkState byte), for reading or subscribing. */
OrvoState* usb_network_get_state(UsbNetwork* usb_network);

/** Opens "network" (waits for the stack), allocates the one UsbNetwork and creates the record. */
UsbNetwork* usb_network_init(void);
/** The link as the USB events move it: the interface "EX" up or down, then the state. */
void usb_network_up(UsbNetwork* usb_network);
void usb_network_down(UsbNetwork* usb_network);

/** Service entry (thread "USBSrv"). Never returns. */
int32_t usb_srv(void* context);

#ifdef __cplusplus
}
#endif
