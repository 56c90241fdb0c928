/*
 * Configures a battery charger chip and reads its status, faults, flags and measurements through
 * register transfers. All traffic ends in the four read and write helpers, and modify builds on
 * two of them to change chosen bits while keeping the rest of a register. Nothing here takes the
 * bus, so the caller must hold it around each call; that hold is also what keeps a
 * read-modify-write in one piece. A reset belongs before bq25798_set_cfg, and limits other than
 * the board defaults after it. No state is kept in memory.
 */
#include "bq25798.h"

#include <core/check.h>
#include <core/log.h>

#define TAG "bq25798"

namespace {

constexpr uint8_t kRegChargeVoltageLimit = 0x01;
constexpr uint8_t kRegChargeCurrentLimit = 0x03;
constexpr uint8_t kRegInputCurrentLimit = 0x06;
constexpr uint8_t kRegTerminationControl = 0x09;
constexpr uint8_t kRegChargerControl0 = 0x0F;
constexpr uint8_t kRegChargerControl1 = 0x10;
constexpr uint8_t kRegChargerControl2 = 0x11;
constexpr uint8_t kRegChargerControl3 = 0x12;
constexpr uint8_t kRegChargerControl5 = 0x14;
constexpr uint8_t kRegNtcControl0 = 0x17;
constexpr uint8_t kRegNtcControl1 = 0x18;
constexpr uint8_t kRegChargerStatus0 = 0x1B;
constexpr uint8_t kRegFaultStatus0 = 0x20;
constexpr uint8_t kRegChargerFlag0 = 0x22;
constexpr uint8_t kRegChargerMask0 = 0x28;
constexpr uint8_t kRegAdcControl = 0x2E;
constexpr uint8_t kRegIbusAdc = 0x31;
constexpr uint8_t kRegVbatAdc = 0x3B;
constexpr uint8_t kRegPartInformation = 0x48;

// Despite its prefix this is a bit, not a register address: it sits in the termination control
// register. The masks below likewise each belong to one register, visible where they are used.
constexpr uint8_t kRegRst = 1u << 6;
constexpr uint8_t kEnChg = 1u << 5;
constexpr uint8_t kWdRst = 1u << 3;
constexpr uint8_t kWatchdogMask = 0x07;
constexpr uint8_t kSdrvDly = 1u << 0;
constexpr uint8_t kSdrvCtrlShift = 1;
// Two-bit field at bits 1 and 2; it must stay in step with kSdrvCtrlShift.
constexpr uint8_t kSdrvCtrlMask = 0x3u << 1;
constexpr uint8_t kPfmFwdDis = 1u << 4;
constexpr uint8_t kSfetPresent = 1u << 7;
constexpr uint8_t kEnIbat = 1u << 5;
constexpr uint8_t kEnExtilim = 1u << 1;
constexpr uint8_t kAdcEn = 1u << 7;

// The limit setters assert against these maxima, in mA and mV, before anything is sent.
constexpr uint32_t kMaxInputCurrentMa = 3300;
constexpr uint32_t kMaxChargeCurrentMa = 5000;
constexpr uint32_t kMaxChargeVoltageMv = 4200;
constexpr uint32_t kBoardInputCurrentMa = 500;

// Read-modify-write: a failed read writes nothing (a byte of 0 with a few bits changed would
// overwrite the register's other fields)
bool modify(OrvoHalI2cBusHandle* handle, uint8_t reg, uint8_t clear, uint8_t set) {
    uint8_t value = 0;
    if(!bq25798_read_reg_8(handle, reg, &value)) {
        ORVO_LOG_E(TAG, "read of 0x%02X failed, not written", reg);
        return false;
    }
    // Clearing comes first, so a bit named in both masks ends up set. For the watchdog step, 0x85
    // with 0x07 cleared is 0x80, and setting 0x08 gives 0x88.
    value = (uint8_t)((value & ~clear) | set);
    return bq25798_write_reg_8(handle, reg, value);
}

// The chip sends the high byte first: 0F 0A is 0x0F0A = 3850.
uint16_t be16(const uint8_t* p) {
    return (uint16_t)((p[0] << 8) | p[1]);
}

} // namespace

extern "C" bool bq25798_read_mem(OrvoHalI2cBusHandle* handle, uint8_t reg, uint8_t* data, size_t len) {
    orvo_assert(handle);
    return orvo_hal_i2c_read_mem(handle, BQ25798_I2C_ADDRESS, reg, data, len, BQ25798_I2C_TIMEOUT_MS);
}

