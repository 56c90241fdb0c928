/*
 * Simulates a light sensor as a set of registers behind a byte-wise bus. After start(false) the
 * first write() is a command that can set pointer_, and later write() and read() calls move
 * through the registers from there. Light set from outside waits in data0_ and data1_; latch()
 * copies it to the data registers only while both low control bits are set.
 */
#include "sim_bh1730.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr uint8_t kControl = 0x00;
constexpr uint8_t kTiming = 0x01;
constexpr uint8_t kGain = 0x07;
constexpr uint8_t kPartId = 0x12;
constexpr uint8_t kData0Low = 0x14;
} // namespace

SimBh1730::SimBh1730() {
    regs_[kTiming] = 0xDA;
    regs_[kPartId] = 0x71;
    set_light(SIM_BH1730_DEFAULT_LUX);
}

void SimBh1730::latch() {
    if((regs_[kControl] & 0x03) != 0x03) return;
    regs_[kData0Low] = (uint8_t)data0_;
    regs_[kData0Low + 1] = (uint8_t)(data0_ >> 8);
    regs_[kData0Low + 2] = (uint8_t)data1_;
    regs_[kData0Low + 3] = (uint8_t)(data1_ >> 8);
    regs_[kControl] |= 0x10; // ADC_VALID
}

void SimBh1730::set_channels(uint16_t data0, uint16_t data1) {
    data0_ = data0;
    data1_ = data1;
    latch();
}

void SimBh1730::set_light(float lux, float ir_ratio) {
    // Inverse of the sensor's lux bands at gain 1 and the 102.6 ms integration time
    struct Band {
        float limit, a, b;
    };
    static const Band bands[] = {
        {0.26f, 1.29f, 2.733f}, {0.55f, 0.795f, 0.859f}, {1.09f, 0.51f, 0.345f}, {2.13f, 0.276f, 0.13f}};
    float per_count = 0;
    for(const Band& band : bands) {
        // At a ratio of 0.2 one count is worth 0.7434 lux, so 100 lux give 135 and 27 counts. A
        // ratio of 2.13 or more fits no band and gives zero counts.
        if(ir_ratio < band.limit) {
            per_count = band.a - band.b * ir_ratio;
            break;
        }
    }
    float d0 = per_count > 0 ? lux / per_count : 0.0f;
    d0 = std::clamp(d0, 0.0f, 65535.0f);
    float d1 = std::clamp(d0 * ir_ratio, 0.0f, 65535.0f);
    set_channels((uint16_t)std::lround(d0), (uint16_t)std::lround(d1));
}

uint8_t SimBh1730::reg(uint8_t address) const {
    return address < sizeof(regs_) ? regs_[address] : 0;
}

bool SimBh1730::start(bool read) {
    // A read start keeps pointer_, so the register chosen by the command before it is the one
    // read.
    if(!read) expect_command_ = true;
    return true;
}

bool SimBh1730::write(uint8_t byte) {
    if(expect_command_) {
        expect_command_ = false;
        if(!(byte & 0x80)) return false; // not a command byte
        if((byte & 0x60) == 0x60) {
            // Special commands: interrupt reset, stop/start manual integration, software reset
            if((byte & 0x1F) == 0x04) {
                // Clearing control also stops latching, but data0_ and data1_ survive and reappear
                // once measuring is enabled again.
                std::fill(std::begin(regs_), std::end(regs_), 0);
                regs_[kTiming] = 0xDA;
                regs_[kPartId] = 0x71;
            }
            return true;
        }
        pointer_ = byte & 0x1F;
        return true;
    }
    if(pointer_ >= sizeof(regs_)) return false;
    if(pointer_ == kControl) {
        // The host cannot write the valid bit 0x10; it is kept here and dropped when bit 0 is
        // cleared.
        regs_[kControl] = (uint8_t)((regs_[kControl] & 0x10) | (byte & 0x2F));
        if(!(byte & 0x01)) regs_[kControl] &= ~0x10;
        latch();
    } else if(pointer_ == kTiming || pointer_ == kGain || pointer_ <= 0x06) {
        regs_[pointer_] = byte;
    }
    pointer_++;
    return true;
}

uint8_t SimBh1730::read() {
    if(pointer_ >= sizeof(regs_)) return 0xFF;
    return regs_[pointer_++];
}
