// The launcher application's object, its scenes and custom events. Private to the launcher and its
// tests; everything here runs on the launcher thread unless said otherwise.
#pragma once

#include <js_app_launcher.h>
#include <js_app_launcher_record.h>

#include <js_app.h>
#include <js_app_settings_editor.h>
#include <js_app_settings_storage.h>

#include <dialog.h>
#include <flex.h>
#include <gui.h>
#include <scene_manager.h>

#include <core/event_loop.h>
#include <core/message_queue.h>

#include <stdint.h>

#define JS_APP_LAUNCHER_TAG "JsAppLauncher"

/** How long a custom event from another thread may wait for room in the event queue. */
#define JS_APP_LAUNCHER_EVENT_PUT_TIMEOUT_MS 3000u

typedef enum : uint32_t {
    JsAppLauncherCustomEventIndexMax = 127, /**< 0 and 1: the start screen's Start and Setup */
    JsAppLauncherCustomEventScriptStarted = 128,
    JsAppLauncherCustomEventScriptFinished = 129,
    JsAppLauncherCustomEventSettingsChanged = 130,
    JsAppLauncherCustomEventSettingsItemSelected = 131,
    JsAppLauncherCustomEventLongBackPressed = 132,
    JsAppLauncherCustomEventSceneExitRequested = 133,
    JsAppLauncherCustomEventScriptErrorBase = 256, /**< + a JsRunnerError: the script ended with it */
    JsAppLauncherCustomEventScriptErrorMask = 255,
} JsAppLauncherCustomEvent;

typedef enum : uint32_t {
    JsAppLauncherSceneIdStart = 0,
    JsAppLauncherSceneIdRun = 1,
    JsAppLauncherSceneIdSetup = 2,
    JsAppLauncherSceneIdStatus = 3,
    JsAppLauncherSceneIdWebSetup = 4,
    JsAppLauncherSceneIdMax = 5,
} JsAppLauncherSceneId;

typedef enum : uint8_t {
    JsAppLauncherShowStatusNone = 0,
    JsAppLauncherShowStatusLoadFailed = 1,
    JsAppLauncherShowStatusApiVersionMismatch = 2,
    JsAppLauncherShowStatusSettingsSchemaMissing = 3,
    JsAppLauncherShowStatusSettingsSchemaInvalid = 4,
    JsAppLauncherShowStatusSettingsStorageFailure = 5,
    JsAppLauncherShowStatusSettingsLoadFailed = 6,
    JsAppLauncherShowStatusSyntaxError = 7,
    JsAppLauncherShowStatusProgramCrashed = 8,
    JsAppLauncherShowStatusMax = 9,
} JsAppLauncherShowStatus;

typedef enum : uint8_t {
    JsAppLauncherShowStatusTypeGeneralError = 0,
    JsAppLauncherShowStatusTypeGeneralInfo = 1,
} JsAppLauncherShowStatusType;

typedef struct {
    JsAppLauncherShowStatusType type;
    struct {
        const char* front;
        const char* back;
    } primary;
    struct {
        const char* back;
    } auxiliary;
} JsAppLauncherShowStatusDesc;

extern const JsAppLauncherShowStatusDesc js_app_launcher_show_status_descs[JsAppLauncherShowStatusMax];

struct JsAppLauncher {
    OrvoEventLoop* event_loop;
    OrvoMessageQueue* input_queue; /**< InputEvents: Back presses and short presses */
    OrvoMessageQueue* event_queue; /**< uint32_t custom events */
    JsAppLauncherRecord record; /**< the record's object: the API queue */
    SceneManager* scene_manager;
    uint32_t input_sequence_num;
    Gui* gui;
    Widget* front_window;
    Widget* back_window;
    FlexLayout* back_container;
    NavBar* nav_bar;
    JsApp* js_app; /**< NULL when loading failed */
    JsAppInfo js_app_info;
    JsAppSettingsStorage* settings_storage; /**< NULL without settings */
    JsAppSettingsEditorLevels* setup_levels; /**< the settings editor's level stack */
    JsAppLauncherShowStatus show_status;
    JsAppLauncherStartMode start_mode;
};
typedef struct JsAppLauncher JsAppLauncher;

extern const SceneArray js_app_launcher_scenes[JsAppLauncherSceneIdMax];

/** Posts a custom event, waiting at most JS_APP_LAUNCHER_EVENT_PUT_TIMEOUT_MS (any thread); a
 * full queue drops it with a log line (false). */
bool js_app_launcher_post_event(JsAppLauncher* launcher, uint32_t event);

/** The status a runner error shows (None for None). */
JsAppLauncherShowStatus js_app_launcher_status_of_runner_error(int32_t error);

/** Sets `show_status` and goes to the Status scene in place of the current one (the editor's way
 * out: Back from the status returns to the start screen). */
void js_app_launcher_replace_by_status(JsAppLauncher* launcher, JsAppLauncherShowStatus status);

/** Shows or hides the back navigation bar. */
void js_app_launcher_show_nav_bar(JsAppLauncher* launcher, bool show);

/** Script console text as a log line of the app's tag: control characters are written as escapes,
 * so a script cannot start lines or colours of its own. */
void js_app_launcher_console_to_log(const char* app_id, int32_t severity, const char* text, size_t length);

// Scene handlers (js_app_launcher_scenes.cpp, js_app_launcher_scene_setup.cpp).
void js_app_launcher_scene_start_on_enter(void* context);
bool js_app_launcher_scene_start_on_event(const SceneManagerEvent* event, void* context);
void js_app_launcher_scene_start_on_exit(void* context);
void js_app_launcher_scene_run_on_enter(void* context);
bool js_app_launcher_scene_run_on_event(const SceneManagerEvent* event, void* context);
void js_app_launcher_scene_run_on_exit(void* context);
void js_app_launcher_scene_setup_on_enter(void* context);
bool js_app_launcher_scene_setup_on_event(const SceneManagerEvent* event, void* context);
void js_app_launcher_scene_setup_on_exit(void* context);
void js_app_launcher_scene_status_on_enter(void* context);
bool js_app_launcher_scene_status_on_event(const SceneManagerEvent* event, void* context);
void js_app_launcher_scene_status_on_exit(void* context);
void js_app_launcher_scene_web_setup_on_enter(void* context);
bool js_app_launcher_scene_web_setup_on_event(const SceneManagerEvent* event, void* context);
void js_app_launcher_scene_web_setup_on_exit(void* context);
