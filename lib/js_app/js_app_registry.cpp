// The installed apps' registry: the folders under the root whose manifest names them.
#include "js_app_registry.h"

#include <storage.h>
#include <toolbox/path.h>

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>

#include <string>
#include <vector>

#define TAG "JsAppRegistry"

extern "C" {

void js_app_registry_list_apps(JsAppRegistryListCallback callback, void* context) {
    orvo_check(callback);
    auto* storage = static_cast<Storage*>(orvo_record_open(RECORD_STORAGE));
    // The folder names first: loading an app uses the card itself.
    std::vector<std::string> folders;
    File* dir = storage_file_alloc(storage);
    if(storage_dir_open(dir, JS_APP_REGISTRY_ROOT)) {
        FileInfo info{};
        char name[256];
        while(storage_dir_read(dir, &info, name, sizeof(name))) {
            if(file_info_is_dir(&info)) folders.emplace_back(name);
        }
    }
    storage_dir_close(dir);
    storage_file_free(dir);
    orvo_record_close(RECORD_STORAGE);

    JsApp* app = js_app_alloc();
    OrvoString* path = orvo_string_alloc();
    for(const std::string& folder : folders) {
        path_concat(JS_APP_REGISTRY_ROOT, folder.c_str(), path);
        JsAppInfo info{};
        if(js_app_load_from_directory(app, orvo_string_get_cstr(path)) && js_app_get_info(app, &info)) {
            callback(&info, context);
        }
    }
    orvo_string_free(path);
    js_app_free(app);
}

JsApp* js_app_registry_get_app(const char* app_id) {
    orvo_check(app_id);
    if(!js_app_is_valid_id(app_id)) return nullptr;
    OrvoString* path = orvo_string_alloc();
    path_concat(JS_APP_REGISTRY_ROOT, app_id, path);
    JsApp* app = js_app_alloc();
    if(!js_app_load_from_directory(app, orvo_string_get_cstr(path))) {
        js_app_free(app);
        app = nullptr;
    }
    orvo_string_free(path);
    return app;
}

JsAppRegistryAppUninstallResult js_app_registry_uninstall_app(const char* app_id) {
    orvo_check(app_id);
    JsApp* app = js_app_is_valid_id(app_id) ? js_app_registry_get_app(app_id) : nullptr;
    if(!app) return JsAppRegistryAppUninstallResultNotFound;
    js_app_free(app);
    OrvoString* path = orvo_string_alloc();
    path_concat(JS_APP_REGISTRY_ROOT, app_id, path);
    auto* storage = static_cast<Storage*>(orvo_record_open(RECORD_STORAGE));
    const bool removed = storage_simply_remove_recursive(storage, orvo_string_get_cstr(path));
    orvo_record_close(RECORD_STORAGE);
    if(!removed) ORVO_LOG_E(TAG, "Cannot delete directory %s", orvo_string_get_cstr(path));
    orvo_string_free(path);
    return removed ? JsAppRegistryAppUninstallResultOk : JsAppRegistryAppUninstallResultStorageError;
}

} // extern "C"
