// Placeholder of the Wi-Fi service: the record "wifi" with an observable WifiInfo whose state is
// Unknown ("not available"); tests move the state, which changes on the placeholder's thread as
// the service's changes do on its thread.
#include "wifi_placeholder.h"

#include <core/check.h>
#include <core/event_loop.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/message_queue.h>
#include <core/record.h>
#include <core/state.h>

namespace {
constexpr const char* kTag = "WifiPlaceholder";
constexpr uint32_t kHandOverTimeoutMs = 100;
} // namespace

struct Wifi {
    OrvoEventLoop* loop;
    OrvoMessageQueue* queue; // WifiState items
    OrvoState* state;
};

namespace {

void on_queue(OrvoEventLoopObject* object, void* context) {
    (void)object;
    auto* wifi = static_cast<Wifi*>(context);
    WifiState state;
    while(orvo_message_queue_get(wifi->queue, &state, 0) == OrvoStatusOk) {
        auto* info = static_cast<WifiInfo*>(orvo_state_acquire(wifi->state));
        info->state = state;
        orvo_state_release(wifi->state);
    }
}

} // namespace

extern "C" OrvoState* wifi_get_state(Wifi* wifi) {
    orvo_check(wifi);
    return wifi->state;
}

extern "C" int32_t wifi_srv(void* context) {
    (void)context;
    auto* wifi = new Wifi();
    wifi->loop = orvo_event_loop_alloc();
    wifi->queue = orvo_message_queue_alloc(4, sizeof(WifiState));
    wifi->state = orvo_state_alloc(sizeof(WifiInfo));
    orvo_event_loop_subscribe_message_queue(wifi->loop, wifi->queue, OrvoEventLoopEventIn, on_queue, wifi);
    ORVO_LOG_I(kTag, "Wi-Fi is not built yet: its state is not available");
    orvo_record_create(RECORD_WIFI, wifi);
    for(;;) orvo_event_loop_run(wifi->loop);
}

void wifi_placeholder_set_state(Wifi* wifi, WifiState state) {
    orvo_check(wifi && state < WifiStateMax);
    if(orvo_message_queue_put(wifi->queue, &state, orvo_ms_to_ticks(kHandOverTimeoutMs)) != OrvoStatusOk) {
        ORVO_LOG_W(kTag, "State change dropped");
    }
}
