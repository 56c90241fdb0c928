// The timer's links, all on the timer thread: status lights coloured by phase, the smart-home
// switch tied to the focus session both ways, and the kivo application shown for a running session.
#include "kivo_timer_internal.h"

#include <kivo_app_api.h>
#include <desktop.h>
#include <status_lights.h>

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>
#include <core/state.h>

namespace {

constexpr const char* kTag = "KivoTimer";
constexpr uint32_t kAppRecordTimeoutMs = 500;
constexpr uint32_t kAppStartRetryTicks = 2;
constexpr uint32_t kAppStartAttempts = 10;
constexpr const char* kKivoAppId = "kivo";

// ----- status lights -----

struct LightsPreset {
    StatusLightsPreset preset;
    Color color;
};

LightsPreset lights_for(KivoTimerState state) {
    switch(state) {
    case KivoTimerStateWork:
        return {StatusLightsPresetStaticColor, Color{.b = 0, .g = 0, .r = 150, .a = 255}};
    case KivoTimerStateRest:
        return {StatusLightsPresetStaticColor, Color{.b = 5, .g = 150, .r = 10, .a = 255}};
    default:
        return {StatusLightsPresetOff, Color{.b = 0, .g = 0, .r = 0, .a = 0}};
    }
}

void run_lights(KivoTimer* t, KivoTimerState state) {
    const LightsPreset p = lights_for(state);
    status_lights_run_preset(t->status_lights, p.preset, p.color);
}

void on_lights_event(const void* message, void* context) {
    auto* t = static_cast<KivoTimer*>(context);
    const auto* event = static_cast<const KivoTimerEvent*>(message);
    switch(event->type) {
    case KivoTimerEventTypeStateChanged:
        run_lights(t, event->state_changed.state);
        break;
    case KivoTimerEventTypeIntervalEnded:
        run_lights(t, KivoTimerStateIdle);
        break;
    case KivoTimerEventTypePaused:
        run_lights(t, event->paused.is_paused ? KivoTimerStateIdle : t->state);
        break;
    default:
        break;
    }
}

// ----- smart-home switch -----

void send_switch(KivoTimer* t, MatterSwitchState state, bool store) {
    if(matter_set_switch_state(t->matter, state) != MatterStatusOk) {
        ORVO_LOG_E(kTag, "Failed to set matter switch state");
        return;
    }
    if(store) t->matter_switch_state = state;
}

void smart_home_start(KivoTimer* t) {
    if(t->state == KivoTimerStateIdle) kivo_timer_apply_slot(t, KivoTimerProfileIdKivo);
    t->app_config.is_smart_home_enabled = true;
    kivo_timer_start_app(t, &t->app_config);
    kivo_timer_start_after_apply(t);
    kivo_timer_capture_and_publish(t);
}

void resume(KivoTimer* t) {
    kivo_timer_handle_toggle(t);
}

MatterSwitchState switch_on_rule(KivoTimer* t) {
    switch(t->state) {
    case KivoTimerStateIdle:
        smart_home_start(t);
        return MatterSwitchStateMax;
    case KivoTimerStateWork:
        if(t->is_timer_running) return MatterSwitchStateOn;
        if(t->time_elapsed_s == 0) {
            smart_home_start(t);
        } else {
            resume(t);
        }
        return MatterSwitchStateMax;
    case KivoTimerStateRest:
        if(t->is_timer_running) {
            kivo_timer_handle_skip(t);
            return MatterSwitchStateMax;
        }
        if(t->time_elapsed_s == 0) {
            smart_home_start(t);
            return MatterSwitchStateOff;
        }
        resume(t);
        kivo_timer_handle_skip(t);
        return MatterSwitchStateMax;
    default:
        return MatterSwitchStateMax;
    }
}

MatterSwitchState switch_off_rule(KivoTimer* t) {
    if(t->state != KivoTimerStateIdle) {
        kivo_timer_handle_stop(t);
        kivo_timer_exit_app(t);
    }
    return MatterSwitchStateOff;
}

void on_switch_state(const void* value, void* context) {
    auto* t = static_cast<KivoTimer*>(context);
    const auto state = *static_cast<const uint8_t*>(value);
    if(state > MatterSwitchStateOn) {
        ORVO_LOG_W(kTag, "Ignoring switch state %u", static_cast<unsigned>(state));
        return;
    }
    kivo_timer_try_handle_matter(t, static_cast<MatterSwitchState>(state), KIVO_TIMER_CALLBACK_POST_TIMEOUT_MS);
}

void on_smart_home_event(const void* message, void* context) {
    auto* t = static_cast<KivoTimer*>(context);
    if(!t->app_config.is_smart_home_enabled) return;
    const auto* event = static_cast<const KivoTimerEvent*>(message);
    MatterSwitchState wanted;
    switch(event->type) {
    case KivoTimerEventTypeStateChanged:
        wanted = (t->is_timer_running && event->state_changed.state == KivoTimerStateWork) ? MatterSwitchStateOn
                                                                                           : MatterSwitchStateOff;
        break;
    case KivoTimerEventTypePaused:
        if(t->state != KivoTimerStateWork) return;
        wanted = event->paused.is_paused ? MatterSwitchStateOff : MatterSwitchStateOn;
        break;
    case KivoTimerEventTypeIntervalEnded:
        wanted = MatterSwitchStateOff;
        break;
    default:
        return;
    }
    if(wanted == t->matter_switch_state) return;
    send_switch(t, wanted, t->matter_switch_state != MatterSwitchStateUnknown);
}

// ----- application -----

/** Asks the desktop to start the kivo application, found by its id, with the argument "timer";
 * false when the desktop's queue was full or no desktop runs. */
bool start_app_by_id(Desktop** desktop) {
    if(!*desktop) *desktop = static_cast<Desktop*>(orvo_record_open_ex(RECORD_DESKTOP, 0));
    return *desktop && desktop_replace_current_app(*desktop, kKivoAppId, "timer");
}

} // namespace

