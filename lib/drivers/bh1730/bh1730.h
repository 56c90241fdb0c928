// BH1730FVC ambient-light sensor on the board's I2C bus (0x52). Each call acquires the bus itself.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <orvo_hal_i2c.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BH1730_I2C_ADDRESS 0x52u
#define BH1730_I2C_TIMEOUT_MS 50u

/** Power on, measurement on, integration time 0xDA (102.6 ms), gain 1; stops at the first failed write. */
bool bh1730_init(OrvoHalI2cBusHandle* handle);
/** Power bit of the control register = !sleep (read-modify-write; nothing written if the read fails). */
bool bh1730_sleep_mode(OrvoHalI2cBusHandle* handle, bool sleep);
/** Visible + infrared channel; the output is written only on success. */
bool bh1730_read_raw_data0(OrvoHalI2cBusHandle* handle, uint16_t* value);
/** Infrared channel; the output is written only on success. */
bool bh1730_read_raw_data1(OrvoHalI2cBusHandle* handle, uint16_t* value);
/** Illuminance in lux (never negative); the output is written only on success. */
bool bh1730_read_lux(OrvoHalI2cBusHandle* handle, float* value);
/** The lux formula on two raw channel values (gain 1, integration time 0xDA). */
float bh1730_lux_from_raw(uint16_t data0, uint16_t data1);

#ifdef __cplusplus
}
#endif
