/*
 * Turns table rows into running threads, one row at a time and in table order, for services and
 * for start-up hooks alike. Each row's thread is started through the same waiting step, so a later
 * row normally finds the earlier ones already blocked or ended. Service threads get no cleanup
 * here, while hook threads free themselves through a state callback.
 */
#include "svc_startup.h"

#include <core/check.h>
#include <core/log.h>
#include <core/thread.h>

#define TAG "SvcStartup"

namespace {

// On the chip a new thread at priority 16 preempts the launcher (priority 4) until it first blocks.
// Host threads run in parallel, so the launcher waits for that moment explicitly.
void start_preempting(OrvoThread* thread, const char* name) {
    // A timeout is only logged: the slow thread keeps running, alongside the rows launched after
    // it.
    if(!orvo_thread_start_and_wait_blocked(thread, SVC_STARTUP_FIRST_BLOCK_TIMEOUT_MS)) {
        ORVO_LOG_W(TAG, "%s still running after %u ms, launch goes on", name,
                   static_cast<unsigned>(SVC_STARTUP_FIRST_BLOCK_TIMEOUT_MS));
    }
}

} // namespace

extern "C" {

void run_service(const TandrelInternalApplication* row) {
    orvo_check(row);
    ORVO_LOG_D(TAG, "Starting service %s", row->name);
    OrvoThread* thread = orvo_thread_alloc_service(row->name, static_cast<uint32_t>(row->stack_size), row->app, nullptr);
    // Set before the start, because the entry function may read its application id at once.
    orvo_thread_set_appid(thread, row->appid);
    start_preempting(thread, row->name);
}

void svc_startup_run_services(const TandrelInternalApplication* rows, size_t count) {
    ORVO_LOG_I(TAG, "Starting %d services", static_cast<int>(count));
    for(size_t i = 0; i < count; i++) {
        // the next one's host thread gets ready while this one starts
        if(i + 1 < count) orvo_thread_expect_start(static_cast<uint32_t>(rows[i + 1].stack_size));
        run_service(&rows[i]);
    }
}

int32_t startup_hook_thread_callback(void* context) {
    const auto* row = static_cast<const TandrelInternalOnStartHook*>(context);
    orvo_check(row);
    row->callback();
    return 0;
}

void startup_hook_thread_state_callback(OrvoThread* thread, OrvoThreadState state, void* context) {
    (void)context;
    orvo_assert(thread);
    if(state == OrvoThreadStateStopped) orvo_thread_free(thread);
}

void run_startup_hook(const TandrelInternalOnStartHook* row) {
    orvo_check(row);
    // The row itself is the thread's context and is read on that thread, so the table must outlive
    // the launch.
    OrvoThread* thread = orvo_thread_alloc_ex("Hook thread", static_cast<uint32_t>(row->stack_size),
                                              startup_hook_thread_callback, const_cast<TandrelInternalOnStartHook*>(row));
    // Must precede the start: a short hook could otherwise stop unnoticed and never be freed.
    orvo_thread_set_state_callback(thread, startup_hook_thread_state_callback);
    start_preempting(thread, "Hook thread");
}

void svc_startup_run_hooks(const TandrelInternalOnStartHook* rows, size_t count) {
    ORVO_LOG_I(TAG, "Running %d startup hooks", static_cast<int>(count));
    for(size_t i = 0; i < count; i++) {
        // With two rows, i = 0 announces rows[1] and i = 1 announces nothing, which keeps the
        // look-ahead inside the table.
        if(i + 1 < count) orvo_thread_expect_start(static_cast<uint32_t>(rows[i + 1].stack_size));
        run_startup_hook(&rows[i]);
    }
}

} // extern "C"
