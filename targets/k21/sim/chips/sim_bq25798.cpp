/*
 * Answers I2C transactions from a register array and keeps the status, flag and ADC registers in
 * step with the simulated supply and battery. The bus calls start, write and read; the first byte
 * of a write transaction sets the register pointer and later bytes go through write_register,
 * where the side effects live. Setters change the plain member values, and update_status then
 * encodes those into registers, so a changed member shows on the bus once it has run. With a
 * battery attached, refresh_from_battery overwrites most of these members first, which is why it
 * precedes update_status.
 */
#include "sim_bq25798.h"

#include <sim_board.h>

#include <cmath>

namespace {
constexpr uint32_t kIrqPort = 2; // PC6
constexpr uint32_t kIrqPin = 6;
constexpr uint8_t kRegRst = 0x09;
constexpr uint8_t kChargerControl0 = 0x0F;
constexpr uint8_t kChargerControl1 = 0x10;
constexpr uint8_t kChargerControl2 = 0x11;
constexpr uint8_t kSdrvCtrlMask = 0x06;
constexpr uint8_t kStatus0 = 0x1B;
constexpr uint8_t kFault0 = 0x20;
constexpr uint8_t kFlag0 = 0x22;
constexpr uint8_t kMask0 = 0x28;
constexpr uint8_t kAdcControl = 0x2E;
constexpr uint8_t kPartInfo = 0x48;
} // namespace

SimBq25798::SimBq25798() {
    reset_registers();
    sim_gpio_drive(kIrqPort, kIrqPin, true); // open drain, pulled up: idle high
}

// Restores registers but not the measured members, so supply and battery readings survive a reset.
// Latched flags and masks are cleared too, which leaves each flag unmasked afterwards.
void SimBq25798::reset_registers() {
    for(auto& r : regs_) r = 0;
    // Power-on defaults of the registers the firmware touches
    regs_[0x01] = 0x01, regs_[0x02] = 0x68; // 3600 mV
    regs_[0x03] = 0x00, regs_[0x04] = 0x64; // 1000 mA
    regs_[0x06] = 0x01, regs_[0x07] = 0x2C; // 3000 mA
    regs_[kChargerControl0] = 0xA2; // EN_CHG on
    regs_[kChargerControl1] = 0x85; // watchdog 40 s
    regs_[0x11] = 0x40;
    regs_[0x12] = 0x00;
    regs_[0x14] = 0x16;
    regs_[0x17] = 0x7A;
    regs_[0x18] = 0x54;
    regs_[kAdcControl] = 0x30;
    regs_[kPartInfo] = part_info_;
    // Must come last: the status depends on the charge-enable and ADC bits just set above.
    update_status();
}

// High byte first, as the chip orders its 16-bit registers: 5000 (0x1388) stores 0x13 at address
// and 0x88 at address + 1.
void SimBq25798::put16(uint8_t address, uint16_t value) {
    regs_[address] = (uint8_t)(value >> 8);
    regs_[address + 1] = (uint8_t)value;
}

namespace {
uint16_t get16(const uint8_t* regs, uint8_t address) {
    return (uint16_t)((regs[address] << 8) | regs[address + 1]);
}
} // namespace

void SimBq25798::refresh_from_battery() {
    // Without a cell the values given to the setters stand.
    if(!battery_) return;
    SimBatteryInputs in;
    in.vbus = vbus_present_;
    in.vbus_mv = vbus_mv_;
    in.charge_enabled = (regs_[kChargerControl0] & 0x20) != 0;
    // The current and voltage limits count in steps of 10. The reset value 0x0064 gives 100 * 10 =
    // 1000 mA, and 0x0168 in the voltage register gives 360 * 10 = 3600 mV.
    in.charge_current_ma = (uint16_t)((get16(regs_, 0x03) & 0x1FF) * 10);
    in.charge_voltage_mv = (uint16_t)((get16(regs_, 0x01) & 0x7FF) * 10);
    in.input_current_ma = (uint16_t)((get16(regs_, 0x06) & 0x1FF) * 10);
    in.termination_ma = (uint16_t)((regs_[kRegRst] & 0x1F) * 40);
    const SimBatteryReading r = battery_->step(in, sim_board_now_us());
    battery_present_ = r.present;
    battery_phase_ = r.phase;
    vbat_mv_ = r.vbat_mv;
    ibat_ma_ = r.ibat_ma;
    vsys_mv_ = r.vsys_mv;
    ibus_ma_ = vbus_present_ ? r.ibus_ma : 0;
    ts_pct_ = r.ts_pct;
}

