// Binary and counting semaphores.
#pragma once

#include "base.h"
#include "event_loop_link.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OrvoSemaphore OrvoSemaphore;

OrvoSemaphore* orvo_semaphore_alloc(uint32_t max_count, uint32_t initial_count);
void orvo_semaphore_free(OrvoSemaphore* semaphore);
OrvoStatus orvo_semaphore_acquire(OrvoSemaphore* semaphore, uint32_t timeout);
OrvoStatus orvo_semaphore_release(OrvoSemaphore* semaphore);
/** Current count (interrupt-safe). */
uint32_t orvo_semaphore_get_count(OrvoSemaphore* semaphore);
/** Maximum minus the current count (interrupt-safe). */
uint32_t orvo_semaphore_get_space(OrvoSemaphore* semaphore);

extern const OrvoEventLoopContract orvo_semaphore_event_loop_contract;
OrvoEventLoopLink* orvo_semaphore_event_loop_get_link(OrvoEventLoopObject* object);
bool orvo_semaphore_event_loop_get_level(OrvoEventLoopObject* object, OrvoEventLoopEvent event);

#ifdef __cplusplus
}
#endif
