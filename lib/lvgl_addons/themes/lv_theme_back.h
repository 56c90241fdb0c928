// Theme of the back display (160x80 grey OLED): the look of every object created on it.
#pragma once

#include "lvgl.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LV_THEME_BACK_FONT_SMALL "/ext/apps_assets/shared/fonts/kivo_regular_5.font"
#define LV_THEME_BACK_FONT_NORMAL "/ext/apps_assets/shared/fonts/kivo_regular_9.font"
#define LV_THEME_BACK_FONT_LARGE "/ext/apps_assets/shared/fonts/kivo_bold_10.font"
#define LV_THEME_BACK_FONT_DIALOG "/ext/apps_assets/shared/fonts/kivo_regular_7.font"
#define LV_THEME_BACK_FONT_TITLE_CARD "/ext/apps_assets/shared/fonts/kivo_regular_14.font"

/** Creates the back theme for a display (fonts from the record "font_registry", held for ever).
 * The theme is never freed. */
lv_theme_t* lv_theme_back_alloc(lv_display_t* display);

#ifdef __cplusplus
}
#endif
