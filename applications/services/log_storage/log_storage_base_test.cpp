// The log ring: what a snapshot holds before and after wrapping, and pieces too big to keep.
#include "log_storage_base_internal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks the ring by writing pieces with capture() and comparing the joined snapshot text, first
// on small rings with hand-picked wrap points, then on a long run of numbered lines.
// snapshot_text() copies both chunks in order, oldest first. The chunks point into the ring's own
// buffer, so the text has to be taken before the ring is deinitialised.
std::string snapshot_text(const LogStorageBase& base) {
    LogStorageBaseSnapshot s;
    log_storage_base_internal_snapshot(&base, &s);
    std::string out;
    for(const auto& c : s.chunks) out.append(reinterpret_cast<const char*>(c.data), c.length);
    return out;
}

void capture(LogStorageBase& base, const std::string& text) {
    log_storage_base_internal_capture(&base, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

TEST(LogStorageBase, SnapshotsOfWrittenPieces) {
    struct Case {
        const char* what;
        size_t size;
        std::vector<std::string> pieces;
        std::string expect;
    };
    // Sizes are chosen so the write position lands on a known byte. In the cut-off case, 9 bytes
    // go into a ring of 10, then 5 more: one fits at the end, four wrap, and the write position is
    // 4. The newlines at 5 and 1 bound the result, so it is bytes 6 to 9 followed by 0 to 1,
    // "cc\ndd\n".
    const std::vector<Case> cases = {
        {"nothing", 16, {}, ""},
        {"no newline yet", 16, {"abc"}, ""},
        {"a trailing partial line is left out", 16, {"one\n", "two\n", "thr"}, "one\ntwo\n"},
        {"exactly full", 8, {"abc\n", "def\n"}, "abc\ndef\n"},
        {"wrapped: cut-off lines at both ends are left out", 10, {"aa\nbb\ncc\n", "dd\nee"}, "cc\ndd\n"},
        {"wrapped in two chunks", 10, {"aaaaaaa\n", "bb\ncc\nd"}, "bb\ncc\n"},
        {"wrapped without any newline", 4, {"abc", "def"}, ""},
        {"wrapped with one newline only", 6, {"abc\nd", "efgh"}, ""},
        {"a piece bigger than the ring is dropped", 8, {"ok\n", "0123456789\n"}, "ok\n"},
    };
    for(const Case& c : cases) {
        LogStorageBase base;
        log_storage_base_internal_init(&base, c.size);
        for(const std::string& p : c.pieces) capture(base, p);
        EXPECT_EQ(snapshot_text(base), c.expect) << c.what;
        log_storage_base_internal_deinit(&base);
    }
}

// A long run of numbered lines through a 16 KiB ring: the snapshot is the newest whole lines, in
// order, with nothing torn.
TEST(LogStorageBase, LongRunKeepsTheNewestWholeLines) {
    LogStorageBase base;
    log_storage_base_internal_init(&base, 0x4000);
    for(int i = 0; i < 5000; i++) capture(base, "line " + std::to_string(i) + "\r\n");
    // Longer than the 16384-byte ring, so it must leave no trace: the newest line stays 4999.
    capture(base, std::string(20000, 'x'));
    const std::string text = snapshot_text(base);
    ASSERT_FALSE(text.empty());
    EXPECT_LE(text.size(), 0x4000u);
    EXPECT_EQ(text.rfind("line 4999\r\n"), text.size() - 11);
    // -1 accepts any number on the first line, since the oldest surviving line depends on where
    // the ring wrapped.
    int expect = -1;
    size_t pos = 0;
    while(pos < text.size()) {
        const size_t end = text.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos);
        const int n = std::stoi(text.substr(pos + 5, end - pos - 5));
        if(expect >= 0) {
            EXPECT_EQ(n, expect);
        }
        expect = n + 1;
        pos = end + 2;
    }
    EXPECT_EQ(expect, 5000);
    log_storage_base_internal_deinit(&base);
}

} // namespace
