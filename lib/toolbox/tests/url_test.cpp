/*
 * Parses URLs and compares the text of each part with the expected value. The cases cover
 * normalising and percent-encoding, defaults for absent parts, refusal of malformed text and reuse
 * of one Url for several parses. All tests read the parts through the same slice helper, and each
 * Url is owned by a small wrapper that frees it when the test leaves its scope.
 */
#include <toolbox/url.h>

#include "toolbox_test_util.h"

#include <gtest/gtest.h>

#include <string>

using namespace toolbox_test;

namespace {

// Copies by length, since a slice need not end with a NUL.
std::string part(const Url* url, UrlPartId id) {
    const StringSlice* s = url_get_part(url, id);
    return std::string(s->first_char, s->length);
}

struct UrlPtr {
    // Allocated by the initialiser and freed by the destructor, so a failing ASSERT that leaves
    // the test early still releases it. A copy would free the same Url twice, so pass it by
    // reference.
    Url* url = url_alloc();
    ~UrlPtr() {
        url_free(url);
    }
};

TEST(ToolboxUrlTest, ParsesAndEncodesEveryPart) {
    UrlPtr u;
    // Protocol and host become lower case, while path and fragment keep theirs. Blanks turn into
    // %20. The port belongs to host and origin but not to hostname, and the request is the href
    // without the hash.
    ASSERT_TRUE(url_parse(u.url, "HTTP://Example.com:8080/a path/x?q=1 2#Frag"));
    EXPECT_EQ(str(u.url->source), "http://example.com:8080/a%20path/x?q=1%202#Frag");
    EXPECT_EQ(part(u.url, UrlPartIdHref), "http://example.com:8080/a%20path/x?q=1%202#Frag");
    EXPECT_EQ(part(u.url, UrlPartIdRequest), "http://example.com:8080/a%20path/x?q=1%202");
    EXPECT_EQ(part(u.url, UrlPartIdOrigin), "http://example.com:8080");
    EXPECT_EQ(part(u.url, UrlPartIdProtocol), "http:");
    EXPECT_EQ(part(u.url, UrlPartIdHost), "example.com:8080");
    EXPECT_EQ(part(u.url, UrlPartIdHostname), "example.com");
    EXPECT_EQ(part(u.url, UrlPartIdPort), "8080");
    EXPECT_EQ(part(u.url, UrlPartIdPathname), "/a%20path/x");
    EXPECT_EQ(part(u.url, UrlPartIdSearch), "?q=1%202");
    EXPECT_EQ(part(u.url, UrlPartIdHash), "#Frag");
}

TEST(ToolboxUrlTest, AbsentPartsAndDefaults) {
    // A missing path becomes "/", inserted before "?" or "#". An existing %41 is neither decoded
    // nor encoded again, and the two UTF-8 bytes of the accented letter are encoded one by one.
    struct {
        const char* text;
        const char* href;
        const char* host;
        const char* pathname;
        const char* search;
        const char* hash;
    } cases[] = {
        {"https://host", "https://host/", "host", "/", "", ""},
        {"mqtt://broker.local:1883", "mqtt://broker.local:1883/", "broker.local:1883", "/", "", ""},
        {"http://h?x", "http://h/?x", "h", "/", "?x", ""},
        {"http://h#top", "http://h/#top", "h", "/", "", "#top"},
        {"http://h/p/%41", "http://h/p/%41", "h", "/p/%41", "", ""},
        {"http://h/caf\xc3\xa9", "http://h/caf%C3%A9", "h", "/caf%C3%A9", "", ""},
    };
    for(const auto& c : cases) {
        UrlPtr u;
        ASSERT_TRUE(url_parse(u.url, c.text)) << c.text;
        EXPECT_EQ(part(u.url, UrlPartIdHref), c.href) << c.text;
        EXPECT_EQ(part(u.url, UrlPartIdHost), c.host) << c.text;
        EXPECT_EQ(part(u.url, UrlPartIdPathname), c.pathname) << c.text;
        EXPECT_EQ(part(u.url, UrlPartIdSearch), c.search) << c.text;
        EXPECT_EQ(part(u.url, UrlPartIdHash), c.hash) << c.text;
    }
}

TEST(ToolboxUrlTest, RefusesMalformedUrls) {
    const char* bad[] = {
        "example.com/x", // no "//"
        "ht1p://host", // digit in the protocol
        "http://host:99999/", // port out of range
        "http://host:123456", // six digits
        "http://host:", // empty port
        "http://", // required hostname missing
        "://host", // empty protocol
        "http//host", // protocol without ':'
        "http://ho st/", // blank in the host name
        "http://host:8a/", // port with a letter
        "",
    };
    for(const char* text : bad) {
        UrlPtr u;
        EXPECT_FALSE(url_parse(u.url, text)) << text;
        // UrlPartIdMax is one past the last part. A failed parse must leave all parts empty,
        // including those recognised before the mistake was found.
        for(int id = 0; id < UrlPartIdMax; id++) {
            EXPECT_EQ(url_get_part(u.url, static_cast<UrlPartId>(id))->length, 0u) << text;
        }
    }
}

TEST(ToolboxUrlTest, ReparseResetsPreviousParts) {
    UrlPtr u;
    ASSERT_TRUE(url_parse(u.url, "http://a:1/b?c#d"));
    // Reuses the same Url on purpose: port and hash of the first text must not survive a second
    // one that has neither.
    ASSERT_TRUE(url_parse(u.url, "http://x"));
    EXPECT_EQ(part(u.url, UrlPartIdPort), "");
    EXPECT_EQ(part(u.url, UrlPartIdHash), "");
    EXPECT_EQ(part(u.url, UrlPartIdOrigin), "http://x");
    // A failed parse also clears the parts of the previous successful one.
    EXPECT_FALSE(url_parse(u.url, "nope"));
    EXPECT_EQ(part(u.url, UrlPartIdHostname), "");
}

TEST(ToolboxUrlDeathTest, PartIdOutOfRangeStops) {
    UrlPtr u;
    // The first id that is out of range, which catches a check that is off by one.
    EXPECT_CRASH(url_get_part(u.url, UrlPartIdMax));
}

} // namespace
