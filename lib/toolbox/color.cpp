#include "color.h"

#include "hex.h"

#include <core/check.h>

#include <cstring>

Color color_hex_to_rgb(uint32_t hex) {
    orvo_check(hex < 0x1000000);
    return Color{static_cast<uint8_t>(hex & 0xFF), static_cast<uint8_t>((hex >> 8) & 0xFF),
                 static_cast<uint8_t>((hex >> 16) & 0xFF), 0xFF};
}

// "#" followed by exactly `pairs` hex byte pairs.
static bool parse_hash_hex(const char* text, uint8_t* bytes, size_t pairs) {
    if(text[0] != '#' || std::strlen(text + 1) != pairs * 2) return false;
    for(size_t i = 0; i < pairs; i++) {
        if(!hex_char_to_uint8(text[1 + 2 * i], text[2 + 2 * i], &bytes[i])) return false;
    }
    return true;
}

bool color_parse_hex_string(const char* hex, Color* color_out) {
    orvo_check(hex);
    orvo_check(color_out);
    uint8_t v[3];
    if(!parse_hash_hex(hex, v, 3)) return false;
    *color_out = Color{v[2], v[1], v[0], 0xFF};
    return true;
}

bool color_parse_hexa_string(const char* hexa, Color* color_out) {
    orvo_check(hexa);
    orvo_check(color_out);
    uint8_t v[4];
    if(!parse_hash_hex(hexa, v, 4)) return false;
    *color_out = Color{v[2], v[1], v[0], v[3]};
    return true;
}

uint8_t color_rgb_to_l8(Color color) {
    return static_cast<uint8_t>((77u * color.r + 150u * color.g + 29u * color.b) / 256u);
}

void color_buf_l8_to_l4(void* dst, const void* src, size_t size) {
    orvo_check(dst);
    orvo_check(src);
    auto* out = static_cast<uint8_t*>(dst);
    const auto* in = static_cast<const uint8_t*>(src);
    for(size_t i = 0; i + 1 < size; i += 2) {
        out[i / 2] = static_cast<uint8_t>((in[i] >> 4) | (in[i + 1] & 0xF0));
    }
}
