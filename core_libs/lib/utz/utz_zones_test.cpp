// Every built-in zone against the host's own zone data (glibc with TZ set), at every transition
// and at one instant a day: from 2000 (or the first year the zone is exact) to a dozen years past
// the build year. A zone held by a fixed offset is checked over the span that offset stands for.
#include "utz.h"
#include "utz_zones_testdata.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

// GoogleTest finds this overload through argument-dependent lookup, so it has to stand in the
// namespace of UtzZoneTestData, outside the anonymous one below.
void PrintTo(const UtzZoneTestData& data, std::ostream* os) {
    *os << data.name << " (" << data.host_zone << ")";
}

namespace {

using namespace std::chrono;

struct HostTime {
    long gmtoff;
    std::string abbr;
    int year, month, day, hour, minute, second;
};

// Switches the whole process to one host zone for as long as the object lives. TZ is process-wide
// state, so two instances must not overlap: the later one would decide the answers of both.
class HostZone {
public:
    explicit HostZone(const char* zone) {
        setenv("TZ", (std::string(":") + zone).c_str(), 1);
        // tzset makes the C library read TZ again; localtime_r is not required to do that by
        // itself.
        tzset();
    }
    ~HostZone() {
        unsetenv("TZ");
        tzset();
    }
    HostTime at(time_t t) const {
        tm local{};
        localtime_r(&t, &local);
        // tm counts years from 1900 and months from 0. Both are shifted here so that the test can
        // compare them directly with the utz fields.
        return HostTime{local.tm_gmtoff,      local.tm_zone ? local.tm_zone : "",
                        local.tm_year + 1900, local.tm_mon + 1,
                        local.tm_mday,        local.tm_hour,
                        local.tm_min,         local.tm_sec};
    }
};

utz_datetime_t utc_of(time_t t) {
    const sys_seconds s{seconds{t}};
    // Flooring to whole days splits the instant into a date and a time of day: 86461 becomes
    // 1970-01-02 and 00:01:01.
    const auto days = floor<std::chrono::days>(s);
    const year_month_day ymd{days};
    const hh_mm_ss<seconds> hms{s - days};
    utz_datetime_t dt{};
    dt.date = utz_date_init(static_cast<uint16_t>(int(ymd.year())), static_cast<uint8_t>(unsigned(ymd.month())),
                            static_cast<uint8_t>(unsigned(ymd.day())));
    dt.time = utz_time_t{static_cast<uint8_t>(hms.hours().count()), static_cast<uint8_t>(hms.minutes().count()),
                         static_cast<uint8_t>(hms.seconds().count())};
    return dt;
}

time_t year_start(int y) {
    return sys_seconds{sys_days{year{y} / 1 / 1}}.time_since_epoch().count();
}

class ZoneAgainstHost : public ::testing::TestWithParam<UtzZoneTestData> {};

TEST_P(ZoneAgainstHost, LocalTimeOffsetAndAbbreviation) {
    const UtzZoneTestData& data = GetParam();
    utz_zone_t zone;
    ASSERT_TRUE(utz_get_zone_by_name(data.name, &zone));
    const HostZone host(data.host_zone);

    const bool fixed_approximation = std::string(data.approximation) == "fixed-offset";
    const bool abbr_approximation = std::string(data.approximation) == "abbreviation";
    const int first_year = fixed_approximation ? utz_test_build_year - 2 : std::max<int>(data.offset_exact_from, 2000);
    const int last_year = utz_test_build_year + 12;
    ASSERT_LE(first_year, last_year) << data.name << " is exact in none of the years checked";

    int compared = 0;
    int transitions = 0;
    // A failed ASSERT leaves only this lambda, so the loop below has to ask HasFatalFailure to
    // stop. An instant counts as compared only when it gets past the span filter and every
    // assertion.
    auto check = [&](time_t t) {
        const HostTime want = host.at(t);
        // Minutes are added whatever the sign of the hours, so -4 hours and 30 minutes stand for
        // -3:30: -14400 + 1800 = -12600.
        if(fixed_approximation && want.gmtoff != zone.offset.hours * 3600L + zone.offset.minutes * 60L) {
            return; // outside the span the fixed offset stands for
        }
        const utz_datetime_t utc = utc_of(t);
        utz_offset_t offset;
        const char* letters = utz_get_current_offset(&zone, &utc, &offset);
        const long got_offset = offset.hours * 3600L + offset.minutes * 60L;
        ASSERT_EQ(got_offset, want.gmtoff) << data.name << " at unix " << t;
        ASSERT_LT(offset.minutes, 60) << data.name;
        const utz_datetime_t local = utz_udatetime_add(&utc, offset);
        ASSERT_EQ(local.year, want.year) << data.name << " at unix " << t;
        ASSERT_EQ(local.month, want.month) << data.name << " at unix " << t;
        ASSERT_EQ(local.dayofmonth, want.day) << data.name << " at unix " << t;
        ASSERT_EQ(local.hour, want.hour) << data.name << " at unix " << t;
        ASSERT_EQ(local.minute, want.minute) << data.name << " at unix " << t;
        ASSERT_EQ(local.second, want.second) << data.name << " at unix " << t;
        if(!abbr_approximation && utc.year >= data.abbr_exact_from) {
            char abbr[16];
            // The zone's format takes the letters that the offset lookup returned for this
            // instant, so the lookup has to come first.
            snprintf(abbr, sizeof(abbr), zone.abrev_formatter, letters);
            ASSERT_EQ(std::string(abbr), want.abbr) << data.name << " at unix " << t;
        }
        compared++;
    };

    const time_t begin = year_start(first_year);
    const time_t end = year_start(last_year + 1);
    long previous = host.at(begin).gmtoff;
    // Hourly steps find a change of offset by comparing with the hour before. A change of
    // abbreviation alone is not counted as a transition.
    for(time_t t = begin; t < end; t += 3600) {
        const long now = host.at(t).gmtoff;
        if(now != previous) {
            // Find the exact second of the change and check both sides of it.
            time_t lo = t - 3600, hi = t;
            // lo keeps the old offset and hi a different one, so the search ends with the last
            // second before the change and the first second after it. An hour takes at most 12
            // halvings.
            while(hi - lo > 1) {
                const time_t mid = lo + (hi - lo) / 2;
                (host.at(mid).gmtoff == previous ? lo : hi) = mid;
            }
            check(lo);
            check(hi);
            transitions++;
            previous = now;
        }
        // begin is midnight UTC, so this picks noon UTC once a day.
        if((t - begin) % 86400 == 43200) check(t);
        if(HasFatalFailure()) return;
    }
    // Guards against a pass by default: a fixed-offset zone whose offset hardly ever matched the
    // host would otherwise skip nearly every instant.
    EXPECT_GT(compared, 300) << data.name << ": too few instants where the encoding holds";
    // A zone with a rule that moves the clock forward by whole hours must show at least one change
    // in the years checked.
    bool daylight_rules = false;
    for(uint8_t i = 0; i < zone.rules_len; i++) daylight_rules |= zone.rules[i].offset_hours > 0;
    if(daylight_rules && !fixed_approximation) {
        EXPECT_GT(transitions, 0) << data.name;
    }
}

// GoogleTest accepts only letters, digits and underscores here, so "America/New_York" becomes
// "AmericaNewYork". The shortened names must still differ from each other.
std::string zone_test_name(const ::testing::TestParamInfo<UtzZoneTestData>& info) {
    std::string name;
    for(const char* p = info.param.name; *p; p++) {
        if((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9')) name += *p;
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(AllZones, ZoneAgainstHost, ::testing::ValuesIn(utz_zone_test_data), zone_test_name);

// Walks both lists in step, so the order must match as well as the names. The bound inside the
// loop catches surplus built-in names, the last check surplus test rows.
TEST(ZoneTestData, CoversEveryBuiltInName) {
    size_t i = 0;
    for(const char* n = utz_next_zone_name(nullptr); n; n = utz_next_zone_name(n), i++) {
        ASSERT_LT(i, std::size(utz_zone_test_data));
        EXPECT_STREQ(n, utz_zone_test_data[i].name);
    }
    EXPECT_EQ(i, std::size(utz_zone_test_data));
}

} // namespace
