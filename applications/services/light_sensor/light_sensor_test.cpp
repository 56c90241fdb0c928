// The light sensor: the smoothing and level table alone, then the service on the board model with
// its 1 s samples on the virtual clock.
#include "light_sensor_internal.h"

#include <core/event_loop_test_support.h>
#include <core/record.h>
#include <core/thread.h>

#include <orvo_hal_test_support.h>
#include <sim_bh1730.h>
#include <sim_i2c.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

namespace {

LightSensorData fed(const std::vector<float>& readings) {
    LightSensorData data{};
    light_sensor_data_init(&data);
    for(float lux : readings) light_sensor_data_add_measurement(&data, lux);
    return data;
}

TEST(LightSensorData, StartsAtOneLuxAndLevelZero) {
    LightSensorData data{};
    light_sensor_data_init(&data);
    for(float m : data.measurements) EXPECT_EQ(m, 1.0f);
    EXPECT_EQ(data.measurement_index, 0u);
    EXPECT_EQ(data.state.lux.mean, 1.0f);
    EXPECT_EQ(data.state.lux.instant, 1.0f);
    EXPECT_EQ(data.state.level.val, 0);
}

TEST(LightSensorData, ClampsMeansAndLevels) {
    struct Case {
        const char* what;
        std::vector<float> readings;
        float mean;
        float instant;
        uint8_t level;
    };
    const Case cases[] = {
        {"five readings of 0 lux", {0, 0, 0, 0, 0}, 1.0f, 1.0f, 0},
        {"negative and NaN readings count as 1 lux", {-5, __builtin_nanf(""), -1, 0, 1}, 1.0f, 1.0f, 0},
        {"20000 lux counts as 10000", {20000, 20000, 20000, 20000, 20000}, 10000.0f, 10000.0f, 15},
        {"one 1000 lux reading after four of 1 lux", {1, 1, 1, 1, 1000}, 200.8f, 1000.0f, 8},
        {"mean 100 lux", {100, 100, 100, 100, 100}, 100.0f, 100.0f, 7},
        {"the ring keeps only the last five", {10000, 10000, 10000, 10000, 10000, 1, 1, 1, 1, 1}, 1.0f, 1.0f, 0},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const LightSensorData data = fed(c.readings);
        EXPECT_NEAR(data.state.lux.mean, c.mean, 0.01f);
        EXPECT_EQ(data.state.lux.instant, c.instant);
        EXPECT_EQ(data.state.level.val, c.level);
        EXPECT_EQ(data.measurement_index, c.readings.size() % LIGHT_SENSOR_MEASUREMENTS);
    }
}

// The level moves only when the scaled mean is more than 1/30 from it.
TEST(LightSensorData, LevelHysteresis) {
    // The mean that gives a scaled value x: e^(x / scale).
    auto mean_for = [](float x) { return std::exp(x / LIGHT_SENSOR_LEVEL_SCALE); };
    LightSensorData data = fed({100, 100, 100, 100, 100});
    ASSERT_EQ(data.state.level.val, 7);
    struct Step {
        float x;
        uint8_t level;
    };
    const Step steps[] = {{7.52f, 7}, {8.01f, 8}, {7.99f, 8}, {7.95f, 7}, {7.0f, 7}, {6.96f, 6}, {15.0f, 15}};
    for(const Step& s : steps) {
        SCOPED_TRACE(s.x);
        data.state.lux.mean = mean_for(s.x);
        light_sensor_data_update_light_level(&data);
        EXPECT_EQ(data.state.level.val, s.level);
    }
}

// The service on the board model: the BH1730 model on I2C bus 1, the virtual clock.
class LightSensorService : public orvo_hal_test::Board {
protected:
    SimBh1730 sensor;
    LightSensor* service = nullptr;
    OrvoStateSub* sub = nullptr;
    std::atomic<int> notifications{0};
    int power_stand_in = 0;

    void SetUp() override {
        Board::SetUp();
        sim_i2c1_reset();
        open_board(true);
        orvo_hal_interrupt_install_vectors();
        orvo_hal_clock_init();
        orvo_record_init();
        sim_clock_set_virtual(true);
        orvo_record_create("power", &power_stand_in);
    }

