// Storage client API: the file API of the whole system.
//
// The storage service (applications/services/storage) implements it: every call that needs the
// file system becomes one request to the storage thread and blocks its caller until the request is
// done. Tests of storage clients link the host-folder double (testing/) instead. Paths are absolute
// under "/ext" or "/bkp", or under the per-application aliases "/data" and "/assets"; the rules
// that canonicalise them are in storage_paths.h.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <core/pubsub.h>
#include <core/string.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_STORAGE "storage"

#define STORAGE_EXT_PATH_PREFIX "/ext"
#define STORAGE_BKP_PATH_PREFIX "/bkp"
#define STORAGE_APP_DATA_PATH_PREFIX "/data"
#define STORAGE_APP_ASSETS_PATH_PREFIX "/assets"

#define EXT_PATH(path) STORAGE_EXT_PATH_PREFIX "/" path
#define BKP_PATH(path) STORAGE_BKP_PATH_PREFIX "/" path
#define APP_DATA_PATH(path) STORAGE_APP_DATA_PATH_PREFIX "/" path
#define APP_ASSETS_PATH(path) STORAGE_APP_ASSETS_PATH_PREFIX "/" path

typedef struct Storage Storage;

// ---- Errors, modes, handles ---------------------------------------------------------------------

typedef enum {
    FSE_OK = 0,
    FSE_NOT_READY = 1,
    FSE_EXIST = 2,
    FSE_NOT_EXIST = 3,
    FSE_INVALID_PARAMETER = 4,
    FSE_DENIED = 5,
    FSE_INVALID_NAME = 6,
    FSE_INTERNAL = 7,
    FSE_NOT_IMPLEMENTED = 8,
    FSE_ALREADY_OPEN = 9,
} FS_Error_Values;
typedef uint8_t FS_Error;

typedef enum {
    FSAM_READ = (1 << 0),
    FSAM_WRITE = (1 << 1),
    FSAM_READ_WRITE = FSAM_READ | FSAM_WRITE,
} FS_AccessMode_Values;
typedef uint8_t FS_AccessMode;

typedef enum {
    FSOM_OPEN_EXISTING = 1,
    FSOM_OPEN_ALWAYS = 2,
    FSOM_OPEN_APPEND = 4,
    FSOM_CREATE_NEW = 8,
    FSOM_CREATE_ALWAYS = 16,
    FSOM_NONBLOCKING = 32,
} FS_OpenMode_Values;
typedef uint8_t FS_OpenMode;

typedef enum {
    FileTypeClosed = 0,
    FileTypeOpenDir = 1,
    FileTypeOpenFile = 2,
} FileType_Values;
typedef uint8_t FileType;

/** A handle for one file or one directory (allocated by storage_file_alloc, owned by the caller). */
typedef struct {
    uint32_t file_id; /**< set by the service while open */
    FileType type;
    FS_Error error_id; /**< error of the last operation */
    int32_t internal_error_id; /**< the file-system layer's own result of the last operation */
    Storage* storage;
} File;

#define FSF_DIRECTORY (1 << 0)

typedef struct {
    uint8_t flags;
    uint64_t size;
} FileInfo;

static inline bool file_info_is_dir(const FileInfo* file_info) {
    return (file_info->flags & FSF_DIRECTORY) != 0;
}

// ---- Card information ---------------------------------------------------------------------------

typedef enum {
    FST_UNKNOWN = 0,
    FST_FAT12 = 1,
    FST_FAT16 = 2,
    FST_FAT32 = 3,
    FST_EXFAT = 4,
} SDFsType_Values;
typedef uint8_t SDFsType;

typedef struct {
    SDFsType fs_type;
    uint32_t kb_total;
    uint32_t kb_free;
    uint16_t cluster_size; /**< sectors per cluster */
    uint16_t sector_size; /**< bytes */
    char label[34];
    uint8_t manufacturer_id;
    char oem_id[3];
    char product_name[6];
    uint8_t product_revision_major;
    uint8_t product_revision_minor;
    uint32_t product_serial_number;
    uint8_t manufacturing_month;
    uint16_t manufacturing_year;
} SDInfo;

const char* sd_api_get_fs_type_text(SDFsType fs_type);

// ---- Events -------------------------------------------------------------------------------------

typedef enum {
    StorageEventTypeCardMount = 0,
    StorageEventTypeCardUnmount = 1,
    StorageEventTypeCardMountError = 2,
    StorageEventTypeFileClose = 3,
    StorageEventTypeDirClose = 4,
} StorageEventType_Values;
typedef uint8_t StorageEventType;

typedef struct {
    StorageEventType type;
} StorageEvent;

/** The channel of StorageEvent messages (published from the storage thread). */
OrvoPubSub* storage_get_pubsub(Storage* storage);

// ---- Handles ------------------------------------------------------------------------------------

/** A zeroed, closed handle bound to the record. */
File* storage_file_alloc(Storage* storage);
/** Closes the handle first if open (as a directory or a file by its type), then frees it. */
void storage_file_free(File* file);

bool storage_file_is_open(File* file);
bool storage_file_is_dir(File* file);
FS_Error storage_file_get_error(File* file);
const char* storage_file_get_error_desc(File* file);
const char* storage_error_get_desc(FS_Error error_id);

