// Countdown: a clock text counting down to, or up from, a moment, refreshed from the RTC.
// GUI thread or GUI lock; every function stops the system on NULL.
#pragma once

#include "widget.h"

#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Countdown Countdown;

typedef enum {
    CountdownDirectionTimeLeft = 0, /**< time until the moment */
    CountdownDirectionTimeSince = 1, /**< time since it */
} CountdownDirection;

typedef enum {
    CountdownShowHourAlways = 0,
    CountdownShowHourWhenNonZero = 1,
} CountdownShowHour;

typedef void (*CountdownCallback)(void* context);

/** Hours the text can show; longer spans show this many hours, 59 minutes and 59 seconds. */
#define COUNTDOWN_MAX_HOURS 255u

/** Class "widget-countdown", content-sized, theme-inheritable. */
extern const lv_obj_class_t countdown_lvgl_class;

Countdown* countdown_alloc(Widget* parent);
void countdown_free(Countdown* countdown);
Widget* countdown_get_base(Countdown* countdown);

/** Stores the moment and modes, shows the text at once and runs the 100 ms refresh. */
void countdown_begin(Countdown* countdown, time_t timestamp, CountdownDirection direction, CountdownShowHour hours);
/** Pauses the refresh; the text stays. */
void countdown_stop(Countdown* countdown);
/** Called on every refresh while a TimeLeft countdown stands at zero. */
void countdown_set_callback(Countdown* countdown, CountdownCallback callback, void* context);
void countdown_set_text_color(Countdown* countdown, Color color);
void countdown_set_text_font(Countdown* countdown, const char* path);

#ifdef __cplusplus
}
#endif
