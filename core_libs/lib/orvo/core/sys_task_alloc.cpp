// Control blocks and stacks of the kernel's own tasks, from the never-freed pool.
#include "sys_task_alloc.h"

#include "kernel_internal.h"
#include "memmgr.h"

void vApplicationGetIdleTaskMemory(void** task_buffer, uint32_t** stack_buffer, uint32_t* stack_size) {
    *task_buffer = memmgr_alloc_from_pool(sizeof(orvo::kernel::Task));
    *stack_buffer = static_cast<uint32_t*>(memmgr_alloc_from_pool(ORVO_IDLE_TASK_STACK_SIZE));
    *stack_size = ORVO_IDLE_TASK_STACK_SIZE / 4U;
}

void vApplicationGetTimerTaskMemory(void** task_buffer, uint32_t** stack_buffer, uint32_t* stack_size) {
    *task_buffer = memmgr_alloc_from_pool(sizeof(orvo::kernel::Task));
    *stack_buffer = static_cast<uint32_t*>(memmgr_alloc_from_pool(ORVO_TIMER_TASK_STACK_SIZE));
    *stack_size = ORVO_TIMER_TASK_STACK_SIZE / 4U;
}
