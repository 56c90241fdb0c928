// The toolbox's file operations through the storage client API.
#include "storage_file_ops.h"

#include "tar/tar_archive_storage.h"

#include <core/check.h>

namespace {

// Handles travel through the operation table as void*; the adapters below cast them back, so only
// storage File objects may be passed as file.
File* as_file(void* file) {
    return static_cast<File*>(file);
}

void* ops_file_alloc(void* fs) {
    return storage_file_alloc(static_cast<Storage*>(fs));
}

void ops_file_free(void* file) {
    storage_file_free(as_file(file));
}

// Only ToolboxFileModeRead opens an existing file for reading; any other mode value takes the
// write branch, whose FSOM_CREATE_ALWAYS starts from an empty file.
bool ops_file_open(void* file, const char* path, ToolboxFileMode mode) {
    const bool ok = mode == ToolboxFileModeRead ? storage_file_open(as_file(file), path, FSAM_READ, FSOM_OPEN_EXISTING)
                                                : storage_file_open(as_file(file), path, FSAM_WRITE, FSOM_CREATE_ALWAYS);
    if(!ok) {
        // A failed storage open leaves the handle open: close it so that the handle can be
        // opened again, keeping the open's error.
        const FS_Error error = storage_file_get_error(as_file(file));
        storage_file_close(as_file(file));
        // Put back after the close, so that whatever the close records cannot hide why the open
        // failed from ops_file_get_error.
        as_file(file)->error_id = error;
    }
    return ok;
}

bool ops_file_close(void* file) {
    return storage_file_close(as_file(file));
}

size_t ops_file_read(void* file, void* buffer, size_t size) {
    return storage_file_read(as_file(file), buffer, size);
}

size_t ops_file_write(void* file, const void* buffer, size_t size) {
    return storage_file_write(as_file(file), buffer, size);
}

bool ops_file_seek(void* file, uint32_t offset, bool from_start) {
    return storage_file_seek(as_file(file), offset, from_start);
}

uint64_t ops_file_tell(void* file) {
    return storage_file_tell(as_file(file));
}

uint64_t ops_file_size(void* file) {
    return storage_file_size(as_file(file));
}

bool ops_file_is_open(void* file) {
    return storage_file_is_open(as_file(file));
}

int ops_file_get_error(void* file) {
    return storage_file_get_error(as_file(file));
}

bool ops_dir_open(void* file, const char* path) {
    const bool ok = storage_dir_open(as_file(file), path);
    // Same order as in ops_file_open: save the error, close the handle, then restore the error.
    if(!ok) {
        const FS_Error error = storage_file_get_error(as_file(file));
        storage_dir_close(as_file(file));
        as_file(file)->error_id = error;
    }
    return ok;
}

// Reads into a local FileInfo and translates two of its fields. When the storage read returns
// false, info is left untouched; a null info skips the translation, while the name still goes to
// the caller's buffer.
bool ops_dir_read(void* file, ToolboxFileInfo* info, char* name, uint16_t name_length) {
    FileInfo fileinfo{};
    if(!storage_dir_read(as_file(file), &fileinfo, name, name_length)) return false;
    if(info) {
        info->is_dir = file_info_is_dir(&fileinfo);
        info->size = fileinfo.size;
    }
    return true;
}

bool ops_dir_close(void* file) {
    return storage_dir_close(as_file(file));
}

bool ops_mkpath(void* fs, const char* path) {
    return storage_simply_mkpath(static_cast<Storage*>(fs), path);
}

// Reverse of the conversion in ops_file_get_error, which hands an FS_Error out as an int.
FS_Error to_fs_error(int error) {
    return static_cast<FS_Error>(error);
}

} // namespace

// The initialisers are positional, so their order must match the members of ToolboxFileOps.
// Entries with the same signature, such as tell and size, could be swapped without a compile
// error.
extern "C" const ToolboxFileOps toolbox_storage_file_ops = {
    ops_file_alloc,     ops_file_free, ops_file_open, ops_file_close, ops_file_read,
    ops_file_write,     ops_file_seek, ops_file_tell, ops_file_size,  ops_file_is_open,
    ops_file_get_error, ops_dir_open,  ops_dir_read,  ops_dir_close,  ops_mkpath,
};

// The result holds just two pointers, to the static table and to the storage record, so the record
// must outlive every use of the ToolboxFs.
extern "C" ToolboxFs toolbox_storage_fs(Storage* storage) {
    orvo_check(storage);
    return ToolboxFs{&toolbox_storage_file_ops, storage};
}

extern "C" TarArchive* tar_archive_alloc(Storage* storage) {
    orvo_check(storage);
    const ToolboxFs fs = toolbox_storage_fs(storage);
    return tar_archive_alloc_fs(&fs);
}

// The ToolboxFs is rebuilt from the storage pointer inside the handle, so the CRC runs on the same
// storage the file was allocated from.
extern "C" uint32_t crc32_calc_file(File* file, FileCrcProgressCb progress_cb, void* context) {
    orvo_check(file);
    const ToolboxFs fs = toolbox_storage_fs(file->storage);
    return crc32_calc_fs_file(&fs, file, progress_cb, context);
}

namespace {

// Shared body of the four digest functions below. Calc is deduced as the digest routine and Out as
// its output type, a byte buffer or an OrvoString. The error starts at 0 and is copied to
// file_error whatever the result, so a non-null file_error is written on success too.
template <typename Calc, typename Out>
bool digest_file(Calc calc, File* file, const char* path, Out output, FS_Error* file_error) {
    orvo_check(file);
    const ToolboxFs fs = toolbox_storage_fs(file->storage);
    int error = 0;
    const bool ok = calc(&fs, file, path, output, &error);
    if(file_error) *file_error = to_fs_error(error);
    return ok;
}

} // namespace

extern "C" bool md5_calc_file(File* file, const char* path, unsigned char* output, FS_Error* file_error) {
    return digest_file(md5_calc_fs_file, file, path, output, file_error);
}

extern "C" bool md5_string_calc_file(File* file, const char* path, OrvoString* output, FS_Error* file_error) {
    return digest_file(md5_string_calc_fs_file, file, path, output, file_error);
}

extern "C" bool sha256_calc_file(File* file, const char* path, unsigned char* output, FS_Error* file_error) {
    return digest_file(sha256_calc_fs_file, file, path, output, file_error);
}

extern "C" bool sha256_string_calc_file(File* file, const char* path, OrvoString* output, FS_Error* file_error) {
    return digest_file(sha256_string_calc_fs_file, file, path, output, file_error);
}
