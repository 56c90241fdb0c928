/*
 * Reads the two 16-bit channels of a light sensor over I2C and turns them into lux. Each bus
 * operation takes the bus through a scoped hold and gives it back on every return path, success or
 * failure. bh1730_init has to run before lux readings mean anything, because the formula assumes
 * the gain and integration time that it writes. No state is kept between calls.
 */
#include "bh1730.h"

#include <core/check.h>

namespace {

// Set in every register number sent to the chip, so register 0x14 goes out as 0x94.
constexpr uint8_t kCommand = 0x80;
constexpr uint8_t kRegControl = kCommand | 0x00;
constexpr uint8_t kRegTiming = kCommand | 0x01;
constexpr uint8_t kRegGain = kCommand | 0x07;
constexpr uint8_t kRegData0 = kCommand | 0x14;
constexpr uint8_t kRegData1 = kCommand | 0x16;

constexpr uint8_t kControlPowerAndMeasure = 0x03;
constexpr uint8_t kControlPower = 0x01;
constexpr uint8_t kTiming = 0xDA;
constexpr uint8_t kGain1 = 0x00;

// Integration time of timing 0xDA: (256 - 0xDA) x 2.7 us x 964 ... as the data sheet gives
constexpr float kIntegrationMs = 102.5696f;
// Scales the formula by 102.6 / 102.5696, about 1.0003; it must follow kTiming if that changes.
constexpr float kReferenceMs = 102.6f;

// Keeps the bus for one call
class BusHold {
public:
    explicit BusHold(OrvoHalI2cBusHandle* handle) : handle_(handle) {
        orvo_hal_i2c_acquire(handle_);
    }
    ~BusHold() {
        orvo_hal_i2c_release(handle_);
    }
    // A copy would release the same bus a second time.
    BusHold(const BusHold&) = delete;
    BusHold& operator=(const BusHold&) = delete;

private:
    OrvoHalI2cBusHandle* handle_;
};

// Does not take the bus itself: the caller must already have a BusHold alive.
bool write(OrvoHalI2cBusHandle* handle, uint8_t reg, uint8_t value) {
    return orvo_hal_i2c_write_reg_8(handle, BH1730_I2C_ADDRESS, reg, value, BH1730_I2C_TIMEOUT_MS);
}

// The low byte comes first: E8 03 gives 0x03E8 = 1000.
bool read_u16(OrvoHalI2cBusHandle* handle, uint8_t reg, uint16_t* value) {
    orvo_assert(handle);
    orvo_assert(value);
    uint8_t data[2];
    bool ok;
    {
        BusHold hold(handle);
        ok = orvo_hal_i2c_read_mem(handle, BH1730_I2C_ADDRESS, reg, data, sizeof(data), BH1730_I2C_TIMEOUT_MS);
    }
    if(ok) *value = (uint16_t)(data[0] | (data[1] << 8));
    return ok;
}

} // namespace

extern "C" float bh1730_lux_from_raw(uint16_t data0, uint16_t data1) {
    // Guards the division below.
    if(data0 == 0) return 0.0f;
    struct Band {
        float limit, a, b;
    };
    // Limits must stay in ascending order, since the first band whose limit exceeds the ratio
    // wins. For 1000 and 400 the ratio 0.4 skips 0.26 and takes the second band: 795 - 343.6 =
    // 451.4, scaled to about 451.5 lux.
    static const Band bands[] = {
        {0.26f, 1.29f, 2.733f},
        {0.55f, 0.795f, 0.859f},
        {1.09f, 0.51f, 0.345f},
        {2.13f, 0.276f, 0.13f},
    };
    const float d0 = (float)data0;
    const float d1 = (float)data1;
    const float ratio = d1 / d0;
    for(const Band& band : bands) {
        if(ratio < band.limit) {
            const float lux = (band.a * d0 - band.b * d1) * kReferenceMs / kIntegrationMs;
            // The last band crosses zero just below its limit (r > 2.123): no negative light
            return lux > 0.0f ? lux : 0.0f;
        }
    }
    return 0.0f;
}

extern "C" bool bh1730_init(OrvoHalI2cBusHandle* handle) {
    orvo_assert(handle);
    BusHold hold(handle);
    return write(handle, kRegControl, kControlPowerAndMeasure) && write(handle, kRegTiming, kTiming) &&
           write(handle, kRegGain, kGain1);
}

extern "C" bool bh1730_sleep_mode(OrvoHalI2cBusHandle* handle, bool sleep) {
    orvo_assert(handle);
    // Held across both the read and the write, so no other bus user can change the register in
    // between. After init the register is 0x03; sleep makes it 0x02 and leaves the measurement bit
    // on.
    BusHold hold(handle);
    uint8_t control = 0;
    if(!orvo_hal_i2c_read_reg_8(handle, BH1730_I2C_ADDRESS, kRegControl, &control, BH1730_I2C_TIMEOUT_MS)) return false;
    control = sleep ? (uint8_t)(control & ~kControlPower) : (uint8_t)(control | kControlPower);
    return write(handle, kRegControl, control);
}

extern "C" bool bh1730_read_raw_data0(OrvoHalI2cBusHandle* handle, uint16_t* value) {
    return read_u16(handle, kRegData0, value);
}

extern "C" bool bh1730_read_raw_data1(OrvoHalI2cBusHandle* handle, uint16_t* value) {
    return read_u16(handle, kRegData1, value);
}

extern "C" bool bh1730_read_lux(OrvoHalI2cBusHandle* handle, float* value) {
    orvo_assert(handle);
    orvo_assert(value);
    // Both channels come in one transfer starting at data 0, so the ratio is not built from two
    // separately scheduled reads.
    uint8_t data[4];
    bool ok;
    {
        BusHold hold(handle);
        ok = orvo_hal_i2c_read_mem(handle, BH1730_I2C_ADDRESS, kRegData0, data, sizeof(data), BH1730_I2C_TIMEOUT_MS);
    }
    if(!ok) return false;
    *value = bh1730_lux_from_raw((uint16_t)(data[0] | (data[1] << 8)), (uint16_t)(data[2] | (data[3] << 8)));
    return true;
}
