// Placeholders of the settings applications, one entry function per row of TANDREL_SETTINGS_APPS.
// Called with a SettingsAppDescriptor, an entry fills the row's title and the shared information
// icons and returns 0. Called with NULL, it shows its title and "Not built yet" on both displays until the loader stops it; a
// short Back asks the desktop for the settings menu with the row's id, so the menu opens with that
// row selected.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SETTINGS_PLACEHOLDER_TEXT "Not built yet"
#define SETTINGS_PLACEHOLDER_FRONT_ICON "/ext/apps_assets/shared/images/info_front_8x8.image"
#define SETTINGS_PLACEHOLDER_BACK_ICON "/ext/apps_assets/shared/images/info_back_11x11.image"

int32_t ble_settings_entry(void* arg);
int32_t matter_settings_entry(void* arg);
int32_t account_settings_entry(void* arg);

#ifdef __cplusplus
}
#endif
