// Threads: the only way the system creates threads.
#pragma once

#include "base.h"
#include "string.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    OrvoThreadStateStopped = 0,
    OrvoThreadStateStopping = 1,
    OrvoThreadStateStarting = 2,
    OrvoThreadStateRunning = 3,
} OrvoThreadState;

typedef enum {
    OrvoThreadPriorityIdle = 0,
    OrvoThreadPriorityInit = 4,
    OrvoThreadPriorityLowest = 14,
    OrvoThreadPriorityLow = 15,
    OrvoThreadPriorityNormal = 16,
    OrvoThreadPriorityHigh = 17,
    OrvoThreadPriorityHighest = 18,
    OrvoThreadPriorityIsr = 31,
} OrvoThreadPriority;

/** Signals (8-bit values). */
enum {
    OrvoSignalExit = 0, /**< the loader's stop request */
    OrvoSignalAboutToExit = 1,
    OrvoSignalCustom = 100, /**< first value free for applications */
};

typedef struct OrvoThread OrvoThread;

typedef int32_t (*OrvoThreadCallback)(void* context);
typedef void (*OrvoThreadStateCallback)(OrvoThread* thread, OrvoThreadState state, void* context);
typedef bool (*OrvoThreadSignalCallback)(uint32_t signal, void* arg, void* context);
typedef void (*OrvoThreadStdoutWriteCallback)(const char* data, size_t size, void* context);
typedef size_t (*OrvoThreadStdinReadCallback)(char* buffer, size_t size, uint32_t timeout, void* context);

/** Largest stack size of a thread, in bytes. */
#define ORVO_THREAD_STACK_SIZE_MAX 0x3FFFCU

// Allocation and set-up (setters stop the system unless the thread exists and is Stopped)
OrvoThread* orvo_thread_alloc(void);
OrvoThread* orvo_thread_alloc_ex(const char* name, uint32_t stack_size, OrvoThreadCallback callback, void* context);
OrvoThread* orvo_thread_alloc_service(const char* name, uint32_t stack_size, OrvoThreadCallback callback, void* context);
void orvo_thread_free(OrvoThread* thread);
void orvo_thread_set_name(OrvoThread* thread, const char* name);
void orvo_thread_set_appid(OrvoThread* thread, const char* appid);
void orvo_thread_set_stack_size(OrvoThread* thread, size_t stack_size);
void orvo_thread_set_callback(OrvoThread* thread, OrvoThreadCallback callback);
void orvo_thread_set_context(OrvoThread* thread, void* context);
void orvo_thread_set_priority(OrvoThread* thread, OrvoThreadPriority priority);
void orvo_thread_set_state_callback(OrvoThread* thread, OrvoThreadStateCallback callback);
void orvo_thread_set_state_context(OrvoThread* thread, void* context);
void orvo_thread_set_signal_callback(OrvoThread* thread, OrvoThreadSignalCallback callback, void* context);
/** Host stack of the thread, in bytes, when it needs more than max(64 KiB, 16 x stack size), for
 * example a script engine's thread. Stacks, tables and watermarks keep reporting the stack size. */
void orvo_thread_set_host_stack_size(OrvoThread* thread, size_t host_stack_size);
/** Makes host threads ahead of the threads that will run on them: one for each of the `count` stack
 * sizes (in bytes, as orvo_thread_alloc* take them), on a host thread of its own, so the caller goes
 * on meanwhile. A thread started later with one of those stack sizes (and no larger host stack)
 * runs on a waiting one instead of a new one: its start no longer costs the starter the host
 * thread's creation. For a program's start-up, whose threads are known. */
void orvo_thread_prestart_host_threads(const uint32_t* stack_sizes, size_t count);
/** A thread of `stack_size` bytes (and no larger host stack) is about to start: the host thread made
 * ahead that it will run on stops sleeping and watches for it for a moment (up to 2 ms), so its
 * start costs no wake-up. For a launcher that knows its next thread while the current one starts;
 * does nothing when no such host thread waits. */
