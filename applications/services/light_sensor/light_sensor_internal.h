// Light sensor internals: the smoothing state and the object behind record "light_sensor". Private
// to the service and its tests.
#pragma once

#include "light_sensor.h"

#include <core/event_loop.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LIGHT_SENSOR_MEASUREMENTS 5u
#define LIGHT_SENSOR_PERIOD_MS 1000u
#define LIGHT_SENSOR_LUX_MIN 1.0f
#define LIGHT_SENSOR_LUX_MAX 10000.0f
/** 15 / ln(10000): 1 lux is level 0, 10000 lux level 15. */
#define LIGHT_SENSOR_LEVEL_SCALE 1.6286043f
/** A level changes only when the scaled mean is further than this from it. */
#define LIGHT_SENSOR_LEVEL_HYSTERESIS (1.0f / 30.0f)

typedef struct {
    float measurements[LIGHT_SENSOR_MEASUREMENTS];
    size_t measurement_index;
    LightSensorState state;
} LightSensorData;

struct LightSensor {
    OrvoEventLoop* event_loop;
    OrvoEventLoopTimer* timer;
    OrvoState* state;
    LightSensorData data;
    bool is_alive;
};

/** Every measurement 1 lux, the index 0, mean and instant 1, level 0. */
void light_sensor_data_init(LightSensorData* data);
/** Clamps to 1..10000 lux, stores the reading and updates instant and mean. */
void light_sensor_data_add_measurement(LightSensorData* data, float lux);
/** Moves the level to floor(ln(mean) x 15 / ln 10000) when that is further than 1/30 away. */
void light_sensor_data_update_light_level(LightSensorData* data);

/** Builds the service on the calling thread (which owns its loop). */
LightSensor* light_sensor_alloc(void);
/** One sampling tick. */
void light_sensor_tick(LightSensor* light_sensor);

#ifdef __cplusplus
}
#endif
