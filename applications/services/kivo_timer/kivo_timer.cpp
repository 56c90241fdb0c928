// The focus-timer service: queue handlers, the state machine over the real-time clock, capture of
// the last-known snapshot and the debounced publishing and saving.
#include "kivo_timer_internal.h"

#include <mqtt.h>
#include <orvo_hal_rtc.h>

#include <core/check.h>
#include <core/event_flag.h>
#include <core/log.h>
#include <core/record.h>
#include <core/thread.h>

#include <cjson/cJSON.h>

#include <cstring>

namespace {

constexpr const char* kTag = "KivoTimer";
// Indexed by KivoTimerState, so the order must follow the enum.
constexpr const char* kStateNames[] = {"Idle", "Work", "Rest"};
constexpr const char* kProfileNames[] = {"kivo", "custom"};
constexpr const char* kModeNames[] = {"Off", "Simple", "Interval"};
constexpr const char* kSnapshotTopic = "kivo/snapshot";
// Indexed by KivoTimerProfileId; publishing and subscribing both use this table, so the device
// also listens on the topics it writes to.
constexpr const char* kProfileTopics[] = {"kivo/profiles/kivo", "kivo/profiles/custom"};
constexpr uint32_t kLimitSimpleS = 86400;
constexpr uint32_t kMinRemainingS = 300;
constexpr uint32_t kIntervalTotalMaxS = KIVO_TIMER_INTERVAL_PHASE_MAX_MS / 1000U;

// Wall-clock time, not uptime. It stays comparable across restarts and with stamps from other
// senders, but it can jump back when the clock is set.
int64_t now_ms() {
    return orvo_hal_rtc_get_timestamp_ms();
}

const char* state_name(KivoTimerState state) {
    orvo_check(state < KivoTimerStateMax);
    return kStateNames[state];
}

// ----- events -----

void publish_simple(KivoTimer* t, KivoTimerEventType type) {
    KivoTimerEvent event;
    memset(&event, 0, sizeof(event));
    event.type = type;
    switch(type) {
    case KivoTimerEventTypeTick:
        event.tick.time_elapsed_s = t->time_elapsed_s;
        event.tick.time_remaining_s = t->time_remaining_s;
        break;
    case KivoTimerEventTypeModeChanged:
        event.mode_changed.mode = t->timer_config.mode;
        break;
    case KivoTimerEventTypeStateChanged:
        event.state_changed.state = t->state;
        break;
    case KivoTimerEventTypePaused:
        event.paused.is_paused = !t->is_timer_running;
        break;
    default:
        orvo_crash("Invalid KivoTimerEventType value");
    }
    kivo_timer_publish_event(t, &event);
}

void publish_interval_ended(KivoTimer* t, bool is_forced) {
    KivoTimerEvent event;
    memset(&event, 0, sizeof(event));
    event.type = KivoTimerEventTypeIntervalEnded;
    event.interval_ended.is_forced = is_forced;
    kivo_timer_publish_event(t, &event);
}

// Brings a subscriber that knows nothing of the run up to date: mode, times, state and pause, in
// this order.
void publish_initial_burst(KivoTimer* t) {
    publish_simple(t, KivoTimerEventTypeModeChanged);
    publish_simple(t, KivoTimerEventTypeTick);
    publish_simple(t, KivoTimerEventTypeStateChanged);
    publish_simple(t, KivoTimerEventTypePaused);
}

// ----- derived values -----

uint32_t next_interval_index(const KivoTimer* t) {
    if(t->state == KivoTimerStateIdle || t->timer_config.mode != KivoTimerModeInterval) return 0;
    return t->current_interval_index + 1;
}

// In Interval mode this expects current_interval_index to be advanced already, as
// kivo_timer_next_state does. With cycles_count 2 the limit is 3: work 0 ends with index 1, below
// 3, so rest follows; rest leads to work 2; that ends with index 3, so Idle follows. N cycles thus
// give N work phases with N - 1 rests between them.
KivoTimerState next_state_of(const KivoTimer* t) {
    switch(t->state) {
    case KivoTimerStateIdle:
        return KivoTimerStateWork;
    case KivoTimerStateWork:
        if(t->timer_config.mode == KivoTimerModeInterval &&
           t->current_interval_index < 2U * t->timer_config.interval.cycles_count - 1U) {
            return KivoTimerStateRest;
        }
        return KivoTimerStateIdle;
    case KivoTimerStateRest:
        if(t->timer_config.mode == KivoTimerModeInterval) return KivoTimerStateWork;
        orvo_crash("Invalid timer mode in rest state");
    default:
        orvo_crash("Invalid KivoTimerState value");
    }
}

// Depends on the state as well as the mode, so the new state must be set before the call.
// Milliseconds are cut to whole seconds: 1500 gives 1.
uint32_t phase_length_s(const KivoTimer* t) {
    switch(t->timer_config.mode) {
    case KivoTimerModeInfinite:
        return KIVO_TIMER_TIME_INFINITE;
    case KivoTimerModeSimple:
        if(t->state != KivoTimerStateWork) orvo_crash("Invalid timer state in simple mode");
        return t->timer_config.simple.total_time_ms / 1000U;
    case KivoTimerModeInterval:
        if(t->state == KivoTimerStateWork) return t->timer_config.interval.work_time_ms / 1000U;
        if(t->state == KivoTimerStateRest) return t->timer_config.interval.rest_time_ms / 1000U;
        orvo_crash("Invalid timer state in interval mode");
    default:
        orvo_crash("Invalid KivoTimerMode value");
    }
}

// Seconds taken off per real second. Demo mode races through long phases and slows down near the
// end: 100 s left goes to 40, 10, 5 and then down by single seconds. Each demo step is smaller
// than its threshold, so the subtraction cannot pass below zero while time is left.
uint32_t step_s(const KivoTimer* t) {
    if(!t->is_demo_mode_enabled) return 1;
    const uint32_t r = t->time_remaining_s;
    if(r > 60) return 60;
    if(r > 30) return 30;
    if(r > 15) return 15;
    if(r > 5) return 5;
    return 1;
}

// ----- publishing -----

void publish_snapshot(KivoTimer* t) {
    KivoTimerEvent event;
    memset(&event, 0, sizeof(event));
    event.type = KivoTimerEventTypeSnapshotCreated;
    event.snapshot_created.snapshot = t->last_known_snapshot;
    ORVO_LOG_D(kTag, "Snapshot created with timestamp: %llu",
               static_cast<unsigned long long>(t->last_known_snapshot.timestamp_ms));
    kivo_timer_publish_event(t, &event);
    char* text = kivo_timer_snapshot_serialize(&t->last_known_snapshot);
    orvo_check(text);
    mqtt_publish_nowait(t->mqtt, MqttQosAtLeastOnce, kSnapshotTopic, text, strlen(text));
    cJSON_free(text);
}

// The saved state follows the last-known snapshot whenever it changed, also when the real-time
// clock was set back and the new snapshot carries an older timestamp than the saved one.
void save_state(KivoTimer* t) {
    // Spares a write when nothing changed. The comparison is bytewise, so a difference in padding
    // costs at most one extra save.
    if(memcmp(&t->saved_state.snapshot, &t->last_known_snapshot, sizeof(KivoTimerSnapshot)) == 0) return;
    t->saved_state.snapshot = t->last_known_snapshot;
    kivo_timer_saved_state_save(&t->saved_state);
}

void on_snapshot_timer(void* context) {
    auto* t = static_cast<KivoTimer*>(context);
    // The first request of a burst was published at once and made the count 1. A count of 2 or
    // more means that later changes have not gone out yet. Three quick requests thus give two
    // publications: the first state immediately and the last one here.
    if(t->snapshot_update_count >= 2) {
        publish_snapshot(t);
        save_state(t);
    }
    // Reset in either case, so the next request counts as the first of a new burst and goes out
    // without delay.
    t->snapshot_update_count = 0;
}

void publish_profile(KivoTimer* t, KivoTimerProfileId id) {
    const KivoTimerProfile& profile = t->settings[id].profile;
    KivoTimerEvent event;
    memset(&event, 0, sizeof(event));
    event.type = KivoTimerEventTypeProfileChanged;
    event.profile_changed.profile_id = id;
    event.profile_changed.profile = profile;
    ORVO_LOG_D(kTag, "Profile changed: \"%s\"\r\n\ttitle:     %s\r\n\tcard id:   %s\r\n\ttimestamp: %llu",
               kProfileNames[id], profile.metadata.title, profile.metadata.card_id,
               static_cast<unsigned long long>(profile.timestamp_ms));
    kivo_timer_publish_event(t, &event);
    char* text = kivo_timer_profile_serialize(&profile);
    orvo_check(text);
    mqtt_publish_nowait(t->mqtt, MqttQosAtLeastOnce, kProfileTopics[id], text, strlen(text));
    cJSON_free(text);
}

// Same scheme as for snapshots: publish the first change at once, collect the rest. The counts are
// kept per profile but the timer is shared, so a change to one profile starts the wait again for
// both.
void request_profile_publish(KivoTimer* t, KivoTimerProfileId id) {
    if(t->profile_update_count[id] == 0) publish_profile(t, id);
    t->profile_update_count[id]++;
    orvo_event_loop_timer_start(t->profile_timer, KIVO_TIMER_PUBLISH_DEBOUNCE_MS);
}

void on_profile_timer(void* context) {
    auto* t = static_cast<KivoTimer*>(context);
    for(uint8_t id = 0; id < KivoTimerProfileIdMax; id++) {
        if(t->profile_update_count[id] >= 2) publish_profile(t, static_cast<KivoTimerProfileId>(id));
        t->profile_update_count[id] = 0;
    }
}

void on_poll(void* context) {
    auto* t = static_cast<KivoTimer*>(context);
    kivo_timer_clock_update(t, now_ms());
}

// ----- command handlers -----

void handle_start(KivoTimer* t, KivoTimerProfileId id) {
    // The profile is looked at only from Idle. During a run Start means resume: the id is ignored
    // and the run keeps the configuration it began with.
    if(t->state == KivoTimerStateIdle) {
        kivo_timer_apply_slot(t, id);
        ORVO_LOG_I(kTag, "Started");
    } else {
        ORVO_LOG_I(kTag, "Resumed");
    }
    kivo_timer_start_after_apply(t);
    kivo_timer_capture_and_publish(t);
}

void handle_add_time(KivoTimer* t, int32_t minutes) {
    // Time can be changed only while the clock runs; in Idle or during a pause the command is
    // dropped.
    if(t->state == KivoTimerStateIdle || !t->is_timer_running) return;
    if(minutes == 0) return; // a step of zero changes nothing (and would divide by zero)
    // An endless run has no remaining time to extend. A positive step turns it into a Simple run
    // of 300 s, whatever the number of minutes; a negative one is ignored.
    if(t->timer_config.mode == KivoTimerModeInfinite) {
        if(minutes < 0) return;
        t->timer_config.mode = KivoTimerModeSimple;
        t->time_remaining_s = kMinRemainingS;
        t->time_elapsed_s = 0;
        // Called after the mode change, because the poll timer is not started for an Infinite run
        // and the countdown would stand still without it.
        kivo_timer_start_clock(t);
        publish_initial_burst(t);
        kivo_timer_capture_and_publish(t);
        ORVO_LOG_I(kTag, "Interval override");
        return;
    }
    // Worked out in signed 64 bits: the step can be negative, and a large count of minutes times
    // 60 does not fit 32 bits.
    const int64_t step = 60LL * minutes;
    const int64_t remaining = t->time_remaining_s;
    if(step < 0 && remaining < kMinRemainingS) return;
    // The new time snaps to a multiple of the step. With 1510 s left, r is 10 for both +5 and -5
    // minutes, as the remainder takes the sign of the dividend: +5 gives 1510 + 300 - 10 = 1800
    // and -5 gives 1500. From exactly 1500 they give 1800 and 1200.
    const int64_t r = remaining % step;
    int64_t value;
    if(r == 0) {
        value = remaining + step;
    } else if(step > 0) {
        value = remaining + step - r;
    } else {
        value = remaining - r;
    }
    // Applies to both directions: from 300 s a negative step ends at 300 again, and 100 s plus one
    // minute gives 300, not 120.
    if(value < kMinRemainingS) value = kMinRemainingS;
    if(value > kLimitSimpleS) value = kLimitSimpleS;
    // An Interval phase stays within the 8 hours a snapshot may describe.
    if(t->timer_config.mode == KivoTimerModeInterval) {
        // Elapsed and remaining time together make up the phase, so the room left shrinks as time
        // passes. With 28700 s elapsed, 100 s remain. This cap comes last and may therefore go
        // below the 300 s minimum; signed arithmetic lets a used-up phase end at 0.
        const int64_t max = static_cast<int64_t>(kIntervalTotalMaxS) - t->time_elapsed_s;
        if(value > max) value = max > 0 ? max : 0;
    }
    t->time_remaining_s = static_cast<uint32_t>(value);
    kivo_timer_start_clock(t);
    publish_simple(t, KivoTimerEventTypeTick);
    kivo_timer_capture_and_publish(t);
    ORVO_LOG_I(kTag, "Interval override");
}

// Takes a fresh snapshot of the Idle state, with a new timestamp. During a run the command does
// nothing.
void handle_finalize(KivoTimer* t) {
    if(t->state != KivoTimerStateIdle) return;
    kivo_timer_capture_and_publish(t);
    ORVO_LOG_I(kTag, "Finalized");
}

void handle_set_snapshot(KivoTimer* t, const KivoTimerSnapshot* s) {
    // The newest timestamp wins. An equal one is this device's own snapshot coming back over MQTT;
    // accepting it would publish it again and start an endless exchange.
    if(s->timestamp_ms <= t->last_known_snapshot.timestamp_ms) {
        ORVO_LOG_D(kTag, "Ignoring stale/own snapshot with timestamp %llu",
                   static_cast<unsigned long long>(s->timestamp_ms));
        return;
    }
    // Stopped first, since the new run may be paused, Infinite or Idle, and in those cases nothing
    // below would stop a poll timer left from the old run.
    kivo_timer_stop_clock(t);
    KivoTimerState state;
    KivoTimerMode mode;
    switch(s->type) {
    case KivoTimerSnapshotTypeNotStarted:
        state = KivoTimerStateIdle;
        // No run, hence no valid mode. A Start from Idle copies a profile's configuration before
        // the mode is used again.
        mode = KivoTimerModeMax;
        break;
    case KivoTimerSnapshotTypeInfinite:
        state = KivoTimerStateWork;
        mode = KivoTimerModeInfinite;
        t->time_elapsed_s = 0;
        t->time_remaining_s = KIVO_TIMER_TIME_INFINITE;
        break;
    case KivoTimerSnapshotTypeSimple:
        state = KivoTimerStateWork;
        mode = KivoTimerModeSimple;
        t->time_elapsed_s = 0;
        t->time_remaining_s = s->simple.time_left_ms / 1000U;
        break;
    case KivoTimerSnapshotTypeInterval:
        t->current_interval_index = s->interval.state.index;
        // Even indexes are work and odd ones rest, matching the count in kivo_timer_next_state:
        // index 3 is the second rest.
        state = (s->interval.state.index % 2U) ? KivoTimerStateRest : KivoTimerStateWork;
        // Elapsed time is not sent but derived: a total of 1500000 ms with 900000 ms left gives
        // 600 s elapsed and 900 s remaining.
        t->time_elapsed_s = (s->interval.state.time_total_ms - s->interval.state.time_left_ms) / 1000U;
        t->time_remaining_s = s->interval.state.time_left_ms / 1000U;
        t->timer_config.interval = s->interval.config;
        mode = KivoTimerModeInterval;
        break;
    default:
        orvo_crash("Invalid KivoTimerSnapshotType value");
    }
    t->last_known_snapshot = *s;
    t->timer_config.mode = mode;
    t->state = state;
    if(mode != KivoTimerModeInterval) t->current_interval_index = 0; // an index only in Interval runs
    memcpy(t->card_id, s->common.card_id, sizeof(t->card_id));
    // Terminated explicitly, so the copied id can be used as a C string whatever its last byte
    // was.
    t->card_id[KIVO_TIMER_CARD_ID_LEN] = '\0';
    t->app_config = s->app_config;
    if(state != KivoTimerStateIdle) {
        if(!s->common.is_paused) kivo_timer_start_clock(t);
        // Must come after kivo_timer_start_clock, which sets this field to the present. Going back
        // to the snapshot's own time makes the next poll count what has passed since: a snapshot
        // 90 s old loses 90 s at once. For a paused run the value has no effect, as resuming sets
        // it anew.
        t->prev_tick_timestamp_ms = s->timestamp_ms;
        kivo_timer_start_app(t, &s->app_config);
        publish_initial_burst(t);
    } else {
        publish_simple(t, KivoTimerEventTypeStateChanged);
        kivo_timer_exit_app(t);
    }
    // Published without a new capture. A capture would put a new timestamp on someone else's
    // snapshot, and the sender would then take it for a newer change.
    kivo_timer_request_snapshot_publish(t);
}

// Changes only the stored slot. A run in progress works on its own copy and sees the preset at the
// next Start from Idle. Title and card id are kept.
void handle_set_preset(KivoTimer* t, KivoTimerProfileId id, const KivoTimerPreset* preset) {
    KivoTimerSettings& slot = t->settings[id];
    slot.is_demo_mode_enabled = preset->is_demo_mode_enabled;
    slot.profile.app_config = preset->app_config;
    slot.profile.timer_config = preset->timer_config;
    // The new timestamp lets this edit win over copies of the profile stored earlier elsewhere.
    slot.profile.timestamp_ms = now_ms();
    kivo_timer_settings_save(&slot, id);
    request_profile_publish(t, id);
}

// The single place where commands meet the timer state. It runs on the service thread, so the
// handlers need no lock for their fields; only the view shared with peeking callers has a mutex.
void handle_message(KivoTimer* t, KivoTimerApiMessage* m) {
    orvo_check(m->type < KivoTimerApiMessageTypeMax);
    switch(m->type) {
    case KivoTimerApiMessageTypeStart:
        handle_start(t, m->data.profile_id);
        break;
    case KivoTimerApiMessageTypeStop:
        kivo_timer_handle_stop(t);
        break;
    case KivoTimerApiMessageTypeAddTime:
        handle_add_time(t, m->data.time_minutes);
        break;
    case KivoTimerApiMessageTypeToggle:
        kivo_timer_handle_toggle(t);
        break;
    case KivoTimerApiMessageTypeSkip:
        kivo_timer_handle_skip(t);
        break;
    case KivoTimerApiMessageTypeFinalize:
        handle_finalize(t);
        break;
    case KivoTimerApiMessageTypeGetRunInfo:
        // Writes straight into the caller's memory. The pointer is valid because that caller stays
        // blocked until the unlock at the end.
        m->data.run_info->state = t->state;
        m->data.run_info->config = t->timer_config;
        m->data.run_info->current_interval_idx = t->current_interval_index;
        break;
    case KivoTimerApiMessageTypeGetSnapshot:
        *m->data.snapshot_out = t->last_known_snapshot;
        break;
    case KivoTimerApiMessageTypeSetSnapshot:
        handle_set_snapshot(t, &m->data.snapshot);
        break;
    case KivoTimerApiMessageTypeGetProfile:
        *m->data.get_profile.profile = t->settings[m->data.get_profile.profile_id].profile;
        break;
    case KivoTimerApiMessageTypeSetProfile:
        kivo_timer_accept_profile(t, m->data.set_profile.profile_id, &m->data.set_profile.profile);
        break;
    case KivoTimerApiMessageTypeGetPreset: {
        const KivoTimerSettings& slot = t->settings[m->data.get_preset.profile_id];
        m->data.get_preset.preset->app_config = slot.profile.app_config;
        m->data.get_preset.preset->timer_config = slot.profile.timer_config;
        m->data.get_preset.preset->is_demo_mode_enabled = slot.is_demo_mode_enabled;
        break;
    }
    case KivoTimerApiMessageTypeSetPreset:
        handle_set_preset(t, m->data.set_preset.profile_id, &m->data.set_preset.preset);
        break;
    case KivoTimerApiMessageTypeHandleMatter:
        kivo_timer_smart_home_handle_switch_state(t, m->data.switch_state);
        break;
    default:
        orvo_crash("Invalid KivoTimerApiMessageType value");
    }
    // Refreshed before the unlock, so a caller released below finds the effect of its own message
    // when it peeks. It also covers handlers that published no event.
    kivo_timer_update_view(t);
    // Must stay the last step: once the caller wakes up, the pointers in the message may be gone.
    // Messages sent without waiting have a null lock.
    if(m->lock) api_lock_unlock(m->lock);
}

// Empties the queue without waiting, so one wake-up handles messages in the order they arrived and
// then gives the loop back to its timers.
void on_queue(OrvoEventLoopObject* object, void* context) {
    auto* t = static_cast<KivoTimer*>(context);
    orvo_check(object == reinterpret_cast<OrvoEventLoopObject*>(t->api_queue));
    KivoTimerApiMessage message;
    while(orvo_message_queue_get(t->api_queue, &message, 0) == OrvoStatusOk) handle_message(t, &message);
}

// ----- callers -----

KivoTimerApiMessage make_message(KivoTimer* t, KivoTimerApiMessageType type) {
    orvo_check(t);
    KivoTimerApiMessage m;
    memset(&m, 0, sizeof(m));
    m.type = type;
    return m;
}

// Waits as long as the queue is full. Only the service thread empties it, so that thread would
// hang here if it posted to a full queue.
void post(KivoTimer* t, const KivoTimerApiMessage& m) {
    orvo_check(orvo_message_queue_put(t->api_queue, &m, OrvoWaitForever) == OrvoStatusOk);
}

// For callers that must not block for long: a full queue costs the message and a log line, and
// false tells the caller.
bool try_post(KivoTimer* t, const KivoTimerApiMessage& m, uint32_t timeout_ms, const char* what) {
    if(orvo_message_queue_put(t->api_queue, &m, timeout_ms) == OrvoStatusOk) return true;
    ORVO_LOG_W(kTag, "Queue full, %s dropped", what);
    return false;
}

// Turns a message into a synchronous call. It must not be used on the service thread, which would
// wait for an answer only it can give.
void post_and_wait(KivoTimer* t, KivoTimerApiMessage& m) {
    m.lock = api_lock_alloc_locked();
    api_lock_post_and_wait(t->api_queue, &m, m.lock);
}

void check_profile_id(KivoTimerProfileId id) {
    orvo_check(id < KivoTimerProfileIdMax);
}

KivoTimerApiMessage set_snapshot_message(KivoTimer* t, const KivoTimerSnapshot* snapshot) {
    orvo_check(snapshot);
    KivoTimerApiMessage m = make_message(t, KivoTimerApiMessageTypeSetSnapshot);
    // The snapshot travels by value, so the caller's object need not outlive the call.
    m.data.snapshot = *snapshot;
    return m;
}

KivoTimerApiMessage set_profile_message(KivoTimer* t, KivoTimerProfileId id, const KivoTimerProfile* profile) {
    orvo_check(profile);
    check_profile_id(id);
    KivoTimerApiMessage m = make_message(t, KivoTimerApiMessageTypeSetProfile);
    m.data.set_profile.profile_id = id;
    m.data.set_profile.profile = *profile;
    return m;
}

KivoTimerApiMessage handle_matter_message(KivoTimer* t, MatterSwitchState state) {
    KivoTimerApiMessage m = make_message(t, KivoTimerApiMessageTypeHandleMatter);
    m.data.switch_state = state;
    return m;
}

// MQTT subscription callbacks run on the MQTT thread: parse, then queue with a bounded wait.
void on_mqtt_snapshot(const MqttMessage* message, void* context) {
    auto* t = static_cast<KivoTimer*>(context);
    size_t size = 0;
    const auto* data = static_cast<const char*>(mqtt_message_get_data(message, &size));
    KivoTimerSnapshot snapshot{};
    // Malformed data is dropped here and does not reach the state machine.
    if(!kivo_timer_snapshot_deserialize(&snapshot, data, size)) {
        ORVO_LOG_W(kTag, "Invalid snapshot data");
        return;
    }
    kivo_timer_try_set_snapshot(t, &snapshot, KIVO_TIMER_CALLBACK_POST_TIMEOUT_MS);
}

// MQTT callbacks get one context pointer, which is the timer, so each topic has a small callback
// of its own that adds the profile id.
void on_mqtt_profile(const MqttMessage* message, KivoTimer* t, KivoTimerProfileId id) {
    size_t size = 0;
    const auto* data = static_cast<const char*>(mqtt_message_get_data(message, &size));
    KivoTimerProfile profile{};
    if(!kivo_timer_profile_deserialize(&profile, data, size)) {
        ORVO_LOG_W(kTag, id == KivoTimerProfileIdKivo ? "Invalid kivo profile data" : "Invalid custom profile data");
        return;
    }
    kivo_timer_try_set_profile(t, id, &profile, KIVO_TIMER_CALLBACK_POST_TIMEOUT_MS);
}

void on_mqtt_kivo_profile(const MqttMessage* message, void* context) {
    on_mqtt_profile(message, static_cast<KivoTimer*>(context), KivoTimerProfileIdKivo);
}

void on_mqtt_custom_profile(const MqttMessage* message, void* context) {
    on_mqtt_profile(message, static_cast<KivoTimer*>(context), KivoTimerProfileIdCustom);
}

} // namespace

