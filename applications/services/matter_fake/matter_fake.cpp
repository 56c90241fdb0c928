// Test double of the Matter service at its interface: the record "matter" with a switch state
// that tests report and requests that are kept for inspection, not sent anywhere.
#include "matter_fake.h"

#include <core/check.h>
#include <core/event_loop.h>
#include <core/log.h>
#include <core/pubsub.h>
#include <core/record.h>

#include <deque>
#include <mutex>

namespace {
// Stands in for the Matter service in tests: callers use the ordinary calls, while a test sets the
// answers and reads back what was asked. Both sides meet in one Matter object, which matter_srv
// creates, publishes as a record and frees after its event loop ends. Requests go into queues or a
// counter, and taking them empties what was kept. Switch reports and events go out without the
// mutex held, so a subscriber may call back into the service.
constexpr const char* kTag = "MatterFake";

// Copies at most `max` of the kept requests (oldest first) and forgets all of them.
template <typename T>
size_t take_kept(std::deque<T>& kept, T* out, size_t max) {
    size_t n = 0;
    for(; n < max && n < kept.size(); n++) {
        if(out) out[n] = kept[n];
    }
    // Clears everything, not just what was copied: with 5 kept and `max` 2, `out` gets the two
    // oldest, the result is 2 and the other three are gone. A null `out` still counts up to `max`.
    kept.clear();
    return n;
}
} // namespace

// The mutex covers the fields that tests and callers change. `switch_state` and `pubsub` are set
// in matter_srv before the record is published, so they are read without it.
struct Matter {
    OrvoState* switch_state;
    OrvoPubSub* pubsub;
    MatterCommissionedFabrics fabrics = {};
    std::mutex mutex;
    std::deque<MatterSwitchState> requests;
    MatterStatus result = MatterStatusOk;
    std::deque<MatterSwitchStartupMode> startup_requests;
    MatterStatus startup_result = MatterStatusOk;
    bool commissioning_available = false;
    MatterCommissioningInfo commissioning{};
    size_t factory_resets = 0;
};

