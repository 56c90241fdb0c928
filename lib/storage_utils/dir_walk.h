// DirWalk: a folder tree one entry per call, depth first and pre-order, optionally recursive and
// filtered, with only one directory handle open whatever the depth.
#pragma once

#include <storage.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    DirWalkOK = 0, /**< an entry was returned */
    DirWalkError = 1,
    DirWalkLast = 2, /**< the walk is complete */
} DirWalkResult;

/** True keeps the entry; `name` is the entry's bare name. */
typedef bool (*DirWalkFilterCb)(const char* name, FileInfo* file_info, void* context);

typedef struct DirWalk DirWalk;

DirWalk* dir_walk_alloc(Storage* storage);
void dir_walk_free(DirWalk* dir_walk);
void dir_walk_set_recursive(DirWalk* dir_walk, bool recursive);
void dir_walk_set_filter_cb(DirWalk* dir_walk, DirWalkFilterCb cb, void* context);
bool dir_walk_open(DirWalk* dir_walk, const char* path);
/** The next entry; return_path gets "<folder>/<name>". Either output may be NULL. */
DirWalkResult dir_walk_read(DirWalk* dir_walk, OrvoString* return_path, FileInfo* fileinfo);
FS_Error dir_walk_get_error(DirWalk* dir_walk);
void dir_walk_close(DirWalk* dir_walk);

/** A filter that keeps folders only. */
bool dir_walk_is_dir_callback(const char* name, FileInfo* file_info, void* context);

#ifdef __cplusplus
}
#endif
