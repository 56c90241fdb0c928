/*
 * Checks the small text helpers: hex conversion, string slices, lookup in a value list, property
 * output and argument parsing. Most tests are tables of inputs with the expected result. The
 * property writer and the argument parser report through callbacks, so their tests pass a
 * collector struct as the context pointer and compare what it gathered after the call.
 */
#include <toolbox/argparse.h>
#include <toolbox/hex.h>
#include <toolbox/property.h>
#include <toolbox/slice.h>
#include <toolbox/value_index.h>

#include "toolbox_test_util.h"

#include <core/memmgr.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace toolbox_test;

namespace {

TEST(ToolboxHexTest, NibblesAndPairs) {
    // -1 marks a character that has to be refused. '/' and 'g' are the neighbours just outside '0'
    // to '9' and 'a' to 'f', where a wrong range check would show.
    const std::pair<char, int> nibbles[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'F', 15}, {'g', -1}, {'/', -1}, {' ', -1}};
    for(auto [c, v] : nibbles) {
        uint8_t n = 0xEE;
        EXPECT_EQ(hex_char_to_hex_nibble(c, &n), v >= 0) << c;
        if(v >= 0) {
            EXPECT_EQ(n, v) << c;
        }
    }
    uint8_t b = 0;
    EXPECT_TRUE(hex_char_to_uint8('a', 'B', &b));
    EXPECT_EQ(b, 0xAB);
    EXPECT_FALSE(hex_char_to_uint8('x', '0', &b));
}

TEST(ToolboxHexTest, CharsToBytesRespectsCapacity) {
    // The capacity counts output bytes, not characters: "0aFf" needs 2. Empty text counts as a
    // failure, not as zero bytes converted.
    struct {
        const char* text;
        size_t capacity;
        bool ok;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"0aFf", 2, true, {0x0A, 0xFF}},
        {"0aFf", 8, true, {0x0A, 0xFF}},
        {"0aF", 4, true, {0x0A}}, // final single character ignored
        {"0g", 4, false, {}},
        {"", 4, false, {}},
        {"0011223344", 4, false, {}}, // five bytes do not fit in four
        {"00112233", 4, true, {0x00, 0x11, 0x22, 0x33}},
    };
    for(const auto& c : cases) {
        uint8_t out[16];
        // The 0xEE filling makes stray writes visible. With capacity 4, bytes 4 to 15 must still
        // hold it, also after a refusal.
        std::fill(std::begin(out), std::end(out), 0xEE);
        EXPECT_EQ(hex_chars_to_uint8(c.text, out, c.capacity), c.ok) << c.text;
        for(size_t i = 0; i < c.bytes.size(); i++) EXPECT_EQ(out[i], c.bytes[i]) << c.text << " byte " << i;
        // Nothing beyond the capacity is touched.
        for(size_t i = c.capacity; i < sizeof(out); i++) {
            EXPECT_EQ(out[i], 0xEE) << c.text << " byte " << i;
        }
    }
}

TEST(ToolboxHexTest, BytesToString) {
    const uint8_t bytes[] = {0x00, 0x0f, 0xA0, 0xff};
    // Starts with other text to show that the result replaces the content instead of being
    // appended. A length of 0 must clear it too.
    auto s = make_string("old");
    hex_bytes_to_string(bytes, sizeof(bytes), s.get());
    EXPECT_EQ(str(s.get()), "000fa0ff");
    hex_bytes_to_string(bytes, 0, s.get());
    EXPECT_EQ(str(s.get()), "");
}

TEST(ToolboxSliceTest, OffsetsAndOwnedCopies) {
    StringSlice s;
    string_slice_reset(&s);
    EXPECT_EQ(s.length, 0u);
    // After a reset the pointer refers to an empty string and is not null, so it may be read.
    EXPECT_STREQ(s.first_char, "");

    const char* source = "hello world";
    // The end offset is exclusive: 6 to 11 gives the 5 characters of "world".
    string_slice_from_offset(&s, {6, 11}, source);
    EXPECT_EQ(std::string(s.first_char, s.length), "world");
    char* copy = string_slice_to_owned_cstr(&s);
    EXPECT_STREQ(copy, "world");
    orvo_free(copy);

    string_slice_from_offset(&s, {3, 3}, source);
    // An empty slice still yields an allocated string, which the caller has to free like any
    // other.
    copy = string_slice_to_owned_cstr(&s);
    EXPECT_STREQ(copy, "");
    orvo_free(copy);
}

TEST(ToolboxSliceDeathTest, InvertedOffsetStops) {
    StringSlice s;
    EXPECT_CRASH(string_slice_from_offset(&s, {4, 3}, "abcdef"));
    StringSlice null_slice = {nullptr, 0};
    EXPECT_CRASH(string_slice_to_owned_cstr(&null_slice));
}

