// One app folder loaded into memory, and the identifier rule.
#include "js_app.h"

#include <storage.h>
#include <toolbox/path.h>

#include <core/check.h>
#include <core/record.h>

#include <cstring>

struct JsApp {
    JsAppManifest* manifest;
    OrvoString* front_icon_path;
    OrvoString* back_icon_path;
    OrvoString* entry_script_path;
};

namespace {

void path_or(Storage* storage, const char* dir_path, const char* relative, const char* fallback, OrvoString* out) {
    path_concat(dir_path, relative, out);
    if(!storage_file_exists(storage, orvo_string_get_cstr(out))) orvo_string_set_str(out, fallback);
}

} // namespace

extern "C" {

bool js_app_is_valid_id(const char* app_id) {
    if(!app_id) return false;
    // Measured with a bound: a text of 33 characters or more is invalid.
    const size_t length = strnlen(app_id, JS_APP_ID_LENGTH_MAX + 1);
    if(length == 0 || length > JS_APP_ID_LENGTH_MAX || app_id[0] == '.') return false;
    for(size_t i = 0; i < length; i++) {
        const char c = app_id[i];
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                             c == '-' || c == '.';
        if(!allowed) return false;
    }
    return true;
}

JsApp* js_app_alloc(void) {
    auto* app = new JsApp();
    app->manifest = js_app_manifest_alloc();
    app->front_icon_path = orvo_string_alloc();
    app->back_icon_path = orvo_string_alloc();
    app->entry_script_path = orvo_string_alloc();
    return app;
}

void js_app_free(JsApp* app) {
    orvo_check(app);
    js_app_manifest_free(app->manifest);
    orvo_string_free(app->front_icon_path);
    orvo_string_free(app->back_icon_path);
    orvo_string_free(app->entry_script_path);
    delete app;
}

bool js_app_load_from_directory(JsApp* app, const char* dir_path) {
    orvo_check(app && dir_path);
    OrvoString* path = orvo_string_alloc();
    path_concat(dir_path, JS_APP_MANIFEST_PATH, path);
    bool ok = js_app_manifest_load_from_file(app->manifest, orvo_string_get_cstr(path));
    JsAppManifestInfo manifest{};
    if(ok) {
        js_app_manifest_get_info(app->manifest, &manifest);
        // The folder must be named after the identifier (case-sensitive); a mismatch fails silently.
        path_extract_basename(dir_path, path);
        ok = orvo_string_equal_str(path, manifest.id);
    }
    orvo_string_free(path);
    if(!ok) return false;

    auto* storage = static_cast<Storage*>(orvo_record_open(RECORD_STORAGE));
    path_concat(dir_path, JS_APP_ENTRY_SCRIPT_PATH, app->entry_script_path);
    ok = storage_file_exists(storage, orvo_string_get_cstr(app->entry_script_path));
    if(ok) {
        path_or(storage, dir_path, JS_APP_FRONT_ICON_PATH, JS_APP_UNKNOWN_FRONT_ICON, app->front_icon_path);
        path_or(storage, dir_path, JS_APP_BACK_ICON_PATH, JS_APP_UNKNOWN_BACK_ICON, app->back_icon_path);
    }
    orvo_record_close(RECORD_STORAGE);
    return ok;
}

bool js_app_get_info(const JsApp* app, JsAppInfo* info) {
    orvo_check(app && info);
    if(!js_app_manifest_get_info(app->manifest, &info->manifest)) return false;
    info->path.entry = orvo_string_get_cstr(app->entry_script_path);
    info->path.icon.front = orvo_string_get_cstr(app->front_icon_path);
    info->path.icon.back = orvo_string_get_cstr(app->back_icon_path);
    return true;
}

} // extern "C"
