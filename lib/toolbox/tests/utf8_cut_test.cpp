// Cutting UTF-8 text: a cut never lands inside a character, for characters of every length and at
// every offset, and text that is not UTF-8 is still cut to the limit.
#include <toolbox/utf8_cut.h>

#include <core/string.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf8Cut, CutsAtCharacterBoundaries) {
    struct Row {
        std::string text;
        size_t max;
        std::string expected;
    };
    const std::string e_acute = "\xC3\xA9"; // 2 bytes
    const std::string euro = "\xE2\x82\xAC"; // 3 bytes
    const std::string tomato = "\xF0\x9F\x8D\x85"; // 4 bytes
    const Row rows[] = {
        {"plain", 10, "plain"},
        {"plain", 3, "pla"},
        {"plain", 0, ""},
        {"a" + e_acute, 2, "a"},
        {"a" + e_acute, 3, "a" + e_acute},
        {"ab" + euro, 3, "ab"},
        {"ab" + euro, 4, "ab"},
        {"ab" + euro, 5, "ab" + euro},
        {tomato + tomato, 4, tomato},
        {tomato + tomato, 5, tomato},
        {tomato + tomato, 7, tomato},
        {tomato + tomato, 8, tomato + tomato},
        {tomato, 3, ""},
        // Not UTF-8: a run of continuation bytes is cut like bytes
        {"\x80\x80\x80\x80\x80\x80", 5, "\x80\x80\x80\x80\x80"},
    };
    for(const Row& row : rows) {
        SCOPED_TRACE(row.text + " max " + std::to_string(row.max));
        EXPECT_EQ(utf8_cut_length(row.text.data(), row.text.size(), row.max), row.expected.size());
        std::string s = row.text;
        utf8_cut(s, row.max);
        EXPECT_EQ(s, row.expected);
        char out[16];
        utf8_copy_cut(out, row.max + 1, row.text.c_str());
        EXPECT_EQ(std::string(out), row.expected);
        OrvoString* o = orvo_string_alloc_set_str(row.text.c_str());
        utf8_string_cut(o, row.max);
        EXPECT_EQ(std::string(orvo_string_get_cstr(o)), row.expected);
        orvo_string_free(o);
    }
}

TEST(Utf8Cut, EveryLimitOverMixedTextGivesValidText) {
    const std::string text = "F\xC3\xB6"
                             "cus \xE2\x82\xAC\xF0\x9F\x8D\x85 t\xC3\xA9xt";
    for(size_t max = 0; max <= text.size(); max++) {
        std::string s = text;
        utf8_cut(s, max);
        ASSERT_LE(s.size(), max);
        // Ends at a boundary: the byte behind the cut is no continuation byte
        if(s.size() < text.size()) {
            EXPECT_NE(static_cast<unsigned char>(text[s.size()]) & 0xC0, 0x80) << max;
        }
        // And no shorter than it must be
        EXPECT_GE(s.size() + 3, max) << max;
    }
}

} // namespace
