// The installed apps' list from the card: folders under the root whose manifest names them.
#include "js_app_registry.h"

#include <storage.h>

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>

#include <cJSON.h>

#include <string>
#include <vector>

#define TAG "JsAppRegistry"

namespace {

// One app folder: the manifest's identifier, name and debug mark, the entry script and the icons.
struct LoadedApp {
    // These are copies of their own: the cJSON tree is deleted before load() returns, and
    // JsAppInfo merely points into these strings.
    std::string id;
    std::string name;
    bool is_debug = false;
    std::string entry;
    std::string front_icon;
    std::string back_icon;
};

// Returns true only with the whole file in text. When the stat fails nothing is logged, so a
// folder without a manifest is passed over silently.
bool read_manifest(Storage* storage, const std::string& path, std::string* text) {
    FileInfo info{};
    if(storage_common_stat(storage, path.c_str(), &info) != FSE_OK) return false;
    // Checked before the buffer is sized, so no more than JS_APP_MANIFEST_SIZE_MAX bytes are ever
    // allocated here. A file of exactly that size is accepted.
    if(file_info_is_dir(&info) || info.size == 0 || info.size > JS_APP_MANIFEST_SIZE_MAX) {
        ORVO_LOG_E(TAG, "File %s is not a usable manifest", path.c_str());
        return false;
    }
    text->resize(info.size);
    File* file = storage_file_alloc(storage);
    // A short read counts as a failure, otherwise the tail of text would be zero bytes handed to
    // the parser.
    bool ok = storage_file_open(file, path.c_str(), FSAM_READ, FSOM_OPEN_EXISTING) &&
              storage_file_read(file, text->data(), text->size()) == text->size();
    storage_file_close(file);
    storage_file_free(file);
    if(!ok) ORVO_LOG_E(TAG, "Failed to read file %s", path.c_str());
    return ok;
}

std::string icon_or(Storage* storage, const std::string& path, const char* fallback) {
    return storage_file_exists(storage, path.c_str()) ? path : std::string(fallback);
}

// On false the app must be thrown away: when just the entry script is missing, id, name and
// is_debug have already been filled in.
bool load(Storage* storage, const std::string& folder, const char* folder_name, LoadedApp* app) {
    std::string text;
    if(!read_manifest(storage, folder + "/" + JS_APP_MANIFEST_PATH, &text)) return false;
    cJSON* root = cJSON_ParseWithLength(text.data(), text.size());
    if(!root) {
        ORVO_LOG_E(TAG, "Failed to parse file %s/%s", folder.c_str(), JS_APP_MANIFEST_PATH);
        return false;
    }
    // Keys match by exact case, so "ID" is not found. A missing key gives a null item, which the
    // cJSON_Is calls below answer with false.
    const cJSON* id = cJSON_GetObjectItemCaseSensitive(root, "id");
    const cJSON* name = cJSON_GetObjectItemCaseSensitive(root, "name");
    const cJSON* debug = cJSON_GetObjectItemCaseSensitive(root, "debug");
    // The order matters: valuestring may be read only once the item is known to be a string.
    bool ok = cJSON_IsString(id) && js_app_is_valid_id(id->valuestring) && cJSON_IsString(name);
    if(!ok) ORVO_LOG_E(TAG, "Missing or invalid id or name in %s", folder.c_str());
    // The folder must be named after the identifier.
    ok = ok && std::string(folder_name) == id->valuestring;
    if(ok) {
        app->id = id->valuestring;
        app->name = name->valuestring;
        // The key is optional, and anything but a JSON true, such as 1 or "true", gives false.
        app->is_debug = cJSON_IsBool(debug) && cJSON_IsTrue(debug);
    }
    // Deleting the tree frees id and name with it, so everything needed from them is copied above.
    cJSON_Delete(root);
    if(!ok) return false;
    app->entry = folder + "/" + JS_APP_ENTRY_SCRIPT_PATH;
    if(!storage_file_exists(storage, app->entry.c_str())) return false;
    app->front_icon = icon_or(storage, folder + "/" + JS_APP_FRONT_ICON_PATH, JS_APP_UNKNOWN_FRONT_ICON);
    app->back_icon = icon_or(storage, folder + "/" + JS_APP_BACK_ICON_PATH, JS_APP_UNKNOWN_BACK_ICON);
    return true;
}

} // namespace

extern "C" {

// As a slash is refused and a dot may not come first, a valid identifier is a single path
// component and can be neither "." nor "..".
bool js_app_is_valid_id(const char* app_id) {
    if(!app_id || app_id[0] == '\0' || app_id[0] == '.') return false;
    size_t length = 0;
    for(; app_id[length] != '\0'; length++) {
        // Reached only for a character that is not the end: with 32 characters the loop stops at
        // index 32 on the terminator, with 33 this test fails the text there.
        if(length >= JS_APP_ID_LENGTH_MAX) return false;
        const char c = app_id[length];
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                             c == '-' || c == '.';
        if(!allowed) return false;
    }
    return true;
}

// If the root cannot be opened, the list of folders stays empty and the callback is not called.
void js_app_registry_list_apps(JsAppRegistryListCallback callback, void* context) {
    orvo_check(callback);
    auto* storage = static_cast<Storage*>(orvo_record_open(RECORD_STORAGE));
    // The folder names first: the callback may use the card itself.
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

    for(const std::string& folder_name : folders) {
        LoadedApp app;
        if(!load(storage, std::string(JS_APP_REGISTRY_ROOT) + "/" + folder_name, folder_name.c_str(), &app)) continue;
        // Zeroed for each app, so version, api_version and heap_size reach the callback as 0.
        JsAppInfo info{};
        // The pointers from here on borrow from app, which is destroyed at the end of this round,
        // so a callback that keeps a text must copy it.
        info.manifest.id = app.id.c_str();
        info.manifest.name = app.name.c_str();
        info.manifest.description = "";
        info.manifest.author = "";
        info.manifest.is_debug = app.is_debug;
        info.path.entry = app.entry.c_str();
        info.path.icon.front = app.front_icon.c_str();
        info.path.icon.back = app.back_icon.c_str();
        callback(&info, context);
    }
    // Closed after the last callback, since load() needs storage in every round.
    orvo_record_close(RECORD_STORAGE);
}

} // extern "C"
