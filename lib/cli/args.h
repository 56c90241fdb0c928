// Argument helpers shared by command callbacks. The arguments are an OrvoString that the helpers
// consume from the front; trimming removes spaces, "\n", "\r" and "\t" at both ends.
#pragma once

#include <containers/pipe.h>
#include <core/string.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Characters removed by trimming. */
#define ARGS_TRIM_CHARS " \r\n\t"

/** Position of the first space, or the whole length. */
size_t args_get_first_word_length(OrvoString* args);

/** Moves the first word into `word`, removes it from `args` and trims the rest; false (nothing
 * changed) when the first word is empty. */
bool args_read_string_and_trim(OrvoString* args, OrvoString* word);

/** As args_read_string_and_trim, except that a text starting with a double quote (and at least two
 * characters long) gives the text up to the next double quote; an unclosed quote gives false and
 * leaves `args` unchanged. */
bool args_read_probably_quoted_string_and_trim(OrvoString* args, OrvoString* word);

/** Parses the start of the text as a signed 32-bit integer (base from the prefix: "0x", "0b", leading
 * 0, else decimal; the parse stops at the first non-digit). On success stores it, removes the whole
 * first word and trims the rest; false (nothing changed) otherwise. */
bool args_read_int_and_trim(OrvoString* args, uint32_t* value);

/** "%s: illegal option -- %s\r\nusage: %s %s" when `arg` is given, else "usage: %s %s". NULL cmd or
 * usage stops the system. */
void cli_print_usage(const char* cmd, const char* usage, const char* arg);

/** True when the pipe is broken, or when a byte is waiting and the next byte read from stdin is 3
 * (Ctrl+C). A waiting byte is consumed either way. */
bool cli_is_pipe_broken_or_is_etx_next_char(PipeSide* pipe);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <cstring>

/** One word read from a command's arguments (args_read_*): an OrvoString freed with the object. */
class ArgsWord {
public:
    ArgsWord() : s_(orvo_string_alloc()) {}
    ~ArgsWord() {
        orvo_string_free(s_);
    }
    ArgsWord(const ArgsWord&) = delete;
    ArgsWord& operator=(const ArgsWord&) = delete;
    OrvoString* get() const {
        return s_;
    }
    const char* c_str() const {
        return orvo_string_get_cstr(s_);
    }
    bool is(const char* text) const {
        return std::strcmp(c_str(), text) == 0;
    }

private:
    OrvoString* s_;
};
#endif
