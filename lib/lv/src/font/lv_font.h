/**
 * @file lv_font.h
 * Font interface: every font (compiled-in or loaded from a ".font" file) provides these callbacks.
 *
 * Glyph bitmap convention (what the text renderer expects from `get_glyph_bitmap`):
 *  - The renderer fills `lv_font_glyph_dsc_t` through `get_glyph_dsc`, then calls
 *    `get_glyph_bitmap(g_dsc, draw_buf)` with `draw_buf` an A8 buffer of at least
 *    box_w x box_h pixels (`draw_buf->header.stride` bytes per row, >= box_w).
 *  - Unless `g_dsc->req_raw_bitmap` is set, the font writes the glyph into `draw_buf->data`
 *    as 8-bit coverage (A8: 0 = transparent, 255 = fully covered), one byte per pixel, rows
 *    top to bottom, `stride` bytes apart, and returns `draw_buf` (a `lv_draw_buf_t*`).
 *    1/2/4 bpp sources are expanded with the usual tables
 *    (A1: 0,255; A2: 0,85,170,255; A4: n*17).
 *  - With `req_raw_bitmap` set the font returns a pointer to its packed bitmap instead
 *    (format = `g_dsc->format`: A1/A2/A4/A8, rows packed without padding, MSB first).
 *  - NULL means the glyph has no bitmap (or the read failed); nothing is drawn.
 *  - Glyph placement: the box's left edge is at pen_x + ofs_x; its bottom edge is
 *    ofs_y pixels above the baseline, and the baseline lies `base_line` pixels above
 *    the bottom of the line (line_height). So the box top is
 *    line_top + (line_height - base_line) - box_h - ofs_y.
 */
#ifndef LV_FONT_H
#define LV_FONT_H

#include "../draw/lv_draw_buf.h"
#include "../misc/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_FONT_GLYPH_FORMAT_NONE = 0,
    LV_FONT_GLYPH_FORMAT_A1 = 0x01,
    LV_FONT_GLYPH_FORMAT_A2 = 0x02,
    LV_FONT_GLYPH_FORMAT_A3 = 0x03,
    LV_FONT_GLYPH_FORMAT_A4 = 0x04,
    LV_FONT_GLYPH_FORMAT_A8 = 0x08,
    LV_FONT_GLYPH_FORMAT_IMAGE = 0x19,
    LV_FONT_GLYPH_FORMAT_VECTOR = 0x1A,
    LV_FONT_GLYPH_FORMAT_SVG = 0x1B,
    LV_FONT_GLYPH_FORMAT_CUSTOM = 0xFF,
} lv_font_glyph_format_t;

typedef enum {
    LV_FONT_SUBPX_NONE,
    LV_FONT_SUBPX_HOR,
    LV_FONT_SUBPX_VER,
    LV_FONT_SUBPX_BOTH,
} lv_font_subpx_t;

typedef enum {
    LV_FONT_KERNING_NORMAL,
    LV_FONT_KERNING_NONE,
} lv_font_kerning_t;

/** Where and how to draw one glyph. */
typedef struct {
    const lv_font_t* resolved_font; /**< the font that has the glyph (may be a fallback) */
    uint16_t adv_w;                 /**< advance in pixels, kerning with the next letter included */
    uint16_t box_w;                 /**< bitmap width */
    uint16_t box_h;                 /**< bitmap height */
    int16_t ofs_x;                  /**< left offset of the bitmap from the pen */
    int16_t ofs_y;                  /**< bottom of the bitmap above the baseline */
    lv_font_glyph_format_t format;
    uint8_t is_placeholder : 1; /**< the glyph is missing: a box is drawn instead */
    uint8_t req_raw_bitmap : 1; /**< ask get_glyph_bitmap for the packed bitmap */
    int32_t outline_stroke_width;
    union {
        uint32_t index; /**< glyph id within the font */
        const void* src;
    } gid;
    lv_cache_entry_t* entry;
} lv_font_glyph_dsc_t;

struct _lv_font_t {
    /** Fill `dsc` for `letter` (kerning against `letter_next`, 0 = none). False if the font lacks it. */
    bool (*get_glyph_dsc)(const lv_font_t* font, lv_font_glyph_dsc_t* dsc, uint32_t letter, uint32_t letter_next);
    /** See the convention at the top of this file. */
    const void* (*get_glyph_bitmap)(lv_font_glyph_dsc_t* dsc, lv_draw_buf_t* draw_buf);
    /** Release what get_glyph_bitmap held (may be NULL). */
    void (*release_glyph)(const lv_font_t* font, lv_font_glyph_dsc_t* dsc);

    int32_t line_height;       /**< full line height in pixels */
    int32_t base_line;         /**< baseline measured from the bottom of the line */
    uint8_t subpx : 2;         /**< lv_font_subpx_t */
    uint8_t kerning : 1;       /**< lv_font_kerning_t */
    uint8_t static_bitmap : 1; /**< bitmaps live in constant memory */
    int8_t underline_position;
    int8_t underline_thickness;
    const void* dsc;           /**< the font's own data (e.g. lv_font_fmt_txt_dsc_t) */
    const lv_font_t* fallback; /**< asked for glyphs this font lacks */
    void* user_data;
};

/**
 * Glyph descriptor of `letter`, looking through the fallback chain. When no font has it,
 * fills a placeholder (is_placeholder = 1, box of the font's height) and returns false.
 */
bool lv_font_get_glyph_dsc(const lv_font_t* font, lv_font_glyph_dsc_t* dsc_out, uint32_t letter, uint32_t letter_next);
/** Glyph bitmap through the resolved font (see convention above). */
const void* lv_font_get_glyph_bitmap(lv_font_glyph_dsc_t* g_dsc, lv_draw_buf_t* draw_buf);
void lv_font_glyph_release_draw_data(lv_font_glyph_dsc_t* g_dsc);
/** Advance width of `letter` with kerning against `letter_next`; 0 if missing. */
uint16_t lv_font_get_glyph_width(const lv_font_t* font, uint32_t letter, uint32_t letter_next);
int32_t lv_font_get_line_height(const lv_font_t* font);
void lv_font_set_kerning(lv_font_t* font, lv_font_kerning_t kerning);
/** The built-in font used when a style names none. */
const lv_font_t* lv_font_get_default(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* LV_FONT_H */