    void start(bool with_sensor) {
        if(with_sensor) sim_i2c1_attach(SIM_BH1730_ADDRESS, &sensor);
        OrvoThread* thread = orvo_thread_alloc_service("LightSensorSrv", 1024, light_sensor_srv, nullptr);
        orvo_thread_start(thread);
        service = static_cast<LightSensor*>(orvo_record_open(RECORD_LIGHT_SENSOR));
        orvo::test::settle();
        sub = orvo_state_get_subscribe(
            light_sensor_get_state(service), nullptr,
            [](const void*, void* context) { (*static_cast<std::atomic<int>*>(context))++; }, &notifications);
    }

    LightSensorState state() {
        LightSensorState s{};
        orvo_state_get(light_sensor_get_state(service), &s);
        return s;
    }

    void TearDown() override {
        if(sub) orvo_state_unsubscribe(sub);
        sim_i2c1_detach(SIM_BH1730_ADDRESS);
        Board::TearDown();
    }
};

TEST_F(LightSensorService, SamplesOnceASecondAndAveragesTheLastFive) {
    sensor.set_light(0.0f);
    start(true);
    EXPECT_TRUE(sensor.powered());
    // The five start-up readings are in the first state.
    EXPECT_EQ(state().lux.mean, 1.0f);
    EXPECT_EQ(state().level.val, 0);

    sensor.set_light(1000.0f);
    orvo::test::advance(999);
    EXPECT_EQ(notifications.load(), 0);
    orvo::test::advance(1);
    EXPECT_EQ(notifications.load(), 1);
    EXPECT_NEAR(state().lux.instant, 1000.0f, 1.0f);
    EXPECT_NEAR(state().lux.mean, 200.8f, 0.5f);
    EXPECT_EQ(state().level.val, 8);

    // Every tick notifies, also when nothing changed; after four more the mean is the light.
    for(int i = 0; i < 4; i++) orvo::test::advance(1000);
    EXPECT_EQ(notifications.load(), 5);
    EXPECT_NEAR(state().lux.mean, 1000.0f, 1.0f);
    EXPECT_EQ(state().level.val, 11);
}

TEST_F(LightSensorService, RawReadsAndSleep) {
    sensor.set_channels(1000, 200);
    start(true);
    uint16_t raw = 0;
    ASSERT_TRUE(light_sensor_get_raw_data(service, LightSensorLightWavelength600nm, &raw));
    EXPECT_EQ(raw, 1000);
    ASSERT_TRUE(light_sensor_get_raw_data(service, LightSensorLightWavelength840nm, &raw));
    EXPECT_EQ(raw, 200);
    EXPECT_FALSE(light_sensor_get_raw_data(service, static_cast<LightSensorLightWavelength>(2), &raw));
    EXPECT_TRUE(light_sensor_sleep(service, true));
    EXPECT_FALSE(sensor.powered());
    EXPECT_TRUE(light_sensor_sleep(service, false));
    EXPECT_TRUE(sensor.powered());
}

TEST_F(LightSensorService, FailedReadsAreSkipped) {
    sensor.set_light(100.0f);
    start(true);
    const LightSensorState before = state();
    sim_i2c1_detach(SIM_BH1730_ADDRESS);
    orvo::test::advance(1000);
    EXPECT_EQ(notifications.load(), 0);
    EXPECT_NE(log().find("Failed to read light sensor"), std::string::npos);
    EXPECT_EQ(state().lux.mean, before.lux.mean);
    // Sampling goes on once the sensor answers again.
    sim_i2c1_attach(SIM_BH1730_ADDRESS, &sensor);
    orvo::test::advance(1000);
    EXPECT_EQ(notifications.load(), 1);
}

TEST_F(LightSensorService, AnAbsentSensorIsNeverSampled) {
    start(false);
    EXPECT_NE(log().find("Failed to initialize light sensor"), std::string::npos);
    EXPECT_EQ(state().lux.mean, 1.0f);
    EXPECT_EQ(state().level.val, 0);
    uint16_t raw = 0;
    EXPECT_FALSE(light_sensor_get_raw_data(service, LightSensorLightWavelength600nm, &raw));
    sim_i2c1_attach(SIM_BH1730_ADDRESS, &sensor);
    orvo::test::advance(3000);
    EXPECT_EQ(notifications.load(), 0);
}

} // namespace
