// The focus timer's files in its data folder ("/data" of "kivo_timer"): one settings file per
// profile slot and the saved state with the last snapshot. Settings-provider documents, version 1.
#pragma once

#include "kivo_timer.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KIVO_TIMER_SETTINGS_VERSION 1
#define KIVO_TIMER_SETTINGS_KIVO_PATH "/data/settings_kivo.json"
#define KIVO_TIMER_SETTINGS_CUSTOM_PATH "/data/settings_custom.json"
#define KIVO_TIMER_SAVED_STATE_PATH "/data/state.json"

typedef struct {
    KivoTimerProfile profile;
    bool is_demo_mode_enabled;
} KivoTimerSettings;

typedef struct {
    KivoTimerSnapshot snapshot;
} KivoTimerSavedState;

/** Loads the slot's file with per-field defaults; when the slot then needs its defaults (no mode,
 * empty theme or empty card id) replaces it with the slot's default row and writes the file. */
void kivo_timer_settings_load(KivoTimerSettings* settings, KivoTimerProfileId profile_id);
bool kivo_timer_settings_save(const KivoTimerSettings* settings, KivoTimerProfileId profile_id);
/** The replacement rule; true when it replaced the slot. */
bool kivo_timer_settings_v1_apply_defaults(KivoTimerSettings* settings, KivoTimerProfileId profile_id);
/** Loads the saved state (the default NOT_STARTED snapshot on any failure). */
void kivo_timer_saved_state_load(KivoTimerSavedState* state);
bool kivo_timer_saved_state_save(const KivoTimerSavedState* state);

#ifdef __cplusplus
}
#endif
