// "Settings menu": the application of the switch position Settings. It opens on its start screen
// ("SETTINGS"); Ok or Start shows the list of the settings applications, each row of
// TANDREL_SETTINGS_APPS described by its own entry function; choosing one asks the desktop to start
// that application with no argument. Started with a row's application id (a settings application
// returning), it opens on the list with that row selected.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SETTINGS_MENU_TITLE "SETTINGS"
#define SETTINGS_MENU_FRONT_ICON "/ext/apps_assets/settings/animations/settings_front_13x13.anim"
#define SETTINGS_MENU_BACK_ICON "/ext/apps_assets/settings/images/settings_back_18x18.image"
#define SETTINGS_MENU_NAV_BAR_IMAGE "/ext/apps_assets/settings/images/settings_back_12x12.image"

/** Application entry (row "Settings menu"); `arg`: a row's application id to select, or NULL. */
int32_t settings_app(void* arg);

#ifdef __cplusplus
}
#endif
