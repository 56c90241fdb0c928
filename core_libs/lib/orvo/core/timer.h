// Software timers; every callback runs in the timer-service thread "TimersSrv", one at a time.
#pragma once

#include "base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*OrvoTimerCallback)(void* context);

typedef enum {
    OrvoTimerTypeOnce = 0,
    OrvoTimerTypePeriodic = 1,
} OrvoTimerType;

typedef struct OrvoTimer OrvoTimer;

OrvoTimer* orvo_timer_alloc(OrvoTimerCallback func, OrvoTimerType type, void* context);
/** After it returns no callback of the timer runs any more. */
void orvo_timer_free(OrvoTimer* timer);
/** Starts or restarts the timer with the period `ticks`. */
OrvoStatus orvo_timer_start(OrvoTimer* timer, uint32_t ticks);
OrvoStatus orvo_timer_stop(OrvoTimer* timer);
/** True while the timer runs. */
bool orvo_timer_is_running(OrvoTimer* timer);
/** Tick at which the timer expires next. */
uint32_t orvo_timer_get_expire_time(OrvoTimer* timer);
/** Returns when every timer command and callback queued before it has run. */
void orvo_timer_flush(void);

/** Runs `callback(context, arg)` in the timer-service thread (pended function call). From an
 * interrupt the call never waits; elsewhere it waits up to `timeout` for room in the command queue.
 * Returns false when the call could not be queued. */
typedef void (*OrvoTimerPendingCallback)(void* context, uint32_t arg);
bool orvo_timer_pending_callback(OrvoTimerPendingCallback callback, void* context, uint32_t arg, uint32_t timeout);

/** Id of the timer-service thread (NULL before the scheduler starts). */
OrvoThreadId orvo_timer_get_service_thread_id(void);

#ifdef __cplusplus
}
#endif
