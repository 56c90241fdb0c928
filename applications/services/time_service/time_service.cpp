// The time service thread, its settings file and the SNTP worker.
#include "time_service.h"

#include <wifi.h>

#include <mongoose.h>
#include <mongoose_port.h>
#include <network.h>
#include <orvo_hal_rtc.h>
#include <setting_provider.h>
#include <version/version.h>

#include <core/check.h>
#include <core/event_loop.h>
#include <core/event_loop_timer.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/message_queue.h>
#include <core/record.h>
#include <core/state.h>
#include <core/thread.h>
#include <toolbox/api_lock.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

// Runs one event loop that owns the settings, the timer and the SNTP worker. Client calls become
// queued messages, and the caller blocks until the loop has run the matching handler. The timer, a
// new Wi-Fi connection or saved settings with updates enabled start a short-lived worker thread,
// which asks the server, sets the RTC and hands its result back as an event bit. The loop then
// joins the worker and, while updates are enabled, arms the timer with the background or the retry
// interval.
constexpr const char* kTag = "TimeSvc";
constexpr const char* kWorkerTag = "TimeUpdate";
constexpr uint32_t kEventSuccess = 1U << 0;
constexpr uint32_t kEventFailure = 1U << 1;
constexpr uint32_t kEventWifiConnected = 1U << 2;
constexpr int kPollMs = 1000;

typedef enum : uint8_t {
    TimeMessageTypeGetSettings = 0,
    TimeMessageTypeSetSettings = 1,
    TimeMessageTypeGetLocalTime = 2,
    TimeMessageTypeCount = 3,
} TimeMessageType;

// Travels through the queue by value, but its pointers lead to the caller's own variables. They
// stay valid because the caller waits on lock until the handler is done. is_success may be null;
// type tells which union member is set.
struct TimeMessage {
    TimeMessageType type;
    OrvoApiLock lock;
    bool* is_success;
    union {
        TimeSettings* get_settings;
        const TimeSettings* set_settings;
        LocalTime* local_time;
    };
};

typedef enum : uint8_t {
    TimeUpdateStatusNone = 0,
    TimeUpdateStatusOk = 1,
    TimeUpdateStatusError = 2,
    TimeUpdateStatusTimeout = 3,
} TimeUpdateStatus;

struct TimeUpdateContext {
    TimeUpdateStatus update_status;
    bool is_update_in_progress;
};

// ----- settings file -----

bool zone_serialize(const SettingProviderSetting*, const void* field, OrvoString* out) {
    orvo_string_set_str(out, static_cast<const utz_zone_t*>(field)->name);
    return true;
}
bool zone_deserialize(const SettingProviderSetting*, const char* text, void* field) {
    return utz_get_zone_by_name(text, static_cast<utz_zone_t*>(field));
}
void zone_default(void* field) {
    orvo_check(utz_get_zone_by_name(TIME_DEFAULT_TIMEZONE, static_cast<utz_zone_t*>(field)));
}
bool zone_valid(const SettingProviderSetting*, const void* field) {
    const auto* zone = static_cast<const utz_zone_t*>(field);
    utz_zone_t found;
    return zone->name && utz_get_zone_by_name(zone->name, &found);
}
// 63 characters plus the terminating zero fill the 64 bytes of server_address.
bool server_valid(const SettingProviderSetting*, const char* value) {
    return strlen(value) <= 63;
}
bool boot_delay_valid(const SettingProviderSetting*, int v) {
    return v >= 60 && v <= 600;
}
bool background_valid(const SettingProviderSetting*, int v) {
    return v >= 7200 && v <= 172800;
}
bool retry_valid(const SettingProviderSetting*, int v) {
    return v >= 300 && v <= 3600;
}

// Indexed by TimeSettingTimeFormat, so the order must follow the enum: 0 is "24h", 1 is "12h".
const char* const kFormats[] = {"24h", "12h"};
const TimeSettingTimeFormat kDefaultFormat = TimeSettingTimeFormat24h;

const SettingProviderBoolInterface kEnabled = {nullptr, true};
const SettingProviderStringInterface kServer = {server_valid, TIME_DEFAULT_SERVER_ADDRESS,
                                                sizeof(TimeSettings::server_address)};
const SettingProviderCustomInterface kZone = {zone_valid,   zone_serialize, zone_deserialize,
                                              zone_default, nullptr,        sizeof(utz_zone_t)};
