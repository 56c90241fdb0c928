// Argument helpers: words, quoted words, integers, usage lines and the Ctrl+C poll.
#include "args.h"

#include <core/event_loop_test_support.h>
#include <core/string.h>

#include <gtest/gtest.h>

#include <string>

namespace {

struct Text {
    explicit Text(const char* text) : s(orvo_string_alloc_set_str(text)) {}
    ~Text() {
        orvo_string_free(s);
    }
    std::string str() const {
        return orvo_string_get_cstr(s);
    }
    OrvoString* s;
};

struct WordCase {
    const char* input;
    bool quoted;
    bool ok;
    const char* word;
    const char* rest;
};

TEST(CliArgs, ReadsPlainAndQuotedWords) {
    const WordCase cases[] = {
        {"x y", false, true, "x", "y"},
        {"x   y  z \r\n", false, true, "x", "y  z"},
        {"single", false, true, "single", ""},
        {"", false, false, "", ""},
        {" leading", false, false, "", " leading"},
        {"\"a b\" c", false, true, "\"a", "b\" c"},
        {"\"a b\" c", true, true, "a b", "c"},
        {"\"a b", true, false, "", "\"a b"},
        {"x y", true, true, "x", "y"},
        {"\"\" rest", true, true, "", "rest"},
        {"\"", true, true, "\"", ""},
        {"\"quoted\"", true, true, "quoted", ""},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.input);
        Text args(c.input);
        Text word("");
        bool ok = c.quoted ? args_read_probably_quoted_string_and_trim(args.s, word.s)
                           : args_read_string_and_trim(args.s, word.s);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(word.str(), c.word);
        EXPECT_EQ(args.str(), c.rest);
    }
}

TEST(CliArgs, ReadsIntegersInEveryBase) {
    struct IntCase {
        const char* input;
        bool ok;
        uint32_t value;
        const char* rest;
    } cases[] = {
        {"12x 5", true, 12, "5"},
        {"x 5", false, 0, "x 5"},
        {"0x1F rest", true, 0x1F, "rest"},
        {"0b101", true, 5, ""},
        {"017 a", true, 15, "a"},
        {"-3 a", true, static_cast<uint32_t>(-3), "a"},
        {"99999999999 a", false, 0, "99999999999 a"},
        {"", false, 0, ""},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.input);
        Text args(c.input);
        uint32_t value = 0;
        EXPECT_EQ(args_read_int_and_trim(args.s, &value), c.ok);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(args.str(), c.rest);
    }
}

TEST(CliArgs, FirstWordLength) {
    Text a("abc def");
    Text b("abcdef");
    Text c("");
    EXPECT_EQ(args_get_first_word_length(a.s), 3U);
    EXPECT_EQ(args_get_first_word_length(b.s), 6U);
    EXPECT_EQ(args_get_first_word_length(c.s), 0U);
}

TEST(CliArgs, CtrlCPollConsumesOneByteAndSeesBrokenPipes) {
    PipeSideBundle bundle = pipe_alloc(64, 1);
    const char bytes[] = {'a', 3, 'b'};
    ASSERT_EQ(pipe_send(bundle.alices_side, bytes, sizeof(bytes)), sizeof(bytes));
    EXPECT_FALSE(cli_is_pipe_broken_or_is_etx_next_char(bundle.bobs_side));
    EXPECT_TRUE(cli_is_pipe_broken_or_is_etx_next_char(bundle.bobs_side));
    EXPECT_FALSE(cli_is_pipe_broken_or_is_etx_next_char(bundle.bobs_side));
    EXPECT_EQ(pipe_bytes_available(bundle.bobs_side), 0U);
    EXPECT_FALSE(cli_is_pipe_broken_or_is_etx_next_char(bundle.bobs_side));
    pipe_free(bundle.alices_side);
    EXPECT_TRUE(cli_is_pipe_broken_or_is_etx_next_char(bundle.bobs_side));
    pipe_free(bundle.bobs_side);
}

} // namespace
