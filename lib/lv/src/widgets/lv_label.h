/**
 * @file lv_label.h
 * Text labels with long modes (wrap, dots, scroll, circular scroll, clip) and inline recolour.
 */
#ifndef LV_LABEL_H
#define LV_LABEL_H

#include "../core/lv_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LV_LABEL_DOT_NUM 3
#define LV_LABEL_POS_LAST 0xFFFF
#define LV_LABEL_TEXT_SELECTION_OFF 0xFFFF
#define LV_LABEL_DEF_SCROLL_SPEED 40 /**< px per second when no duration is styled */
#define LV_LABEL_SCROLL_MIN_TIME 300 /**< shortest and longest travel at the default speed, in ms */
#define LV_LABEL_SCROLL_MAX_TIME 10000
#define LV_LABEL_SCROLL_DELAY 300 /**< pause between runs (and before the way back of SCROLL), in ms */

typedef enum {
    LV_LABEL_LONG_MODE_WRAP = 0,
    LV_LABEL_LONG_MODE_DOTS = 1,
    LV_LABEL_LONG_MODE_SCROLL = 2,
    LV_LABEL_LONG_MODE_SCROLL_CIRCULAR = 3,
    LV_LABEL_LONG_MODE_CLIP = 4,
    LV_LABEL_LONG_WRAP = LV_LABEL_LONG_MODE_WRAP,
    LV_LABEL_LONG_DOT = LV_LABEL_LONG_MODE_DOTS,
    LV_LABEL_LONG_SCROLL = LV_LABEL_LONG_MODE_SCROLL,
    LV_LABEL_LONG_SCROLL_CIRCULAR = LV_LABEL_LONG_MODE_SCROLL_CIRCULAR,
    LV_LABEL_LONG_CLIP = LV_LABEL_LONG_MODE_CLIP,
} lv_label_long_mode_t;

typedef struct {
    lv_obj_t obj;
    char* text;     /**< the shown text (owned unless static_txt) */
    char* dot_text; /**< shortened text with "..." in DOTS mode (owned), or NULL */
    lv_point_t size_cache;
    lv_point_t offset; /**< scroll offset of the text */
    int32_t text_w;    /**< width of the whole text on one line */
    lv_label_long_mode_t long_mode;
    uint8_t static_txt : 1;
    uint8_t recolor : 1;
} lv_label_t;

extern const lv_obj_class_t lv_label_class;

lv_obj_t* lv_label_create(lv_obj_t* parent);
/** Copy a new text (NULL = refresh the current one). */
void lv_label_set_text(lv_obj_t* obj, const char* text);
void lv_label_set_text_fmt(lv_obj_t* obj, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
/** Show a text the caller keeps alive (not copied). */
void lv_label_set_text_static(lv_obj_t* obj, const char* text);
void lv_label_set_long_mode(lv_obj_t* obj, lv_label_long_mode_t long_mode);
/** Parse "#RRGGBB text#" commands ("##" prints one '#'). */
void lv_label_set_recolor(lv_obj_t* obj, bool en);
char* lv_label_get_text(const lv_obj_t* obj);
lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t* obj);
bool lv_label_get_recolor(const lv_obj_t* obj);
/** Text offset of the running scroll (for tests and effects). */
void lv_label_get_scroll_offset(const lv_obj_t* obj, lv_point_t* ofs);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* LV_LABEL_H */
