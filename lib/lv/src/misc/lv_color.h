/**
 * @file lv_color.h
 * Colours, opacity and colour formats.
 */
#ifndef LV_COLOR_H
#define LV_COLOR_H

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t lv_opa_t;

enum {
    LV_OPA_TRANSP = 0,
    LV_OPA_0 = 0,
    LV_OPA_10 = 25,
    LV_OPA_20 = 51,
    LV_OPA_30 = 76,
    LV_OPA_40 = 102,
    LV_OPA_50 = 127,
    LV_OPA_60 = 153,
    LV_OPA_70 = 178,
    LV_OPA_80 = 204,
    LV_OPA_90 = 229,
    LV_OPA_100 = 255,
    LV_OPA_COVER = 255,
};

#define LV_OPA_MIN 2   /**< below this, nothing is drawn */
#define LV_OPA_MAX 253 /**< above this, the colour is copied as is */

/** A 24-bit colour; the memory order is blue, green, red (the RGB888 pixel order). */
typedef struct {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
} lv_color_t;

/** A 32-bit colour with alpha; memory order blue, green, red, alpha (ARGB8888 pixels). */
typedef struct {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
    uint8_t alpha;
} lv_color32_t;

/** Pixel formats (values as in the binary image header). */
typedef enum {
    LV_COLOR_FORMAT_UNKNOWN = 0,
    LV_COLOR_FORMAT_RAW = 0x01,
    LV_COLOR_FORMAT_RAW_ALPHA = 0x02,
    LV_COLOR_FORMAT_L8 = 0x06,
    LV_COLOR_FORMAT_I1 = 0x07,
    LV_COLOR_FORMAT_I2 = 0x08,
    LV_COLOR_FORMAT_I4 = 0x09,
    LV_COLOR_FORMAT_I8 = 0x0A,
    LV_COLOR_FORMAT_A1 = 0x0B,
    LV_COLOR_FORMAT_A2 = 0x0C,
    LV_COLOR_FORMAT_A4 = 0x0D,
    LV_COLOR_FORMAT_A8 = 0x0E,
    LV_COLOR_FORMAT_RGB888 = 0x0F,
    LV_COLOR_FORMAT_ARGB8888 = 0x10,
    LV_COLOR_FORMAT_XRGB8888 = 0x11,
    LV_COLOR_FORMAT_RGB565 = 0x12,
    LV_COLOR_FORMAT_ARGB8565 = 0x13,
    LV_COLOR_FORMAT_RGB565A8 = 0x14,
    LV_COLOR_FORMAT_AL88 = 0x15,
    LV_COLOR_FORMAT_NATIVE = LV_COLOR_FORMAT_RGB888,
} lv_color_format_t;

/** Bits per pixel of a colour format (0 if unknown). */
uint8_t lv_color_format_get_bpp(lv_color_format_t cf);
/** Bytes per pixel, rounded up (0 for formats below 8 bits). */
uint8_t lv_color_format_get_size(lv_color_format_t cf);
/** True if the format carries alpha. */
bool lv_color_format_has_alpha(lv_color_format_t cf);

lv_color_t lv_color_make(uint8_t r, uint8_t g, uint8_t b);
/** 0xRRGGBB to a colour. */
lv_color_t lv_color_hex(uint32_t c);
/** 0xRGB to a colour. */
lv_color_t lv_color_hex3(uint32_t c);
uint32_t lv_color_to_u32(lv_color_t c);
/** 0xRRGGBB of a colour. */
uint32_t lv_color_to_int(lv_color_t c);
bool lv_color_eq(lv_color_t a, lv_color_t b);
lv_color_t lv_color_white(void);
lv_color_t lv_color_black(void);
/** Mix: ratio 255 = all c1, 0 = all c2. */
lv_color_t lv_color_mix(lv_color_t c1, lv_color_t c2, uint8_t mix);
lv_color_t lv_color_lighten(lv_color_t c, lv_opa_t lvl);
lv_color_t lv_color_darken(lv_color_t c, lv_opa_t lvl);
/** Luminance 0..255 (used for L8 targets). */
uint8_t lv_color_luminance(lv_color_t c);
lv_color32_t lv_color32_make(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
lv_color32_t lv_color_to_32(lv_color_t color, lv_opa_t opa);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* LV_COLOR_H */
