// Settings files of the two profile slots and the saved-state file, through the settings provider.
#include "kivo_timer_settings.h"

#include <core/check.h>
#include <core/log.h>
#include <setting_provider.h>
#include <toolbox/strint.h>

#include <cjson/cJSON.h>

#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

// Keeps each profile slot and the last snapshot as a JSON document, described by tables that tie a
// key to a struct offset, a type and a default. The tables nest up to two root entries, one for
// the slot files and one for the state file, and loads and saves hand a root to the settings
// provider. Values without a plain table type go through the callbacks here. A slot load then
// judges the filled struct as a whole and may replace and rewrite it, while a state load takes
// what the provider filled in. Each call allocates its own provider and frees it before returning.
constexpr const char* kTag = "KivoTimer";

// ----- settings file -----

bool timer_config_serialize(const SettingProviderSetting*, const void* field, cJSON* out) {
    kivo_timer_common_serialize_timer_config(out, static_cast<const KivoTimerConfig*>(field));
    return true;
}

// Parses into a local copy, so a refused object, such as a SIMPLE one without its total, never
// leaves a half-filled config in the field.
bool timer_config_deserialize(const SettingProviderSetting*, const cJSON* in, void* field) {
    KivoTimerConfig config{};
    if(!kivo_timer_common_deserialize_timer_config(in, &config)) return false;
    *static_cast<KivoTimerConfig*>(field) = config;
    return true;
}

// KivoTimerModeMax marks that no usable config was read. The replacement rule tests for exactly
// this, so a missing or refused timer_config costs the slot all its values, not just this one.
const KivoTimerConfig kNoTimerConfig = {KivoTimerModeMax, {}};

// Written as decimal text because cJSON holds numbers as doubles, which are exact only up to 2^53.
// 1798545000123 is stored as "1798545000123", in quotes.
bool timestamp_serialize(const SettingProviderSetting*, const void* field, OrvoString* out) {
    orvo_string_printf(out, "%llu", static_cast<unsigned long long>(*static_cast<const int64_t*>(field)));
    return true;
}

bool timestamp_deserialize(const SettingProviderSetting*, const char* text, void* field) {
    int64_t value = 0;
    if(strint_to_int64(text, nullptr, &value, 10) != StrintParseNoError) return false;
    *static_cast<int64_t*>(field) = value;
    return true;
}

const int64_t kZeroTimestamp = 0;

// The size limit comes from the struct's own array, so resizing theme_name needs no change here.
const SettingProviderStringInterface kThemeName = {nullptr, "", sizeof(KivoAppConfig::theme_name)};
const SettingProviderBoolInterface kSmartHome = {nullptr, true};
const SettingProviderBoolInterface kWorkOnly = {nullptr, false};
const SettingProviderSetting kAppConfigFields[] = {
    {"theme_name", &kThemeName, nullptr, offsetof(KivoAppConfig, theme_name), SettingProviderSettingTypeString},
    {"is_smart_home_enabled", &kSmartHome, nullptr, offsetof(KivoAppConfig, is_smart_home_enabled),
     SettingProviderSettingTypeBool},
    {"is_show_work_only_enabled", &kWorkOnly, nullptr, offsetof(KivoAppConfig, is_show_work_only_enabled),
     SettingProviderSettingTypeBool},
};
// The 3 is the hand-kept length of kAppConfigFields; a field added there needs it raised too. The
// same goes for the other struct interfaces below.
const SettingProviderStructInterface kAppConfig = {nullptr, kAppConfigFields, 3};

const SettingProviderRawInterface kTimerConfig = {nullptr, timer_config_serialize, timer_config_deserialize,
                                                  &kNoTimerConfig, sizeof(KivoTimerConfig)};

// A file that merely lacks sort_order reads as 0, whereas a slot replaced by its default row gets
// -1.
const SettingProviderIntInterface kSortOrder = {nullptr, 0};
const SettingProviderStringInterface kTitle = {nullptr, "", sizeof(KivoTimerMetadata::title)};
const SettingProviderStringInterface kCardId = {nullptr, "", sizeof(KivoTimerMetadata::card_id)};
// The JSON key "id" fills the member card_id. The key is part of the file format, so renaming the
// member must leave it alone.
const SettingProviderSetting kMetadataFields[] = {
    {"sort_order", &kSortOrder, nullptr, offsetof(KivoTimerMetadata, sort_order), SettingProviderSettingTypeInt},
    {"title", &kTitle, nullptr, offsetof(KivoTimerMetadata, title), SettingProviderSettingTypeString},
    {"id", &kCardId, nullptr, offsetof(KivoTimerMetadata, card_id), SettingProviderSettingTypeString},
};
const SettingProviderStructInterface kMetadata = {nullptr, kMetadataFields, 3};

