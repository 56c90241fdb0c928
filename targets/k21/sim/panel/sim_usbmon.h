// Board model, owner's side: control transfers of endpoint 0 written as a usbmon capture (pcap,
// LINKTYPE_USB_LINUX_MMAPPED: a 64-byte usbmon header per packet, little-endian), as Linux's usbmon
// records them, so Wireshark or tshark can read what a host and the device said.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct SimUsbmonTransfer {
    uint8_t device = 0; // the address the host used
    std::array<uint8_t, 8> setup{};
    std::vector<uint8_t> out_data; // host to device data stage
    bool answered = false; // false: no answer in time
    bool stalled = false;
    std::vector<uint8_t> in_data; // device to host data stage
};

// The capture file: each transfer as a submit and a completion (status 0, -EPIPE for a stall,
// -ETIMEDOUT without an answer).
std::vector<uint8_t> sim_usbmon_capture(const std::vector<SimUsbmonTransfer>& transfers);
// Writes it; false when the file could not be written.
bool sim_usbmon_write(const std::string& path, const std::vector<SimUsbmonTransfer>& transfers);
