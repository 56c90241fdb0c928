// The apps menu's settings file "/data/settings.json" (its data folder): the app last opened from
// the menu, version 2; a version 1 file naming "clock" becomes "app.kivo.clock", any other version
// 1 content gives the default (none).
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

#define APPS_MENU_SETTINGS_PATH "/data/settings.json"
#define APPS_MENU_SETTINGS_VERSION 2

typedef struct {
    char active_application[33]; /**< empty: none */
} AppsMenuSettingsV1;

typedef AppsMenuSettingsV1 AppsMenuSettingsV2;
typedef AppsMenuSettingsV2 AppsMenuSettings;

/** Fills `settings` from the file (defaults when it cannot be used); the calling thread's
 * application id chooses the data folder. */
void apps_menu_settings_load(AppsMenuSettings* settings);
bool apps_menu_settings_save(const AppsMenuSettings* settings);

#ifdef __cplusplus
}
#endif
