// ANSI key parser of the command shell: plain bytes, ESC, ESC x (Alt+x), ESC [ A..H and
// ESC [ 1 ; <modifier> <letter>.
#include "cli_ansi.h"

#include <core/check.h>
#include <core/memmgr.h>

struct CliAnsiParser {
    CliAnsiParserState state;
    CliModKey modifiers;
};

namespace {

CliAnsiParserResult done(CliAnsiParser* parser, CliKey key, CliModKey modifiers = CliModKeyNo) {
    parser->state = CliAnsiParserStateIdle;
    parser->modifiers = CliModKeyNo;
    return CliAnsiParserResult{.is_done = true, .result = {.modifiers = modifiers, .key = key}};
}

constexpr CliAnsiParserResult kPending = {.is_done = false, .result = {CliModKeyNo, CliKeyUnrecognized}};

/** The cursor key of a final letter, or Unrecognized. */
CliKey cursor_key(char c) {
    switch(c) {
    case 'A':
        return CliKeyUp;
    case 'B':
        return CliKeyDown;
    case 'C':
        return CliKeyRight;
    case 'D':
        return CliKeyLeft;
    case 'F':
        return CliKeyEnd;
    case 'H':
        return CliKeyHome;
    default:
        return CliKeyUnrecognized;
    }
}

} // namespace

CliAnsiParser* cli_ansi_parser_alloc(void) {
    auto* parser = static_cast<CliAnsiParser*>(orvo_malloc(sizeof(CliAnsiParser)));
    parser->state = CliAnsiParserStateIdle;
    parser->modifiers = CliModKeyNo;
    return parser;
}

void cli_ansi_parser_free(CliAnsiParser* parser) {
    orvo_check(parser);
    orvo_free(parser);
}

CliAnsiParserState cli_ansi_parser_get_state(const CliAnsiParser* parser) {
    return parser->state;
}

CliAnsiParserResult cli_ansi_parser_feed(CliAnsiParser* parser, char c) {
    orvo_check(parser);
    switch(parser->state) {
    case CliAnsiParserStateIdle:
        if(c == CliKeyEsc) {
            parser->state = CliAnsiParserStateEscape;
            return kPending;
        }
        return done(parser, static_cast<CliKey>(static_cast<uint8_t>(c)));

    case CliAnsiParserStateEscape:
        if(c == CliKeyEsc) return done(parser, CliKeyEsc);
        if(c == '[') {
            parser->state = CliAnsiParserStateEscapeBrace;
            return kPending;
        }
        return done(parser, static_cast<CliKey>(static_cast<uint8_t>(c)), CliModKeyAlt);

    case CliAnsiParserStateEscapeBrace:
        if(c == '1') {
            parser->state = CliAnsiParserStateEscapeBraceOne;
            return kPending;
        }
        return done(parser, cursor_key(c));

    case CliAnsiParserStateEscapeBraceOne:
        if(c == ';') {
            parser->state = CliAnsiParserStateEscapeBraceOneSemicolon;
            return kPending;
        }
        return done(parser, CliKeyUnrecognized);

    case CliAnsiParserStateEscapeBraceOneSemicolon:
        if(c >= '0' && c <= '9') {
            // The terminal sends 1 + the modifier bits; dropping bit 0 leaves Alt 2, Ctrl 4, Meta 8.
            parser->modifiers = static_cast<CliModKey>((c - '0') & ~1);
            parser->state = CliAnsiParserStateEscapeBraceOneSemicolonModifiers;
            return kPending;
        }
        return done(parser, CliKeyUnrecognized);

    case CliAnsiParserStateEscapeBraceOneSemicolonModifiers:
        return done(parser, cursor_key(c), parser->modifiers);
    }
    return done(parser, CliKeyUnrecognized);
}

CliAnsiParserResult cli_ansi_parser_feed_timeout(CliAnsiParser* parser) {
    orvo_check(parser);
    if(parser->state == CliAnsiParserStateEscape) return done(parser, CliKeyEsc);
    parser->state = CliAnsiParserStateIdle;
    parser->modifiers = CliModKeyNo;
    return kPending;
}
