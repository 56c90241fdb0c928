/*
 * Feeds the state publisher from the device's services and runs its event loop. The service
 * function opens the records, allocates the publisher with its readers, subscribes the callbacks,
 * creates its own record and then stays in the loop. A change takes one of two paths: a callback
 * whose message holds the new state builds an update and schedules it at once, while one whose
 * source needs reading raises a fetch bit, and the fetch reader later reads and stores the value.
 * A complete snapshot goes through the same read functions. The service handles sit in one static
 * object, filled before the readers can be called.
 */
#include "state_publisher_collectors.h"
#include "state_publisher_internal.h"

#include <audio.h>
#include <core/log.h>
#include <core/pubsub.h>
#include <core/record.h>
#include <core/state.h>
#include <core/string.h>
#include <device_name.h>
#include <kivo_timer.h>
#include <orvo_hal_rtc.h>
#include <screen_streamer.h>
#include <time_service.h>

#include <string.h>

#include <mutex>

namespace {

// Handles that the readers receive as their context. The streamer is set later than the others,
// because allocating it needs the publisher, which in turn needs the readers. zone_watch holds the
// state that on_time_settings and on_zone_check share.
struct Sources {
    Power* power = nullptr;
    KivoTimer* kivo_timer = nullptr;
    DeviceName* device_name = nullptr;
    BrightnessControl* brightness = nullptr;
    ScreenStreamer* streamer = nullptr;
    Audio* audio = nullptr;
    Time* time = nullptr;
    Wifi* wifi = nullptr;
    Matter* matter = nullptr;
    Updater* updater = nullptr;
    Ble* ble = nullptr;
    TimeZoneWatch zone_watch;
};

// How often the publisher looks whether the zone's offset in force changed (daylight saving begins
// or ends on the hour; the time service publishes only changes of its settings).
constexpr uint32_t kZoneCheckMs = 60000;

// Builds a frame update that the caller owns. A display other than the front one is reported as
// BACK, and a compression other than RLE as PLAIN, so a new enum value in the streamer needs a
// case here.
QVX_State_StateUpdate* collect_frame(GuiDisplayId display, const ScreenStreamerFrame* frame) {
    QVX_State_StateUpdate* u = state_publisher_alloc_state_update();
    u->which_state = QVX_State_StateUpdate_frame_tag;
    QVX_Frame_Frame& f = u->state.frame;
    f.screen = display == GuiDisplayIdFront ? QVX_Frame_Screen_FRONT : QVX_Frame_Screen_BACK;
    f.width = frame->width;
    f.height = frame->height;
    // The number is carried over unchanged, so both pixel format enums have to use the same
    // values.
    f.pixel_format = static_cast<QVX_Frame_PixelFormat>(frame->pixel_format);
    f.encoding =
        frame->compression == ScreenStreamerCompressionRLE ? QVX_Frame_Encoding_RUN_LENGTH : QVX_Frame_Encoding_PLAIN;
    // The bytes go out as the streamer supplied them. Nothing is unpacked here, which is why the
    // encoding has to travel with them.
    f.data = state_publisher_alloc_bytes(frame->data, frame->data_size);
    return u;
}

/** On the streamer's thread: the frame is copied into an update and queued without waiting. */
void screen_streamer_callback(GuiDisplayId display, const ScreenStreamerFrame* frame, uint8_t flags, void* context) {
    // The streamer's flags are passed on, so a frame can be addressed to some streams only, unlike
    // the updates below that go out with StreamFlagAll.
    state_publisher_schedule_state_update(static_cast<StatePublisher*>(context), collect_frame(display, frame), flags);
}

// Here the context is the snapshot's vector and not the publisher: the frame joins the updates
// being collected instead of being scheduled, so the stream flags have no use.
void single_frame_callback(GuiDisplayId display, const ScreenStreamerFrame* frame, uint8_t, void* context) {
    static_cast<std::vector<SharedStateUpdate>*>(context)->push_back(state_publisher_share(collect_frame(display, frame)));
}

void set_frame_output(uint8_t transport_class, uint32_t interval_ms, void* context) {
    ScreenStreamer* streamer = static_cast<Sources*>(context)->streamer;
    // The streamer does not exist until state_publisher_alloc has returned; a request made before
    // that is dropped.
    if(!streamer) return;
    if(interval_ms) {
        screen_streamer_set_output(streamer, transport_class, interval_ms);
    } else {
        screen_streamer_disable_output(streamer, transport_class);
    }
}

// Accepts a reader's result as it is. A null means there is nothing to report, and whatever is
// already pending is then left alone.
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
    // Both arrays use index 0 for the Kivo profile and index 1 for the custom one. Keep the order
    // the same in each, or a profile is paired with the other one's name.
    KivoTimerProfile profiles[2];
    kivo_timer_get_profile(s->kivo_timer, KivoTimerProfileIdKivo, &profiles[0]);
    kivo_timer_get_profile(s->kivo_timer, KivoTimerProfileIdCustom, &profiles[1]);
    const char* const names[2] = {kivo_timer_get_profile_name(KivoTimerProfileIdKivo),
                                  kivo_timer_get_profile_name(KivoTimerProfileIdCustom)};
    return collect_kivo_timer_profiles(profiles, names);
}

