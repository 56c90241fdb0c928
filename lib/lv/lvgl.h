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

#endif /* LVGL_H */