// ---- Files --------------------------------------------------------------------------------------

/** Opens a file. Waits while the path is open elsewhere in a conflicting way, unless open_mode
 * has FSOM_NONBLOCKING or the conflicting handle is the calling thread's own (then false with
 * FSE_ALREADY_OPEN at once). A failed open still leaves the handle open: close or free it. */
bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);
bool storage_file_close(File* file);
/** Bytes read; stops at an error or a short transfer (the error stays in the handle). */
size_t storage_file_read(File* file, void* buff, size_t bytes_to_read);
/** Bytes written; a short count is a failure (the error stays in the handle). */
size_t storage_file_write(File* file, const void* buff, size_t bytes_to_write);
bool storage_file_seek(File* file, uint32_t offset, bool from_start);
uint64_t storage_file_tell(File* file);
/** Cuts the file at the current position. */
bool storage_file_truncate(File* file);
uint64_t storage_file_size(File* file);
/** Writes cached data of the file to the card. */
bool storage_file_sync(File* file);
/** True when the position equals the size. */
bool storage_file_eof(File* file);

// ---- Directories --------------------------------------------------------------------------------

/** Opens a folder; waits like storage_file_open (never for a handle of the calling thread). */
bool storage_dir_open(File* file, const char* path);
bool storage_dir_close(File* file);
/** Next entry; false at the end (FSE_NOT_EXIST in the handle) or on error. fileinfo and name may be
 * NULL; the name is cut to name_length - 1 characters and terminated. */
bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length);
bool storage_dir_rewind(File* file);

// ---- Paths --------------------------------------------------------------------------------------

/** The volume's last-change time (Unix seconds). */
FS_Error storage_common_timestamp(Storage* storage, const char* path, uint32_t* timestamp);
FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo);
/** Removes a file or an empty directory. */
FS_Error storage_common_remove(Storage* storage, const char* path);
FS_Error storage_common_mkdir(Storage* storage, const char* path);
/** Bytes of the volume; total and free may be NULL, read_only is required. */
FS_Error storage_common_fs_info(Storage* storage, const char* fs_path, uint64_t* total_space, uint64_t* free_space,
                                bool* read_only);
/** Rewrites the string through the aliases and creates the application's data folder if missing. */
void storage_common_resolve_path_and_ensure_app_directory(Storage* storage, OrvoString* path);
/** Do the two paths name the same object. */
bool storage_common_equivalent_path(Storage* storage, const char* path1, const char* path2);
/** Does path2 lie inside path1 (or name the same object). */
bool storage_common_is_subdir(Storage* storage, const char* path1, const char* path2);

FS_Error storage_common_copy(Storage* storage, const char* old_path, const char* new_path);
FS_Error storage_common_rename(Storage* storage, const char* old_path, const char* new_path);

bool storage_common_exists(Storage* storage, const char* path);
bool storage_file_exists(Storage* storage, const char* path);
bool storage_dir_exists(Storage* storage, const char* path);

/** Removed, or it did not exist. */
bool storage_simply_remove(Storage* storage, const char* path);
bool storage_simply_remove_recursive(Storage* storage, const char* path);
/** Created, or it existed. */
bool storage_simply_mkdir(Storage* storage, const char* path);
bool storage_simply_mkpath(Storage* storage, const char* path);

/** Reads at most buf_sz - 1 bytes into a zero-filled buffer; bytes read. */
size_t storage_simply_read_entire_file(Storage* storage, const char* path, void* buffer, size_t buf_sz);
/** The file's text up to size_limit bytes (caller frees), or NULL. */
OrvoString* storage_simply_read_entire_file_to_string(Storage* storage, const char* path, size_t size_limit);
/** Replaces the file's content; true when every byte was written (an empty buffer gives false). */
bool storage_simply_write_entire_file(Storage* storage, const char* path, const void* buffer, size_t length);

/** A file name in dirname that does not exist yet: filename, or filename with a number. */
void storage_get_next_filename(Storage* storage, const char* dirname, const char* filename, const char* fileextension,
                               OrvoString* nextfilename, uint8_t max_len);

// ---- Volumes ------------------------------------------------------------------------------------

/** Sets the read-only flag of "/bkp". */
void storage_backup_set_readonly(Storage* storage, bool readonly);
/** Formats the volume holding the path. */
FS_Error storage_sd_format(Storage* storage, const char* path);
/** Partitions and formats the whole card (path "/"). */
FS_Error storage_sd_make_filesystem(Storage* storage, const char* path);
FS_Error storage_sd_mount(Storage* storage, const char* path);
FS_Error storage_sd_unmount(Storage* storage, const char* path);
FS_Error storage_sd_info(Storage* storage, const char* path, SDInfo* info);
/** FSE_OK when the volume is mounted, FSE_NOT_READY when not, FSE_INVALID_NAME without a volume. */
FS_Error storage_sd_status(Storage* storage, const char* path);

/** Syncs every file open for writing and stops serving; later requests answer FSE_NOT_READY. */
void storage_common_shutdown(Storage* storage);

#ifdef __cplusplus
}
#endif
