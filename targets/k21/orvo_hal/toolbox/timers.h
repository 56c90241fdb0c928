// Coarse (kernel ticks) and precise (processor cycles) time-out helpers. Plain values kept by the
// caller; nothing is allocated.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t start; /**< tick at creation */
    uint32_t timeout; /**< in kernel ticks */
} CoarseTimer;

typedef struct {
    uint32_t start; /**< processor cycle count at creation */
    uint32_t timeout; /**< in processor cycles */
} PreciseTimer;

typedef bool (*PreciseTimerCondition)(void* context);

CoarseTimer coarse_timer_create(uint32_t timeout_ms);
/** Milliseconds since creation. */
uint32_t coarse_timer_get_elapsed(CoarseTimer timer);
bool coarse_timer_is_expired(CoarseTimer timer);

/** timeout_us must be below 0xFFFFFFFF / (cycles per microsecond), else the system stops. */
PreciseTimer precise_timer_create(uint32_t timeout_us);
bool precise_timer_is_expired(PreciseTimer timer);

/** Calls the condition, then tests the timer, until one of them says so. True when the condition
 * held, including in the round in which the timer expired. */
bool precise_timer_wait_for(PreciseTimer timer, PreciseTimerCondition condition, void* context);

#ifdef __cplusplus
}
#endif