const SettingProviderCustomInterface kTimestamp = {nullptr, timestamp_serialize, timestamp_deserialize,
                                                   nullptr, &kZeroTimestamp,     sizeof(int64_t)};

const SettingProviderSetting kProfileFields[] = {
    {"app_config", &kAppConfig, nullptr, offsetof(KivoTimerProfile, app_config), SettingProviderSettingTypeStruct},
    {"timer_config", &kTimerConfig, nullptr, offsetof(KivoTimerProfile, timer_config), SettingProviderSettingTypeRaw},
    {"metadata", &kMetadata, nullptr, offsetof(KivoTimerProfile, metadata), SettingProviderSettingTypeStruct},
    {"timestamp_ms", &kTimestamp, nullptr, offsetof(KivoTimerProfile, timestamp_ms), SettingProviderSettingTypeCustom},
};
const SettingProviderStructInterface kProfile = {nullptr, kProfileFields, 4};

const SettingProviderBoolInterface kDemoMode = {nullptr, false};
const SettingProviderSetting kSettingsFields[] = {
    {"profile", &kProfile, nullptr, offsetof(KivoTimerSettings, profile), SettingProviderSettingTypeStruct},
    {"is_demo_mode_enabled", &kDemoMode, nullptr, offsetof(KivoTimerSettings, is_demo_mode_enabled),
     SettingProviderSettingTypeBool},
};
const SettingProviderStructInterface kSettings = {nullptr, kSettingsFields, 2};
// With offset 0, the root covers the whole object: the pointer passed with it must be a
// KivoTimerSettings, and with kStateRoot a KivoTimerSavedState.
const SettingProviderSetting kSettingsRoot = {nullptr, &kSettings, nullptr, 0, SettingProviderSettingTypeStruct};

// ----- saved state -----

bool snapshot_serialize(const SettingProviderSetting*, const void* field, cJSON* out) {
    // The raw serializer adds a "snapshot" object of its own to out, so the file holds one
    // "snapshot" inside another. The deserializer expects the same nesting.
    kivo_timer_snapshot_serialize_raw(static_cast<const KivoTimerSnapshot*>(field), out);
    return true;
}

bool snapshot_deserialize(const SettingProviderSetting*, const cJSON* in, void* field) {
    KivoTimerSnapshot snapshot{};
    if(!kivo_timer_snapshot_deserialize_raw(&snapshot, in)) return false;
    *static_cast<KivoTimerSnapshot*>(field) = snapshot;
    return true;
}

KivoTimerSnapshot default_snapshot() {
    KivoTimerSnapshot s{};
    s.type = KivoTimerSnapshotTypeNotStarted;
    strcpy(s.common.card_id, "00000000-0000-0000-0000-000000000000");
    return s;
}

// Filled at run time during static initialization, so no static initializer in another source file
// may load the saved state.
const KivoTimerSnapshot kDefaultSnapshot = default_snapshot();
const SettingProviderRawInterface kSnapshot = {nullptr, snapshot_serialize, snapshot_deserialize, &kDefaultSnapshot,
                                               sizeof(KivoTimerSnapshot)};
const SettingProviderSetting kStateFields[] = {
    {"snapshot", &kSnapshot, nullptr, offsetof(KivoTimerSavedState, snapshot), SettingProviderSettingTypeRaw},
};
const SettingProviderStructInterface kState = {nullptr, kStateFields, 1};
const SettingProviderSetting kStateRoot = {nullptr, &kState, nullptr, 0, SettingProviderSettingTypeStruct};

// ----- slot defaults -----

KivoTimerSettings slot_defaults(KivoTimerProfileId id) {
    // Zeroing first gives the fields not set below their values: demo mode off and a timestamp of
    // 0.
    KivoTimerSettings s{};
    KivoTimerProfile& p = s.profile;
    p.app_config.is_smart_home_enabled = true;
    p.metadata.sort_order = -1;
    if(id == KivoTimerProfileIdKivo) {
        strcpy(p.app_config.theme_name, "kivo");
        p.app_config.is_show_work_only_enabled = false;
        p.timer_config.mode = KivoTimerModeInterval;
        // In order: 20 minutes of work, 5 minutes of rest, 3 cycles, no autostart.
        p.timer_config.interval = {1200000, 300000, 3, false};
        strcpy(p.metadata.title, "KIVO");
        strcpy(p.metadata.card_id, "00000000-0000-0000-0000-000000000000");
    } else {
        strcpy(p.app_config.theme_name, "keep_out");
        p.app_config.is_show_work_only_enabled = true;
        p.timer_config.mode = KivoTimerModeInfinite;
        strcpy(p.metadata.title, "ZEN");
        strcpy(p.metadata.card_id, "00000000-0000-0000-0000-000000000001");
    }
    return s;
}

