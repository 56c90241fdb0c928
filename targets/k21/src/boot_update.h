// Update boot path: mounts the card's volumes, follows the pointer file to the manifest, loads the
// updater stage it names, checks its CRC-32, copies it to SRAM and jumps to it.
#pragma once

#include <core/string.h>
#include <update_util.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The whole path; returns only when it could not start the stage (main then resets the chip). */
void platform_boot_to_update(void);

void platform_boot_update_sys_init(void);
void platform_boot_update_sys_deinit(void);
bool platform_boot_update_mount_fs(void);
/** The manifest path of the pointer file as a volume path ("1:/..."), or NULL: the text must be
 * 1..255 bytes and lead below "/ext/update/" or "/bkp/recovery/". */
OrvoString* platform_boot_read_manifest_path(const char* pointer_file);
/** A manifest of 1..2047 bytes, parsed; NULL otherwise. */
UpdateManifest* platform_boot_load_update_config(const char* path);
/** The stage (1 byte to 2 MiB) in a heap buffer when its CRC-32 matches the manifest. */
bool platform_boot_load_and_verify_stage(const UpdateManifest* manifest, uint8_t** buffer, size_t* size);
void platform_boot_jump_to_stage(uint8_t* buffer, size_t size);
void platform_boot_exec_update(OrvoString** manifest_path, bool* mounted);

#ifdef __cplusplus
}
#endif
