// OS layer of the graphics library on the core runtime: the library's thread, mutex and
// thread-sync types. The library is built with this header (it is its LV_OS_CUSTOM_INCLUDE), so
// these are the types behind lv_thread_t, lv_mutex_t and lv_thread_sync_t everywhere.
#pragma once

#include <stdbool.h>

#include <core/base.h>
#include <core/mutex.h>
#include <core/thread.h>

#ifdef __cplusplus
extern "C" {
#endif

/** A library thread: an OrvoThread whose body calls callback(user_data). Never deleted. */
typedef struct {
    OrvoThread* orvo_thread;
    void (*callback)(void*);
    void* user_data;
} lv_thread_t;

/** A normal (non-recursive) OrvoMutex. */
typedef struct {
    OrvoMutex* orvo_mutex;
} lv_mutex_t;

/** One-waiter signal: the waiting thread, or a signal that arrived while nobody waited. */
typedef struct {
    OrvoThreadId sync_thread;
    bool sync_pending;
} lv_thread_sync_t;

#ifdef __cplusplus
}
#endif
