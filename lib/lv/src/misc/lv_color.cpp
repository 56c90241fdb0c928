// Colour helpers.
#include "lv_color.h"

extern "C" {

// Answers questions about pixel formats and builds, converts and blends 24-bit colours. Colours
// pass by value and nothing is shared between calls. The struct fields run blue, green, red while
// the functions take red, green, blue, so most construction goes through lv_color_make, which
// swaps the order. Lightening and darkening are blends with white or black.
uint8_t lv_color_format_get_bpp(lv_color_format_t cf) {
    switch (cf) {
        case LV_COLOR_FORMAT_I1:
        case LV_COLOR_FORMAT_A1: return 1;
        case LV_COLOR_FORMAT_I2:
        case LV_COLOR_FORMAT_A2: return 2;
        case LV_COLOR_FORMAT_I4:
        case LV_COLOR_FORMAT_A4: return 4;
        case LV_COLOR_FORMAT_L8:
        case LV_COLOR_FORMAT_A8:
        case LV_COLOR_FORMAT_I8: return 8;
        case LV_COLOR_FORMAT_RGB565:
        case LV_COLOR_FORMAT_AL88: return 16;
        case LV_COLOR_FORMAT_ARGB8565:
        case LV_COLOR_FORMAT_RGB565A8:
        case LV_COLOR_FORMAT_RGB888: return 24;
        case LV_COLOR_FORMAT_ARGB8888:
        case LV_COLOR_FORMAT_XRGB8888: return 32;
        default: return 0;
    }
}

// Rounds up to whole bytes: 1, 2 and 4 bits give 1, 24 bits give 3, and an unknown format stays 0.
uint8_t lv_color_format_get_size(lv_color_format_t cf) { return (lv_color_format_get_bpp(cf) + 7) >> 3; }

// Indexed formats count as having alpha, although their pixels hold just a palette index. XRGB8888
// does not.
bool lv_color_format_has_alpha(lv_color_format_t cf) {
    switch (cf) {
        case LV_COLOR_FORMAT_A1:
        case LV_COLOR_FORMAT_A2:
        case LV_COLOR_FORMAT_A4:
        case LV_COLOR_FORMAT_A8:
        case LV_COLOR_FORMAT_AL88:
        case LV_COLOR_FORMAT_ARGB8888:
        case LV_COLOR_FORMAT_ARGB8565:
        case LV_COLOR_FORMAT_RGB565A8:
        case LV_COLOR_FORMAT_I1:
        case LV_COLOR_FORMAT_I2:
        case LV_COLOR_FORMAT_I4:
        case LV_COLOR_FORMAT_I8: return true;
        default: return false;
    }
}

lv_color_t lv_color_make(uint8_t r, uint8_t g, uint8_t b) { return lv_color_t{b, g, r}; }

lv_color_t lv_color_hex(uint32_t c) { return lv_color_make(uint8_t((c >> 16) & 0xFF), uint8_t((c >> 8) & 0xFF), uint8_t(c & 0xFF)); }

lv_color_t lv_color_hex3(uint32_t c) {
    // Repeats one hex digit in both halves of a byte, so 0xF80 becomes FF, 88, 00 and full
    // intensity reaches 255. The mask drops the higher digits left over by the shifts.
    auto n = [](uint32_t v) { return uint8_t((v & 0xF) | ((v & 0xF) << 4)); };
    return lv_color_make(n(c >> 8), n(c >> 4), n(c));
}

// The top byte is set to full opacity; lv_color_to_int leaves it at 0.
uint32_t lv_color_to_u32(lv_color_t c) { return 0xFF000000u | (uint32_t(c.red) << 16) | (uint32_t(c.green) << 8) | c.blue; }
uint32_t lv_color_to_int(lv_color_t c) { return (uint32_t(c.red) << 16) | (uint32_t(c.green) << 8) | c.blue; }
bool lv_color_eq(lv_color_t a, lv_color_t b) { return a.red == b.red && a.green == b.green && a.blue == b.blue; }
lv_color_t lv_color_white(void) { return lv_color_make(255, 255, 255); }
lv_color_t lv_color_black(void) { return lv_color_make(0, 0, 0); }

// Adding 127 rounds to the nearest value instead of down, and the ends are exact: mix 255 returns
// a, mix 0 returns b. For a = 200, b = 100, mix = 128 the sum is 38427, and dividing by 255 gives
// 150.
static inline uint8_t mix_u8(uint8_t a, uint8_t b, uint8_t mix) {
    return uint8_t((uint32_t(a) * mix + uint32_t(b) * (255 - mix) + 127) / 255);
}

lv_color_t lv_color_mix(lv_color_t c1, lv_color_t c2, uint8_t mix) {
    return lv_color_make(mix_u8(c1.red, c2.red, mix), mix_u8(c1.green, c2.green, mix), mix_u8(c1.blue, c2.blue, mix));
}

// The level is the share of white: 0 leaves c unchanged, 255 gives pure white.
lv_color_t lv_color_lighten(lv_color_t c, lv_opa_t lvl) { return lv_color_mix(lv_color_white(), c, lvl); }
lv_color_t lv_color_darken(lv_color_t c, lv_opa_t lvl) { return lv_color_mix(lv_color_black(), c, lvl); }

// White gives 255 * 256 >> 8 = 255, so the result fits a byte without clamping. Pure red gives 76.
uint8_t lv_color_luminance(lv_color_t c) {
    // ITU-R BT.601 weights, integer form (sum of weights = 256).
    return uint8_t((uint32_t(c.red) * 77 + uint32_t(c.green) * 150 + uint32_t(c.blue) * 29) >> 8);
}

lv_color32_t lv_color32_make(uint8_t r, uint8_t g, uint8_t b, uint8_t a) { return lv_color32_t{b, g, r, a}; }
lv_color32_t lv_color_to_32(lv_color_t c, lv_opa_t opa) { return lv_color32_t{c.blue, c.green, c.red, opa}; }

} // extern "C"
