// ThemePicker: shows one timer theme's background at a time, with "<" and ">" at the sides. Up
// and Down step through the model's themes (wrapping round); Ok, Start and Back report the theme
// shown. Short presses only; the picker consumes them.
// GUI thread or GUI lock; every function stops the system on NULL.
#pragma once

#include <theme_picker_model.h>
#include <widget.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ThemePicker ThemePicker;

typedef void (*ThemePickerCallback)(size_t index, void* context);

#define THEME_PICKER_DECORATION_WIDTH 10
#define THEME_PICKER_DECORATION_HEIGHT 16

/** "widget-theme-picker", content-sized. */
extern const lv_obj_class_t theme_picker_lvgl_class;

ThemePicker* theme_picker_alloc(Widget* parent);
void theme_picker_free(ThemePicker* picker);
Widget* theme_picker_get_base(ThemePicker* picker);
/** The model stays the caller's and must outlive the picker; shows its first theme. */
void theme_picker_set_model(ThemePicker* picker, const ThemePickerModel* model);
/** Selects and shows the theme at index (beyond the model stops the system). */
void theme_picker_set_current_item(ThemePicker* picker, size_t index);
size_t theme_picker_get_current_item(const ThemePicker* picker);
void theme_picker_set_callback(ThemePicker* picker, ThemePickerCallback callback, void* context);

#ifdef __cplusplus
}
#endif
