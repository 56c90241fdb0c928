// Header list, method rules and status line: tables of accepted and refused texts, the list's
// lookup and replacement rules, and the checks on wrong use.
#include "http.h"

#include <core/log_test_support.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

HeaderPairs pairs_of(HttpHeaders* headers) {
    HeaderPairs out;
    for(size_t i = 0; i < http_headers_get_count(headers); i++) {
        const HttpHeader* header = http_headers_get_by_index(headers, i);
        out.emplace_back(orvo_string_get_cstr(header->key), orvo_string_get_cstr(header->value));
    }
    return out;
}

class HttpHeadersTest : public ::testing::Test {
protected:
    void SetUp() override {
        orvo_test::runtime_init();
        headers_ = http_headers_alloc();
    }
    void TearDown() override {
        http_headers_free(headers_);
    }
    HttpHeaders* headers_ = nullptr;
};

struct ParseCase {
    const char* name;
    std::string text;
    bool ok;
    HeaderPairs expected; // what the list holds afterwards (also after a failure)
};

TEST_F(HttpHeadersTest, ParsesRawHeaderLines) {
    const std::vector<ParseCase> cases = {
        {"one line", "Content-Type: text/html\r\n", true, {{"Content-Type", "text/html"}}},
        {"outer blanks dropped", "Content-Type:  text/plain \r\n", true, {{"Content-Type", "text/plain"}}},
        {"tabs are blanks", "A:\t\tx\t\r\n", true, {{"A", "x"}}},
        {"inner blanks kept", "X-Words: two  words\r\n", true, {{"X-Words", "two  words"}}},
        {"inner and trailing", "X: a b  \r\n", true, {{"X", "a b"}}},
        {"empty value", "X-Empty:\r\n", true, {{"X-Empty", ""}}},
        {"blank-only value", "X-Empty:   \r\n", true, {{"X-Empty", ""}}},
        {"key case kept", "cOnTeNt-LeNgTh: 5\r\n", true, {{"cOnTeNt-LeNgTh", "5"}}},
        {"colon in value", "Date: 12:30:00\r\n", true, {{"Date", "12:30:00"}}},
        {"duplicates kept in order",
         "Set-Cookie: a=1\r\nSet-Cookie: b=2\r\n",
         true,
         {{"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}}},
        {"empty line ends the head", "A: 1\r\n\r\nB: 2\r\n", true, {{"A", "1"}}},
        {"anything after the empty line ignored", "A: 1\r\n\r garbage", true, {{"A", "1"}}},
        {"unfinished last line dropped", "A: 1\r\nB: 2", true, {{"A", "1"}}},
        {"CR without LF at the end dropped", "A: 1\r", true, {}},
        {"empty text", "", true, {}},
        {"colon first", ": x\r\n", false, {}},
        {"space in key", "Bad Key: x\r\n", false, {}},
        {"space before colon", "Key : x\r\n", false, {}},
        {"no colon", "NoColon\r\n", false, {}},
        {"bare LF line end", "A: 1\nB: 2\r\n", false, {}},
        {"bare LF after blanks", "A: 1 \nB: 2\r\n", false, {}},
        {"bare LF line end after a good line", "A: 1\r\nB: 2\n", false, {{"A", "1"}}},
        {"folded continuation", "A: 1\r\n more\r\n", false, {{"A", "1"}}},
        {"LF after the colon", "A:\n", false, {}},
        {"VT after the colon", "A: \v\r\n", false, {}},
        {"CR followed by other byte", "A: 1\rX", false, {}},
        {"keeps what came before a failure", "A: 1\r\nB: 2\r\nbad\r\n", false, {{"A", "1"}, {"B", "2"}}},
    };
    for(const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(http_headers_parse(headers_, c.text.data(), c.text.size()), c.ok);
        EXPECT_EQ(pairs_of(headers_), c.expected);
    }
}

TEST_F(HttpHeadersTest, ParseEmptiesTheListFirstAndStopsAtTheGivenSize) {
    http_headers_set(headers_, "Old", "1");
    const std::string text = "A: 1\r\nB: 2\r\n";
    ASSERT_TRUE(http_headers_parse(headers_, text.data(), 6)); // only the first line
    EXPECT_EQ(pairs_of(headers_), (HeaderPairs{{"A", "1"}}));
}

TEST_F(HttpHeadersTest, RefusesANulInsteadOfCuttingTheTextShort) {
    const std::string text("A: 1\r\nB: x\0y\r\n", 14);
    EXPECT_FALSE(http_headers_parse(headers_, text.data(), text.size()));
    EXPECT_EQ(pairs_of(headers_), (HeaderPairs{{"A", "1"}}));
}

TEST_F(HttpHeadersTest, GetFindsTheLastMatchIgnoringCase) {
    const std::string text = "Content-Type: a\r\ncontent-type: b\r\nOther: c\r\n";
    ASSERT_TRUE(http_headers_parse(headers_, text.data(), text.size()));
    const HttpHeader* header = http_headers_get(headers_, "CONTENT-TYPE");
    ASSERT_NE(header, nullptr);
    EXPECT_STREQ(orvo_string_get_cstr(header->value), "b");
    EXPECT_EQ(http_headers_get(headers_, "Content"), nullptr);
    EXPECT_EQ(http_headers_get(headers_, "Content-Type-X"), nullptr);
}

TEST_F(HttpHeadersTest, SetReplacesTheLastMatchOrAppends) {
    const std::string text = "Content-Type: a\r\ncontent-type: b\r\n";
    ASSERT_TRUE(http_headers_parse(headers_, text.data(), text.size()));
    http_headers_set(headers_, "Content-Type", "c");
    http_headers_set(headers_, "X-New", "d");
    EXPECT_EQ(pairs_of(headers_), (HeaderPairs{{"Content-Type", "a"}, {"Content-Type", "c"}, {"X-New", "d"}}));
}

TEST_F(HttpHeadersTest, WrongUseStopsTheSystem) {
    EXPECT_DEATH(http_headers_get_by_index(headers_, 0), "orvo_check failed");
    EXPECT_DEATH(http_headers_parse(nullptr, "", 0), "orvo_check failed");
    EXPECT_DEATH(http_headers_parse(headers_, nullptr, 0), "orvo_check failed");
    EXPECT_DEATH(http_headers_get(headers_, nullptr), "orvo_check failed");
    EXPECT_DEATH(http_headers_set(headers_, "A", nullptr), "orvo_check failed");
    EXPECT_DEATH(http_headers_free(nullptr), "orvo_check failed");
}

TEST(HttpMethodTest, Validity) {
    orvo_test::runtime_init();
    const std::vector<std::pair<const char*, bool>> cases = {
        {"GET", true},   {"patch", true},    {"M1", true},    {"", false},          {"GE T", false},
        {"GET/", false}, {"GET\r\n", false}, {"P-UT", false}, {"\xc3\x89T", false},
    };
    for(const auto& [method, valid] : cases) {
        SCOPED_TRACE(method);
        EXPECT_EQ(http_method_is_valid(method), valid);
    }
    EXPECT_DEATH(http_method_is_valid(nullptr), "orvo_check failed");
}

TEST(HttpMethodTest, Normalisation) {
    orvo_test::runtime_init();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"get", "GET"},   {"gEt", "GET"},         {"post", "POST"},   {"Put", "PUT"},     {"delete", "DELETE"},
        {"head", "HEAD"}, {"options", "OPTIONS"}, {"patch", "patch"}, {"Patch", "Patch"}, {"gets", "gets"},
        {"", ""},
    };
    for(const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        std::string text = input;
        http_method_normalize(text.data());
        EXPECT_EQ(text, expected);
    }
}

struct StatusCase {
    const char* name;
    std::string text;
    bool ok;
    uint32_t status;
    std::string status_text;
    std::string headers;
};

TEST(HttpResponseTest, ParsesTheStatusLine) {
    orvo_test::runtime_init();
    const std::vector<StatusCase> cases = {
        {"ok with a header", "HTTP/1.0 200 OK\r\nA: b\r\n\r\n", true, 200, "OK", "A: b\r\n\r\n"},
        {"long reason", "HTTP/1.1 404 Not Found\r\n", true, 404, "Not Found", ""},
        {"empty reason", "HTTP/1.1 204 \r\n\r\n", true, 204, "", "\r\n"},
        {"exactly the minimum", "HTTP/1.0 500 \r\n", true, 500, "", ""},
        {"any digits for the version", "HTTP/9.9 999 X\r\n", true, 999, "X", ""},
        {"no space after the code", "HTTP/1.1 200\r\nA: b\r\n", false, 200, "", ""},
        {"too short", "HTTP/1.1 200\r\n", false, 0, "", ""},
        {"one-digit version", "HTTP/2 200 OK\r\n\r\n", false, 0, "", ""},
        {"lower-case protocol", "http/1.1 200 OK\r\n", false, 0, "", ""},
        {"letters in the code", "HTTP/1.1 2x0 OK\r\n", false, 0, "", ""},
        {"two-digit code", "HTTP/1.1 20 OK\r\n\r\n", false, 0, "", ""},
        {"no CR", "HTTP/1.1 200 OK and more\n", false, 200, "", ""},
        {"CR without LF", "HTTP/1.1 200 OK\rX-and-more", false, 200, "", ""},
        {"CR at the very end", "HTTP/1.1 200 OK\r", false, 200, "", ""},
    };
    for(const StatusCase& c : cases) {
        SCOPED_TRACE(c.name);
        HttpResponse response;
        http_response_init(&response);
        EXPECT_EQ(http_response_parse(&response, c.text.data(), c.text.size()), c.ok);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(std::string(response.status_text.first_char, response.status_text.length), c.status_text);
        EXPECT_EQ(std::string(response.headers.first_char, response.headers.length), c.headers);
        if(c.ok) {
            // The slices point into the parsed text, not into a copy.
            EXPECT_EQ(response.headers.first_char + response.headers.length, c.text.data() + c.text.size());
        }
    }
}

TEST(HttpResponseTest, InitGivesEmptySlices) {
    HttpResponse response;
    response.status = 7;
    http_response_init(&response);
    EXPECT_EQ(response.status, 0u);
    EXPECT_EQ(response.status_text.length, 0u);
    EXPECT_STREQ(response.status_text.first_char, "");
    EXPECT_STREQ(response.headers.first_char, "");
}

} // namespace