void orvo_thread_expect_start(uint32_t stack_size);
void orvo_thread_enable_heap_trace(OrvoThread* thread);
void orvo_thread_disable_heap_trace(OrvoThread* thread);

// Running and querying
void orvo_thread_start(OrvoThread* thread);
/** Starts the thread and waits until it first blocks (or ends) and every other thread of higher
 * priority than the caller is blocked: the preemption a new service has over the launcher on the
 * chip. `host_timeout_ms` bounds the wait in host time (OrvoWaitForever: no bound); returns false
 * when the bound was hit. */
bool orvo_thread_start_and_wait_blocked(OrvoThread* thread, uint32_t host_timeout_ms);
bool orvo_thread_join(OrvoThread* thread);
OrvoThreadState orvo_thread_get_state(OrvoThread* thread);
OrvoThreadId orvo_thread_get_id(OrvoThread* thread);
int32_t orvo_thread_get_return_code(OrvoThread* thread);
OrvoThreadSignalCallback orvo_thread_get_signal_callback(const OrvoThread* thread);
/** Nominal stack size in bytes. */
size_t orvo_thread_get_stack_size(OrvoThread* thread);
/** Heap bytes the thread still held when its body returned (heap tracing only). */
size_t orvo_thread_get_heap_size(OrvoThread* thread);

OrvoThread* orvo_thread_get_current(void);
OrvoThreadId orvo_thread_get_current_id(void);
OrvoThreadPriority orvo_thread_get_current_priority(void);
void orvo_thread_set_current_priority(OrvoThreadPriority priority);
void orvo_thread_yield(void);
void orvo_thread_suspend(OrvoThreadId thread_id);
void orvo_thread_resume(OrvoThreadId thread_id);
bool orvo_thread_is_suspended(OrvoThreadId thread_id);
const char* orvo_thread_get_name(OrvoThreadId thread_id);
const char* orvo_thread_get_appid(OrvoThreadId thread_id);
uint32_t orvo_thread_get_stack_space(OrvoThreadId thread_id);
bool orvo_thread_signal(const OrvoThread* thread, uint32_t signal, void* arg);

void* orvo_thread_local_storage_pointer_get(uint32_t index);
void orvo_thread_local_storage_pointer_set(uint32_t index, void* value);

uint32_t orvo_thread_flags_set(OrvoThreadId thread_id, uint32_t flags);
uint32_t orvo_thread_flags_clear(uint32_t flags);
uint32_t orvo_thread_flags_get(void);
uint32_t orvo_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout);

// Per-thread standard output and input
void orvo_thread_set_stdout_callback(OrvoThreadStdoutWriteCallback callback, void* context);
void orvo_thread_set_stdin_callback(OrvoThreadStdinReadCallback callback, void* context);
OrvoThreadStdoutWriteCallback orvo_thread_get_stdout_callback(void);
OrvoThreadStdinReadCallback orvo_thread_get_stdin_callback(void);
size_t orvo_thread_stdout_write(const char* data, size_t size);
int32_t orvo_thread_stdout_flush(void);
size_t orvo_thread_stdin_read(char* buffer, size_t size, uint32_t timeout);
/** Pushes text back in front of the calling thread's stdin. */
void orvo_thread_stdin_unread(const char* data, size_t size);

/** Where thread stdout goes when no callback is set: the log outputs. The log module installs its
 * raw writer (orvo_log_tx); until then the text goes to the console (stdout). */
typedef void (*OrvoThreadDefaultStdout)(const char* data, size_t size);
void orvo_thread_set_default_stdout(OrvoThreadDefaultStdout writer);

// Start-up and reaping
void orvo_thread_init(void);
/** The reaper loop; never returns. */
void orvo_thread_scrub(void);

#ifdef __cplusplus
}
#endif
