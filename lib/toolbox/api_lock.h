// API lock: how a client waits for a service to finish a request. A pointer to an event flag whose
// bit 0 clear means "locked"; the service sets it ("unlock") once it has filled in the result.
#pragma once

#include <core/check.h>
#include <core/event_flag.h>
#include <core/message_queue.h>

typedef OrvoEventFlag* OrvoApiLock;

#define API_LOCK_EVENT (1U << 0)

/** A fresh lock, locked. */
static inline OrvoApiLock api_lock_alloc_locked(void) {
    return orvo_event_flag_alloc();
}

static inline void api_lock_free(OrvoApiLock lock) {
    orvo_event_flag_free(lock);
}

/** Service side: the result is ready. */
static inline void api_lock_unlock(OrvoApiLock lock) {
    orvo_event_flag_set(lock, API_LOCK_EVENT);
}

/** Client side: waits until the service unlocks. */
static inline void api_lock_wait_unlock(OrvoApiLock lock) {
    orvo_event_flag_wait(lock, API_LOCK_EVENT, OrvoFlagWaitAny, OrvoWaitForever);
}

static inline void api_lock_wait_unlock_and_free(OrvoApiLock lock) {
    api_lock_wait_unlock(lock);
    api_lock_free(lock);
}

static inline bool api_lock_is_locked(OrvoApiLock lock) {
    return !(orvo_event_flag_get(lock) & API_LOCK_EVENT);
}

static inline void api_lock_relock(OrvoApiLock lock) {
    orvo_event_flag_clear(lock, API_LOCK_EVENT);
}

/** Posts a request that carries `lock` to a service's queue (waiting forever; any failure stops the
 * system), waits for the answer and frees the lock. */
static inline void api_lock_post_and_wait(OrvoMessageQueue* queue, const void* message, OrvoApiLock lock) {
    orvo_check(orvo_message_queue_put(queue, message, OrvoWaitForever) == OrvoStatusOk);
    api_lock_wait_unlock_and_free(lock);
}
