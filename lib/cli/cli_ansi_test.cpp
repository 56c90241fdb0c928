// ANSI key parser: byte sequences and the keys they complete.
#include "cli_ansi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Key {
    int modifiers;
    int key;
    bool operator==(const Key&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Key& k) {
    return os << "{mod " << k.modifiers << ", key " << k.key << "}";
}

/** Feeds every byte; a trailing timeout is applied when `timeout` is set. */
std::vector<Key> parse(const std::string& bytes, bool timeout) {
    CliAnsiParser* parser = cli_ansi_parser_alloc();
    std::vector<Key> keys;
    for(char c : bytes) {
        CliAnsiParserResult r = cli_ansi_parser_feed(parser, c);
        if(r.is_done) keys.push_back({r.result.modifiers, r.result.key});
    }
    if(timeout) {
        CliAnsiParserResult r = cli_ansi_parser_feed_timeout(parser);
        if(r.is_done) keys.push_back({r.result.modifiers, r.result.key});
    }
    cli_ansi_parser_free(parser);
    return keys;
}

TEST(CliAnsiParser, SequencesGiveTheirKeys) {
    struct Case {
        const char* name;
        std::string bytes;
        bool timeout;
        std::vector<Key> keys;
    } cases[] = {
        {"plain letters", "ab", false, {{0, 'a'}, {0, 'b'}}},
        {"control bytes", std::string("\x03\x04\x09\x0d\x7f", 5), false, {{0, 3}, {0, 4}, {0, 9}, {0, 13}, {0, 127}}},
        {"up", "\x1b[A", false, {{0, CliKeyUp}}},
        {"down", "\x1b[B", false, {{0, CliKeyDown}}},
        {"right", "\x1b[C", false, {{0, CliKeyRight}}},
        {"left", "\x1b[D", false, {{0, CliKeyLeft}}},
        {"end", "\x1b[F", false, {{0, CliKeyEnd}}},
        {"home", "\x1b[H", false, {{0, CliKeyHome}}},
        {"ctrl+left", "\x1b[1;5D", false, {{CliModKeyCtrl, CliKeyLeft}}},
        {"ctrl+right", "\x1b[1;5C", false, {{CliModKeyCtrl, CliKeyRight}}},
        {"alt+up", "\x1b[1;3A", false, {{CliModKeyAlt, CliKeyUp}}},
        {"shift counts as alt", "\x1b[1;2A", false, {{CliModKeyAlt, CliKeyUp}}},
        {"meta+home", "\x1b[1;9H", false, {{CliModKeyMeta, CliKeyHome}}},
        {"alt+x", "\x1bx", false, {{CliModKeyAlt, 'x'}}},
        {"double escape", "\x1b\x1b", false, {{0, CliKeyEsc}}},
        {"lone escape after silence", "\x1b", true, {{0, CliKeyEsc}}},
        {"partial sequence dropped after silence", "\x1b[1", true, {}},
        {"delete key: 3 ends the sequence, ~ is typed", "\x1b[3~", false, {{0, CliKeyUnrecognized}, {0, '~'}}},
        {"unknown final after ESC [ 1", "\x1b[1x", false, {{0, CliKeyUnrecognized}}},
        {"unknown letter after modifiers", "\x1b[1;5Z", false, {{CliModKeyCtrl, CliKeyUnrecognized}}},
        {"parser idle after a key", "\x1b[Aq", false, {{0, CliKeyUp}, {0, 'q'}}},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse(c.bytes, c.timeout), c.keys);
    }
}

} // namespace
