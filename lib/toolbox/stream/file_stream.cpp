/*
 * Implements the stream operations over one storage file. Calls arrive through the function table,
 * are cast to the private record and mostly pass straight to the storage API. Seeking adds
 * clamping, and replacing bytes goes through a scratch file that is built, copied back and
 * removed. A stream must be allocated and then opened before its content is used; freeing it
 * releases the file but not the storage record.
 */
#include "file_stream.h"

#include "stream_internal.h"

#include <core/check.h>
#include <core/memmgr.h>
#include <core/string.h>

#include <algorithm>

namespace {

// stream_base must stay first: its address is handed out as the Stream and cast back to the whole
// record.
struct FileStream {
    Stream stream_base;
    Storage* storage;
    File* file;
};

FileStream* as_file_stream(Stream* stream) {
    return reinterpret_cast<FileStream*>(stream);
}

void file_stream_free(Stream* stream) {
    FileStream* fs = as_file_stream(stream);
    storage_file_free(fs->file); // closes an open file
    orvo_free(fs);
}

bool file_stream_eof(Stream* stream) {
    return storage_file_eof(as_file_stream(stream)->file);
}

size_t file_stream_tell(Stream* stream) {
    return static_cast<size_t>(storage_file_tell(as_file_stream(stream)->file));
}

size_t file_stream_size(Stream* stream) {
    return static_cast<size_t>(storage_file_size(as_file_stream(stream)->file));
}

size_t file_stream_write(Stream* stream, const uint8_t* data, size_t size) {
    return storage_file_write(as_file_stream(stream)->file, data, size);
}

size_t file_stream_read(Stream* stream, uint8_t* data, size_t size) {
    return storage_file_read(as_file_stream(stream)->file, data, size);
}

// Computes an absolute target in 64 bits, so adding the offset does not overflow 32-bit
// arithmetic. A target outside the file moves the position to the nearest end and returns false:
// with size 100 and position 90, +20 from current leaves it at 100. An unknown offset_type becomes
// -1 and so goes to the start.
bool file_stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    File* file = as_file_stream(stream)->file;
    const int64_t position = static_cast<int64_t>(storage_file_tell(file));
    const int64_t size = static_cast<int64_t>(storage_file_size(file));
    int64_t target;
    switch(offset_type) {
    case StreamOffsetFromStart:
        target = offset;
        break;
    case StreamOffsetFromEnd:
        target = size + offset;
        break;
    case StreamOffsetFromCurrent:
        target = position + offset;
        break;
    default:
        target = -1;
        break;
    }
    if(target < 0) {
        storage_file_seek(file, 0, true);
        return false;
    }
    if(target > size) {
        storage_file_seek(file, static_cast<uint32_t>(size), true);
        return false;
    }
    return storage_file_seek(file, static_cast<uint32_t>(target), true);
}

void file_stream_clean(Stream* stream) {
    File* file = as_file_stream(stream)->file;
    // Truncation cuts at the current position, so the seek to 0 must come first.
    storage_file_seek(file, 0, true);
    storage_file_truncate(file);
}

// Builds the new content in a scratch file and copies it back, so the stream must be open for both
// reading and writing. For abcdef at position 2, deleting 3 and inserting XY, the scratch gets ab,
// XY and f; the stream becomes abXYf with its position at 4.
bool file_stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_callback, const void* ctx) {
    FileStream* self = as_file_stream(stream);
    OrvoString* name = orvo_string_alloc();
    storage_get_next_filename(self->storage, FILE_STREAM_SCRATCH_DIR, FILE_STREAM_SCRATCH_BASE,
                              FILE_STREAM_SCRATCH_EXTENSION, name, 255);
    OrvoString* scratch_path = orvo_string_alloc_printf(FILE_STREAM_SCRATCH_DIR "/%s" FILE_STREAM_SCRATCH_EXTENSION,
                                                        orvo_string_get_cstr(name));
    orvo_string_free(name);

    Stream* scratch = file_stream_alloc(self->storage);
    bool ok = false;
    do {
        if(!file_stream_open(scratch, orvo_string_get_cstr(scratch_path), FSAM_READ_WRITE, FSOM_CREATE_NEW)) break;
        const size_t position = stream_tell(stream);
        const size_t size = stream_size(stream);
        // Limits the deletion to what follows the position: size 100, position 90 and delete_size
        // 50 give 10. Otherwise the seek over the deleted bytes would pass the end and fail.
        delete_size = std::min(delete_size, size - std::min(position, size));
        const size_t tail = size - position - delete_size;

        if(!stream_rewind(stream)) break;
        if(stream_copy(stream, scratch, position) != position) break;
        if(write_callback && !write_callback(scratch, ctx)) break;
        // Taken before the tail is added, because this is where the stream's position must end up.
        const size_t inserted_end = stream_tell(scratch);

        if(!stream_seek(stream, static_cast<int32_t>(delete_size), StreamOffsetFromCurrent)) break;
        if(stream_copy(stream, scratch, tail) != tail) break;

        // Until now the stream has only been read and seeked here, so an earlier failure leaves
        // its content as it was; the copy back overwrites it.
        if(!stream_rewind(stream) || !stream_rewind(scratch)) break;
        const size_t total = stream_size(scratch);
        if(stream_copy(scratch, stream, total) != total) break;
        // Cuts off the old bytes left behind when the new content is shorter.
        if(!storage_file_truncate(self->file)) break;
        if(!stream_seek(stream, static_cast<int32_t>(inserted_end), StreamOffsetFromStart)) break;
        ok = true;
    } while(false);
    // Freed first so that the scratch file is closed before it is removed.
    stream_free(scratch);
    storage_simply_remove(self->storage, orvo_string_get_cstr(scratch_path));
    orvo_string_free(scratch_path);
    return ok;
}

} // namespace

extern "C" const StreamVTable file_stream_vtable = {
    file_stream_free,  file_stream_eof,  file_stream_clean,
    file_stream_seek,  file_stream_tell, file_stream_size,
    file_stream_write, file_stream_read, file_stream_delete_and_insert,
};

namespace {

// The table's address identifies the type: a stream of another implementation stops here instead
// of being cast to the wrong record.
FileStream* checked(Stream* stream) {
    orvo_check(stream);
    orvo_check(stream->vtable == &file_stream_vtable);
    return as_file_stream(stream);
}

} // namespace

extern "C" Stream* file_stream_alloc(Storage* storage) {
    orvo_check(storage);
    auto* fs = static_cast<FileStream*>(orvo_malloc(sizeof(FileStream)));
    fs->stream_base.vtable = &file_stream_vtable;
    fs->storage = storage;
    fs->file = storage_file_alloc(storage);
    return &fs->stream_base;
}

extern "C" bool file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    FileStream* fs = checked(stream);
    return storage_file_open(fs->file, path, access_mode, open_mode);
}

extern "C" FS_Error file_stream_get_error(Stream* stream) {
    return storage_file_get_error(checked(stream)->file);
}
