// The installed JavaScript apps as the apps menu lists them: each app is a folder under
// "/ext/user_assets" named after its identifier, with "appmeta/manifest.json" (at most 512 bytes)
// and "scripts/main.js"; its icons are "appmeta/icon_front_8x8.png" and
// "appmeta/icon_back_11x11.png", or the shared unknown-app icons when absent.
//
// Until the JavaScript platform is built this stands in for the registry: it reads from the
// manifest only the identifier, the name and the debug mark (the other members stay empty or 0).
// It keeps no state; any thread.
#pragma once

#include <toolbox/semver.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define JS_APP_REGISTRY_ROOT "/ext/user_assets"
#define JS_APP_MANIFEST_PATH "appmeta/manifest.json"
#define JS_APP_MANIFEST_SIZE_MAX 512u
#define JS_APP_ENTRY_SCRIPT_PATH "scripts/main.js"
#define JS_APP_FRONT_ICON_PATH "appmeta/icon_front_8x8.png"
#define JS_APP_BACK_ICON_PATH "appmeta/icon_back_11x11.png"
#define JS_APP_UNKNOWN_FRONT_ICON "/ext/apps_assets/shared/images/unknown_app_front_8x8.image"
#define JS_APP_UNKNOWN_BACK_ICON "/ext/apps_assets/shared/images/unknown_app_back_11x11.image"
/** Longest identifier. */
#define JS_APP_ID_LENGTH_MAX 32u

typedef struct {
    const char* id;
    const char* name;
    const char* description; /**< "" here */
    const char* author; /**< "" here */
    SemVer version; /**< 0.0.0 here */
    SemVer api_version; /**< 0.0.0 here */
    uint32_t heap_size; /**< 0 here */
    bool is_debug; /**< manifest key "debug" */
} JsAppManifestInfo;

typedef struct {
    const char* entry;
    struct {
        const char* front;
        const char* back;
    } icon;
} JsAppPathInfo;

typedef struct {
    JsAppManifestInfo manifest;
    JsAppPathInfo path;
} JsAppInfo;

/** Called once per app; the texts last only for the call. */
typedef void (*JsAppRegistryListCallback)(const JsAppInfo* info, void* context);

/** 1 to 32 characters of A-Z, a-z, 0-9, "_", "-" and "."; not starting with ".". */
bool js_app_is_valid_id(const char* app_id);

/** Calls `callback` for each app folder under JS_APP_REGISTRY_ROOT that loads, in the order the
 * card lists them; folders that do not load are skipped. A NULL callback stops the system. */
void js_app_registry_list_apps(JsAppRegistryListCallback callback, void* context);

#ifdef __cplusplus
}
#endif
