// SliderView: a value between a minimum and a maximum, changed in steps with Up and Down (short
// presses), shown as a bar, the value with an optional suffix between "<" and ">" arrows (an arrow
// is dimmed at its end of the range) and an image chosen by level. On the front display the bar is
// the background of the whole 72 x 16 screen; on the back display the bar sits at the bottom under
// the text and the image.
// GUI thread or GUI lock; NULL views stop the system.
#pragma once

#include <widget.h>

#include <toolbox/color.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SLIDER_VIEW_FONT_FRONT "/ext/apps_assets/shared/fonts/kivo_regular_7.font"
#define SLIDER_VIEW_FONT_BACK "/ext/apps_assets/shared/fonts/kivo_regular_9.font"
#define SLIDER_VIEW_BACK_BAR_COLOR 0x444444u

typedef struct SliderView SliderView;

/** Called on the GUI thread with the new value after each Up or Down. */
typedef void (*SliderViewCallback)(int32_t value, void* context);

extern const lv_obj_class_t slider_view_lvgl_class;

/** Range 0..100, step 1, value 0, no suffix, no level images, no callback. */
SliderView* slider_view_alloc(Widget* parent);
void slider_view_free(SliderView* view);
Widget* slider_view_get_base(SliderView* view);

/** Stops the system when min > max; the value is clamped into the new range. */
void slider_view_set_range(SliderView* view, int32_t min, int32_t max);
/** Stops the system on a step of 0 or less. */
void slider_view_set_step(SliderView* view, int32_t step);
/** Clamped into the range; no callback. */
void slider_view_set_value(SliderView* view, int32_t value);
int32_t slider_view_get_value(const SliderView* view);
/** A copy is kept; NULL: none. */
void slider_view_set_suffix(SliderView* view, const char* suffix);
/** The image shown is the first one added whose level is at most the value; none: no image. */
void slider_view_add_level_image(SliderView* view, int32_t level, const char* path);
/** The front bar's indicator as a horizontal gradient. */
void slider_view_set_bar_gradient(SliderView* view, Color from, Color to);
void slider_view_set_callback(SliderView* view, SliderViewCallback callback, void* context);

/** The image path shown (NULL: none), for tests and diagnostics. */
const char* slider_view_get_active_image(const SliderView* view);

#ifdef __cplusplus
}
#endif
