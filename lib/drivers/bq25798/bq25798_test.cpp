// Charger driver against the charger model: start-up traffic, limits, readings, failure paths.
#include "bq25798.h"

#include <atomic>

#include "drivers_test_support.h"

using namespace drivers_test;

namespace {

OrvoHalI2cBusHandle* const h = &orvo_hal_i2c_handle_1;

// Fails every read phase (the register pointer still goes out) while `fail_reads` is set.
class FlakyReads : public SimI2cDevice {
public:
    explicit FlakyReads(SimI2cDevice* inner) : inner_(inner) {}
    bool fail_reads = false;
    bool start(bool read) override {
        // Refuses the start of a read phase and passes write phases on, so a register read breaks
        // after its pointer has gone out while plain writes still reach the chip model.
        if(read && fail_reads) return false;
        return inner_->start(read);
    }
    bool write(uint8_t b) override {
        return inner_->write(b);
    }
    uint8_t read() override {
        return inner_->read();
    }
    void stop() override {
        inner_->stop();
    }

private:
    // Borrowed, not owned: the wrapped device must outlive this object.
    SimI2cDevice* inner_;
};

// Holds the bus for the whole test, because the charger driver expects its caller to do so. The
// release must come before the board is torn down.
class Charger : public ChipBoard {
protected:
    void SetUp() override {
        ChipBoard::SetUp();
        orvo_hal_i2c_acquire(h);
        sim_i2c1_clear_trace();
    }
    void TearDown() override {
        orvo_hal_i2c_release(h);
        ChipBoard::TearDown();
    }
};

TEST_F(Charger, InitChecksThePartNumber) {
    EXPECT_TRUE(bq25798_init(h));
    // The escape sequence is the colour reset that the logger puts between the tag and the
    // message.
    EXPECT_NE(log().find("[bq25798] \033[0mret: 1 pn: 3 rev: 1"), std::string::npos) << log();
    charger->set_part_info(0x21); // PN 4
    EXPECT_FALSE(bq25798_init(h));
    EXPECT_NE(log().find("ret: 1 pn: 4 rev: 1"), std::string::npos);
    sim_i2c1_set_present(SIM_BQ25798_ADDRESS, false);
    EXPECT_FALSE(bq25798_init(h));
    // Nothing was read, so the part number and revision show their starting value of 0.
    EXPECT_NE(log().find("ret: 0 pn: 0 rev: 0"), std::string::npos);
}

// Follows the start-up order: identify, reset, configure, then the two charge limits. The input
// limit of 500 mA comes from the configuration as 00 32; 2000 mA becomes 200 = 00 C8 and 4200 mV
// becomes 420 = 01 A4.
TEST_F(Charger, StartUpSequenceWritesTheBoardConfigurationInOrder) {
    ASSERT_TRUE(bq25798_init(h));
    ASSERT_TRUE(bq25798_reset(h));
    ASSERT_TRUE(bq25798_set_cfg(h));
    ASSERT_TRUE(bq25798_set_charge_current_limit(h, 2000));
    ASSERT_TRUE(bq25798_set_charge_voltage_limit(h, 4200));
    EXPECT_EQ(charger->reset_count(), 1u);
    // Control 1 after reset is 0x85: WD_RST set, WATCHDOG cleared -> 0x88 on the wire
    // Control 3 0x00 -> 0x10; Control 5 0x16 -> 0xB4 (SFET_PRESENT, EN_IBAT set, EN_EXTILIM cleared)
    const std::vector<std::string> expected = {
        "09 40", "10 88", "28 FE", "29 FF", "2A FF",    "2B FF",    "2E 80",    "11 00",
        "12 10", "14 B4", "17 72", "18 34", "06 00 32", "03 00 C8", "01 01 A4",
    };
    EXPECT_EQ(register_writes(sim_i2c1_trace()), expected);
    EXPECT_EQ(charger->reg(0x10), 0x80); // WD_RST clears itself on the chip
    EXPECT_EQ(charger->reg(0x14), 0xB4);
    EXPECT_EQ(charger->reg(0x2E), 0x80);
    EXPECT_EQ(charger->reg(0x17), 0x72);
    EXPECT_EQ(charger->reg(0x18), 0x34);
    // Every read-modify-write reads its register first, with START and STOP on each phase
    const auto w = wire(sim_i2c1_trace());
    EXPECT_EQ(w[0], "W D6 48");
    EXPECT_EQ(w[1], "R D6 1");
    // Index 2 is the reset write, so the first read-modify-write of the configuration starts here.
    EXPECT_EQ(w[3], "W D6 10");
    EXPECT_EQ(w[4], "R D6 1");
}

// The maxima themselves must be accepted, and odd values round down: 1005 gives 100 = 0x64, 3609
// gives 360 = 0x168.
TEST_F(Charger, LimitsAreWrittenInTensAndCheckedAgainstTheirMaxima) {
    struct Case {
        bool (*set)(OrvoHalI2cBusHandle*, uint32_t);
        uint32_t value;
        const char* wire;
    } cases[] = {
        {bq25798_set_input_current_limit, 3300, "06 01 4A"},  {bq25798_set_input_current_limit, 1005, "06 00 64"},
        {bq25798_set_charge_current_limit, 5000, "03 01 F4"}, {bq25798_set_charge_voltage_limit, 4200, "01 01 A4"},
        {bq25798_set_charge_voltage_limit, 3609, "01 01 68"},
    };
    for(const auto& c : cases) {
        sim_i2c1_clear_trace();
        EXPECT_TRUE(c.set(h, c.value));
        EXPECT_EQ(register_writes(sim_i2c1_trace()), std::vector<std::string>{c.wire}) << c.value;
    }
}

using ChargerDeathTest = Charger;

// Each value is one step past what is allowed: 3301, 5001, 4201 and mode 4, where the last valid
// mode is 3.
TEST_F(ChargerDeathTest, OutOfRangeValuesAndNullArgumentsStopTheSystem) {
    EXPECT_DEATH(bq25798_set_input_current_limit(h, 3301), "");
    EXPECT_DEATH(bq25798_set_charge_current_limit(h, 5001), "");
    EXPECT_DEATH(bq25798_set_charge_voltage_limit(h, 4201), "");
    EXPECT_DEATH(bq25798_power_switch(h, (Bq25798PowerSwitch)4), "");
    EXPECT_DEATH(bq25798_get_adc_values(h, nullptr), "");
    EXPECT_DEATH(bq25798_init(nullptr), "");
}

TEST_F(Charger, AdcValuesStatusAndFaults) {
    ASSERT_TRUE(bq25798_adc_enable(h, true));
    sim_i2c1_clear_trace();
    charger->set_vbus(true, 5100, 900);
    charger->set_battery(3850, -420);
    charger->set_vsys(3900);
    charger->set_ts_pct(48.828f); // 500 LSB
    charger->set_die_temperature(-10.0f); // 0xFFEC
    // -10 degrees is -20 half degrees, 0xFFEC, high byte first. These two registers are the last
    // of the eight-byte block read from 0x3B.
    EXPECT_EQ(charger->reg(0x41), 0xFF);
    EXPECT_EQ(charger->reg(0x42), 0xEC);

    Bq25798AdcValues v = {};
    ASSERT_TRUE(bq25798_get_adc_values(h, &v));
    EXPECT_EQ(v.bat_v, 3850);
    EXPECT_EQ(v.bat_i, -420);
    EXPECT_EQ(v.usb_v, 5100);
    EXPECT_EQ(v.usb_i, 900);
    EXPECT_EQ(v.sys_v, 3900);
    EXPECT_NEAR(v.temp_bat_pct, 48.83f, 0.01f);
    EXPECT_FLOAT_EQ(v.temp_charger, -10.0f);
    // Two block reads suffice; 0x37 to 0x3A are not fetched.
    EXPECT_EQ(wire(sim_i2c1_trace()), (std::vector<std::string>{"W D6 31", "R D6 6", "W D6 3B", "R D6 8"}));

    Bq25798ChargerStatus s = {};
    ASSERT_TRUE(bq25798_get_charger_status(h, &s));
    EXPECT_EQ(s.vbus_present, 1);
    EXPECT_EQ(s.power_good, 1);
    EXPECT_EQ(s.vbus_stat, Bq25798ChargerStatusVbusStatVbus);
    EXPECT_EQ(s.vbat_present_stat, 1);
    EXPECT_EQ(s.adc_done_stat, 1);

    charger->set_faults(0x40, 0x04); // VBUS over-voltage, thermal shutdown
    Bq25798ChargerFault f = {};
    ASSERT_TRUE(bq25798_get_charger_fault(h, &f));
    // Bit 6 of the first byte and bit 2 of the second; the two unnamed bits in the union are what
    // put therm_shut in the right place.
    EXPECT_EQ(f.vbus_ovp, 1);
    EXPECT_EQ(f.therm_shut, 1);
    EXPECT_EQ(f.vac1_ovp, 0);
}

TEST_F(Charger, FlagsAreReadOnceAndPackedLowRegisterFirst) {
    charger->set_vbus(true);
    uint32_t flags = 0;
    ASSERT_TRUE(bq25798_get_charger_irq_flags(h, &flags));
    // Bits 0 and 3 of register 0x22 rise when VBUS appears. The other three flag registers are
    // masked out of this check.
    EXPECT_EQ(flags & 0xFFu, 0x09u);
    ASSERT_TRUE(bq25798_get_charger_irq_flags(h, &flags));
    EXPECT_EQ(flags, 0u); // cleared by the first read
    charger->set_reg(0x25, 0xA5);
    ASSERT_TRUE(bq25798_get_charger_irq_flags(h, &flags));
    // Register 0x25 is the last of the four bytes read and lands in bits 24 to 31.
    EXPECT_EQ(flags, 0xA5000000u);
    uint32_t untouched = 0x1234;
    sim_i2c1_set_present(SIM_BQ25798_ADDRESS, false);
    EXPECT_FALSE(bq25798_get_charger_irq_flags(h, &untouched));
    EXPECT_EQ(untouched, 0x1234u);
}

TEST_F(Charger, ChargeEnableAndPowerSwitchChangeOnlyTheirBits) {
    ASSERT_TRUE(bq25798_charge_enable(h, false));
    // The enable bit is 0x20, so 0xA2 drops to 0x82 and returns to 0xA2 while the other bits stay.
    EXPECT_EQ(charger->reg(0x0F), 0x82);
    EXPECT_FALSE(bq25798_is_charge_enabled(h));
    ASSERT_TRUE(bq25798_charge_enable(h, true));
    EXPECT_EQ(charger->reg(0x0F), 0xA2);
    EXPECT_TRUE(bq25798_is_charge_enabled(h));

    // Sets all the bits above the switch field, so that any damage to them would show.
    charger->set_reg(0x11, 0xF8);
    bq25798_power_switch(h, Bq25798PowerOff);
    EXPECT_EQ(charger->reg(0x11), 0xF8 | (2 << 1) | 1);
    bq25798_power_switch(h, Bq25798PowerIdle);
    // Idle empties the two-bit field but keeps the delay bit, hence 0xF9 and not 0xF8.
    EXPECT_EQ(charger->reg(0x11), 0xF9);
}

// At namespace scope so that the captureless callback can reach it, and atomic because the
// interrupt callback changes it.
std::atomic<int> irq_edges{0};

TEST_F(Charger, InterruptLineFallsOnUnmaskedFlagsOnly) {
    orvo_hal_interrupt_install_vectors();
    orvo_hal_gpio_init(&gpio_bq25798_irq, GpioModeInterruptFall, GpioPullUp, GpioSpeedLow);
    orvo_hal_gpio_add_int_callback(
        &gpio_bq25798_irq, [](void*) { irq_edges++; }, nullptr);
    irq_edges = 0;
    charger->set_faults(0x01, 0); // nothing masked yet
    EXPECT_EQ(irq_edges.load(), 1);
    ASSERT_TRUE(bq25798_set_cfg(h)); // every charger flag masked but VBUS present
    // Raises exactly the sources that the configuration masked: all of the second flag register,
    // and all but bit 0 of the first. The edge count must stay at 1.
    charger->raise_flags_for_test(1, 0xFF);
    charger->raise_flags_for_test(0, 0xFE);
    EXPECT_EQ(irq_edges.load(), 1);
    // Bit 0, VBUS present, is the one source left open, so this gives the second edge.
    charger->set_vbus(true);
    EXPECT_EQ(irq_edges.load(), 2);
    EXPECT_TRUE(orvo_hal_gpio_read(&gpio_bq25798_irq)); // back high after the pulse
    orvo_hal_gpio_remove_int_callback(&gpio_bq25798_irq);
}

TEST_F(Charger, AdcEnableWritesOnlyTheEnableBit) {
    ASSERT_TRUE(bq25798_adc_enable(h, true));
    ASSERT_TRUE(bq25798_adc_enable(h, false));
    EXPECT_EQ(register_writes(sim_i2c1_trace()), (std::vector<std::string>{"2E 80", "2E 00"}));
}

TEST_F(Charger, AbsentChipFailsEveryOperation) {
    sim_i2c1_set_present(SIM_BQ25798_ADDRESS, false);
    Bq25798AdcValues v = {};
    // A marker: the first block read fails, so the function returns before storing anything.
    v.bat_v = 1;
    EXPECT_FALSE(bq25798_get_adc_values(h, &v));
    EXPECT_EQ(v.bat_v, 1);
    EXPECT_FALSE(bq25798_reset(h));
    // A configuration that reached nothing is a failure
    EXPECT_FALSE(bq25798_set_cfg(h));
    // Fails at the read inside modify, so no write is tried.
    EXPECT_FALSE(bq25798_charge_enable(h, true));
    EXPECT_FALSE(bq25798_is_charge_enabled(h));
    EXPECT_NE(log().find("Configuration failed"), std::string::npos);
}

TEST_F(Charger, TimedOutBusFailsTheConfiguration) {
    sim_i2c1_set_clock_stalled(true);
    // Runs into the stalled clock. The same call succeeds once the clock is free, so a timeout
    // leaves nothing behind that blocks later transfers.
    EXPECT_FALSE(bq25798_set_cfg(h));
    sim_i2c1_set_clock_stalled(false);
    EXPECT_TRUE(bq25798_set_cfg(h));
}

TEST_F(Charger, FailedReadOfAReadModifyWriteWritesNothing) {
    FlakyReads flaky(charger.get());
    // Takes the chip model's place on the address and forwards to it, so the register contents can
    // still be checked through the model.
    sim_i2c1_attach(SIM_BQ25798_ADDRESS, &flaky);
    flaky.fail_reads = true;
    // Starts with the enable bit set, so a write that went through in spite of the failed read
    // would change it.
    charger->set_reg(0x0F, 0xA2);
    charger->set_reg(0x11, 0x40);
    EXPECT_FALSE(bq25798_charge_enable(h, false));
    bq25798_power_switch(h, Bq25798PowerOff);
    // The plain writes of the configuration still go out, but the result reports the failure
    EXPECT_FALSE(bq25798_set_cfg(h));
    EXPECT_EQ(charger->reg(0x0F), 0xA2);
    EXPECT_EQ(charger->reg(0x11), 0x00); // the configuration's plain write of 0x00
    // This and the next two registers keep their reset values, because the configuration changes
    // them through modify, which gives up after the failed read.
    EXPECT_EQ(charger->reg(0x10), 0x85);
    EXPECT_EQ(charger->reg(0x12), 0x00);
    EXPECT_EQ(charger->reg(0x14), 0x16);
    EXPECT_EQ(charger->reg(0x28), 0xFE);
    // No write to a register whose read failed ever reached the wire
    for(const auto& line : register_writes(sim_i2c1_trace())) {
        // Each line starts with the register number as two hex digits. Register 0x11 is not in the
        // list below, since the configuration writes it without reading it.
        const std::string reg = line.substr(0, 2);
        EXPECT_TRUE(reg != "0F" && reg != "10" && reg != "12" && reg != "14") << line;
    }
    // The wrapper is a local object that ends with this test, so the fixture's own model goes back
    // on the address first.
    sim_i2c1_attach(SIM_BQ25798_ADDRESS, charger.get());
}

} // namespace
