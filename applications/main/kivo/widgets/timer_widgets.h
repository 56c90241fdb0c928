// The Timer scene's front-display widgets:
// - TimerIndicator: the animated phase graphic (background animation, progress animation under a
//   mask, foreground image), with an optional transition animation before a new preset;
// - TimerLabel: the remaining time (40 pixels wide, full height) with countdown colours, over a
//   gradient that darkens what lies beneath it towards the right, shown and hidden by sliding;
// - PauseOverlay: a frozen, blurred and dimmed picture of the display with a blinking pause icon
//   and "PAUSED".
// Each is a library object of a class derived from the widget class. GUI thread or GUI lock;
// every function stops the system on NULL.
#pragma once

#include <widget.h>

#include <toolbox/color.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TimerIndicator TimerIndicator;
typedef struct TimerLabel TimerLabel;
typedef struct PauseOverlay PauseOverlay;

typedef enum : uint8_t {
    TimerIndicatorProgressDirectionHorizontal = 0,
    TimerIndicatorProgressDirectionVertical = 1,
} TimerIndicatorProgressDirection;

/** A NULL path leaves that part out. Paths are kept by pointer while the preset is in use. */
typedef struct {
    struct {
        const char* anim_path;
    } background_config;
    struct {
        const char* anim_path;
        const char* mask_path;
        TimerIndicatorProgressDirection direction;
        int8_t start_offset_px;
        int8_t end_offset_px;
    } progress_config;
    struct {
        const char* image_path;
    } foreground_config;
} TimerIndicatorPreset;

typedef struct {
    const char* anim_path;
    uint32_t duration_ms;
} TimerIndicatorTransition;

typedef struct {
    struct {
        Color base;
        Color blink;
    } countdown_colors;
} TimerLabelPreset;

/** "widget-timer-indicator", sized to its content. */
extern const lv_obj_class_t timer_indicator_lvgl_class;
TimerIndicator* timer_indicator_alloc(Widget* parent);
void timer_indicator_free(TimerIndicator* indicator);
Widget* timer_indicator_get_base(TimerIndicator* indicator);
/** Remembers the preset (kept by pointer; NULL: nothing changes); without a transition applies it
 * at once, with one plays the transition first and applies the preset when it has finished. */
void timer_indicator_set_preset(TimerIndicator* indicator, const TimerIndicatorPreset* preset,
                                const TimerIndicatorTransition* transition);
/** 0.0 to 1.0; nothing when the preset has no progress animation. */
void timer_indicator_set_progress(TimerIndicator* indicator, float progress);

/** The label's fonts. */
#define TIMER_LABEL_FONT_REGULAR "/ext/apps_assets/shared/fonts/kivo_regular_7.font"
#define TIMER_LABEL_FONT_CONDENSED "/ext/apps_assets/shared/fonts/kivo_condensed_7.font"
#define TIMER_LABEL_FONT_SMALL_NUM "/ext/apps_assets/shared/fonts/kivo_superscript_7.font"
#define TIMER_LABEL_WIDTH 40
/** Timings of showing and hiding, in ms. */
#define TIMER_LABEL_SLIDE_MS 667U
#define TIMER_LABEL_FADE_DELAY_MS 250U
#define TIMER_LABEL_FADE_MS 333U

/** "widget-timer-label", 40 pixels wide, full height. */
extern const lv_obj_class_t timer_label_lvgl_class;
TimerLabel* timer_label_alloc(Widget* parent);
void timer_label_free(TimerLabel* label);
Widget* timer_label_get_base(TimerLabel* label);
/** Shows the time: "h:mm" and the seconds in superscript from one hour up (condensed from ten
 * hours), "mm:ss" below; at 4 s the texts turn from white to the base colour over 1 s, from 3 s
 * down they blink between base and blink colour once a second, above 4 s they are white. */
void timer_label_set_time(TimerLabel* label, uint32_t seconds);
void timer_label_set_preset(TimerLabel* label, const TimerLabelPreset* preset);
void timer_label_enable_background(TimerLabel* label, bool enable);
void timer_label_show(TimerLabel* label, bool animated);
void timer_label_hide(TimerLabel* label, bool animated);
bool timer_label_is_hidden(const TimerLabel* label);

#define PAUSE_OVERLAY_MASK_ANIM "/ext/apps_assets/kivo/animations/transition_pause_72x16.anim"
#define PAUSE_OVERLAY_ICON "/ext/apps_assets/kivo/images/pause_5x5.image"
#define PAUSE_OVERLAY_TEXT "PAUSED"

/** "widget-pause-overlay", the size of its parent; starts hidden. */
extern const lv_obj_class_t pause_overlay_lvgl_class;
PauseOverlay* pause_overlay_alloc(Widget* parent);
void pause_overlay_free(PauseOverlay* overlay);
Widget* pause_overlay_get_base(PauseOverlay* overlay);
/** True: captures the display again and (re)starts the overlay's animations; false: fades it out
 * and hides it. */
void pause_overlay_show(PauseOverlay* overlay, bool paused);

#ifdef __cplusplus
}
#endif
