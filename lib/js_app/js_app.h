// An installed JavaScript app: its folder on the card, its manifest and the identifier rule.
//
// Each app is a folder under "/ext/user_assets" named after its identifier, holding
// "appmeta/manifest.json" (1 to 512 bytes) and "scripts/main.js"; its icons are
// "appmeta/icon_front_8x8.png" and "appmeta/icon_back_11x11.png", or the shared unknown-app icons
// when absent. No global state: every caller works on objects of its own, on any thread.
#pragma once

#include <core/string.h>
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
#define JS_APP_SETTINGS_SCHEMA_PATH "appmeta/settings.json"
#define JS_APP_UNKNOWN_FRONT_ICON "/ext/apps_assets/shared/images/unknown_app_front_8x8.image"
#define JS_APP_UNKNOWN_BACK_ICON "/ext/apps_assets/shared/images/unknown_app_back_11x11.image"
/** Longest identifier. */
#define JS_APP_ID_LENGTH_MAX 32u
/** Manifest "heap_size_kib": default and limits. */
#define JS_APP_HEAP_SIZE_KIB_DEFAULT 128u
#define JS_APP_HEAP_SIZE_KIB_MAX 512u
#define JS_APP_FORMAT_VERSION 1u

/** The parsed manifest; the texts point into the owning JsAppManifest's JSON tree. */
typedef struct {
    const char* id;
    const char* name;
    const char* description; /**< "" when absent */
    const char* author; /**< "" when absent */
    SemVer version;
    SemVer api_version;
    uint32_t heap_size; /**< bytes: "heap_size_kib" x 1024 */
    bool is_debug; /**< manifest key "debug" */
} JsAppManifestInfo;

typedef struct JsAppManifest JsAppManifest;

typedef struct {
    const char* entry;
    struct {
        const char* front;
        const char* back;
    } icon;
} JsAppPathInfo;

/** A copy of the manifest info plus the app's paths; valid while the JsApp lives unreloaded. */
typedef struct {
    JsAppManifestInfo manifest;
    JsAppPathInfo path;
} JsAppInfo;

typedef struct JsApp JsApp;

/** 1 to 32 characters of A-Z, a-z, 0-9, "_", "-" and "."; not starting with ".". NULL is invalid. */
bool js_app_is_valid_id(const char* app_id);

JsApp* js_app_alloc(void);
/** NULL stops the system. */
void js_app_free(JsApp* app);
/** Loads the app folder: manifest, folder name equal to the id, entry script, icons. False at the
 * first step that fails (the object may then be partly filled). NULL arguments stop the system. */
bool js_app_load_from_directory(JsApp* app, const char* dir_path);
/** False when no manifest is loaded. NULL arguments stop the system. */
bool js_app_get_info(const JsApp* app, JsAppInfo* info);

JsAppManifest* js_app_manifest_alloc(void);
/** Resets first; NULL stops the system. */
void js_app_manifest_free(JsAppManifest* manifest);
/** Reads and parses a manifest file (1 to 512 bytes); drops the one loaded before. */
bool js_app_manifest_load_from_file(JsAppManifest* manifest, const char* file_path);
/** Parses manifest text; a manifest must not be loaded (else the system stops). */
bool js_app_manifest_parse_data(JsAppManifest* manifest, const char* data, size_t length);
/** Drops the loaded manifest, if any. */
void js_app_manifest_reset(JsAppManifest* manifest);
/** False when nothing is loaded. */
bool js_app_manifest_get_info(const JsAppManifest* manifest, JsAppManifestInfo* info);

#ifdef __cplusplus
}
#endif
