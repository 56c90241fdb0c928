// Light-sensor driver against the sensor model: set-up traffic, the lux formula, failure paths.
#include "bh1730.h"

#include <core/thread.h>

#include <atomic>

#include "drivers_test_support.h"

using namespace drivers_test;

namespace {

OrvoHalI2cBusHandle* const h = &orvo_hal_i2c_handle_1;

using LightSensor = ChipBoard;

TEST_F(LightSensor, InitWritesControlTimingAndGainAndReleasesTheBus) {
    // Drops earlier traffic so that the comparison sees nothing but the writes of bh1730_init.
    sim_i2c1_clear_trace();
    ASSERT_TRUE(bh1730_init(h));
    EXPECT_EQ(register_writes(sim_i2c1_trace()), (std::vector<std::string>{"80 03", "81 DA", "87 00"}));
    EXPECT_TRUE(light->powered());
    // The scoped hold inside bh1730_init has ended by now, so the bus must have no owner and be
    // switched off.
    EXPECT_EQ(orvo_hal_i2c_bus_1.current_handle, nullptr);
    EXPECT_FALSE(orvo_hal_bus_is_enabled(OrvoHalBusI2C1));
}

TEST_F(LightSensor, InitStopsAtTheFirstFailedWrite) {
    sim_i2c1_set_present(SIM_BH1730_ADDRESS, false);
    sim_i2c1_clear_trace();
    EXPECT_FALSE(bh1730_init(h));
    // One transaction: the && chain in bh1730_init skips the timing and gain writes once the
    // control write fails.
    EXPECT_EQ(sim_i2c1_trace().size(), 1u);
    EXPECT_EQ(orvo_hal_i2c_bus_1.current_handle, nullptr);
}

// Needs no board, since the formula is pure arithmetic. Each expected value is a x d0 - b x d1 of
// its band times the time scale: for 1000 and 200 that is 1.29 x 1000 - 2.733 x 200 = 743.4, then
// about 743.6.
TEST(LightSensorFormula, BandsAtTheirWorkedValues) {
    struct Case {
        uint16_t d0, d1;
        float lux;
    } cases[] = {
        {1000, 200, (1290.0f - 546.6f) * 102.6f / 102.5696f}, // r = 0.2, about 743.6
        {1000, 400, (795.0f - 343.6f) * 102.6f / 102.5696f}, // r = 0.4
        {1000, 800, (510.0f - 276.0f) * 102.6f / 102.5696f}, // r = 0.8
        {1000, 1500, (276.0f - 195.0f) * 102.6f / 102.5696f}, // r = 1.5
        {100, 300, 0.0f}, // r = 3
        {1000, 2130, 0.0f}, // r = 2.13: past the last band
        {0, 500, 0.0f}, // no visible light
        {0, 0, 0.0f},
    };
    for(const auto& c : cases) {
        EXPECT_NEAR(bh1730_lux_from_raw(c.d0, c.d1), c.lux, 0.01f) << c.d0 << "/" << c.d1;
    }
    EXPECT_NEAR(bh1730_lux_from_raw(1000, 200), 743.6f, 0.05f);
}

TEST(LightSensorFormula, NeverNegative) {
    // Just below the last band's limit the band's formula crosses zero (r > 2.123)
    for(uint16_t d1 = 2100; d1 < 2130; d1++) {
        // With d0 = 1000 the raw result is 276 - 0.13 x d1: still 0.01 at 2123, but -0.12 at 2124,
        // where the clamp has to step in.
        EXPECT_GE(bh1730_lux_from_raw(1000, d1), 0.0f) << d1;
    }
    // The counters are 32 bits wide because a uint16_t could never exceed 65535 and the loop would
    // not end. The strides sample 66 x 65 pairs across the whole range.
    for(uint32_t d0 = 1; d0 <= 65535; d0 += 997) {
        for(uint32_t d1 = 0; d1 <= 65535; d1 += 1013) {
            ASSERT_GE(bh1730_lux_from_raw((uint16_t)d0, (uint16_t)d1), 0.0f) << d0 << "/" << d1;
        }
    }
}

TEST_F(LightSensor, ReadsFollowTheModelledLight) {
    ASSERT_TRUE(bh1730_init(h));
    light->set_channels(1000, 200);
    uint16_t d0 = 0, d1 = 0;
    ASSERT_TRUE(bh1730_read_raw_data0(h, &d0));
    ASSERT_TRUE(bh1730_read_raw_data1(h, &d1));
    EXPECT_EQ(d0, 1000);
    EXPECT_EQ(d1, 200);
    float lux = 0;
    // Cleared after the raw reads, so the trace below shows that a lux reading costs one
    // register-pointer write and one four-byte read.
    sim_i2c1_clear_trace();
    ASSERT_TRUE(bh1730_read_lux(h, &lux));
    EXPECT_NEAR(lux, 743.6f, 0.05f);
    EXPECT_EQ(wire(sim_i2c1_trace()), (std::vector<std::string>{"W 52 94", "R 52 4"}));

    light->set_light(250.0f, 0.1f);
    ASSERT_TRUE(bh1730_read_lux(h, &lux));
    EXPECT_NEAR(lux, 250.0f, 1.0f);
}

TEST_F(LightSensor, FailedReadsLeaveTheirOutputsUntouched) {
    sim_i2c1_set_present(SIM_BH1730_ADDRESS, false);
    // These starting values act as markers: they must survive the failed calls unchanged.
    float lux = 12.5f;
    uint16_t raw = 77;
    EXPECT_FALSE(bh1730_read_lux(h, &lux));
    EXPECT_FALSE(bh1730_read_raw_data0(h, &raw));
    EXPECT_FALSE(bh1730_read_raw_data1(h, &raw));
    EXPECT_EQ(lux, 12.5f);
    EXPECT_EQ(raw, 77);
    // Fails at the register read, before any write; the check below shows that the failure path
    // released the bus too.
    EXPECT_FALSE(bh1730_sleep_mode(h, true));
    EXPECT_EQ(orvo_hal_i2c_bus_1.current_handle, nullptr);
}

TEST_F(LightSensor, SleepTogglesOnlyThePowerBit) {
    ASSERT_TRUE(bh1730_init(h));
    ASSERT_TRUE(bh1730_sleep_mode(h, true));
    EXPECT_FALSE(light->powered());
    // Sleep turns 0x03 into 0x02, so the measurement bit must still be set while the power bit is
    // gone.
    EXPECT_EQ(light->reg(0) & 0x02, 0x02);
    ASSERT_TRUE(bh1730_sleep_mode(h, false));
    EXPECT_TRUE(light->powered());
}

TEST_F(LightSensor, BusTimeOutFailsAndTheBusRecovers) {
    ASSERT_TRUE(bh1730_init(h));
    light->set_channels(500, 50);
    sim_i2c1_set_clock_stalled(true);
    // A marker that differs from the modelled 500, so a stray store would show.
    uint16_t raw = 1;
    EXPECT_FALSE(bh1730_read_raw_data0(h, &raw));
    EXPECT_EQ(raw, 1);
    sim_i2c1_set_clock_stalled(false);
    // Succeeds only if the timed-out call let go of the bus.
    EXPECT_TRUE(bh1730_read_raw_data0(h, &raw));
    EXPECT_EQ(raw, 500);
}

// The light sensor takes the bus per call while the power service holds it around its own
// sequences: neither sees the other's transfers in the middle of a sequence.
TEST_F(LightSensor, SharesTheBusWithTheChargerWithoutInterleaving) {
    ASSERT_TRUE(bh1730_init(h));
    light->set_channels(1000, 200);
    charger->set_battery(3900, 100);
    sim_i2c1_clear_trace();
    // Static so that the captureless lambdas can reach it, and atomic because both threads count
    // into it. It is zeroed separately because a static keeps its value if the test runs again in
    // the same process.
    static std::atomic<int> failures{0};
    failures = 0;
    auto sensor_loop = [](void*) -> int32_t {
        for(int i = 0; i < 40; i++) {
            float lux = 0;
            if(!bh1730_read_lux(&orvo_hal_i2c_handle_1, &lux)) failures++;
        }
        return 0;
    };
    auto charger_loop = [](void*) -> int32_t {
        for(int i = 0; i < 40; i++) {
            // Held across both reads; released between them, the sensor thread could slip in.
            orvo_hal_i2c_acquire(&orvo_hal_i2c_handle_1);
            uint8_t reg = 0;
            // A sequence of two register reads that must stay together
            if(!orvo_hal_i2c_read_reg_8(&orvo_hal_i2c_handle_1, 0xD6, 0x48, &reg, 50)) failures++;
            if(!orvo_hal_i2c_read_reg_8(&orvo_hal_i2c_handle_1, 0xD6, 0x0F, &reg, 50)) failures++;
            orvo_hal_i2c_release(&orvo_hal_i2c_handle_1);
        }
        return 0;
    };
    OrvoThread* a = orvo_thread_alloc_ex("LightLoop", 4096, sensor_loop, nullptr);
    OrvoThread* b = orvo_thread_alloc_ex("PowerLoop", 4096, charger_loop, nullptr);
    orvo_thread_start(a);
    orvo_thread_start(b);
    // Both threads must have ended before they are freed and before the counter and trace are
    // judged.
    ASSERT_TRUE(orvo_thread_join(a));
    ASSERT_TRUE(orvo_thread_join(b));
    orvo_thread_free(a);
    orvo_thread_free(b);
    EXPECT_EQ(failures.load(), 0);
    const auto trace = sim_i2c1_trace();
    // A lux reading makes 2 transactions, pointer write and data read. The charger loop makes 2
    // register reads of 2 transactions each, so the total is 80 + 160 = 240.
    ASSERT_EQ(trace.size(), 40u * 2u + 40u * 4u);
    // Runs of one address come in whole sequences: 2 transactions (light) or 4 (charger)
    size_t i = 0;
    while(i < trace.size()) {
        // The first address tells how long the sequence must be. Had a light reading landed
        // between the two charger reads, the third of the four addresses would be 0x52 and the
        // check would fail.
        const size_t len = trace[i].address == 0x52 ? 2 : 4;
        for(size_t k = 0; k < len; k++) ASSERT_EQ(trace[i + k].address, trace[i].address) << i;
        i += len;
    }
}

using LightSensorDeathTest = LightSensor;
// Both pointers are asserted before the bus is taken. EXPECT_DEATH runs each call in a child
// process, so the test itself carries on.
TEST_F(LightSensorDeathTest, NullArgumentsStopTheSystem) {
    float lux;
    EXPECT_DEATH(bh1730_read_lux(h, nullptr), "");
    EXPECT_DEATH(bh1730_read_lux(nullptr, &lux), "");
}

} // namespace
