// Theme of the front display (72x16 RGB LED matrix): the look of every object created on it.
#pragma once

#include "lvgl.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LV_THEME_FRONT_FONT_SMALL "/ext/apps_assets/shared/fonts/kivo_regular_5.font"
#define LV_THEME_FRONT_FONT_NORMAL "/ext/apps_assets/shared/fonts/kivo_regular_5.font"
#define LV_THEME_FRONT_FONT_LARGE "/ext/apps_assets/shared/fonts/kivo_regular_7.font"

/** Creates the front theme for a display (fonts from the record "font_registry", held for ever).
 * The theme is never freed. */
lv_theme_t* lv_theme_front_alloc(lv_display_t* display);

#ifdef __cplusplus
}
#endif
