#include "update_util.h"

#include <core/check.h>
#include <core/log.h>
#include <orvo_hal_version.h>
#include <storage.h>
#include <toolbox/json_helper.h>
#include <toolbox/storage_file_ops.h>

#include <cjson/cJSON.h>

#include <core/record.h>
#include <memory>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* kTag = "UpdateFmt";

struct CJsonDeleter {
    void operator()(cJSON* json) const {
        cJSON_Delete(json);
    }
};
using JsonPtr = std::unique_ptr<cJSON, CJsonDeleter>;

const char* string_member(const cJSON* object, const char* name) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
    return cJSON_IsString(item) && item->valuestring ? item->valuestring : nullptr;
}

// A JSON number as an unsigned 32-bit value; anything that is not a whole number in range is 0.
uint32_t u32_member(const cJSON* object, const char* name) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
    if(!cJSON_IsNumber(item)) return 0;
    const double v = item->valuedouble;
    if(!(v >= 0) || v > 4294967295.0 || std::floor(v) != v) return 0;
    return static_cast<uint32_t>(v);
}

} // namespace

// ---- Directory document --------------------------------------------------------------------------

extern "C" void update_metadata_init(UpdateMetadata* m) {
    orvo_check(m);
    m->url = orvo_string_alloc();
    m->id = orvo_string_alloc();
    m->version = orvo_string_alloc();
    m->sha256 = orvo_string_alloc();
    m->changelog = orvo_string_alloc();
}

extern "C" void update_metadata_clear(UpdateMetadata* m) {
    orvo_check(m);
    for(OrvoString** s : {&m->url, &m->id, &m->version, &m->sha256, &m->changelog}) {
        if(*s) orvo_string_free(*s);
        *s = nullptr;
    }
}

extern "C" bool update_parser_parse_document(const char* text, size_t length, const char* channel_id,
                                             const char* file_type, const char* target_text, UpdateMetadata* metadata) {
    orvo_check(text && channel_id && file_type && target_text && metadata);
    JsonPtr root(cJSON_ParseWithLength(text, length));
    if(!cJSON_IsObject(root.get())) return false;
    const cJSON* channels = cJSON_GetObjectItemCaseSensitive(root.get(), "channels");
    if(!cJSON_IsArray(channels)) return false;
    bool picked = false;
    const cJSON* channel = nullptr;
    cJSON_ArrayForEach(channel, channels) {
        if(!cJSON_IsObject(channel)) continue;
        const char* id = string_member(channel, "id");
        if(!id || std::strcmp(id, channel_id) != 0) continue;
        ORVO_LOG_D(kTag, "Found update channel: %s", id);
        const cJSON* versions = cJSON_GetObjectItemCaseSensitive(channel, "versions");
        if(!cJSON_IsArray(versions)) return false;
        const cJSON* version = nullptr;
        cJSON_ArrayForEach(version, versions) {
            if(!cJSON_IsObject(version)) continue;
            const char* version_text = string_member(version, "version");
            const char* changelog = string_member(version, "changelog");
            const cJSON* files = cJSON_GetObjectItemCaseSensitive(version, "files");
            if(!version_text || !changelog || !cJSON_IsArray(files)) continue;
            const cJSON* file = nullptr;
            cJSON_ArrayForEach(file, files) {
                if(!cJSON_IsObject(file)) continue;
                const char* target = string_member(file, "target");
                const char* url = string_member(file, "url");
                const char* type = string_member(file, "type");
                const char* sha = string_member(file, "sha256");
                if(!target || !url || !type || !sha) continue;
                if(std::strcmp(target, target_text) != 0 || std::strcmp(type, file_type) != 0) continue;
                orvo_string_set_str(metadata->id, id);
                orvo_string_set_str(metadata->version, version_text);
                orvo_string_set_str(metadata->url, url);
                orvo_string_set_str(metadata->sha256, sha);
                orvo_string_set_str(metadata->changelog, changelog);
                ORVO_LOG_D(kTag, "Found update ID: %s", id);
                ORVO_LOG_D(kTag, "Found update version: %s", version_text);
                ORVO_LOG_D(kTag, "Found update URL: %s", url);
                ORVO_LOG_D(kTag, "Found update SHA256: %s", sha);
                picked = true;
                break;
            }
        }
        break; // the first matching channel ends the search
    }
    return picked;
}

