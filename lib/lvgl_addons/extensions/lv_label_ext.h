// Extensions of the graphics library's label.
#pragma once

#include <stdint.h>

#include "lvgl.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Scroll speed of a scrolling label in pixels per minute: the duration of one travel (the text's
 * width plus three space widths) becomes the label's main-part animation duration. A running
 * scroll picks the new speed up. A zero speed stops the system. */
void lv_label_ext_set_anim_speed(lv_obj_t* label, uint32_t px_per_min);

/** Limits the label to that many text lines (main-part maximum height). Zero stops the system. */
void lv_label_ext_set_max_lines(lv_obj_t* label, uint32_t lines);

#ifdef __cplusplus
}
#endif
