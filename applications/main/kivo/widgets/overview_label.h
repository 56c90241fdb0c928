// OverviewLabel: the work and rest durations of an Interval run side by side, captioned "WORK"
// and "REST", flashing once in their colours a second after they are set.
// GUI thread or GUI lock; every function stops the system on NULL.
#pragma once

#include <widget.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OverviewLabel OverviewLabel;

#define OVERVIEW_LABEL_CAPTION_FONT "/ext/apps_assets/shared/fonts/kivo_tiny.font"
/** Captions and durations start grey and flash to these colours. */
#define OVERVIEW_LABEL_GREY 0x3F444DU
#define OVERVIEW_LABEL_WORK_COLOR 0xFF0000U
#define OVERVIEW_LABEL_REST_COLOR 0x13F562U
#define OVERVIEW_LABEL_FLASH_DELAY_MS 1000U
#define OVERVIEW_LABEL_FLASH_IN_MS 250U
#define OVERVIEW_LABEL_FLASH_HOLD_MS 750U
#define OVERVIEW_LABEL_FLASH_OUT_MS 250U

/** "widget-overview-label", 100 % x 100 %. */
extern const lv_obj_class_t overview_label_lvgl_class;

OverviewLabel* overview_label_alloc(Widget* parent);
/** Releases its font. */
void overview_label_free(OverviewLabel* label);
Widget* overview_label_get_base(OverviewLabel* label);
/** Shows both durations and starts the flash. */
void overview_label_set_intervals(OverviewLabel* label, uint32_t work_minutes, uint32_t rest_minutes);

/** A duration of minutes as shown: "%lum" below an hour, "%luh" for whole hours, else "%lu:%02lu".
 * Writes at most size bytes (with the terminator). */
void overview_label_format_minutes(char* out, size_t size, uint32_t minutes);

#ifdef __cplusplus
}
#endif
