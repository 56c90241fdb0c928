// The toolbox's file operations over the storage client API.
#include "storage_toolbox_fs.h"

namespace {

void* file_alloc(void* fs) {
    return storage_file_alloc(static_cast<Storage*>(fs));
}
void file_free(void* file) {
    storage_file_free(static_cast<File*>(file));
}
bool file_open(void* file, const char* path, ToolboxFileMode mode) {
    if(mode == ToolboxFileModeRead)
        return storage_file_open(static_cast<File*>(file), path, FSAM_READ, FSOM_OPEN_EXISTING);
    return storage_file_open(static_cast<File*>(file), path, FSAM_WRITE, FSOM_CREATE_ALWAYS);
}
bool file_close(void* file) {
    return storage_file_close(static_cast<File*>(file));
}
size_t file_read(void* file, void* buffer, size_t size) {
    return storage_file_read(static_cast<File*>(file), buffer, size);
}
size_t file_write(void* file, const void* buffer, size_t size) {
    return storage_file_write(static_cast<File*>(file), buffer, size);
}
bool file_seek(void* file, uint32_t offset, bool from_start) {
    return storage_file_seek(static_cast<File*>(file), offset, from_start);
}
uint64_t file_tell(void* file) {
    return storage_file_tell(static_cast<File*>(file));
}
uint64_t file_size(void* file) {
    return storage_file_size(static_cast<File*>(file));
}
bool file_is_open(void* file) {
    return storage_file_is_open(static_cast<File*>(file));
}
int file_get_error(void* file) {
    return storage_file_get_error(static_cast<File*>(file));
}
bool dir_open(void* file, const char* path) {
    return storage_dir_open(static_cast<File*>(file), path);
}
bool dir_read(void* file, ToolboxFileInfo* info, char* name, uint16_t name_length) {
    FileInfo file_info{};
    if(!storage_dir_read(static_cast<File*>(file), &file_info, name, name_length)) return false;
    if(info) {
        info->is_dir = file_info_is_dir(&file_info);
        info->size = file_info.size;
    }
    return true;
}
bool dir_close(void* file) {
    return storage_dir_close(static_cast<File*>(file));
}
bool mkpath(void* fs, const char* path) {
    return storage_simply_mkpath(static_cast<Storage*>(fs), path);
}

const ToolboxFileOps kStorageFileOps = {
    .file_alloc = file_alloc,
    .file_free = file_free,
    .file_open = file_open,
    .file_close = file_close,
    .file_read = file_read,
    .file_write = file_write,
    .file_seek = file_seek,
    .file_tell = file_tell,
    .file_size = file_size,
    .file_is_open = file_is_open,
    .file_get_error = file_get_error,
    .dir_open = dir_open,
    .dir_read = dir_read,
    .dir_close = dir_close,
    .mkpath = mkpath,
};

} // namespace

ToolboxFs storage_toolbox_fs(Storage* storage) {
    return ToolboxFs{.ops = &kStorageFileOps, .fs = storage};
}
