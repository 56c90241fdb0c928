/**
 * @file lv_conf.h
 * Build settings of the graphics library.
 */
#ifndef LV_CONF_H
#define LV_CONF_H

/** Default refresh period of a display, in milliseconds. */
#define LV_DEF_REFR_PERIOD 16

/** Drive letter used for paths that carry none (e.g. "/ext/a.image"). 0 = no default. */
#define LV_FS_DEFAULT_DRIVER_LETTER 'C'

/** Largest stack of nested object layers the renderer opens at once. */
#define LV_DRAW_LAYER_MAX_DEPTH 8

/** Number of decoded images kept in the image cache. */
#define LV_IMAGE_CACHE_DEF_SIZE 32

/** Log levels */
#define LV_LOG_LEVEL_TRACE 0
#define LV_LOG_LEVEL_INFO 1
#define LV_LOG_LEVEL_WARN 2
#define LV_LOG_LEVEL_ERROR 3
#define LV_LOG_LEVEL_USER 4
#define LV_LOG_LEVEL_NONE 5

#ifndef LV_LOG_LEVEL
#define LV_LOG_LEVEL LV_LOG_LEVEL_WARN
#endif

/** Kerning and text settings */
#define LV_TXT_ENC_UTF8 1
#define LV_TXT_COLOR_CMD "#"
#define LV_LABEL_DOT_NUM 3
#define LV_LABEL_WAIT_CHAR_COUNT 3

#endif /* LV_CONF_H */
