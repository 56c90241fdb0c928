// The focus-timer service "KivoTimer" (record "kivo_timer"): owns the device's one focus session
// (Idle, Work, Rest in the Infinite, Simple and Interval modes), the two stored timer profiles
// (slots "kivo" and "custom"), announces every change on its pubsub, publishes snapshots and
// profiles to the cloud and saves the session so that it survives a restart.
//
// Other threads reach the service only through its queue. Calls that return data wait for the
// timer thread: never make them from the timer thread or from its pubsub callbacks.
#pragma once

#include <kivo_timer_format.h>
#include <matter.h>

#include <core/pubsub.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_KIVO_TIMER "kivo_timer"

typedef enum : uint8_t {
    KivoTimerStateIdle = 0,
    KivoTimerStateWork = 1,
    KivoTimerStateRest = 2,
    KivoTimerStateMax = 3,
} KivoTimerState;

typedef enum : uint8_t {
    KivoTimerProfileIdKivo = 0,
    KivoTimerProfileIdCustom = 1,
    KivoTimerProfileIdMax = 2,
} KivoTimerProfileId;

typedef enum : uint8_t {
    KivoTimerEventTypeTick = 0,
    KivoTimerEventTypeModeChanged = 1,
    KivoTimerEventTypeStateChanged = 2,
    KivoTimerEventTypeIntervalEnded = 3,
    KivoTimerEventTypePaused = 4,
    KivoTimerEventTypeProfileChanged = 5,
    KivoTimerEventTypeSnapshotCreated = 6,
    KivoTimerEventTypeMax = 7,
} KivoTimerEventType;

typedef enum : uint8_t {
    KivoTimerSetProfileResultRejectedInvalid = 0,
    KivoTimerSetProfileResultRejectedOutdated = 1,
    KivoTimerSetProfileResultRejectedOwn = 2,
    KivoTimerSetProfileResultAccepted = 3,
} KivoTimerSetProfileResult;

/** Remaining time of a Tick in Infinite mode. */
#define KIVO_TIMER_TIME_INFINITE UINT32_MAX

/** What the kivo application reads and writes for a slot. */
typedef struct {
    KivoAppConfig app_config;
    KivoTimerConfig timer_config;
    bool is_demo_mode_enabled;
} KivoTimerPreset;

/** What the application reads about the current run. */
typedef struct {
    KivoTimerState state;
    KivoTimerConfig config;
    uint32_t current_interval_idx;
} KivoTimerRunInfo;

typedef struct {
    KivoTimerEventType type;
    union {
        struct {
            uint32_t time_elapsed_s;
            uint32_t time_remaining_s;
        } tick;
        struct {
            KivoTimerMode mode;
        } mode_changed;
        struct {
            KivoTimerState state;
        } state_changed;
        struct {
            bool is_forced;
        } interval_ended;
        struct {
            bool is_paused;
        } paused;
        struct {
            KivoTimerProfileId profile_id;
            KivoTimerProfile profile;
        } profile_changed;
        struct {
            KivoTimerSnapshot snapshot;
        } snapshot_created;
    };
} KivoTimerEvent;

typedef struct KivoTimer KivoTimer;

void kivo_timer_start(KivoTimer* timer, KivoTimerProfileId profile_id);
void kivo_timer_stop(KivoTimer* timer);
void kivo_timer_toggle(KivoTimer* timer);
void kivo_timer_skip(KivoTimer* timer);
void kivo_timer_finalize(KivoTimer* timer);
void kivo_timer_add_time(KivoTimer* timer, int32_t time_minutes);
void kivo_timer_get_run_info(KivoTimer* timer, KivoTimerRunInfo* info);
void kivo_timer_get_snapshot(KivoTimer* timer, KivoTimerSnapshot* snapshot);
void kivo_timer_set_snapshot(KivoTimer* timer, const KivoTimerSnapshot* snapshot);
void kivo_timer_get_profile(KivoTimer* timer, KivoTimerProfileId profile_id, KivoTimerProfile* profile);
void kivo_timer_set_profile(KivoTimer* timer, KivoTimerProfileId profile_id, const KivoTimerProfile* profile);
void kivo_timer_get_preset(KivoTimer* timer, KivoTimerProfileId profile_id, KivoTimerPreset* preset);
void kivo_timer_set_preset(KivoTimer* timer, KivoTimerProfileId profile_id, const KivoTimerPreset* preset);
void kivo_timer_handle_matter(KivoTimer* timer, MatterSwitchState switch_state);

/** The run information and a slot's preset as the timer last published them, without waiting for
 * the timer thread (safe while the timer waits for the caller's thread; safe in its callbacks). A
 * preset set with kivo_timer_set_preset shows here at once. */
void kivo_timer_peek_run_info(KivoTimer* timer, KivoTimerRunInfo* info);
void kivo_timer_peek_preset(KivoTimer* timer, KivoTimerProfileId profile_id, KivoTimerPreset* preset);

/** For callers on other services' threads (cloud and smart-home callbacks, HTTP): queue with a wait
 * of at most `timeout_ms` for room; false (nothing queued) when the queue stayed full. */
bool kivo_timer_try_set_snapshot(KivoTimer* timer, const KivoTimerSnapshot* snapshot, uint32_t timeout_ms);
bool kivo_timer_try_set_profile(KivoTimer* timer, KivoTimerProfileId profile_id, const KivoTimerProfile* profile,
                                uint32_t timeout_ms);
bool kivo_timer_try_handle_matter(KivoTimer* timer, MatterSwitchState switch_state, uint32_t timeout_ms);

/** Events are published from the timer thread. */
OrvoPubSub* kivo_timer_get_pubsub(KivoTimer* timer);
/** "Off", "Simple", "Interval" (Infinite shows as "Off"). */
const char* const* kivo_timer_get_mode_names(void);
/** "kivo" or "custom"; another id stops the system. */
const char* kivo_timer_get_profile_name(KivoTimerProfileId profile_id);

/** Service entry (thread "KivoTimer"). Never returns. */
int32_t kivo_timer_srv(void* context);

#ifdef __cplusplus
}
#endif