QVX_State_StateUpdate* read_device_name(const Sources* s) {
    OrvoString* name = orvo_string_alloc();
    device_name_get(s->device_name, name);
    QVX_State_StateUpdate* u = collect_device_name(orvo_string_get_cstr(name));
    // The C string belongs to name, so name is freed only after collect_device_name has read it.
    orvo_string_free(name);
    return u;
}

QVX_State_StateUpdate* read_audio(const Sources* s) {
    return collect_audio(audio_get_volume(s->audio));
}

// The last BLE status the service published. Reading it from the service would be a round trip
// to the co-processor from the publisher's thread (possibly with its transports mutex held, which
// the BLE state stream needs to stop): the publisher keeps the latest message instead.
struct BleStatusCache {
    // Guards state and known together: on_ble_status writes them on the thread that publishes the
    // status, while read_ble runs on the fetch thread or on the thread that collects a snapshot.
    std::mutex lock;
    BleState state{};
    bool known = false;
};
// Kept outside Sources because on_ble_status gets only the publisher as its context.
BleStatusCache g_ble_status;

/** None until the service published a status. */
QVX_State_StateUpdate* read_ble(const Sources*) {
    // The status is copied under the lock and converted after the lock is released, so
    // on_ble_status waits no longer than one copy takes.
    BleState state;
    {
        std::lock_guard<std::mutex> g(g_ble_status.lock);
        if(!g_ble_status.known) return nullptr;
        state = g_ble_status.state;
    }
    return collect_ble(&state);
}

QVX_State_StateUpdate* read_matter(const Sources* s) {
    MatterCommissionedFabrics fabrics = {};
    // A failed read gives no update at all; otherwise the zeroed fabrics would be reported as if
    // none were commissioned.
    if(matter_get_commissioned_fabrics(s->matter, &fabrics) != MatterStatusOk) return nullptr;
    return collect_matter(&fabrics);
}

QVX_State_StateUpdate* read_update_check(const Sources* s) {
    UpdaterCheckState state;
    orvo_state_get(updater_get_check_state(s->updater), &state);
    // The version is asked for only when the check found an update. For any other result the
    // update is built with a null version.
    if(state.result != UpdaterCheckResultAvailable) return collect_update_check(&state, nullptr);
    OrvoString* version = orvo_string_alloc();
    UpdateCheckInfo info = {version, nullptr, nullptr, nullptr, nullptr};
    updater_get_check_info(s->updater, &info);
    QVX_State_StateUpdate* u = collect_update_check(&state, orvo_string_get_cstr(version));
    orvo_string_free(version);
    return u;
}

