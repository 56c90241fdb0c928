// MD5 and SHA-256 digests of files and memory.
#pragma once

#include "file_ops.h"

#include <core/string.h>

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MD5_DIGEST_SIZE 16
#define SHA256_DIGEST_SIZE 32
#define MD5_CALC_FILE_CHUNK 512
#define SHA256_CALC_FILE_CHUNK 32768

/* File digests: open `path` on `file` for reading; on failure store the file's error in
 * `file_error` (optional) and return false. Otherwise read to the end; a read error makes
 * the result false; the digest of what was read is written to `output` in any case, the
 * file's final error goes to `file_error`, and the file is closed. The storage-file forms
 * md5_calc_file(File*, ...) and sha256_calc_file(File*, ...) forward here. */
bool md5_calc_fs_file(const ToolboxFs* fs, void* file, const char* path, unsigned char* output, int* file_error);
bool md5_string_calc_fs_file(const ToolboxFs* fs, void* file, const char* path, OrvoString* output, int* file_error);
bool sha256_calc_fs_file(const ToolboxFs* fs, void* file, const char* path, unsigned char* output, int* file_error);
bool sha256_string_calc_fs_file(const ToolboxFs* fs, void* file, const char* path, OrvoString* output, int* file_error);

/* Memory. */
void sha256_calc_buffer(const void* buffer, size_t size, unsigned char* output);
void sha256_string_calc_buffer(const void* buffer, size_t size, OrvoString* output);
void md5_calc_buffer(const void* buffer, size_t size, unsigned char* output);

#ifdef __cplusplus
}
#endif
