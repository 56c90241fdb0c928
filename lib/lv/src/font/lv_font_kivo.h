/**
 * @file lv_font_kivo.h
 * The fonts compiled into the firmware (generated from the card's ".font" files of the same
 * names by `tools/font_tool.py c`; rebuild them with the `regenerate_builtin_fonts` target).
 */
#ifndef LV_FONT_KIVO_H
#define LV_FONT_KIVO_H

#include "lv_font.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifndef LV_FONT_DECLARE
#define LV_FONT_DECLARE(font_name) extern const lv_font_t font_name;
#endif

/** "/ext/apps_assets/shared/fonts/kivo_regular_5.font": 5-pixel capitals, line height 9. */
LV_FONT_DECLARE(lv_font_kivo_regular_5)
/** "/ext/apps_assets/shared/fonts/kivo_regular_9.font": line height 9. */
LV_FONT_DECLARE(lv_font_kivo_regular_9)

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* LV_FONT_KIVO_H */
