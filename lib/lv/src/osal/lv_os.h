/**
 * @file lv_os.h
 * OS layer of the graphics library: threads, a non-recursive mutex and a thread-sync
 * (one waiter, a pending flag so a signal before the wait is not lost).
 * The library ships a pthread implementation. The firmware may supply its own at build time:
 * CMake cache variables LV_OS_CUSTOM_INCLUDE (a header defining the three types, compiled into
 * the library and its users) and LV_OS_LIBRARY (the target defining the functions); the
 * pthread implementation is then left out.
 */
#ifndef LV_OS_H
#define LV_OS_H

#include "../misc/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_THREAD_PRIO_LOWEST,
    LV_THREAD_PRIO_LOW,
    LV_THREAD_PRIO_MID,
    LV_THREAD_PRIO_HIGH,
    LV_THREAD_PRIO_HIGHEST,
} lv_thread_prio_t;

#if defined(LV_OS_CUSTOM_INCLUDE)
/* The firmware's own OS layer defines lv_thread_t, lv_mutex_t and lv_thread_sync_t. */
#include LV_OS_CUSTOM_INCLUDE
#else
/** Storage for the OS objects of the default pthread layer. */
typedef struct {
    void* handle;
    void (*callback)(void*);
    void* user_data;
} lv_thread_t;

typedef struct {
    union {
        uint8_t bytes[64];
        uint64_t align;
    } storage;
    bool initialized;
} lv_mutex_t;

typedef struct {
    union {
        uint8_t bytes[128];
        uint64_t align;
    } storage;
    bool v; /**< pending signal */
    bool initialized;
} lv_thread_sync_t;
#endif

lv_result_t lv_thread_init(lv_thread_t* thread, const char* name, lv_thread_prio_t prio, void (*callback)(void*), size_t stack_size,
                           void* user_data);
/** Not supported: threads of the library live as long as the process. Returns LV_RESULT_INVALID. */
lv_result_t lv_thread_delete(lv_thread_t* thread);

lv_result_t lv_mutex_init(lv_mutex_t* mutex);
lv_result_t lv_mutex_lock(lv_mutex_t* mutex);
lv_result_t lv_mutex_lock_isr(lv_mutex_t* mutex);
lv_result_t lv_mutex_unlock(lv_mutex_t* mutex);
lv_result_t lv_mutex_delete(lv_mutex_t* mutex);

lv_result_t lv_thread_sync_init(lv_thread_sync_t* sync);
/** Wait until signalled (returns at once if a signal is pending), then clear the flag. */
lv_result_t lv_thread_sync_wait(lv_thread_sync_t* sync);
lv_result_t lv_thread_sync_signal(lv_thread_sync_t* sync);
lv_result_t lv_thread_sync_signal_isr(lv_thread_sync_t* sync);
lv_result_t lv_thread_sync_delete(lv_thread_sync_t* sync);

/** Global GUI lock (non-recursive); every library call from another thread must hold it. */
void lv_lock(void);
lv_result_t lv_lock_isr(void);
void lv_unlock(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* LV_OS_H */
