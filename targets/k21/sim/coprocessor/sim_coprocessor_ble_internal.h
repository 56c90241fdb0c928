// The co-processor stand-in's BLE part (sim_coprocessor_ble.cpp). Private to
// targets/k21/sim/coprocessor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim_coprocessor {

class Chip;

constexpr uint8_t kChannelBle = 5;

// A frame from the device on the BLE channel.
void ble_frame(Chip& chip, const uint8_t* data, size_t size);
// Where the phone's bonds are kept ("" keeps them in memory).
void ble_set_state_dir(const std::string& dir);

} // namespace sim_coprocessor