extern "C" {

OrvoState* matter_get_switch_state(Matter* matter) {
    orvo_check(matter);
    return matter->switch_state;
}

MatterStatus matter_set_switch_state(Matter* matter, MatterSwitchState state) {
    orvo_check(matter);
    // Lets 0 to 2 through, so a request for Unknown is accepted and kept; 3 fails the check.
    orvo_check(state <= MatterSwitchStateOn);
    std::lock_guard<std::mutex> lock(matter->mutex);
    ORVO_LOG_D(kTag, "Switch request %u kept", static_cast<unsigned>(state));
    matter->requests.push_back(state);
    // The request is kept whatever the answer is, so a test that sets an error status still sees
    // the attempt.
    return matter->result;
}

MatterStatus matter_set_switch_startup_mode(Matter* matter, MatterSwitchStartupMode mode) {
    orvo_check(matter);
    orvo_check(mode < MatterSwitchStartupModeMax);
    std::lock_guard<std::mutex> lock(matter->mutex);
    ORVO_LOG_D(kTag, "Start-up mode %u kept", static_cast<unsigned>(mode));
    matter->startup_requests.push_back(mode);
    return matter->startup_result;
}

MatterStatus matter_factory_reset(Matter* matter, MatterReboot reboot_mode) {
    orvo_check(matter);
    (void)reboot_mode;
    std::lock_guard<std::mutex> lock(matter->mutex);
    ORVO_LOG_I(kTag, "Factory reset kept");
    matter->factory_resets++;
    return MatterStatusOk;
}

MatterStatus matter_enable_commissioning(Matter* matter, MatterCommissioningInfo* info) {
    orvo_check(matter && info);
    std::lock_guard<std::mutex> lock(matter->mutex);
    if(!matter->commissioning_available) return MatterStatusUnprovisioned;
    *info = matter->commissioning;
    return MatterStatusOk;
}

void matter_fake_set_startup_result(Matter* matter, MatterStatus status) {
    orvo_check(matter);
    std::lock_guard<std::mutex> lock(matter->mutex);
    matter->startup_result = status;
}

size_t matter_fake_take_startup_requests(Matter* matter, MatterSwitchStartupMode* out, size_t max) {
    orvo_check(matter);
    std::lock_guard<std::mutex> lock(matter->mutex);
    return take_kept(matter->startup_requests, out, max);
}

void matter_fake_set_commissioning(Matter* matter, const MatterCommissioningInfo* info) {
    orvo_check(matter);
    std::lock_guard<std::mutex> lock(matter->mutex);
    // Null only lowers the flag; codes set before stay stored but cannot be read until new ones
    // replace them.
    matter->commissioning_available = info != nullptr;
    if(info) matter->commissioning = *info;
}

size_t matter_fake_take_factory_resets(Matter* matter) {
    orvo_check(matter);
    std::lock_guard<std::mutex> lock(matter->mutex);
    // Read and zeroed under one lock, so a reset counted by another thread falls into this result
    // or the next, never both.
    const size_t n = matter->factory_resets;
    matter->factory_resets = 0;
    return n;
}

void matter_fake_report_switch_state(Matter* matter, MatterSwitchState state) {
    orvo_check(matter);
    // The observable holds one byte, so the value is first put into a variable of exactly that
    // size.
    const uint8_t value = state;
    orvo_state_set(matter->switch_state, &value);
}

size_t matter_fake_take_requests(Matter* matter, MatterSwitchState* out, size_t max) {
    orvo_check(matter);
    std::lock_guard<std::mutex> lock(matter->mutex);
    return take_kept(matter->requests, out, max);
}

OrvoPubSub* matter_get_pubsub(Matter* matter) {
    orvo_check(matter);
    return matter->pubsub;
}

MatterStatus matter_get_commissioned_fabrics(Matter* matter, MatterCommissionedFabrics* fabrics) {
    orvo_check(matter && fabrics);
    std::lock_guard<std::mutex> lock(matter->mutex);
    *fabrics = matter->fabrics;
    return MatterStatusOk;
}

void matter_fake_report_fabrics(Matter* matter, const MatterCommissionedFabrics* fabrics) {
    orvo_check(matter && fabrics);
    {
        // The record is stored before the event goes out, so a subscriber that asks for the
        // fabrics sees the new ones. The lock ends with this block because such a subscriber runs
        // on this thread and would otherwise wait for a mutex it already holds.
        std::lock_guard<std::mutex> lock(matter->mutex);
        matter->fabrics = *fabrics;
    }
    MatterEvent event = {};
    event.type = MatterEventTypeFabricCountChanged;
    event.fabric_count = fabrics->count;
    orvo_pubsub_publish(matter->pubsub, &event);
}

void matter_fake_report_event(Matter* matter, MatterEventType type) {
    orvo_check(matter);
    MatterEvent event = {};
    event.type = type;
    orvo_pubsub_publish(matter->pubsub, &event);
}

void matter_fake_set_result(Matter* matter, MatterStatus status) {
    orvo_check(matter);
    std::lock_guard<std::mutex> lock(matter->mutex);
    matter->result = status;
}

MatterStatus matter_enable_commissioning_timed(Matter* matter, MatterCommissioningInfo* info, uint32_t timeout_ms) {
    (void)timeout_ms;
    // Nothing here waits for another thread's answer, so the timeout has no effect.
    return matter_enable_commissioning(matter, info);
}

MatterStatus matter_get_commissioned_fabrics_timed(Matter* matter, MatterCommissionedFabrics* fabrics,
                                                   uint32_t timeout_ms) {
    (void)timeout_ms;
    return matter_get_commissioned_fabrics(matter, fabrics);
}

MatterStatus matter_factory_reset_timed(Matter* matter, MatterReboot reboot_mode, uint32_t timeout_ms) {
    (void)timeout_ms;
    return matter_factory_reset(matter, reboot_mode);
}

int32_t matter_srv(void* context) {
    (void)context;
    auto* matter = new Matter();
    matter->switch_state = orvo_state_alloc(sizeof(uint8_t));
    matter->pubsub = orvo_pubsub_alloc();
    orvo_record_create(RECORD_MATTER, matter);
    OrvoEventLoop* loop = orvo_event_loop_alloc();
    orvo_event_loop_run(loop);
    orvo_event_loop_free(loop);
    // The record is withdrawn before the parts it leads to are freed, the reverse of the order at
    // start.
    orvo_record_destroy(RECORD_MATTER);
    orvo_state_free(matter->switch_state);
    orvo_pubsub_free(matter->pubsub);
    delete matter;
    return 0;
}

} // extern "C"