extern "C" bool bq25798_read_reg_8(OrvoHalI2cBusHandle* handle, uint8_t reg, uint8_t* data) {
    orvo_assert(handle);
    return orvo_hal_i2c_read_reg_8(handle, BQ25798_I2C_ADDRESS, reg, data, BQ25798_I2C_TIMEOUT_MS);
}

extern "C" bool bq25798_write_reg_8(OrvoHalI2cBusHandle* handle, uint8_t reg, uint8_t data) {
    orvo_assert(handle);
    return orvo_hal_i2c_write_reg_8(handle, BQ25798_I2C_ADDRESS, reg, data, BQ25798_I2C_TIMEOUT_MS);
}

extern "C" bool bq25798_write_reg_16(OrvoHalI2cBusHandle* handle, uint8_t reg, uint16_t data) {
    orvo_assert(handle);
    return orvo_hal_i2c_write_reg_16(handle, BQ25798_I2C_ADDRESS, reg, data, BQ25798_I2C_TIMEOUT_MS);
}

extern "C" bool bq25798_init(OrvoHalI2cBusHandle* handle) {
    orvo_assert(handle);
    // Starts at 0 so that a failed read logs part number 0. A good chip with 0x19 gives part 3,
    // revision 1.
    uint8_t info = 0;
    const bool ret = bq25798_read_reg_8(handle, kRegPartInformation, &info);
    const unsigned pn = (info >> 3) & 0x7u;
    const unsigned rev = info & 0x7u;
    ORVO_LOG_I(TAG, "ret: %u pn: %u rev: %u", (unsigned)ret, pn, rev);
    return ret && pn == 3;
}

extern "C" bool bq25798_reset(OrvoHalI2cBusHandle* handle) {
    orvo_assert(handle);
    // A plain write of the whole register, with no read before it.
    return bq25798_write_reg_8(handle, kRegTerminationControl, kRegRst);
}

// The steps are joined with &= rather than &&, because && would skip all the steps after the first
// failure.
extern "C" bool bq25798_set_cfg(OrvoHalI2cBusHandle* handle) {
    orvo_assert(handle);
    // Every step is tried; the result says whether all of them reached the chip
    bool ok = true;
    // Watchdog off
    ok &= modify(handle, kRegChargerControl1, kWatchdogMask, kWdRst);
    // Every interrupt source masked except VBUS present
    ok &= bq25798_write_reg_8(handle, kRegChargerMask0, 0xFE);
    // A set mask bit silences its source. The four mask registers are consecutive, and the 0xFE in
    // the first leaves just bit 0 open.
    ok &= bq25798_write_reg_8(handle, kRegChargerMask0 + 1, 0xFF);
    ok &= bq25798_write_reg_8(handle, kRegChargerMask0 + 2, 0xFF);
    ok &= bq25798_write_reg_8(handle, kRegChargerMask0 + 3, 0xFF);
    // ADC on
    ok &= bq25798_write_reg_8(handle, kRegAdcControl, 0x80);
    // Overwrites the whole register, so the ship-FET action goes back to idle and its delay bit is
    // cleared as well.
    ok &= bq25798_write_reg_8(handle, kRegChargerControl2, 0x00);
    // Forward PFM off
    ok &= modify(handle, kRegChargerControl3, 0, kPfmFwdDis);
    // Ship FET present, battery current sensing on, ILIM_HIZ pin ignored
    ok &= modify(handle, kRegChargerControl5, kEnExtilim, kSfetPresent | kEnIbat);
    // Battery temperature ranges and thermistor thresholds
    ok &= bq25798_write_reg_8(handle, kRegNtcControl0, 0x72);
    ok &= bq25798_write_reg_8(handle, kRegNtcControl1, 0x34);
    // Goes out as 500 / 10 = 50. A caller that wants more must set it after this function, or it
    // is put back to 500 mA.
    ok &= bq25798_set_input_current_limit(handle, kBoardInputCurrentMa);
    if(!ok) ORVO_LOG_E(TAG, "Configuration failed");
    return ok;
}

extern "C" bool bq25798_adc_enable(OrvoHalI2cBusHandle* handle, bool enabled) {
    orvo_assert(handle);
    // Writes the full register, so any other ADC setting in it becomes 0. Enabling sends the same
    // 0x80 as bq25798_set_cfg.
    return bq25798_write_reg_8(handle, kRegAdcControl, enabled ? kAdcEn : 0);
}

extern "C" bool bq25798_get_charger_status(OrvoHalI2cBusHandle* handle, Bq25798ChargerStatus* status) {
    orvo_assert(handle);
    orvo_assert(status);
    return bq25798_read_mem(handle, kRegChargerStatus0, status->data, sizeof(status->data));
}

