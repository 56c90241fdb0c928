// Decompression stream: turns compressed bytes delivered by a read callback
// into a forward-only stream of plain bytes (heatshrink or gzip).
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    CompressTypeHeatshrink = 0,
    CompressTypeGzip = 1,
    CompressTypeMax = 2,
} CompressType;

typedef struct {
    uint16_t window_sz2; /* log2 of the window */
    uint16_t lookahead_sz2; /* log2 of the look-ahead */
    uint16_t input_buffer_sz; /* bytes */
} CompressConfigHeatshrink;

/* Reads up to `size` bytes of compressed input; returns the count, 0 at the end. */
typedef ssize_t (*CompressIoCallback)(void* context, uint8_t* buffer, size_t size);

typedef struct CompressStreamDecoder CompressStreamDecoder;

/* Size of the gzip input buffer and of the gzip skip buffer. */
#define COMPRESS_GZIP_INPUT_BUFFER_SIZE 8192
#define COMPRESS_GZIP_SKIP_BUFFER_SIZE 1024

/* heatshrink needs a CompressConfigHeatshrink; gzip ignores `config`.
 * NULL when the library state cannot be set up (zlib failure, heatshrink
 * parameters the decoder refuses). */
CompressStreamDecoder* compress_stream_decoder_alloc(CompressType type, const void* config, CompressIoCallback read_cb,
                                                     void* read_context);

void compress_stream_decoder_free(CompressStreamDecoder* instance);

/* Plain bytes delivered, or -1. */
ssize_t compress_stream_decoder_read(CompressStreamDecoder* instance, uint8_t* data_out, size_t data_out_size);

/* Skips forward to `position`; a position behind the current one stops the system. */
bool compress_stream_decoder_seek(CompressStreamDecoder* instance, size_t position);

/* Plain bytes delivered so far. */
size_t compress_stream_decoder_tell(CompressStreamDecoder* instance);

/* Back to the start of the compressed data; the caller rewinds the source itself. */
bool compress_stream_decoder_reset(CompressStreamDecoder* instance);

#ifdef __cplusplus
}
#endif
