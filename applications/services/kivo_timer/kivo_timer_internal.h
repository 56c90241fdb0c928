// The focus-timer service object and the pieces its links and tests use. Every field belongs to
// the timer thread.
#pragma once

#include "kivo_timer.h"
#include "kivo_timer_settings.h"

#include <core/event_loop.h>
#include <core/event_loop_timer.h>
#include <core/message_queue.h>
#include <core/mutex.h>
#include <core/thread.h>
#include <toolbox/api_lock.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Mqtt Mqtt;
typedef struct StatusLights StatusLights;
typedef struct OrvoPubSubSubscription OrvoPubSubSubscription;

#define KIVO_TIMER_POLL_PERIOD_MS 33U
#define KIVO_TIMER_PUBLISH_DEBOUNCE_MS 250U
#define KIVO_TIMER_QUEUE_SIZE 4U
/** How long callbacks on other services' threads wait for room in the timer's queue. */
#define KIVO_TIMER_CALLBACK_POST_TIMEOUT_MS 100U
/** How often showing the timer is tried before it is given up. */
#define KIVO_TIMER_SHOW_APP_ATTEMPTS 10U

typedef enum : uint8_t {
    KivoTimerApiMessageTypeStart = 0,
    KivoTimerApiMessageTypeStop = 1,
    KivoTimerApiMessageTypeAddTime = 2,
    KivoTimerApiMessageTypeToggle = 3,
    KivoTimerApiMessageTypeSkip = 4,
    KivoTimerApiMessageTypeFinalize = 5,
    KivoTimerApiMessageTypeGetRunInfo = 6,
    KivoTimerApiMessageTypeGetSnapshot = 7,
    KivoTimerApiMessageTypeSetSnapshot = 8,
    KivoTimerApiMessageTypeGetProfile = 9,
    KivoTimerApiMessageTypeSetProfile = 10,
    KivoTimerApiMessageTypeGetPreset = 11,
    KivoTimerApiMessageTypeSetPreset = 12,
    KivoTimerApiMessageTypeHandleMatter = 13,
    KivoTimerApiMessageTypeMax = 14,
} KivoTimerApiMessageType;

typedef struct {
    KivoTimerApiMessageType type;
    union {
        KivoTimerProfileId profile_id;
        int32_t time_minutes;
        KivoTimerRunInfo* run_info;
        KivoTimerSnapshot* snapshot_out;
        KivoTimerSnapshot snapshot;
        struct {
            KivoTimerProfileId profile_id;
            KivoTimerProfile* profile;
        } get_profile;
        struct {
            KivoTimerProfileId profile_id;
            KivoTimerProfile profile;
        } set_profile;
        struct {
            KivoTimerProfileId profile_id;
            KivoTimerPreset* preset;
        } get_preset;
        struct {
            KivoTimerProfileId profile_id;
            KivoTimerPreset preset;
        } set_preset;
        MatterSwitchState switch_state;
    } data;
    OrvoApiLock lock;
} KivoTimerApiMessage;

struct KivoTimer {
    OrvoThread* thread;
    OrvoEventLoop* event_loop;
    OrvoEventLoopTimer* poll_timer;
    OrvoEventLoopTimer* snapshot_timer;
    OrvoEventLoopTimer* profile_timer;
    OrvoMessageQueue* api_queue;
    OrvoPubSub* event_pubsub;

    Mqtt* mqtt;
    Matter* matter;
    MatterSwitchState matter_switch_state;
    StatusLights* status_lights;

    KivoTimerSnapshot last_known_snapshot;
    KivoTimerSettings settings[KivoTimerProfileIdMax];
    KivoTimerSavedState saved_state;

    KivoTimerState state;
    KivoAppConfig app_config;
    KivoTimerConfig timer_config;

    int64_t prev_tick_timestamp_ms;
    uint32_t current_interval_index;
    uint32_t time_elapsed_s;
    uint32_t time_remaining_s;
    char card_id[KIVO_TIMER_CARD_ID_LEN + 1];

    uint32_t snapshot_update_count;
    uint32_t profile_update_count[KivoTimerProfileIdMax];

    bool is_timer_running;
    bool is_demo_mode_enabled;

    // Showing the timer in the kivo application: tried at once, then again on show_timer (one-shot)
    // while the application cannot take it yet, so the timer thread never waits for it to appear.
    OrvoEventLoopTimer* show_timer;
    KivoAppConfig show_config; /**< the configuration the application gets when it shows the timer */
    bool is_show_pending;
    bool is_app_start_requested; /**< the desktop took the request to start the application */
    uint32_t show_retries;

    // What other threads read without waiting for the timer thread (kivo_timer_peek_*): written by
    // the timer thread after every change, under view_mutex, which is held only for the copy.
    OrvoMutex* view_mutex;
    KivoTimerRunInfo view_run_info;
    KivoTimerPreset view_presets[KivoTimerProfileIdMax];
};

/** Start-up steps 1 to 5 (everything but creating the record and running the loop). */
KivoTimer* kivo_timer_alloc(void);

// State machine pieces shared with the links (timer thread only).
void kivo_timer_apply_slot(KivoTimer* timer, KivoTimerProfileId profile_id);
void kivo_timer_start_after_apply(KivoTimer* timer);
void kivo_timer_start_clock(KivoTimer* timer);
void kivo_timer_stop_clock(KivoTimer* timer);
void kivo_timer_next_state(KivoTimer* timer, bool is_forced);
void kivo_timer_clock_update(KivoTimer* timer, int64_t now_ms);
void kivo_timer_capture_snapshot(KivoTimer* timer);
void kivo_timer_capture_and_publish(KivoTimer* timer);
void kivo_timer_request_snapshot_publish(KivoTimer* timer);
void kivo_timer_publish_event(KivoTimer* timer, const KivoTimerEvent* event);
/** Copies the run information and both slots' presets into the view (timer thread). */
void kivo_timer_update_view(KivoTimer* timer);
void kivo_timer_handle_stop(KivoTimer* timer);
void kivo_timer_handle_toggle(KivoTimer* timer);
void kivo_timer_handle_skip(KivoTimer* timer);
KivoTimerSetProfileResult kivo_timer_accept_profile(KivoTimer* timer, KivoTimerProfileId id,
                                                    const KivoTimerProfile* profile);

// Links (kivo_timer_links.cpp).
void kivo_timer_smart_home_init(KivoTimer* timer);
void kivo_timer_status_lights_init(KivoTimer* timer);
void kivo_timer_smart_home_handle_switch_state(KivoTimer* timer, MatterSwitchState state);
/** Makes the kivo application show its timer with `config`; false when it gave up. */
bool kivo_timer_start_app(KivoTimer* timer, const KivoAppConfig* config);
/** Timer callback of show_timer: the next try. */
void kivo_timer_on_show_timer(void* context);
/** Publishes the initial burst (ModeChanged, Tick, StateChanged, Paused) of the run as it is. */
void kivo_timer_publish_initial_burst(KivoTimer* timer);
/** Gives up a show still waiting (the session ended). */
void kivo_timer_cancel_show(KivoTimer* timer);
void kivo_timer_exit_app(KivoTimer* timer);

#ifdef __cplusplus
}
#endif
