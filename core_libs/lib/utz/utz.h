// Calendar dates and times with 16-bit years, UTC offsets and the built-in time zones.
//
// The zones and their daylight-saving rules are packed into constant tables (generated at
// build time from the host's zone data by tools/tzgen) and unpacked for one zone and one year
// at a time into a rule cache. The cache is guarded by a lock, so every function here may be
// called from any thread.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    UTZ_MONDAY = 1,
    UTZ_TUESDAY = 2,
    UTZ_WEDNESDAY = 3,
    UTZ_THURSDAY = 4,
    UTZ_FRIDAY = 5,
    UTZ_SATURDAY = 6,
    UTZ_SUNDAY = 7,
} utz_dayofweek_t;

typedef struct {
    uint16_t year; /**< full year */
    uint8_t month; /**< 1 to 12 */
    uint8_t dayofmonth; /**< 1 to 31 */
    uint8_t dayofweek; /**< utz_dayofweek_t */
} utz_date_t;

typedef struct {
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
} utz_time_t;

/** A date followed by a time of day; the members of both are also reachable directly. */
typedef struct {
    union {
        utz_date_t date;
        struct {
            uint16_t year;
            uint8_t month;
            uint8_t dayofmonth;
            uint8_t dayofweek;
        };
    };
    union {
        utz_time_t time;
        struct {
            uint8_t hour;
            uint8_t minute;
            uint8_t second;
        };
    };
} utz_datetime_t;

typedef utz_datetime_t DateTime;

/** `hours` hours plus `minutes` minutes; the minutes are never negative, so -3:30 is stored as
 * hours -4 and minutes 30, and -5:00 as hours -5 and minutes 0. */
typedef struct {
    uint8_t minutes; /**< 0 to 59 */
    int8_t hours;
} utz_offset_t;

/** A zone definition in the packed tables (6 bytes). */
typedef struct {
    int8_t offset_inc_minutes; /**< standard offset in units of 15 minutes */
    uint8_t rules_idx; /**< index of the first rule */
    uint8_t rules_len; /**< number of rules, 0 without daylight saving */
    uint8_t reserved;
    uint8_t abrev_formatter[2]; /**< little-endian offset into the abbreviation text block */
} uzone_packed_t;

/** A daylight-saving rule in the packed tables (6 bytes, bit fields from the least significant
 * bit of each byte). */
typedef struct {
    uint8_t from_year; /**< year - 2000 */
    uint8_t to_year; /**< year - 2000, 255 = no end */
    uint8_t on_dayofweek : 3; /**< 0: fixed day; otherwise utz_dayofweek_t */
    uint8_t on_dayofmonth : 5; /**< with a weekday: 0 = last such weekday, else first on or after */
    uint8_t at_is_local_time : 1; /**< the moment is in standard local time, not UTC */
    uint8_t at_hours : 5; /**< 0 to 24 */
    uint8_t at_inc_minutes : 2; /**< quarter hours */
    uint8_t letter : 3; /**< index into the letters table */
    uint8_t in_month : 4; /**< 1 to 12 */
    uint8_t : 1;
    uint8_t offset_hours : 2; /**< added to the standard offset while in force */
    uint8_t : 6;
} utz_rule_packed_t;

/** A zone unpacked from the tables. */
typedef struct {
    const char* name;
    utz_offset_t offset; /**< standard offset */
    const utz_rule_packed_t* rules; /**< the zone's first packed rule */
    uint8_t rules_len;
    const char* abrev_formatter; /**< abbreviation format with at most one "%s" */
    const uzone_packed_t* src; /**< the packed definition: the zone's identity */
} utz_zone_t;

/** A rule unpacked for one year. */
typedef struct {
    utz_datetime_t datetime; /**< the moment the rule takes effect */
    bool is_local_time; /**< the moment is in standard local time rather than UTC */
    const char* letters; /**< text for "%s"; NULL marks an empty cache entry */
    uint8_t offset_hours; /**< added to the standard offset while in force */
} utz_rule_t;

/** Number of built-in zone names. */
extern const uint8_t utz_num_zone_names;

/** The letters table ("", "S", "D", "GMT", "BST"). */
extern const char* const utz_letters[5];

/** Unchecked date; computes the day of week. */
utz_date_t utz_date_init(uint16_t year, uint8_t month, uint8_t day);

/** True and the date (with its day of week) only for years 2000 to 2255, months 1 to 12 and a
 * day that exists in that month. */
bool utz_date_init_checked(uint16_t year, uint8_t month, uint8_t day, utz_date_t* date_out);

/** True for hour below 24, minute and second below 60. */
bool utz_time_init_checked(uint8_t hour, uint8_t minute, uint8_t second, utz_time_t* time_out);

/** An offset of the given magnitude; minutes above 59 carry into the hours. */
utz_offset_t utz_offset_init(bool negative, uint8_t hours, uint8_t minutes);

/** The opposite offset. */
utz_offset_t utz_offset_neg(utz_offset_t offset);

/** Orders offsets by hours, then minutes. */
int utz_offset_cmp(utz_offset_t a, utz_offset_t b);

/** Orders date-times by year, month, day, hour, minute, second (the day of week is ignored). */
int utz_udatetime_cmp(const utz_datetime_t* a, const utz_datetime_t* b);

/** Shifts a date-time by an offset (forward for add, backward for sub); seconds are unchanged. */
utz_datetime_t utz_udatetime_add(const utz_datetime_t* dt, utz_offset_t offset);
utz_datetime_t utz_udatetime_sub(const utz_datetime_t* dt, utz_offset_t offset);

/** Day of week of a Gregorian date (year 1 or later); 0 for a month outside 1 to 12. */
utz_dayofweek_t utz_dayofweek(uint16_t y, uint8_t m, uint8_t d);

/** As utz_dayofweek, after the date check of utz_date_init_checked. */
bool utz_dayofweek_checked(uint16_t y, uint8_t m, uint8_t d, utz_dayofweek_t* dow_out);

/** Gregorian leap year. */
bool utz_is_leap_year(uint16_t y);

/** Finds a built-in zone by its exact name. False (and zone_out untouched) for an empty or an
 * unknown name; crashes on NULL arguments. */
bool utz_get_zone_by_name(const char* name, utz_zone_t* zone_out);

/** The built-in zone name after `prev` (a name of the table, or a text equal to one; NULL gives
 * the first name); NULL after the last name or for a text that is not a zone name. */
const char* utz_next_zone_name(const char* prev);

/** The zone's total offset at the UTC moment `datetime` and the letters of the rule in force
 * ("" for zones without rules). Crashes on NULL arguments. */
const char* utz_get_current_offset(const utz_zone_t* zone, const utz_datetime_t* datetime, utz_offset_t* offset);

#ifdef __cplusplus
}
#endif
