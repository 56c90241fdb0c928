// StatusView: an icon or animation with a primary and an auxiliary text, in a row on the front
// display and in a column on the back.
// GUI thread or GUI lock; every function stops the system on NULL.
#pragma once

#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct StatusView StatusView;

#define STATUS_VIEW_FONT_FRONT "/ext/apps_assets/shared/fonts/kivo_regular_5.font"
#define STATUS_VIEW_FONT_BACK_PRIMARY "/ext/apps_assets/shared/fonts/kivo_regular_9.font"
#define STATUS_VIEW_FONT_BACK_AUXILIARY "/ext/apps_assets/shared/fonts/kivo_regular_7.font"

/** "widget-status-view", 100 % x 100 %. */
extern const lv_obj_class_t status_view_lvgl_class;

StatusView* status_view_alloc(Widget* parent);
/** Releases its fonts. */
void status_view_free(StatusView* view);
Widget* status_view_get_base(StatusView* view);
/** NULL hides both icon kinds; is_animated: source is an ".anim" path; else an image source. */
void status_view_set_icon(StatusView* view, const void* source, bool is_animated);
/** NULL: empty and hidden. */
void status_view_set_primary_text(StatusView* view, const char* text);
void status_view_set_auxiliary_text(StatusView* view, const char* text);

#ifdef __cplusplus
}
#endif