extern "C" bool bq25798_get_charger_fault(OrvoHalI2cBusHandle* handle, Bq25798ChargerFault* fault) {
    orvo_assert(handle);
    orvo_assert(fault);
    return bq25798_read_mem(handle, kRegFaultStatus0, fault->data, sizeof(fault->data));
}

extern "C" bool bq25798_get_charger_irq_flags(OrvoHalI2cBusHandle* handle, uint32_t* flags) {
    orvo_assert(handle);
    orvo_assert(flags);
    // Read into a local buffer first, so a failed read leaves the caller's value alone.
    uint8_t data[4] = {};
    if(!bq25798_read_mem(handle, kRegChargerFlag0, data, sizeof(data))) return false;
    *flags = (uint32_t)data[0] | (uint32_t)data[1] << 8 | (uint32_t)data[2] << 16 | (uint32_t)data[3] << 24;
    return true;
}

// Reads two blocks, 0x31 to 0x36 and 0x3B to 0x42, and skips the registers between them. The first
// three fields are stored before the second read, so the values count only when the result is
// true.
extern "C" bool bq25798_get_adc_values(OrvoHalI2cBusHandle* handle, Bq25798AdcValues* values) {
    orvo_assert(handle);
    orvo_assert(values);
    uint8_t first[6];
    if(!bq25798_read_mem(handle, kRegIbusAdc, first, sizeof(first))) return false;
    values->usb_i = be16(&first[0]);
    // The cast restores the sign: 0xFE5C becomes -420 mA.
    values->bat_i = (int16_t)be16(&first[2]);
    values->usb_v = be16(&first[4]);
    uint8_t second[8];
    if(!bq25798_read_mem(handle, kRegVbatAdc, second, sizeof(second))) return false;
    values->bat_v = be16(&second[0]);
    values->sys_v = be16(&second[2]);
    // One count is 0.0976563 %, so 500 counts are about 48.83 %.
    values->temp_bat_pct = (float)be16(&second[4]) * 0.0976563f;
    // Signed, in half degrees: 0xFFEC is -20, hence -10.0. Without the int16_t cast it would read
    // as 32758.
    values->temp_charger = (float)(int16_t)be16(&second[6]) * 0.5f;
    return true;
}

extern "C" bool bq25798_set_input_current_limit(OrvoHalI2cBusHandle* handle, uint32_t value_ma) {
    orvo_assert(handle);
    orvo_assert(value_ma <= kMaxInputCurrentMa);
    // The register counts in tens and the division drops the remainder: 1005 mA is sent as 100,
    // that is 1000 mA.
    return bq25798_write_reg_16(handle, kRegInputCurrentLimit, (uint16_t)(value_ma / 10));
}

extern "C" bool bq25798_set_charge_current_limit(OrvoHalI2cBusHandle* handle, uint32_t value_ma) {
    orvo_assert(handle);
    orvo_assert(value_ma <= kMaxChargeCurrentMa);
    return bq25798_write_reg_16(handle, kRegChargeCurrentLimit, (uint16_t)(value_ma / 10));
}

extern "C" bool bq25798_set_charge_voltage_limit(OrvoHalI2cBusHandle* handle, uint32_t value_mv) {
    orvo_assert(handle);
    orvo_assert(value_mv <= kMaxChargeVoltageMv);
    // Rounding down means the chip never gets a higher voltage than was asked for: 3609 mV becomes
    // 360, that is 3600 mV.
    return bq25798_write_reg_16(handle, kRegChargeVoltageLimit, (uint16_t)(value_mv / 10));
}

extern "C" bool bq25798_charge_enable(OrvoHalI2cBusHandle* handle, bool enabled) {
    orvo_assert(handle);
    // The bit is cleared in both cases and set again only when enabling, so the other fields keep
    // their values.
    return modify(handle, kRegChargerControl0, kEnChg, enabled ? kEnChg : 0);
}

extern "C" bool bq25798_is_charge_enabled(OrvoHalI2cBusHandle* handle) {
    orvo_assert(handle);
    uint8_t value = 0;
    // A failed read gives the same answer as a disabled charger.
    if(!bq25798_read_reg_8(handle, kRegChargerControl0, &value)) return false;
    return (value & kEnChg) != 0;
}

extern "C" void bq25798_power_switch(OrvoHalI2cBusHandle* handle, Bq25798PowerSwitch mode) {
    orvo_assert(handle);
    orvo_assert(mode <= Bq25798PowerReset);
    // The delay bit is set for each mode, idle included. From 0xF8, mode 2 gives 0xF8 | 4 | 1 =
    // 0xFD.
    modify(handle, kRegChargerControl2, kSdrvCtrlMask, (uint8_t)(kSdrvDly | (mode << kSdrvCtrlShift)));
}
