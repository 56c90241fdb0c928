// Key events of the command shell and the parser that turns a terminal's bytes into them.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    CliModKeyNo = 0,
    CliModKeyAlt = 2,
    CliModKeyCtrl = 4,
    CliModKeyMeta = 8,
} CliModKey;

typedef enum {
    CliKeyUnrecognized = 0,
    CliKeySOH = 1,
    CliKeyETX = 3,
    CliKeyEOT = 4,
    CliKeyBell = 7,
    CliKeyBackspace = 8,
    CliKeyTab = 9,
    CliKeyLF = 10,
    CliKeyFF = 12,
    CliKeyCR = 13,
    CliKeyETB = 23,
    CliKeyEsc = 27,
    CliKeyUS = 31,
    CliKeySpace = 32,
    CliKeyDEL = 127,
    CliKeySpecial = 128,
    CliKeyLeft = 129,
    CliKeyRight = 130,
    CliKeyUp = 131,
    CliKeyDown = 132,
    CliKeyHome = 133,
    CliKeyEnd = 134,
} CliKey;

typedef struct {
    CliModKey modifiers;
    CliKey key;
} CliKeyCombo;

typedef struct {
    bool is_done;
    CliKeyCombo result;
} CliAnsiParserResult;

typedef enum {
    CliAnsiParserStateIdle = 0,
    CliAnsiParserStateEscape = 1, /**< after ESC */
    CliAnsiParserStateEscapeBrace = 2, /**< after ESC [ */
    CliAnsiParserStateEscapeBraceOne = 3, /**< after ESC [ 1 */
    CliAnsiParserStateEscapeBraceOneSemicolon = 4, /**< after ESC [ 1 ; */
    CliAnsiParserStateEscapeBraceOneSemicolonModifiers = 5, /**< waiting for the final letter */
} CliAnsiParserState;

typedef struct CliAnsiParser CliAnsiParser;

CliAnsiParser* cli_ansi_parser_alloc(void);
void cli_ansi_parser_free(CliAnsiParser* parser);

/** Feeds one byte. A completed key returns the parser to idle. */
CliAnsiParserResult cli_ansi_parser_feed(CliAnsiParser* parser, char c);

/** After 10 ms of silence: a lone ESC completes as the key Esc; any other partial sequence is
 * dropped (is_done false). The parser is idle afterwards. */
CliAnsiParserResult cli_ansi_parser_feed_timeout(CliAnsiParser* parser);

CliAnsiParserState cli_ansi_parser_get_state(const CliAnsiParser* parser);

#ifdef __cplusplus
}
#endif
