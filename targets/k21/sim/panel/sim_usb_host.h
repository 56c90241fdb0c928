// Board model, owner's side: the computer at the other end of the USB cable, as far as its USB host
// sees the device. Once the cable is plugged and the device shows itself on the bus (its pull-up),
// it enumerates the device as a Linux host does (bus reset, descriptors, address, strings, BOS,
// configuration 1), asks for the Microsoft OS 2.0 descriptor set and the WebUSB landing page as
// Windows and a browser would, and starts its NCM driver (NTB parameters and input size, packet
// filter, the data interface's alternate setting 1). Unplugging tells the device the bus is gone.
// The transfers of the last enumeration are kept, to be written as a usbmon capture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SimUsbHostState {
    bool plugged = false;
    bool device_connected = false; // the device's pull-up is on
    bool configured = false; // enumerated, configuration 1 set and the NCM data path on
    uint8_t address = 0;
    uint32_t enumerations = 0; // started since the host started
    std::string manufacturer, product, serial, mac; // the strings it read
    std::string error; // why the last enumeration stopped, if it did
};

// Starts the host (its own thread) on the board's USB controller and the cable. Calling it again
// does nothing.
void sim_usb_host_start();
void sim_usb_host_stop();
SimUsbHostState sim_usb_host_state();
// The last enumeration's transfers as a usbmon capture file (sim_usbmon.h).
std::vector<uint8_t> sim_usb_host_capture();