const SettingProviderIntInterface kBootDelay = {boot_delay_valid, 300};
const SettingProviderIntInterface kBackground = {background_valid, 10800};
const SettingProviderIntInterface kRetry = {retry_valid, 600};
const SettingProviderEnumInterface kFormat = {kFormats, 2, sizeof(TimeSettingTimeFormat), &kDefaultFormat};
// Each entry ties a JSON key to an offset in TimeSettings. Its type tag must match the interface
// struct it points to, as the pointer itself does not carry the type.
const SettingProviderSetting kFields[] = {
    {"is_enabled", &kEnabled, nullptr, offsetof(TimeSettings, is_enabled), SettingProviderSettingTypeBool},
    {"server_address", &kServer, nullptr, offsetof(TimeSettings, server_address), SettingProviderSettingTypeString},
    {"timezone", &kZone, nullptr, offsetof(TimeSettings, timezone), SettingProviderSettingTypeCustom},
    {"boot_delay", &kBootDelay, nullptr, offsetof(TimeSettings, boot_delay), SettingProviderSettingTypeInt},
    {"background_sync_interval", &kBackground, nullptr, offsetof(TimeSettings, background_sync_interval),
     SettingProviderSettingTypeInt},
    {"retry_sync_interval", &kRetry, nullptr, offsetof(TimeSettings, retry_sync_interval), SettingProviderSettingTypeInt},
    {"time_format", &kFormat, nullptr, offsetof(TimeSettings, time_format), SettingProviderSettingTypeEnum},
};
const SettingProviderStructInterface kStruct = {nullptr, kFields, sizeof(kFields) / sizeof(kFields[0])};
const SettingProviderSetting kRoot = {nullptr, &kStruct, nullptr, 0, SettingProviderSettingTypeStruct};

void settings_load(TimeSettings* settings) {
    SettingProvider* provider = setting_provider_alloc(TIME_SETTINGS_PATH, TIME_SETTINGS_VERSION, nullptr, 0);
    setting_provider_load(provider, &kRoot, settings);
    setting_provider_free(provider);
}

bool settings_save(const TimeSettings* settings) {
    SettingProvider* provider = setting_provider_alloc(TIME_SETTINGS_PATH, TIME_SETTINGS_VERSION, nullptr, 0);
    const bool ok = setting_provider_save(provider, &kRoot, settings);
    setting_provider_free(provider);
    return ok;
}

} // namespace

// The loop's callbacks use settings, worker and is_time_update_ongoing without a lock, so other
// threads must go through messages. status is atomic because time_get_status reads it straight
// from the caller's thread.
struct Time {
    OrvoEventLoop* event_loop;
    OrvoEventLoopTimer* timer;
    OrvoMessageQueue* message_queue;
    OrvoState* state;
    TimeSettings settings;
    std::atomic<TimeStatus> status;
    bool is_time_update_ongoing;
    Wifi* wifi;
    std::atomic<WifiState> last_state;
    OrvoThread* worker; // the last worker, joined once its result is in
};

