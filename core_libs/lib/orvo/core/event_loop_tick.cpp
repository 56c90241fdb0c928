// Periodic tick of an event loop.
#include "event_loop_internal.h"

#include "check.h"
#include "kernel.h"

// Sets the tick that the loop waits for through the wait-time function and runs through the
// process function. Storing the current time drops any periods already owed.
void orvo_event_loop_tick_set(OrvoEventLoop* loop, uint32_t interval, OrvoEventLoopTickCallback callback, void* context) {
    orvo_check(loop);
    orvo_event_loop_check_owner(loop);
    if(callback) {
        orvo_check(interval > 0);
    }
    loop->tick.interval = interval;
    loop->tick.callback = callback;
    loop->tick.callback_context = context;
    loop->tick.prev_time = orvo_get_tick();
}

uint32_t orvo_event_loop_get_tick_wait_time(const OrvoEventLoop* loop) {
    if(!loop->tick.callback) return OrvoWaitForever;
    // Unsigned subtraction stays right across the counter's wrap: from 0xFFFFFFF0 to 0x10 gives
    // 32.
    const uint32_t elapsed = orvo_get_tick() - loop->tick.prev_time;
    return elapsed >= loop->tick.interval ? 0 : loop->tick.interval - elapsed;
}

void orvo_event_loop_process_tick(OrvoEventLoop* loop) {
    if(!loop->tick.callback) return;
    const uint32_t now = orvo_get_tick();
    if(now - loop->tick.prev_time >= loop->tick.interval) {
        // Moves on by one interval, not to now, and before the callback, so a tick_set made inside
        // it keeps its new phase.
        loop->tick.prev_time += loop->tick.interval;
        loop->tick.callback(loop->tick.callback_context);
    }
}
