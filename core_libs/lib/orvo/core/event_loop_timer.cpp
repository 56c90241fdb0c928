// Event-loop timers: requests queued by the owner thread, applied in order by the loop, and a list
// of active timers sorted by remaining time.
#include "event_loop_internal.h"

#include "check.h"
#include "critical.h"
#include "kernel.h"

namespace {

/** Ticks left in the timer's period at `now`; 0 when due or past. Unsigned 32-bit arithmetic, so it
 * holds across the wrap of the tick counter. */
uint32_t remaining_at(const OrvoEventLoopTimer* timer, uint32_t now) {
    const uint32_t elapsed = now - timer->start_time;
    return elapsed >= timer->interval ? 0 : timer->interval - elapsed;
}

/** Inserts an active timer into the sorted list: after every timer due no later than it, so timers
 * with the same remaining time run in insertion order. */
void timer_list_insert(OrvoEventLoop* loop, OrvoEventLoopTimer* timer) {
    const OrvoCriticalInfo critical = orvo_critical_enter();
    const uint32_t now = orvo_get_tick();
    const uint32_t remaining = remaining_at(timer, now);
    OrvoEventLoopTimer* after = loop->timer_list.tail;
    while(after && remaining_at(after, now) > remaining) {
        after = after->timer_list.prev;
    }
    if(after) {
        loop->timer_list.insert_after(after, timer);
    } else {
        loop->timer_list.push_front(timer);
    }
    orvo_critical_exit(critical);
}

void timer_list_remove(OrvoEventLoop* loop, OrvoEventLoopTimer* timer) {
    const OrvoCriticalInfo critical = orvo_critical_enter();
    loop->timer_list.remove(timer);
    orvo_critical_exit(critical);
}

void timer_request(OrvoEventLoopTimer* timer, OrvoEventLoopTimerRequest request) {
    orvo_check(timer);
    OrvoEventLoop* loop = timer->owner;
    orvo_event_loop_check_owner(loop);
    if(timer->request != OrvoEventLoopTimerRequestNone) {
        // Nothing may follow a Free: the timer is gone once the loop handles it.
        orvo_check(timer->request != OrvoEventLoopTimerRequestFree);
        loop->timer_queue.remove(timer);
    }
    timer->request = request;
    loop->timer_queue.push_back(timer);
    orvo_event_loop_notify(loop, OrvoEventLoopFlagTimer);
}

} // namespace

OrvoEventLoopTimer* orvo_event_loop_timer_alloc(OrvoEventLoop* loop, OrvoEventLoopTimerCallback callback,
                                                OrvoEventLoopTimerType type, void* context) {
    orvo_check(loop);
    orvo_check(callback);
    orvo_check(type == OrvoEventLoopTimerTypeOnce || type == OrvoEventLoopTimerTypePeriodic);
    orvo_event_loop_check_owner(loop);

    auto* timer = static_cast<OrvoEventLoopTimer*>(orvo_malloc(sizeof(OrvoEventLoopTimer)));
    timer->owner = loop;
    timer->callback = callback;
    timer->context = context;
    timer->request = OrvoEventLoopTimerRequestNone;
    timer->active = false;
    timer->periodic = type == OrvoEventLoopTimerTypePeriodic;
    timer->interval = 0;
    timer->next_interval = 0;
    timer->start_time = 0;
    return timer;
}

void orvo_event_loop_timer_free(OrvoEventLoopTimer* timer) {
    timer_request(timer, OrvoEventLoopTimerRequestFree);
}

void orvo_event_loop_timer_start(OrvoEventLoopTimer* timer, uint32_t interval) {
    orvo_check(timer);
    orvo_check(timer->request != OrvoEventLoopTimerRequestFree);
    timer->next_interval = interval;
    timer_request(timer, OrvoEventLoopTimerRequestStart);
}

void orvo_event_loop_timer_restart(OrvoEventLoopTimer* timer) {
    orvo_check(timer);
    orvo_check(timer->request != OrvoEventLoopTimerRequestFree);
    // A start the loop has not taken up yet carries the interval to restart with; otherwise it is
    // the interval in force (or the last one, after a stop).
    if(timer->request != OrvoEventLoopTimerRequestStart) timer->next_interval = timer->interval;
    timer_request(timer, OrvoEventLoopTimerRequestStart);
}

void orvo_event_loop_timer_stop(OrvoEventLoopTimer* timer) {
    timer_request(timer, OrvoEventLoopTimerRequestStop);
}

uint32_t orvo_event_loop_timer_get_remaining_time(const OrvoEventLoopTimer* timer) {
    orvo_check(timer);
    return remaining_at(timer, orvo_get_tick());
}

uint32_t orvo_event_loop_timer_get_interval(const OrvoEventLoopTimer* timer) {
    orvo_check(timer);
    return timer->interval;
}

bool orvo_event_loop_timer_is_running(const OrvoEventLoopTimer* timer) {
    orvo_check(timer);
    return timer->active;
}

uint32_t orvo_event_loop_get_timer_wait_time(OrvoEventLoop* loop) {
    const OrvoEventLoopTimer* first = loop->timer_list.front();
    if(!first) return OrvoWaitForever;
    return remaining_at(first, orvo_get_tick());
}

void orvo_event_loop_process_timer_queue(OrvoEventLoop* loop) {
    while(OrvoEventLoopTimer* timer = loop->timer_queue.pop_front()) {
        if(timer->active) {
            timer_list_remove(loop, timer);
        }
        switch(timer->request) {
        case OrvoEventLoopTimerRequestStart:
            timer->active = true;
            timer->interval = timer->next_interval;
            timer->start_time = orvo_get_tick();
            timer->request = OrvoEventLoopTimerRequestNone;
            timer_list_insert(loop, timer);
            break;
        case OrvoEventLoopTimerRequestStop:
            timer->active = false;
            timer->request = OrvoEventLoopTimerRequestNone;
            break;
        case OrvoEventLoopTimerRequestFree:
            orvo_free(timer);
            break;
        default:
            orvo_crash();
        }
    }
}

bool orvo_event_loop_process_expired_timer(OrvoEventLoop* loop) {
    OrvoEventLoopTimer* timer = loop->timer_list.front();
    if(!timer) return false;

    const uint32_t now = orvo_get_tick();
    const uint32_t elapsed = now - timer->start_time;
    if(elapsed < timer->interval) return false;
    // A timer about to be stopped or freed does not run; its request takes it off the list.
    if(timer->request == OrvoEventLoopTimerRequestStop || timer->request == OrvoEventLoopTimerRequestFree) {
        return false;
    }

    timer_list_remove(loop, timer);
    if(timer->periodic) {
        // Missed periods are skipped and the period keeps the phase of its first start.
        if(timer->interval) {
            timer->start_time += timer->interval * (elapsed / timer->interval);
        } else {
            timer->start_time = now;
        }
        timer_list_insert(loop, timer);
    } else {
        timer->active = false;
    }
    timer->callback(timer->context);
    return true;
}