namespace {

typedef void (*TimeTimeUpdateCallback)(Time* time, bool success);

struct TimeUpdateStart {
    Time* instance;
    TimeTimeUpdateCallback callback;
};

// ----- clock adjustment -----

int64_t build_date_ms() {
    unsigned y = 0, m = 0, d = 0;
    // A build date such as 2024-05-17 becomes midnight at the start of that day, as dt{} leaves
    // the time fields at zero. Text without three numbers gives 0.
    if(sscanf(version_get_builddate(version_get()), "%u-%u-%u", &y, &m, &d) != 3) return 0;
    DateTimeMs dt{};
    dt.dt.year = static_cast<uint16_t>(y);
    dt.dt.month = static_cast<uint8_t>(m);
    dt.dt.dayofmonth = static_cast<uint8_t>(d);
    return static_cast<int64_t>(datetime_datetime_to_timestamp_ms(&dt));
}

// Checks first, so a refused time never reaches the RTC; the false result counts as a failed
// update and leads to the retry interval.
bool rtc_adjust_time(int64_t new_ms) {
    if(!time_is_sane_server_time(new_ms)) {
        ORVO_LOG_E(kWorkerTag, "Server time %" PRId64 " ms is outside the sane range, clock kept", new_ms);
        return false;
    }
    const int64_t old_ms = orvo_hal_rtc_get_timestamp_ms();
    const DateTimeMs dt = datetime_timestamp_ms_to_datetime(static_cast<uint64_t>(new_ms));
    orvo_hal_rtc_set_datetime(&dt);
    ORVO_LOG_I(kWorkerTag, "Exact UTC time: %04hu-%02hhu-%02hhu %02hhu:%02hhu:%02hhu.%03hu", dt.dt.year, dt.dt.month,
               dt.dt.dayofmonth, dt.dt.hour, dt.dt.minute, dt.dt.second, dt.millis);
    // Subtracts the smaller from the larger, so the unsigned value cannot wrap. With old 10000 and
    // new 8500 it is 1500, logged as -1.500 seconds.
    const uint64_t diff = static_cast<uint64_t>(new_ms > old_ms ? new_ms - old_ms : old_ms - new_ms);
    ORVO_LOG_I(kWorkerTag, "RTC time adjusted by %c%llu.%03llu seconds", new_ms < old_ms ? '-' : '+',
               static_cast<unsigned long long>(diff / 1000), static_cast<unsigned long long>(diff % 1000));
    return true;
}

// ----- worker -----

void sntp_handler(struct mg_connection* c, int ev, void* ev_data) {
    auto* ctx = static_cast<TimeUpdateContext*>(c->fn_data);
    // Only the status is recorded here; Mongoose closes the connection after an error, and the
    // MG_EV_CLOSE branch then ends the worker's loop.
    if(ev == MG_EV_ERROR) {
        ORVO_LOG_E(kWorkerTag, "TIME error: %s", static_cast<const char*>(ev_data));
        ctx->update_status = TimeUpdateStatusError;
    } else if(ev == MG_EV_SNTP_TIME) {
        ctx->update_status =
            rtc_adjust_time(*static_cast<int64_t*>(ev_data)) ? TimeUpdateStatusOk : TimeUpdateStatusError;
        // Asks Mongoose to close the connection once pending output is sent; the MG_EV_CLOSE that
        // follows lets the worker leave its loop.
        c->is_draining = 1;
    } else if(ev == MG_EV_CLOSE) {
        ctx->is_update_in_progress = false;
    }
}

// Does one synchronisation on its own thread, so waiting for the server does not hold up the
// service loop. It owns context and deletes it. A failed connect also reaches start->callback,
// because only a result clears is_time_update_ongoing.
int32_t time_update_thread_callback(void* context) {
    auto* start = static_cast<TimeUpdateStart*>(context);
    ORVO_LOG_D(kWorkerTag, "Thread started");
    TimeSettings settings;
    // Asks through the message queue like any client, so the service loop must be free to answer.
    // The copy holds for this run; a later change of server counts from the next.
    time_get_settings(start->instance, &settings);
    TimeUpdateContext ctx{TimeUpdateStatusNone, true};
    auto* network = static_cast<Network*>(orvo_record_open(RECORD_NETWORK));
    network_init_current_thread(network);
    struct mg_mgr mgr;
    mg_mgr_init(&mgr);
    mongoose_dns_init(&mgr);
    struct mg_connection* c = mg_sntp_connect(&mgr, settings.server_address, sntp_handler, &ctx);
    // Without a connection no MG_EV_CLOSE will come, so the flag is cleared here; the loop is
    // skipped and c stays unused.
    if(!c) {
        ctx.update_status = TimeUpdateStatusError;
        ctx.is_update_in_progress = false;
    }
    const uint32_t started = orvo_get_tick();
    bool checking_timeout = true;
    while(ctx.is_update_in_progress) {
        mg_mgr_poll(&mgr, kPollMs);
        // A connection that closed in this poll is gone (its close ended the update)
        if(ctx.is_update_in_progress && checking_timeout &&
           orvo_get_tick() - started >= orvo_ms_to_ticks(TIME_UPDATE_TIMEOUT_MS)) {
            ORVO_LOG_W(kWorkerTag, "SNTP time update timeout");
            // Only marks the connection: a later poll closes it, and MG_EV_CLOSE ends the loop.
            // checking_timeout keeps the timeout from being reported twice.
            c->is_closing = 1;
            ctx.update_status = TimeUpdateStatusTimeout;
            checking_timeout = false;
        }
    }
    mongoose_dns_deinit(&mgr);
    mg_mgr_free(&mgr);
    network_deinit_current_thread(network);
    orvo_record_close(RECORD_NETWORK);
    // Comes after the network teardown, so join_worker has little left to wait for once the
    // service loop sees the result.
    start->callback(start->instance, ctx.update_status == TimeUpdateStatusOk);
    delete start;
    ORVO_LOG_D(kWorkerTag, "Stopping thread...");
    return 0;
}

void on_update_result(Time* time, bool success) {
    orvo_event_loop_set_custom_event(time->event_loop, success ? kEventSuccess : kEventFailure);
}

// Must run on the service loop, as the flag has no lock. A trigger during a run is dropped, so
// time->worker is not overwritten before join_worker has freed it.
void time_update_run(Time* time) {
    if(time->is_time_update_ongoing) return;
    time->is_time_update_ongoing = true;
    ORVO_LOG_D(kTag, "Starting thread...");
    auto* start = new TimeUpdateStart{time, on_update_result};
    time->worker = orvo_thread_alloc_ex("TimeUpdate", 2048, time_update_thread_callback, start);
    orvo_thread_start(time->worker);
}

void time_update_timer_callback(void* context) {
    ORVO_LOG_T(kTag, "updating: background timer fired");
    time_update_run(static_cast<Time*>(context));
}

// Join must come before free, as the worker still has a few steps to run after posting its result.
void join_worker(Time* time) {
    if(!time->worker) return;
    orvo_thread_join(time->worker);
    orvo_thread_free(time->worker);
    time->worker = nullptr;
}

void on_custom_event(uint32_t events, void* context) {
    auto* time = static_cast<Time*>(context);
    if(events & (kEventSuccess | kEventFailure)) {
        // Join and clear the flag before the Wi-Fi bit is tested: if both events arrive together,
        // time_update_run would otherwise see a run in progress and drop the new one.
        join_worker(time);
        time->is_time_update_ongoing = false;
        if(events & kEventSuccess) {
            ORVO_LOG_D(kTag, "SNTP time update successful");
            if(time->settings.is_enabled) {
                orvo_event_loop_timer_start(time->timer,
                                            static_cast<uint32_t>(time->settings.background_sync_interval) * 1000U);
                time->status = TimeStatusInSync;
            }
        } else {
            ORVO_LOG_E(kTag, "SNTP time update failed");
            if(time->settings.is_enabled) {
                orvo_event_loop_timer_start(time->timer,
                                            static_cast<uint32_t>(time->settings.retry_sync_interval) * 1000U);
                time->status = TimeStatusRetry;
            }
        }
    }
    if(events & kEventWifiConnected) time_update_run(time);
}

void on_wifi_state(const void* value, void* context) {
    auto* time = static_cast<Time*>(context);
    const WifiState state = static_cast<const WifiInfo*>(value)->state;
    // exchange stores the new state and returns the old one in one step. Connecting to Connected
    // sets the event; Connected published again does not.
    const WifiState last = time->last_state.exchange(state);
    if(state != last && state == WifiStateConnected) {
        ORVO_LOG_T(kTag, "updating: wi-fi connected");
        orvo_event_loop_set_custom_event(time->event_loop, kEventWifiConnected);
    }
}

// ----- messages -----

void handle_get_settings(Time* time, TimeMessage* m) {
    *m->get_settings = time->settings;
    if(m->is_success) *m->is_success = true;
}

void handle_set_settings(Time* time, TimeMessage* m) {
    if(!settings_save(m->set_settings)) {
        if(m->is_success) *m->is_success = false;
        return;
    }
    time->settings = *m->set_settings;
    orvo_state_set(time->state, &time->settings);
    if(time->settings.is_enabled) {
        // Deferred, so this handler can finish and release the caller before a worker starts. If a
        // run is already under way the call does nothing, and that run's result arms the timer
        // with the new interval.
        orvo_event_loop_pend_callback(time->event_loop, time_update_timer_callback, time);
    } else {
        // A worker already running is left to finish; on_custom_event then finds is_enabled false
        // and does not arm the timer again.
        orvo_event_loop_timer_stop(time->timer);
    }
    if(m->is_success) *m->is_success = true;
}

void handle_get_local_time(Time* time, TimeMessage* m) {
    const DateTimeMs now = orvo_hal_rtc_get_datetime();
    utz_offset_t offset{};
    // The offset is looked up for the current UTC time in the chosen zone. With an offset of -5
    // hours, 17:00 UTC becomes 12:00 local.
    utz_get_current_offset(&time->settings.timezone, &now.dt, &offset);
    m->local_time->dt = utz_udatetime_add(&now.dt, offset);
    m->local_time->offset = offset;
    if(m->is_success) *m->is_success = true;
}

typedef void (*MessageHandler)(Time* time, TimeMessage* m);
// Indexed by message type, so the order must match TimeMessageType; on_message checks the range
// before the lookup.
const MessageHandler kHandlers[TimeMessageTypeCount] = {handle_get_settings, handle_set_settings, handle_get_local_time};

void on_message(OrvoEventLoopObject* object, void* context) {
    (void)object;
    auto* time = static_cast<Time*>(context);
    TimeMessage m;
    while(orvo_message_queue_get(time->message_queue, &m, 0) == OrvoStatusOk) {
        orvo_check(m.type < TimeMessageTypeCount);
        kHandlers[m.type](time, &m);
        // Must be the last step: once unlocked, the caller may return and end the life of the
        // variables that m points to.
        api_lock_unlock(m.lock);
    }
}

// Blocks until on_message unlocks m->lock, so a call from the service loop's own thread would wait
// forever.
void time_send_message(Time* time, TimeMessage* m) {
    orvo_check(time);
    m->lock = api_lock_alloc_locked();
    api_lock_post_and_wait(time->message_queue, m, m->lock);
}

Time* time_alloc() {
    ORVO_LOG_I(kTag, "Service starting...");
    auto* time = new Time();
    time->status = TimeStatusBoot;
    time->is_time_update_ongoing = false;
    time->last_state = WifiStateUnknown;
    time->event_loop = orvo_event_loop_alloc();
    time->message_queue = orvo_message_queue_alloc(4, sizeof(TimeMessage));
    orvo_event_loop_subscribe_message_queue(time->event_loop, time->message_queue, OrvoEventLoopEventIn, on_message,
                                            time);
    time->timer =
        orvo_event_loop_timer_alloc(time->event_loop, time_update_timer_callback, OrvoEventLoopTimerTypeOnce, time);
    orvo_event_loop_set_custom_event_callback(time->event_loop, on_custom_event, time);
    // The order counts from here: settings are loaded before the state publishes them and the
    // timer reads boot_delay. The custom event callback is already set when Wi-Fi reports begin,
    // and the record comes last, so clients find a complete object.
    settings_load(&time->settings);
    time->state = orvo_state_alloc(sizeof(TimeSettings));
    orvo_state_set(time->state, &time->settings);
    if(time->settings.is_enabled) {
        orvo_event_loop_timer_start(time->timer, static_cast<uint32_t>(time->settings.boot_delay) * 1000U);
    }
    time->wifi = static_cast<Wifi*>(orvo_record_open(RECORD_WIFI));
    orvo_state_subscribe(wifi_get_state(time->wifi), on_wifi_state, time);
    orvo_record_create(RECORD_TIME, time);
    return time;
}

} // namespace

