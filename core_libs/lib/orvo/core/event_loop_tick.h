// Periodic tick of an event loop.
#pragma once

#include "base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OrvoEventLoop OrvoEventLoop;

typedef void (*OrvoEventLoopTickCallback)(void* context);

/** Sets the loop's tick: `callback(context)` every `interval` ticks, phase counted from now. A NULL
 * callback disables the tick; a callback with interval 0 stops the system. Owner thread only.
 * The tick runs in a pass where no loop timer expired. */
void orvo_event_loop_tick_set(OrvoEventLoop* loop, uint32_t interval, OrvoEventLoopTickCallback callback, void* context);

#ifdef __cplusplus
}
#endif
