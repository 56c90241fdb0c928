/*
 * Writes one file at a time through a single storage handle that lives as long as the object.
 * Creating a file closes the one before and replaces the recorded path, and removal works from
 * that path, so it needs no open file. The Storage pointer is kept but not owned, so it must
 * outlive the object.
 */
#include "temp_file.h"

#include <core/check.h>
#include <core/memmgr.h>
#include <core/string.h>

struct TempFile {
    Storage* storage;
    File* file;
    OrvoString* file_path; /* empty until created */
};

namespace {

// May be called at any time, including before the first creation.
void close_file(TempFile* instance) {
    if(storage_file_is_open(instance->file)) storage_file_close(instance->file);
}

} // namespace

extern "C" TempFile* temp_file_alloc(Storage* storage) {
    orvo_check(storage);
    auto* instance = static_cast<TempFile*>(orvo_malloc(sizeof(TempFile)));
    instance->storage = storage;
    instance->file = storage_file_alloc(storage);
    instance->file_path = orvo_string_alloc();
    return instance;
}

extern "C" bool temp_file_create(TempFile* instance, const char* path) {
    orvo_check(instance);
    orvo_check(path);
    close_file(instance);
    orvo_string_set_str(instance->file_path, path);
    OrvoString* parent = orvo_string_alloc_set_str(path);
    const size_t slash = orvo_string_search_rchar(parent, '/', 0);
    bool ok = true;
    // "/ext/a/x.bin" needs "/ext/a"; a path with no slash, or only a leading one, has no parent to
    // create.
    if(slash != ORVO_STRING_FAILURE && slash > 0) {
        orvo_string_left(parent, slash);
        ok = storage_simply_mkpath(instance->storage, orvo_string_get_cstr(parent));
    }
    orvo_string_free(parent);
    if(!ok) return false;
    if(!storage_file_open(instance->file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS | FSOM_NONBLOCKING)) {
        close_file(instance); // a failed open leaves the handle open
        return false;
    }
    return true;
}

extern "C" bool temp_file_write(TempFile* instance, const void* data, size_t data_len) {
    orvo_check(instance);
    orvo_check(data);
    if(!storage_file_is_open(instance->file)) return false;
    // A short write is a failure: 3 of 6 bytes stored gives false.
    return storage_file_write(instance->file, data, data_len) == data_len;
}

extern "C" bool temp_file_remove(TempFile* instance) {
    orvo_check(instance);
    // Closed first, so that the object's own handle does not hold the file while it is removed.
    close_file(instance);
    if(orvo_string_empty(instance->file_path)) return true;
    return storage_simply_remove(instance->storage, orvo_string_get_cstr(instance->file_path));
}

extern "C" void temp_file_free(TempFile* instance) {
    orvo_check(instance);
    storage_file_free(instance->file);
    orvo_string_free(instance->file_path);
    orvo_free(instance);
}

extern "C" const char* temp_file_get_path(TempFile* instance) {
    orvo_check(instance);
    return orvo_string_get_cstr(instance->file_path);
}