extern "C" {

// Both ends are inclusive. The window is 10950 days, or 946080000000 ms, which needs the cast to
// 64 bits before the multiplication.
bool time_is_sane_server_time(int64_t timestamp_ms) {
    const int64_t build = build_date_ms();
    const int64_t latest = build + static_cast<int64_t>(TIME_SANE_DAYS_AFTER_BUILD) * 86400000LL;
    return timestamp_ms >= build && timestamp_ms <= latest;
}

void time_get_settings(Time* time, TimeSettings* out) {
    orvo_check(time && out);
    TimeMessage m{};
    m.type = TimeMessageTypeGetSettings;
    m.get_settings = out;
    time_send_message(time, &m);
}

bool time_set_settings(Time* time, const TimeSettings* settings) {
    orvo_check(time && settings);
    bool ok = false;
    TimeMessage m{};
    m.type = TimeMessageTypeSetSettings;
    m.is_success = &ok;
    m.set_settings = settings;
    time_send_message(time, &m);
    return ok;
}

LocalTime time_get_local_time(Time* time) {
    LocalTime local{};
    TimeMessage m{};
    m.type = TimeMessageTypeGetLocalTime;
    m.local_time = &local;
    time_send_message(time, &m);
    return local;
}

uint64_t time_get_timestamp_ms(void) {
    return static_cast<uint64_t>(orvo_hal_rtc_get_timestamp_ms());
}

OrvoState* time_get_settings_state(Time* time) {
    orvo_check(time);
    return time->state;
}

TimeStatus time_get_status(Time* time) {
    orvo_check(time);
    return time->status.load();
}

int32_t time_srv(void* context) {
    (void)context;
    Time* time = time_alloc();
    // Enters the loop again if a run returns, so the service thread does not end.
    for(;;) orvo_event_loop_run(time->event_loop);
}

} // extern "C"
