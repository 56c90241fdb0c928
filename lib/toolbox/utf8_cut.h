// Cutting UTF-8 text to a length in bytes without splitting a character: every text field that
// has a length limit (titles, names, theme and application ids, prompts, log lines) is cut here.
#pragma once

#include <core/string.h>

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The length of the longest prefix of `text` (of `length` bytes) that has at most `max` bytes
 * and ends at a character boundary. Text that is not valid UTF-8 is cut at most three bytes
 * earlier than `max`. */
size_t utf8_cut_length(const char* text, size_t length, size_t max);

/** Copies the zero-terminated `text` into `out` (of `out_size` bytes, at least 1), cut to at most
 * `out_size - 1` bytes at a character boundary, always zero-terminated. */
void utf8_copy_cut(char* out, size_t out_size, const char* text);

/** Cuts `string` to at most `max` bytes at a character boundary. */
void utf8_string_cut(OrvoString* string, size_t max);

#ifdef __cplusplus
}

#include <string>

/** Cuts `text` to at most `max` bytes at a character boundary. */
inline void utf8_cut(std::string& text, size_t max) {
    text.resize(utf8_cut_length(text.data(), text.size(), max));
}
#endif
