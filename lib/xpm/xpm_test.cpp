// XPM2 decoder: valid texts in both output formats, colour values and names, type ranks, and a
// table of broken texts each refused with its message.
#include "xpm.h"

#include <core/check.h>
#include <core/log_test_support.h>
#include <core/memmgr.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds small texts to the decoder and compares the resulting bytes, or the logged message when a
// text is refused. The fixture owns both the text and the decoder, because the decoder points into
// the text for as long as it is used. The decode helper runs header, colours and pixels in order
// and turns a failure of any step into an empty vector; tests that need the steps one by one call
// the decoder directly and leave it in the fixture to be freed afterwards.
class XpmTest : public ::testing::Test {
protected:
    void SetUp() override {
        orvo_test::runtime_init();
    }
    void TearDown() override {
        if(xpm_) xpm_free(xpm_);
    }
    /** Decodes the text into the format; empty on failure. */
    std::vector<uint8_t> decode(const std::string& text, XpmPixelFormat format = XpmPixelFormatBGRA8888) {
        // Kept in the member because the decoder reads it in place; a temporary string would leave
        // it with dangling pointers.
        text_ = text;
        // One test may call this many times, so the previous decoder is freed first. The last one
        // stays for TearDown.
        if(xpm_) xpm_free(xpm_);
        xpm_ = xpm_alloc(text_.c_str());
        if(!xpm_decode_header(xpm_) || !xpm_decode_colors(xpm_)) return {};
        size_t size = 0;
        auto* data = static_cast<uint8_t*>(xpm_decode_pixels(xpm_, format, &size));
        if(!data) return {};
        // Copied so that the decoder's buffer can be freed here and callers get a plain value.
        std::vector<uint8_t> out(data, data + size);
        orvo_free(data);
        return out;
    }
    std::string text_;
    Xpm* xpm_ = nullptr;
};

/** A one-pixel image of one colour entry. */
std::string one(const std::string& entry) {
    // For "c red" this yields "! XPM2\n1 1 1 1\nx c red\nx\n": width, height, colour count and
    // characters per pixel are all 1, and the key is "x".
    return "! XPM2\n1 1 1 1\nx " + entry + "\nx\n";
}

TEST_F(XpmTest, TwoByTwoInBothFormatsFromOneDecoder) {
    // Key ".." is transparent, and "##" has a separate colour for each format: red for BGRA and
    // grey 0x80 for LA88.
    text_ = "! XPM2\n2 2 2 2\n.. c none\n## c #FF0000 g #808080\n..##\n##..\n";
    xpm_ = xpm_alloc(text_.c_str());
    ASSERT_TRUE(xpm_decode_header(xpm_));
    const XpmHeaderData h = xpm_get_header_data(xpm_);
    EXPECT_EQ(h.width, 2u);
    EXPECT_EQ(h.chars_per_pixel, 2u);
    ASSERT_TRUE(xpm_decode_colors(xpm_));
    // The cursor is already past the colours here, so these calls succeed only because the section
    // stops are tested before the cursor position is checked.
    EXPECT_TRUE(xpm_decode_header(xpm_)); // once: true at once
    EXPECT_TRUE(xpm_decode_colors(xpm_));
    size_t size = 0;
    auto* bgra = static_cast<uint8_t*>(xpm_decode_pixels(xpm_, XpmPixelFormatBGRA8888, &size));
    ASSERT_NE(bgra, nullptr);
    // 2 x 2 pixels at 4 bytes each; the LA88 image below needs 2 bytes each, hence 8.
    EXPECT_EQ(size, 16u);
    // The first row only: ".." as four zeros, then "##" as red in blue, green, red, alpha order.
    EXPECT_EQ(std::vector<uint8_t>(bgra, bgra + 8), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 255, 255}));
    // A second call on the same decoder works because pixel decoding starts again from the end of
    // the colour section.
    auto* la = static_cast<uint8_t*>(xpm_decode_pixels(xpm_, XpmPixelFormatLA88, &size));
    ASSERT_NE(la, nullptr);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(std::vector<uint8_t>(la, la + 4), (std::vector<uint8_t>{0, 0, 128, 255})); // grey 128 as L8
    orvo_free(bgra);
    orvo_free(la);
}

