// Observable state: a fixed-size value behind a lock whose subscribers are called on every change
// (and once when they subscribe), in the thread that changed it, under the lock.
#pragma once

#include "base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*OrvoStateCallback)(const void* value, void* context);

typedef struct OrvoState OrvoState;
typedef struct OrvoStateSub OrvoStateSub;

/** item_size non-zero; the value starts as zero bytes. */
OrvoState* orvo_state_alloc(size_t item_size);
/** The state must have no subscribers left. */
void orvo_state_free(OrvoState* state);

/** Copies item_size bytes in and notifies every subscriber, all under the lock. */
void orvo_state_set(OrvoState* state, const void* value);
/** Copies the value out under the lock. */
void orvo_state_get(OrvoState* state, void* out);

/** Takes the lock and returns the stored value for in-place change. */
void* orvo_state_acquire(OrvoState* state);
/** The lock must be held by the caller; notifies every subscriber, then unlocks. */
void orvo_state_release(OrvoState* state);

/** Adds the subscriber and calls it once with the current value, under the lock. */
OrvoStateSub* orvo_state_subscribe(OrvoState* state, OrvoStateCallback callback, void* context);
/** Adds the subscriber and copies the current value to `out` (when non-NULL); no immediate call. */
OrvoStateSub* orvo_state_get_subscribe(OrvoState* state, void* out, OrvoStateCallback callback, void* context);
/** Unlinks under the lock, then frees. */
void orvo_state_unsubscribe(OrvoStateSub* sub);

/** The lock time-out, in milliseconds. */
#define ORVO_STATE_LOCK_TIMEOUT_MS 5000U

#ifdef __cplusplus
}
#endif
