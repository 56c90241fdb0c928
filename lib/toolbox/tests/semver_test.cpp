#include <toolbox/semver.h>

#include "toolbox_test_util.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace toolbox_test;

namespace {

TEST(ToolboxSemVerTest, ParseAcceptsAndRefuses) {
    struct {
        const char* text;
        bool ok;
        uint32_t major, minor, patch;
    } cases[] = {
        {"1.2.3", true, 1, 2, 3},
        {"01.002.0003", true, 1, 2, 3},
        {"4294967295.0.0", true, 4294967295u, 0, 0},
        {"0.0.0", true, 0, 0, 0},
        {"1.2", false},
        {"1.2.3.4", false},
        {"1.2.x", false},
        {"1..3", false},
        {"4294967296.0.0", false},
        {"1.2.3 ", false},
        {" 1.2.3", false},
        {"", false},
        {"00000000001.0.0", false}, // eleven digits
        {"-1.2.3", false},
    };
    for(const auto& c : cases) {
        SemVer v = {};
        EXPECT_EQ(semver_parse(&v, c.text), c.ok) << c.text;
        if(c.ok) {
            EXPECT_EQ(v.major, c.major) << c.text;
            EXPECT_EQ(v.minor, c.minor) << c.text;
            EXPECT_EQ(v.patch, c.patch) << c.text;
        }
    }
}

TEST(ToolboxSemVerTest, ParseWithLengthCoversExactlyTheLength) {
    SemVer v = {};
    const char* text = "10.20.30-beta";
    EXPECT_TRUE(semver_parse_with_length(&v, text, 8));
    EXPECT_EQ(v.patch, 30u);
    EXPECT_FALSE(semver_parse_with_length(&v, text, std::strlen(text)));
    EXPECT_FALSE(semver_parse_with_length(&v, text, 0));
}

TEST(ToolboxSemVerTest, CompareAndFormat) {
    struct {
        SemVer a, b;
        SemVerOrdering expected;
    } cases[] = {
        {{1, 2, 3}, {1, 2, 3}, SemVerOrderingEqual},           {{2, 0, 0}, {1, 9, 9}, SemVerOrderingNewer},
        {{1, 2, 3}, {1, 3, 0}, SemVerOrderingOlder},           {{1, 2, 4}, {1, 2, 3}, SemVerOrderingNewer},
        {{0, 0, 0}, {4294967295u, 0, 0}, SemVerOrderingOlder},
    };
    for(const auto& c : cases) {
        EXPECT_EQ(semver_compare(&c.a, &c.b), c.expected);
    }
    SemVer v = {4294967295u, 0, 17};
    auto s = make_string();
    semver_to_string(&v, s.get());
    EXPECT_EQ(str(s.get()), "4294967295.0.17");

    semver_set_part_value(&v, SemVerPartIdxMinor, 5);
    EXPECT_EQ(semver_get_part_value(&v, SemVerPartIdxMinor), 5u);
}

TEST(ToolboxSemVerDeathTest, PartIndexOutOfRangeStops) {
    SemVer v = {};
    EXPECT_CRASH(semver_get_part_value(&v, SemVerPartIdxMax));
    EXPECT_CRASH(semver_set_part_value(&v, SemVerPartIdxMax, 1));
    EXPECT_CRASH(semver_parse(&v, nullptr));
}

} // namespace
