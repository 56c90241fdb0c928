// Placeholder of the BLE service: the record "ble" with an event channel and a status that is not
// available, until the BLE service is built.
#include "ble_placeholder.h"

#include <core/check.h>
#include <core/event_loop.h>
#include <core/log.h>
#include <core/record.h>

namespace {
constexpr const char* kTag = "BlePlaceholder";
} // namespace

struct Ble {
    OrvoEventLoop* loop;
    OrvoPubSub* pubsub;
};

extern "C" OrvoPubSub* ble_get_pubsub(Ble* ble) {
    orvo_check(ble);
    return ble->pubsub;
}

extern "C" bool ble_get_state(Ble* ble, BleState* state) {
    orvo_check(ble && state);
    return false;
}

extern "C" int32_t ble_srv(void* context) {
    (void)context;
    auto* ble = new Ble();
    ble->loop = orvo_event_loop_alloc();
    ble->pubsub = orvo_pubsub_alloc();
    ORVO_LOG_I(kTag, "BLE is not built yet: its status is not available");
    orvo_record_create(RECORD_BLE, ble);
    for(;;) orvo_event_loop_run(ble->loop);
}

void ble_placeholder_publish(Ble* ble, const BleState* state) {
    orvo_check(ble && state && state->status < BleServiceStatusCount);
    orvo_pubsub_publish(ble->pubsub, state);
}
