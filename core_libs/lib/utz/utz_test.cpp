/*
 * Checks the calendar arithmetic, the offset type, the zone lookup, the packed tables and the
 * offset calculation against fixed expectations and against std::chrono. The helpers at the top
 * build date-times and turn them into text for failure messages, so a case can be written as plain
 * numbers. The table tests read the packed arrays directly and hold them to the limits that
 * unpacking relies on, such as four rules per year. The offset tests go the way a caller does:
 * look a zone up by name, ask for the offset at a UTC moment, then compare offset, letters and
 * finished abbreviation. Those queries share one rule cache inside the library, so the order of
 * cases and the number of threads are part of what is tested.
 */
#include "utz.h"
#include "utz_zones_internal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono;

// The date goes through the unchecked constructor, which fills in the weekday but accepts a day
// that does not exist. A mistyped case such as 31 April is therefore not reported here.
utz_datetime_t make_dt(uint16_t y, uint8_t mo, uint8_t d, uint8_t h = 0, uint8_t mi = 0, uint8_t s = 0) {
    utz_datetime_t dt{};
    dt.date = utz_date_init(y, mo, d);
    dt.time = utz_time_t{h, mi, s};
    return dt;
}

// Reference weekday from the standard library's civil calendar (1 = Monday ... 7 = Sunday).
unsigned reference_weekday(int y, unsigned m, unsigned d) {
    // iso_encoding() counts Monday as 1 and Sunday as 7, the numbering of utz_dayofweek_t, so
    // results compare directly. c_encoding() would give 0 for Sunday and break the comparison on
    // that day.
    return weekday{sys_days{year{y} / month{m} / day{d}}}.iso_encoding();
}

// Splits a time point into day and time of day. floor rounds towards the past, so a moment before
// 1970 still leaves a non-negative remainder: -1 s becomes day -1 plus 86399 s, which is 23:59:59
// on 1969-12-31.
utz_datetime_t from_sys_seconds(sys_seconds t) {
    const auto days = floor<std::chrono::days>(t);
    const year_month_day ymd{days};
    const hh_mm_ss<seconds> hms{t - days};
    return make_dt(static_cast<uint16_t>(int(ymd.year())), static_cast<uint8_t>(unsigned(ymd.month())),
                   static_cast<uint8_t>(unsigned(ymd.day())), static_cast<uint8_t>(hms.hours().count()),
                   static_cast<uint8_t>(hms.minutes().count()), static_cast<uint8_t>(hms.seconds().count()));
}

// Includes the weekday because utz_udatetime_cmp ignores it, and a mismatch there would otherwise
// print two identical texts. With every field at its type's maximum the text has 35 characters, so
// 48 bytes suffice.
std::string dt_text(const utz_datetime_t& dt) {
    char buf[48];
    snprintf(buf, sizeof(buf), "%04u-%02u-%02uT%02u:%02u:%02u (dow %u)", dt.year, dt.month, dt.dayofmonth, dt.hour,
             dt.minute, dt.second, dt.dayofweek);
    return buf;
}

// Uses the zone's text as the printf format, which is sound as long as it holds at most one "%s";
// EveryRecordIsWellFormed enforces that. "CE%sT" with "S" gives "CEST". A format without a
// conversion, such as "NPT", ignores the extra argument.
std::string abbreviation(const utz_zone_t& zone, const char* letters) {
    char buf[32];
    snprintf(buf, sizeof(buf), zone.abrev_formatter, letters);
    return buf;
}

// ---------------------------------------------------------------- calendar

TEST(UtzCalendar, DayOfWeekMatchesCivilCalendarFrom1970To2399) {
    // The span of 430 years is longer than the 400-year Gregorian cycle, so it meets the leap
    // century 2000 as well as the common ones 2100, 2200 and 2300. ASSERT stops at the first wrong
    // day, since a broken formula would otherwise report thousands.
    for(int y = 1970; y <= 2399; y++) {
        for(unsigned m = 1; m <= 12; m++) {
            // The last day comes from the standard calendar, so 29 February is visited in leap
            // years and skipped in the others.
            const unsigned last = unsigned(year_month_day_last{year{y} / month{m} / last_spec{}}.day());
            for(unsigned d = 1; d <= last; d++) {
                ASSERT_EQ(static_cast<unsigned>(utz_dayofweek(y, m, d)), reference_weekday(y, m, d))
                    << y << "-" << m << "-" << d;
            }
        }
    }
}

// Follows the weekday across a leap day in a century year: 29 February 2000 is a Tuesday and 1
// March a Wednesday. The unchecked function, the checked date and the checked weekday must agree
// on it.
TEST(UtzCalendar, WeekdaysOfJanuaryAndFebruary2000) {
    struct Case {
        uint8_t month, day;
        utz_dayofweek_t dow;
    } cases[] = {
        {1, 1, UTZ_SATURDAY}, {1, 3, UTZ_MONDAY},   {1, 31, UTZ_MONDAY},   {2, 1, UTZ_TUESDAY},
        {2, 28, UTZ_MONDAY},  {2, 29, UTZ_TUESDAY}, {3, 1, UTZ_WEDNESDAY},
    };
    for(const auto& c : cases) {
        EXPECT_EQ(utz_dayofweek(2000, c.month, c.day), c.dow) << "2000-" << int(c.month) << "-" << int(c.day);
        // Left uninitialised, so the ASSERT on the next call has to pass before dayofweek is read.
        // The same holds for dow below.
        utz_date_t date;
        ASSERT_TRUE(utz_date_init_checked(2000, c.month, c.day, &date));
        EXPECT_EQ(date.dayofweek, c.dow);
        utz_dayofweek_t dow;
        ASSERT_TRUE(utz_dayofweek_checked(2000, c.month, c.day, &dow));
        EXPECT_EQ(dow, c.dow);
    }
}

