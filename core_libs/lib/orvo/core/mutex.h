// Mutexes: normal (with priority inheritance on the chip) and recursive.
#pragma once

#include "base.h"
#include "event_loop_link.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    OrvoMutexTypeNormal = 0,
    OrvoMutexTypeRecursive = 1,
} OrvoMutexType;

typedef struct OrvoMutex OrvoMutex;

OrvoMutex* orvo_mutex_alloc(OrvoMutexType type);
void orvo_mutex_free(OrvoMutex* mutex);
OrvoStatus orvo_mutex_acquire(OrvoMutex* mutex, uint32_t timeout);
OrvoStatus orvo_mutex_release(OrvoMutex* mutex);
/** Holder of the mutex or NULL (interrupt-safe). */
OrvoThreadId orvo_mutex_get_owner(OrvoMutex* mutex);

#ifdef __cplusplus
}
#endif
