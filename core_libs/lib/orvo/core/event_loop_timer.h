// Timers of an event loop: their callbacks run on the loop's thread.
//
// Start, restart, stop and free are requests: the loop applies them in the order they were made
// when it next handles its timer requests, and a start counts from that moment.
#pragma once

#include "base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OrvoEventLoop OrvoEventLoop;
typedef struct OrvoEventLoopTimer OrvoEventLoopTimer;

typedef void (*OrvoEventLoopTimerCallback)(void* context);

typedef enum {
    OrvoEventLoopTimerTypeOnce = 0,
    OrvoEventLoopTimerTypePeriodic = 1,
} OrvoEventLoopTimerType;

/** Creates a stopped timer of the loop. Owner thread only. */
OrvoEventLoopTimer* orvo_event_loop_timer_alloc(OrvoEventLoop* loop, OrvoEventLoopTimerCallback callback,
                                                OrvoEventLoopTimerType type, void* context);

/** Queues the Free request; the timer must not be used afterwards. Owner thread only. */
void orvo_event_loop_timer_free(OrvoEventLoopTimer* timer);

/** Starts (or restarts) the timer with a new interval in ticks. Owner thread only. */
void orvo_event_loop_timer_start(OrvoEventLoopTimer* timer, uint32_t interval);

/** Starts the timer again with the interval in effect. Owner thread only. */
void orvo_event_loop_timer_restart(OrvoEventLoopTimer* timer);

/** Stops the timer. Owner thread only. */
void orvo_event_loop_timer_stop(OrvoEventLoopTimer* timer);

/** Ticks left in the current period (0 when due or past), from the stored start and interval. */
uint32_t orvo_event_loop_timer_get_remaining_time(const OrvoEventLoopTimer* timer);

/** Interval in effect. */
uint32_t orvo_event_loop_timer_get_interval(const OrvoEventLoopTimer* timer);

/** True while the timer runs. */
bool orvo_event_loop_timer_is_running(const OrvoEventLoopTimer* timer);

#ifdef __cplusplus
}
#endif