// Zero lies outside utz_dayofweek_t, whose values start at 1, so a caller can tell a bad month
// from a real weekday.
TEST(UtzCalendar, DayOfWeekOfMonthOutsideRangeIsZero) {
    EXPECT_EQ(utz_dayofweek(2025, 0, 1), 0);
    EXPECT_EQ(utz_dayofweek(2025, 13, 1), 0);
}

// Covers the three parts of the rule: 2024 is divisible by 4 and leap, 2100 is divisible by 100
// and common, 2000 and 2400 are divisible by 400 and leap. 2104 is the first leap year after the
// skipped one in 2100.
TEST(UtzCalendar, LeapYears) {
    struct Case {
        uint16_t year;
        bool leap;
    } cases[] = {{1900, false}, {1970, false}, {2000, true},  {2023, false}, {2024, true},
                 {2100, false}, {2200, false}, {2255, false}, {2400, true},  {2104, true}};
    for(const auto& c : cases) EXPECT_EQ(utz_is_leap_year(c.year), c.leap) << c.year;
}

// The accepted years are those whose distance from 2000 fits one byte: 2255 gives 255, while 2256
// and 1999 fall outside. The remaining cases sit on both sides of a month's last day and of the
// month range.
TEST(UtzCalendar, CheckedDateAcceptsOnlyExistingDaysFrom2000To2255) {
    struct Case {
        uint16_t y;
        uint8_t m, d;
        bool ok;
    } cases[] = {
        {2024, 2, 29, true}, {2100, 2, 29, false}, {1999, 12, 31, false}, {2255, 12, 31, true}, {2256, 1, 1, false},
        {2000, 1, 1, true},  {2000, 2, 29, true},  {2025, 2, 29, false},  {2025, 4, 31, false}, {2025, 4, 30, true},
        {2025, 0, 1, false}, {2025, 13, 1, false}, {2025, 1, 0, false},   {2025, 1, 32, false}, {2025, 12, 31, true},
    };
    for(const auto& c : cases) {
        // The fill pattern matches no year in the cases, so finding it again after a refused date
        // shows that the output was not written.
        utz_date_t date{0xAAAA, 0xAA, 0xAA, 0xAA};
        EXPECT_EQ(utz_date_init_checked(c.y, c.m, c.d, &date), c.ok) << c.y << "-" << int(c.m) << "-" << int(c.d);
        utz_dayofweek_t dow = static_cast<utz_dayofweek_t>(0);
        // Runs for good and bad dates alike, so both checked functions must draw the same line
        // between them.
        EXPECT_EQ(utz_dayofweek_checked(c.y, c.m, c.d, &dow), c.ok);
        if(c.ok) {
            EXPECT_EQ(date.year, c.y);
            EXPECT_EQ(date.month, c.m);
            EXPECT_EQ(date.dayofmonth, c.d);
            EXPECT_EQ(date.dayofweek, reference_weekday(c.y, c.m, c.d));
            EXPECT_EQ(static_cast<unsigned>(dow), reference_weekday(c.y, c.m, c.d));
        } else {
            EXPECT_EQ(date.year, 0xAAAA) << "output touched on failure";
        }
    }
}

TEST(UtzCalendar, CheckedTime) {
    struct Case {
        uint8_t h, m, s;
        bool ok;
    } cases[] = {{0, 0, 0, true},    {23, 59, 59, true}, {24, 0, 0, false},
                 {12, 60, 0, false}, {12, 0, 60, false}, {255, 255, 255, false}};
    for(const auto& c : cases) {
        // The preset hour 1 occurs in none of the refused cases, so reading 1 afterwards means
        // that the refused hour was not stored.
        utz_time_t t{1, 2, 3};
        EXPECT_EQ(utz_time_init_checked(c.h, c.m, c.s, &t), c.ok);
        if(c.ok) {
            EXPECT_EQ(t.hour, c.h);
            EXPECT_EQ(t.minute, c.m);
            EXPECT_EQ(t.second, c.s);
        } else {
            EXPECT_EQ(t.hour, 1);
        }
    }
}

// Writes through the date and time members and reads through the direct ones, then does the
// reverse for the hour. This fails if the two structs of a union stop having the same field order
// and types.
TEST(UtzCalendar, DateTimeMembersAliasDateAndTime) {
    utz_datetime_t dt{};
    dt.date = utz_date_init(2025, 6, 1);
    dt.time = utz_time_t{12, 34, 56};
    EXPECT_EQ(dt.year, 2025);
    EXPECT_EQ(dt.month, 6);
    EXPECT_EQ(dt.dayofmonth, 1);
    EXPECT_EQ(dt.dayofweek, UTZ_SUNDAY);
    EXPECT_EQ(dt.hour, 12);
    EXPECT_EQ(dt.minute, 34);
    EXPECT_EQ(dt.second, 56);
    dt.hour = 7;
    EXPECT_EQ(dt.time.hour, 7);
}

// ---------------------------------------------------------------- offsets

TEST(UtzOffset, InitStoresNonNegativeMinutes) {
    // The expected pair is the total split so that the minutes stay from 0 to 59. Minus 3:30 is
    // -210 minutes, stored as -4 hours plus 30 (-240 + 30). An input of 1:90 is 150 minutes and
    // becomes 2:30; minus 1:60 is -120 and becomes -2:00.
    struct Case {
        bool negative;
        uint8_t hours, minutes;
        int8_t want_hours;
        uint8_t want_minutes;
    } cases[] = {
        {false, 0, 0, 0, 0},  {false, 5, 45, 5, 45}, {true, 3, 30, -4, 30},
        {true, 5, 0, -5, 0},  {false, 1, 90, 2, 30}, {true, 0, 30, -1, 30},
        {true, 1, 60, -2, 0}, {false, 14, 0, 14, 0}, {true, 9, 30, -10, 30},
    };
    for(const auto& c : cases) {
        const utz_offset_t o = utz_offset_init(c.negative, c.hours, c.minutes);
        EXPECT_EQ(o.hours, c.want_hours) << (c.negative ? "-" : "+") << int(c.hours) << ":" << int(c.minutes);
        EXPECT_EQ(o.minutes, c.want_minutes) << (c.negative ? "-" : "+") << int(c.hours) << ":" << int(c.minutes);
    }
}

