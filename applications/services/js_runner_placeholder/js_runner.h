// The JavaScript runner as other services see it: the channel on which it reports a fatal error of
// the script engine. Record "js_runner". Until the runner is built this is a placeholder that never
// reports one unless a test does.
#pragma once

#include <core/pubsub.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_JS_RUNNER "js_runner"

typedef enum : uint8_t {
    JsRunnerFatalGeneric = 0,
    JsRunnerFatalOutOfMemory = 1,
} JsRunnerFatal;

typedef struct JsRunner JsRunner;

/** The channel of fatal errors: one JsRunnerFatal byte per message, published in the runner's
 * thread. Stops the system on a NULL runner. */
OrvoPubSub* js_runner_get_fatal_pubsub(JsRunner* runner);

/** Placeholder entry (thread "JsRunnerSrv"): publishes the record and serves its queue. */
int32_t js_runner_srv(void* context);

/** Placeholder only: the runner reports this fatal error from its own thread (returns once it is
 * queued, at most 100 ms; dropped with a log line otherwise). */
void js_runner_placeholder_report_fatal(JsRunner* runner, JsRunnerFatal fatal);

#ifdef __cplusplus
}
#endif