extern "C" bool update_parser_metadata_parse_file(Storage* storage, const char* path, const char* channel_id,
                                                  const char* file_type, UpdateMetadata* metadata) {
    orvo_check(storage && path && channel_id && file_type && metadata);
    File* file = storage_file_alloc(storage);
    bool ok = false;
    if(!storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        ORVO_LOG_E(kTag, "Failed to open file: %s", path);
    } else {
        const uint64_t size = storage_file_size(file);
        if(size == 0 || size > UPDATE_DIRECTORY_SIZE_MAX) {
            ORVO_LOG_E(kTag, "Directory file %s has %llu bytes (1..%u allowed)", path,
                       static_cast<unsigned long long>(size), UPDATE_DIRECTORY_SIZE_MAX);
        } else {
            std::string text(static_cast<size_t>(size), '\0');
            if(storage_file_read(file, text.data(), text.size()) == text.size()) {
                char target[8];
                snprintf(target, sizeof(target), "k%u", static_cast<unsigned>(orvo_hal_version_get_hw_target()));
                ok = update_parser_parse_document(text.data(), text.size(), channel_id, file_type, target, metadata);
            }
        }
    }
    storage_file_close(file);
    storage_file_free(file);
    return ok;
}

// ---- Manifest ------------------------------------------------------------------------------------

struct UpdateManifest {
    uint32_t version = 0;
    uint32_t updater_stage_crc32 = 0;
    std::string paths[UpdateManifestPathCount];
    std::string update_name;
    uint32_t security_flags = 0;
    uint32_t target = 0;
};

extern "C" UpdateManifest* updater_manifest_alloc(void) {
    return new UpdateManifest();
}

extern "C" void updater_manifest_free(UpdateManifest* manifest) {
    delete manifest;
}

extern "C" bool updater_manifest_init_from_memory(UpdateManifest* manifest, const char* text, size_t length) {
    orvo_check(manifest && text && length);
    JsonPtr root(cJSON_ParseWithLength(text, length));
    if(!cJSON_IsObject(root.get())) return false;
    static const char* const kPathKeys[UpdateManifestPathCount] = {
        "updater_stage", "updater_resources", "updater_sil_fw", "updater_sil_radio_fw", "updater_dfu",
    };
    manifest->version = u32_member(root.get(), "version");
    manifest->target = u32_member(root.get(), "target");
    manifest->updater_stage_crc32 = u32_member(root.get(), "updater_stage_crc32");
    manifest->security_flags = u32_member(root.get(), "security_flags");
    for(size_t i = 0; i < UpdateManifestPathCount; i++) {
        const char* s = string_member(root.get(), kPathKeys[i]);
        manifest->paths[i] = s ? s : "";
    }
    const char* name = string_member(root.get(), "update_name");
    manifest->update_name = name ? name : "";
    return true;
}

extern "C" bool updater_manifest_init_from_file(UpdateManifest* manifest, File* file) {
    orvo_check(manifest && file);
    const uint64_t size = storage_file_size(file);
    if(size == 0 || size > UPDATE_MANIFEST_SIZE_MAX) return false;
    std::string text(static_cast<size_t>(size), '\0');
    if(storage_file_read(file, text.data(), text.size()) != text.size()) return false;
    return updater_manifest_init_from_memory(manifest, text.data(), text.size());
}

extern "C" void updater_manifest_prefix_paths(UpdateManifest* manifest, const char* folder) {
    orvo_check(manifest && folder);
    std::string base = folder;
    while(!base.empty() && base.back() == '/') base.pop_back();
    for(std::string& p : manifest->paths) {
        if(p.empty()) continue;
        size_t start = 0;
        while(start < p.size() && p[start] == '/') start++;
        p = base + "/" + p.substr(start);
    }
}

extern "C" const char* updater_manifest_get_path(const UpdateManifest* manifest, UpdateManifestPath path) {
    orvo_check(manifest && path < UpdateManifestPathCount);
    return manifest->paths[path].c_str();
}
extern "C" const char* updater_manifest_get_name(const UpdateManifest* manifest) {
    orvo_check(manifest);
    return manifest->update_name.c_str();
}
extern "C" uint32_t updater_manifest_get_version(const UpdateManifest* manifest) {
    orvo_check(manifest);
    return manifest->version;
}
extern "C" uint32_t updater_manifest_get_target(const UpdateManifest* manifest) {
    orvo_check(manifest);
    return manifest->target;
}
extern "C" uint32_t updater_manifest_get_updater_stage_crc32(const UpdateManifest* manifest) {
    orvo_check(manifest);
    return manifest->updater_stage_crc32;
}
extern "C" uint32_t updater_manifest_get_security_flags(const UpdateManifest* manifest) {
    orvo_check(manifest);
    return manifest->security_flags;
}

// ---- Validation ----------------------------------------------------------------------------------

