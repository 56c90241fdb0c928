/**
 * @file lv_font_fmt_txt.h
 * "Format text" fonts: glyph bitmaps with a descriptor table, character maps and kerning.
 * Compiled-in fonts and fonts loaded from ".font" files both use this layout.
 *
 * Units: `adv_w` of a glyph is in 1/16 pixel; kerning values are scaled by `kern_scale`
 * (12.4 fixed point) into 1/16 pixel: kern_16th = (value * kern_scale) >> 4.
 * Glyph id 0 is reserved ("no glyph"); real glyphs start at 1.
 */
#ifndef LV_FONT_FMT_TXT_H
#define LV_FONT_FMT_TXT_H

#include "lv_font.h"

#ifdef __cplusplus
extern "C" {
#endif

/** One glyph of the font. */
typedef struct {
    uint32_t bitmap_index : 20; /**< start of the glyph's bitmap in `glyph_bitmap` */
    uint32_t adv_w : 12;        /**< advance width in 1/16 pixel */
    uint8_t box_w;              /**< bitmap width */
    uint8_t box_h;              /**< bitmap height */
    int8_t ofs_x;               /**< left offset of the bitmap from the pen */
    int8_t ofs_y;               /**< bottom of the bitmap above the baseline */
} lv_font_fmt_txt_glyph_dsc_t;

/** How a character map translates code points into glyph ids. */
typedef enum {
    LV_FONT_FMT_TXT_CMAP_FORMAT0_FULL, /**< dense range, one 8-bit glyph id offset per code point */
    LV_FONT_FMT_TXT_CMAP_SPARSE_FULL,  /**< sorted code point list with a 16-bit glyph id offset each */
    LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY, /**< dense range, glyph ids consecutive */
    LV_FONT_FMT_TXT_CMAP_SPARSE_TINY,  /**< sorted code point list, glyph ids consecutive */
} lv_font_fmt_txt_cmap_type_t;

/**
 * A character map: code points range_start .. range_start + range_length - 1.
 * `unicode_list` holds code points relative to range_start, ascending (sparse types);
 * `glyph_id_ofs_list` holds uint8_t (FORMAT0_FULL) or uint16_t (SPARSE_FULL) offsets added
 * to glyph_id_start.
 */
typedef struct {
    uint32_t range_start;
    uint16_t range_length;
    uint16_t glyph_id_start;
    const uint16_t* unicode_list;
    const void* glyph_id_ofs_list;
    uint16_t list_length;
    lv_font_fmt_txt_cmap_type_t type;
} lv_font_fmt_txt_cmap_t;

/** Kerning by glyph pairs: `glyph_ids` holds pair_cnt (left, right) pairs sorted by left then right. */
typedef struct {
    const void* glyph_ids; /**< uint8_t or uint16_t ids, two per pair */
    const int8_t* values;  /**< one value per pair */
    uint32_t pair_cnt : 30;
    uint32_t glyph_ids_size : 2; /**< 0: 8-bit ids, 1: 16-bit ids */
} lv_font_fmt_txt_kern_pair_t;

/**
 * Kerning by classes: every glyph has a left and a right class (0 = none, else 1-based);
 * the value of a pair is class_pair_values[(left - 1) * right_class_cnt + (right - 1)].
 * The mappings have one entry per glyph id.
 */
typedef struct {
    const int8_t* class_pair_values;
    const uint8_t* left_class_mapping;
    const uint8_t* right_class_mapping;
    uint8_t left_class_cnt;
    uint8_t right_class_cnt;
} lv_font_fmt_txt_kern_classes_t;

/** How the glyph bitmaps are stored. */
typedef enum {
    LV_FONT_FMT_TXT_PLAIN = 0,
    LV_FONT_FMT_TXT_COMPRESSED = 1,              /**< RLE with the line XOR prefilter */
    LV_FONT_FMT_TXT_COMPRESSED_NO_PREFILTER = 2, /**< RLE only */
} lv_font_fmt_txt_bitmap_format_t;

/** The font's own data, reached through lv_font_t::dsc. */
typedef struct {
    const uint8_t* glyph_bitmap;
    const lv_font_fmt_txt_glyph_dsc_t* glyph_dsc;
    const lv_font_fmt_txt_cmap_t* cmaps;
    const void* kern_dsc; /**< lv_font_fmt_txt_kern_pair_t or _classes_t, or NULL */
    uint16_t kern_scale;  /**< 12.4 fixed point */
    uint16_t cmap_num : 9;
    uint16_t bpp : 4; /**< 1, 2, 3, 4 or 8 */
    uint16_t kern_classes : 1;
    uint16_t bitmap_format : 2; /**< lv_font_fmt_txt_bitmap_format_t */
    uint8_t stride;             /**< row alignment of plain bitmaps in bytes (0 = rows packed) */
} lv_font_fmt_txt_dsc_t;

/** Glyph descriptor callback of format-text fonts (tab = two spaces). */
bool lv_font_get_glyph_dsc_fmt_txt(const lv_font_t* font, lv_font_glyph_dsc_t* dsc_out, uint32_t unicode_letter,
                                   uint32_t unicode_letter_next);

/** Glyph bitmap callback of format-text fonts (see lv_font.h for the convention). */
const void* lv_font_get_bitmap_fmt_txt(lv_font_glyph_dsc_t* g_dsc, lv_draw_buf_t* draw_buf);

/** Glyph id of a code point (0 if the font lacks it). */
uint32_t lv_font_fmt_txt_get_glyph_id(const lv_font_t* font, uint32_t letter);

/** Raw kerning value of a glyph pair (before kern_scale), 0 if none. */
int8_t lv_font_fmt_txt_get_kern_value(const lv_font_t* font, uint32_t gid_left, uint32_t gid_right);

/**
 * Decompress one RLE-coded glyph into 8-bit values (0 .. 2^bpp - 1), `w * h` bytes, row by row.
 * Reads at most `in_len` bytes of `in`; returns false when the data ends early.
 */
bool lv_font_fmt_txt_decompress(const uint8_t* in, size_t in_len, uint8_t* out, uint32_t w, uint32_t h, uint8_t bpp, bool prefilter);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* LV_FONT_FMT_TXT_H */
