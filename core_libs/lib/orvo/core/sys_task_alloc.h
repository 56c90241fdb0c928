// Control blocks and stacks of the kernel's own tasks (idle task and timer service "TimersSrv").
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ORVO_IDLE_TASK_STACK_SIZE 512U
#define ORVO_TIMER_TASK_STACK_SIZE 1024U
#define ORVO_TIMER_TASK_NAME "TimersSrv"
#define ORVO_TIMER_TASK_PRIORITY 2U
#define ORVO_IDLE_TASK_NAME "IDLE"

/** `stack_size` is in words (4 bytes each). Both come from memmgr_alloc_from_pool. */
void vApplicationGetIdleTaskMemory(void** task_buffer, uint32_t** stack_buffer, uint32_t* stack_size);
void vApplicationGetTimerTaskMemory(void** task_buffer, uint32_t** stack_buffer, uint32_t* stack_size);

#ifdef __cplusplus
}
#endif
