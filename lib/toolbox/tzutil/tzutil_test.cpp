#include "tzutil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

DateTime make_dt(uint16_t y, uint8_t mo, uint8_t d, uint8_t h = 0, uint8_t mi = 0, uint8_t s = 0) {
    DateTime dt{};
    dt.date = utz_date_init(y, mo, d);
    dt.time = utz_time_t{h, mi, s};
    return dt;
}

std::string abbr_of(const TzutilTzInfo& info) {
    char buf[16];
    tzutil_get_abbr(&info, buf, sizeof(buf));
    return buf;
}

TEST(TzutilInfo, ZoneAtAMoment) {
    struct Case {
        const char* name;
        DateTime utc;
        int8_t hours;
        uint8_t minutes;
        const char* formatter;
        const char* param;
        const char* abbr;
    } cases[] = {
        {"Berlin", make_dt(2025, 3, 30, 0, 59, 59), 1, 0, "CE%sT", "", "CET"},
        {"Berlin", make_dt(2025, 3, 30, 1, 0, 0), 2, 0, "CE%sT", "S", "CEST"},
        {"New York", make_dt(2025, 3, 9, 7, 0, 0), -4, 0, "E%sT", "D", "EDT"},
        {"London", make_dt(2025, 7, 1), 1, 0, "%s", "BST", "BST"},
        {"St Johns", make_dt(2025, 1, 1), -4, 30, "N%sT", "S", "NST"},
        {"Katmandu", make_dt(2025, 1, 1), 5, 45, "NPT", "", "NPT"},
        {"Universal", make_dt(2025, 1, 1), 0, 0, "UTC", "", "UTC"},
    };
    for(const auto& c : cases) {
        TzutilTzInfo info{};
        ASSERT_TRUE(tzutil_get_info_by_name(c.name, &c.utc, &info)) << c.name;
        EXPECT_STREQ(info.name, c.name);
        EXPECT_STREQ(info.abbr_formatter, c.formatter) << c.name;
        EXPECT_STREQ(info.abbr_param, c.param) << c.name;
        EXPECT_EQ(info.offset.hours, c.hours) << c.name;
        EXPECT_EQ(info.offset.minutes, c.minutes) << c.name;
        EXPECT_EQ(abbr_of(info), c.abbr) << c.name;
    }
}

TEST(TzutilInfo, UnknownNamesAreRefused) {
    const DateTime dt = make_dt(2025, 1, 1);
    for(const char* name : {"", "Ber", "Nowhere", "berlin", "Europe/Berlin", "Berlin "}) {
        TzutilTzInfo info{};
        info.name = "untouched";
        EXPECT_FALSE(tzutil_get_info_by_name(name, &dt, &info)) << '"' << name << '"';
        EXPECT_STREQ(info.name, "untouched");
    }
}

TEST(TzutilInfoDeathTest, NullArgumentsStopTheSystem) {
    const DateTime dt = make_dt(2025, 1, 1);
    TzutilTzInfo info;
    EXPECT_DEATH(tzutil_get_info_by_name(nullptr, &dt, &info), "");
    EXPECT_DEATH(tzutil_get_info_by_name("Berlin", nullptr, &info), "");
    EXPECT_DEATH(tzutil_get_info_by_name("Berlin", &dt, nullptr), "");
    EXPECT_DEATH(tzutil_compile_zone_list(nullptr), "");
    EXPECT_DEATH(tzutil_get_abbr(nullptr, nullptr, 0), "");
}

TEST(TzutilList, EveryZoneSortedByOffsetThenName) {
    for(const DateTime& dt : {make_dt(2025, 1, 15, 12), make_dt(2025, 7, 15, 12), make_dt(2031, 10, 1)}) {
        const TzutilTzInfoList list = tzutil_compile_zone_list(&dt);
        ASSERT_EQ(list.count, 115u);
        std::set<std::string> names;
        for(size_t i = 0; i < list.count; i++) {
            names.insert(list.entries[i].name);
            TzutilTzInfo single;
            ASSERT_TRUE(tzutil_get_info_by_name(list.entries[i].name, &dt, &single));
            EXPECT_EQ(utz_offset_cmp(single.offset, list.entries[i].offset), 0) << list.entries[i].name;
            EXPECT_STREQ(single.abbr_param, list.entries[i].abbr_param);
            if(i > 0) {
                const TzutilTzInfo& a = list.entries[i - 1];
                const TzutilTzInfo& b = list.entries[i];
                const int cmp = utz_offset_cmp(a.offset, b.offset);
                EXPECT_TRUE(cmp < 0 || (cmp == 0 && strcmp(a.name, b.name) < 0)) << a.name << " before " << b.name;
            }
        }
        EXPECT_EQ(names.size(), 115u);
        tzutil_info_list_free(&list);
    }
}

TEST(TzutilList, EqualOffsetsInNameOrder) {
    const DateTime winter = make_dt(2025, 1, 15, 12);
    const TzutilTzInfoList list = tzutil_compile_zone_list(&winter);
    std::vector<std::string> plus_one;
    for(size_t i = 0; i < list.count; i++) {
        // Casablanca's offset is the documented fixed-offset approximation, which follows the
        // tzdata release the build reads; the zones with real rules are compared.
        if(std::string(list.entries[i].name) == "Casablanca") continue;
        if(list.entries[i].offset.hours == 1 && list.entries[i].offset.minutes == 0)
            plus_one.push_back(list.entries[i].name);
    }
    const std::vector<std::string> want = {"Amsterdam", "Belgrade", "Berlin", "Brazzaville", "Brussels",
                                           "Madrid",    "Milan",    "Rome",   "Sarajevo"};
    EXPECT_EQ(plus_one, want);
    EXPECT_STREQ(list.entries[0].name, "Midway");
    EXPECT_EQ(list.entries[0].offset.hours, -11);
    // January is summer in New Zealand: Auckland shares +13 with Tongatapu and sorts first.
    EXPECT_STREQ(list.entries[list.count - 2].name, "Auckland");
    EXPECT_STREQ(list.entries[list.count - 1].name, "Tongatapu");
    tzutil_info_list_free(&list);
}

TEST(TzutilAbbr, FormatterWithLetters) {
    struct Case {
        const char* formatter;
        const char* param;
        size_t size;
        const char* want;
    } cases[] = {
        {"CE%sT", "S", 16, "CEST"}, {"CE%sT", "", 16, "CET"},     {"%s", "BST", 16, "BST"},     {"UTC", "", 16, "UTC"},
        {"UTC", "S", 16, "UTC"},    {"NZ%sT", "D", 16, "NZDT"},   {"CE%sT", "S", 4, "CES"},     {"CE%sT", "S", 1, ""},
        {"%s", "GMT", 3, "GM"},     {"%d%s%n", "X", 16, "%dX%n"}, {"A%s%sB", "S", 16, "AS%sB"}, {"", "S", 16, ""},
    };
    for(const auto& c : cases) {
        TzutilTzInfo info{"Zone", c.formatter, c.param, {0, 0}};
        char buf[16];
        memset(buf, '#', sizeof(buf));
        tzutil_get_abbr(&info, buf, c.size);
        EXPECT_STREQ(buf, c.want) << c.formatter << " with " << c.param << " in " << c.size;
        for(size_t i = c.size; i < sizeof(buf); i++) EXPECT_EQ(buf[i], '#') << "wrote past the buffer";
    }
    TzutilTzInfo info{"Zone", "CE%sT", "S", {0, 0}};
    char untouched = '#';
    tzutil_get_abbr(&info, &untouched, 0);
    EXPECT_EQ(untouched, '#');
}

} // namespace
