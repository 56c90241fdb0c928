// The light sensor service: 1 s samples of the BH1730, mean of the last five, level 0..15.
#include "light_sensor_internal.h"

#include <core/check.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/record.h>

#include <orvo_hal_i2c.h>
#include <orvo_hal_light_sensor.h>

#include <cmath>

#define TAG "LightSensor"

/** The power service shares the sensor's I2C bus; the light sensor waits for it to exist. */
#define LIGHT_SENSOR_RECORD_POWER "power"

extern "C" {

void light_sensor_data_init(LightSensorData* data) {
    orvo_check(data);
    for(float& m : data->measurements) m = LIGHT_SENSOR_LUX_MIN;
    data->measurement_index = 0;
    data->state.lux.mean = LIGHT_SENSOR_LUX_MIN;
    data->state.lux.instant = LIGHT_SENSOR_LUX_MIN;
    data->state.level.val = 0;
}

void light_sensor_data_update_light_level(LightSensorData* data) {
    const float x = std::log(data->state.lux.mean) * LIGHT_SENSOR_LEVEL_SCALE;
    if(std::fabs(x - static_cast<float>(data->state.level.val)) > LIGHT_SENSOR_LEVEL_HYSTERESIS) {
        data->state.level.val = static_cast<uint8_t>(std::floor(x));
    }
}

void light_sensor_data_add_measurement(LightSensorData* data, float lux) {
    orvo_check(data);
    // NaN counts as the lowest reading.
    if(!(lux > LIGHT_SENSOR_LUX_MIN)) lux = LIGHT_SENSOR_LUX_MIN;
    if(lux > LIGHT_SENSOR_LUX_MAX) lux = LIGHT_SENSOR_LUX_MAX;
    data->state.lux.instant = lux;
    data->measurements[data->measurement_index] = lux;
    data->measurement_index = (data->measurement_index + 1) % LIGHT_SENSOR_MEASUREMENTS;
    float sum = 0.0f;
    for(float m : data->measurements) sum += m;
    data->state.lux.mean = sum / static_cast<float>(LIGHT_SENSOR_MEASUREMENTS);
    light_sensor_data_update_light_level(data);
}

void light_sensor_tick(LightSensor* light_sensor) {
    float lux = 0.0f;
    if(!orvo_hal_light_sensor_read_lux(&orvo_hal_i2c_handle_1, &lux)) {
        ORVO_LOG_E(TAG, "Failed to read light sensor");
        return;
    }
    light_sensor_data_add_measurement(&light_sensor->data, lux);
    auto* state = static_cast<LightSensorState*>(orvo_state_acquire(light_sensor->state));
    *state = light_sensor->data.state;
    orvo_state_release(light_sensor->state);
}

} // extern "C"

namespace {

void light_sensor_timer_callback(void* context) {
    light_sensor_tick(static_cast<LightSensor*>(context));
}

// The sensor's start-up: initialisation, then five readings in a row, all of which must succeed.
bool light_sensor_init_sensor(LightSensor* light_sensor) {
    if(!orvo_hal_light_sensor_init(&orvo_hal_i2c_handle_1)) return false;
    for(size_t i = 0; i < LIGHT_SENSOR_MEASUREMENTS; i++) {
        float lux = 0.0f;
        if(!orvo_hal_light_sensor_read_lux(&orvo_hal_i2c_handle_1, &lux)) return false;
        light_sensor_data_add_measurement(&light_sensor->data, lux);
    }
    orvo_event_loop_timer_start(light_sensor->timer, LIGHT_SENSOR_PERIOD_MS);
    return true;
}

} // namespace

extern "C" {

LightSensor* light_sensor_alloc(void) {
    auto* light_sensor = static_cast<LightSensor*>(orvo_calloc(1, sizeof(LightSensor)));
    light_sensor_data_init(&light_sensor->data);
    light_sensor->event_loop = orvo_event_loop_alloc();
    light_sensor->timer = orvo_event_loop_timer_alloc(light_sensor->event_loop, light_sensor_timer_callback,
                                                      OrvoEventLoopTimerTypePeriodic, light_sensor);
    light_sensor->state = orvo_state_alloc(sizeof(LightSensorState));
    light_sensor->is_alive = light_sensor_init_sensor(light_sensor);
    orvo_state_set(light_sensor->state, &light_sensor->data.state);
    if(!light_sensor->is_alive) ORVO_LOG_E(TAG, "Failed to initialize light sensor");
    return light_sensor;
}

OrvoState* light_sensor_get_state(LightSensor* light_sensor) {
    orvo_check(light_sensor);
    return light_sensor->state;
}

bool light_sensor_get_raw_data(LightSensor* light_sensor, LightSensorLightWavelength wavelength, uint16_t* raw) {
    orvo_check(light_sensor && raw);
    if(!light_sensor->is_alive) return false;
    if(wavelength != LightSensorLightWavelength600nm && wavelength != LightSensorLightWavelength840nm) return false;
    return orvo_hal_light_sensor_read_raw(&orvo_hal_i2c_handle_1,
                                          static_cast<OrvoHalLightSensorLightWavelength>(wavelength), raw);
}

bool light_sensor_sleep(LightSensor* light_sensor, bool sleep) {
    orvo_check(light_sensor);
    return orvo_hal_light_sensor_sleep(&orvo_hal_i2c_handle_1, sleep);
}

int32_t light_sensor_srv(void* context) {
    (void)context;
    orvo_record_open(LIGHT_SENSOR_RECORD_POWER);
    orvo_record_close(LIGHT_SENSOR_RECORD_POWER);
    LightSensor* light_sensor = light_sensor_alloc();
    orvo_record_create(RECORD_LIGHT_SENSOR, light_sensor);
    orvo_event_loop_run(light_sensor->event_loop);
    orvo_crash("Light sensor loop ended");
    return 0;
}

} // extern "C"
