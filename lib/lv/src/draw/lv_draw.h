/**
 * @file lv_draw.h
 * Drawing onto layers: rectangles, text, images and lines (software renderer).
 * Targets: RGB888 (b,g,r), L8 (grey), ARGB8888 (for canvases and off-screen layers).
 * Drawing happens immediately in the calling thread.
 */
#ifndef LV_DRAW_H
#define LV_DRAW_H

#include "../font/lv_font.h"
#include "../misc/lv_style.h"
#include "lv_draw_buf.h"
#include "lv_image_dsc.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LV_RADIUS_CIRCLE 0x7FFF
#define LV_SCALE_NONE 256

/** A surface to draw on: a buffer, the area of the screen it covers, and a clip area. */
struct _lv_layer_t {
    lv_draw_buf_t* draw_buf;
    lv_area_t buf_area; /**< screen coordinates of the buffer's top-left .. bottom-right */
    lv_area_t phy_clip_area;
    lv_area_t _clip_area; /**< drawing is limited to this (screen coordinates) */
    lv_color_format_t color_format;
    lv_opa_t opa;
    lv_layer_t* parent;
    void* user_data;
    bool all_tasks_added;
};

typedef struct {
    lv_obj_t* obj;
    uint32_t part;
    uint32_t id1;
    uint32_t id2;
    lv_layer_t* layer;
    size_t dsc_size;
    void* user_data;
} lv_draw_dsc_base_t;

typedef struct {
    lv_draw_dsc_base_t base;
    int32_t radius;
    lv_opa_t bg_opa;
    lv_color_t bg_color;
    lv_grad_dsc_t bg_grad;
    lv_opa_t border_opa;
    int32_t border_width;
    lv_color_t border_color;
    lv_border_side_t border_side;
    uint8_t border_post : 1;
    lv_color_t outline_color;
    int32_t outline_width;
    int32_t outline_pad;
    lv_opa_t outline_opa;
    lv_color_t shadow_color;
    int32_t shadow_width;
    int32_t shadow_offset_x;
    int32_t shadow_offset_y;
    int32_t shadow_spread;
    lv_opa_t shadow_opa;
    lv_blend_mode_t blend_mode;
} lv_draw_rect_dsc_t;

typedef enum {
    LV_TEXT_FLAG_NONE = 0x00,
    LV_TEXT_FLAG_EXPAND = 0x01,
    LV_TEXT_FLAG_FIT = 0x02,
    LV_TEXT_FLAG_BREAK_ALL = 0x04,
    LV_TEXT_FLAG_RECOLOR = 0x08,
} lv_text_flag_t;

typedef struct {
    lv_draw_dsc_base_t base;
    const char* text;
    const lv_font_t* font;
    lv_color_t color;
    int32_t line_space;
    int32_t letter_space;
    int32_t ofs_x;
    int32_t ofs_y;
    int32_t rotation;
    lv_opa_t opa;
    lv_base_dir_t bidi_dir;
    lv_text_align_t align;
    lv_text_flag_t flag;
    lv_text_decor_t decor : 3;
    lv_blend_mode_t blend_mode : 3;
    uint8_t text_local : 1;
    uint8_t has_bided : 1;
    uint32_t sel_start;
    uint32_t sel_end;
    lv_color_t sel_color;
    lv_color_t sel_bg_color;
} lv_draw_label_dsc_t;

typedef struct {
    lv_draw_dsc_base_t base;
    const void* src; /**< path, lv_image_dsc_t* or lv_draw_buf_t* */
    lv_image_header_t header;
    int32_t rotation;
    int32_t scale_x; /**< 256 = 1:1 */
    int32_t scale_y;
    int32_t skew_x;
    int32_t skew_y;
    lv_point_t pivot;
    lv_color_t recolor;
    lv_opa_t recolor_opa;
    lv_opa_t opa;
    lv_blend_mode_t blend_mode : 4;
    uint16_t antialias : 1;
    uint16_t tile : 1;
    lv_area_t image_area; /**< where the whole image lies when only a part is drawn */
} lv_draw_image_dsc_t;

typedef struct {
    int32_t x;
    int32_t y;
} lv_point_precise_t;

typedef struct {
    lv_draw_dsc_base_t base;
    lv_point_precise_t p1;
    lv_point_precise_t p2;
    lv_color_t color;
    int32_t width;
    int32_t dash_width;
    int32_t dash_gap;
    lv_opa_t opa;
    lv_blend_mode_t blend_mode : 3;
    uint8_t round_start : 1;
    uint8_t round_end : 1;
    uint8_t raw_end : 1;
} lv_draw_line_dsc_t;

void lv_draw_rect_dsc_init(lv_draw_rect_dsc_t* dsc);
void lv_draw_label_dsc_init(lv_draw_label_dsc_t* dsc);
void lv_draw_image_dsc_init(lv_draw_image_dsc_t* dsc);
void lv_draw_line_dsc_init(lv_draw_line_dsc_t* dsc);

void lv_draw_rect(lv_layer_t* layer, const lv_draw_rect_dsc_t* dsc, const lv_area_t* coords);
void lv_draw_label(lv_layer_t* layer, const lv_draw_label_dsc_t* dsc, const lv_area_t* coords);
void lv_draw_image(lv_layer_t* layer, const lv_draw_image_dsc_t* dsc, const lv_area_t* coords);
void lv_draw_line(lv_layer_t* layer, const lv_draw_line_dsc_t* dsc);

/** Make a layer over a draw buffer covering `area` (screen coordinates; clip = area). */
void lv_layer_init_buf(lv_layer_t* layer, lv_draw_buf_t* buf, const lv_area_t* area);
/** Put one pixel (colour + opacity) on a layer, blending. */
void lv_draw_px(lv_layer_t* layer, int32_t x, int32_t y, lv_color_t color, lv_opa_t opa, lv_blend_mode_t mode);
/**
 * Compose a whole ARGB8888 buffer placed at `area` onto a layer with an opacity and
 * a blend mode (used for objects drawn through their own layer).
 */
void lv_draw_layer_compose(lv_layer_t* dest, const lv_draw_buf_t* src, const lv_area_t* area, lv_opa_t opa, lv_blend_mode_t mode);
/** Finish pending drawing (nothing to do: the renderer draws immediately). */
void lv_draw_dispatch_wait_for_request(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* LV_DRAW_H */
