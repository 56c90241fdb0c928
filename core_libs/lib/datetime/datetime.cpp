#include "datetime.h"

#include <core/check.h>

#include <cstdio>

namespace {

constexpr uint32_t kSecondsPerDay = 86400;
constexpr uint16_t kEpochYear = 1970;
constexpr uint32_t kDaysPer400Years = 146097;

constexpr uint8_t kDaysPerMonth[2][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};

// Last second that a DateTime (16-bit year) can hold: 65535-12-31 23:59:59.
uint64_t last_representable_timestamp() {
    static const uint64_t last = [] {
        DateTime dt{};
        dt.date = utz_date_init(65535, 12, 31);
        dt.time = utz_time_t{23, 59, 59};
        return datetime_datetime_to_timestamp(&dt);
    }();
    return last;
}

// Reads exactly `width` decimal digits.
bool read_digits(const char*& p, int width, unsigned* value) {
    unsigned result = 0;
    for(int i = 0; i < width; i++) {
        if(p[i] < '0' || p[i] > '9') return false;
        result = result * 10 + static_cast<unsigned>(p[i] - '0');
    }
    p += width;
    *value = result;
    return true;
}

bool parse_date(const char*& p, utz_date_t* date) {
    unsigned year, month, day;
    if(!read_digits(p, 4, &year)) return false;
    const bool extended = (*p == '-');
    if(extended) p++;
    if(!read_digits(p, 2, &month)) return false;
    if(extended) {
        if(*p != '-') return false;
        p++;
    }
    if(!read_digits(p, 2, &day)) return false;
    if(month > 12 || day > 31) return false;
    return utz_date_init_checked(static_cast<uint16_t>(year), static_cast<uint8_t>(month), static_cast<uint8_t>(day),
                                 date);
}

bool parse_time(const char*& p, utz_time_t* time) {
    unsigned hour, minute, second;
    if(!read_digits(p, 2, &hour)) return false;
    const bool extended = (*p == ':');
    if(extended) p++;
    if(!read_digits(p, 2, &minute)) return false;
    if(extended) {
        if(*p != ':') return false;
        p++;
    }
    if(!read_digits(p, 2, &second)) return false;
    return utz_time_init_checked(static_cast<uint8_t>(hour), static_cast<uint8_t>(minute), static_cast<uint8_t>(second),
                                 time);
}

bool parse_offset(const char*& p, utz_offset_t* offset) {
    if(*p == 'Z') {
        p++;
        *offset = utz_offset_t{0, 0};
        return true;
    }
    if(*p != '+' && *p != '-') return false;
    const bool negative = (*p == '-');
    p++;
    unsigned hours, minutes = 0;
    if(!read_digits(p, 2, &hours)) return false;
    if(*p == ':') {
        p++;
        if(!read_digits(p, 2, &minutes)) return false;
    } else if(*p != '\0') {
        if(!read_digits(p, 2, &minutes)) return false;
    }
    if(hours > 14 || minutes > 59) return false;
    *offset = utz_offset_init(negative, static_cast<uint8_t>(hours), static_cast<uint8_t>(minutes));
    return true;
}

} // namespace

