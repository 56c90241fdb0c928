// The JavaScript app launcher as other modules see it: the system application "js_app_launcher"
// that shows and runs one installed JavaScript app, its start, stop and running-app requests, and
// the mapping of an app's "/ext/data" paths to its private folder. Record "js_app_launcher" (exists
// while the launcher application runs).
#pragma once

#include <core/string.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_JS_APP_LAUNCHER "js_app_launcher"

/** Where the apps' private folders live; an app sees its own as JS_APP_LAUNCHER_VIRTUAL_DATA_PATH. */
#define JS_APP_LAUNCHER_DATA_PATH "/ext/apps_data/js_apps"
#define JS_APP_LAUNCHER_VIRTUAL_DATA_PATH "/ext/data"

/** Longest app identifier. */
#define JS_APP_LAUNCHER_APP_ID_MAX_LEN 32
/** The application argument: the identifier, "+" for Resume, the terminator. */
#define JS_APP_LAUNCHER_ARGUMENT_SIZE (JS_APP_LAUNCHER_APP_ID_MAX_LEN + 2)
/** How long stop and get_running_app_id wait for the launcher's answer before Timeout. */
#define JS_APP_LAUNCHER_API_ANSWER_TIMEOUT_MS 3000u
/** How long leaving a running app waits for its script to end after the abort. */
#define JS_APP_LAUNCHER_JOIN_TIMEOUT_MS 5000u

typedef enum : uint8_t {
    JsAppLauncherStartModeShowMenu = 0, /**< open on the start screen */
    JsAppLauncherStartModeResume = 1, /**< open and run the script at once */
    JsAppLauncherStartModeMax = 2,
} JsAppLauncherStartMode;

typedef enum : uint8_t {
    JsAppLauncherStopModeNormal = 0,
    JsAppLauncherStopModeForget = 1, /**< also make the apps menu forget the app */
    JsAppLauncherStopModeMax = 2,
} JsAppLauncherStopMode;

typedef enum : uint8_t {
    JsAppLauncherStatusOk = 0,
    JsAppLauncherStatusTimeout = 1,
    JsAppLauncherStatusNotRunning = 2,
    JsAppLauncherStatusInvalidAppId = 3,
    JsAppLauncherStatusAborted = 4,
    JsAppLauncherStatusLowPriority = 5,
    JsAppLauncherStatusError = 6,
} JsAppLauncherStatus;

/** Asks the desktop to replace the current application by the launcher for `app_id` (not NULL; a
 * mode above Resume stops the system). InvalidAppId for an identifier above 32 characters,
 * LowPriority while the application in front holds a loader priority above 10, Timeout when the
 * desktop's queue is full. Does not wait for the launcher to start. Any thread. */
JsAppLauncherStatus js_app_launcher_start(const char* app_id, JsAppLauncherStartMode mode);

/** Asks the running launcher to leave and waits for its answer; NotRunning when none runs (known
 * within about 50 ms), Timeout when its request queue stays full for 50 ms or it does not answer
 * within JS_APP_LAUNCHER_API_ANSWER_TIMEOUT_MS. */
JsAppLauncherStatus js_app_launcher_stop(JsAppLauncherStopMode mode);

/** Empties `app_id`, then fills it with the identifier of the app the launcher has loaded: Ok, or
 * NotRunning when no launcher runs or it has no app loaded, Timeout as for stop. */
JsAppLauncherStatus js_app_launcher_get_running_app_id(OrvoString* app_id);

/** Maps a path of app `app_id` under "/ext/data" ("/ext/data" itself or "/ext/data/...") to the
 * same path under the app's private folder, without trailing "/"; false for every other path, for
 * a path with an empty, "." or ".." segment, and for an invalid identifier. */
bool js_app_launcher_translate_path(const char* app_id, OrvoString* fs_path, const char* virtual_path);

/** Creates the app's private folder with its parents; false (logged) when it cannot be made. */
bool js_app_launcher_ensure_app_directories(const char* app_id);

/** Application entry (row "JsAppLauncher"); `arg` is the application argument (NULL, as the
 * loader passes an empty one, shows "App failed to load"). */
int32_t js_app_launcher_app(void* arg);

#ifdef __cplusplus
}
#endif
