// Snapshot list of every kernel task: the process list.
#pragma once

#include "thread.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    OrvoThread* thread; /**< the task handle */
    const char* app_id;
    const char* name;
    OrvoThreadPriority priority;
    uint32_t stack_address; /**< lowest stack address (low 32 bits on the host) */
    size_t heap; /**< traced heap bytes, 0 when untraced */
    uint32_t stack_size; /**< bytes */
    uint32_t stack_min_free; /**< bytes never used so far */
    const char* state;
    float cpu; /**< percent of run time between the last two enumerations */
    uint32_t counter_previous;
    uint32_t counter_current;
    uint32_t tick; /**< tick of the enumeration that last saw the task */
} OrvoThreadListItem;

typedef struct OrvoThreadList OrvoThreadList;

OrvoThreadList* orvo_thread_list_alloc(void);
void orvo_thread_list_free(OrvoThreadList* instance);
size_t orvo_thread_list_size(const OrvoThreadList* instance);
OrvoThreadListItem* orvo_thread_list_get_at(OrvoThreadList* instance, size_t position);
/** Fraction of run time spent in interrupts between the last two enumerations. */
float orvo_thread_list_get_isr_time(const OrvoThreadList* instance);
bool orvo_thread_enumerate(OrvoThreadList* instance);

#ifdef __cplusplus
}
#endif
