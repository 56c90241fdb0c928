/**
 * @file lv_draw_buf.h
 * Pixel buffers the renderer draws into (displays, canvases, layers, glyphs).
 */
#ifndef LV_DRAW_BUF_H
#define LV_DRAW_BUF_H

#include "../misc/lv_area.h"
#include "lv_image_dsc.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LV_STRIDE_AUTO 0

struct _lv_draw_buf_t {
    lv_image_header_t header;
    uint32_t data_size;
    uint8_t* data;
    void* unaligned_data;
    const void* handlers;
};

/** Bytes per row for a width in a format (no extra alignment). */
uint32_t lv_draw_buf_width_to_stride(uint32_t w, lv_color_format_t cf);
/** Allocate a buffer; stride LV_STRIDE_AUTO picks the natural one. NULL on failure. */
lv_draw_buf_t* lv_draw_buf_create(uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride);
void lv_draw_buf_destroy(lv_draw_buf_t* draw_buf);
/** Wrap caller memory; fails (LV_RESULT_INVALID) if data_size is too small. */
lv_result_t lv_draw_buf_init(lv_draw_buf_t* draw_buf, uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride, void* data,
                             uint32_t data_size);
/** Zero an area (NULL = everything). */
void lv_draw_buf_clear(lv_draw_buf_t* draw_buf, const lv_area_t* a);
/** Address of a pixel (NULL if outside). */
void* lv_draw_buf_goto_xy(const lv_draw_buf_t* buf, uint32_t x, uint32_t y);
lv_draw_buf_t* lv_draw_buf_dup(const lv_draw_buf_t* draw_buf);
bool lv_draw_buf_has_flag(const lv_draw_buf_t* draw_buf, lv_image_flags_t flag);
void lv_draw_buf_set_flag(lv_draw_buf_t* draw_buf, lv_image_flags_t flag);
void lv_draw_buf_clear_flag(lv_draw_buf_t* draw_buf, lv_image_flags_t flag);
/** Copy an area between two buffers of the same format. */
void lv_draw_buf_copy(lv_draw_buf_t* dest, const lv_area_t* dest_area, const lv_draw_buf_t* src, const lv_area_t* src_area);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* LV_DRAW_BUF_H */