TEST_F(XpmTest, ColourValuesAndNames) {
    struct Case {
        const char* entry;
        std::vector<uint8_t> bgra;
    };
    // Expected bytes are blue, green, red, alpha, so the last hex group comes first. "#123456789"
    // has three digits per channel and gives 120, 69, 18 after rounding down. "#FFFF00000000" has
    // four per channel, and 65535 * 255 / 65535 is 255 for red.
    const Case cases[] = {
        {"c #FFF", {255, 255, 255, 255}},
        {"c #0F0F0F", {15, 15, 15, 255}},
        {"c #FFFF00000000", {0, 0, 255, 255}},
        {"c #123456789", {0x789 * 255 / 0xFFF, 0x456 * 255 / 0xFFF, 0x123 * 255 / 0xFFF, 255}},
        {"c None", {0, 0, 0, 0}},
        {"c NONE", {0, 0, 0, 0}},
        {"c Yellow", {0, 255, 255, 255}},
        {"c grey", {128, 128, 128, 255}},
        {"m white", {255, 255, 255, 255}},
        {"s name c blue", {255, 0, 0, 255}},
        {"C red", {0, 0, 255, 255}},
        {"g4 #111 m black", {17, 17, 17, 255}}, // g4 ranks before m
        {"c red c blue", {255, 0, 0, 255}}, // same rank: the later wins
    };
    for(const Case& c : cases) EXPECT_EQ(decode(one(c.entry)), c.bgra) << c.entry;
    // Monochrome has the worst rank for both formats, yet it is used when it is the only colour
    // given.
    EXPECT_EQ(decode(one("m white"), XpmPixelFormatLA88), (std::vector<uint8_t>{255, 255}));
    // For LA88, g (rank 0) and g4 (rank 1) both beat c (rank 2), so the grey value is expected in
    // this line and the next.
    EXPECT_EQ(decode(one("c #FF0000 g #808080"), XpmPixelFormatLA88), (std::vector<uint8_t>{128, 255}));
    EXPECT_EQ(decode(one("c #FF0000 g4 #808080"), XpmPixelFormatLA88), (std::vector<uint8_t>{128, 255}));
}

TEST_F(XpmTest, LayoutVariantsThatAreAccepted) {
    // In the last text the entry is a key of two spaces, a separating space and the colour, and
    // the row's four spaces are two pixels. In the CRLF text the header's trailing space and "\r"
    // are both skipped as blanks, and the decoder then steps back to the "\r" so that the colour
    // entry finds a whole line break.
    const char* texts[] = {
        "! XPM2\n1 1 1 1\nx c red\nx", // no final line break
        "\t!\tXpm2\r\n1 1 1 1 \r\nx c red\r\nx\r\n", // tabs, case, CRLF, trailing blank after header
        "!XPM2\n1 1 1 1\nx c red\nx\n", // no blank between the tokens
        "! XPM2\n2 1 1 2\n   c red\n    \n", // keys of spaces
    };
    for(const char* text : texts) EXPECT_FALSE(decode(text).empty()) << text;
}

struct BrokenCase {
    const char* name;
    const char* text;
    const char* message;
};

// The fixture already derives from ::testing::Test, so only the parameter interface is added; it
// supplies GetParam.
class XpmBroken : public XpmTest, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(XpmBroken, IsRefusedWithItsMessage) {
    // Created before decoding so that it sees the error line.
    orvo_test::LogCapture log;
    EXPECT_TRUE(decode(GetParam().text).empty());
    // A substring search, so a table entry may hold just part of the line, as
    // "key_cut_by_line_end" does.
    EXPECT_NE(log.text().find(GetParam().message), std::string::npos) << log.text();
}

