// Label: text with its own copy and a font loaded through the font registry.
// GUI thread or GUI lock; every function stops the system on NULL.
#pragma once

#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Label Label;

/** Numbered like the library's long modes. */
typedef enum {
    LabelLongContentModeWrap = 0,
    LabelLongContentModeDots = 1,
    LabelLongContentModeScroll = 2,
    LabelLongContentModeScrollCircular = 3,
    LabelLongContentModeClip = 4,
    LabelLongContentModeCount = 5,
} LabelLongContentMode;

/** Class "widget-label", content-sized, theme-inheritable (the plain widget's look first). */
extern const lv_obj_class_t label_lvgl_class;

Label* label_alloc(Widget* parent);
/** Also releases a font loaded with label_set_font. */
void label_free(Label* label);
Widget* label_get_base(Label* label);

void label_set_text(Label* label, const char* text);
void label_set_text_fmt(Label* label, const char* format, ...) __attribute__((format(printf, 2, 3)));
/** Text colour from b, g, r, text opacity from a. */
void label_set_text_color(Label* label, Color color);
void label_set_inline_text_color_formatting(Label* label, bool enabled);
void label_set_line_spacing(Label* label, int32_t spacing);
void label_set_long_content_mode(Label* label, LabelLongContentMode mode);
void label_set_long_content_anim_start_delay(Label* label, uint32_t ms);
void label_set_long_content_anim_repeat_delay(Label* label, uint32_t ms);
/** Scroll speed in pixels per minute; stops on 0. */
void label_set_long_content_anim_speed(Label* label, uint32_t speed);
/** Releases the font loaded before and loads this one through the font registry. */
void label_set_font(Label* label, const char* path);

#ifdef __cplusplus
}
#endif
