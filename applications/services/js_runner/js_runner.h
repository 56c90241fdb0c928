// JavaScript runner: runs one JavaScript app at a time, each on its own thread with its own engine
// context and heap ceiling. Record "js_runner".
//
// A caller (the app launcher, the "js" command) allocates a runner context, which starts the app
// thread, then runs a script file as an ES module or snippets of script text in it, joins each run,
// and frees the context. Calling order: context_alloc, then any number of (run or run_snippet, then
// join), optionally abort before join, then context_free. The event callback runs on the app
// thread, only while the run's execution handle exists (until join). Any thread but the app thread.
#pragma once

#include <core/pubsub.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_JS_RUNNER "js_runner"

typedef enum : uint8_t {
    JsRunnerFatalGeneric = 0,
    JsRunnerFatalOutOfMemory = 1,
} JsRunnerFatal;

typedef enum {
    JsRunnerErrorNone = 0,
    JsRunnerErrorUnknown = 1,
    JsRunnerErrorFilesystem = 2,
    JsRunnerErrorOutOfMemory = 3,
    JsRunnerErrorParseException = 4,
    JsRunnerErrorInvalidAppId = 5,
    JsRunnerErrorResource = 6,
    JsRunnerErrorTimeout = 7,
} JsRunnerError;

typedef enum {
    JsRunnerEventTypeScriptStarted = 0,
    JsRunnerEventTypeScriptFinished = 1,
} JsRunnerEventType;

typedef struct {
    JsRunnerEventType type;
    JsRunnerError error;
} JsRunnerEvent;

typedef enum {
    JsRunnerConsoleSeverityLog = 0,
    JsRunnerConsoleSeverityInfo = 1,
    JsRunnerConsoleSeverityWarn = 2,
    JsRunnerConsoleSeverityError = 3,
} JsRunnerConsoleSeverity;

/** What the receiver should print after the text. */
typedef enum {
    JsRunnerConsoleSeparatorNone = 0,
    JsRunnerConsoleSeparatorSpace = 1,
    JsRunnerConsoleSeparatorNewline = 2,
} JsRunnerConsoleSeparator;

/** The console sink; called on the app thread. */
typedef void (*JsRunnerConsoleOutCallback)(JsRunnerConsoleSeverity severity, const char* text, size_t length,
                                           JsRunnerConsoleSeparator separator, void* context);
typedef void (*JsRunnerEventCallback)(const JsRunnerEvent* event, void* context);

typedef struct JsRunner JsRunner;
typedef struct JsRunnerContextHandle JsRunnerContextHandle;
typedef struct JsRunnerExecutionHandle JsRunnerExecutionHandle;

typedef struct {
    JsRunnerError error;
    JsRunnerContextHandle* handle; /**< NULL unless error is None */
} JsRunnerContextInitResult;

typedef struct {
    JsRunnerError error;
    JsRunnerExecutionHandle* handle; /**< NULL unless error is None */
} JsRunnerRunResult;

/** Longest script file or module source, in bytes. */
#define JS_RUNNER_SOURCE_SIZE_MAX 256000u
/** How long context_alloc waits for the app thread to set up its engine. */
#define JS_RUNNER_CONTEXT_START_TIMEOUT_MS 10000u

/** InvalidAppId for an identifier the app rule refuses; Resource while another context exists or
 * when the engine cannot be set up in time; else None and the handle. */
JsRunnerContextInitResult js_runner_context_alloc(JsRunner* runner, const char* app_id, size_t heap_size,
                                                  JsRunnerConsoleOutCallback console_callback, void* console_context);

/** Quits and joins the app thread. A run not yet joined stops the system. */
void js_runner_context_free(JsRunnerContextHandle* handle);

/** Runs a script file as an ES module: Resource when a run is under way, Filesystem when the file
 * cannot be read whole (0 or above JS_RUNNER_SOURCE_SIZE_MAX bytes); parse errors come as
 * ScriptFinished. */
JsRunnerRunResult js_runner_run(JsRunnerContextHandle* handle, const char* path, JsRunnerEventCallback callback,
                                void* context);

/** Runs script text in the context's shared global scope: Resource, ParseException (printed). With
 * print_result the value is printed through the console sink. */
JsRunnerRunResult js_runner_run_snippet(JsRunnerContextHandle* handle, const char* code, bool print_result,
                                        JsRunnerEventCallback callback, void* context);

/** Waits up to `timeout` ticks until the run and all it started are over; None (the handle is
 * released) or Timeout (the handle stays valid). */
JsRunnerError js_runner_join(JsRunnerExecutionHandle* handle, uint32_t timeout);

/** Gives up a context whose run did not end in time (join answered Timeout; `execution` may be
 * NULL when no run is under way): from now on neither callback is called, and the runner frees
 * the context, the run's handle and the app thread once the run ends. Neither handle may be used
 * afterwards; a new context can be made only after that end. Does not wait. */
void js_runner_context_release(JsRunnerContextHandle* handle, JsRunnerExecutionHandle* execution);

/** Requests termination of this run (never of a later one); does not wait. */
void js_runner_abort(JsRunnerExecutionHandle* handle);

/** Requests termination of the app's current run, if an app runs. */
void js_runner_abort_all(JsRunner* runner);

/** The channel of fatal engine errors: one JsRunnerFatal byte per message, published in the
 * runner's thread. Stops the system on a NULL runner. */
OrvoPubSub* js_runner_get_fatal_pubsub(JsRunner* runner);

/** Hands a fatal engine error to the runner's thread, which publishes it (waits at most 100 ms for
 * room, else drops it with a log line). */
void js_runner_report_fatal(JsRunner* runner, JsRunnerFatal fatal);

/** "OK", "Unknown error", ... ; "Unknown" above Timeout. */
const char* js_runner_get_error_message(JsRunnerError error);

/** Service entry (thread "JsRunnerSrv"): publishes the record and serves its loop. */
int32_t js_runner_srv(void* context);

#ifdef __cplusplus
}
#endif
