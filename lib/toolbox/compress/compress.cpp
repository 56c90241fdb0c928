#include "compress.h"

#include "../heap_internal.h"

#include "heatshrink_decoder.h"

#include <core/check.h>
#include <core/log.h>

#include <zlib.h>

#include <cstring>
#include <memory>
#include <vector>

#define TAG "Compress"

namespace {

constexpr int kGzipWindowBits = 15 + 16; // 32 KiB window, gzip framing

} // namespace

struct CompressStreamDecoderOps {
    void (*free)(CompressStreamDecoder* instance);
    ssize_t (*read)(CompressStreamDecoder* instance, uint8_t* data_out, size_t data_out_size);
    bool (*seek)(CompressStreamDecoder* instance, size_t position);
    size_t (*tell)(CompressStreamDecoder* instance);
    bool (*reset)(CompressStreamDecoder* instance);
};

struct CompressStreamDecoder {
    const CompressStreamDecoderOps* ops = nullptr;
    union {
        struct {
            heatshrink_decoder* decoder;
            size_t stream_position;
            bool is_eof; // the read callback reported the end of input
        } heatshrink;
        struct {
            z_stream stream;
            bool is_eof;
        } gzip;
    };
    size_t decode_buffer_size = 0;
    size_t decode_buffer_position = 0; // compressed bytes waiting (heatshrink)
    uint8_t* decode_buffer = nullptr;
    CompressIoCallback read_cb = nullptr;
    void* read_context = nullptr;

    CompressStreamDecoder() {
        std::memset(&gzip, 0, sizeof(gzip));
        std::memset(&heatshrink, 0, sizeof(heatshrink));
    }
};

// ---------------------------------------------------------------- heatshrink

static void hs_free(CompressStreamDecoder* instance) {
    heatshrink_decoder_free(instance->heatshrink.decoder);
    orvo_free(instance->decode_buffer);
    toolbox::heap_delete(instance);
}

// Moves buffered compressed bytes into the decoder for as long as it takes them.
static void hs_feed(CompressStreamDecoder* instance) {
    size_t fed_total = 0;
    while(fed_total < instance->decode_buffer_position) {
        size_t fed = 0;
        HSD_sink_res res = heatshrink_decoder_sink(instance->heatshrink.decoder, instance->decode_buffer + fed_total,
                                                   instance->decode_buffer_position - fed_total, &fed);
        if(res != HSDR_SINK_OK || fed == 0) break;
        fed_total += fed;
    }
    if(fed_total > 0) {
        std::memmove(instance->decode_buffer, instance->decode_buffer + fed_total,
                     instance->decode_buffer_position - fed_total);
        instance->decode_buffer_position -= fed_total;
    }
}

static ssize_t hs_read(CompressStreamDecoder* instance, uint8_t* data_out, size_t size) {
    size_t produced = 0;
    for(;;) {
        size_t polled = 0;
        HSD_poll_res res =
            heatshrink_decoder_poll(instance->heatshrink.decoder, data_out + produced, size - produced, &polled);
        if(res < 0) return -1;
        produced += polled;
        if(produced >= size) break;
        if(res == HSDR_POLL_MORE) continue;

        // The decoder is empty and the request is not yet full.
        if(instance->heatshrink.is_eof && instance->decode_buffer_position == 0) break;
        if(!instance->heatshrink.is_eof && instance->decode_buffer_position < instance->decode_buffer_size) {
            ssize_t got =
                instance->read_cb(instance->read_context, instance->decode_buffer + instance->decode_buffer_position,
                                  instance->decode_buffer_size - instance->decode_buffer_position);
            if(got < 0) {
                // A failing source is an error, not the end of the data.
                ORVO_LOG_E(TAG, "hs_read: read_cb failed with %ld", static_cast<long>(got));
                return -1;
            }
            if(got == 0) {
                instance->heatshrink.is_eof = true;
            } else {
                instance->decode_buffer_position += static_cast<size_t>(got);
            }
        }
        hs_feed(instance);
    }
    if(produced != size) return -1;
    instance->heatshrink.stream_position += size;
    return static_cast<ssize_t>(size);
}

static bool hs_seek(CompressStreamDecoder* instance, size_t position) {
    orvo_check(position >= instance->heatshrink.stream_position);
    if(position == instance->heatshrink.stream_position) return true;
    toolbox::HeapBuffer scratch = toolbox::heap_buffer(instance->decode_buffer_size);
    while(instance->heatshrink.stream_position < position) {
        size_t chunk = position - instance->heatshrink.stream_position;
        if(chunk > instance->decode_buffer_size) chunk = instance->decode_buffer_size;
        if(hs_read(instance, scratch.get(), chunk) != static_cast<ssize_t>(chunk)) return false;
    }
    return true;
}

static size_t hs_tell(CompressStreamDecoder* instance) {
    return instance->heatshrink.stream_position;
}

static bool hs_reset(CompressStreamDecoder* instance) {
    heatshrink_decoder_reset(instance->heatshrink.decoder);
    instance->heatshrink.stream_position = 0;
    instance->heatshrink.is_eof = false;
    instance->decode_buffer_position = 0;
    return true;
}

// ---------------------------------------------------------------------- gzip

static void gz_free(CompressStreamDecoder* instance) {
    inflateEnd(&instance->gzip.stream);
    orvo_free(instance->decode_buffer);
    toolbox::heap_delete(instance);
}