// Each text breaks one rule, and the message shows which check refused it. In "empty_last_row" the
// final line break is taken as the one before row 1, which then ends at column 0. In
// "row_with_trailing_space" row 0 is complete after "x", so the space is found where the next line
// break is expected. The huge header value saturates and is refused by the limit instead of
// wrapping round to a small number.
const BrokenCase kBroken[] = {
    {"no_signature", "1 1 1 1\nx c red\nx\n", "Missing or malformed XPM2 signature line"},
    {"xpm3_signature", "! XPM3\n1 1 1 1\nx c red\nx\n", "Missing or malformed XPM2 signature line"},
    {"signature_trailing_space", "! XPM2 \n1 1 1 1\nx c red\nx\n", "Missing or malformed XPM2 signature line"},
    {"three_header_values", "! XPM2\n1 1 1\nx c red\nx\n", "Expected 4 header values, got 3"},
    {"header_values_on_two_lines", "! XPM2\n1 1\n1 1\nx c red\nx\n", "Expected 4 header values, got 2"},
    {"negative_header_value", "! XPM2\n-1 1 1 1\nx c red\nx\n", "Expected 4 header values, got 0"},
    {"width_0", "! XPM2\n0 1 1 1\nx c red\n\n", "Header contains invalid value(s)"},
    {"width_1025", "! XPM2\n1025 1 1 1\nx c red\nx\n", "Header contains invalid value(s)"},
    {"colors_257", "! XPM2\n1 1 257 1\nx c red\nx\n", "Header contains invalid value(s)"},
    {"chars_per_pixel_11", "! XPM2\n1 1 1 11\nx c red\nx\n", "Header contains invalid value(s)"},
    {"huge_header_value", "! XPM2\n99999999999999999999 1 1 1\nx c red\nx\n", "Header contains invalid value(s)"},
    {"token_after_header", "! XPM2\n1 1 1 1 7\nx c red\nx\n", "Unexpected token after header: '7'"},
    {"fewer_colour_lines", "! XPM2\n1 1 2 1\nx c red", "Expected newline before color entry 1"},
    {"empty_colour_line", "! XPM2\n1 1 2 1\nx c red\n", "Color entry 1: expected key of 1 chars, got ''"},
    {"short_key", "! XPM2\n1 1 1 3\nxy\nxyz\n", "Color entry 0: expected key of 3 chars, got 'xy'"},
    {"type_without_value", "! XPM2\n1 1 1 1\nx c\nx\n", "Missing value for color type 'c'"},
    {"five_hex_digits", "! XPM2\n1 1 1 1\nx c #12345\nx\n", "Failed to parse color value '#12345' for type 'c'"},
    {"bad_hex_digit", "! XPM2\n1 1 1 1\nx c #12G\nx\n", "Failed to parse color value '#12G' for type 'c'"},
    {"unknown_name", "! XPM2\n1 1 1 1\nx c rouge\nx\n", "Failed to parse color value 'rouge' for type 'c'"},
    {"unknown_type", "! XPM2\n1 1 1 1\nx q red\nx\n", "Unknown color type 'q'"},
    {"missing_row", "! XPM2\n1 2 1 1\nx c red\nx", "Expected newline before pixel row 1"},
    {"empty_last_row", "! XPM2\n1 2 1 1\nx c red\nx\n", "Pixel row 1 ended early at column 0 (expected 1 pixel keys)"},
    {"short_row", "! XPM2\n3 1 1 1\nx c red\nxx\n", "Pixel row 0 ended early at column 2 (expected 3 pixel keys)"},
    {"key_cut_by_line_end", "! XPM2\n2 1 1 2\nxy c red\nxyx\n", "Pixel row 0 ended early at column 1"},
    {"unknown_key", "! XPM2\n2 1 1 1\nx c red\nxo\n", "Unknown pixel key 'o' at row 0, column 1"},
    {"row_with_trailing_space", "! XPM2\n1 2 1 1\nx c red\nx \nx\n", "Expected newline before pixel row 1"},
    {"data_after_rows", "! XPM2\n1 1 1 1\nx c red\nx\nmore\n", "Unexpected data after pixel rows"},
    {"empty_text", "", "Missing or malformed XPM2 signature line"},
};

// The case name becomes part of the test name, so names must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Texts, XpmBroken, ::testing::ValuesIn(kBroken),
                         [](const auto& info) { return std::string(info.param.name); });

// A symbolic pair is skipped without setting a colour, so the entry fails at its final rank test,
// which logs nothing.
TEST_F(XpmTest, OnlySymbolicPairsFailWithoutAMessage) {
    orvo_test::LogCapture log;
    EXPECT_TRUE(decode(one("s name")).empty());
    EXPECT_EQ(log.text().find("[Xpm]"), std::string::npos) << log.text();
}

// EXPECT_DEATH runs its statement in a child process, so the decoder here is untouched and can be
// taken one step further between the checks.
TEST_F(XpmTest, MisuseStopsTheSystem) {
    EXPECT_DEATH(xpm_alloc(nullptr), "orvo_check failed");
    text_ = one("c red");
    xpm_ = xpm_alloc(text_.c_str());
    EXPECT_DEATH(xpm_get_header_data(xpm_), "orvo_check failed");
    EXPECT_DEATH(xpm_decode_colors(xpm_), "orvo_check failed");
    ASSERT_TRUE(xpm_decode_header(xpm_));
    EXPECT_DEATH(xpm_decode_pixels(xpm_, XpmPixelFormatBGRA8888, nullptr), "orvo_check failed");
    ASSERT_TRUE(xpm_decode_colors(xpm_));
    // XpmPixelFormatCount is 2, the first value outside the valid formats.
    EXPECT_DEATH(xpm_decode_pixels(xpm_, XpmPixelFormatCount, nullptr), "orvo_check failed");
    // A null size pointer is allowed; the size is then not reported.
    void* pixels = xpm_decode_pixels(xpm_, XpmPixelFormatLA88, nullptr);
    EXPECT_NE(pixels, nullptr);
    orvo_free(pixels);
}

} // namespace
