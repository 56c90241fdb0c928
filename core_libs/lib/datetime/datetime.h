// Calendar date-times and Unix timestamps (seconds or milliseconds since 1970-01-01 00:00 UTC),
// ISO 8601 parsing and formatting.
#pragma once

#include <utz/utz.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** A date-time with milliseconds (UTC where the real-time clock is concerned). */
typedef struct {
    DateTime dt;
    uint16_t millis; /**< 0 to 999 */
} DateTimeMs;

/** A local date-time with the UTC offset in force at that moment. */
typedef struct {
    DateTime dt;
    utz_offset_t offset;
} LocalTime;

/** Size of the buffer of datetime_format_offset, "+hh:mm" and the terminator. */
#define DATETIME_OFFSET_BUF_SIZE 8
/** Size of the buffer of datetime_format_timestamp, "yyyy-mm-ddThh:mm:ss+hh:mm" and the terminator. */
#define DATETIME_TIMESTAMP_BUF_SIZE 27

/** Seconds since 1970-01-01 00:00 UTC; crashes on NULL. Date-times before 1970 give 0. */
uint64_t datetime_datetime_to_timestamp(const DateTime* datetime);

/** Milliseconds since 1970-01-01 00:00 UTC; crashes on NULL. */
uint64_t datetime_datetime_to_timestamp_ms(const DateTimeMs* datetime);

/** The date-time of a timestamp, with its day of week. Timestamps past the last second of year
 * 65535 give that second. */
DateTime datetime_timestamp_to_datetime(uint64_t timestamp);

/** As datetime_timestamp_to_datetime, with the milliseconds. */
DateTimeMs datetime_timestamp_ms_to_datetime(uint64_t timestamp_ms);

bool datetime_is_leap_year(uint16_t year);

/** 365 or 366. */
uint16_t datetime_get_days_per_year(uint16_t year);

/** Days of a month (1 to 12) in a leap or common year; 0 for a month outside 1 to 12. */
uint8_t datetime_get_days_per_month(bool leap_year, uint8_t month);

/** Writes "+hh:mm" or "-hh:mm" (the offset's magnitude with its sign: -3:30 is -03:30) into a
 * buffer of DATETIME_OFFSET_BUF_SIZE bytes. */
void datetime_format_offset(const utz_offset_t* offset, char* buf);

/** Writes "yyyy-mm-ddThh:mm:ss" and the formatted offset into a buffer of
 * DATETIME_TIMESTAMP_BUF_SIZE bytes. */
void datetime_format_timestamp(const LocalTime* local_time, char* buf);

/** Parses an ISO 8601 date-time with its UTC offset and gives the moment in UTC.
 *
 * Accepted: "yyyy-mm-dd" or "yyyymmdd", 'T', "hh:mm:ss" or "hhmmss", then 'Z' or an offset
 * "+hh", "+hh:mm" or "+hhmm" (or with '-'; two digits each, hours at most 14, minutes below 60),
 * and nothing after it. Dates from 2000 to 2255. False, with `result` untouched, for anything
 * else; crashes on NULL. */
bool datetime_parse_timestamp(const char* str, DateTime* result);

#ifdef __cplusplus
}
#endif
