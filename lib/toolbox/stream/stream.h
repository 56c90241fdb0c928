// Byte streams: one interface, implemented over storage files by FileStream.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Stream Stream;

typedef enum : uint8_t {
    StreamOffsetFromCurrent = 0,
    StreamOffsetFromStart = 1,
    StreamOffsetFromEnd = 2,
} StreamOffset;

/** Writes the inserted content into the given stream. */
typedef bool (*StreamWriteCB)(Stream* stream, const void* ctx);

/** Size of the buffer stream_copy allocates per call. */
#define STREAM_CACHE_SIZE 512U

void stream_free(Stream* stream);
bool stream_eof(Stream* stream);
/** Empties the stream. */
void stream_clean(Stream* stream);
bool stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type);
size_t stream_tell(Stream* stream);
size_t stream_size(Stream* stream);
size_t stream_write(Stream* stream, const uint8_t* data, size_t size);
size_t stream_read(Stream* stream, uint8_t* data, size_t size);
/** Replaces delete_size bytes at the current position by what write_callback writes (NULL only
 * deletes); the position ends right after the inserted content. */
bool stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_callback, const void* ctx);

/** Seek to offset 0 from the start. */
bool stream_rewind(Stream* stream);
/** Copies up to `size` bytes from the current position of stream_from to stream_to in chunks of at
 * most 512 bytes; stops at the first chunk read or written short; returns the bytes copied in
 * full chunks. */
size_t stream_copy(Stream* stream_from, Stream* stream_to, size_t size);
/** Rewinds both streams (0 if either seek fails), then copies the whole of stream_from. */
size_t stream_copy_full(Stream* stream_from, Stream* stream_to);

#ifdef __cplusplus
}
#endif
