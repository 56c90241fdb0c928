// Real-time clock: UTC calendar with millisecond resolution, kept across resets.
#pragma once

#include <datetime/datetime.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** TAMP backup register 0 holds this once the clock has been set since the backup domain reset. */
#define ORVO_HAL_RTC_MARKER 0x10F1u

void orvo_hal_rtc_init_early(void);
void orvo_hal_rtc_deinit_early(void);
void orvo_hal_rtc_init(void);

/** Not from an interrupt. */
DateTimeMs orvo_hal_rtc_get_datetime(void);
int64_t orvo_hal_rtc_get_timestamp(void);
int64_t orvo_hal_rtc_get_timestamp_ms(void);

/** Not from an interrupt. Refuses (false, nothing written) a date-time the calendar cannot hold:
 * years outside 2000-2099, or a month, day, hour, minute, second or millisecond out of range. */
bool orvo_hal_rtc_set_datetime(const DateTimeMs* datetime);

#ifdef __cplusplus
}
#endif
