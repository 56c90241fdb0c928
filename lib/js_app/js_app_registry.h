// The registry of installed JavaScript apps: listing, loading one by its identifier, removing one.
// It keeps no state; any thread.
#pragma once

#include "js_app.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    JsAppRegistryAppUninstallResultOk = 0,
    JsAppRegistryAppUninstallResultNotFound = 1,
    JsAppRegistryAppUninstallResultStorageError = 2,
} JsAppRegistryAppUninstallResult;

/** Called once per app; the info lasts only for the call. */
typedef void (*JsAppRegistryListCallback)(const JsAppInfo* info, void* context);

/** Calls `callback` for each app folder under JS_APP_REGISTRY_ROOT that loads, in the order the
 * card lists them; folders that do not load are skipped. A NULL callback stops the system. */
void js_app_registry_list_apps(JsAppRegistryListCallback callback, void* context);

/** Loads the app of that identifier; NULL when the identifier is invalid or the folder does not
 * load. The caller frees it with js_app_free. A NULL identifier stops the system. */
JsApp* js_app_registry_get_app(const char* app_id);

/** Removes an installed app's folder (not its settings values nor its data folder). */
JsAppRegistryAppUninstallResult js_app_registry_uninstall_app(const char* app_id);

#ifdef __cplusplus
}
#endif