void SimBq25798::update_status() {
    uint8_t s0 = 0;
    if(vbus_present_) s0 |= 1u << 0 | 1u << 3; // VBUS present, power good
    regs_[kStatus0] = s0;
    uint8_t chg = 0;
    if(battery_) {
        chg = battery_phase_;
    } else if(vbus_present_ && (regs_[kChargerControl0] & 0x20)) {
        chg = ibat_ma_ > 0 ? 3 : 7; // fast or done
    }
    // The charge phase sits in bits 7-5. Phase 3 with the supply present gives 0x60 | 0x16 = 0x76.
    regs_[kStatus0 + 1] = (uint8_t)((chg << 5) | ((vbus_present_ ? 11u : 0u) << 1));
    const bool battery_seen = battery_ ? battery_present_ : vbat_mv_ > 2000;
    regs_[kStatus0 + 2] = battery_seen ? 0x01 : 0x00;
    regs_[kStatus0 + 3] = (regs_[kAdcControl] & 0x80) ? 0x20 : 0x00;
    regs_[kStatus0 + 4] = 0;
    // With the ADC off the result registers keep their last values instead of dropping to zero.
    if(regs_[kAdcControl] & 0x80) {
        put16(0x31, ibus_ma_);
        put16(0x33, (uint16_t)ibat_ma_);
        put16(0x35, vbus_mv_);
        put16(0x3B, vbat_mv_);
        put16(0x3D, vsys_mv_);
        // Percent becomes ADC steps: 50 % / 0.0976563 rounds to 512, stored as 0x02, 0x00.
        put16(0x3F, (uint16_t)std::lround(ts_pct_ / 0.0976563f));
        // Half-degree steps in two's complement: 30 degrees stores 60, and -5 degrees stores -10
        // as 0xFFF6.
        put16(0x41, (uint16_t)(int16_t)std::lround(tdie_c_ * 2.0f));
    }
    regs_[kPartInfo] = part_info_;
}

// The index counts from both 0x22 and 0x28, so a flag register and its mask share it. A set mask
// bit holds back the pulse, not the flag. Flags latch before the pin moves, so code reacting to
// the edge finds them set.
void SimBq25798::raise_flags(uint8_t index, uint8_t bits) {
    regs_[kFlag0 + index] |= bits;
    if(bits & ~regs_[kMask0 + index]) {
        // INT is a 256 us low pulse
        sim_gpio_drive(kIrqPort, kIrqPin, false);
        sim_gpio_drive(kIrqPort, kIrqPin, true);
    }
}

void SimBq25798::set_vbus(bool present, uint16_t mv, uint16_t ma) {
    refresh_from_battery(); // the cell runs on the old input up to now
    // Applying the same presence again updates voltage and current but raises no flags.
    const bool changed = present != vbus_present_;
    vbus_present_ = present;
    vbus_mv_ = present ? mv : 0;
    ibus_ma_ = present ? ma : 0;
    // The second step runs the cell on the new input, so the status below already shows the new
    // phase and currents.
    refresh_from_battery();
    update_status();
    if(changed) raise_flags(0, 0x01 | 0x08); // VBUS present and power good flags
    // Ship mode and shutdown asked for while the input was there take effect when it goes
    if(!present && pending_action_ && power_switch_listener_) {
        const uint8_t action = pending_action_;
        // Cleared before the call because the listener may power the board off and not return.
        pending_action_ = 0;
        power_switch_listener_(action);
    }
}

// With a cell attached, these values last until the next refresh replaces them.
void SimBq25798::set_battery(uint16_t mv, int16_t ma) {
    vbat_mv_ = mv;
    ibat_ma_ = ma;
    update_status();
}

void SimBq25798::set_ts_pct(float pct) {
    ts_pct_ = pct;
    update_status();
}

void SimBq25798::set_die_temperature(float celsius) {
    tdie_c_ = celsius;
    update_status();
}