// Negating has to move an hour between the fields when the minutes are not zero: -4 and 30 becomes
// 3 and 30, and back again.
TEST(UtzOffset, NegationAndOrder) {
    const utz_offset_t minus_3_30 = utz_offset_init(true, 3, 30);
    const utz_offset_t plus_3_30 = utz_offset_neg(minus_3_30);
    EXPECT_EQ(plus_3_30.hours, 3);
    EXPECT_EQ(plus_3_30.minutes, 30);
    const utz_offset_t back = utz_offset_neg(plus_3_30);
    EXPECT_EQ(back.hours, -4);
    EXPECT_EQ(back.minutes, 30);
    // With zero minutes nothing may be borrowed from the hours; a borrow here would give -1 hour
    // and 60 minutes, which breaks the minute range.
    const utz_offset_t zero = utz_offset_neg(utz_offset_init(false, 0, 0));
    EXPECT_EQ(zero.hours, 0);
    EXPECT_EQ(zero.minutes, 0);

    // Sorted by total offset, which the stored form keeps as hours then minutes.
    const utz_offset_t sorted[] = {utz_offset_init(true, 12, 0),  utz_offset_init(true, 3, 30),
                                   utz_offset_init(true, 3, 0),   utz_offset_init(true, 0, 30),
                                   utz_offset_init(false, 0, 0),  utz_offset_init(false, 5, 30),
                                   utz_offset_init(false, 5, 45), utz_offset_init(false, 14, 0)};
    // Compares all pairs in both directions, including each offset with itself, and looks just at
    // the sign of the result. Minus 3:30 is stored as (-4, 30) and minus 3:00 as (-3, 0), so
    // looking at the hours first gives the right order even for negative offsets.
    for(size_t i = 0; i < std::size(sorted); i++) {
        for(size_t j = 0; j < std::size(sorted); j++) {
            const int cmp = utz_offset_cmp(sorted[i], sorted[j]);
            EXPECT_EQ(cmp < 0, i < j) << i << " " << j;
            EXPECT_EQ(cmp == 0, i == j) << i << " " << j;
        }
    }
}

TEST(UtzDateTime, CompareIgnoresDayOfWeek) {
    utz_datetime_t a = make_dt(2025, 6, 1, 12, 0, 0);
    utz_datetime_t b = a;
    // 1 June 2025 is a Sunday, so 3 contradicts the date on purpose; the comparison must still
    // call the two equal.
    b.dayofweek = 3;
    EXPECT_EQ(utz_udatetime_cmp(&a, &b), 0);
    const utz_datetime_t later[] = {make_dt(2026, 1, 1),     make_dt(2025, 7, 1),        make_dt(2025, 6, 2),
                                    make_dt(2025, 6, 1, 13), make_dt(2025, 6, 1, 12, 1), make_dt(2025, 6, 1, 12, 0, 1)};
    // In the first three entries the deciding field is larger while a later one is smaller:
    // 2026-01-01 has a lower month, and 2 June at 00:00 a lower hour than 12:00. Comparing the
    // fields in any less strict order would fail here.
    for(const auto& l : later) {
        EXPECT_LT(utz_udatetime_cmp(&a, &l), 0) << dt_text(l);
        EXPECT_GT(utz_udatetime_cmp(&l, &a), 0) << dt_text(l);
    }
}

// The cases cross midnight, month ends with and without a leap day, and the new year in both
// directions. For minus 3:30, 01:00 on 1 June moves back 4 hours and forward 30 minutes to 21:30
// on 31 May. One result falls in 1999, which shows that the shift is not bound to the years of the
// checked constructor.
TEST(UtzDateTime, AddAndSubtractRollOverDaysMonthsAndYears) {
    struct Case {
        utz_datetime_t in;
        utz_offset_t offset;
        utz_datetime_t added;
    } cases[] = {
        {make_dt(2025, 12, 31, 23, 30), utz_offset_init(false, 1, 0), make_dt(2026, 1, 1, 0, 30)},
        {make_dt(2024, 2, 28, 23, 0, 5), utz_offset_init(false, 2, 0), make_dt(2024, 2, 29, 1, 0, 5)},
        {make_dt(2025, 2, 28, 23, 0), utz_offset_init(false, 2, 0), make_dt(2025, 3, 1, 1, 0)},
        {make_dt(2024, 3, 1, 0, 15), utz_offset_init(true, 0, 30), make_dt(2024, 2, 29, 23, 45)},
        {make_dt(2000, 1, 1, 0, 0), utz_offset_init(true, 1, 0), make_dt(1999, 12, 31, 23, 0)},
        {make_dt(2025, 6, 1, 10, 20), utz_offset_init(false, 5, 45), make_dt(2025, 6, 1, 16, 5)},
        {make_dt(2025, 6, 1, 1, 0), utz_offset_init(true, 3, 30), make_dt(2025, 5, 31, 21, 30)},
        {make_dt(2025, 6, 1, 23, 59, 59), utz_offset_init(false, 14, 0), make_dt(2025, 6, 2, 13, 59, 59)},
        {make_dt(2025, 6, 1, 12, 0), utz_offset_init(false, 0, 0), make_dt(2025, 6, 1, 12, 0)},
    };
    for(const auto& c : cases) {
        const utz_datetime_t added = utz_udatetime_add(&c.in, c.offset);
        EXPECT_EQ(utz_udatetime_cmp(&added, &c.added), 0) << dt_text(c.in) << " -> " << dt_text(added);
        // The comparison above does not look at the weekday, so a date that rolled over with a
        // stale weekday would pass without this line.
        EXPECT_EQ(added.dayofweek, c.added.dayofweek) << dt_text(added);
        // Subtracting the same offset has to undo the addition exactly, which covers the backward
        // shift with the same table of cases.
        const utz_datetime_t back = utz_udatetime_sub(&added, c.offset);
        EXPECT_EQ(utz_udatetime_cmp(&back, &c.in), 0) << dt_text(back);
        EXPECT_EQ(back.dayofweek, c.in.dayofweek) << dt_text(back);
    }
}