QVX_State_StateUpdate* read_autoupdate(const Sources* s) {
    UpdaterSettings settings;
    updater_get_settings(s->updater, &settings);
    return collect_autoupdate(&settings);
}

QVX_State_StateUpdate* time_zone_update(const TimeSettings* settings) {
    // The offset of a zone depends on the date, so the settings are paired with the current time:
    // the same zone can give one offset in January and another in July.
    const DateTimeMs now = orvo_hal_rtc_get_datetime();
    return collect_time_settings(&settings->timezone, &now.dt);
}

QVX_State_StateUpdate* read_time_zone(const Sources* s) {
    TimeSettings settings;
    orvo_state_get(time_get_settings_state(s->time), &settings);
    return time_zone_update(&settings);
}

QVX_State_StateUpdate* read_wifi(const Sources* s) {
    WifiInfo info;
    orvo_state_get(wifi_get_state(s->wifi), &info);
    return collect_wifi_info(&info);
}

void fetch(StatePublisher* p, uint32_t bits, void* context) {
    const auto* s = static_cast<const Sources*>(context);
    // Each bit is tested on its own, so one call can serve several sources: 0x11 reads power and
    // then the timer. Since the value is read here and not taken from the event, several events
    // that raised the same bit before this call cost one read and give the newest value.
    if(bits & STATE_PUBLISHER_FETCH_POWER) store(p, read_power(s));
    if(bits & STATE_PUBLISHER_FETCH_AUDIO) store(p, read_audio(s));
    if(bits & STATE_PUBLISHER_FETCH_MATTER) store(p, read_matter(s));
    if(bits & STATE_PUBLISHER_FETCH_UPDATE_CHECK) store(p, read_update_check(s));
    if(bits & STATE_PUBLISHER_FETCH_TIMER) store(p, read_timer(s));
    if(bits & STATE_PUBLISHER_FETCH_TIMER_PROFILES) store(p, read_profiles(s));
    if(bits & STATE_PUBLISHER_FETCH_BLE) store(p, read_ble(s));
}

void collect_all(StatePublisher*, std::vector<SharedStateUpdate>* updates, void* context) {
    const auto* s = static_cast<const Sources*>(context);
    BrightnessControlState brightness;
    orvo_state_get(brightness_control_get_state(s->brightness), &brightness);
    // The braced list runs all its readers before the loop body sees the first update.
    for(QVX_State_StateUpdate* u :
        {collect_brightness(&brightness), read_power(s), read_audio(s), read_matter(s), read_autoupdate(s),
         read_timer(s), read_profiles(s), read_ble(s), read_device_name(s), read_time_zone(s), read_wifi(s)}) {
        // Kinds that cannot be read now are left out of the snapshot, such as BLE before its first
        // status or Matter after a failed read.
        if(u) updates->push_back(state_publisher_share(u));
    }
    // One front-screen frame, changed or not.
    screen_streamer_get_single_frame(s->streamer, single_frame_callback, updates);
}

void on_power_event(const void*, void* context) {
    state_publisher_raise_fetch(static_cast<StatePublisher*>(context), STATE_PUBLISHER_FETCH_POWER);
}

void on_kivo_timer_event(const void* message, void* context) {
    const auto* e = static_cast<const KivoTimerEvent*>(message);
    auto* p = static_cast<StatePublisher*>(context);
    // Separate bits keep a changed profile from rereading the snapshot and the other way round.
    // Other event types raise nothing.
    if(e->type == KivoTimerEventTypeSnapshotCreated) state_publisher_raise_fetch(p, STATE_PUBLISHER_FETCH_TIMER);
    if(e->type == KivoTimerEventTypeProfileChanged)
        state_publisher_raise_fetch(p, STATE_PUBLISHER_FETCH_TIMER_PROFILES);
}

