// Test helpers of the buses: a board after the early start-up, and a plain memory device.
#pragma once

#include <sim_i2c.h>

#include <array>

#include "orvo_hal_test_support.h"

namespace buses_test {

// A device with 256 byte registers: a write sets the pointer then stores bytes; reads continue
// from the pointer.
class MemoryDevice : public SimI2cDevice {
public:
    std::array<uint8_t, 256> mem{};
    uint8_t pointer = 0;
    bool have_pointer = false;
    bool start(bool read) override {
        if(!read) have_pointer = false;
        return true;
    }
    bool write(uint8_t byte) override {
        if(!have_pointer) {
            pointer = byte;
            have_pointer = true;
        } else {
            mem[pointer++] = byte;
        }
        return true;
    }
    uint8_t read() override {
        return mem[pointer++];
    }
};

class BusBoard : public orvo_hal_test::Board {
protected:
    void SetUp() override {
        orvo_hal_test::Board::SetUp();
        sim_i2c1_reset();
        open_board(true);
    }
};

} // namespace buses_test