extern "C" const char* update_config_validation_get_error_str(UpdateConfigValidation validation) {
    static const char* const kTexts[] = {
        "OK",
        "Manifest path invalid",
        "Manifest folder not found",
        "Manifest invalid",
        "Stage missing",
        "Stage integrity error",
        "Manifest pointer create error",
        "Manifest pointer check error",
        "Target mismatch",
        "Outdated manifest version",
        "Unspecified error",
    };
    return validation <= UpdateConfigValidationUnspecifiedError ? kTexts[validation] : "Unknown error code";
}

struct UpdateConfig {
    Storage* storage;
    File* file;
    UpdateManifest* manifest;
};

extern "C" UpdateConfig* update_config_alloc(void) {
    auto* config = new UpdateConfig();
    config->storage = static_cast<Storage*>(orvo_record_open(RECORD_STORAGE));
    config->file = storage_file_alloc(config->storage);
    config->manifest = updater_manifest_alloc();
    return config;
}

extern "C" void update_config_free(UpdateConfig* config) {
    if(!config) return;
    storage_file_free(config->file);
    updater_manifest_free(config->manifest);
    orvo_record_close(RECORD_STORAGE);
    delete config;
}

extern "C" const UpdateManifest* update_config_get_manifest(const UpdateConfig* config) {
    orvo_check(config);
    return config->manifest;
}

extern "C" UpdateConfigValidation update_config_load(UpdateConfig* config, const char* manifest_path) {
    return update_config_load_for_target(config, manifest_path, orvo_hal_version_get_hw_target());
}

extern "C" UpdateConfigValidation update_config_load_for_target(UpdateConfig* config, const char* manifest_path,
                                                                uint32_t device_target) {
    orvo_check(config && manifest_path);
    File* file = config->file;
    if(!storage_file_open(file, manifest_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        storage_file_close(file);
        ORVO_LOG_E(kTag, "Failed to open manifest '%s'", manifest_path);
        return UpdateConfigValidationManifestPathInvalid;
    }
    *config->manifest = UpdateManifest();
    const bool read = updater_manifest_init_from_file(config->manifest, file);
    storage_file_close(file);
    if(!read) {
        ORVO_LOG_E(kTag, "Failed to read manifest '%s'", manifest_path);
        return UpdateConfigValidationManifestInvalid;
    }
    std::string folder = manifest_path;
    const size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash);
    updater_manifest_prefix_paths(config->manifest, folder.c_str());
    const char* stage = updater_manifest_get_path(config->manifest, UpdateManifestPathStage);
    ORVO_LOG_I(kTag, "Updater stage from manifest: %s", stage);
    if(config->manifest->version != UPDATE_MANIFEST_FORMAT_VERSION) {
        ORVO_LOG_E(kTag, "Manifest version mismatch: expected %d, got %lu", UPDATE_MANIFEST_FORMAT_VERSION,
                   static_cast<unsigned long>(config->manifest->version));
        return UpdateConfigValidationOutdatedManifestVersion;
    }
    // The whole number is compared: a target of 277 is not target 21.
    if(config->manifest->target != device_target) {
        ORVO_LOG_E(kTag, "Target mismatch: manifest for '%u', device is '%u'",
                   static_cast<unsigned>(config->manifest->target), static_cast<unsigned>(device_target));
        return UpdateConfigValidationTargetMismatch;
    }
    if(stage[0] == '\0') {
        ORVO_LOG_E(kTag, "Stage path is empty in manifest");
        return UpdateConfigValidationStageMissing;
    }
    if(!storage_file_open(file, stage, FSAM_READ, FSOM_OPEN_EXISTING)) {
        storage_file_close(file);
        ORVO_LOG_E(kTag, "Failed to open stage file %s", stage);
        return UpdateConfigValidationStageMissing;
    }
    const uint32_t crc = crc32_calc_file(file, nullptr, nullptr);
    storage_file_close(file);
    if(crc != config->manifest->updater_stage_crc32) {
        ORVO_LOG_E(kTag, "Stage %s CRC mismatch: expected %08lX, got %08lX", stage,
                   static_cast<unsigned long>(config->manifest->updater_stage_crc32), static_cast<unsigned long>(crc));
        return UpdateConfigValidationStageIntegrityError;
    }
    return UpdateConfigValidationOK;
}

