#include <toolbox/strint.h>

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    const char* text;
    uint8_t base;
    StrintParseError error;
    int64_t value;
    const char* rest; // text after the number
};

TEST(ToolboxStrintTest, Int32Table) {
    const Case cases[] = {
        {" -12abc", 10, StrintParseNoError, -12, "abc"},
        {" -12abc", 0, StrintParseNoError, -12, "abc"},
        {"0x1F", 0, StrintParseNoError, 31, ""},
        {"0X1f", 16, StrintParseNoError, 31, ""},
        {"0b101", 0, StrintParseNoError, 5, ""},
        {"0B11", 2, StrintParseNoError, 3, ""},
        {"017", 0, StrintParseNoError, 15, ""},
        {"0", 0, StrintParseNoError, 0, ""},
        {"0x", 0, StrintParseAbsentError, 0, nullptr},
        {"", 0, StrintParseAbsentError, 0, nullptr},
        {"abc", 10, StrintParseAbsentError, 0, nullptr},
        {"+-5", 10, StrintParseSignError, 0, nullptr},
        {"--5", 10, StrintParseSignError, 0, nullptr},
        {"+7", 10, StrintParseNoError, 7, ""},
        {"2147483647", 10, StrintParseNoError, 2147483647, ""},
        {"2147483648", 10, StrintParseOverflowError, 0, nullptr},
        {"-2147483648", 10, StrintParseNoError, -2147483648LL, ""},
        {"-2147483649", 10, StrintParseOverflowError, 0, nullptr},
        {"\t\n 42 ", 10, StrintParseNoError, 42, " "},
        {"zz", 36, StrintParseNoError, 35 * 36 + 35, ""},
        // Prefixes are skipped only for the bases that take them.
        {"0x1F", 10, StrintParseNoError, 0, "x1F"},
        {"0b1", 16, StrintParseNoError, 0xB1, ""},
        {"0b1", 10, StrintParseNoError, 0, "b1"},
        {"0x10", 2, StrintParseNoError, 0, "x10"},
        {"0b12", 2, StrintParseNoError, 1, "2"},
        {"019", 0, StrintParseNoError, 1, "9"},
    };
    for(const auto& c : cases) {
        int32_t out = 1234;
        char* end = nullptr;
        StrintParseError err = strint_to_int32(c.text, &end, &out, c.base);
        EXPECT_EQ(err, c.error) << c.text << " base " << int(c.base);
        if(c.error == StrintParseNoError) {
            EXPECT_EQ(out, c.value) << c.text;
            EXPECT_STREQ(end, c.rest) << c.text;
        } else {
            EXPECT_EQ(out, 1234) << "output written on error: " << c.text;
            EXPECT_EQ(end, nullptr) << "end written on error: " << c.text;
        }
    }
}

TEST(ToolboxStrintTest, Uint32AndInt64Limits) {
    uint32_t u = 0;
    EXPECT_EQ(strint_to_uint32("4294967295", nullptr, &u, 0), StrintParseNoError);
    EXPECT_EQ(u, 4294967295u);
    EXPECT_EQ(strint_to_uint32("4294967296", nullptr, &u, 0), StrintParseOverflowError);
    EXPECT_EQ(strint_to_uint32("-0", nullptr, &u, 0), StrintParseSignError);
    EXPECT_EQ(strint_to_uint32("-1", nullptr, &u, 10), StrintParseSignError);
    EXPECT_EQ(strint_to_uint32("0xFFFFFFFF", nullptr, &u, 0), StrintParseNoError);
    EXPECT_EQ(u, 0xFFFFFFFFu);
    EXPECT_EQ(strint_to_uint32("0x100000000", nullptr, &u, 0), StrintParseOverflowError);

    int64_t v = 0;
    EXPECT_EQ(strint_to_int64("9223372036854775807", nullptr, &v, 10), StrintParseNoError);
    EXPECT_EQ(v, INT64_MAX);
    EXPECT_EQ(strint_to_int64("9223372036854775808", nullptr, &v, 10), StrintParseOverflowError);
    EXPECT_EQ(strint_to_int64("-9223372036854775808", nullptr, &v, 10), StrintParseNoError);
    EXPECT_EQ(v, INT64_MIN);
    EXPECT_EQ(strint_to_int64("-9223372036854775809", nullptr, &v, 10), StrintParseOverflowError);
    EXPECT_EQ(strint_to_int64("99999999999999999999999", nullptr, &v, 10), StrintParseOverflowError);

    // Outputs are optional.
    EXPECT_EQ(strint_to_int32("5", nullptr, nullptr, 0), StrintParseNoError);
}

} // namespace
