// Light-sensor functions over the BH1730 driver. Each returns false on a bus failure.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <orvo_hal_i2c.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    OrvoHalLightSensorLightWavelength600nm = 0, /**< visible channel, DATA0 */
    OrvoHalLightSensorLightWavelength840nm = 1, /**< infrared channel, DATA1 */
} OrvoHalLightSensorLightWavelength;

bool orvo_hal_light_sensor_init(OrvoHalI2cBusHandle* handle);
/** Any other wavelength: false without touching the bus. */
bool orvo_hal_light_sensor_read_raw(OrvoHalI2cBusHandle* handle, OrvoHalLightSensorLightWavelength wavelength,
                                    uint16_t* value);
bool orvo_hal_light_sensor_read_lux(OrvoHalI2cBusHandle* handle, float* value);
bool orvo_hal_light_sensor_sleep(OrvoHalI2cBusHandle* handle, bool sleep);

#ifdef __cplusplus
}
#endif
