/*
 * Forwards stream calls to the implementation's function table, and builds rewinding and copying
 * on top of those operations. Only the stream pointer is checked; table entries are called without
 * a test, so an implementation must fill them all. Copying goes through the public read and write
 * calls, so source and destination may be of different implementations.
 */
#include "stream_internal.h"

#include <core/check.h>
#include <core/memmgr.h>

#include <algorithm>

extern "C" void stream_free(Stream* stream) {
    orvo_check(stream);
    stream->vtable->free(stream);
}

extern "C" bool stream_eof(Stream* stream) {
    orvo_check(stream);
    return stream->vtable->eof(stream);
}

extern "C" void stream_clean(Stream* stream) {
    orvo_check(stream);
    stream->vtable->clean(stream);
}

extern "C" bool stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    orvo_check(stream);
    return stream->vtable->seek(stream, offset, offset_type);
}

extern "C" size_t stream_tell(Stream* stream) {
    orvo_check(stream);
    return stream->vtable->tell(stream);
}

extern "C" size_t stream_size(Stream* stream) {
    orvo_check(stream);
    return stream->vtable->size(stream);
}

extern "C" size_t stream_write(Stream* stream, const uint8_t* data, size_t size) {
    orvo_check(stream);
    return stream->vtable->write(stream, data, size);
}

extern "C" size_t stream_read(Stream* stream, uint8_t* data, size_t size) {
    orvo_check(stream);
    return stream->vtable->read(stream, data, size);
}

extern "C" bool stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_callback,
                                         const void* ctx) {
    orvo_check(stream);
    return stream->vtable->delete_and_insert(stream, delete_size, write_callback, ctx);
}

extern "C" bool stream_rewind(Stream* stream) {
    orvo_check(stream);
    return stream->vtable->seek(stream, 0, StreamOffsetFromStart);
}

// For size 1300 the chunks are 512, 512 and 276. If the second read comes back short, the result
// is 512: the bytes it did return are not written, though the source position may have moved past
// them.
extern "C" size_t stream_copy(Stream* stream_from, Stream* stream_to, size_t size) {
    orvo_check(stream_from);
    orvo_check(stream_to);
    auto* buffer = static_cast<uint8_t*>(orvo_malloc(STREAM_CACHE_SIZE));
    size_t copied = 0;
    while(copied < size) {
        const size_t chunk = std::min<size_t>(STREAM_CACHE_SIZE, size - copied);
        if(stream_read(stream_from, buffer, chunk) != chunk) break;
        if(stream_write(stream_to, buffer, chunk) != chunk) break;
        copied += chunk;
    }
    orvo_free(buffer);
    return copied;
}

// The destination is rewound but not emptied, so if it was longer than the source its old tail
// remains. A result of 0 can also mean an empty source.
extern "C" size_t stream_copy_full(Stream* stream_from, Stream* stream_to) {
    orvo_check(stream_from);
    orvo_check(stream_to);
    if(!stream_rewind(stream_from) || !stream_rewind(stream_to)) return 0;
    return stream_copy(stream_from, stream_to, stream_size(stream_from));
}