TEST(UtzDateTime, AddAgreesWithCivilCalendarAcrossOffsets) {
    // Starting at 20:00 on 30 December 2023 and running for 70 days takes the loop over the new
    // year and over 29 February 2024, into March.
    const sys_seconds start = sys_days{year{2023} / 12 / 30} + hours{20};
    for(int quarter = -12 * 4; quarter <= 14 * 4; quarter++) {
        // Splits the magnitude, not the signed number, because utz_offset_init takes the sign
        // separately. A quarter of -14 gives 14 / 4 = 3 hours and 14 % 4 * 15 = 30 minutes, thus
        // minus 3:30, the same -210 minutes that the reference adds below.
        const utz_offset_t offset = utz_offset_init(quarter < 0, static_cast<uint8_t>(std::abs(quarter) / 4),
                                                    static_cast<uint8_t>(std::abs(quarter) % 4 * 15));
        // A step of 7 hours has no common factor with 24, so the samples work through all hours of
        // the day instead of repeating a few. The minutes vary with the step as well.
        for(int step = 0; step < 24 * 70; step += 7) {
            const sys_seconds t = start + hours{step} + minutes{step % 60};
            const utz_datetime_t dt = from_sys_seconds(t);
            const utz_datetime_t want = from_sys_seconds(t + minutes{quarter * 15});
            const utz_datetime_t got = utz_udatetime_add(&dt, offset);
            ASSERT_EQ(utz_udatetime_cmp(&got, &want), 0) << dt_text(dt) << " + " << quarter * 15 << " min";
            ASSERT_EQ(got.dayofweek, want.dayofweek) << dt_text(got);
        }
    }
}

// ---------------------------------------------------------------- zone lookup

TEST(UtzZones, NamesListHasEveryNameOnceInTableOrder) {
    EXPECT_EQ(utz_num_zone_names, 115);
    std::vector<std::string> names;
    // The returned pointer is the argument of the next call, and NULL serves both to start the
    // walk and to end it.
    for(const char* n = utz_next_zone_name(nullptr); n; n = utz_next_zone_name(n)) names.emplace_back(n);
    // Has to hold before front() and back() are used, since both are undefined on an empty vector.
    ASSERT_EQ(names.size(), 115u);
    EXPECT_EQ(names.front(), "Adak");
    EXPECT_EQ(names.back(), "Zhengzhou");
    // A set drops duplicates, so equal sizes mean that no name appears twice.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
    for(const auto& n : names) {
        EXPECT_LE(n.size(), 16u) << n;
        utz_zone_t zone;
        ASSERT_TRUE(utz_get_zone_by_name(n.c_str(), &zone)) << n;
        EXPECT_STREQ(zone.name, n.c_str());
        // Compares addresses, not text. One call starts from the unpacked zone's name and the
        // other from a separate copy, and both must land on the same table entry; for the last
        // name both give NULL.
        EXPECT_EQ(utz_next_zone_name(zone.name), utz_next_zone_name(n.c_str())) << n;
    }
}

// The refused texts are near misses: prefixes, a trailing or doubled space, other letter case, a
// region prefix, and "UTC", which is the abbreviation of Universal but not a name. "Washington,
// D.C." has 16 characters, the longest length allowed in the table, so the variant with an added x
// tests one character beyond it.
TEST(UtzZones, LookupMatchesWholeNamesOnly) {
    struct Case {
        const char* name;
        bool found;
    } cases[] = {
        {"Berlin", true},
        {"New York", true},
        {"Washington, D.C.", true},
        {"Universal", true},
        {"Zhengzhou", true},
        {"Adak", true},
        {"", false},
        {"Ad", false},
        {"Berl", false},
        {"Berlin ", false},
        {"berlin", false},
        {"BERLIN", false},
        {"Berlinxxxxxxxxxxxxxxxxxx", false},
        {"Washington, D.C.x", false},
        {"Europe/Berlin", false},
        {"UTC", false},
        {"New  York", false},
    };
    for(const auto& c : cases) {
        utz_zone_t zone{};
        // A marker that shows whether a failed lookup wrote to the output; the header promises
        // that it does not.
        zone.name = "untouched";
        EXPECT_EQ(utz_get_zone_by_name(c.name, &zone), c.found) << '"' << c.name << '"';
        if(c.found) {
            EXPECT_STREQ(zone.name, c.name);
        } else {
            EXPECT_STREQ(zone.name, "untouched");
        }
    }
}

// NULL is the answer both after the last name and for an unknown text, so a caller cannot tell the
// two apart by the result.
TEST(UtzZones, NextNameOfUnknownTextIsNull) {
    EXPECT_EQ(utz_next_zone_name("Nowhere"), nullptr);
    EXPECT_EQ(utz_next_zone_name("Zhengzhou"), nullptr);
    EXPECT_STREQ(utz_next_zone_name("Adak"), "Adelaide");
    // The string has its own buffer, so the search has to match by content and not by the address
    // of a table entry.
    const std::string copy = "Washington, D.C.";
    EXPECT_STREQ(utz_next_zone_name(copy.c_str()), "Windhoek");
}

