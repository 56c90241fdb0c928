// Countdown widget.
#include "countdown.h"
#include "widget_module_internal.h"

#include <cstring>

#include <core/check.h>
#include <core/record.h>
#include <datetime/datetime.h>
#include <font_registry/font_registry.h>
#include <orvo_hal_rtc.h>

// Shows the span between a stored moment and the RTC clock as text in a label. countdown_begin
// stores the moment and modes, refreshes once and resumes an LVGL timer, which then calls the same
// refresh until countdown_stop pauses it. The timer exists, paused, from construction to
// destruction. The refresh also calls the user's callback, so that runs in the timer's context or
// inside countdown_begin itself. The struct is cast from lv_obj_t, so base must stay its first
// member.
struct Countdown {
    Widget base;
    lv_obj_t* label;
    lv_timer_t* timer;
    FontRegistry* font_registry;
    const lv_font_t* loaded_font;
    time_t timestamp;
    DateTime last_update_time;
    CountdownDirection direction;
    CountdownShowHour hours;
    CountdownCallback callback;
    void* context;
    bool refreshed; /**< last_update_time holds a refresh */
};

namespace {

constexpr uint32_t kRefreshMs = 100;

void countdown_update(Countdown* countdown) {
    const DateTime now_dt = orvo_hal_rtc_get_datetime().dt;
    const int64_t now = int64_t(datetime_datetime_to_timestamp(&now_dt));
    // The timer ticks ten times a second but the text changes once, so ticks within an already
    // shown second end here. This also limits the callback to one call per clock second.
    if(countdown->refreshed && now == int64_t(datetime_datetime_to_timestamp(&countdown->last_update_time))) return;
    countdown->last_update_time = now_dt;
    countdown->refreshed = true;
    const int64_t ts = int64_t(countdown->timestamp);
    // Signed 64-bit arithmetic lets the difference go below zero, which the next line turns into
    // 0: a moment already past in TimeLeft, or still ahead in TimeSince, shows as zero.
    int64_t d = countdown->direction == CountdownDirectionTimeLeft ? ts - now : now - ts;
    if(d < 0) d = 0;
    // Hours are shown as they are, up to what the text holds, never reduced modulo 60.
    const int64_t max_span = int64_t(COUNTDOWN_MAX_HOURS) * 3600 + 3599;
    // The limit is 255 * 3600 + 3599 = 921599 seconds, shown as 255:59:59. A span of 3725 seconds
    // gives 1 hour, 2 minutes and 5 seconds, shown as 01:02:05.
    const int64_t span = d > max_span ? max_span : d;
    const unsigned seconds = unsigned(span % 60);
    const unsigned minutes = unsigned((span / 60) % 60);
    const unsigned hours = unsigned(span / 3600);
    // In this mode 125 seconds show as 02:05, and the hours appear from 3600 seconds on.
    if(hours == 0 && countdown->hours == CountdownShowHourWhenNonZero) {
        lv_label_set_text_fmt(countdown->label, "%02u:%02u", minutes, seconds);
    } else {
        lv_label_set_text_fmt(countdown->label, "%02u:%02u:%02u", hours, minutes, seconds);
    }
    // Comes last, after the text is set, so the callback finds the label already at zero. It is
    // not a one-time signal: it repeats each new second until the countdown is stopped or
    // restarted.
    if(countdown->direction == CountdownDirectionTimeLeft && d == 0 && countdown->callback) {
        countdown->callback(countdown->context);
    }
}

void timer_cb(lv_timer_t* timer) {
    countdown_update(static_cast<Countdown*>(lv_timer_get_user_data(timer)));
}

void countdown_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    Countdown* countdown = reinterpret_cast<Countdown*>(obj);
    countdown->font_registry = static_cast<FontRegistry*>(orvo_record_open(RECORD_FONT_REGISTRY));
    countdown->loaded_font = nullptr;
    countdown->label = lv_label_create(obj);
    lv_label_set_text(countdown->label, "");
    countdown->timer = lv_timer_create(timer_cb, kRefreshMs, countdown);
    lv_timer_set_repeat_count(countdown->timer, -1);
    // Created paused, since there is no moment to count to before countdown_begin.
    lv_timer_pause(countdown->timer);
    countdown->timestamp = 0;
    std::memset(&countdown->last_update_time, 0, sizeof(DateTime));
    countdown->refreshed = false;
    countdown->direction = CountdownDirectionTimeLeft;
    countdown->hours = CountdownShowHourAlways;
    countdown->callback = nullptr;
    countdown->context = nullptr;
}

