// SummaryLabel: "Well done!" or a tick with "c/c" cycles, cross-fading between the two.
// GUI thread or GUI lock; every function stops the system on NULL.
#pragma once

#include <widget.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SummaryLabel SummaryLabel;

#define SUMMARY_LABEL_TEXT "Well done!"
#define SUMMARY_LABEL_TICK_PATH "/ext/apps_assets/kivo/images/tick_red_6x5.image"
#define SUMMARY_LABEL_SWITCH_MS 250U
#define SUMMARY_LABEL_SLIDE_PX 8

/** "widget-summary-label", content-sized. */
extern const lv_obj_class_t summary_label_lvgl_class;

SummaryLabel* summary_label_alloc(Widget* parent);
void summary_label_free(SummaryLabel* label);
Widget* summary_label_get_base(SummaryLabel* label);
/** Shows the tick and "cycles/cycles" instead of "Well done!". */
void summary_label_set_cycles_count(SummaryLabel* label, uint32_t cycles);
/** Cross-fades to the other alternative. */
void summary_label_switch_display(SummaryLabel* label);
/** True while the cycle count (not "Well done!") is, or is becoming, the one shown. */
bool summary_label_is_showing_cycles(const SummaryLabel* label);

#ifdef __cplusplus
}
#endif
