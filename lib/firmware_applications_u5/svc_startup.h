// Launch of the generated service and start-up hook tables.
#pragma once

#include "applications.h"

#ifdef __cplusplus
extern "C" {
#endif

/** run_all_services, then run_all_startup_hooks. */
void tandrel_init_services(void);

/** Makes the host threads of every service and start-up hook of the tables ahead of their launch,
 * on a host thread of its own (orvo_thread_prestart_host_threads); for the program's start, before
 * the kernel runs. */
void svc_startup_prepare_threads(void);

/** "Starting %d services", then every row of TANDREL_SERVICES in table order. */
void run_all_services(void);
/** Starts one service thread; returns once the new thread has first blocked. */
void run_service(const TandrelInternalApplication* row);

/** "Running %d startup hooks", then every row of TANDREL_ON_SYSTEM_START in table order. */
void run_all_startup_hooks(void);
/** Starts one hook in its own "Hook thread"; returns once that thread has first blocked or ended. */
void run_startup_hook(const TandrelInternalOnStartHook* row);

/** Body of a hook thread: calls the row's callback. */
int32_t startup_hook_thread_callback(void* context);
/** Frees a hook thread once it is Stopped. */
void startup_hook_thread_state_callback(OrvoThread* thread, OrvoThreadState state, void* context);

/** Launch with explicit tables (the generated ones are used by the functions above). */
void svc_startup_run_services(const TandrelInternalApplication* rows, size_t count);
void svc_startup_run_hooks(const TandrelInternalOnStartHook* rows, size_t count);

/** Host-time bound for a new thread to first block before the launch goes on without it. */
#define SVC_STARTUP_FIRST_BLOCK_TIMEOUT_MS 10000U

#ifdef __cplusplus
}
#endif
