// The apps menu's control record.
#include "apps_menu_control.h"

#include <core/check.h>
#include <core/memmgr.h>
#include <core/record.h>

extern "C" {

void apps_menu_on_system_start(void) {
    auto* control = static_cast<AppsMenuControl*>(orvo_calloc(1, sizeof(AppsMenuControl)));
    control->flags = orvo_event_flag_alloc();
    orvo_record_create(RECORD_APPS_MENU_CONTROL, control);
}

void apps_menu_forget_current_app(void) {
    auto* control = static_cast<AppsMenuControl*>(orvo_record_open(RECORD_APPS_MENU_CONTROL));
    orvo_check(!(orvo_event_flag_set(control->flags, AppsMenuControlFlagResetCurrentApp) & OrvoFlagError));
    orvo_record_close(RECORD_APPS_MENU_CONTROL);
}

} // extern "C"