void on_input_event(const void* message, void* context) {
    // Input is built from the message and not fetched, because each event counts: a fetch bit
    // raised twice before it is handled would merge two encoder steps into one.
    QVX_State_StateUpdate* u = collect_input(static_cast<const InputEvent*>(message));
    if(u) state_publisher_schedule_state_update(static_cast<StatePublisher*>(context), u, StreamFlagAll);
}

void on_audio_event(const void* message, void* context) {
    // Only a volume change matters here. The new volume is not taken from the message; read_audio
    // asks for it later.
    if(static_cast<const AudioEvent*>(message)->type != AudioEventVolumeUpdate) return;
    state_publisher_raise_fetch(static_cast<StatePublisher*>(context), STATE_PUBLISHER_FETCH_AUDIO);
}

void on_ble_status(const void* message, void* context) {
    {
        std::lock_guard<std::mutex> g(g_ble_status.lock);
        g_ble_status.state = *static_cast<const BleState*>(message);
        g_ble_status.known = true;
    }
    // Raised only after the cache is filled. In the other order the fetch thread could run first
    // and find no status, or send the previous one.
    state_publisher_raise_fetch(static_cast<StatePublisher*>(context), STATE_PUBLISHER_FETCH_BLE);
}

void on_matter_event(const void*, void* context) {
    state_publisher_raise_fetch(static_cast<StatePublisher*>(context), STATE_PUBLISHER_FETCH_MATTER);
}

void on_update_check(const void*, void* context) {
    // The version is not part of the check state and has to be asked from the updater, so the work
    // is left to read_update_check on the fetch thread.
    state_publisher_raise_fetch(static_cast<StatePublisher*>(context), STATE_PUBLISHER_FETCH_UPDATE_CHECK);
}

void on_update_state(const void* value, void* context) {
    state_publisher_schedule_state_update(static_cast<StatePublisher*>(context),
                                          collect_update_state(static_cast<const UpdaterUpdateState*>(value)),
                                          StreamFlagAll);
}

void on_updater_settings(const void* value, void* context) {
    state_publisher_schedule_state_update(static_cast<StatePublisher*>(context),
                                          collect_autoupdate(static_cast<const UpdaterSettings*>(value)), StreamFlagAll);
}

// A subscription passes a single pointer, and the time callbacks need both the publisher and the
// zone watch.
struct TimeContext {
    StatePublisher* publisher;
    Sources* sources;
};

void on_time_settings(const void* value, void* context) {
    auto* t = static_cast<TimeContext*>(context);
    QVX_State_StateUpdate* u = time_zone_update(static_cast<const TimeSettings*>(value));
    // Must come before the update is scheduled: from then on the update belongs to the publisher
    // and may already be freed.
    time_zone_watch_note(&t->sources->zone_watch, u);
    state_publisher_schedule_state_update(t->publisher, u, StreamFlagAll);
}

// On the publisher's thread: the settings are read without waiting, the update is stored.
void on_zone_check(void* context) {
    auto* t = static_cast<TimeContext*>(context);
    TimeSettings settings;
    orvo_state_get(time_get_settings_state(t->sources->time), &settings);
    const DateTimeMs now = orvo_hal_rtc_get_datetime();
    // When the watch returns null, store does nothing, so a check that finds no change sends
    // nothing.
    store(t->publisher, time_zone_watch_check(&t->sources->zone_watch, &settings.timezone, &now.dt));
}

void on_wifi(const void* value, void* context) {
    state_publisher_schedule_state_update(static_cast<StatePublisher*>(context),
                                          collect_wifi_info(static_cast<const WifiInfo*>(value)), StreamFlagAll);
}

void on_brightness(const void* value, void* context) {
    state_publisher_schedule_state_update(static_cast<StatePublisher*>(context),
                                          collect_brightness(static_cast<const BrightnessControlState*>(value)),
                                          StreamFlagAll);
}

void on_device_name(const void* value, void* context) {
    const auto* info = static_cast<const DeviceNameInfo*>(value);
    state_publisher_schedule_state_update(static_cast<StatePublisher*>(context), collect_device_name(info->name),
                                          StreamFlagAll);
}

} // namespace

