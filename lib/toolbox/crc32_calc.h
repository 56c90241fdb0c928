// CRC-32 (IEEE 802.3 / zlib).
#pragma once

#include "file_ops.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*FileCrcProgressCb)(uint8_t percent, void* context);

/** CRC-32 continuing from `crc` (0 to start). */
uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size);

#define CRC32_CALC_FILE_CHUNK 512

/** CRC of an open file from its start, read in 512-byte chunks; the progress callback
 * (optional) gets the percentage after each chunk that ends on a 512-byte boundary.
 * The storage-file form crc32_calc_file(File*, ...) forwards here. */
uint32_t crc32_calc_fs_file(const ToolboxFs* fs, void* file, FileCrcProgressCb progress_cb, void* context);

#ifdef __cplusplus
}
#endif
