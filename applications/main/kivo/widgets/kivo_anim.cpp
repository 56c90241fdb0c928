// Position animations and delayed calls.
#include "kivo_anim.h"

#include <core/check.h>
#include <core/event_loop_timer.h>
#include <core/memmgr.h>

namespace {

// Slides a widget along x or y with an LVGL animation, and runs a callback once after a delay on
// an event loop timer. Both slide functions feed one shared helper and differ in setter, curve and
// start delay. A delayed call lives in a heap handle that is also the timer's context, so it has
// to stay allocated until it is cancelled, even after the callback has run.
void set_x(void* obj, int32_t v) {
    lv_obj_set_x(static_cast<lv_obj_t*>(obj), v);
}

void set_y(void* obj, int32_t v) {
    lv_obj_set_y(static_cast<lv_obj_t*>(obj), v);
}

void animate(Widget* widget, lv_anim_exec_xcb_t exec, int32_t from, int32_t to, uint32_t duration_ms, uint32_t delay_ms,
             float x1, float y1, float x2, float y2) {
    orvo_check(widget);
    lv_anim_t a;
    lv_anim_init(&a);
    // This pointer comes back to set_x or set_y as void*, so it must be the lv_obj_t itself and
    // not the Widget.
    lv_anim_set_var(&a, &widget->base);
    lv_anim_set_exec_cb(&a, exec);
    lv_anim_set_values(&a, from, to);
    lv_anim_set_duration(&a, duration_ms);
    lv_anim_set_delay(&a, delay_ms);
    lv_anim_set_path_cb(&a, lv_anim_path_custom_bezier3);
    lv_anim_set_bezier3_param(
        &a, static_cast<int16_t>(LV_BEZIER_VAL_FLOAT(x1)), static_cast<int16_t>(LV_BEZIER_VAL_FLOAT(y1)),
        static_cast<int16_t>(LV_BEZIER_VAL_FLOAT(x2)), static_cast<int16_t>(LV_BEZIER_VAL_FLOAT(y2)));
    // LVGL copies the descriptor here, so the local may go out of scope.
    lv_anim_start(&a);
}

} // namespace

struct RunLater {
    OrvoEventLoopTimer* timer;
    RunLaterCallback callback;
    void* context;
};

namespace {

void run_later_fire(void* context) {
    RunLater* handle = static_cast<RunLater*>(context);
    handle->callback(handle->context);
}

} // namespace

extern "C" {

void animate_pos_x(Widget* widget, int32_t from, int32_t to, uint32_t duration_ms) {
    animate(widget, set_x, from, to, duration_ms, 0, 0.1f, 0.3f, 0.3f, 1.0f);
}

void animate_pos_y(Widget* widget, int32_t from, int32_t to, uint32_t duration_ms) {
    // The last control value of 2.5 lies beyond the end value of 1.0, which carries the curve past
    // `to` before it settles there.
    animate(widget, set_y, from, to, duration_ms, KIVO_ANIM_POS_Y_DELAY_MS, 0.5f, 0.0f, 0.5f, 2.5f);
}

RunLater* run_later(OrvoEventLoop* event_loop, RunLaterCallback callback, void* context, uint32_t delay_ms) {
    orvo_check(event_loop);
    orvo_check(callback);
    RunLater* handle = static_cast<RunLater*>(orvo_malloc(sizeof(RunLater)));
    handle->callback = callback;
    handle->context = context;
    handle->timer = orvo_event_loop_timer_alloc(event_loop, run_later_fire, OrvoEventLoopTimerTypeOnce, handle);
    orvo_event_loop_timer_start(handle->timer, delay_ms);
    return handle;
}

void run_later_cancel(RunLater* handle) {
    orvo_check(handle);
    // A timer with a pending free request never runs, so the handle can go at once.
    orvo_event_loop_timer_free(handle->timer);
    orvo_free(handle);
}

} // extern "C"