int32_t state_publisher_srv(void*) {
    ORVO_LOG_I(TAG, "Service starting...");
    // Static, because the readers and callbacks keep using its address for as long as the
    // publisher runs.
    static Sources sources;
    sources.brightness = static_cast<BrightnessControl*>(orvo_record_open(RECORD_BRIGHTNESS_CONTROL));
    sources.power = static_cast<Power*>(orvo_record_open(RECORD_POWER));
    sources.kivo_timer = static_cast<KivoTimer*>(orvo_record_open(RECORD_KIVO_TIMER));
    sources.device_name = static_cast<DeviceName*>(orvo_record_open(RECORD_DEVICE_NAME));
    sources.audio = static_cast<Audio*>(orvo_record_open(RECORD_AUDIO));
    sources.time = static_cast<Time*>(orvo_record_open(RECORD_TIME));
    sources.wifi = static_cast<Wifi*>(orvo_record_open(RECORD_WIFI));
    sources.matter = static_cast<Matter*>(orvo_record_open(RECORD_MATTER));
    sources.updater = static_cast<Updater*>(orvo_record_open(RECORD_UPDATER));
    sources.ble = static_cast<Ble*>(orvo_record_open(RECORD_BLE));
    // Filled by position: the order must match the members of StatePublisherSources.
    const StatePublisherSources readers = {collect_all, fetch, set_frame_output, &sources};
    StatePublisher* p = state_publisher_alloc(&readers);
    Gui* gui = static_cast<Gui*>(orvo_record_open(RECORD_GUI));
    sources.streamer = screen_streamer_alloc(GuiDisplayIdFront, gui, screen_streamer_callback, p);
    // Callbacks run on the publishing services' threads: they only build and queue an update, or
    // raise a fetch bit, and never wait.
    orvo_state_subscribe(brightness_control_get_state(sources.brightness), on_brightness, p);
    orvo_pubsub_subscribe(power_get_pubsub(sources.power), on_power_event, p);
    static TimeContext time_context = {p, &sources};
    orvo_state_subscribe(time_get_settings_state(sources.time), on_time_settings, &time_context);
    OrvoEventLoopTimer* zone_check =
        orvo_event_loop_timer_alloc(p->event_loop, on_zone_check, OrvoEventLoopTimerTypePeriodic, &time_context);
    // With a period of 60000 ms, an offset that changes on the hour is noticed about a minute
    // later at most.
    orvo_event_loop_timer_start(zone_check, kZoneCheckMs);
    orvo_pubsub_subscribe(audio_get_pubsub(sources.audio), on_audio_event, p);
    orvo_state_subscribe(device_name_get_state(sources.device_name), on_device_name, p);
    orvo_state_subscribe(wifi_get_state(sources.wifi), on_wifi, p);
    orvo_pubsub_subscribe(matter_get_pubsub(sources.matter), on_matter_event, p);
    orvo_state_subscribe(updater_get_update_state(sources.updater), on_update_state, p);
    orvo_state_subscribe(updater_get_check_state(sources.updater), on_update_check, p);
    orvo_state_subscribe(updater_get_settings_state(sources.updater), on_updater_settings, p);
    orvo_pubsub_subscribe(static_cast<OrvoPubSub*>(orvo_record_open(RECORD_INPUT_EVENTS)), on_input_event, p);
    orvo_pubsub_subscribe(kivo_timer_get_pubsub(sources.kivo_timer), on_kivo_timer_event, p);
    orvo_pubsub_subscribe(ble_get_pubsub(sources.ble), on_ble_status, p);
    screen_streamer_start(sources.streamer);
    // Created after the subscriptions and the streamer's start, so whoever opens the record finds
    // a publisher that is already being fed.
    orvo_record_create(RECORD_STATE_PUBLISHER, p);
    // Keeps this thread for the loop, which also runs the zone check.
    orvo_event_loop_run(p->event_loop);
    return 0;
}
