// Requests to the kivo application with bounded waits and a shared answer slot.
#include "kivo_app_api.h"

#include <core/check.h>
#include <core/critical.h>
#include <core/event_flag.h>

#include <atomic>
#include <new>

// Turns each request into a queued message and, for calls that wait, a heap slot that brings the
// answer back. send() creates the slot, queues the message and sleeps on the slot's event flag;
// the application takes the message and answers it, which stores the status, sets the flag and
// drops its hold. The slot has two holders and the last release() frees it, so either side may
// finish first. A taken message that carries a slot must therefore be answered exactly once.
struct KivoApiCall {
    OrvoEventFlag* done;
    std::atomic<KivoStatus> status;
    std::atomic<int> holders; // the caller and the queued message
};

namespace {

constexpr uint32_t kDone = 1U << 0;

void release(KivoApiCall* call) {
    // fetch_sub returns the count before the subtraction, so 1 means this was the last holder.
    // With two holders the first call sees 2 and leaves the slot alone.
    if(call->holders.fetch_sub(1) == 1) {
        orvo_event_flag_free(call->done);
        delete call;
    }
}

KivoStatus send(KivoAppApi* app, KivoApiMessage* message, bool wait) {
    orvo_check(app);
    KivoApiCall* call = nullptr;
    if(wait) {
        call = new KivoApiCall{orvo_event_flag_alloc(), {KivoStatusTimeout}, {2}};
        message->call = call;
    }
    const OrvoStatus put = orvo_message_queue_put(app->api_queue, message, KIVO_APP_API_PUT_TIMEOUT_MS);
    if(put != OrvoStatusOk) {
        orvo_check(put == OrvoStatusErrorTimeout || put == OrvoStatusErrorResource, "Unexpected OrvoStatus value");
        if(call) {
            // The message never entered the queue, so nobody will drop its hold. Lowering the
            // count to 1 lets the release below free the slot.
            call->holders.store(1);
            release(call);
        }
        return KivoStatusTimeout;
    }
    if(!call) return KivoStatusOk;
    const uint32_t bits = orvo_event_flag_wait(call->done, kDone, OrvoFlagWaitAny, KIVO_APP_API_ANSWER_TIMEOUT_MS);
    // The status is read only when the flag arrived, and before release(), which may delete the
    // slot.
    const KivoStatus status = (bits & OrvoFlagError) ? KivoStatusTimeout : call->status.load();
    release(call);
    return status;
}

} // namespace

extern "C" {

KivoAppApi* kivo_app_api_alloc(void) {
    auto* api = new KivoAppApi{};
    api->api_queue = orvo_message_queue_alloc(KIVO_APP_API_QUEUE_SIZE, sizeof(KivoApiMessage));
    return api;
}

void kivo_app_api_abort(KivoAppApi* api) {
    orvo_check(api);
    // Inside the critical section no message can be added between draining and filling.
    ORVO_CRITICAL_ENTER();
    KivoApiMessage message;
    while(orvo_message_queue_get(api->api_queue, &message, 0) == OrvoStatusOk) {
        kivo_app_api_answer(&message, KivoStatusAborted);
    }
    // Fillers carry no slot, so answering or discarding one releases nothing.
    const KivoApiMessage filler{KivoApiMessageTypeMax, {}, nullptr};
    while(orvo_message_queue_put(api->api_queue, &filler, 0) == OrvoStatusOk) {}
    ORVO_CRITICAL_EXIT();
}

void kivo_app_api_free(KivoAppApi* api) {
    orvo_check(api);
    orvo_message_queue_free(api->api_queue);
    delete api;
}

bool kivo_app_api_take(KivoAppApi* api, KivoApiMessage* message) {
    orvo_check(api && message);
    return orvo_message_queue_get(api->api_queue, message, 0) == OrvoStatusOk;
}

void kivo_app_api_answer(const KivoApiMessage* message, KivoStatus status) {
    orvo_check(message);
    if(!message->call) return;
    // The order matters: the status is stored before the flag wakes the caller, who reads it at
    // once, and the hold is dropped last because release() may delete the slot.
    message->call->status.store(status);
    orvo_event_flag_set(message->call->done, kDone);
    release(message->call);
}

KivoStatus kivo_set_config(KivoAppApi* app, const KivoAppConfig* config) {
    orvo_check(config);
    // The configuration is copied into the message, so the application never reads the caller's
    // memory, even after the caller has timed out.
    KivoApiMessage message{KivoApiMessageTypeSetConfig, *config, nullptr};
    return send(app, &message, true);
}

KivoStatus kivo_show_timer(KivoAppApi* app) {
    KivoApiMessage message{KivoApiMessageTypeShowTimer, {}, nullptr};
    return send(app, &message, true);
}

KivoStatus kivo_request_exit(KivoAppApi* app) {
    KivoApiMessage message{KivoApiMessageTypeRequestExit, {}, nullptr};
    return send(app, &message, false);
}

} // extern "C"