TEST(UtzZones, UnpackedDefinitions) {
    struct Case {
        const char* name;
        int8_t hours;
        uint8_t minutes;
        uint8_t rules_in_2030; // the rules of one year (a zone's rules of earlier years come first)
        const char* formatter;
    } cases[] = {
        {"Berlin", 1, 0, 2, "CE%sT"},    {"Amsterdam", 1, 0, 2, "CE%sT"}, {"New York", -5, 0, 2, "E%sT"},
        {"London", 0, 0, 2, "%s"},       {"Auckland", 12, 0, 2, "NZ%sT"}, {"Katmandu", 5, 45, 0, "NPT"},
        {"St Johns", -4, 30, 2, "N%sT"}, {"Universal", 0, 0, 0, "UTC"},   {"Adelaide", 9, 30, 2, "AC%sT"},
        {"Honolulu", -10, 0, 0, "HST"},
    };
    for(const auto& c : cases) {
        utz_zone_t zone;
        ASSERT_TRUE(utz_get_zone_by_name(c.name, &zone)) << c.name;
        EXPECT_EQ(zone.offset.hours, c.hours) << c.name;
        EXPECT_EQ(zone.offset.minutes, c.minutes) << c.name;
        // Counts the rules whose span of years includes 2030, held as 30 because the table stores
        // years less 2000. An open end is 255 and passes the upper test. The total rules_len would
        // not do, as it also counts rules of other years.
        uint8_t in_2030 = 0;
        for(uint8_t k = 0; k < zone.rules_len; k++)
            in_2030 += zone.rules[k].from_year <= 30 && zone.rules[k].to_year >= 30;
        EXPECT_EQ(in_2030, c.rules_in_2030) << c.name;
        EXPECT_STREQ(zone.abrev_formatter, c.formatter) << c.name;
    }
    // Names with the same rules share one definition.
    utz_zone_t berlin, rome, madrid, london;
    ASSERT_TRUE(utz_get_zone_by_name("Berlin", &berlin));
    ASSERT_TRUE(utz_get_zone_by_name("Rome", &rome));
    ASSERT_TRUE(utz_get_zone_by_name("Madrid", &madrid));
    ASSERT_TRUE(utz_get_zone_by_name("London", &london));
    // src points into the packed definitions and serves as the zone's identity, so equal pointers
    // mean a shared definition. London needs its own, having another standard offset and another
    // format.
    EXPECT_EQ(berlin.src, rome.src);
    EXPECT_EQ(berlin.src, madrid.src);
    EXPECT_NE(berlin.src, london.src);
}

// EXPECT_DEATH runs the call in a child process, and the empty pattern accepts whatever it prints,
// so the check is just that the process ends. GoogleTest runs suites whose name ends in DeathTest
// ahead of the others, hence before the test that starts threads.
TEST(UtzZonesDeathTest, NullArgumentsStopTheSystem) {
    utz_zone_t zone;
    EXPECT_DEATH(utz_get_zone_by_name(nullptr, &zone), "");
    EXPECT_DEATH(utz_get_zone_by_name("Berlin", nullptr), "");
    // A real zone is needed from here on, so that a single argument is NULL in each call and the
    // crash can be traced to it.
    ASSERT_TRUE(utz_get_zone_by_name("Berlin", &zone));
    utz_datetime_t dt = make_dt(2025, 1, 1);
    utz_offset_t offset;
    EXPECT_DEATH(utz_get_current_offset(nullptr, &dt, &offset), "");
    EXPECT_DEATH(utz_get_current_offset(&zone, nullptr, &offset), "");
    EXPECT_DEATH(utz_get_current_offset(&zone, &dt, nullptr), "");
}

// ---------------------------------------------------------------- packed tables

TEST(UtzTables, RuleRecordsHaveTheDocumentedBitLayout) {
    // Bit-field placement is left to the implementation, while the tables depend on the documented
    // one. The value-initialised record also clears the unnamed padding bits, which the byte
    // comparison includes.
    utz_rule_packed_t rule{};
    rule.from_year = 7;
    rule.to_year = 255;
    rule.on_dayofweek = UTZ_SUNDAY;
    rule.on_dayofmonth = 8;
    rule.at_is_local_time = 1;
    rule.at_hours = 2;
    rule.at_inc_minutes = 3;
    rule.letter = 2;
    rule.in_month = 3;
    rule.offset_hours = 1;
    uint8_t bytes[6];
    static_assert(sizeof(rule) == sizeof(bytes));
    memcpy(bytes, &rule, sizeof(bytes));
    // Fields are packed from the lowest bit up. Sunday on or after the 8th is 7 + 8 * 8 = 71;
    // local time at 02:45 is 1 + 2 * 2 + 3 * 64 = 197; letter 2 in March is 2 + 3 * 8 = 26.
    const uint8_t want[6] = {7, 255, 7 | (8 << 3), 1 | (2 << 1) | (3 << 6), 2 | (3 << 3), 1};
    EXPECT_EQ(memcmp(bytes, want, sizeof(want)), 0);

    // The offset of -14 quarter hours is minus 3:30 and has the two's complement byte 0xF2. The
    // text offset 0x1234 is kept low byte first.
    uzone_packed_t zone{-14, 3, 2, 0, {0x34, 0x12}};
    uint8_t zbytes[6];
    memcpy(zbytes, &zone, sizeof(zbytes));
    const uint8_t zwant[6] = {0xF2, 3, 2, 0, 0x34, 0x12};
    EXPECT_EQ(memcmp(zbytes, zwant, sizeof(zwant)), 0);
}

