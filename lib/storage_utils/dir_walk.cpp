/*
 * Walks a folder tree with a single directory handle. Going down closes the current listing and
 * pushes the number of entries read from it; coming back reopens the parent and reads past that
 * many. dir_walk_read drives both moves, and path, current_index and index_list together describe
 * the folder being listed. Because a position is just a count, resuming relies on a folder listing
 * its entries in the same order when it is reopened.
 */
#include "dir_walk.h"

#include <core/check.h>
#include <core/memmgr.h>

#include <new>
#include <vector>

#define DIR_WALK_NAME_LENGTH 256 /* names of up to 255 bytes */

struct DirWalk {
    File* file;
    OrvoString* path;
    // Empty means the walk is in the folder it was opened on, so the end of that listing ends the
    // whole walk.
    std::vector<uint32_t, orvo::Allocator<uint32_t>> index_list; /* entries read in each parent */
    uint32_t current_index;
    bool recursive;
    DirWalkFilterCb filter_cb;
    void* filter_context;
};

extern "C" DirWalk* dir_walk_alloc(Storage* storage) {
    orvo_check(storage);
    // The vector member needs a real constructor call, hence placement new here and the explicit
    // destructor call in dir_walk_free. The braces also leave the filter null, which accepts every
    // entry.
    auto* dir_walk = new(orvo_malloc(sizeof(DirWalk))) DirWalk{};
    dir_walk->file = storage_file_alloc(storage);
    dir_walk->path = orvo_string_alloc();
    dir_walk->recursive = true;
    return dir_walk;
}

extern "C" void dir_walk_free(DirWalk* dir_walk) {
    orvo_check(dir_walk);
    storage_file_free(dir_walk->file);
    orvo_string_free(dir_walk->path);
    dir_walk->~DirWalk();
    orvo_free(dir_walk);
}

extern "C" void dir_walk_set_recursive(DirWalk* dir_walk, bool recursive) {
    orvo_check(dir_walk);
    dir_walk->recursive = recursive;
}

extern "C" void dir_walk_set_filter_cb(DirWalk* dir_walk, DirWalkFilterCb cb, void* context) {
    orvo_check(dir_walk);
    dir_walk->filter_cb = cb;
    dir_walk->filter_context = context;
}

extern "C" bool dir_walk_open(DirWalk* dir_walk, const char* path) {
    orvo_check(dir_walk);
    orvo_check(path);
    orvo_string_set_str(dir_walk->path, path);
    dir_walk->current_index = 0;
    dir_walk->index_list.clear();
    return storage_dir_open(dir_walk->file, path);
}

namespace {

// Back in the parent folder after a sub-folder ended: reopen it and skip what was read before.
bool return_to_parent(DirWalk* dir_walk) {
    // With "a" and "b.txt" in /ext/t, entering "a" first pushed 1: one entry is skipped here and
    // the next read gives "b.txt".
    const uint32_t skip = dir_walk->index_list.back();
    dir_walk->index_list.pop_back();
    storage_dir_close(dir_walk->file);
    const size_t slash = orvo_string_search_rchar(dir_walk->path, '/', 0);
    // Undoes the "/name" added by enter(): "/ext/t/a" becomes "/ext/t".
    if(slash != ORVO_STRING_FAILURE) orvo_string_left(dir_walk->path, slash);
    if(!storage_dir_open(dir_walk->file, orvo_string_get_cstr(dir_walk->path))) return false;
    dir_walk->current_index = 0;
    while(dir_walk->current_index < skip) {
        if(!storage_dir_read(dir_walk->file, nullptr, nullptr, 0)) return false;
        dir_walk->current_index++;
    }
    return true;
}

bool enter(DirWalk* dir_walk, const char* name) {
    // The count already includes the folder being entered, so the return skips it too and does not
    // enter it again.
    dir_walk->index_list.push_back(dir_walk->current_index);
    dir_walk->current_index = 0;
    storage_dir_close(dir_walk->file);
    orvo_string_cat_printf(dir_walk->path, "/%s", name);
    return storage_dir_open(dir_walk->file, orvo_string_get_cstr(dir_walk->path));
}

} // namespace

extern "C" DirWalkResult dir_walk_read(DirWalk* dir_walk, OrvoString* return_path, FileInfo* fileinfo) {
    orvo_check(dir_walk);
    char name[DIR_WALK_NAME_LENGTH];
    for(;;) {
        FileInfo info{};
        if(!storage_dir_read(dir_walk->file, &info, name, sizeof(name))) {
            // FSE_NOT_EXIST after a failed read is the normal end of a listing; any other error
            // stops the walk.
            if(storage_file_get_error(dir_walk->file) != FSE_NOT_EXIST) return DirWalkError;
            if(dir_walk->index_list.empty()) return DirWalkLast;
            if(!return_to_parent(dir_walk)) return DirWalkError;
            continue;
        }
        dir_walk->current_index++;
        const bool accepted = !dir_walk->filter_cb || dir_walk->filter_cb(name, &info, dir_walk->filter_context);
        if(accepted) {
            // Must come before enter(), which appends the name to path: afterwards "/ext/t/a"
            // would come out as "/ext/t/a/a".
            if(return_path) orvo_string_printf(return_path, "%s/%s", orvo_string_get_cstr(dir_walk->path), name);
            if(fileinfo) *fileinfo = info;
        }
        // Folders are entered at once, accepted or not, so an accepted one comes before its content.
        if(dir_walk->recursive && file_info_is_dir(&info)) {
            if(!enter(dir_walk, name)) return DirWalkError;
        }
        if(accepted) return DirWalkOK;
    }
}

extern "C" FS_Error dir_walk_get_error(DirWalk* dir_walk) {
    orvo_check(dir_walk);
    return storage_file_get_error(dir_walk->file);
}

extern "C" void dir_walk_close(DirWalk* dir_walk) {
    orvo_check(dir_walk);
    if(storage_file_is_open(dir_walk->file)) storage_dir_close(dir_walk->file);
    dir_walk->index_list.clear();
    orvo_string_reset(dir_walk->path);
    dir_walk->current_index = 0;
}

extern "C" bool dir_walk_is_dir_callback(const char* name, FileInfo* file_info, void* context) {
    orvo_assert(file_info);
    return file_info_is_dir(file_info);
}
