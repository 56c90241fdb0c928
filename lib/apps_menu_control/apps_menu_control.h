// The apps menu's control record "apps_menu_control" (made by a start-up hook, never freed): the
// launcher tells the apps menu through it to forget the app last opened, so the next start of
// the apps menu shows its list instead of resuming that app.
#pragma once

#include <core/event_flag.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_APPS_MENU_CONTROL "apps_menu_control"

enum {
    AppsMenuControlFlagResetCurrentApp = 1,
};

typedef struct {
    OrvoEventFlag* flags;
} AppsMenuControl;

/** Start-up hook (row "apps_menu"): publishes the record. */
void apps_menu_on_system_start(void);

/** Any thread: sets AppsMenuControlFlagResetCurrentApp; the apps menu reads and clears it when it
 * starts. */
void apps_menu_forget_current_app(void);

#ifdef __cplusplus
}
#endif