TEST(UtzTables, EveryRecordIsWellFormed) {
    // Names: name, NUL, definition index; ends with an empty name; no name is a prefix of another.
    const char* p = reinterpret_cast<const char*>(utz_zone_names);
    std::vector<std::string> names;
    while(*p) {
        const size_t len = strlen(p);
        EXPECT_LE(len, 16u);
        // The cast matters where char is signed: an index of 128 or more would turn negative and
        // slip under the limit.
        EXPECT_LT(static_cast<uint8_t>(p[len + 1]), utz_num_zone_defns) << p;
        names.emplace_back(p);
        // Skips the text, its NUL and the index byte; for "Adak" that is 4 + 2 = 6 bytes. A
        // missing index byte would shift all names after it.
        p += len + 2;
    }
    EXPECT_EQ(names.size(), utz_num_zone_names);
    for(const auto& a : names)
        for(const auto& b : names)
            if(&a != &b) {
                // rfind with position 0 tests just the start of b, so it returns 0 exactly when b
                // begins with a. The pair is skipped by address and not by text, so a duplicated
                // name is caught too.
                EXPECT_NE(b.rfind(a, 0), 0u) << a << " is a prefix of " << b;
            }

    for(uint8_t i = 0; i < utz_num_zone_defns; i++) {
        const uzone_packed_t& d = utz_zone_defns[i];
        EXPECT_EQ(d.reserved, 0);
        // The sum is computed as int, so an index and a length that together exceed 255 do not
        // wrap round and pass.
        EXPECT_LE(d.rules_idx + d.rules_len, utz_num_zone_rules);
        // The rule cache holds four rules of a year: no year may have more, and a zone's rules of
        // one year come in calendar order.
        for(int year = 0; year < 255; year++) {
            // Starting at month 0 lets a first rule in January pass. The comparison below is
            // strict, so two rules of one zone in the same month of a year are refused as well.
            int applicable = 0, last_month = 0;
            for(uint8_t k = 0; k < d.rules_len; k++) {
                const utz_rule_packed_t& r = utz_zone_rules[d.rules_idx + k];
                if(r.from_year > year || r.to_year < year) continue;
                applicable++;
                EXPECT_GT(r.in_month, last_month) << "definition " << int(i) << " year " << 2000 + year;
                last_month = r.in_month;
            }
            EXPECT_LE(applicable, 4) << "definition " << int(i) << " year " << 2000 + year;
        }
        // Puts the little-endian offset together. The ASSERT that follows has to come before the
        // text is read, as a larger offset would point outside the block.
        const uint16_t abrev = static_cast<uint16_t>(d.abrev_formatter[0] | (d.abrev_formatter[1] << 8));
        ASSERT_LT(abrev, utz_zone_abrevs_size);
        const std::string fmt = &utz_zone_abrevs[abrev];
        EXPECT_LE(fmt.size(), 7u) << fmt;
        // At most one conversion, and it is "%s".
        size_t percent = 0;
        for(size_t k = 0; k < fmt.size(); k++) {
            if(fmt[k] == '%') {
                percent++;
                // For a '%' at the very end, index k + 1 is the string's terminating NUL, which
                // may be read; the check then fails as it should.
                EXPECT_EQ(fmt[k + 1], 's') << fmt;
            }
        }
        EXPECT_LE(percent, 1u) << fmt;
    }
    // A NUL as the last byte ends any text that starts inside the block, so reading an
    // abbreviation cannot run past it.
    EXPECT_EQ(utz_zone_abrevs[utz_zone_abrevs_size - 1], '\0');
    for(uint8_t i = 0; i < utz_num_zone_rules; i++) {
        const utz_rule_packed_t& r = utz_zone_rules[i];
        EXPECT_LE(r.from_year, r.to_year);
        EXPECT_LE(r.on_dayofweek, 7);
        EXPECT_LE(r.on_dayofmonth, 31);
        EXPECT_LE(r.at_hours, 24);
        // The bit field could hold up to 7, but utz_letters has five entries, so 5 and above would
        // index past its end.
        EXPECT_LT(r.letter, 5);
        EXPECT_GE(r.in_month, 1);
        EXPECT_LE(r.in_month, 12);
        // Without a weekday the day of the month is taken literally and 0 names no day. With a
        // weekday, 0 is valid and selects the last such weekday of the month.
        if(r.on_dayofweek == 0) {
            EXPECT_GE(r.on_dayofmonth, 1);
        }
    }
}

// ---------------------------------------------------------------- current offset

struct OffsetCase {
    // One query with its full answer. The hours and minutes are the total offset in stored form,
    // so St Johns in summer, at minus 2:30, is written as -3 and 30.
    const char* zone;
    utz_datetime_t utc;
    int8_t hours;
    uint8_t minutes;
    const char* letters;
    const char* abbreviation;
};

// ASSERT leaves this helper but not the calling test, so after a failed lookup the caller's loop
// goes on with the next case.
void expect_offset(const OffsetCase& c) {
    utz_zone_t zone;
    ASSERT_TRUE(utz_get_zone_by_name(c.zone, &zone)) << c.zone;
    // No real offset has these values, so a call that left the output unwritten would show up in
    // the comparisons.
    utz_offset_t offset{99, 99};
    const char* letters = utz_get_current_offset(&zone, &c.utc, &offset);
    // Must precede the checks below, since formatting a NULL pointer with "%s" is undefined.
    ASSERT_NE(letters, nullptr);
    EXPECT_EQ(offset.hours, c.hours) << c.zone << " at " << dt_text(c.utc);
    EXPECT_EQ(offset.minutes, c.minutes) << c.zone << " at " << dt_text(c.utc);
    EXPECT_STREQ(letters, c.letters) << c.zone << " at " << dt_text(c.utc);
    EXPECT_EQ(abbreviation(zone, letters), c.abbreviation) << c.zone << " at " << dt_text(c.utc);
}

