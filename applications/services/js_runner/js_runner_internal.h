// The runner's app thread state and what the global objects use of it (app thread only, unless a
// comment says otherwise).
#pragma once

#include "js_engine.h"
#include "js_runner.h"

#include <core/event_flag.h>
#include <core/event_loop.h>
#include <core/message_queue.h>
#include <core/string.h>
#include <core/thread.h>

#include <atomic>
#include <mutex>
#include <vector>

#define JS_RUNNER_APP_THREAD_STACK 8192u
#define JS_RUNNER_COMMAND_QUEUE_SIZE 4u
#define JS_RUNNER_IDLE_BIT 1u

struct JsInterval;
struct JsInput;
struct JsLocalStorage;

typedef void (*JsRunnerDeferredCallback)(void* context);

struct JsRunnerDeferred {
    JsRunnerDeferredCallback callback;
    void* context;
};

struct JsRunner {
    OrvoEventLoop* event_loop;
    OrvoPubSub* fatal_pubsub;
    OrvoMessageQueue* fatal_queue; /**< JsRunnerFatal bytes to publish on the service thread */
    OrvoMessageQueue* reap_queue; /**< JsRunnerReap: app threads whose owner let go of them */
};

/** An app thread that ended after its owner released the context: the service thread joins and
 * frees it, then lets the next context start. */
struct JsRunnerReap {
    OrvoThread* thread;
    OrvoMessageQueue* command_queue;
};

struct JsRunnerApp;

struct JsRunnerContextHandle {
    JsRunner* instance;
    JsRunnerApp* app;
    OrvoThread* thread;
    OrvoMessageQueue* command_queue;
};

struct JsRunnerExecutionHandle {
    JsRunnerContextHandle* context_handle;
    JsRunnerApp* app;
    JsRunnerEventCallback event_callback;
    void* event_callback_context;
    uint32_t run_id; /**< the run this handle (and its aborts) belong to */
};

/** The app thread's state; lives on that thread's stack for the thread's lifetime. */
struct JsRunnerApp {
    JsRunner* instance = nullptr;
    OrvoString* app_id = nullptr;
    OrvoThread* thread = nullptr;
    size_t heap_size = 0;
    JsEngine* engine = nullptr; /**< NULL once a fatal error freed it */
    OrvoString* root_path = nullptr; /**< folder of the file being run (RunFile only) */
    OrvoEventFlag* is_idle = nullptr;
    OrvoEventLoop* event_loop = nullptr;
    OrvoMessageQueue* command_queue = nullptr;
    bool script_evaluation_done = false;
    std::atomic<bool> should_terminate{false};
    std::atomic_flag is_execution_handle_taken = ATOMIC_FLAG_INIT;
    // The current run: its id (any thread, read under the abort lock), its handle (under
    // handle_mutex, which the event callback is called under) and whether it reported its end.
    std::atomic<uint32_t> current_run{0};
    uint32_t last_run = 0;
    std::mutex handle_mutex;
    JsRunnerExecutionHandle* execution_handle = nullptr;
    bool finished_sent = false;
    JsRunnerError finish_error = JsRunnerErrorNone;
    // The console sink: called and cleared under console_mutex (a released context drops it).
    std::mutex console_mutex;
    struct {
        JsRunnerConsoleOutCallback callback;
        void* callback_context;
    } console{};
    // Set when the owner released the context without joining its run: the thread quits once the
    // run is over and frees the handles itself.
    std::atomic<bool> released{false};
    JsRunnerContextHandle* context_handle = nullptr;
    JsInterval* interval = nullptr;
    JsInput* input = nullptr;
    JsLocalStorage* local_storage = nullptr;
    struct {
        std::vector<void*> fetches; /**< running fetches (NULL: free slot) */
    } fetch;
    struct JsFetchState* fetch_state = nullptr;
    struct JsFetchBodyState* fetch_body_state = nullptr;
    std::vector<JsRunnerDeferred> deferred;
};

/** Text through the console sink, if the context still has one. */
void js_runner_console_write(JsRunnerApp* app, JsRunnerConsoleSeverity severity, const char* text, size_t length,
                             JsRunnerConsoleSeparator separator);

/** The app of the running app thread (app thread only). */
JsRunnerApp* js_runner_current_app(void);

/** Runs the promise jobs (after every callback into script). */
void js_run_jobs(void);
/** Reports ScriptFinished and sets the idle bit when nothing is left to do. */
void js_runner_app_stop_if_done(JsRunnerApp* app);
const char* js_runner_app_get_id(JsRunnerApp* app);
void js_runner_defer(JsRunnerApp* app, JsRunnerDeferredCallback callback, void* context);
void js_runner_cancel_defer(JsRunnerApp* app, JsRunnerDeferredCallback callback, void* context);
/** Copies the folder of the file being run; false outside a RunFile. */
bool js_runner_get_root_path(OrvoString* out);
/** Prints through the console sink (nothing without one). */
void js_runner_console_print(JsRunnerApp* app, JsRunnerConsoleSeverity severity, const char* text,
                             JsRunnerConsoleSeparator separator);
/** What a call into script ended with: a fatal engine error frees the engine; an abort or a throw is
 * left to the caller. Returns true when the caller may go on. */
bool js_runner_app_after_call(JsRunnerApp* app, JsEngineOutcome outcome);

// The global objects, registered on the app thread in this order and released before the engine.
void js_console_register(JsRunnerApp* app);
void js_input_register(JsRunnerApp* app);
void js_input_stop(JsRunnerApp* app);
bool js_input_is_listening(JsRunnerApp* app);
void js_input_free(JsRunnerApp* app);
void js_interval_register(JsRunnerApp* app);
size_t js_interval_count(JsRunnerApp* app);
void js_interval_clear_all(JsRunnerApp* app);
void js_interval_free(JsRunnerApp* app);
/** URL first, then Headers, Request and Response. */
void js_web_classes_register(JsRunnerApp* app);
void js_headers_register(JsRunnerApp* app);
/** A Headers object filled from raw header lines (for fetch); NULL with an exception pending
 * ("Error parsing headers"). */
JSObject* js_headers_alloc(JSContext* cx, const char* text, size_t length);
void js_local_storage_register(JsRunnerApp* app);
/** The fetch global and its event queue. */
void js_fetch_register(JsRunnerApp* app);
/** Stops every request of the app (an abort or the end of the engine). */
void js_fetch_abort_all(JsRunnerApp* app);
/** Drops every engine value the fetches hold (before the engine is freed). */
void js_fetch_drop_engine_values(JsRunnerApp* app);
/** A run ended: fetches nobody reads any more are stopped and freed. */
void js_fetch_run_ended(JsRunnerApp* app);
/** Waits for every worker, frees every fetch and the queue (app thread, after its loop). */
void js_fetch_free(JsRunnerApp* app);
/** A request that still delivers to the script keeps the app from counting as finished. */
bool js_fetch_keeps_app(JsRunnerApp* app);
void js_runner_add_fetch_thread(JsRunnerApp* app, void* fetch);
void js_runner_del_fetch_thread(JsRunnerApp* app, void* fetch);
void js_local_storage_free(JsRunnerApp* app);
void js_stubs_register(JsRunnerApp* app);
/** gc() in debug mode only. */
void js_debug_register(JsRunnerApp* app);
/** A Response with status, statusText and ok (for fetch); NULL with an exception pending. */
JSObject* js_response_alloc(JSContext* cx, uint16_t status, const char* status_text);