extern "C" {

bool datetime_is_leap_year(uint16_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

uint16_t datetime_get_days_per_year(uint16_t year) {
    return datetime_is_leap_year(year) ? 366 : 365;
}

uint8_t datetime_get_days_per_month(bool leap_year, uint8_t month) {
    if(month < 1 || month > 12) return 0;
    return kDaysPerMonth[leap_year ? 1 : 0][month - 1];
}

uint64_t datetime_datetime_to_timestamp(const DateTime* datetime) {
    orvo_check(datetime);
    if(datetime->year < kEpochYear) return 0;
    int64_t days = 0;
    for(uint32_t year = kEpochYear; year < datetime->year; year++) {
        days += datetime_get_days_per_year(static_cast<uint16_t>(year));
    }
    const bool leap = datetime_is_leap_year(datetime->year);
    // Months beyond 12 count as December's end; they come only from unchecked values.
    const uint8_t last_month = datetime->month > 13 ? 13 : datetime->month;
    for(uint8_t month = 1; month < last_month; month++) {
        days += datetime_get_days_per_month(leap, month);
    }
    days += static_cast<int64_t>(datetime->dayofmonth) - 1;
    const int64_t seconds = days * kSecondsPerDay + datetime->hour * 3600 + datetime->minute * 60 + datetime->second;
    return seconds < 0 ? 0 : static_cast<uint64_t>(seconds);
}

uint64_t datetime_datetime_to_timestamp_ms(const DateTimeMs* datetime) {
    orvo_check(datetime);
    return datetime_datetime_to_timestamp(&datetime->dt) * 1000 + datetime->millis;
}

DateTime datetime_timestamp_to_datetime(uint64_t timestamp) {
    if(timestamp > last_representable_timestamp()) timestamp = last_representable_timestamp();
    uint64_t days = timestamp / kSecondsPerDay;
    const uint32_t seconds_of_day = static_cast<uint32_t>(timestamp % kSecondsPerDay);

    uint32_t year = kEpochYear;
    // Every 400 consecutive Gregorian years have the same number of days.
    year += static_cast<uint32_t>(days / kDaysPer400Years) * 400;
    days %= kDaysPer400Years;
    while(days >= datetime_get_days_per_year(static_cast<uint16_t>(year))) {
        days -= datetime_get_days_per_year(static_cast<uint16_t>(year));
        year++;
    }
    const bool leap = datetime_is_leap_year(static_cast<uint16_t>(year));
    uint8_t month = 1;
    while(month < 12 && days >= datetime_get_days_per_month(leap, month)) {
        days -= datetime_get_days_per_month(leap, month);
        month++;
    }
    DateTime dt{};
    dt.date = utz_date_init(static_cast<uint16_t>(year), month, static_cast<uint8_t>(days + 1));
    dt.hour = static_cast<uint8_t>(seconds_of_day / 3600);
    dt.minute = static_cast<uint8_t>((seconds_of_day % 3600) / 60);
    dt.second = static_cast<uint8_t>(seconds_of_day % 60);
    return dt;
}

DateTimeMs datetime_timestamp_ms_to_datetime(uint64_t timestamp_ms) {
    DateTimeMs result{};
    result.dt = datetime_timestamp_to_datetime(timestamp_ms / 1000);
    result.millis = static_cast<uint16_t>(timestamp_ms % 1000);
    return result;
}

void datetime_format_offset(const utz_offset_t* offset, char* buf) {
    orvo_check(offset && buf);
    const int total = offset->hours * 60 + offset->minutes;
    const unsigned magnitude = static_cast<unsigned>(total < 0 ? -total : total);
    snprintf(buf, DATETIME_OFFSET_BUF_SIZE, "%c%02u:%02u", total < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
}

void datetime_format_timestamp(const LocalTime* local_time, char* buf) {
    orvo_check(local_time && buf);
    char offset[DATETIME_OFFSET_BUF_SIZE];
    datetime_format_offset(&local_time->offset, offset);
    const DateTime& dt = local_time->dt;
    snprintf(buf, DATETIME_TIMESTAMP_BUF_SIZE, "%04hu-%02hhu-%02hhuT%02hhu:%02hhu:%02hhu%6s", dt.year, dt.month,
             dt.dayofmonth, dt.hour, dt.minute, dt.second, offset);
}

bool datetime_parse_timestamp(const char* str, DateTime* result) {
    orvo_check(str && result);
    const char* p = str;
    DateTime local{};
    if(!parse_date(p, &local.date)) return false;
    if(*p != 'T') return false;
    p++;
    if(!parse_time(p, &local.time)) return false;
    utz_offset_t offset;
    if(!parse_offset(p, &offset)) return false;
    if(*p != '\0') return false;
    *result = utz_udatetime_sub(&local, offset);
    return true;
}

} // extern "C"