// Most changes are tested one second before and at the moment itself, in UTC. New York at -5:00
// starts at 02:00 standard time, which is 07:00 UTC, but ends at 02:00 daylight time, which is
// 01:00 standard and so 06:00 UTC. Auckland's change on 6 April at 02:00 standard time falls on 5
// April at 14:00 UTC, so the day moves too. On 1 January Auckland still follows the change of the
// previous September.
TEST(UtzCurrentOffset, DaylightSavingEdges) {
    const OffsetCase cases[] = {
        // Central Europe: last Sunday of March and October, 01:00 UTC.
        {"Berlin", make_dt(2025, 1, 15, 12), 1, 0, "", "CET"},
        {"Berlin", make_dt(2025, 3, 30, 0, 59, 59), 1, 0, "", "CET"},
        {"Berlin", make_dt(2025, 3, 30, 1, 0, 0), 2, 0, "S", "CEST"},
        {"Berlin", make_dt(2025, 10, 26, 0, 59, 59), 2, 0, "S", "CEST"},
        {"Berlin", make_dt(2025, 10, 26, 1, 0, 0), 1, 0, "", "CET"},
        {"Berlin", make_dt(2025, 12, 31, 23, 59, 59), 1, 0, "", "CET"},
        // US Eastern: second Sunday of March 02:00, first Sunday of November 02:00 daylight.
        {"New York", make_dt(2025, 3, 9, 6, 59, 59), -5, 0, "S", "EST"},
        {"New York", make_dt(2025, 3, 9, 7, 0, 0), -4, 0, "D", "EDT"},
        {"New York", make_dt(2025, 11, 2, 5, 59, 59), -4, 0, "D", "EDT"},
        {"New York", make_dt(2025, 11, 2, 6, 0, 0), -5, 0, "S", "EST"},
        {"Washington, D.C.", make_dt(2026, 7, 4, 16), -4, 0, "D", "EDT"},
        // London: the letters are the whole abbreviation.
        {"London", make_dt(2025, 3, 30, 0, 59, 59), 0, 0, "GMT", "GMT"},
        {"London", make_dt(2025, 3, 30, 1, 0, 0), 1, 0, "BST", "BST"},
        {"London", make_dt(2025, 10, 26, 1, 0, 0), 0, 0, "GMT", "GMT"},
        // Auckland (southern hemisphere): daylight time on 1 January.
        {"Auckland", make_dt(2025, 1, 1, 0, 0, 0), 13, 0, "D", "NZDT"},
        {"Auckland", make_dt(2025, 4, 5, 13, 59, 59), 13, 0, "D", "NZDT"},
        {"Auckland", make_dt(2025, 4, 5, 14, 0, 0), 12, 0, "S", "NZST"},
        {"Auckland", make_dt(2025, 9, 27, 13, 59, 59), 12, 0, "S", "NZST"},
        {"Auckland", make_dt(2025, 9, 27, 14, 0, 0), 13, 0, "D", "NZDT"},
        // Half-hour zones with daylight saving keep non-negative minutes.
        {"St Johns", make_dt(2025, 1, 10, 12), -4, 30, "S", "NST"},
        {"St Johns", make_dt(2025, 3, 9, 5, 29, 59), -4, 30, "S", "NST"},
        {"St Johns", make_dt(2025, 3, 9, 5, 30, 0), -3, 30, "D", "NDT"},
        {"Adelaide", make_dt(2025, 4, 5, 16, 29, 59), 10, 30, "D", "ACDT"},
        {"Adelaide", make_dt(2025, 4, 5, 16, 30, 0), 9, 30, "S", "ACST"},
        // Zones without rules.
        {"Katmandu", make_dt(2025, 6, 1), 5, 45, "", "NPT"},
        {"Universal", make_dt(2025, 6, 1), 0, 0, "", "UTC"},
        {"Tokyo", make_dt(2025, 6, 1), 9, 0, "", "JST"},
        // Moments that are only expressible after moving the day or switching to UTC.
        {"Jerusalem", make_dt(2025, 3, 27, 23, 59, 59), 2, 0, "S", "IST"},
        {"Jerusalem", make_dt(2025, 3, 28, 0, 0, 0), 3, 0, "D", "IDT"},
        {"Beirut", make_dt(2025, 10, 25, 20, 59, 59), 3, 0, "S", "EEST"},
        {"Beirut", make_dt(2025, 10, 25, 21, 0, 0), 2, 0, "", "EET"},
        {"Godthab", make_dt(2025, 3, 30, 0, 59, 59), -2, 0, "", "-02"},
        {"Godthab", make_dt(2025, 3, 30, 1, 0, 0), -1, 0, "D", "-02"},
        {"Santiago", make_dt(2025, 4, 6, 2, 59, 59), -3, 0, "D", "-04"},
        {"Santiago", make_dt(2025, 4, 6, 3, 0, 0), -4, 0, "", "-04"},
        {"Santiago", make_dt(2025, 9, 7, 3, 59, 59), -4, 0, "", "-04"},
        {"Santiago", make_dt(2025, 9, 7, 4, 0, 0), -3, 0, "D", "-04"},
    };
    for(const auto& c : cases) expect_offset(c);
}

