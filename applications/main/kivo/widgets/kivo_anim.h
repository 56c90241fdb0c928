// Animation utilities of the kivo application's scenes: position slides of widgets on the
// graphics library's animations, and one-shot delayed calls on an event loop.
#pragma once

#include <widget.h>

#include <core/event_loop.h>

#ifdef __cplusplus
extern "C" {
#endif

/** animate_pos_y starts this much later. */
#define KIVO_ANIM_POS_Y_DELAY_MS 10U

/** The widget's x from `from` to `to` on an ease-out curve. GUI lock. */
void animate_pos_x(Widget* widget, int32_t from, int32_t to, uint32_t duration_ms);
/** The widget's y from `from` to `to`, after 10 ms, on a curve that overshoots. GUI lock. */
void animate_pos_y(Widget* widget, int32_t from, int32_t to, uint32_t duration_ms);

typedef struct RunLater RunLater;
typedef void (*RunLaterCallback)(void* context);

/** Runs callback(context) once, delay_ms after now, on the loop's thread. Owner thread of the
 * loop only. The handle stays allocated until run_later_cancel. */
RunLater* run_later(OrvoEventLoop* event_loop, RunLaterCallback callback, void* context, uint32_t delay_ms);
/** Frees the handle; a call not yet made is never made. Owner thread of the loop only. */
void run_later_cancel(RunLater* handle);

#ifdef __cplusplus
}
#endif
