// The HTTP server's file system over the storage service: paths go to the storage service as they
// are, file handles are storage File objects. Each call opens and closes the record "storage".
#include "mongoose_port.h"

#include <storage.h>

#include <core/log.h>
#include <core/record.h>

#include <string>

#define TAG "MongooseGlue"

namespace {

constexpr uint16_t kNameMax = 256;

Storage* open_storage() {
    return static_cast<Storage*>(orvo_record_open(RECORD_STORAGE));
}
void close_storage() {
    orvo_record_close(RECORD_STORAGE);
}

int fs_stat(const char* path, size_t* size, time_t* mtime) {
    Storage* storage = open_storage();
    FileInfo info{};
    int flags = 0;
    if(storage_common_stat(storage, path, &info) == FSE_OK) {
        if(size) *size = static_cast<size_t>(info.size);
        // The time is a second request to the storage thread: only when it is asked for.
        if(mtime) {
            uint32_t timestamp = 0;
            storage_common_timestamp(storage, path, &timestamp);
            *mtime = static_cast<time_t>(timestamp);
        }
        flags = MG_FS_READ | MG_FS_WRITE | (file_info_is_dir(&info) ? MG_FS_DIR : 0);
    }
    close_storage();
    return flags;
}

void fs_list(const char* path, void (*fn)(const char*, void*), void* userdata) {
    Storage* storage = open_storage();
    File* dir = storage_file_alloc(storage);
    if(storage_dir_open(dir, path)) {
        char name[kNameMax];
        FileInfo info{};
        while(storage_dir_read(dir, &info, name, sizeof(name))) fn(name, userdata);
    }
    storage_dir_close(dir);
    storage_file_free(dir);
    close_storage();
}

void* fs_open(const char* path, int flags) {
    if(flags & MG_FS_DIR) {
        ORVO_LOG_W(TAG, "fs_open: directories are not supported: %s", path);
        return nullptr;
    }
    Storage* storage = open_storage();
    File* file = storage_file_alloc(storage);
    const bool write = (flags & MG_FS_WRITE) != 0;
    // Never waits for other users of the file: the server thread that calls this may be the one
    // holding it (writers append)
    const bool ok = write ? storage_file_open(file, path, FSAM_READ_WRITE, FSOM_OPEN_APPEND | FSOM_NONBLOCKING)
                          : storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING | FSOM_NONBLOCKING);
    if(!ok) {
        storage_file_close(file);
        storage_file_free(file);
        file = nullptr;
    }
    close_storage();
    return file;
}

void fs_close(void* fd) {
    File* file = static_cast<File*>(fd);
    storage_file_close(file);
    storage_file_free(file);
}

size_t fs_read(void* fd, void* buf, size_t len) {
    return storage_file_read(static_cast<File*>(fd), buf, len);
}

size_t fs_write(void* fd, const void* buf, size_t len) {
    return storage_file_write(static_cast<File*>(fd), buf, len);
}

size_t fs_seek(void* fd, size_t offset) {
    storage_file_seek(static_cast<File*>(fd), static_cast<uint32_t>(offset), true);
    return offset;
}

bool fs_rename(const char* from, const char* to) {
    ORVO_LOG_D(TAG, "fs_rename: %s -> %s", from, to);
    Storage* storage = open_storage();
    const bool ok = storage_common_rename(storage, from, to) == FSE_OK;
    close_storage();
    return ok;
}

bool fs_remove(const char* path) {
    ORVO_LOG_D(TAG, "fs_remove: %s", path);
    Storage* storage = open_storage();
    const bool ok = storage_common_remove(storage, path) == FSE_OK;
    close_storage();
    return ok;
}

bool fs_mkdir(const char* path) {
    ORVO_LOG_D(TAG, "fs_mkdir: %s", path);
    Storage* storage = open_storage();
    // Each missing parent first, then the folder itself
    const std::string p(path);
    FS_Error error = FSE_OK;
    for(size_t slash = p.find('/', 1);; slash = p.find('/', slash + 1)) {
        const std::string prefix = slash == std::string::npos ? p : p.substr(0, slash);
        if(!storage_dir_exists(storage, prefix.c_str())) error = storage_common_mkdir(storage, prefix.c_str());
        if(slash == std::string::npos) break;
    }
    const bool ok = error == FSE_OK && storage_dir_exists(storage, path);
    close_storage();
    return ok;
}

} // namespace

struct mg_fs mg_fs_tandrel = {fs_stat,  fs_list, fs_open,   fs_close,  fs_read,
                              fs_write, fs_seek, fs_rename, fs_remove, fs_mkdir};

extern "C" struct mg_fs* http_fs_get(void) {
    return &mg_fs_tandrel;
}
