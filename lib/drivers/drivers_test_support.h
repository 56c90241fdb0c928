// Test helpers of the drivers: the board after its early start-up with the chip models on the bus,
// and the register traffic of a trace as text.
#pragma once

#include <sim_bh1730.h>
#include <sim_bq25798.h>
#include <sim_i2c.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "orvo_hal_test_support.h"

namespace drivers_test {

// One line per transaction: "W D6 10 85" (write of the bytes) or "R D6 2" (read of n bytes);
// a NACKed address shows as "W D6 NACK".
inline std::vector<std::string> wire(const std::vector<SimI2cTransaction>& trace) {
    std::vector<std::string> out;
    for(const auto& t : trace) {
        char buf[16];
        std::snprintf(buf, sizeof(buf), "%c %02X", t.read ? 'R' : 'W', t.address);
        std::string line = buf;
        if(!t.acked && t.data.empty()) {
            line += " NACK";
        } else if(t.read) {
            line += " " + std::to_string(t.data.size());
        } else {
            for(uint8_t b : t.data) {
                std::snprintf(buf, sizeof(buf), " %02X", b);
                line += buf;
            }
        }
        out.push_back(line);
    }
    return out;
}

// Only the writes that carry data (register writes), as "reg value..." text.
inline std::vector<std::string> register_writes(const std::vector<SimI2cTransaction>& trace) {
    std::vector<std::string> out;
    for(const auto& t : trace) {
        if(t.read || t.data.size() < 2 || !t.acked) continue;
        std::string line;
        char buf[8];
        for(size_t i = 0; i < t.data.size(); i++) {
            std::snprintf(buf, sizeof(buf), i ? " %02X" : "%02X", t.data[i]);
            line += buf;
        }
        out.push_back(line);
    }
    return out;
}

class ChipBoard : public orvo_hal_test::Board {
protected:
    std::unique_ptr<SimBq25798> charger;
    std::unique_ptr<SimBh1730> light;

    void SetUp() override {
        orvo_hal_test::Board::SetUp();
        sim_i2c1_reset();
        open_board(true);
        charger = std::make_unique<SimBq25798>();
        light = std::make_unique<SimBh1730>();
        sim_i2c1_attach(SIM_BQ25798_ADDRESS, charger.get());
        sim_i2c1_attach(SIM_BH1730_ADDRESS, light.get());
    }
    void TearDown() override {
        sim_i2c1_detach(SIM_BQ25798_ADDRESS);
        sim_i2c1_detach(SIM_BH1730_ADDRESS);
        orvo_hal_test::Board::TearDown();
    }
};

} // namespace drivers_test
