// The Setup scene until the on-device settings editor is built: an app without settings, or whose
// values cannot be loaded, shows its status; otherwise the owner is pointed to the web interface.
#include "js_app_launcher_internal.h"

#include <core/log.h>

namespace {

JsAppLauncher* launcher_of(void* context) {
    return static_cast<JsAppLauncher*>(context);
}

} // namespace

void js_app_launcher_replace_by_status(JsAppLauncher* launcher, JsAppLauncherShowStatus status) {
    launcher->show_status = status;
    const size_t pushed = launcher->setup_levels->empty() ? 1 : launcher->setup_levels->size();
    gui_lock(launcher->gui);
    nav_bar_pop_locations(launcher->nav_bar, pushed);
    gui_unlock(launcher->gui);
    launcher->setup_levels->clear();
    scene_manager_replace_current_scene(launcher->scene_manager, JsAppLauncherSceneIdStatus);
}

void js_app_launcher_scene_setup_on_enter(void* context) {
    JsAppLauncher* launcher = launcher_of(context);
    if(!launcher->settings_storage) {
        js_app_launcher_replace_by_status(launcher, JsAppLauncherShowStatusSettingsSchemaMissing);
        return;
    }
    if(!js_app_settings_storage_load(launcher->settings_storage)) {
        js_app_launcher_replace_by_status(launcher, JsAppLauncherShowStatusSettingsLoadFailed);
        return;
    }
    gui_lock(launcher->gui);
    nav_bar_pop_location(launcher->nav_bar);
    gui_unlock(launcher->gui);
    scene_manager_replace_current_scene(launcher->scene_manager, JsAppLauncherSceneIdWebSetup);
}

bool js_app_launcher_scene_setup_on_event(const SceneManagerEvent* event, void* context) {
    (void)context;
    return event->type == SceneManagerEventTypeCustom;
}

void js_app_launcher_scene_setup_on_exit(void* context) {
    (void)context;
}