TEST(ToolboxValueIndexTest, LookupAndMap) {
    // Holds a null entry, which the search must step over, and "on" twice, at 2 and 4, where the
    // first match wins.
    const char* const values[] = {"off", nullptr, "on", "auto", "on"};
    EXPECT_EQ(value_index_string("on", values, 5), 2u);
    EXPECT_EQ(value_index_string("off", values, 5), 0u);
    // The comparison is case-sensitive, and "not found" is reported as the count itself, here 5.
    EXPECT_EQ(value_index_string("ON", values, 5), 5u);
    EXPECT_EQ(value_index_string("auto", values, 3), 3u); // beyond the count
    const char* const dst[] = {"0", "x", "1", "2", "3"};
    // "auto" is at index 3 of values, and index 3 of dst is "2". An unknown value gives null.
    EXPECT_STREQ(value_index_map_string(values, dst, 5, "auto"), "2");
    EXPECT_EQ(value_index_map_string(values, dst, 5, "none"), nullptr);
}

struct Captured {
    std::vector<std::tuple<std::string, std::string, bool>> lines;
};

// Copies key and value into std::string, because the writer uses the same two buffers again for
// the next line.
void capture(const char* key, const char* value, bool last, void* context) {
    static_cast<Captured*>(context)->lines.emplace_back(key, value, last);
}

TEST(ToolboxPropertyTest, KeysJoinedValuesFormatted) {
    Captured out;
    auto key = make_string();
    auto value = make_string();
    PropertyValueContext ctx = {key.get(), value.get(), capture, '.', false, &out};
    // The number after the format counts the key parts that follow; the arguments after those
    // belong to the format.
    property_value_out(&ctx, "%d%%", 3, "power", "battery", "charge", 87);
    ctx.sep = '_';
    ctx.last = true;
    // Without a format, the single argument after the key parts is taken as the value unchanged.
    property_value_out(&ctx, nullptr, 2, "hardware", "name", "Quilbex");
    property_value_out(&ctx, "%s-%u", 1, "single", "x", 5u);
    ASSERT_EQ(out.lines.size(), 3u);
    EXPECT_EQ(out.lines[0], std::make_tuple(std::string("power.battery.charge"), std::string("87%"), false));
    EXPECT_EQ(out.lines[1], std::make_tuple(std::string("hardware_name"), std::string("Quilbex"), true));
    EXPECT_EQ(out.lines[2], std::make_tuple(std::string("single"), std::string("x-5"), true));
}

struct Parsed {
    std::vector<std::pair<char, std::string>> options;
};

// Turns a null argument into "<null>", so that an option without a value can be told from one
// given an empty value, as in -n "".
void collect(char opt, const char* optarg, void* context) {
    static_cast<Parsed*>(context)->options.emplace_back(opt, optarg ? optarg : "<null>");
}

TEST(ToolboxArgParseTest, Table) {
    using Opts = std::vector<std::pair<char, std::string>>;
    // A ':' after a letter in opts means the option takes a value, and the character 0 stands for
    // a positional argument. In "-ab" only 'a' is an option and "b" becomes positional. "a 'b"
    // reports "a" before the open quote causes the refusal.
    struct {
        const char* args;
        const char* opts;
        bool ok;
        Opts expected; // callbacks made (also before a refusal)
    } cases[] = {
        {"-f 'a b' c", "f:", true, {{'f', "a b"}, {0, "c"}}},
        {"-f 'a b' c", "f", true, {{'f', "<null>"}, {0, "a b"}, {0, "c"}}},
        {"  one \"two three\"\t-v", "v", true, {{0, "one"}, {0, "two three"}, {'v', "<null>"}}},
        {"-x", "f", false, {}},
        {"-f", "f:", false, {}},
        {"-f -v", "f:v", false, {}},
        {"-f 'open", "f:", false, {}},
        {"a 'b", "", false, {{0, "a"}}},
        {"-:", ":", false, {}},
        {"-\"", "\"", false, {}},
        {"-n 5 -q", "n:q", true, {{'n', "5"}, {'q', "<null>"}}},
        {"-ab", "ab", true, {{'a', "<null>"}, {0, "b"}}},
        {"", "f", true, {}},
        {"-n \"\" x", "n:", true, {{'n', ""}, {0, "x"}}},
    };
    for(const auto& c : cases) {
        Parsed parsed;
        auto args = make_string(c.args);
        EXPECT_EQ(parse_args(args.get(), c.opts, collect, &parsed), c.ok) << c.args;
        EXPECT_EQ(parsed.options, c.expected) << c.args;
    }
}

} // namespace
