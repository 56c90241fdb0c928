// The toolbox's file-operation table over the storage service, and the storage-file forms of
// the digest and CRC functions.
#pragma once

#include "digest_calc.h"
#include "file_ops.h"
#include "crc32_calc.h"

#include <storage.h>

#ifdef __cplusplus
extern "C" {
#endif

/** File operations through the storage client API (handles are storage File objects). */
extern const ToolboxFileOps toolbox_storage_file_ops;

/** A ToolboxFs over the given storage record. */
ToolboxFs toolbox_storage_fs(Storage* storage);

/** CRC-32 of an open file from its start (512-byte chunks, progress after each full chunk). */
uint32_t crc32_calc_file(File* file, FileCrcProgressCb progress_cb, void* context);

/** Digests of the file at `path`, opened on `file` for reading: false when it cannot be opened
 * (its error goes to file_error, optional) or a read fails; the file is closed afterwards. */
bool md5_calc_file(File* file, const char* path, unsigned char* output, FS_Error* file_error);
bool md5_string_calc_file(File* file, const char* path, OrvoString* output, FS_Error* file_error);
bool sha256_calc_file(File* file, const char* path, unsigned char* output, FS_Error* file_error);
bool sha256_string_calc_file(File* file, const char* path, OrvoString* output, FS_Error* file_error);

#ifdef __cplusplus
}
#endif
