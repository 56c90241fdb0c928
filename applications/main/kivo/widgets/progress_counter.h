// ProgressCounter: "value/total" whose value rolls up from the one before it, like a roller.
// GUI thread or GUI lock; every function stops the system on NULL.
#pragma once

#include <widget.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ProgressCounter ProgressCounter;

/** The previous value shows at once; the roll to the new one starts this much later. */
#define PROGRESS_COUNTER_ROLL_DELAY_MS 500U
#define PROGRESS_COUNTER_ROLL_MS 300U

/** "widget-progress-counter", content-sized. */
extern const lv_obj_class_t progress_counter_lvgl_class;

ProgressCounter* progress_counter_alloc(Widget* parent);
void progress_counter_free(ProgressCounter* counter);
Widget* progress_counter_get_base(ProgressCounter* counter);
/** value at least 1 (0 stops the system): shows value - 1, then rolls to value; "/total" beside. */
void progress_counter_set_values(ProgressCounter* counter, uint32_t value, uint32_t total);

#ifdef __cplusplus
}
#endif
