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
// While the application cannot show the timer (not started yet, or a greeting or another screen
// holds the display), it is asked again this often; the timer's queue is served in between.
constexpr uint32_t kAppShowRetryMs = 250;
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
bool start_app_by_id() {
    auto* desktop = static_cast<Desktop*>(orvo_record_open_ex(RECORD_DESKTOP, 0));
    if(!desktop) return false;
    const bool accepted = desktop_replace_current_app(desktop, kKivoAppId, "timer");
    orvo_record_close(RECORD_DESKTOP);
    return accepted;
}

/** One try, without waiting for the application to appear: true when it showed the timer. A
 * running application answers its two requests as it does for any other caller. */
bool try_show(KivoTimer* t) {
    auto* app = static_cast<KivoAppApi*>(orvo_record_open_ex(RECORD_KIVO_APP, 0));
    if(!app) {
        // The desktop keeps the request until it can start the application: asked once.
        if(!t->is_app_start_requested) t->is_app_start_requested = start_app_by_id();
        return false;
    }
    const bool shown = kivo_set_config(app, &t->show_config) == KivoStatusOk && kivo_show_timer(app) == KivoStatusOk;
    orvo_record_close(RECORD_KIVO_APP);
    return shown;
}

bool show_step(KivoTimer* t) {
    if(!t->is_show_pending) return false;
    if(try_show(t)) {
        t->is_show_pending = false;
        if(t->show_retries) {
            // The run's events went out while nothing showed it: the timer scene now shown
            // takes the run as it is from a fresh initial burst.
            ORVO_LOG_I(kTag, "The kivo application shows the timer");
            kivo_timer_publish_initial_burst(t);
        }
        return true;
    }
    if(t->show_retries++ == 0) ORVO_LOG_W(kTag, "The kivo application did not show the timer yet; trying again");
    orvo_event_loop_timer_start(t->show_timer, kAppShowRetryMs);
    return false;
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
    // The application reads the run as it is now while this thread waits for its answer.
    kivo_timer_update_view(t);
    orvo_event_loop_timer_stop(t->show_timer);
    t->show_config = *config;
    t->is_show_pending = true;
    t->is_app_start_requested = false;
    t->show_retries = 0;
    return show_step(t);
}

void kivo_timer_on_show_timer(void* context) {
    auto* t = static_cast<KivoTimer*>(context);
    kivo_timer_update_view(t);
    show_step(t);
}

void kivo_timer_cancel_show(KivoTimer* t) {
    t->is_show_pending = false;
    orvo_event_loop_timer_stop(t->show_timer);
}

void kivo_timer_exit_app(KivoTimer* t) {
    kivo_timer_cancel_show(t); // a show still waiting is over with the session
    auto* app = static_cast<KivoAppApi*>(orvo_record_open_ex(RECORD_KIVO_APP, 0));
    if(!app) return;
    kivo_request_exit(app);
    orvo_record_close(RECORD_KIVO_APP);
}

} // extern "C"
