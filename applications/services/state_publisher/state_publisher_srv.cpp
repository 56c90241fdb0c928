#include "state_publisher_collectors.h"
#include "state_publisher_internal.h"

#include <core/log.h>
#include <core/pubsub.h>
#include <core/record.h>
#include <core/state.h>
#include <core/string.h>
#include <device_name.h>
#include <kivo_timer.h>

namespace {

struct Sources {
    Power* power = nullptr;
    KivoTimer* kivo_timer = nullptr;
    DeviceName* device_name = nullptr;
};

void store(StatePublisher* p, QVX_State_StateUpdate* u) {
    if(u) state_publisher_store_state_update(p, u, StreamFlagAll);
}

QVX_State_StateUpdate* read_power(const Sources* s) {
    PowerInfo info;
    power_get_info(s->power, &info);
    return collect_power(&info);
}

QVX_State_StateUpdate* read_timer(const Sources* s) {
    KivoTimerSnapshot snapshot;
    kivo_timer_get_snapshot(s->kivo_timer, &snapshot);
    return collect_kivo_timer(&snapshot);
}

QVX_State_StateUpdate* read_profiles(const Sources* s) {
    KivoTimerProfile profiles[2];
    kivo_timer_get_profile(s->kivo_timer, KivoTimerProfileIdKivo, &profiles[0]);
    kivo_timer_get_profile(s->kivo_timer, KivoTimerProfileIdCustom, &profiles[1]);
    const char* const names[2] = {
        kivo_timer_get_profile_name(KivoTimerProfileIdKivo), kivo_timer_get_profile_name(KivoTimerProfileIdCustom)};
    return collect_kivo_timer_profiles(profiles, names);
}

QVX_State_StateUpdate* read_device_name(const Sources* s) {
    OrvoString* name = orvo_string_alloc();
    device_name_get(s->device_name, name);
    QVX_State_StateUpdate* u = collect_device_name(orvo_string_get_cstr(name));
    orvo_string_free(name);
    return u;
}

void fetch(StatePublisher* p, uint32_t bits, void* context) {
    const auto* s = static_cast<const Sources*>(context);
    if(bits & STATE_PUBLISHER_FETCH_POWER) store(p, read_power(s));
    if(bits & STATE_PUBLISHER_FETCH_TIMER) store(p, read_timer(s));
    if(bits & STATE_PUBLISHER_FETCH_TIMER_PROFILES) store(p, read_profiles(s));
}

void collect_all(StatePublisher*, std::vector<SharedStateUpdate>* updates, void* context) {
    const auto* s = static_cast<const Sources*>(context);
    for(QVX_State_StateUpdate* u : {read_power(s), read_timer(s), read_profiles(s), read_device_name(s)}) {
        if(u) updates->push_back(state_publisher_share(u));
    }
}

void on_power_event(const void*, void* context) {
    state_publisher_raise_fetch(static_cast<StatePublisher*>(context), STATE_PUBLISHER_FETCH_POWER);
}

void on_kivo_timer_event(const void* message, void* context) {
    const auto* e = static_cast<const KivoTimerEvent*>(message);
    auto* p = static_cast<StatePublisher*>(context);
    if(e->type == KivoTimerEventTypeSnapshotCreated) state_publisher_raise_fetch(p, STATE_PUBLISHER_FETCH_TIMER);
    if(e->type == KivoTimerEventTypeProfileChanged) state_publisher_raise_fetch(p, STATE_PUBLISHER_FETCH_TIMER_PROFILES);
}

void on_input_event(const void* message, void* context) {
    QVX_State_StateUpdate* u = collect_input(static_cast<const InputEvent*>(message));
    if(u) state_publisher_schedule_state_update(static_cast<StatePublisher*>(context), u, StreamFlagAll);
}

void on_device_name(const void* value, void* context) {
    const auto* info = static_cast<const DeviceNameInfo*>(value);
    state_publisher_schedule_state_update(static_cast<StatePublisher*>(context), collect_device_name(info->name), StreamFlagAll);
}

} // namespace

int32_t state_publisher_srv(void*) {
    ORVO_LOG_I(TAG, "Service starting...");
    static Sources sources;
    sources.power = static_cast<Power*>(orvo_record_open(RECORD_POWER));
    sources.kivo_timer = static_cast<KivoTimer*>(orvo_record_open(RECORD_KIVO_TIMER));
    sources.device_name = static_cast<DeviceName*>(orvo_record_open(RECORD_DEVICE_NAME));
    const StatePublisherSources readers = {collect_all, fetch, &sources};
    StatePublisher* p = state_publisher_alloc(&readers);
    // Callbacks run on the publishing services' threads: they only build and queue an update, or
    // raise a fetch bit, and never wait.
    orvo_state_subscribe(device_name_get_state(sources.device_name), on_device_name, p);
    orvo_pubsub_subscribe(power_get_pubsub(sources.power), on_power_event, p);
    orvo_pubsub_subscribe(static_cast<OrvoPubSub*>(orvo_record_open(RECORD_INPUT_EVENTS)), on_input_event, p);
    orvo_pubsub_subscribe(kivo_timer_get_pubsub(sources.kivo_timer), on_kivo_timer_event, p);
    orvo_record_create(RECORD_STATE_PUBLISHER, p);
    orvo_event_loop_run(p->event_loop);
    return 0;
}
