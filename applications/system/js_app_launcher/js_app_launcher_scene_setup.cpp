// The Setup scene: the on-device settings editor hosted in the launcher's windows, with the
// launcher's event queue and navigation bar. An app without settings, or whose values cannot be
// loaded, shows its status instead; a field the keys cannot edit opens the WebSetup scene.
#include "js_app_launcher_internal.h"

#include <core/log.h>

namespace {

// The editor is handed a pointer to host and keeps running after on_enter returns, so host lives
// in the scene's data and not on the stack.
struct SetupScene {
    JsAppSettingsEditorHost host;
    JsAppLauncherSceneSetup* setup;
};

JsAppLauncher* launcher_of(void* context) {
    return static_cast<JsAppLauncher*>(context);
}

SetupScene* scene_of(JsAppLauncher* launcher) {
    return static_cast<SetupScene*>(scene_manager_get_scene_data(launcher->scene_manager, JsAppLauncherSceneIdSetup));
}

bool host_post_event(uint32_t event, void* context) {
    return js_app_launcher_post_event(launcher_of(context), event);
}

void host_push_location(const char* name, void* context) {
    JsAppLauncher* launcher = launcher_of(context);
    gui_lock(launcher->gui);
    nav_bar_push_location(launcher->nav_bar, name);
    gui_unlock(launcher->gui);
}

void host_pop_location(void* context) {
    JsAppLauncher* launcher = launcher_of(context);
    gui_lock(launcher->gui);
    nav_bar_pop_location(launcher->nav_bar);
    gui_unlock(launcher->gui);
}

} // namespace

// The scene table cannot see SetupScene and sizes this scene's data as one host plus one pointer.
// A field added above must be added to kSetupSceneSize too, or this stops the build.
static_assert(sizeof(SetupScene) <= sizeof(JsAppSettingsEditorHost) + sizeof(void*), "the scene table's size");

// The status is stored first because the Status scene reads and checks it on entry. Replacing, not
// stacking, keeps Setup out of the way back.
void js_app_launcher_replace_by_status(JsAppLauncher* launcher, JsAppLauncherShowStatus status) {
    launcher->show_status = status;
    scene_manager_replace_current_scene(launcher->scene_manager, JsAppLauncherSceneIdStatus);
}

void js_app_launcher_scene_setup_on_enter(void* context) {
    JsAppLauncher* launcher = launcher_of(context);
    SetupScene* scene = scene_of(launcher);
    scene->host = JsAppSettingsEditorHost{launcher->gui,   launcher->front_window, launcher->back_window,
                                          host_post_event, host_push_location,     host_pop_location,
                                          launcher};
    JsAppSettingsEditorOutcome outcome = JsAppSettingsEditorOutcomeShown;
    // setup_levels belongs to the launcher, not to this scene, so the level reached is still known
    // when WebSetup returns and the editor is entered anew.
    scene->setup =
        js_app_settings_editor_enter(&scene->host, launcher->settings_storage, launcher->setup_levels, &outcome);
    if(scene->setup) return;
    js_app_launcher_replace_by_status(launcher, outcome == JsAppSettingsEditorOutcomeSchemaMissing
                                                    ? JsAppLauncherShowStatusSettingsSchemaMissing
                                                    : JsAppLauncherShowStatusSettingsLoadFailed);
}

bool js_app_launcher_scene_setup_on_event(const SceneManagerEvent* event, void* context) {
    JsAppLauncher* launcher = launcher_of(context);
    SetupScene* scene = scene_of(launcher);
    // Without an editor, custom events are swallowed here, while Back stays unconsumed.
    if(!scene->setup) return event->type == SceneManagerEventTypeCustom;
    JsAppSettingsEditorAction action = JsAppSettingsEditorActionNone;
    const bool consumed = js_app_settings_editor_handle_event(scene->setup, event, &action);
    // The action is carried out after the editor has returned, because leaving the scene closes
    // the editor in on_exit.
    if(action == JsAppSettingsEditorActionOpenWebSetup) {
        scene_manager_next_scene(launcher->scene_manager, JsAppLauncherSceneIdWebSetup);
    }
    return consumed;
}

void js_app_launcher_scene_setup_on_exit(void* context) {
    SetupScene* scene = scene_of(launcher_of(context));
    // setup is null when the editor could not be entered; on_exit has nothing to close then.
    if(scene->setup) js_app_settings_editor_exit(scene->setup);
    scene->setup = nullptr;
}