// Rules carry the years they apply to: local times before a zone's last rule change are right.
TEST(UtzCurrentOffset, EarlierYearsFollowTheRulesOfTheirTime) {
    // Several dates are chosen where old and new rules disagree. On 20 March and 3 November 2006
    // the rules used from 2007 would give New York daylight time, but standard time is expected.
    // Moscow has the same letters throughout, so the offset alone shows the change; 2012 and 2016
    // have no clock change and must carry over the state of an earlier year.
    const OffsetCase cases[] = {
        // US Eastern until 2006: first Sunday of April to last Sunday of October, 02:00 local.
        {"New York", make_dt(2006, 3, 20, 12), -5, 0, "S", "EST"},
        {"New York", make_dt(2006, 4, 2, 6, 59, 59), -5, 0, "S", "EST"},
        {"New York", make_dt(2006, 4, 2, 7, 0, 0), -4, 0, "D", "EDT"},
        {"New York", make_dt(2006, 10, 29, 5, 59, 59), -4, 0, "D", "EDT"},
        {"New York", make_dt(2006, 10, 29, 6, 0, 0), -5, 0, "S", "EST"},
        {"New York", make_dt(2006, 11, 3, 12), -5, 0, "S", "EST"},
        // From 2007 on, the rules of today.
        {"New York", make_dt(2007, 3, 11, 6, 59, 59), -5, 0, "S", "EST"},
        {"New York", make_dt(2007, 3, 11, 7, 0, 0), -4, 0, "D", "EDT"},
        {"New York", make_dt(2007, 11, 3, 12), -4, 0, "D", "EDT"},
        // Auckland until 2006: third Sunday of March to first Sunday of October.
        {"Auckland", make_dt(2006, 3, 18, 13, 59, 59), 13, 0, "D", "NZDT"},
        {"Auckland", make_dt(2006, 3, 18, 14, 0, 0), 12, 0, "S", "NZST"},
        {"Auckland", make_dt(2006, 9, 30, 13, 59, 59), 12, 0, "S", "NZST"},
        {"Auckland", make_dt(2006, 9, 30, 14, 0, 0), 13, 0, "D", "NZDT"},
        // Moscow kept summer time until 2010, stood at +4:00 from 2011 to 2014, at +3:00 since.
        {"Moscow", make_dt(2010, 7, 1), 4, 0, "", "MSK"},
        {"Moscow", make_dt(2010, 12, 1), 3, 0, "", "MSK"},
        {"Moscow", make_dt(2012, 12, 1), 4, 0, "", "MSK"},
        {"Moscow", make_dt(2014, 10, 25, 21, 59, 59), 4, 0, "", "MSK"},
        {"Moscow", make_dt(2014, 10, 25, 22, 0, 0), 3, 0, "", "MSK"},
        {"Moscow", make_dt(2016, 7, 1), 3, 0, "", "MSK"},
    };
    for(const auto& c : cases) expect_offset(c);
}

TEST(UtzCurrentOffset, CacheFollowsZoneAndYearChanges) {
    // Alternate zones and years so that every query needs a rebuilt cache, and repeat a query
    // to use it again.
    const OffsetCase sequence[] = {
        {"Berlin", make_dt(2025, 7, 1), 2, 0, "S", "CEST"},
        {"Berlin", make_dt(2025, 7, 2), 2, 0, "S", "CEST"},
        {"Auckland", make_dt(2025, 7, 1), 12, 0, "S", "NZST"},
        {"Berlin", make_dt(2026, 1, 1), 1, 0, "", "CET"},
        {"Amsterdam", make_dt(2026, 7, 1), 2, 0, "S", "CEST"},
        {"Auckland", make_dt(2026, 1, 1), 13, 0, "D", "NZDT"},
        {"Katmandu", make_dt(2026, 1, 1), 5, 45, "", "NPT"},
        {"Auckland", make_dt(2026, 1, 2), 13, 0, "D", "NZDT"},
        {"New York", make_dt(2030, 3, 10, 7), -4, 0, "D", "EDT"},
        {"New York", make_dt(2030, 3, 10, 6, 59, 59), -5, 0, "S", "EST"},
    };
    // The order of the table matters, because what the cache holds on one query depends on the
    // query before it. Katmandu, a zone without rules, stands between two Auckland queries of the
    // same year, and the last two New York entries step back in time across a change.
    for(const auto& c : sequence) expect_offset(c);
}

TEST(UtzCurrentOffset, SafeFromSeveralThreads) {
    struct Query {
        const char* zone;
        utz_datetime_t utc;
        int8_t hours;
        const char* letters;
    };
    // All eight pairs of zone and year differ, so the threads compete for the cache with different
    // contents. An answer built from another thread's rules would show a wrong offset or wrong
    // letters.
    const Query queries[] = {
        {"Berlin", make_dt(2025, 7, 1), 2, "S"},    {"Berlin", make_dt(2026, 1, 1), 1, ""},
        {"Auckland", make_dt(2025, 7, 1), 12, "S"}, {"Auckland", make_dt(2027, 1, 1), 13, "D"},
        {"New York", make_dt(2028, 7, 1), -4, "D"}, {"New York", make_dt(2029, 12, 1), -5, "S"},
        {"London", make_dt(2030, 7, 1), 1, "BST"},  {"London", make_dt(2031, 1, 1), 0, "GMT"},
    };
    // Atomic because all the threads may add to it; with a plain int this would be a data race.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for(const auto& q : queries) {
        // Capturing by reference is valid because queries and failures outlive the threads, which
        // are joined before the test returns. The zone and the offset are local to the thread, so
        // what the threads share in the library is the rule cache.
        threads.emplace_back([&q, &failures] {
            utz_zone_t zone;
            if(!utz_get_zone_by_name(q.zone, &zone)) {
                failures++;
                return;
            }
            for(int i = 0; i < 20000; i++) {
                utz_offset_t offset;
                const char* letters = utz_get_current_offset(&zone, &q.utc, &offset);
                if(offset.hours != q.hours || strcmp(letters, q.letters) != 0) failures++;
            }
        });
    }
    // Joining comes first so that the count is final when it is read. Destroying a std::thread
    // that is still joinable would also end the program.
    for(auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
}

// 1999 lies before the first year the tables can express and 2300 after the last. Only the choice
// of rules is borrowed from a nearby year; the dates are worked out for the year asked. In 2300
// the last Sunday of March is the 25th, where the change at 01:00 UTC is expected.
TEST(UtzCurrentOffset, YearsOutsideTheTablesUseTheNearestRules) {
    // Current rules, with the weekdays of the year asked.
    const OffsetCase cases[] = {
        {"Berlin", make_dt(1999, 7, 1), 2, 0, "S", "CEST"},
        {"Berlin", make_dt(1999, 1, 1), 1, 0, "", "CET"},
        {"Berlin", make_dt(2300, 3, 25, 0, 59, 59), 1, 0, "", "CET"},
        {"Berlin", make_dt(2300, 3, 25, 1, 0, 0), 2, 0, "S", "CEST"},
    };
    for(const auto& c : cases) expect_offset(c);
}

} // namespace
