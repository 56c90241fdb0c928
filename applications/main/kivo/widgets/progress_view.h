// ProgressView: one bar per phase of an Interval run (2c - 1 bars for c cycles), coloured up to the
// current position; either the current bar grows in, or the next one blinks as the phase to come.
// GUI thread or GUI lock; every function stops the system on NULL.
#pragma once

#include <widget.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ProgressView ProgressView;

#define PROGRESS_VIEW_BAR_HEIGHT 3
#define PROGRESS_VIEW_BAR_GAP 1
#define PROGRESS_VIEW_GREY 0x656C6FU
#define PROGRESS_VIEW_COVER_LIGHT 0x9FAAAFU
#define PROGRESS_VIEW_WORK_TOP 0xFF0002U
#define PROGRESS_VIEW_WORK_BOTTOM 0x9B0000U
#define PROGRESS_VIEW_REST_TOP 0x00E96BU
#define PROGRESS_VIEW_REST_BOTTOM 0x00833DU
#define PROGRESS_VIEW_WORK_HIGHLIGHT_TOP 0xFE567AU
#define PROGRESS_VIEW_WORK_HIGHLIGHT_BOTTOM 0xE80919U
#define PROGRESS_VIEW_REST_HIGHLIGHT_TOP 0x00FB91U
#define PROGRESS_VIEW_REST_HIGHLIGHT_BOTTOM 0x00FB91U
#define PROGRESS_VIEW_GROW_DELAY_MS 1000U
#define PROGRESS_VIEW_GROW_MS 333U
#define PROGRESS_VIEW_BLINK_DELAY_MS 1000U
#define PROGRESS_VIEW_BLINK_RISE_MS 500U
#define PROGRESS_VIEW_BLINK_FALL_MS 1500U
#define PROGRESS_VIEW_SCROLL_DELAY_MS 600U
#define PROGRESS_VIEW_SCROLL_MS 300U
/** Positions above this scroll the bars. */
#define PROGRESS_VIEW_SCROLL_FROM_INDEX 5U
/** The bar this far after the position is kept in view. */
#define PROGRESS_VIEW_SCROLL_LOOKAHEAD 7U

/** "widget-progress-view", parent width, content height. */
extern const lv_obj_class_t progress_view_lvgl_class;

ProgressView* progress_view_alloc(Widget* parent);
void progress_view_free(ProgressView* view);
Widget* progress_view_get_base(ProgressView* view);
/** Rebuilds the bars for position index of cycles (at least 1); see the header comment. */
void progress_view_set_progress(ProgressView* view, uint32_t index, uint32_t cycles, bool highlight_next);

/** Widths of the Work and Rest bars for a cycle count (7 and more share the last row). */
void progress_view_bar_widths(uint32_t cycles, int32_t* work_width, int32_t* rest_width);

#ifdef __cplusplus
}
#endif
