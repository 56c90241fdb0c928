// Update boot path: from the pointer file to the updater stage in SRAM. Every failure returns,
// and main resets the chip into a normal start (the boot mode is Normal again by then).
#include "boot_update.h"

#include <core/log.h>
#include <core/string.h>
#include <ff_host.h>
#include <fatfs.h>
#include <orvo_hal_cortex.h>
#include <orvo_hal_sdmmc.h>
#include <toolbox/crc32_calc.h>
#include <update_util.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct MountPoint {
    FATFS fs;
    char path[256];
};

constexpr const char* kTag = "UpdateBoot";

MountPoint* g_mount_point[2] = {nullptr, nullptr};

bool read_file(const char* path, size_t min_size, size_t max_size, std::vector<uint8_t>& out) {
    FIL file;
    if(f_open(&file, path, FA_READ) != FR_OK) return false;
    const uint64_t size = f_size(&file);
    bool ok = size >= min_size && size <= max_size;
    if(ok) {
        out.resize(static_cast<size_t>(size));
        uint32_t got = 0;
        ok = f_read(&file, out.data(), static_cast<uint32_t>(out.size()), &got) == FR_OK && got == out.size();
    }
    f_close(&file);
    return ok;
}

// Whether path lies inside folder (whole path segments: "/ext/update" is not "/ext/updates").
bool is_below(const std::string& path, const char* folder) {
    const size_t n = std::strlen(folder);
    return path.size() > n + 1 && path.compare(0, n, folder) == 0 && path[n] == '/';
}

} // namespace

extern "C" {

void platform_boot_update_sys_init(void) {
    orvo_hal_sdmmc_init(false);
    for(size_t i = 0; i < 2; i++) {
        g_mount_point[i] = new MountPoint();
        fatfs_init(g_mount_point[i]->path, i);
    }
}

void platform_boot_update_sys_deinit(void) {
    for(int i = 1; i >= 0; i--) {
        if(!g_mount_point[i]) continue;
        f_mount(nullptr, g_mount_point[i]->path, 0);
        delete g_mount_point[i];
        g_mount_point[i] = nullptr;
    }
}

bool platform_boot_update_mount_fs(void) {
    if(orvo_hal_sdmmc_init_card() != OrvoHalSdErrorNone) return false;
    for(MountPoint* mp : g_mount_point) {
        if(f_mount(&mp->fs, mp->path, 1) != FR_OK) return false;
    }
    for(MountPoint* mp : g_mount_point) {
        uint32_t clusters = 0;
        FATFS* fs = nullptr;
        if(f_getfree(mp->path, &clusters, &fs) != FR_OK) return false;
    }
    return true;
}

OrvoString* platform_boot_read_manifest_path(const char* pointer_file) {
    std::vector<uint8_t> data;
    if(!read_file(pointer_file, 1, 255, data)) return nullptr;
    const std::string text(data.begin(), data.end());
    // The pointer may only lead into the update folder or the recovery bundle's folder; a
    // pointer elsewhere (or one that climbs out with "..") is not followed
    if(text.find("/../") != std::string::npos || text.find('\0') != std::string::npos) return nullptr;
    if(!is_below(text, UPDATE_FOLDER) && !is_below(text, UPDATE_RECOVERY_FOLDER)) return nullptr;
    // "/ext/..." is volume 1, "/bkp/..." volume 0
    const std::string mapped = (text.compare(0, 4, "/ext") == 0 ? "1:/" : "0:/") + text.substr(4);
    return orvo_string_alloc_set_str(mapped.c_str());
}

UpdateManifest* platform_boot_load_update_config(const char* path) {
    std::vector<uint8_t> data;
    if(!read_file(path, 1, 2047, data)) return nullptr;
    data.push_back('\0');
    UpdateManifest* manifest = updater_manifest_alloc();
    if(!updater_manifest_init_from_memory(manifest, reinterpret_cast<const char*>(data.data()), data.size() - 1)) {
        updater_manifest_free(manifest);
        return nullptr;
    }
    return manifest;
}

bool platform_boot_load_and_verify_stage(const UpdateManifest* manifest, uint8_t** buffer, size_t* size) {
    const char* stage = updater_manifest_get_path(manifest, UpdateManifestPathStage);
    if(stage[0] == '\0') return false;
    std::vector<uint8_t> data;
    if(!read_file(stage, 1, 2097152, data)) return false;
    if(crc32_calc_buffer(0, data.data(), data.size()) != updater_manifest_get_updater_stage_crc32(manifest)) {
        return false;
    }
    *buffer = static_cast<uint8_t*>(std::malloc(data.size()));
    std::memcpy(*buffer, data.data(), data.size());
    *size = data.size();
    return true;
}

void platform_boot_jump_to_stage(uint8_t* buffer, size_t size) {
    orvo_hal_cortex_load_sram(buffer, size);
    std::free(buffer);
    orvo_hal_cortex_jump(OrvoHalCortexJumpSRAM);
}

// On the board nothing reaches a console this early; the simulated device has its boot console,
// so the reason of a normal start is told there.
static void skipped(const char* reason) {
    ORVO_LOG_W(kTag, "No update started (%s): resetting into Normal", reason);
}

void platform_boot_exec_update(OrvoString** manifest_path, bool* mounted) {
    *mounted = platform_boot_update_mount_fs();
    if(!*mounted) return skipped("card not mounted");
    *manifest_path = platform_boot_read_manifest_path("1:/.sys_update.txt");
    if(!*manifest_path) return skipped("no usable pointer file");
    const char* path = orvo_string_get_cstr(*manifest_path);
    UpdateManifest* manifest = platform_boot_load_update_config(path);
    if(!manifest) return skipped("no usable manifest");
    const std::string folder(path, std::strrchr(path, '/') - path);
    updater_manifest_prefix_paths(manifest, folder.c_str());
    uint8_t* buffer = nullptr;
    size_t size = 0;
    if(platform_boot_load_and_verify_stage(manifest, &buffer, &size)) {
        updater_manifest_free(manifest);
        platform_boot_jump_to_stage(buffer, size); // does not return when the stage runs
        return skipped("the stage did not start");
    }
    updater_manifest_free(manifest);
    skipped("stage missing or damaged");
}

void platform_boot_to_update(void) {
    platform_boot_update_sys_init();
    OrvoString* manifest_path = nullptr;
    bool mounted = false;
    platform_boot_exec_update(&manifest_path, &mounted);
    if(mounted) platform_boot_update_sys_deinit();
    if(manifest_path) orvo_string_free(manifest_path);
}

} // extern "C"
