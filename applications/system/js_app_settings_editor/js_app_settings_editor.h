// The on-device editor of a JavaScript app's settings: the launcher's Setup scene. It shows the
// fields of one level of the app's settings schema as a menu on each display, switches booleans,
// changes integers and picks enum options in place, opens groups as sub-levels and saves the
// values file after every change. Fields the keys cannot enter (strings, colours, times,
// geolocations) show their value; choosing one asks the host for its "set up via the web" screen.
//
// The host (the launcher) keeps the level stack across scene changes, passes the scene's events
// on and gives the editor its windows, its custom-event queue and its navigation bar.
#pragma once

#include <gui.h>
#include <js_app_settings_storage.h>
#include <scene_manager.h>
#include <setting_provider.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Custom events the editor posts to its host's queue and expects back as scene events. */
#define JS_APP_SETTINGS_EDITOR_EVENT_SETTINGS_CHANGED 130u
#define JS_APP_SETTINGS_EDITOR_EVENT_ITEM_SELECTED 131u

/** One level of the editor: the fields shown and the one chosen last (NULL at first). */
typedef struct {
    const SettingProviderSetting* settings;
    size_t settings_count;
    const SettingProviderSetting* selected_setting;
} JsAppLauncherSceneSetupLevel;

/** The level stack: the root's fields at the bottom, one level per opened group. It outlives the
 * editor (leaving for the web-setup screen and coming back keeps it). */
typedef struct JsAppSettingsEditorLevels JsAppSettingsEditorLevels;

JsAppSettingsEditorLevels* js_app_settings_editor_levels_alloc(void);
void js_app_settings_editor_levels_free(JsAppSettingsEditorLevels* levels);
size_t js_app_settings_editor_levels_count(const JsAppSettingsEditorLevels* levels);
void js_app_settings_editor_levels_clear(JsAppSettingsEditorLevels* levels);

typedef struct {
    Gui* gui;
    Widget* front_window;
    Widget* back_window;
    /** GUI thread: queue a custom event for the host's thread, waiting a bounded time (a full
     * queue drops it with a log line); false when dropped. */
    bool (*post_event)(uint32_t event, void* context);
    /** Host thread, without the GUI lock held: one navigation-bar location more / less. */
    void (*push_location)(const char* name, void* context);
    void (*pop_location)(void* context);
    void* context;
} JsAppSettingsEditorHost;

/** How entering the editor went. */
typedef enum : uint8_t {
    JsAppSettingsEditorOutcomeShown = 0,
    /** The app has no settings: the host shows its "No settings" status. */
    JsAppSettingsEditorOutcomeSchemaMissing = 1,
    /** The values could not be loaded: the host shows "Cannot load app settings". */
    JsAppSettingsEditorOutcomeLoadFailed = 2,
} JsAppSettingsEditorOutcome;

/** What the host does after an event. */
typedef enum : uint8_t {
    JsAppSettingsEditorActionNone = 0,
    /** A field the keys cannot edit was chosen: go to the web-setup scene. */
    JsAppSettingsEditorActionOpenWebSetup = 1,
} JsAppSettingsEditorAction;

/** The Setup scene's state while it is shown. */
typedef struct JsAppLauncherSceneSetup JsAppLauncherSceneSetup;

/** Enters the editor: loads the values from the file (each entry reloads them), pushes the root
 * level when the stack is empty and builds both menus. With another outcome than Shown it has
 * popped as many navigation locations as there were levels (at least one), emptied the stack and
 * returns NULL; the host then replaces its Setup scene by its status scene. `storage` is NULL for
 * an app without a schema. Host thread. */
JsAppLauncherSceneSetup* js_app_settings_editor_enter(const JsAppSettingsEditorHost* host,
                                                      JsAppSettingsStorage* storage, JsAppSettingsEditorLevels* levels,
                                                      JsAppSettingsEditorOutcome* outcome);

/** A scene event (the two custom events above, and Back). True when consumed; a Back not
 * consumed means the root level was left (its navigation location popped): the host returns to
 * its start scene. Host thread. */
bool js_app_settings_editor_handle_event(JsAppLauncherSceneSetup* setup, const SceneManagerEvent* event,
                                         JsAppSettingsEditorAction* action);

/** Leaves the scene: frees both menus and the mutex; the levels and the values stay. */
void js_app_settings_editor_exit(JsAppLauncherSceneSetup* setup);

#ifdef __cplusplus
}
#endif
