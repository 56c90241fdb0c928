/**
 * @file lvgl.h
 * The graphics library: include this one header.
 */
#ifndef LVGL_H
#define LVGL_H

#include "lv_conf.h"
#include "src/misc/lv_types.h"
#include "src/misc/lv_area.h"
#include "src/misc/lv_color.h"
#include "src/misc/lv_log.h"
#include "src/misc/lv_assert.h"
#include "src/misc/lv_fs.h"
#include "src/stdlib/lv_mem.h"
#include "src/osal/lv_os.h"
#include "src/draw/lv_image_dsc.h"
#include "src/draw/lv_draw_buf.h"
#include "src/font/lv_font.h"
#if __has_include("src/font/lv_font_fmt_txt.h")
#include "src/font/lv_font_fmt_txt.h"
#endif
#if __has_include("src/font/lv_binfont_loader.h")
#include "src/font/lv_binfont_loader.h"
#endif
#if __has_include("src/font/lv_font_kivo.h")
#include "src/font/lv_font_kivo.h"
#endif
#include "src/misc/lv_style.h"
#include "src/misc/lv_timer.h"
#include "src/misc/lv_anim.h"
#include "src/misc/lv_text.h"
#include "src/draw/lv_draw.h"
#include "src/draw/lv_image_decoder.h"
#include "src/core/lv_obj.h"
#include "src/core/lv_obj_draw.h"
#include "src/core/lv_group.h"
#include "src/display/lv_display.h"
#include "src/themes/lv_theme.h"
#include "src/widgets/lv_label.h"
#include "src/widgets/lv_widgets.h"

#endif /* LVGL_H */
