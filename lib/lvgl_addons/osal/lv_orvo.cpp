// The graphics library's threads, mutexes and thread synchronisation on the core runtime.
//
// The library's global lock (lv_lock, the GUI lock) is one of these mutexes. Library assertions
// log their expression through the library log and then stop the system with "LVGL Assert".
#include "lv_orvo.h"

#include <core/check.h>
#include <core/critical.h>

#include "lvgl.h"

namespace {

// Thread flag of the waiter of a thread-sync.
constexpr uint32_t kSyncFlag = 1U << 0;

// Library thread priorities on the core runtime's priorities.
const OrvoThreadPriority lv_prio_map[] = {
    OrvoThreadPriorityLowest, // LV_THREAD_PRIO_LOWEST
    OrvoThreadPriorityLow, // LV_THREAD_PRIO_LOW
    OrvoThreadPriorityNormal, // LV_THREAD_PRIO_MID
    OrvoThreadPriorityHigh, // LV_THREAD_PRIO_HIGH
    OrvoThreadPriorityHighest, // LV_THREAD_PRIO_HIGHEST
};

int32_t lv_orvo_thread_body(void* context) {
    lv_thread_t* thread = static_cast<lv_thread_t*>(context);
    thread->callback(thread->user_data);
    return 0;
}

void lv_orvo_assert_handler(void) {
    orvo_crash("LVGL Assert");
}

// Installed before main: every program that links the library stops the system on its assertions.
struct AssertHandlerInstaller {
    AssertHandlerInstaller() {
        lv_assert_set_handler(lv_orvo_assert_handler);
    }
};
const AssertHandlerInstaller assert_handler_installer;

} // namespace

extern "C" {

lv_result_t lv_thread_init(lv_thread_t* thread, const char* name, lv_thread_prio_t prio, void (*callback)(void*),
                           size_t stack_size, void* user_data) {
    orvo_assert(thread);
    orvo_assert(callback);
    orvo_assert(static_cast<size_t>(prio) < sizeof(lv_prio_map) / sizeof(lv_prio_map[0]));
    thread->callback = callback;
    thread->user_data = user_data;
    thread->orvo_thread = orvo_thread_alloc_ex(name, static_cast<uint32_t>(stack_size), lv_orvo_thread_body, thread);
    orvo_thread_set_priority(thread->orvo_thread, lv_prio_map[prio]);
    orvo_thread_start(thread->orvo_thread);
    return LV_RESULT_OK;
}

lv_result_t lv_thread_delete(lv_thread_t* thread) {
    (void)thread;
    orvo_crash("OrvoOsal: Cannot delete threads");
}

lv_result_t lv_mutex_init(lv_mutex_t* mutex) {
    orvo_assert(mutex);
    mutex->orvo_mutex = orvo_mutex_alloc(OrvoMutexTypeNormal);
    return LV_RESULT_OK;
}

lv_result_t lv_mutex_lock(lv_mutex_t* mutex) {
    orvo_assert(mutex);
    return orvo_mutex_acquire(mutex->orvo_mutex, OrvoWaitForever) == OrvoStatusOk ? LV_RESULT_OK : LV_RESULT_INVALID;
}

lv_result_t lv_mutex_lock_isr(lv_mutex_t* mutex) {
    orvo_assert(mutex);
    // A mutex cannot be waited for in an interrupt: only an immediate take is tried.
    return orvo_mutex_acquire(mutex->orvo_mutex, 0) == OrvoStatusOk ? LV_RESULT_OK : LV_RESULT_INVALID;
}

lv_result_t lv_mutex_unlock(lv_mutex_t* mutex) {
    orvo_assert(mutex);
    return orvo_mutex_release(mutex->orvo_mutex) == OrvoStatusOk ? LV_RESULT_OK : LV_RESULT_INVALID;
}

lv_result_t lv_mutex_delete(lv_mutex_t* mutex) {
    orvo_assert(mutex);
    orvo_mutex_free(mutex->orvo_mutex);
    mutex->orvo_mutex = nullptr;
    return LV_RESULT_OK;
}

lv_result_t lv_thread_sync_init(lv_thread_sync_t* sync) {
    orvo_assert(sync);
    sync->sync_thread = nullptr;
    sync->sync_pending = false;
    return LV_RESULT_OK;
}

lv_result_t lv_thread_sync_wait(lv_thread_sync_t* sync) {
    orvo_assert(sync);
    const OrvoThreadId self = orvo_thread_get_current_id();
    bool pending;
    {
        ORVO_CRITICAL_ENTER();
        pending = sync->sync_pending;
        sync->sync_pending = false;
        if(!pending) sync->sync_thread = self;
        ORVO_CRITICAL_EXIT();
    }
    if(pending) return LV_RESULT_OK;
    const uint32_t flags = orvo_thread_flags_wait(kSyncFlag, OrvoFlagWaitAny, OrvoWaitForever);
    return (flags & OrvoFlagError) ? LV_RESULT_INVALID : LV_RESULT_OK;
}

lv_result_t lv_thread_sync_signal(lv_thread_sync_t* sync) {
    orvo_assert(sync);
    OrvoThreadId waiter;
    {
        ORVO_CRITICAL_ENTER();
        waiter = sync->sync_thread;
        sync->sync_thread = nullptr;
        if(!waiter) sync->sync_pending = true;
        ORVO_CRITICAL_EXIT();
    }
    if(waiter) orvo_thread_flags_set(waiter, kSyncFlag);
    return LV_RESULT_OK;
}

lv_result_t lv_thread_sync_signal_isr(lv_thread_sync_t* sync) {
    return lv_thread_sync_signal(sync);
}

lv_result_t lv_thread_sync_delete(lv_thread_sync_t* sync) {
    orvo_assert(sync);
    return LV_RESULT_OK;
}

} // extern "C"
