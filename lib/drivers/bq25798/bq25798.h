// BQ25798 buck-boost battery charger on the board's I2C bus (0xD6). The caller holds the bus.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <orvo_hal_i2c.h>

#ifdef __cplusplus
extern "C" {
#endif

// The address in 8-bit form, with the read/write bit as 0; the 7-bit address is 0x6B.
#define BQ25798_I2C_ADDRESS 0xD6u
#define BQ25798_I2C_TIMEOUT_MS 50u

// Values of the four-bit vbus_stat field. The list has gaps, such as 9 and 10, so a switch over it
// needs a default case.
typedef enum : uint8_t {
    Bq25798ChargerStatusVbusStatNoInput = 0,
    Bq25798ChargerStatusVbusStatSdp = 1,
    Bq25798ChargerStatusVbusStatCdp = 2,
    Bq25798ChargerStatusVbusStatDcp = 3,
    Bq25798ChargerStatusVbusStatHVDCP = 4,
    Bq25798ChargerStatusVbusStatUnknown = 5,
    Bq25798ChargerStatusVbusStatNonStandard = 6,
    Bq25798ChargerStatusVbusStatOtg = 7,
    Bq25798ChargerStatusVbusStatNotQualified = 8,
    Bq25798ChargerStatusVbusStatVbus = 11,
    Bq25798ChargerStatusVbusStatBackup = 12,
} Bq25798ChargerStatusVbusStat;

// Values of the three-bit chg_stat field; 5 has no name here.
typedef enum : uint8_t {
    Bq25798ChargerStatusChargeStatNot = 0,
    Bq25798ChargerStatusChargeStatTrickle = 1,
    Bq25798ChargerStatusChargeStatPre = 2,
    Bq25798ChargerStatusChargeStatFast = 3,
    Bq25798ChargerStatusChargeStatTaper = 4,
    Bq25798ChargerStatusChargeStatTopOff = 6,
    Bq25798ChargerStatusChargeStatTermination = 7,
} Bq25798ChargerStatusChargeStat;

// Values of the two-bit ico_stat field; 3 has no name here.
typedef enum : uint8_t {
    Bq25798ChargerStatusIcoDisabled = 0,
    Bq25798ChargerStatusIcoOptimization = 1,
    Bq25798ChargerStatusIcoMaximum = 2,
} Bq25798ChargerStatusIco;

/** Charger Status 0-4 (registers 0x1B-0x1F). */
typedef union {
    // The driver fills these bytes and callers read the bit fields laid over them. This relies on
    // the compiler placing the first field in the lowest bit, as GCC does on little-endian
    // targets.
    uint8_t data[5];
    struct __attribute__((packed)) {
        // 0x1B
        uint8_t vbus_present : 1;
        uint8_t ac1_present : 1;
        uint8_t ac2_present : 1;
        uint8_t power_good : 1;
        // Unnamed fields hold the place of unused bits. Each register's widths must add up to 8,
        // or all the later fields shift.
        uint8_t : 1;
        uint8_t wd : 1;
        uint8_t vindpm_votg : 1;
        uint8_t iindpm_iotg : 1;
        // 0x1C
        uint8_t bc1_2_done_stat : 1;
        // Bits 1 to 4: a register value of 0x16 gives 11 here and 0 in chg_stat.
        uint8_t vbus_stat : 4;
        uint8_t chg_stat : 3;
        // 0x1D
        uint8_t vbat_present_stat : 1;
        uint8_t dpdm_stat : 1;
        uint8_t treg_stat : 1;
        uint8_t : 3;
        uint8_t ico_stat : 2;
        // 0x1E
        uint8_t : 1;
        uint8_t prechg_timer_stat : 1;
        uint8_t trichg_timer_stat : 1;
        uint8_t chg_timer_stat : 1;
        uint8_t vsys_stat : 1;
        uint8_t adc_done_stat : 1;
        uint8_t acrb1_stat : 1;
        uint8_t acrb2_stat : 1;
        // 0x1F
        uint8_t ts_hot_stat : 1;
        uint8_t ts_warm_stat : 1;
        uint8_t ts_cool_stat : 1;
        uint8_t ts_cold_stat : 1;
        uint8_t vbat_otg_low_stat : 1;
        uint8_t : 3;
    };
} Bq25798ChargerStatus;

/** Fault Status 0-1 (registers 0x20-0x21). */
typedef union {
    // Filled and overlaid in the same way as the status union: 0x40 in the first byte is vbus_ovp,
    // 0x04 in the second is therm_shut.
    uint8_t data[2];
    struct __attribute__((packed)) {
        uint8_t vac1_ovp : 1;
        uint8_t vac2_ovp : 1;
        uint8_t conv_ocp : 1;
        uint8_t ibat_ocp : 1;
        uint8_t ibus_ocp : 1;
        uint8_t vbat_ovp : 1;
        uint8_t vbus_ovp : 1;
        uint8_t ibat_reg : 1;
        uint8_t : 2;
        uint8_t therm_shut : 1;
        uint8_t : 1;
        uint8_t otg_uvp : 1;
        uint8_t otg_ovp : 1;
        uint8_t vsys_ovp : 1;
        uint8_t vsys_short : 1;
    };
} Bq25798ChargerFault;

// Voltages and currents are the chip's counts unscaled, as one count is 1 mV or 1 mA; the two
// float fields are converted by the driver.
typedef struct {
    uint16_t bat_v; /**< mV */
    int16_t bat_i; /**< mA, negative while discharging */
    uint16_t usb_v; /**< mV */
    uint16_t usb_i; /**< mA */
    uint16_t sys_v; /**< mV */
    float temp_bat_pct; /**< thermistor voltage in % of the regulated reference */
    float temp_charger; /**< die temperature, degrees Celsius */
} Bq25798AdcValues;

/** The ship-FET action. */
typedef enum : uint8_t {
    // These numbers go straight into a two-bit register field, and the driver asserts that the
    // mode is not above Bq25798PowerReset, so that one must stay the largest and fit in 3.
    Bq25798PowerIdle = 0,
    Bq25798PowerShutdown = 1,
    Bq25798PowerOff = 2, /**< ship mode */
    Bq25798PowerReset = 3, /**< system power reset */
} Bq25798PowerSwitch;

// Reads the part number and changes nothing on the chip; false for a failed transfer as well as
// for another part.
bool bq25798_init(OrvoHalI2cBusHandle* handle);
// Undoes bq25798_set_cfg and the limits, so those have to be applied again afterwards.
bool bq25798_reset(OrvoHalI2cBusHandle* handle);
/** Applies the board configuration; false when any of its transfers failed. */
bool bq25798_set_cfg(OrvoHalI2cBusHandle* handle);
bool bq25798_adc_enable(OrvoHalI2cBusHandle* handle, bool enabled);
bool bq25798_get_charger_status(OrvoHalI2cBusHandle* handle, Bq25798ChargerStatus* status);
bool bq25798_get_charger_fault(OrvoHalI2cBusHandle* handle, Bq25798ChargerFault* fault);
/** Flags 0x22 (lowest byte) to 0x25 (highest); valid only when the result is true. */
bool bq25798_get_charger_irq_flags(OrvoHalI2cBusHandle* handle, uint32_t* flags);
// The ADC must be on for fresh readings; bq25798_set_cfg or bq25798_adc_enable turns it on.
bool bq25798_get_adc_values(OrvoHalI2cBusHandle* handle, Bq25798AdcValues* values);
// At most 3300 mA; a larger value is a caller error that trips an assertion instead of returning
// false. Steps are 10 mA, rounded down.
bool bq25798_set_input_current_limit(OrvoHalI2cBusHandle* handle, uint32_t value_ma);
// At most 5000 mA, with the same assertion and rounding.
bool bq25798_set_charge_current_limit(OrvoHalI2cBusHandle* handle, uint32_t value_ma);
// At most 4200 mV, in steps of 10 mV rounded down.
bool bq25798_set_charge_voltage_limit(OrvoHalI2cBusHandle* handle, uint32_t value_mv);
bool bq25798_charge_enable(OrvoHalI2cBusHandle* handle, bool enabled);
// False can also mean that the register could not be read.
bool bq25798_is_charge_enabled(OrvoHalI2cBusHandle* handle);
/** Nothing is written when reading the register fails (logged). */
void bq25798_power_switch(OrvoHalI2cBusHandle* handle, Bq25798PowerSwitch mode);

// Reads len consecutive registers, starting at reg.
bool bq25798_read_mem(OrvoHalI2cBusHandle* handle, uint8_t reg, uint8_t* data, size_t len);
bool bq25798_read_reg_8(OrvoHalI2cBusHandle* handle, uint8_t reg, uint8_t* data);
bool bq25798_write_reg_8(OrvoHalI2cBusHandle* handle, uint8_t reg, uint8_t data);
// The high byte goes to reg and the low byte to reg + 1.
bool bq25798_write_reg_16(OrvoHalI2cBusHandle* handle, uint8_t reg, uint16_t data);

#ifdef __cplusplus
}
#endif
