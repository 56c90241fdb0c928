// Board model: the BH1730FVC ambient-light sensor on I2C1 at 0x52.
//
// Registers are reached with command bytes (bit 7 set, address in bits 4-0); reads auto-increment.
// The two channels follow a settable light level (visible + infrared on DATA0, infrared on DATA1)
// while the sensor is powered and measuring; a powered-down sensor keeps its last values. The board
// starts in indoor office light (SIM_BH1730_DEFAULT_LUX) until a light level is set.
#pragma once

#include <cstdint>

#include "sim_i2c.h"

#define SIM_BH1730_ADDRESS 0x52u
#define SIM_BH1730_DEFAULT_LUX 300.0f

class SimBh1730 : public SimI2cDevice {
public:
    SimBh1730();

    // Raw channel counts
    void set_channels(uint16_t data0, uint16_t data1);
    // A light level in lux with the infrared share of DATA0 (DATA1 / DATA0, below 0.26 for daylight)
    void set_light(float lux, float ir_ratio = 0.2f);

    uint8_t reg(uint8_t address) const;
    bool powered() const {
        return (regs_[0] & 0x01) != 0;
    }

    bool start(bool read) override;
    bool write(uint8_t byte) override;
    uint8_t read() override;

private:
    void latch();

    uint8_t regs_[0x20] = {};
    uint8_t pointer_ = 0;
    bool expect_command_ = true;
    uint16_t data0_ = 0, data1_ = 0;
};
