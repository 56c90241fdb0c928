// The app manifest "appmeta/manifest.json": reading, checking and the parsed values.
#include "js_app.h"

#include <storage.h>

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>

#include <cJSON.h>

#include <cmath>
#include <vector>

#define TAG "JsAppManifest"

struct JsAppManifest {
    cJSON* parsed_json;
    JsAppManifestInfo info;
};

namespace {

bool read_file(const char* file_path, std::vector<char>* data) {
    auto* storage = static_cast<Storage*>(orvo_record_open(RECORD_STORAGE));
    bool ok = false;
    FileInfo info{};
    if(storage_common_stat(storage, file_path, &info) != FSE_OK) {
        ORVO_LOG_W(TAG, "File %s is not present", file_path);
    } else if(file_info_is_dir(&info)) {
        ORVO_LOG_E(TAG, "File path %s is a directory", file_path);
    } else if(info.size == 0) {
        ORVO_LOG_E(TAG, "File %s is empty", file_path);
    } else if(info.size > JS_APP_MANIFEST_SIZE_MAX) {
        ORVO_LOG_E(TAG, "File %s is too big", file_path);
    } else {
        File* file = storage_file_alloc(storage);
        if(!storage_file_open(file, file_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
            ORVO_LOG_E(TAG, "Failed to open file %s for reading", file_path);
        } else {
            data->resize(info.size);
            ok = storage_file_read(file, data->data(), data->size()) == data->size();
            if(!ok) ORVO_LOG_E(TAG, "Failed to read file %s", file_path);
        }
        storage_file_close(file);
        storage_file_free(file);
    }
    orvo_record_close(RECORD_STORAGE);
    return ok;
}

bool missing(const char* key) {
    ORVO_LOG_E(TAG, "Missing or invalid value: %s", key);
    return false;
}

bool read_version(const cJSON* root, const char* key, SemVer* out) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, key);
    if(!cJSON_IsString(item) || !semver_parse(out, item->valuestring)) return missing(key);
    return true;
}

const char* optional_text(const cJSON* root, const char* key) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, key);
    return cJSON_IsString(item) ? item->valuestring : "";
}

bool check(const cJSON* root, JsAppManifestInfo* info) {
    if(!cJSON_IsObject(root)) return missing("format_version");
    const cJSON* format = cJSON_GetObjectItemCaseSensitive(root, "format_version");
    if(!cJSON_IsNumber(format)) return missing("format_version");
    if(format->valuedouble != JS_APP_FORMAT_VERSION) {
        ORVO_LOG_W(TAG, "Unknown format version: %lu",
                   static_cast<unsigned long>(
                       format->valuedouble > 0 && format->valuedouble < 4294967295.0 ? format->valuedouble : 0));
    }
    const cJSON* id = cJSON_GetObjectItemCaseSensitive(root, "id");
    if(!cJSON_IsString(id)) return missing("id");
    if(!js_app_is_valid_id(id->valuestring)) {
        ORVO_LOG_E(TAG, "Invalid %s value: %s", "id", id->valuestring);
        return false;
    }
    info->id = id->valuestring;
    const cJSON* name = cJSON_GetObjectItemCaseSensitive(root, "name");
    if(!cJSON_IsString(name)) return missing("name");
    info->name = name->valuestring;
    if(!read_version(root, "version", &info->version)) return false;
    if(!read_version(root, "api_version", &info->api_version)) return false;
    info->description = optional_text(root, "description");
    info->author = optional_text(root, "author");
    const cJSON* heap = cJSON_GetObjectItemCaseSensitive(root, "heap_size_kib");
    double kib = JS_APP_HEAP_SIZE_KIB_DEFAULT;
    if(cJSON_IsNumber(heap)) {
        kib = std::trunc(heap->valuedouble);
        if(!(kib >= 1 && kib <= JS_APP_HEAP_SIZE_KIB_MAX)) return missing("heap_size_kib");
    }
    info->heap_size = static_cast<uint32_t>(kib) * 1024u;
    const cJSON* debug = cJSON_GetObjectItemCaseSensitive(root, "debug");
    info->is_debug = cJSON_IsBool(debug) && cJSON_IsTrue(debug);
    return true;
}

} // namespace

extern "C" {

JsAppManifest* js_app_manifest_alloc(void) {
    return new JsAppManifest();
}

void js_app_manifest_free(JsAppManifest* manifest) {
    orvo_check(manifest);
    js_app_manifest_reset(manifest);
    delete manifest;
}

void js_app_manifest_reset(JsAppManifest* manifest) {
    orvo_check(manifest);
    if(manifest->parsed_json) cJSON_Delete(manifest->parsed_json);
    manifest->parsed_json = nullptr;
    manifest->info = JsAppManifestInfo{};
}

bool js_app_manifest_parse_data(JsAppManifest* manifest, const char* data, size_t length) {
    orvo_check(manifest && data);
    orvo_check(!manifest->parsed_json);
    cJSON* root = cJSON_ParseWithLength(data, length);
    if(!root) return false;
    JsAppManifestInfo info{};
    if(!check(root, &info)) {
        cJSON_Delete(root);
        return false;
    }
    manifest->parsed_json = root;
    manifest->info = info;
    return true;
}

bool js_app_manifest_load_from_file(JsAppManifest* manifest, const char* file_path) {
    orvo_check(manifest && file_path);
    js_app_manifest_reset(manifest);
    std::vector<char> data;
    if(!read_file(file_path, &data)) return false;
    if(!js_app_manifest_parse_data(manifest, data.data(), data.size())) {
        ORVO_LOG_E(TAG, "Failed to parse file %s", file_path);
        return false;
    }
    return true;
}

bool js_app_manifest_get_info(const JsAppManifest* manifest, JsAppManifestInfo* info) {
    orvo_check(manifest && info);
    if(!manifest->parsed_json) return false;
    *info = manifest->info;
    return true;
}

} // extern "C"