const char* slot_path(KivoTimerProfileId id) {
    // Without this check an id out of range would quietly get the custom slot's file.
    orvo_check(id < KivoTimerProfileIdMax);
    return id == KivoTimerProfileIdKivo ? KIVO_TIMER_SETTINGS_KIVO_PATH : KIVO_TIMER_SETTINGS_CUSTOM_PATH;
}

} // namespace

extern "C" {

// One bad field of the three is enough to lose the whole slot: a file titled "Mine" with demo mode
// on but an unknown mode becomes "ZEN" with demo mode off.
bool kivo_timer_settings_v1_apply_defaults(KivoTimerSettings* settings, KivoTimerProfileId profile_id) {
    orvo_check(settings && profile_id < KivoTimerProfileIdMax);
    const KivoTimerProfile& p = settings->profile;
    if(p.timer_config.mode < KivoTimerModeMax && p.app_config.theme_name[0] != '\0' && p.metadata.card_id[0] != '\0') {
        return false;
    }
    *settings = slot_defaults(profile_id);
    return true;
}

void kivo_timer_settings_load(KivoTimerSettings* settings, KivoTimerProfileId profile_id) {
    orvo_check(settings);
    const char* path = slot_path(profile_id);
    SettingProvider* provider = setting_provider_alloc(path, KIVO_TIMER_SETTINGS_VERSION, nullptr, 0);
    setting_provider_load(provider, &kSettingsRoot, settings);
    // Has to follow the load, as it judges the loaded values, and comes before the theme check so
    // that a replaced slot's theme is checked as well.
    bool rewrite = kivo_timer_settings_v1_apply_defaults(settings, profile_id);
    // The theme name is used as a folder name: one edited into something else is not kept.
    if(!kivo_timer_common_is_safe_theme_name(settings->profile.app_config.theme_name)) {
        ORVO_LOG_W(kTag, "Theme name is not a folder name, using the default theme");
        // Only the theme changes here and the rest of the slot stays. The default name must fit
        // theme_name, since strcpy checks no length.
        strcpy(settings->profile.app_config.theme_name, KIVO_TIMER_DEFAULT_THEME_NAME);
        rewrite = true;
    }
    // One write covers both corrections, and a slot that needed neither is not saved again.
    if(rewrite) setting_provider_save(provider, &kSettingsRoot, settings);
    setting_provider_free(provider);
}

// Stores the settings as given: the replacement rule and the theme check run only at the next
// load.
bool kivo_timer_settings_save(const KivoTimerSettings* settings, KivoTimerProfileId profile_id) {
    orvo_check(settings);
    SettingProvider* provider = setting_provider_alloc(slot_path(profile_id), KIVO_TIMER_SETTINGS_VERSION, nullptr, 0);
    const bool ok = setting_provider_save(provider, &kSettingsRoot, settings);
    setting_provider_free(provider);
    return ok;
}

void kivo_timer_saved_state_load(KivoTimerSavedState* state) {
    orvo_check(state);
    // The state file shares its version number with the slot files, so raising it for one raises
    // it for both.
    SettingProvider* provider =
        setting_provider_alloc(KIVO_TIMER_SAVED_STATE_PATH, KIVO_TIMER_SETTINGS_VERSION, nullptr, 0);
    // Unlike a slot load, nothing is saved back here after a refused snapshot.
    setting_provider_load(provider, &kStateRoot, state);
    setting_provider_free(provider);
}

bool kivo_timer_saved_state_save(const KivoTimerSavedState* state) {
    orvo_check(state);
    SettingProvider* provider =
        setting_provider_alloc(KIVO_TIMER_SAVED_STATE_PATH, KIVO_TIMER_SETTINGS_VERSION, nullptr, 0);
    const bool ok = setting_provider_save(provider, &kStateRoot, state);
    setting_provider_free(provider);
    return ok;
}

} // extern "C"
