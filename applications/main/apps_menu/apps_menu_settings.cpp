// The apps menu's settings file through the settings provider.
#include "apps_menu_settings.h"

#include <setting_provider.h>

#include <core/check.h>

#include <cstddef>
#include <cstring>

namespace {

// The limit is the size of the array itself, 33 bytes, so an id has at most 32 characters and its
// terminator.
const SettingProviderStringInterface kActiveApplication = {nullptr, "", sizeof(AppsMenuSettings::active_application)};
const SettingProviderSetting kFields[] = {
    {"active_application", &kActiveApplication, nullptr, offsetof(AppsMenuSettings, active_application),
     SettingProviderSettingTypeString},
};
// The 1 is the number of entries in kFields and has to grow with them.
const SettingProviderStructInterface kStruct = {nullptr, kFields, 1};
const SettingProviderSetting kRoot = {nullptr, &kStruct, nullptr, 0, SettingProviderSettingTypeStruct};

// Version 1 named the clock app "clock"; it is "app.kivo.clock" now. Nothing else of version 1 is
// carried over.
bool apps_menu_settings_migration_v1_v2_callback(SettingProvider* provider) {
    // Both versions share one struct layout, so kRoot describes the old file as well as the new
    // one.
    AppsMenuSettingsV1 old{};
    setting_provider_load(provider, &kRoot, &old);
    // With false nothing is written here, and the menu starts without an app to resume.
    if(std::strcmp(old.active_application, "clock") != 0) return false;
    AppsMenuSettingsV2 current{};
    // 14 characters and the terminator, well within the 33 bytes.
    std::strcpy(current.active_application, "app.kivo.clock");
    return setting_provider_save(provider, &kRoot, &current);
}

const SettingProviderMigration apps_menu_settings_migrations[] = {
    {2, apps_menu_settings_migration_v1_v2_callback},
};

// Each load or save allocates its own provider and frees it before returning, so no provider
// outlives a call. The number of migrations is computed from the table.
SettingProvider* provider_alloc() {
    return setting_provider_alloc(APPS_MENU_SETTINGS_PATH, APPS_MENU_SETTINGS_VERSION, apps_menu_settings_migrations,
                                  sizeof(apps_menu_settings_migrations) / sizeof(apps_menu_settings_migrations[0]));
}

} // namespace

extern "C" {

void apps_menu_settings_load(AppsMenuSettings* settings) {
    orvo_check(settings);
    SettingProvider* provider = provider_alloc();
    setting_provider_load(provider, &kRoot, settings);
    setting_provider_free(provider);
}

bool apps_menu_settings_save(const AppsMenuSettings* settings) {
    orvo_check(settings);
    SettingProvider* provider = provider_alloc();
    const bool saved = setting_provider_save(provider, &kRoot, settings);
    setting_provider_free(provider);
    return saved;
}

} // extern "C"
