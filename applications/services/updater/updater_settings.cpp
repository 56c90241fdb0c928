// The updater's settings file (version 2) and its limits.
#include "updater_internal.h"

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>
#include <setting_provider.h>
#include <storage.h>

#include <cstddef>
#include <cstring>

namespace {

// Describes the updater's settings as tables and uses them to fill, check, load and save an
// UpdaterSettings. One table holds the default and range of each int field, and the defaults, the
// direct check and the provider's validator all read it. A second table maps JSON names to struct
// offsets for the setting provider, which load and save hand the same root descriptor.
struct IntLimit {
    const char* name;
    size_t offset;
    int default_value;
    int min;
    int max;
};

// Both ends of a range are allowed. The check interval, for example, defaults to 18000000 ms (5
// hours) and may run from 1 to 20 hours; the window defaults to minutes 120 to 300, 02:00 to
// 05:00.
const IntLimit kIntLimits[] = {
    {"check_startup_interval", offsetof(UpdaterSettings, check_startup_interval), 600000, 60000, 1200000},
    {"check_interval", offsetof(UpdaterSettings, check_interval), 18000000, 3600000, 72000000},
    {"autoupdate_interval_start", offsetof(UpdaterSettings, autoupdate_interval_start), 120, 0, 1439},
    {"autoupdate_interval_end", offsetof(UpdaterSettings, autoupdate_interval_end), 300, 0, 1439},
    {"autoupdate_attempt_delay", offsetof(UpdaterSettings, autoupdate_attempt_delay), 300000, 60000, 3600000},
};

// Works only for the int entries of kFields, since the string and bool entries carry a null
// context.
const IntLimit& limit_of(const SettingProviderSetting* setting) {
    return *static_cast<const IntLimit*>(setting->context);
}

bool int_min_max_validate(const SettingProviderSetting* setting, int value) {
    const IntLimit& l = limit_of(setting);
    return l.min <= value && value <= l.max;
}

const SettingProviderStringInterface kCheckUrl = {nullptr, "default", sizeof(UpdaterSettings::check_url)};
const SettingProviderStringInterface kChannel = {nullptr, "release", sizeof(UpdaterSettings::check_channel_id)};
const SettingProviderBoolInterface kAutoupdate = {nullptr, true};
// Paired with kIntLimits by index, and the defaults are repeated here, so a changed default or
// order must be changed in both tables.
const SettingProviderIntInterface kInts[] = {
    {int_min_max_validate, 600000}, {int_min_max_validate, 18000000}, {int_min_max_validate, 120},
    {int_min_max_validate, 300},    {int_min_max_validate, 300000},
};

const SettingProviderSetting kFields[] = {
    {"check_url", &kCheckUrl, nullptr, offsetof(UpdaterSettings, check_url), SettingProviderSettingTypeString},
    {"check_channel_id", &kChannel, nullptr, offsetof(UpdaterSettings, check_channel_id),
     SettingProviderSettingTypeString},
    {kIntLimits[0].name, &kInts[0], &kIntLimits[0], kIntLimits[0].offset, SettingProviderSettingTypeInt},
    {kIntLimits[1].name, &kInts[1], &kIntLimits[1], kIntLimits[1].offset, SettingProviderSettingTypeInt},
    {"autoupdate_enabled", &kAutoupdate, nullptr, offsetof(UpdaterSettings, autoupdate_enabled),
     SettingProviderSettingTypeBool},
    {kIntLimits[2].name, &kInts[2], &kIntLimits[2], kIntLimits[2].offset, SettingProviderSettingTypeInt},
    {kIntLimits[3].name, &kInts[3], &kIntLimits[3], kIntLimits[3].offset, SettingProviderSettingTypeInt},
    {kIntLimits[4].name, &kInts[4], &kIntLimits[4], kIntLimits[4].offset, SettingProviderSettingTypeInt},
};

const SettingProviderStructInterface kRootInterface = {nullptr, kFields, sizeof(kFields) / sizeof(kFields[0])};
// Offset 0 makes the field offsets count from the start of the UpdaterSettings passed to load or
// save.
const SettingProviderSetting kRoot = {nullptr, &kRootInterface, nullptr, 0, SettingProviderSettingTypeStruct};

} // namespace

extern "C" UpdaterSettings updater_settings_defaults(void) {
    UpdaterSettings s = {};
    std::strcpy(s.check_url, "default");
    std::strcpy(s.check_channel_id, "release");
    // Writes through the byte offset as an int, so a row of kIntLimits may only name an int
    // member.
    for(const IntLimit& l : kIntLimits) {
        *reinterpret_cast<int*>(reinterpret_cast<char*>(&s) + l.offset) = l.default_value;
    }
    s.autoupdate_enabled = true;
    return s;
}

extern "C" bool updater_settings_are_valid(const UpdaterSettings* s) {
    orvo_check(s);
    // A terminator must lie inside the array, which leaves at most 512 characters for the URL; an
    // empty string passes.
    if(!std::memchr(s->check_url, '\0', sizeof(s->check_url))) return false;
    if(!std::memchr(s->check_channel_id, '\0', sizeof(s->check_channel_id))) return false;
    // Fields are checked one by one, never against each other: a window from 1410 to 75, across
    // midnight, is valid, while 1440 is refused.
    for(const IntLimit& l : kIntLimits) {
        const int v = *reinterpret_cast<const int*>(reinterpret_cast<const char*>(s) + l.offset);
        if(v < l.min || v > l.max) return false;
    }
    return true;
}

// Defaults go in first, so the caller has a complete set even when the storage record does not
// exist.
extern "C" void updater_settings_load(UpdaterSettings* settings) {
    orvo_check(settings);
    *settings = updater_settings_defaults();
    if(!orvo_record_exists(RECORD_STORAGE)) {
        ORVO_LOG_W("Updater", "Storage not available, settings kept in memory");
        return;
    }
    auto* storage = static_cast<Storage*>(orvo_record_open(RECORD_STORAGE));
    // Saving does not create this folder itself.
    storage_simply_mkpath(storage, "/ext/apps_data/updater");
    orvo_record_close(RECORD_STORAGE);
    SettingProvider* provider = setting_provider_alloc(UPDATER_SETTINGS_PATH, UPDATER_SETTINGS_VERSION, nullptr, 0);
    setting_provider_load(provider, &kRoot, settings);
    setting_provider_free(provider);
}

extern "C" bool updater_settings_save(const UpdaterSettings* settings) {
    orvo_check(settings);
    // Invalid settings are refused before the provider is created; the caller gets the same false
    // when storage is absent.
    if(!updater_settings_are_valid(settings) || !orvo_record_exists(RECORD_STORAGE)) return false;
    SettingProvider* provider = setting_provider_alloc(UPDATER_SETTINGS_PATH, UPDATER_SETTINGS_VERSION, nullptr, 0);
    const bool ok = setting_provider_save(provider, &kRoot, settings);
    setting_provider_free(provider);
    return ok;
}
