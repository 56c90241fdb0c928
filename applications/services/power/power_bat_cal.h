// Battery state of charge from voltage and current, the calibration table behind it, the factory
// calibration file that can replace the built-in table, and the battery thermistor conversion.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define POWER_BAT_CAL_PATH "/bkp/recovery/resources/power/factory.bat_cal"
#define POWER_BAT_CAL_SIGNATURE "qvxncal"
#define POWER_BAT_CAL_VERSION 0
/** Fewest charge levels per row the lookup works with. */
#define POWER_BAT_CAL_PERCENT_POINTS_MIN 4u
/** Largest tables a calibration file may declare (1 % steps; 101 current rows). */
#define POWER_BAT_CAL_PERCENT_POINTS_MAX 101u
#define POWER_BAT_CAL_CURRENT_POINTS_MAX 101u

/** A calibration table. Each of the `current_points` rows is `percent_points` + 4 bytes: the first
 * two points as little-endian uint16 mV, each middle point as a signed 8-bit difference from the
 * point before, the last two points as uint16 mV. Rows span -current_range..+current_range mA,
 * lowest current first; points are the charge levels 0, 100/(percent_points - 1), ... 100 %. */
typedef struct {
    const uint8_t* curves;
    uint16_t percent_points;
    uint16_t current_points;
    uint16_t current_range; /**< mA */
    uint16_t tolerance; /**< percent, the reported band only */
    bool is_in_flash; /**< the built-in table (never freed); loaded tables have false */
} PowerBatCalibration;

/** Header of the calibration file; the rows follow it. */
typedef struct __attribute__((packed)) {
    char signature[7];
    uint8_t version;
    uint16_t tolerance;
    uint16_t current_range;
    uint16_t percent_points;
    uint16_t current_points;
} PowerBatCalHeader;

/** The built-in table: 21 rows (-3000..+3000 mA, 300 mA apart) of 21 levels (5 % steps). */
const PowerBatCalibration* power_get_crude_calibration(void);

/** Charge in percent for a battery voltage (mV) and current (mA, positive while charging). Stops
 * the system on a NULL calibration or one with fewer than 4 levels. */
uint8_t power_get_battery_charge(const PowerBatCalibration* calibration, int32_t voltage_mv, int32_t current_ma);

/** Reads a calibration file through the storage service. NULL (after an Error line under
 * "PowerSoc") when it is missing, short, of another signature or version, or holds a table the
 * lookup cannot use (point counts out of range, no current range, voltages not rising). */
PowerBatCalibration* power_load_bat_calibration(const char* path);
/** Frees a loaded table; the built-in one is left alone. */
void power_free_bat_calibration(PowerBatCalibration* calibration);

/** The battery voltage (mV) of one table point. */
uint16_t power_bat_cal_point(const PowerBatCalibration* calibration, uint16_t current_row, uint16_t percent_point);

/** Thermistor: resistance (ohm) from the charger's reading (percent of its divider), temperature
 * (degrees Celsius) from the resistance, and both in one step. */
double power_ntc_resistance_from_percent(double percent);
double power_ntc_temperature_from_resistance(double ohm);
float power_get_temperature_battery_celsius(float percent);

#ifdef __cplusplus
}
#endif
