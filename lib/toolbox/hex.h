// Hexadecimal conversion.
#pragma once

#include <core/string.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** '0'-'9', 'A'-'F', 'a'-'f'. */
bool hex_char_to_hex_nibble(char c, uint8_t* nibble);

/** Both nibbles valid; value = hi * 16 + low. */
bool hex_char_to_uint8(char hi, char low, uint8_t* value);

/** Converts character pairs into successive bytes of `value` (room for `value_size`
 * bytes) until the string ends; a final single character is ignored. False when the
 * string is empty, a pair is invalid or the bytes do not fit. */
bool hex_chars_to_uint8(const char* value_str, uint8_t* value, size_t value_size);

/** Two lowercase hex digits per byte. */
void hex_bytes_to_string(const uint8_t* bytes, size_t bytes_length, OrvoString* string);

#ifdef __cplusplus
}
#endif
