// Private to the kernel layer: the thread object.
#pragma once

#include "kernel_internal.h"
#include "thread.h"

struct OrvoThreadStdout {
    OrvoThreadStdoutWriteCallback write_callback;
    OrvoString* buffer;
    void* context;
};

struct OrvoThreadStdin {
    OrvoThreadStdinReadCallback read_callback;
    OrvoString* unread_buffer;
    void* context;
};

struct OrvoThread {
    orvo::kernel::Task container; // first member: the object's address is the task handle
    uint32_t* stack_buffer;
    volatile OrvoThreadState state;
    int32_t ret;
    OrvoThreadCallback callback;
    void* context;
    OrvoThreadStateCallback state_callback;
    void* state_context;
    OrvoThreadSignalCallback signal_callback;
    void* signal_context;
    char* name;
    char* appid;
    OrvoThreadPriority priority;
    size_t stack_size;
    size_t heap_size;
    OrvoThreadStdout output;
    OrvoThreadStdin input;
    bool is_service;
    bool heap_trace_enabled;
    orvo::kernel::WaitQueue state_waiters; // join
    size_t host_stack_size; // 0: max(64 KiB, 16 x stack_size)
};

namespace orvo::kernel {
/** The OrvoThread of a task, nullptr for tasks not made as OrvoThread (kernel lock not needed). */
inline OrvoThread* thread_of(Task* task) {
    return task ? static_cast<OrvoThread*>(task->tls[1]) : nullptr;
}
} // namespace orvo::kernel
