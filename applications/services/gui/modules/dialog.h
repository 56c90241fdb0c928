// Dialog: a question with an optional icon, a main text, a one-line sub text and two options
// chosen with the encoder; NavBar: a header row with an optional icon and a breadcrumb trail of
// upper-cased location names, shortened from the left to fit.
// GUI thread or GUI lock; every function stops the system on NULL.
#pragma once

#include "widget.h"

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Dialog Dialog;
typedef struct NavBar NavBar;

typedef void (*DialogCallback)(uint8_t index, void* context);

extern const lv_obj_class_t dialog_lvgl_class;
extern const lv_obj_class_t dialog_text_lvgl_class;
extern const lv_obj_class_t dialog_text_sub_lvgl_class;
extern const lv_obj_class_t dialog_option_lvgl_class;
extern const lv_obj_class_t dialog_cursor_lvgl_class;
extern const lv_obj_class_t nav_bar_lvgl_class;

Dialog* dialog_alloc(Widget* parent);
void dialog_free(Dialog* dialog);
void dialog_set_text(Dialog* dialog, const char* text);
/** NULL hides the sub text. */
void dialog_set_text_sub(Dialog* dialog, const char* text);
void dialog_set_options(Dialog* dialog, const char* text_0, const char* text_1);
/** Focused-state text colours of option 0 and option 1. */
void dialog_set_option_colors(Dialog* dialog, Color color_0, Color color_1);
/** 0 or 1; anything else stops the system. */
void dialog_select_option(Dialog* dialog, uint8_t index);
void dialog_set_callback(Dialog* dialog, DialogCallback callback, void* context);
/** NULL hides the icon. */
void dialog_set_icon(Dialog* dialog, const char* icon_source);

NavBar* nav_bar_alloc(Widget* parent);
Widget* nav_bar_get_base(NavBar* bar);
/** NULL hides the image. */
void nav_bar_set_header_image(NavBar* bar, const char* file_path);
/** Shown (upper-cased) while no location is pushed; NULL clears it. */
void nav_bar_set_header_text(NavBar* bar, const char* text);
void nav_bar_push_location(NavBar* bar, const char* location_name);
/** Stops the system when there is none. */
void nav_bar_pop_location(NavBar* bar);
/** Stops the system when count exceeds the locations held. */
void nav_bar_pop_locations(NavBar* bar, size_t count);
void nav_bar_reset_location(NavBar* bar);

#ifdef __cplusplus
}
#endif