void SimBq25798::set_vsys(uint16_t mv) {
    vsys_mv_ = mv;
    update_status();
}

// Passing zero clears the fault status, but flags already latched stay until they are read.
void SimBq25798::set_faults(uint8_t fault0, uint8_t fault1) {
    regs_[kFault0] = fault0;
    regs_[kFault0 + 1] = fault1;
    if(fault0) raise_flags(0x26 - kFlag0, fault0); // FAULT flag 0 lives at 0x26
    if(fault1) raise_flags(0x27 - kFlag0, fault1);
}

void SimBq25798::set_part_info(uint8_t value) {
    part_info_ = value;
    regs_[kPartInfo] = value;
}

uint8_t SimBq25798::reg(uint8_t address) const {
    return address < sizeof(regs_) ? regs_[address] : 0;
}

// Stores the byte directly, past the read-only ranges and the side effects of write_register.
void SimBq25798::set_reg(uint8_t address, uint8_t value) {
    if(address < sizeof(regs_)) regs_[address] = value;
}

bool SimBq25798::start(bool read) {
    // A read keeps the pointer, so a register address written before a repeated START selects
    // where the read begins.
    if(!read) have_pointer_ = false;
    if(read && battery_) {
        // Stepping once per read transaction, before its first byte, lets both halves of a 16-bit
        // result come from the same measurement.
        refresh_from_battery();
        update_status();
    }
    return true;
}

void SimBq25798::attach_battery(SimBattery* battery) {
    // Detaching with NULL leaves the cell's last readings in place as the fixed ones.
    battery_ = battery;
    refresh_from_battery();
    update_status();
}

void SimBq25798::set_vbus_voltage(uint16_t mv) {
    if(vbus_present_) vbus_mv_ = mv;
    update_status();
}

void SimBq25798::set_power_switch_listener(std::function<void(uint8_t)> listener) {
    power_switch_listener_ = std::move(listener);
}

bool SimBq25798::write(uint8_t byte) {
    if(!have_pointer_) {
        pointer_ = byte;
        have_pointer_ = true;
        // An address past the register file is refused, which the bus turns into a NACK.
        return pointer_ < sizeof(regs_);
    }
    if(pointer_ >= sizeof(regs_)) return false;
    write_register(pointer_, byte);
    pointer_++;
    return true;
}

uint8_t SimBq25798::read() {
    if(pointer_ >= sizeof(regs_)) return 0xFF;
    return read_register(pointer_++);
}

void SimBq25798::stop() {}

uint8_t SimBq25798::read_register(uint8_t address) {
    uint8_t value = regs_[address];
    // Flag registers clear on read (0x22-0x27)
    if(address >= kFlag0 && address <= 0x27) regs_[address] = 0;
    return value;
}

void SimBq25798::write_register(uint8_t address, uint8_t value) {
    // Read-only: status, faults, flags, ADC results, part information
    if((address >= kStatus0 && address <= 0x27) || (address >= 0x31 && address <= 0x47) || address == kPartInfo) {
        return;
    }
    if(address == kRegRst && (value & 0x40)) {
        reset_count_++;
        reset_registers();
        regs_[kRegRst] = value & ~0x40; // REG_RST clears itself
        return;
    }
    if(address == kChargerControl1) value &= ~0x08; // WD_RST clears itself
    regs_[address] = value;
    if(address == kAdcControl || address == kChargerControl0) {
        // The cell runs under the old settings up to now, under the new ones from here
        if(address == kChargerControl0) refresh_from_battery();
        update_status();
    }
    if(address == kChargerControl2 && (value & kSdrvCtrlMask) && power_switch_listener_) {
        // Bits 2-1 hold the action: writing 0x04 gives 2, which waits while VBUS is present, and
        // 0x06 gives 3, which goes to the listener at once. A later waiting action replaces an
        // earlier one.
        const uint8_t action = (uint8_t)((value & kSdrvCtrlMask) >> 1);
        regs_[address] = (uint8_t)(value & ~kSdrvCtrlMask); // the action is taken, the field reads idle
        if(action != 3 && vbus_present_) {
            pending_action_ = action; // the adapter keeps the system up
        } else {
            power_switch_listener_(action);
        }
    }
}
