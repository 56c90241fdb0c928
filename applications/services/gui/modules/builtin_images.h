// Images compiled into the firmware, for screens that must show without the card (ARGB8888; pass
// the address as an image source).
#pragma once

#include "lvgl.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Error mark of the front display, 8 x 8: a red disc with a white cross. */
extern const lv_image_dsc_t I_error_front_8x8;
/** Error mark of the back display, 11 x 11: a white ring with a cross. */
extern const lv_image_dsc_t I_error_back_11x11;

#ifdef __cplusplus
}
#endif
