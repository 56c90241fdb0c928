// Placeholder of the JavaScript runner: the record "js_runner" with its fatal-error channel, which
// carries only what tests report (published on the placeholder's own thread, as the runner does).
#include "js_runner.h"

#include <core/check.h>
#include <core/event_loop.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/message_queue.h>
#include <core/record.h>

namespace {
constexpr const char* kTag = "JsRunnerPlaceholder";
constexpr uint32_t kHandOverTimeoutMs = 100;
} // namespace

struct JsRunner {
    OrvoEventLoop* loop;
    OrvoMessageQueue* queue; // JsRunnerFatal items to publish
    OrvoPubSub* fatal_pubsub;
};

namespace {

void on_queue(OrvoEventLoopObject* object, void* context) {
    (void)object;
    auto* runner = static_cast<JsRunner*>(context);
    uint8_t fatal;
    while(orvo_message_queue_get(runner->queue, &fatal, 0) == OrvoStatusOk) {
        orvo_pubsub_publish(runner->fatal_pubsub, &fatal);
    }
}

} // namespace

extern "C" {

OrvoPubSub* js_runner_get_fatal_pubsub(JsRunner* runner) {
    orvo_check(runner);
    return runner->fatal_pubsub;
}

int32_t js_runner_srv(void* context) {
    (void)context;
    auto* runner = new JsRunner();
    runner->loop = orvo_event_loop_alloc();
    runner->queue = orvo_message_queue_alloc(4, sizeof(uint8_t));
    runner->fatal_pubsub = orvo_pubsub_alloc();
    orvo_event_loop_subscribe_message_queue(runner->loop, runner->queue, OrvoEventLoopEventIn, on_queue, runner);
    ORVO_LOG_I(kTag, "The JavaScript runner is not built yet: no app runs");
    orvo_record_create(RECORD_JS_RUNNER, runner);
    for(;;) orvo_event_loop_run(runner->loop);
}

void js_runner_placeholder_report_fatal(JsRunner* runner, JsRunnerFatal fatal) {
    orvo_check(runner && fatal <= JsRunnerFatalOutOfMemory);
    const uint8_t value = fatal;
    if(orvo_message_queue_put(runner->queue, &value, orvo_ms_to_ticks(kHandOverTimeoutMs)) != OrvoStatusOk) {
        ORVO_LOG_W(kTag, "Fatal report dropped");
    }
}

} // extern "C"
