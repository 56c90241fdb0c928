// Light sensor service: samples the BH1730 ambient-light sensor once a second on the shared I2C
// bus, smooths the readings and publishes the ambient light as lux and as a level 0..15.
// Record "light_sensor".
#pragma once

#include <core/state.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_LIGHT_SENSOR "light_sensor"

typedef struct {
    float mean; /**< lux, mean of the last five readings */
    float instant; /**< lux, the last reading */
} LightSensorLuxLevel;

typedef struct {
    uint8_t val; /**< 0..15 */
} LightSensorLevel;

/** The observable value. */
typedef struct {
    LightSensorLuxLevel lux;
    LightSensorLevel level;
} LightSensorState;

typedef enum : uint8_t {
    LightSensorLightWavelength600nm = 0,
    LightSensorLightWavelength840nm = 1,
} LightSensorLightWavelength;

typedef struct LightSensor LightSensor;

/** The OrvoState of LightSensorState; every successful sampling tick notifies, changed or not. */
OrvoState* light_sensor_get_state(LightSensor* light_sensor);

/** One raw channel read in the caller's thread; false when the sensor did not answer at start or
 * the wavelength is neither channel. */
bool light_sensor_get_raw_data(LightSensor* light_sensor, LightSensorLightWavelength wavelength, uint16_t* raw);

/** Puts the sensor to sleep or wakes it, in the caller's thread; the bus's result. */
bool light_sensor_sleep(LightSensor* light_sensor, bool sleep);

/** Service entry (row "LightSensorSrv"). Never returns. */
int32_t light_sensor_srv(void* context);

#ifdef __cplusplus
}
#endif
