// Placeholder of the focus timer's application (the desktop passes "custom" for the switch position
// Status): shows "Kivo" on both displays until it is asked to exit. It serves the application's
// request endpoint (record "kivo_app") as the application does: it takes the configuration, and once
// asked to show the timer it shows the phase and the remaining time as text; leaving it stops the
// focus session.
#include <kivo_app_api.h>
#include <kivo_timer.h>
#include <placeholder_app.h>

#include <core/check.h>
#include <core/event_loop.h>
#include <core/log.h>
#include <core/record.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kTag = "Kivo";
constexpr uint32_t kTimerChanged = 1U << 0;

struct KivoPlaceholder {
    PlaceholderApp* app = nullptr;
    KivoAppApi* api = nullptr;
    KivoTimer* timer = nullptr;
    OrvoPubSubSubscription* subscription = nullptr;
    KivoAppConfig config{};
    bool showing_timer = false;
    bool timer_mode = false; // started by the timer with "timer": leaves on an exit request
    // Written on the timer thread by the event callback, read on the application thread.
    std::atomic<uint8_t> state{KivoTimerStateIdle};
    std::atomic<uint32_t> remaining_s{0};
    std::atomic<bool> paused{false};
};

void show_timer_text(KivoPlaceholder* k) {
    static constexpr const char* kNames[] = {"Idle", "Work", "Rest"};
    const uint8_t state = k->state.load();
    const uint32_t left = k->remaining_s.load();
    char text[48];
    if(state == KivoTimerStateIdle) {
        snprintf(text, sizeof(text), "Idle");
    } else if(left == KIVO_TIMER_TIME_INFINITE) {
        snprintf(text, sizeof(text), "%s%s", kNames[state], k->paused.load() ? " ||" : "");
    } else {
        snprintf(text, sizeof(text), "%s %u:%02u%s", kNames[state], static_cast<unsigned>(left / 60),
                 static_cast<unsigned>(left % 60), k->paused.load() ? " ||" : "");
    }
    placeholder_app_set_text(k->app, text);
}

// Timer thread: only stores the values and wakes the application's loop (never waits).
void on_timer_event(const void* message, void* context) {
    auto* k = static_cast<KivoPlaceholder*>(context);
    const auto* event = static_cast<const KivoTimerEvent*>(message);
    switch(event->type) {
    case KivoTimerEventTypeTick:
        k->remaining_s.store(event->tick.time_remaining_s);
        break;
    case KivoTimerEventTypeStateChanged:
        k->state.store(event->state_changed.state);
        if(event->state_changed.state == KivoTimerStateIdle) k->remaining_s.store(0);
        break;
    case KivoTimerEventTypePaused:
        k->paused.store(event->paused.is_paused);
        break;
    case KivoTimerEventTypeIntervalEnded:
        k->paused.store(true);
        break;
    default:
        return;
    }
    orvo_event_loop_set_custom_event(placeholder_app_get_event_loop(k->app), kTimerChanged);
}

void on_custom_event(uint32_t events, void* context) {
    auto* k = static_cast<KivoPlaceholder*>(context);
    if((events & kTimerChanged) && k->showing_timer) show_timer_text(k);
}

void on_api(OrvoEventLoopObject*, void* context) {
    auto* k = static_cast<KivoPlaceholder*>(context);
    KivoApiMessage m;
    while(kivo_app_api_take(k->api, &m)) {
        switch(m.type) {
        case KivoApiMessageTypeSetConfig:
            k->config = m.config;
            break;
        case KivoApiMessageTypeShowTimer:
            if(!k->showing_timer) {
                k->showing_timer = true;
                k->subscription = orvo_pubsub_subscribe(kivo_timer_get_pubsub(k->timer), on_timer_event, k);
                ORVO_LOG_I(kTag, "Showing the timer (theme \"%s\")", k->config.theme_name);
                placeholder_app_set_text(k->app, "Timer");
            }
            break;
        case KivoApiMessageTypeRequestExit:
            if(k->timer_mode) orvo_event_loop_stop(placeholder_app_get_event_loop(k->app));
            break;
        default:
            break; // a filler left by a previous run
        }
        kivo_app_api_answer(&m, KivoStatusOk);
    }
}

void on_start(PlaceholderApp* app, void* context) {
    auto* k = static_cast<KivoPlaceholder*>(context);
    k->app = app;
    k->timer = static_cast<KivoTimer*>(orvo_record_open(RECORD_KIVO_TIMER));
    k->api = kivo_app_api_alloc();
    OrvoEventLoop* loop = placeholder_app_get_event_loop(app);
    orvo_event_loop_set_custom_event_callback(loop, on_custom_event, k);
    orvo_event_loop_subscribe_message_queue(loop, k->api->api_queue, OrvoEventLoopEventIn, on_api, k);
    orvo_record_create(RECORD_KIVO_APP, k->api);
}

void on_exit(PlaceholderApp* app, void* context) {
    auto* k = static_cast<KivoPlaceholder*>(context);
    kivo_app_api_abort(k->api);
    orvo_record_destroy(RECORD_KIVO_APP);
    if(k->subscription) orvo_pubsub_unsubscribe(kivo_timer_get_pubsub(k->timer), k->subscription);
    orvo_event_loop_unsubscribe(placeholder_app_get_event_loop(app), k->api->api_queue);
    kivo_app_api_free(k->api);
    // Leaving the application ends a running focus session.
    kivo_timer_stop(k->timer);
    orvo_record_close(RECORD_KIVO_TIMER);
}

} // namespace

extern "C" int32_t kivo_app(void* args) {
    KivoPlaceholder k;
    k.timer_mode = args && strstr(static_cast<const char*>(args), "timer");
    return placeholder_app_run("Kivo", on_start, on_exit, &k);
}
