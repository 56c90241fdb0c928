// The co-processor socket protocol: what travels between the device (USART1 and its pins) and a
// co-processor in another process, over one unix stream socket. The co-processor side listens;
// the device connects.
//
// Every message: type (1 byte), payload length (2 bytes, little-endian), payload.
//   SerialData  payload: bytes on the line (device -> co-processor: what USART1 transmitted;
//               co-processor -> device: bytes for USART1 to receive)
//   Pin         payload: pin (SimCoprocessorPin), level (0 low, 1 high)
// Pins by direction: Cts (co-processor -> device: low = the device may send; the device also reads
// it as the presence signal), Rts (device -> co-processor: low = the device can take bytes), Reset
// (device -> co-processor: low holds the co-processor in reset, the rising edge boots it), Boot
// (device -> co-processor: the boot strap, read at the rising edge of Reset; low = boot loader).
// On connecting the device sends the current level of Rts, Reset and Boot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum SimCoprocessorWireType : uint8_t {
    SimCoprocessorWireSerialData = 1,
    SimCoprocessorWirePin = 2,
};

enum SimCoprocessorPin : uint8_t {
    SimCoprocessorPinCts = 0,
    SimCoprocessorPinRts = 1,
    SimCoprocessorPinReset = 2,
    SimCoprocessorPinBoot = 3,
};

#define SIM_COPROCESSOR_WIRE_MAX_PAYLOAD 4096u

// One decoded message.
struct SimCoprocessorWireMessage {
    SimCoprocessorWireType type;
    std::vector<uint8_t> payload;
};

// Encodes a message (payload at most SIM_COPROCESSOR_WIRE_MAX_PAYLOAD bytes).
std::vector<uint8_t> sim_coprocessor_wire_encode(SimCoprocessorWireType type, const void* payload, size_t size);
std::vector<uint8_t> sim_coprocessor_wire_pin(SimCoprocessorPin pin, bool level);

// Splits a byte stream into messages: feed what arrives, take the complete messages.
class SimCoprocessorWireDecoder {
public:
    // Returns false on a malformed stream (unknown type, oversized payload); the rest is dropped.
    bool feed(const uint8_t* data, size_t size, std::vector<SimCoprocessorWireMessage>& out);

private:
    std::vector<uint8_t> buffer_;
};

// Blocking helpers on a connected stream socket (false when the peer is gone).
bool sim_coprocessor_wire_write_all(int fd, const std::vector<uint8_t>& bytes);