static ssize_t gz_read(CompressStreamDecoder* instance, uint8_t* data_out, size_t size) {
    z_stream* zs = &instance->gzip.stream;
    zs->next_out = data_out;
    zs->avail_out = static_cast<uInt>(size);
    while(zs->avail_out > 0) {
        if(zs->avail_in == 0 && !instance->gzip.is_eof) {
            ssize_t got =
                instance->read_cb(instance->read_context, instance->decode_buffer, instance->decode_buffer_size);
            if(got < 0) {
                ORVO_LOG_E(TAG, "gz_read: read_cb failed with %ld", static_cast<long>(got));
                return -1;
            }
            if(got == 0) instance->gzip.is_eof = true;
            zs->next_in = instance->decode_buffer;
            zs->avail_in = static_cast<uInt>(got);
        }
        int ret = inflate(zs, Z_NO_FLUSH);
        if(ret == Z_STREAM_END || ret == Z_BUF_ERROR) break;
        if(ret != Z_OK) {
            ORVO_LOG_E(TAG, "gz_read: inflate returned %d (%s)", ret, zs->msg ? zs->msg : "no message");
            return -1;
        }
        if(instance->gzip.is_eof && zs->avail_in == 0) break;
    }
    return static_cast<ssize_t>(size - zs->avail_out);
}

static size_t gz_tell(CompressStreamDecoder* instance) {
    return instance->gzip.stream.total_out;
}

static bool gz_seek(CompressStreamDecoder* instance, size_t position) {
    orvo_check(position >= gz_tell(instance));
    uint8_t scratch[COMPRESS_GZIP_SKIP_BUFFER_SIZE];
    while(gz_tell(instance) < position) {
        size_t chunk = position - gz_tell(instance);
        if(chunk > sizeof(scratch)) chunk = sizeof(scratch);
        ssize_t got = gz_read(instance, scratch, chunk);
        if(got <= 0) {
            ORVO_LOG_E(TAG, "gz_read error");
            return false;
        }
    }
    return true;
}

static bool gz_init(CompressStreamDecoder* instance) {
    std::memset(&instance->gzip.stream, 0, sizeof(instance->gzip.stream));
    int ret = inflateInit2(&instance->gzip.stream, kGzipWindowBits);
    if(ret != Z_OK) {
        ORVO_LOG_E(TAG, "inflateInit2 returned %d", ret);
        return false;
    }
    return true;
}

static bool gz_reset(CompressStreamDecoder* instance) {
    instance->gzip.is_eof = false;
    inflateEnd(&instance->gzip.stream);
    return gz_init(instance);
}

static const CompressStreamDecoderOps compress_stream_decoder_ops[CompressTypeMax] = {
    {hs_free, hs_read, hs_seek, hs_tell, hs_reset},
    {gz_free, gz_read, gz_seek, gz_tell, gz_reset},
};

// -------------------------------------------------------------------- public

CompressStreamDecoder* compress_stream_decoder_alloc(CompressType type, const void* config, CompressIoCallback read_cb,
                                                     void* read_context) {
    if(type == CompressTypeHeatshrink) {
        orvo_check(config);
        orvo_check(read_cb);
        const auto* hs_config = static_cast<const CompressConfigHeatshrink*>(config);
        if(hs_config->input_buffer_sz == 0 || hs_config->window_sz2 > 0xFF || hs_config->lookahead_sz2 > 0xFF ||
           !heatshrink_decoder_params_valid(static_cast<uint8_t>(hs_config->window_sz2),
                                            static_cast<uint8_t>(hs_config->lookahead_sz2))) {
            ORVO_LOG_E(TAG, "Unsupported heatshrink parameters: window %u, lookahead %u", hs_config->window_sz2,
                       hs_config->lookahead_sz2);
            return nullptr;
        }
        auto* instance = toolbox::heap_new<CompressStreamDecoder>();
        instance->ops = &compress_stream_decoder_ops[CompressTypeHeatshrink];
        instance->heatshrink.decoder =
            heatshrink_decoder_alloc(hs_config->input_buffer_sz, static_cast<uint8_t>(hs_config->window_sz2),
                                     static_cast<uint8_t>(hs_config->lookahead_sz2));
        orvo_check(instance->heatshrink.decoder);
        instance->decode_buffer_size = hs_config->input_buffer_sz;
        instance->decode_buffer = static_cast<uint8_t*>(orvo_malloc(instance->decode_buffer_size));
        instance->read_cb = read_cb;
        instance->read_context = read_context;
        return instance;
    } else if(type == CompressTypeGzip) {
        orvo_check(read_cb);
        auto* instance = toolbox::heap_new<CompressStreamDecoder>();
        instance->ops = &compress_stream_decoder_ops[CompressTypeGzip];
        instance->decode_buffer_size = COMPRESS_GZIP_INPUT_BUFFER_SIZE;
        instance->decode_buffer = static_cast<uint8_t*>(orvo_malloc(instance->decode_buffer_size));
        instance->read_cb = read_cb;
        instance->read_context = read_context;
        if(!gz_init(instance)) {
            orvo_free(instance->decode_buffer);
            toolbox::heap_delete(instance);
            return nullptr;
        }
        return instance;
    }
    orvo_crash("Unimplemented");
}

void compress_stream_decoder_free(CompressStreamDecoder* instance) {
    orvo_check(instance);
    instance->ops->free(instance);
}

ssize_t compress_stream_decoder_read(CompressStreamDecoder* instance, uint8_t* data_out, size_t data_out_size) {
    orvo_check(instance);
    orvo_check(data_out);
    return instance->ops->read(instance, data_out, data_out_size);
}

bool compress_stream_decoder_seek(CompressStreamDecoder* instance, size_t position) {
    orvo_check(instance);
    return instance->ops->seek(instance, position);
}

size_t compress_stream_decoder_tell(CompressStreamDecoder* instance) {
    orvo_check(instance);
    return instance->ops->tell(instance);
}

bool compress_stream_decoder_reset(CompressStreamDecoder* instance) {
    orvo_check(instance);
    return instance->ops->reset(instance);
}
