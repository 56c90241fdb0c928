/*
 * Converts between hex text and bytes. The string parser is built on the pair converter, which is
 * built on the nibble converter, while the formatter looks its digits up in a table. No state is
 * kept between calls; null output pointers trip orvo_check, while bad text is reported by
 * returning false.
 */
#include "hex.h"

#include <core/check.h>

bool hex_char_to_hex_nibble(char c, uint8_t* nibble) {
    orvo_check(nibble);
    if(c >= '0' && c <= '9') {
        *nibble = static_cast<uint8_t>(c - '0');
    } else if(c >= 'A' && c <= 'F') {
        *nibble = static_cast<uint8_t>(c - 'A' + 10);
    } else if(c >= 'a' && c <= 'f') {
        *nibble = static_cast<uint8_t>(c - 'a' + 10);
    } else {
        return false;
    }
    return true;
}

bool hex_char_to_uint8(char hi, char low, uint8_t* value) {
    orvo_check(value);
    uint8_t h;
    uint8_t l;
    // '1' and 'A' give 1 and 10, so the byte is 1 * 16 + 10 = 26. When either digit is invalid,
    // *value keeps its old content.
    if(!hex_char_to_hex_nibble(hi, &h) || !hex_char_to_hex_nibble(low, &l)) return false;
    *value = static_cast<uint8_t>(h * 16 + l);
    return true;
}

bool hex_chars_to_uint8(const char* value_str, uint8_t* value, size_t value_size) {
    orvo_check(value_str);
    orvo_check(value);
    if(value_str[0] == '\0') return false;
    size_t count = 0;
    for(const char* p = value_str; p[0] != '\0' && p[1] != '\0'; p += 2) {
        if(count >= value_size) return false;
        // Bytes of earlier pairs stay written after a failure: "12zz" returns false with value[0]
        // already 0x12.
        if(!hex_char_to_uint8(p[0], p[1], &value[count])) return false;
        count++;
    }
    return true;
}

void hex_bytes_to_string(const uint8_t* bytes, size_t bytes_length, OrvoString* string) {
    orvo_check(bytes || bytes_length == 0);
    orvo_check(string);
    static const char kDigits[] = "0123456789abcdef";
    orvo_string_reset(string);
    orvo_string_reserve(string, bytes_length * 2);
    for(size_t i = 0; i < bytes_length; i++) {
        orvo_string_push_back(string, kDigits[bytes[i] >> 4]);
        orvo_string_push_back(string, kDigits[bytes[i] & 0xF]);
    }
}