extern "C" {

void kivo_timer_status_lights_init(KivoTimer* t) {
    t->status_lights = static_cast<StatusLights*>(orvo_record_open(RECORD_STATUS_LIGHTS));
    orvo_pubsub_subscribe(t->event_pubsub, on_lights_event, t);
}

void kivo_timer_smart_home_init(KivoTimer* t) {
    t->matter = static_cast<Matter*>(orvo_record_open(RECORD_MATTER));
    orvo_pubsub_subscribe(t->event_pubsub, on_smart_home_event, t);
    orvo_state_subscribe(matter_get_switch_state(t->matter), on_switch_state, t);
}

void kivo_timer_smart_home_handle_switch_state(KivoTimer* t, MatterSwitchState n) {
    if(n > MatterSwitchStateOn) {
        ORVO_LOG_W(kTag, "Ignoring switch state %u", static_cast<unsigned>(n));
        return;
    }
    if(n == t->matter_switch_state) return;
    MatterSwitchState result;
    if(t->matter_switch_state == MatterSwitchStateUnknown) {
        result = n;
    } else if(n == MatterSwitchStateOn) {
        result = switch_on_rule(t);
    } else if(n == MatterSwitchStateOff) {
        result = switch_off_rule(t);
    } else {
        result = MatterSwitchStateMax;
    }
    if(result == MatterSwitchStateMax) return;
    t->matter_switch_state = result;
    if(result != n) send_switch(t, result, false);
}

bool kivo_timer_start_app(KivoTimer* t, const KivoAppConfig* config) {
    // The application reads the run as it is now while this thread waits for it.
    kivo_timer_update_view(t);
    Desktop* desktop = nullptr;
    bool shown = false;
    // Bounded: an application that cannot start (a higher priority one, a pinned or update screen)
    // must not hold the timer thread for ever.
    for(uint32_t attempt = 0; attempt < kAppStartAttempts && !shown; attempt++) {
        auto* app = static_cast<KivoAppApi*>(orvo_record_open_ex(RECORD_KIVO_APP, kAppRecordTimeoutMs));
        if(app) {
            shown = kivo_set_config(app, config) == KivoStatusOk && kivo_show_timer(app) == KivoStatusOk;
            orvo_record_close(RECORD_KIVO_APP);
            continue;
        }
        if(!start_app_by_id(&desktop)) orvo_delay_tick(kAppStartRetryTicks);
    }
    if(desktop) orvo_record_close(RECORD_DESKTOP);
    if(!shown) ORVO_LOG_E(kTag, "The kivo application did not show the timer");
    return shown;
}

void kivo_timer_exit_app(KivoTimer* t) {
    (void)t;
    auto* app = static_cast<KivoAppApi*>(orvo_record_open_ex(RECORD_KIVO_APP, 0));
    if(!app) return;
    kivo_request_exit(app);
    orvo_record_close(RECORD_KIVO_APP);
}

} // extern "C"
