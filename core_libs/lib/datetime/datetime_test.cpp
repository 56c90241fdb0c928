#include "datetime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

namespace {

using namespace std::chrono;

DateTime make_dt(uint16_t y, uint8_t mo, uint8_t d, uint8_t h = 0, uint8_t mi = 0, uint8_t s = 0) {
    DateTime dt{};
    dt.date = utz_date_init(y, mo, d);
    dt.time = utz_time_t{h, mi, s};
    return dt;
}

std::string text(const DateTime& dt) {
    char buf[48];
    snprintf(buf, sizeof(buf), "%04u-%02u-%02uT%02u:%02u:%02u/%u", dt.year, dt.month, dt.dayofmonth, dt.hour, dt.minute,
             dt.second, dt.dayofweek);
    return buf;
}

bool same(const DateTime& a, const DateTime& b) {
    return utz_udatetime_cmp(&a, &b) == 0 && a.dayofweek == b.dayofweek;
}

uint64_t reference_timestamp(int y, unsigned m, unsigned d, int h = 0, int mi = 0, int s = 0) {
    const sys_seconds t = sys_days{year{y} / month{m} / day{d}} + hours{h} + minutes{mi} + seconds{s};
    return static_cast<uint64_t>(t.time_since_epoch().count());
}

// ---------------------------------------------------------------- timestamps

TEST(DatetimeTimestamp, KnownMoments) {
    struct Case {
        DateTime dt;
        uint64_t seconds;
    } cases[] = {
        {make_dt(1970, 1, 1), 0},
        {make_dt(1970, 1, 1, 0, 0, 1), 1},
        {make_dt(2000, 1, 1), 946684800},
        {make_dt(2000, 2, 29, 12, 0, 0), 951825600},
        {make_dt(2024, 2, 29, 23, 59, 59), 1709251199},
        {make_dt(2025, 6, 1, 10, 0, 0), 1748772000},
        {make_dt(2038, 1, 19, 3, 14, 8), 2147483648ull},
        {make_dt(2106, 2, 7, 6, 28, 16), 4294967296ull},
        {make_dt(2255, 12, 31, 23, 59, 59), reference_timestamp(2255, 12, 31, 23, 59, 59)},
    };
    for(const auto& c : cases) {
        EXPECT_EQ(datetime_datetime_to_timestamp(&c.dt), c.seconds) << text(c.dt);
        const DateTime back = datetime_timestamp_to_datetime(c.seconds);
        EXPECT_TRUE(same(back, c.dt)) << c.seconds << " gave " << text(back) << ", want " << text(c.dt);
    }
}

TEST(DatetimeTimestamp, RoundTripsAgainstCivilCalendar) {
    // One instant every 1 day 7 hours 13 minutes 17 seconds from 1970 to 2400.
    const uint64_t step = 86400 + 7 * 3600 + 13 * 60 + 17;
    const uint64_t end = reference_timestamp(2400, 1, 1);
    for(uint64_t t = 0; t < end; t += step) {
        const sys_seconds s{seconds{static_cast<int64_t>(t)}};
        const auto days = floor<std::chrono::days>(s);
        const year_month_day ymd{days};
        const hh_mm_ss<seconds> hms{s - days};
        const DateTime want =
            make_dt(static_cast<uint16_t>(int(ymd.year())), static_cast<uint8_t>(unsigned(ymd.month())),
                    static_cast<uint8_t>(unsigned(ymd.day())), static_cast<uint8_t>(hms.hours().count()),
                    static_cast<uint8_t>(hms.minutes().count()), static_cast<uint8_t>(hms.seconds().count()));
        const DateTime got = datetime_timestamp_to_datetime(t);
        ASSERT_TRUE(same(got, want)) << t << " gave " << text(got) << ", want " << text(want);
        ASSERT_EQ(datetime_datetime_to_timestamp(&got), t) << text(got);
    }
}

TEST(DatetimeTimestamp, Milliseconds) {
    struct Case {
        uint64_t ms;
        DateTime dt;
        uint16_t millis;
    } cases[] = {
        {0, make_dt(1970, 1, 1), 0},
        {999, make_dt(1970, 1, 1), 999},
        {1000, make_dt(1970, 1, 1, 0, 0, 1), 0},
        {1748772000123ull, make_dt(2025, 6, 1, 10, 0, 0), 123},
    };
    for(const auto& c : cases) {
        const DateTimeMs got = datetime_timestamp_ms_to_datetime(c.ms);
        EXPECT_TRUE(same(got.dt, c.dt)) << c.ms << " gave " << text(got.dt);
        EXPECT_EQ(got.millis, c.millis) << c.ms;
        EXPECT_EQ(datetime_datetime_to_timestamp_ms(&got), c.ms);
    }
}

TEST(DatetimeTimestamp, OutOfRangeValuesAreBounded) {
    // Before the epoch there is no unsigned timestamp.
    const DateTime before = make_dt(1969, 12, 31, 23, 59, 59);
    EXPECT_EQ(datetime_datetime_to_timestamp(&before), 0u);
    // Beyond the 16-bit year the date-time saturates instead of wrapping.
    const DateTime last = make_dt(65535, 12, 31, 23, 59, 59);
    const uint64_t last_ts = datetime_datetime_to_timestamp(&last);
    EXPECT_TRUE(same(datetime_timestamp_to_datetime(last_ts), last));
    EXPECT_TRUE(same(datetime_timestamp_to_datetime(last_ts + 1), last));
    EXPECT_TRUE(same(datetime_timestamp_to_datetime(UINT64_MAX), last));
    EXPECT_TRUE(same(datetime_timestamp_ms_to_datetime(UINT64_MAX).dt, last));
    // Unchecked fields do not read outside the month tables.
    DateTime bad = make_dt(2025, 1, 1);
    bad.month = 200;
    bad.dayofmonth = 0;
    EXPECT_EQ(datetime_datetime_to_timestamp(&bad), reference_timestamp(2025, 12, 31));
}

TEST(DatetimeTimestampDeathTest, NullStopsTheSystem) {
    EXPECT_DEATH(datetime_datetime_to_timestamp(nullptr), "");
    EXPECT_DEATH(datetime_datetime_to_timestamp_ms(nullptr), "");
}

TEST(DatetimeCalendar, DaysPerYearAndMonth) {
    EXPECT_EQ(datetime_get_days_per_year(2024), 366);
    EXPECT_EQ(datetime_get_days_per_year(2025), 365);
    EXPECT_EQ(datetime_get_days_per_year(2000), 366);
    EXPECT_EQ(datetime_get_days_per_year(2100), 365);
    EXPECT_TRUE(datetime_is_leap_year(2000));
    EXPECT_FALSE(datetime_is_leap_year(1900));
    const uint8_t common[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for(uint8_t m = 1; m <= 12; m++) {
        EXPECT_EQ(datetime_get_days_per_month(false, m), common[m - 1]) << int(m);
        EXPECT_EQ(datetime_get_days_per_month(true, m), m == 2 ? 29 : common[m - 1]) << int(m);
    }
    EXPECT_EQ(datetime_get_days_per_month(false, 0), 0);
    EXPECT_EQ(datetime_get_days_per_month(true, 13), 0);
}

// ---------------------------------------------------------------- formatting

TEST(DatetimeFormat, Offsets) {
    struct Case {
        utz_offset_t offset;
        const char* text;
    } cases[] = {
        {utz_offset_init(true, 3, 30), "-03:30"}, {utz_offset_init(false, 5, 45), "+05:45"},
        {utz_offset_init(false, 0, 0), "+00:00"}, {utz_offset_init(true, 0, 30), "-00:30"},
        {utz_offset_init(true, 12, 0), "-12:00"}, {utz_offset_init(false, 14, 0), "+14:00"},
        {utz_offset_init(true, 9, 30), "-09:30"}, {utz_offset_t{0, 127}, "+127:00"},
    };
    for(const auto& c : cases) {
        char buf[DATETIME_OFFSET_BUF_SIZE];
        memset(buf, 'x', sizeof(buf));
        datetime_format_offset(&c.offset, buf);
        EXPECT_STREQ(buf, c.text);
    }
}

TEST(DatetimeFormat, Timestamps) {
    struct Case {
        LocalTime local;
        const char* text;
    } cases[] = {
        {{make_dt(2025, 6, 1, 12, 0, 0), utz_offset_init(false, 2, 0)}, "2025-06-01T12:00:00+02:00"},
        {{make_dt(2000, 1, 1, 0, 0, 0), utz_offset_init(false, 0, 0)}, "2000-01-01T00:00:00+00:00"},
        {{make_dt(2025, 12, 31, 23, 59, 59), utz_offset_init(true, 3, 30)}, "2025-12-31T23:59:59-03:30"},
        {{make_dt(2025, 3, 9, 8, 5, 7), utz_offset_init(false, 5, 45)}, "2025-03-09T08:05:07+05:45"},
    };
    for(const auto& c : cases) {
        char buf[DATETIME_TIMESTAMP_BUF_SIZE];
        datetime_format_timestamp(&c.local, buf);
        EXPECT_STREQ(buf, c.text);
        // What is formatted parses back to the same moment.
        DateTime utc;
        ASSERT_TRUE(datetime_parse_timestamp(buf, &utc)) << buf;
        const DateTime want = utz_udatetime_sub(&c.local.dt, c.local.offset);
        EXPECT_TRUE(same(utc, want)) << buf;
    }
}

TEST(DatetimeFormat, OversizedFieldsStayInsideTheBuffer) {
    LocalTime local{};
    local.dt.year = 65535;
    local.dt.month = 255;
    local.dt.dayofmonth = 255;
    local.dt.hour = 255;
    local.dt.minute = 255;
    local.dt.second = 255;
    local.offset = utz_offset_t{59, -128};
    char buf[DATETIME_TIMESTAMP_BUF_SIZE + 8];
    memset(buf, '#', sizeof(buf));
    datetime_format_timestamp(&local, buf);
    EXPECT_EQ(strlen(buf), DATETIME_TIMESTAMP_BUF_SIZE - 1u);
    for(size_t i = DATETIME_TIMESTAMP_BUF_SIZE; i < sizeof(buf); i++) EXPECT_EQ(buf[i], '#');
}

// ---------------------------------------------------------------- parsing

struct ParseCase {
    const char* text;
    bool ok;
    DateTime utc;
};

TEST(DatetimeParse, Iso8601Timestamps) {
    const ParseCase cases[] = {
        // Extended and basic forms.
        {"2025-06-01T12:00:00+02:00", true, make_dt(2025, 6, 1, 10, 0, 0)},
        {"20250601T120000Z", true, make_dt(2025, 6, 1, 12, 0, 0)},
        {"2025-06-01T12:00:00Z", true, make_dt(2025, 6, 1, 12, 0, 0)},
        {"20250601T120000+0200", true, make_dt(2025, 6, 1, 10, 0, 0)},
        {"2025-06-01T12:00:00+02", true, make_dt(2025, 6, 1, 10, 0, 0)},
        {"2025-06-01T12:00:00-03:30", true, make_dt(2025, 6, 1, 15, 30, 0)},
        {"2025-06-01T12:00:00+05:45", true, make_dt(2025, 6, 1, 6, 15, 0)},
        {"2025-06-01T12:00:00-00:00", true, make_dt(2025, 6, 1, 12, 0, 0)},
        {"2025-06-01T12:00:00+14:00", true, make_dt(2025, 5, 31, 22, 0, 0)},
        {"2025-06-01T12:00:00-12:00", true, make_dt(2025, 6, 2, 0, 0, 0)},
        // Across day, month and year ends.
        {"2026-01-01T00:30:00+01:00", true, make_dt(2025, 12, 31, 23, 30, 0)},
        {"2025-12-31T23:30:00-01:00", true, make_dt(2026, 1, 1, 0, 30, 0)},
        {"2024-02-29T23:00:00-02:00", true, make_dt(2024, 3, 1, 1, 0, 0)},
        {"2000-01-01T00:00:00Z", true, make_dt(2000, 1, 1, 0, 0, 0)},
        {"2255-12-31T23:59:59Z", true, make_dt(2255, 12, 31, 23, 59, 59)},
        // Mixed forms and missing parts.
        {"2025-0601T120000Z", false, {}},
        {"202506-01T120000Z", false, {}},
        {"2025-06-01T12:0000Z", false, {}},
        {"2025-06-01T1200:00Z", false, {}},
        {"2025-06-01T12:00:00", false, {}},
        {"2025-06-01 12:00:00Z", false, {}},
        {"2025-06-01t12:00:00Z", false, {}},
        {"2025-06-01", false, {}},
        {"2025-06-01T12:00Z", false, {}},
        {"20250601T1200Z", false, {}},
        {"", false, {}},
        {"Z", false, {}},
        // Field values out of range.
        {"2025-06-01T24:00:00Z", false, {}},
        {"2025-06-01T12:60:00Z", false, {}},
        {"2025-06-01T12:00:60Z", false, {}},
        {"2025-13-01T12:00:00Z", false, {}},
        {"2025-02-29T12:00:00Z", false, {}},
        {"2025-00-10T12:00:00Z", false, {}},
        {"1999-12-31T12:00:00Z", false, {}},
        {"2256-01-01T00:00:00Z", false, {}},
        // Non-digits inside fields and short fields.
        {"2O25-06-01T12:00:00Z", false, {}},
        {"2025-6-01T12:00:00Z", false, {}},
        {"2025-06-1T12:00:00Z", false, {}},
        {"2025-06-01T1:00:00Z", false, {}},
        {"2025-06-01T12:00:0Z", false, {}},
        {"+2025-06-01T12:00:00Z", false, {}},
        // Offsets: two digits each, hours at most 14, minutes under 60, nothing after.
        {"2025-06-01T12:00:00+2", false, {}},
        {"2025-06-01T12:00:00+2:00", false, {}},
        {"2025-06-01T12:00:00+02:0", false, {}},
        {"2025-06-01T12:00:00+02:", false, {}},
        {"2025-06-01T12:00:00+020", false, {}},
        {"2025-06-01T12:00:00+02000", false, {}},
        {"2025-06-01T12:00:00+15:00", false, {}},
        {"2025-06-01T12:00:00+99:00", false, {}},
        {"2025-06-01T12:00:00+02:60", false, {}},
        {"2025-06-01T12:00:00+0299", false, {}},
        {"2025-06-01T12:00:00+", false, {}},
        {"2025-06-01T12:00:00-", false, {}},
        {"2025-06-01T12:00:00ZZ", false, {}},
        {"2025-06-01T12:00:00Z ", false, {}},
        {"2025-06-01T12:00:00+02:00 ", false, {}},
        {"2025-06-01T12:00:00+02:00:00", false, {}},
        {"2025-06-01T12:00:00z", false, {}},
        {"2025-06-01T12:00:00.000Z", false, {}},
    };
    for(const auto& c : cases) {
        DateTime result = make_dt(2001, 2, 3, 4, 5, 6);
        const DateTime untouched = result;
        EXPECT_EQ(datetime_parse_timestamp(c.text, &result), c.ok) << '"' << c.text << '"';
        if(c.ok) {
            EXPECT_TRUE(same(result, c.utc)) << c.text << " gave " << text(result) << ", want " << text(c.utc);
        } else {
            EXPECT_TRUE(same(result, untouched)) << c.text << ": result touched on failure";
        }
    }
}

TEST(DatetimeParseDeathTest, NullStopsTheSystem) {
    DateTime dt;
    EXPECT_DEATH(datetime_parse_timestamp(nullptr, &dt), "");
    EXPECT_DEATH(datetime_parse_timestamp("2025-06-01T12:00:00Z", nullptr), "");
}

} // namespace
