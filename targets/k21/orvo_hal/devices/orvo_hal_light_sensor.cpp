/*
 * Passes light-sensor calls straight through to the BH1730 driver and its result straight back,
 * choosing the data channel for raw reads.
 */
#include "orvo_hal_light_sensor.h"

#include <bh1730.h>

extern "C" bool orvo_hal_light_sensor_init(OrvoHalI2cBusHandle* handle) {
    return bh1730_init(handle);
}

extern "C" bool orvo_hal_light_sensor_read_raw(OrvoHalI2cBusHandle* handle,
                                               OrvoHalLightSensorLightWavelength wavelength, uint16_t* value) {
    switch(wavelength) {
    case OrvoHalLightSensorLightWavelength600nm:
        return bh1730_read_raw_data0(handle, value);
    case OrvoHalLightSensorLightWavelength840nm:
        return bh1730_read_raw_data1(handle, value);
    // The enum is a plain integer underneath, so a value such as 2 can arrive; value is then left
    // unwritten.
    default:
        return false;
    }
}

extern "C" bool orvo_hal_light_sensor_read_lux(OrvoHalI2cBusHandle* handle, float* value) {
    return bh1730_read_lux(handle, value);
}

extern "C" bool orvo_hal_light_sensor_sleep(OrvoHalI2cBusHandle* handle, bool sleep) {
    return bh1730_sleep_mode(handle, sleep);
}
