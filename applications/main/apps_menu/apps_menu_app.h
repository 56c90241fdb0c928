// "AppsMenu": the application of the switch position Apps. It lists the installed JavaScript apps
// and opens the chosen one in the JavaScript app launcher, remembering it: the next start of the
// apps menu hands that app to the launcher to run at once, until the launcher makes the menu forget
// it (the owner left the app for good), after which the list shows again.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define APPS_MENU_TITLE "APPS"
#define APPS_MENU_FRONT_ICON "/ext/apps_assets/apps_menu/animations/apps_menu_front_13x13.anim"
#define APPS_MENU_BACK_ICON "/ext/apps_assets/apps_menu/images/apps_menu_back_18x18.image"
#define APPS_MENU_NAV_BAR_IMAGE "/ext/apps_assets/shared/images/apps_menu_back_12x12.image"
/** Most apps listed. */
#define APPS_MENU_ITEMS_MAX 256u

#define APPS_MENU_EMPTY_FRONT_TEXT "No apps yet, go to\nhttp://10.0.4.20"
#define APPS_MENU_EMPTY_BACK_TEXT "No apps yet. Add via http://10.0.4.20"

/** Application entry (row "AppsMenu"); the argument is not used. */
int32_t apps_menu_app(void* arg);

#ifdef __cplusplus
}
#endif
