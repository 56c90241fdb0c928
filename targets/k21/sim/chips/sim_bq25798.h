// Board model: the BQ25798 buck-boost charger on I2C1 at 0xD6.
//
// Keeps the register file the driver uses with its reset values, computes the status registers
// from the settable supply and battery, latches flags that clear when read, reports the ADC values
// while the ADC is on, and pulses the interrupt line low (a falling edge on PC6) when an unmasked
// flag is raised. With a battery attached (attach_battery) the cell behind it answers instead of
// the fixed readings: every read transaction steps the cell to the one clock's time with the
// charger's input, charge enable and limits, and the charge phase, voltages, currents and the
// thermistor come from it. Writing the ship-FET control (SDRV_CTRL) tells the power-switch
// listener (ship mode, shutdown, system power reset).
#pragma once

#include <cstdint>
#include <functional>

#include "sim_battery.h"
#include "sim_i2c.h"

#define SIM_BQ25798_ADDRESS 0xD6u

class SimBq25798 : public SimI2cDevice {
public:
    SimBq25798();

    // Supply and battery (what the chip measures)
    void set_vbus(bool present, uint16_t mv = 5000, uint16_t ma = 500);
    void set_battery(uint16_t mv, int16_t ma);
    void set_ts_pct(float pct);
    void set_die_temperature(float celsius);
    void set_vsys(uint16_t mv);
    // Latches fault bits (registers 0x20, 0x21) and raises the matching flags
    void set_faults(uint8_t fault0, uint8_t fault1);
    // Raises charger flags (index 0-3 = registers 0x22-0x25; fault flags are 4-5 = 0x26-0x27)
    void raise_flags_for_test(uint8_t index, uint8_t bits) {
        raise_flags(index, bits);
    }
    // Part information register (PN bits 5-3, DEV_REV bits 2-0)
    void set_part_info(uint8_t value);

    // The cell behind the charger (NULL: the fixed readings of set_battery). Not owned.
    void attach_battery(SimBattery* battery);
    SimBattery* battery() const {
        return battery_;
    }
    // The supply voltage a PD contract set (VBUS while present).
    void set_vbus_voltage(uint16_t mv);
    // Called with the ship-FET action when the firmware writes one (1 shutdown, 2 ship, 3 reset),
    // on the writing thread, after the write. Ship mode and shutdown written while VBUS is present
    // wait until it goes away (the adapter keeps the system powered).
    void set_power_switch_listener(std::function<void(uint8_t action)> listener);

    // Register file as the chip holds it (tests)
    uint8_t reg(uint8_t address) const;
    void set_reg(uint8_t address, uint8_t value);
    // Count of register-reset commands (REG_RST)
    uint32_t reset_count() const {
        return reset_count_;
    }

    // SimI2cDevice
    bool start(bool read) override;
    bool write(uint8_t byte) override;
    uint8_t read() override;
    void stop() override;

private:
    void reset_registers();
    void update_status();
    uint8_t read_register(uint8_t address);
    void write_register(uint8_t address, uint8_t value);
    void raise_flags(uint8_t index, uint8_t bits); // returns with the pin pulsed when unmasked
    void put16(uint8_t address, uint16_t value);

    void refresh_from_battery();

    SimBattery* battery_ = nullptr;
    std::function<void(uint8_t)> power_switch_listener_;
    uint8_t pending_action_ = 0;
    uint8_t regs_[0x49] = {};
    uint8_t pointer_ = 0;
    bool have_pointer_ = false;
    uint32_t reset_count_ = 0;
    bool part_info_set_ = false;
    uint8_t part_info_ = 0x19;

    bool battery_present_ = true;
    uint8_t battery_phase_ = 0;
    bool vbus_present_ = false;
    uint16_t vbus_mv_ = 0, ibus_ma_ = 0;
    uint16_t vbat_mv_ = 3800, vsys_mv_ = 3900;
    int16_t ibat_ma_ = 0;
    float ts_pct_ = 50.0f;
    float tdie_c_ = 30.0f;
};
