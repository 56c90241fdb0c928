// SummaryView: a dark bar of up to ten red elements, one per completed cycle, that light up one
// after another; the completed callback runs when the last one has lit.
// GUI thread or GUI lock; every function stops the system on NULL.
#pragma once

#include <widget.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SummaryView SummaryView;

typedef void (*SummaryViewCompletedCallback)(void* context);

#define SUMMARY_VIEW_MAX_ELEMENTS 10U
#define SUMMARY_VIEW_ELEMENTS_WIDTH 70
#define SUMMARY_VIEW_ELEMENT_HEIGHT 7
#define SUMMARY_VIEW_START_DELAY_MS 500U
#define SUMMARY_VIEW_BASE_DURATION_MS 500U
#define SUMMARY_VIEW_FADE_MS 340U
#define SUMMARY_VIEW_FLASH_MS 170U
/** Each further element adds max(340 / k, 85) ms to the sequence. */
#define SUMMARY_VIEW_STEP_MIN_MS 85U

/** "widget-summary-view", content-sized. */
extern const lv_obj_class_t summary_view_lvgl_class;

SummaryView* summary_view_alloc(Widget* parent);
void summary_view_free(SummaryView* view);
Widget* summary_view_get_base(SummaryView* view);
/** Creates min(cycles, 10) elements and starts the lighting sequence (none: completed at once). */
void summary_view_set_cycles_count(SummaryView* view, uint32_t cycles);
void summary_view_set_completed_callback(SummaryView* view, SummaryViewCompletedCallback callback, void* context);

/** The sequence's duration for n elements, in ms. */
uint32_t summary_view_sequence_duration(uint32_t elements);

#ifdef __cplusplus
}
#endif