void countdown_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    Countdown* countdown = reinterpret_cast<Countdown*>(obj);
    // The timer holds a pointer to this countdown, so it must not outlive it.
    lv_timer_delete(countdown->timer);
    // The font has to go back while the registry record is still open.
    if(countdown->loaded_font) font_registry_unload_font(countdown->font_registry, countdown->loaded_font);
    orvo_record_close(RECORD_FONT_REGISTRY);
}

Countdown* checked(Countdown* countdown) {
    orvo_check(countdown);
    return countdown;
}

} // namespace

extern "C" {

// Built by a lambda called on the spot, so that theme_inheritable can be set before the class
// becomes const.
const lv_obj_class_t countdown_lvgl_class = []() constexpr {
    lv_obj_class_t c =
        widget_module::make_class(&widget_lvgl_class, countdown_constructor, countdown_destructor, nullptr, nullptr,
                                  "widget-countdown", LV_SIZE_CONTENT, LV_SIZE_CONTENT, sizeof(Countdown));
    c.theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE;
    return c;
}
();

Countdown* countdown_alloc(Widget* parent) {
    orvo_check(parent);
    return reinterpret_cast<Countdown*>(widget_module::create(&countdown_lvgl_class, &parent->base));
}

void countdown_free(Countdown* countdown) {
    lv_obj_delete(&checked(countdown)->base.base);
}

Widget* countdown_get_base(Countdown* countdown) {
    return &checked(countdown)->base;
}

void countdown_begin(Countdown* countdown, time_t timestamp, CountdownDirection direction, CountdownShowHour hours) {
    checked(countdown);
    orvo_check(unsigned(direction) <= CountdownDirectionTimeSince);
    orvo_check(unsigned(hours) <= CountdownShowHourWhenNonZero);
    countdown->timestamp = timestamp;
    countdown->direction = direction;
    countdown->hours = hours;
    // Forces the refresh below even if the last one fell in the same second; otherwise the new
    // moment or modes would show only at the next second.
    countdown->refreshed = false;
    countdown_update(countdown);
    lv_timer_resume(countdown->timer);
}

void countdown_stop(Countdown* countdown) {
    lv_timer_pause(checked(countdown)->timer);
}

void countdown_set_callback(Countdown* countdown, CountdownCallback callback, void* context) {
    checked(countdown)->callback = callback;
    countdown->context = context;
}

void countdown_set_text_color(Countdown* countdown, Color color) {
    lv_obj_t* obj = &checked(countdown)->base.base;
    // Set on the widget, not the label: LVGL text styles pass down to children that set none of
    // their own. Unlike in the canvas, the alpha byte counts here, as text opacity.
    lv_obj_set_style_text_color(obj, lv_color_make(color.r, color.g, color.b), 0);
    lv_obj_set_style_text_opa(obj, color.a, 0);
}

void countdown_set_text_font(Countdown* countdown, const char* path) {
    checked(countdown);
    orvo_check(path);
    const lv_font_t* previous = countdown->loaded_font;
    // The new font is loaded and put on the label before the old one is unloaded, so the label's
    // style does not point at a released font in between.
    countdown->loaded_font = font_registry_load_font(countdown->font_registry, path);
    lv_obj_set_style_text_font(countdown->label, countdown->loaded_font, 0);
    if(previous) font_registry_unload_font(countdown->font_registry, previous);
}

} // extern "C"
