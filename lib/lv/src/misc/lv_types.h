/**
 * @file lv_types.h
 * Basic types shared by every part of the graphics library.
 */
#ifndef LV_TYPES_H
#define LV_TYPES_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "../../lv_conf.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Result of an operation. */
typedef enum {
    LV_RESULT_INVALID = 0, /**< the object was deleted, or the operation failed */
    LV_RESULT_OK,          /**< the object is still valid / the operation succeeded */
} lv_result_t;

typedef uintptr_t lv_uintptr_t;
typedef intptr_t lv_intptr_t;

/** Opaque library objects (defined in their own modules). */
typedef struct _lv_obj_t lv_obj_t;
typedef struct _lv_obj_class_t lv_obj_class_t;
typedef struct _lv_display_t lv_display_t;
typedef struct _lv_event_t lv_event_t;
typedef struct _lv_group_t lv_group_t;
typedef struct _lv_timer_t lv_timer_t;
typedef struct _lv_theme_t lv_theme_t;
typedef struct _lv_layer_t lv_layer_t;
typedef struct _lv_draw_buf_t lv_draw_buf_t;
typedef struct _lv_font_t lv_font_t;
typedef struct _lv_anim_t lv_anim_t;
typedef struct _lv_cache_entry_t lv_cache_entry_t;

typedef uint8_t lv_state_t_storage;
typedef uint32_t lv_part_t;
typedef uint16_t lv_state_t;
typedef uint32_t lv_style_selector_t;

#define LV_UNUSED(x) ((void)x)

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* LV_TYPES_H */
