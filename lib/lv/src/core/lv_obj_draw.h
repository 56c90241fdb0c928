/**
 * @file lv_obj_draw.h
 * Filling draw descriptors from an object's styles (for widgets that draw themselves).
 */
#ifndef LV_OBJ_DRAW_H
#define LV_OBJ_DRAW_H

#include "../draw/lv_draw.h"
#include "lv_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

/** The descriptors take the part's styles; opacities include the `opa` of the object and its ancestors. */
void lv_obj_init_draw_rect_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_rect_dsc_t* draw_dsc);
void lv_obj_init_draw_label_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_label_dsc_t* draw_dsc);
void lv_obj_init_draw_image_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_image_dsc_t* draw_dsc);
void lv_obj_init_draw_line_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_line_dsc_t* draw_dsc);
/** Extra pixels drawn around the object (outline, shadow). */
int32_t lv_obj_calculate_ext_draw_size(lv_obj_t* obj, lv_part_t part);
void lv_obj_refresh_ext_draw_size(lv_obj_t* obj);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* LV_OBJ_DRAW_H */