extern "C" bool update_config_write_pointer_file(Storage* storage, const char* manifest_path) {
    orvo_check(storage && manifest_path);
    ORVO_LOG_D(kTag, "Saving '%s' to pointer file", manifest_path);
    if(!storage_file_exists(storage, manifest_path)) {
        ORVO_LOG_E(kTag, "Manifest path '%s' does not exist", manifest_path);
        return false;
    }
    File* file = storage_file_alloc(storage);
    bool ok = false;
    if(!storage_file_open(file, UPDATE_POINTER_PATH, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
        ORVO_LOG_E(kTag, "Failed to open pointer file %s for writing: %s", UPDATE_POINTER_PATH,
                   storage_file_get_error_desc(file));
    } else {
        const size_t length = std::strlen(manifest_path);
        ok = storage_file_write(file, manifest_path, length) == length;
        if(!ok) {
            ORVO_LOG_E(kTag, "Failed to write to pointer file %s: %s", UPDATE_POINTER_PATH,
                       storage_file_get_error_desc(file));
        }
    }
    storage_file_close(file);
    storage_file_free(file);
    return ok;
}

// ---- Session file --------------------------------------------------------------------------------

namespace {

// Whether the network image must be installed: also when either version cannot be read.
bool nwp_image_must_be_installed(Storage* storage, const char* path, const char* running) {
    if(!running) return true;
    OrvoString* image = orvo_string_alloc();
    const bool read = updater_rps_read_version_text(storage, path, image);
    const bool differs = !read || std::strcmp(orvo_string_get_cstr(image), running) != 0;
    orvo_string_free(image);
    return differs;
}

} // namespace

extern "C" void updater_session_config_compose(Storage* storage, const UpdateManifest* manifest,
                                               const char* running_nwp_version, UpdaterSessionConfig* config) {
    orvo_check(storage && manifest && config);
    config->do_update_u5_firmware = !manifest->paths[UpdateManifestPathDfu].empty();
    config->do_update_917_firmware = !manifest->paths[UpdateManifestPath917].empty();
    const std::string& radio = manifest->paths[UpdateManifestPath917Radio];
    config->do_update_917_radio_stack =
        !radio.empty() && nwp_image_must_be_installed(storage, radio.c_str(), running_nwp_version);
    config->do_update_resources = !manifest->paths[UpdateManifestPathResources].empty();
}

extern "C" bool updater_session_config_save(const UpdaterSessionConfig* config) {
    orvo_check(config);
    JsonConfig* json = json_config_alloc();
    bool ok = json_config_open(json, UPDATE_SESSION_PATH) != JsonConfigStatusError;
    ok = ok && json_config_write_bool(json, "do_update_u5_firmware", config->do_update_u5_firmware) == JsonConfigStatusOk;
    ok = ok &&
         json_config_write_bool(json, "do_update_917_firmware", config->do_update_917_firmware) == JsonConfigStatusOk;
    ok = ok && json_config_write_bool(json, "do_update_917_radio_stack", config->do_update_917_radio_stack) ==
                   JsonConfigStatusOk;
    ok = ok && json_config_write_bool(json, "do_update_resources", config->do_update_resources) == JsonConfigStatusOk;
    const bool written = json_config_free(json) == JsonConfigStatusOk;
    return ok && written;
}

extern "C" bool updater_session_config_delete(Storage* storage) {
    orvo_check(storage);
    const FS_Error error = storage_common_remove(storage, UPDATE_SESSION_PATH);
    return error == FSE_OK || error == FSE_NOT_EXIST;
}

// ---- Co-processor network image version ----------------------------------------------------------

extern "C" bool updater_rps_read_version(File* file, UpdaterRpsFwVersion* version, UpdaterRpsExtFwVersion* ext) {
    orvo_check(file && version && ext);
    uint8_t a[4];
    uint8_t b[4];
    if(!storage_file_seek(file, 12, true) || storage_file_read(file, a, 4) != 4) return false;
    if(!storage_file_seek(file, 44, true) || storage_file_read(file, b, 4) != 4) return false;
    *version = {a[0], a[1], a[2], a[3]};
    *ext = {b[0], b[1], b[2], b[3]};
    return true;
}

extern "C" void sl_rps_format_nwp_version(const SlRpsNwpVersion* v, OrvoString* out) {
    orvo_check(v && out);
    orvo_string_printf(out, "%x%x.%u.%u.%u.%u.%u.%u", v->chip_id, v->rom_id, v->major, v->minor, v->security, v->patch,
                       v->customer_id, v->build);
}

extern "C" bool updater_rps_read_version_text(Storage* storage, const char* path, OrvoString* out) {
    orvo_check(storage && path && out);
    File* file = storage_file_alloc(storage);
    bool ok = false;
    if(storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        UpdaterRpsFwVersion v;
        UpdaterRpsExtFwVersion e;
        if(updater_rps_read_version(file, &v, &e)) {
            const SlRpsNwpVersion nwp = {v.major,    v.minor,  e.patch,   v.build,
                                         v.security, e.rom_id, e.chip_id, e.customer_id};
            sl_rps_format_nwp_version(&nwp, out);
            ok = true;
        }
    }
    storage_file_close(file);
    storage_file_free(file);
    return ok;
}
