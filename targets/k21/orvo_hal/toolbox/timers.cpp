/*
 * Builds time-outs as a start count and a length, and tests them by subtracting the start from the
 * current count. The unsigned difference stays right across one wrap of the counter: from
 * 0xFFFFFFF0 to 0x10 is 32.
 */
#include "timers.h"

#include <core/check.h>
#include <core/kernel.h>

#include "orvo_hal_cortex.h"

extern "C" CoarseTimer coarse_timer_create(uint32_t timeout_ms) {
    return CoarseTimer{orvo_get_tick(), orvo_ms_to_ticks(timeout_ms)};
}

extern "C" uint32_t coarse_timer_get_elapsed(CoarseTimer timer) {
    uint32_t ticks_per_ms = orvo_ms_to_ticks(1);
    // With a tick longer than a millisecond the conversion can give 0, which must not become a
    // divisor.
    if(ticks_per_ms == 0) return 0;
    return (orvo_get_tick() - timer.start) / ticks_per_ms;
}

extern "C" bool coarse_timer_is_expired(CoarseTimer timer) {
    return (uint32_t)(orvo_get_tick() - timer.start) >= timer.timeout;
}

extern "C" PreciseTimer precise_timer_create(uint32_t timeout_us) {
    const uint32_t cycles_per_us = orvo_hal_cpu_get_cycles_per_us();
    // Keeps the product below within 32 bits.
    orvo_check(cycles_per_us > 0 && timeout_us < 0xFFFFFFFFu / cycles_per_us);
    return PreciseTimer{orvo_hal_cpu_get_cycle_count(), timeout_us * cycles_per_us};
}

extern "C" bool precise_timer_is_expired(PreciseTimer timer) {
    return (uint32_t)(orvo_hal_cpu_get_cycle_count() - timer.start) >= timer.timeout;
}

extern "C" bool precise_timer_wait_for(PreciseTimer timer, PreciseTimerCondition condition, void* context) {
    // The wait that follows is a busy loop; it never yields the processor.
    orvo_check(condition);
    for(;;) {
        // A condition that holds counts, even in the round in which the time-out runs out
        if(condition(context)) return true;
        if(precise_timer_is_expired(timer)) return false;
    }
}
