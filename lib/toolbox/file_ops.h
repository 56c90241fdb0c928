// The file operations the toolbox needs, as a table, so the same archive and
// digest code runs over the storage service, a host folder or anything else.
//
// Error values are those of the storage API (FS_Error): 0 OK, 2 exists,
// 3 does not exist, 4 invalid parameter, 5 denied, 6 invalid name, 7 internal.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    ToolboxFileOk = 0,
    ToolboxFileErrorExist = 2,
    ToolboxFileErrorNotExist = 3,
    ToolboxFileErrorInvalidParameter = 4,
    ToolboxFileErrorDenied = 5,
    ToolboxFileErrorInvalidName = 6,
    ToolboxFileErrorInternal = 7,
};

typedef enum {
    ToolboxFileModeRead, /* read access, the file must exist */
    ToolboxFileModeWrite, /* write access, created or truncated */
} ToolboxFileMode;

typedef struct {
    bool is_dir;
    uint64_t size;
} ToolboxFileInfo;

typedef struct {
    /* A closed handle bound to the file system; freeing closes it when open. */
    void* (*file_alloc)(void* fs);
    void (*file_free)(void* file);
    bool (*file_open)(void* file, const char* path, ToolboxFileMode mode);
    bool (*file_close)(void* file);
    size_t (*file_read)(void* file, void* buffer, size_t size);
    size_t (*file_write)(void* file, const void* buffer, size_t size);
    bool (*file_seek)(void* file, uint32_t offset, bool from_start);
    uint64_t (*file_tell)(void* file);
    uint64_t (*file_size)(void* file);
    bool (*file_is_open)(void* file);
    int (*file_get_error)(void* file);
    /* Directories: the same handle type. dir_read is false at the end or on an error. */
    bool (*dir_open)(void* file, const char* path);
    bool (*dir_read)(void* file, ToolboxFileInfo* info, char* name, uint16_t name_length);
    bool (*dir_close)(void* file);
    /* Creates a folder and its missing parents; an existing folder is fine. */
    bool (*mkpath)(void* fs, const char* path);
} ToolboxFileOps;

typedef struct {
    const ToolboxFileOps* ops;
    void* fs;
} ToolboxFs;

#ifdef __cplusplus
}
#endif
