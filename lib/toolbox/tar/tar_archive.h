// Tar archives in files: reading plain, gzip- or heatshrink-compressed archives
// (chosen by the caller or detected), extracting them into a folder, and writing
// plain archives from files and folders.
//
// All file access goes through a ToolboxFs table; on the device that is the
// storage service (tar_archive_alloc(Storage*) wraps tar_archive_alloc_fs).
#pragma once

#include "../file_ops.h"
#include "ustar.h"

#include <core/string.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    TarOpenModeRead = 'r', /* plain tar */
    TarOpenModeWrite = 'w', /* plain tar */
    TarOpenModeReadHeatshrink = 'h',
    TarOpenModeReadGzip = 'g',
    TarOpenModeReadAuto = 'a', /* detect */
} TarOpenMode;

/** Heatshrink archive file header: "HSDS", version, window and look-ahead bits. */
#define HEATSHRINK_MAGIC 0x53445348
#define HEATSHRINK_STREAM_HEADER_SIZE 7

typedef struct __attribute__((packed)) {
    uint32_t magic;
    uint8_t version;
    uint8_t window_sz2;
    uint8_t lookahead_sz2;
} HeatshrinkStreamHeader;

/** Buffer sizes for entry data in each direction and for the heatshrink input. */
#define TAR_ARCHIVE_BLOCK_SIZE 16384
#define TAR_ARCHIVE_HEATSHRINK_INPUT_SIZE 16384
/** Largest entry that extraction accepts by default (file offsets are 32-bit). */
#define TAR_ARCHIVE_DEFAULT_MAX_ENTRY_SIZE 0xFFFFFFFFULL

typedef bool (*tar_unpack_file_cb)(const char* name, bool is_directory, void* context);
/** Sees every entry before extraction with its name as stored and its type character (MTAR_TREG,
 * MTAR_TDIR, MTAR_TSYM, ...); false skips the entry. */
typedef bool (*tar_unpack_entry_cb)(const char* name, unsigned type, void* context);
typedef void (*TarArchiveNameConverter)(OrvoString* name);

typedef struct TarArchive TarArchive;

TarArchive* tar_archive_alloc_fs(const ToolboxFs* fs);
bool tar_archive_open(TarArchive* archive, const char* path, TarOpenMode mode);
void tar_archive_free(TarArchive* archive);

void tar_archive_set_file_callback(TarArchive* archive, tar_unpack_file_cb callback, void* context);
/** An entry filter that also sees the entry's type; it runs before the file callback. */
void tar_archive_set_entry_callback(TarArchive* archive, tar_unpack_entry_cb callback, void* context);

/** Caps for extraction: the largest single entry and the total of all entry data. */
void tar_archive_set_unpack_limits(TarArchive* archive, uint64_t max_entry_size, uint64_t max_total_size);

/** Extracts every entry below `destination`. Entries with absolute names or ".."
 * segments are refused and fail the extraction; links, devices and other types are
 * skipped with a warning. */
/** With refuse set, a link, device or other special entry fails the extraction instead of being
 * skipped (for archives that must hold plain files and folders only). */
void tar_archive_set_refuse_special_entries(TarArchive* archive, bool refuse);

bool tar_archive_unpack_to(TarArchive* archive, const char* destination, TarArchiveNameConverter converter);

bool tar_archive_add_file(TarArchive* archive, const char* fs_file_path, const char* archive_fname, uint64_t file_size);
bool tar_archive_add_dir(TarArchive* archive, const char* fs_full_path, const char* path_prefix);

bool tar_archive_dir_add_element(TarArchive* archive, const char* dirpath);
bool tar_archive_file_add_header(TarArchive* archive, const char* path, uint64_t data_len);
bool tar_archive_file_add_data_block(TarArchive* archive, const uint8_t* data_block, uint32_t block_len);
bool tar_archive_file_finalize(TarArchive* archive);
bool tar_archive_finalize(TarArchive* archive);

#ifdef __cplusplus
}
#endif