extern "C" {

// ----- state machine -----

void kivo_timer_publish_event(KivoTimer* timer, const KivoTimerEvent* event) {
    // Subscribers that read the view on hearing the event see what the event tells.
    kivo_timer_update_view(timer);
    orvo_pubsub_publish(timer->event_pubsub, event);
}

void kivo_timer_update_view(KivoTimer* t) {
    // The mutex guards only the view_ fields. They are copies made for the peek functions, which
    // can thus answer without a round trip through the queue.
    orvo_check(orvo_mutex_acquire(t->view_mutex, OrvoWaitForever) == OrvoStatusOk);
    t->view_run_info.state = t->state;
    t->view_run_info.config = t->timer_config;
    t->view_run_info.current_interval_idx = t->current_interval_index;
    for(uint32_t id = 0; id < KivoTimerProfileIdMax; id++) {
        const KivoTimerSettings& slot = t->settings[id];
        t->view_presets[id].app_config = slot.profile.app_config;
        t->view_presets[id].timer_config = slot.profile.timer_config;
        t->view_presets[id].is_demo_mode_enabled = slot.is_demo_mode_enabled;
    }
    orvo_mutex_release(t->view_mutex);
}

void kivo_timer_start_clock(KivoTimer* t) {
    // An Infinite run has nothing to count down, so it counts as running without a poll timer.
    if(t->timer_config.mode != KivoTimerModeInfinite) {
        orvo_event_loop_timer_start(t->poll_timer, KIVO_TIMER_POLL_PERIOD_MS);
    }
    // Counting starts from now: time spent paused or idle is not charged to the phase.
    t->prev_tick_timestamp_ms = now_ms();
    t->is_timer_running = true;
}

void kivo_timer_stop_clock(KivoTimer* t) {
    orvo_event_loop_timer_stop(t->poll_timer);
    t->is_timer_running = false;
}

// Moves to the next phase, loads its length and tells subscribers. is_forced marks a change asked
// for by a command, not by time running out; the clock then starts even with autostart off.
void kivo_timer_next_state(KivoTimer* t, bool is_forced) {
    const KivoTimerState old_state = t->state;
    // The index goes first: next_interval_index needs the old state and next_state_of the new
    // index. Swapped, a single cycle would not end after its work phase but go on with a rest.
    t->current_interval_index = next_interval_index(t);
    t->state = next_state_of(t);
    ORVO_LOG_I(kTag, "State change: %s -> %s", state_name(old_state), state_name(t->state));
    if(t->state != KivoTimerStateIdle) {
        t->time_elapsed_s = 0;
        t->time_remaining_s = phase_length_s(t);
        if(is_forced || (t->timer_config.mode == KivoTimerModeInterval && t->timer_config.interval.is_autostart_enabled)) {
            kivo_timer_start_clock(t);
            publish_simple(t, KivoTimerEventTypeStateChanged);
            publish_simple(t, KivoTimerEventTypeTick);
        } else {
            // The next phase is loaded at full length but waits for the user, who continues with
            // Start or Toggle. Subscribers learn this from the IntervalEnded event.
            kivo_timer_stop_clock(t);
            publish_interval_ended(t, is_forced);
        }
    } else {
        kivo_timer_stop_clock(t);
        publish_simple(t, KivoTimerEventTypeStateChanged);
        // Going to Idle sends both events. kivo_timer_handle_stop sets Idle by itself and sends no
        // IntervalEnded, so this event marks a phase that finished or was skipped.
        publish_interval_ended(t, is_forced);
    }
}

// Advances the run by the whole seconds passed since the last count. It relies on timestamps
// rather than on the number of polls, so late polls and old snapshots are caught up, across
// several phases if need be.
void kivo_timer_clock_update(KivoTimer* t, int64_t now) {
    // The real-time clock was set back. Counting goes on from the new time and no seconds are
    // charged; otherwise the run would stand still until the old time was reached again.
    if(now < t->prev_tick_timestamp_ms) {
        t->prev_tick_timestamp_ms = now;
        publish_simple(t, KivoTimerEventTypeTick);
        return;
    }
    // Taken in 64 bits: a long gap (a snapshot from days ago) is counted in full.
    const int64_t d = now - t->prev_tick_timestamp_ms;
    // The previous timestamp stays as it is, so fractions of a second add up over the polls.
    if(d < 1000) return;
    const int64_t s = d / 1000;
    // Only whole seconds are used up: with 2350 ms passed, s is 2 and 350 ms stay for the next
    // poll.
    const int64_t counted_until = t->prev_tick_timestamp_ms + s * 1000;
    bool changed = false;
    for(int64_t i = 0; i < s; i++) {
        const uint32_t step = step_s(t);
        // A second that finds too little time left changes the phase instead of counting down.
        // With single-second steps this is the second after the remaining time reached 0.
        if(t->time_remaining_s < step) {
            kivo_timer_next_state(t, false);
            changed = true;
            if(t->state == KivoTimerStateIdle) break;
            // The next phase waits for the user, so the rest of the gap must not be charged to it.
            if(t->timer_config.mode != KivoTimerModeInterval || !t->timer_config.interval.is_autostart_enabled) break;
        } else {
            t->time_remaining_s -= step;
            t->time_elapsed_s += step;
            // One tick for the last second only, so that catching up on a long gap does not flood
            // subscribers.
            if(i == s - 1) publish_simple(t, KivoTimerEventTypeTick);
        }
    }
    // An autostarted phase has just set this field to the present, which would lose the unused
    // fraction and make the phase start late. A stopped clock leaves it alone.
    if(t->is_timer_running) t->prev_tick_timestamp_ms = counted_until;
    // Plain ticks take no snapshot: time left and timestamp are enough to work out the present
    // state. However many phases the loop went through, one snapshot covers the result.
    if(changed) kivo_timer_capture_and_publish(t);
}

// Writes only the fields that belong to the current type; the others keep what an earlier snapshot
// left in them.
void kivo_timer_capture_snapshot(KivoTimer* t) {
    KivoTimerSnapshot& s = t->last_known_snapshot;
    s.timestamp_ms = now_ms();
    if(t->state == KivoTimerStateIdle) {
        s.type = KivoTimerSnapshotTypeNotStarted;
    } else {
        switch(t->timer_config.mode) {
        case KivoTimerModeInfinite:
            s.type = KivoTimerSnapshotTypeInfinite;
            break;
        case KivoTimerModeSimple:
            s.type = KivoTimerSnapshotTypeSimple;
            // Fits 32 bits: handle_add_time limits the time to 86400 s, which is 86400000 ms.
            s.simple.time_left_ms = t->time_remaining_s * 1000U;
            break;
        case KivoTimerModeInterval:
            s.type = KivoTimerSnapshotTypeInterval;
            s.interval.state.index = t->current_interval_index;
            s.interval.state.time_left_ms = t->time_remaining_s * 1000U;
            s.interval.state.time_total_ms = (t->time_remaining_s + t->time_elapsed_s) * 1000U;
            s.interval.config = t->timer_config.interval;
            break;
        default:
            orvo_crash("Invalid KivoTimerMode value");
        }
        memcpy(s.common.card_id, t->card_id, sizeof(s.common.card_id));
        s.common.is_paused = !t->is_timer_running;
    }
    s.app_config = t->app_config;
}

void kivo_timer_request_snapshot_publish(KivoTimer* t) {
    // The first change of a burst is published and saved at once. Later ones only raise the count,
    // and on_snapshot_timer sends the latest state when the wait is over.
    if(t->snapshot_update_count == 0) {
        publish_snapshot(t);
        save_state(t);
    }
    t->snapshot_update_count++;
    orvo_event_loop_timer_start(t->snapshot_timer, KIVO_TIMER_PUBLISH_DEBOUNCE_MS);
}

void kivo_timer_capture_and_publish(KivoTimer* t) {
    kivo_timer_capture_snapshot(t);
    kivo_timer_request_snapshot_publish(t);
}

// Copies the slot into the live fields, so later edits to the slot leave the run untouched. It
// starts nothing; kivo_timer_start_after_apply does that.
void kivo_timer_apply_slot(KivoTimer* t, KivoTimerProfileId id) {
    check_profile_id(id);
    const KivoTimerSettings& slot = t->settings[id];
    t->app_config = slot.profile.app_config;
    t->timer_config = slot.profile.timer_config;
    memcpy(t->card_id, slot.profile.metadata.card_id, sizeof(t->card_id));
    t->is_demo_mode_enabled = slot.is_demo_mode_enabled;
}

void kivo_timer_publish_initial_burst(KivoTimer* t) {
    publish_initial_burst(t);
}

void kivo_timer_start_after_apply(KivoTimer* t) {
    // From Idle the forced change leads into the first work phase and starts the clock. In a run
    // the current phase just goes on, and the full set of events brings subscribers up to date.
    if(t->state == KivoTimerStateIdle) {
        publish_simple(t, KivoTimerEventTypeModeChanged);
        kivo_timer_next_state(t, true);
    } else {
        kivo_timer_start_clock(t);
        publish_initial_burst(t);
    }
}

void kivo_timer_handle_stop(KivoTimer* t) {
    if(t->state == KivoTimerStateIdle) return;
    // Set directly, skipping whatever phases remain. It comes before the events and the capture,
    // so both describe an idle timer. The old interval index may stay, since the next run begins
    // at 0.
    t->state = KivoTimerStateIdle;
    kivo_timer_stop_clock(t);
    kivo_timer_cancel_show(t);
    publish_simple(t, KivoTimerEventTypeStateChanged);
    ORVO_LOG_I(kTag, "Stopped");
    kivo_timer_capture_and_publish(t);
}

void kivo_timer_handle_toggle(KivoTimer* t) {
    // In Idle there is no phase to pause or resume: a clock started here would run a phase change
    // later out of nothing.
    if(t->state == KivoTimerStateIdle) return;
    if(t->is_timer_running) {
        kivo_timer_stop_clock(t);
        ORVO_LOG_I(kTag, "Paused");
    } else {
        kivo_timer_start_clock(t);
        ORVO_LOG_I(kTag, "Resumed");
    }
    publish_simple(t, KivoTimerEventTypePaused);
    kivo_timer_capture_and_publish(t);
}

void kivo_timer_handle_skip(KivoTimer* t) {
    // A paused phase cannot be skipped.
    if(t->state == KivoTimerStateIdle || !t->is_timer_running) return;
    // Forced, so the next phase runs at once even with autostart off. Skipping the last work phase
    // ends the run.
    kivo_timer_next_state(t, true);
    ORVO_LOG_I(kTag, "Skipped");
    kivo_timer_capture_and_publish(t);
}

// Settles which copy of a profile is the current one, by timestamp. The outcome changes the stored
// slot only, not a run in progress.
KivoTimerSetProfileResult kivo_timer_accept_profile(KivoTimer* t, KivoTimerProfileId id, const KivoTimerProfile* profile) {
    check_profile_id(id);
    const unsigned long long stamp = static_cast<unsigned long long>(profile->timestamp_ms);
    KivoTimerSetProfileResult result;
    KivoTimerProfile& stored = t->settings[id].profile;
    if(!kivo_timer_profile_is_valid(profile)) {
        ORVO_LOG_E(kTag, "Ignoring invalid profile with timestamp %llu", stamp);
        return KivoTimerSetProfileResultRejectedInvalid;
    }
    if(profile->timestamp_ms < stored.timestamp_ms) {
        ORVO_LOG_D(kTag, "Ignoring stale profile with timestamp %llu", stamp);
        // Rejected, but the function goes on to publish the stored profile, so that a sender with
        // an outdated copy receives the newer one.
        result = KivoTimerSetProfileResultRejectedOutdated;
    } else if(profile->timestamp_ms == stored.timestamp_ms) {
        ORVO_LOG_D(kTag, "Ignoring own profile with timestamp %llu", stamp);
        // Returns without publishing. The device hears its own publications, and answering them
        // would go on for ever.
        return KivoTimerSetProfileResultRejectedOwn;
    } else {
        stored = *profile;
        const int64_t now = now_ms();
        if(stored.timestamp_ms > now) {
            ORVO_LOG_W(kTag, "Profile from the future with timestamp %llu", stamp);
            // A stamp ahead of the local clock would make later edits, stamped with local time,
            // look older than this profile. With now at 1000 and a stamp of 5000, 1000 is stored.
            stored.timestamp_ms = now;
        }
        kivo_timer_settings_save(&t->settings[id], id);
        result = KivoTimerSetProfileResultAccepted;
    }
    request_profile_publish(t, id);
    return result;
}

KivoTimer* kivo_timer_alloc(void) {
    auto* t = new KivoTimer;
    // Clears the fields at once, so KivoTimer must stay a plain struct without members that need
    // constructors. The zero timestamp in last_known_snapshot also lets any saved snapshot with a
    // later one be accepted.
    memset(t, 0, sizeof(*t));
    t->thread = orvo_thread_get_current();
    t->event_loop = orvo_event_loop_alloc();
    t->poll_timer = orvo_event_loop_timer_alloc(t->event_loop, on_poll, OrvoEventLoopTimerTypePeriodic, t);
    t->snapshot_timer = orvo_event_loop_timer_alloc(t->event_loop, on_snapshot_timer, OrvoEventLoopTimerTypeOnce, t);
    t->profile_timer = orvo_event_loop_timer_alloc(t->event_loop, on_profile_timer, OrvoEventLoopTimerTypeOnce, t);
    t->show_timer = orvo_event_loop_timer_alloc(t->event_loop, kivo_timer_on_show_timer, OrvoEventLoopTimerTypeOnce, t);
    // Must exist before the MQTT subscriptions below, whose callbacks post into it from another
    // thread.
    t->api_queue = orvo_message_queue_alloc(KIVO_TIMER_QUEUE_SIZE, sizeof(KivoTimerApiMessage));
    t->event_pubsub = orvo_pubsub_alloc();
    t->mqtt = static_cast<Mqtt*>(orvo_record_open(RECORD_MQTT));
    t->matter_switch_state = MatterSwitchStateUnknown;
    t->view_mutex = orvo_mutex_alloc(OrvoMutexTypeNormal);

    orvo_event_loop_subscribe_message_queue(t->event_loop, t->api_queue, OrvoEventLoopEventIn, on_queue, t);
    mqtt_subscribe(t->mqtt, MqttQosAtLeastOnce, kSnapshotTopic, on_mqtt_snapshot, t);
    mqtt_subscribe(t->mqtt, MqttQosAtLeastOnce, kProfileTopics[KivoTimerProfileIdKivo], on_mqtt_kivo_profile, t);
    mqtt_subscribe(t->mqtt, MqttQosAtLeastOnce, kProfileTopics[KivoTimerProfileIdCustom], on_mqtt_custom_profile, t);

    kivo_timer_smart_home_init(t);
    kivo_timer_status_lights_init(t);

    // Loaded before the first view update, so early peeks show the stored presets.
    kivo_timer_settings_load(&t->settings[KivoTimerProfileIdKivo], KivoTimerProfileIdKivo);
    kivo_timer_settings_load(&t->settings[KivoTimerProfileIdCustom], KivoTimerProfileIdCustom);

    kivo_timer_saved_state_load(&t->saved_state);
    kivo_timer_update_view(t);
    // The saved run goes through the queue like one received from outside and is restored once the
    // loop runs. Its timestamp makes the countdown go on across the restart: 900 s left and 60 s
    // off leaves 840 s, outside demo mode.
    kivo_timer_set_snapshot(t, &t->saved_state.snapshot);
    return t;
}

int32_t kivo_timer_srv(void* context) {
    (void)context;
    KivoTimer* t = kivo_timer_alloc();
    // Published only after the timer is fully built, so whoever opens the record finds queue, view
    // and pubsub in place.
    orvo_record_create(RECORD_KIVO_TIMER, t);
    orvo_event_loop_run(t->event_loop);
    orvo_crash("KivoTimer event loop returned");
}

// ----- API -----

void kivo_timer_start(KivoTimer* timer, KivoTimerProfileId profile_id) {
    // Checked in the caller's thread, so a wrong id stops the system at its source and not later
    // in the service.
    check_profile_id(profile_id);
    KivoTimerApiMessage m = make_message(timer, KivoTimerApiMessageTypeStart);
    m.data.profile_id = profile_id;
    post(timer, m);
}

// Like the other commands without a result, it returns once the message is queued; the state may
// still be the old one at that point.
void kivo_timer_stop(KivoTimer* timer) {
    post(timer, make_message(timer, KivoTimerApiMessageTypeStop));
}

void kivo_timer_toggle(KivoTimer* timer) {
    post(timer, make_message(timer, KivoTimerApiMessageTypeToggle));
}

void kivo_timer_skip(KivoTimer* timer) {
    post(timer, make_message(timer, KivoTimerApiMessageTypeSkip));
}

void kivo_timer_finalize(KivoTimer* timer) {
    post(timer, make_message(timer, KivoTimerApiMessageTypeFinalize));
}

void kivo_timer_add_time(KivoTimer* timer, int32_t time_minutes) {
    KivoTimerApiMessage m = make_message(timer, KivoTimerApiMessageTypeAddTime);
    m.data.time_minutes = time_minutes;
    post(timer, m);
}

// Waits until the service has handled the messages queued before this one, so it reflects the
// caller's earlier commands. kivo_timer_peek_run_info is quicker but may lag behind them.
void kivo_timer_get_run_info(KivoTimer* timer, KivoTimerRunInfo* info) {
    orvo_check(info);
    KivoTimerApiMessage m = make_message(timer, KivoTimerApiMessageTypeGetRunInfo);
    m.data.run_info = info;
    post_and_wait(timer, m);
}

void kivo_timer_get_snapshot(KivoTimer* timer, KivoTimerSnapshot* snapshot) {
    orvo_check(snapshot);
    KivoTimerApiMessage m = make_message(timer, KivoTimerApiMessageTypeGetSnapshot);
    m.data.snapshot_out = snapshot;
    post_and_wait(timer, m);
}

void kivo_timer_set_snapshot(KivoTimer* timer, const KivoTimerSnapshot* snapshot) {
    post(timer, set_snapshot_message(timer, snapshot));
}

bool kivo_timer_try_set_snapshot(KivoTimer* timer, const KivoTimerSnapshot* snapshot, uint32_t timeout_ms) {
    return try_post(timer, set_snapshot_message(timer, snapshot), timeout_ms, "snapshot");
}

void kivo_timer_get_profile(KivoTimer* timer, KivoTimerProfileId profile_id, KivoTimerProfile* profile) {
    orvo_check(profile);
    check_profile_id(profile_id);
    KivoTimerApiMessage m = make_message(timer, KivoTimerApiMessageTypeGetProfile);
    // Passes a pointer to the caller's memory through the queue, which works only because
    // post_and_wait blocks until the profile has been written.
    m.data.get_profile = {profile_id, profile};
    post_and_wait(timer, m);
}

void kivo_timer_set_profile(KivoTimer* timer, KivoTimerProfileId profile_id, const KivoTimerProfile* profile) {
    post(timer, set_profile_message(timer, profile_id, profile));
}

bool kivo_timer_try_set_profile(KivoTimer* timer, KivoTimerProfileId profile_id, const KivoTimerProfile* profile,
                                uint32_t timeout_ms) {
    return try_post(timer, set_profile_message(timer, profile_id, profile), timeout_ms, "profile");
}

void kivo_timer_get_preset(KivoTimer* timer, KivoTimerProfileId profile_id, KivoTimerPreset* preset) {
    orvo_check(preset);
    check_profile_id(profile_id);
    KivoTimerApiMessage m = make_message(timer, KivoTimerApiMessageTypeGetPreset);
    m.data.get_preset = {profile_id, preset};
    post_and_wait(timer, m);
}

void kivo_timer_set_preset(KivoTimer* timer, KivoTimerProfileId profile_id, const KivoTimerPreset* preset) {
    orvo_check(preset);
    check_profile_id(profile_id);
    KivoTimerApiMessage m = make_message(timer, KivoTimerApiMessageTypeSetPreset);
    m.data.set_preset.profile_id = profile_id;
    m.data.set_preset.preset = *preset;
    // The slot takes the preset as it is: the caller's next peek already sees it.
    orvo_check(orvo_mutex_acquire(timer->view_mutex, OrvoWaitForever) == OrvoStatusOk);
    timer->view_presets[profile_id] = *preset;
    // Released before posting. The service thread needs this mutex in kivo_timer_update_view, so
    // holding it while waiting for space in a full queue would block both threads for good.
    orvo_mutex_release(timer->view_mutex);
    post(timer, m);
}

// Waits at most for a short copy under the mutex, not for the queue, so it also works on the
// service thread, where the blocking getter would hang.
void kivo_timer_peek_run_info(KivoTimer* timer, KivoTimerRunInfo* info) {
    orvo_check(timer && info);
    orvo_check(orvo_mutex_acquire(timer->view_mutex, OrvoWaitForever) == OrvoStatusOk);
    *info = timer->view_run_info;
    orvo_mutex_release(timer->view_mutex);
}

void kivo_timer_peek_preset(KivoTimer* timer, KivoTimerProfileId profile_id, KivoTimerPreset* preset) {
    orvo_check(timer && preset);
    check_profile_id(profile_id);
    orvo_check(orvo_mutex_acquire(timer->view_mutex, OrvoWaitForever) == OrvoStatusOk);
    *preset = timer->view_presets[profile_id];
    orvo_mutex_release(timer->view_mutex);
}

void kivo_timer_handle_matter(KivoTimer* timer, MatterSwitchState switch_state) {
    post(timer, handle_matter_message(timer, switch_state));
}

// The variant for callbacks: false means that the switch state was dropped because the queue
// stayed full.
bool kivo_timer_try_handle_matter(KivoTimer* timer, MatterSwitchState switch_state, uint32_t timeout_ms) {
    return try_post(timer, handle_matter_message(timer, switch_state), timeout_ms, "switch state");
}

OrvoPubSub* kivo_timer_get_pubsub(KivoTimer* timer) {
    orvo_check(timer && timer->event_pubsub);
    return timer->event_pubsub;
}

// Returns the table itself, to be indexed by mode. It has three entries, so the KivoTimerModeMax
// that an idle snapshot leaves in the configuration must not be used as an index.
const char* const* kivo_timer_get_mode_names(void) {
    return kModeNames;
}

const char* kivo_timer_get_profile_name(KivoTimerProfileId profile_id) {
    check_profile_id(profile_id);
    return kProfileNames[profile_id];
}

} // extern "C"
