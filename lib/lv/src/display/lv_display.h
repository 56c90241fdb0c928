/**
 * @file lv_display.h
 * Displays: resolution, frame buffer, flush callback, screens and layers, refresh.
 */
#ifndef LV_DISPLAY_H
#define LV_DISPLAY_H

#include "../core/lv_obj.h"
#include "../draw/lv_draw_buf.h"
#include "../misc/lv_timer.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_DISPLAY_RENDER_MODE_PARTIAL,
    LV_DISPLAY_RENDER_MODE_DIRECT,
    LV_DISPLAY_RENDER_MODE_FULL,
} lv_display_render_mode_t;

typedef enum {
    LV_DISPLAY_ROTATION_0 = 0,
    LV_DISPLAY_ROTATION_90,
    LV_DISPLAY_ROTATION_180,
    LV_DISPLAY_ROTATION_270,
} lv_display_rotation_t;

/** Called with the area that changed and the frame buffer (direct mode: the whole frame). */
typedef void (*lv_display_flush_cb_t)(lv_display_t* disp, const lv_area_t* area, uint8_t* px_map);
typedef void (*lv_display_flush_wait_cb_t)(lv_display_t* disp);

/** A display of w x h pixels; the first one becomes the default. RGB888 until set otherwise. */
lv_display_t* lv_display_create(int32_t hor_res, int32_t ver_res);
void lv_display_delete(lv_display_t* disp);
void lv_display_set_default(lv_display_t* disp);
lv_display_t* lv_display_get_default(void);
lv_display_t* lv_display_get_next(lv_display_t* disp);
void lv_display_set_resolution(lv_display_t* disp, int32_t hor_res, int32_t ver_res);
int32_t lv_display_get_horizontal_resolution(const lv_display_t* disp);
int32_t lv_display_get_vertical_resolution(const lv_display_t* disp);
int32_t lv_display_get_dpi(const lv_display_t* disp);

/** Frame buffers. Only one full-frame buffer in DIRECT or FULL mode is supported; buf2 must be NULL. */
void lv_display_set_buffers(lv_display_t* disp, void* buf1, void* buf2, uint32_t buf_size, lv_display_render_mode_t render_mode);
void lv_display_set_draw_buffers(lv_display_t* disp, lv_draw_buf_t* buf1, lv_draw_buf_t* buf2);
void lv_display_set_render_mode(lv_display_t* disp, lv_display_render_mode_t render_mode);
void lv_display_set_color_format(lv_display_t* disp, lv_color_format_t color_format);
lv_color_format_t lv_display_get_color_format(lv_display_t* disp);
/** The buffer being drawn / shown (data, data size, colour format, width and height). */
lv_draw_buf_t* lv_display_get_buf_active(lv_display_t* disp);
void lv_display_set_flush_cb(lv_display_t* disp, lv_display_flush_cb_t flush_cb);
void lv_display_set_flush_wait_cb(lv_display_t* disp, lv_display_flush_wait_cb_t wait_cb);
/** The driver finished sending the frame; the next refresh may draw. */
void lv_display_flush_ready(lv_display_t* disp);
bool lv_display_flush_is_last(lv_display_t* disp);
bool lv_display_is_double_buffered(lv_display_t* disp);

void lv_display_set_driver_data(lv_display_t* disp, void* driver_data);
void* lv_display_get_driver_data(lv_display_t* disp);
void lv_display_set_user_data(lv_display_t* disp, void* user_data);
void* lv_display_get_user_data(lv_display_t* disp);

void lv_display_set_theme(lv_display_t* disp, lv_theme_t* th);
lv_theme_t* lv_display_get_theme(lv_display_t* disp);

lv_obj_t* lv_display_get_screen_active(lv_display_t* disp);
lv_obj_t* lv_display_get_screen_prev(lv_display_t* disp);
lv_obj_t* lv_display_get_layer_top(lv_display_t* disp);
lv_obj_t* lv_display_get_layer_sys(lv_display_t* disp);
lv_obj_t* lv_display_get_layer_bottom(lv_display_t* disp);
void lv_screen_load(lv_obj_t* scr);
lv_obj_t* lv_screen_active(void);
lv_obj_t* lv_layer_top(void);
lv_obj_t* lv_layer_sys(void);
lv_obj_t* lv_layer_bottom(void);

void lv_display_add_event_cb(lv_display_t* disp, lv_event_cb_t event_cb, lv_event_code_t filter, void* user_data);
uint32_t lv_display_get_event_count(lv_display_t* disp);
lv_event_dsc_t* lv_display_get_event_dsc(lv_display_t* disp, uint32_t index);
bool lv_display_delete_event(lv_display_t* disp, uint32_t index);
uint32_t lv_display_remove_event_cb_with_user_data(lv_display_t* disp, lv_event_cb_t event_cb, void* user_data);
lv_result_t lv_display_send_event(lv_display_t* disp, lv_event_code_t code, void* param);
lv_display_t* lv_event_get_display(lv_event_t* e);

lv_timer_t* lv_display_get_refr_timer(lv_display_t* disp);
void lv_display_delete_refr_timer(lv_display_t* disp);
/** Mark an area (display coordinates) for redraw; NULL = the whole display. */
void lv_display_invalidate_area(lv_display_t* disp, const lv_area_t* area);
void lv_display_enable_invalidation(lv_display_t* disp, bool en);
bool lv_display_is_invalidation_enabled(lv_display_t* disp);
uint32_t lv_display_get_invalidated_area_count(lv_display_t* disp);
/** Redraw now what is invalid (NULL = every display). */
void lv_refr_now(lv_display_t* disp);
lv_display_t* lv_refr_get_disp_refreshing(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* LV_DISPLAY_H */
