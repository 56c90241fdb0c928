// Colours: parsing and grey conversion.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Blue, green, red, alpha; read as a little-endian 32-bit word it is 0xAARRGGBB. */
typedef struct {
    uint8_t b;
    uint8_t g;
    uint8_t r;
    uint8_t a;
} Color;

/** 0xRRGGBB with alpha 255; stops the system on a value of 0x1000000 or more. */
Color color_hex_to_rgb(uint32_t hex);

/** Exactly "#RRGGBB"; alpha 255. */
bool color_parse_hex_string(const char* hex, Color* color_out);

/** Exactly "#RRGGBBAA". */
bool color_parse_hexa_string(const char* hexa, Color* color_out);

/** (77 r + 150 g + 29 b) / 256. */
uint8_t color_rgb_to_l8(Color color);

/** Packs pairs of 8-bit grey pixels: the first pixel's top half-byte in the low half,
 * the second's in the high half; an odd last pixel is dropped. */
void color_buf_l8_to_l4(void* dst, const void* src, size_t size);

#ifdef __cplusplus
}
#endif
