// Streaming decoder for the heatshrink LZSS stream format.
//
// Stream format (bits are taken most significant first from each byte):
//   tag bit 1: a literal, the next 8 bits are the byte;
//   tag bit 0: a back-reference, the next window_sz2 bits hold (distance - 1)
//              and the next lookahead_sz2 bits hold (length - 1).
// The window starts out filled with zero bytes; the last byte of a stream is
// padded with zero bits, which never complete a token.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HEATSHRINK_MIN_WINDOW_BITS 4
#define HEATSHRINK_MAX_WINDOW_BITS 15
#define HEATSHRINK_MIN_LOOKAHEAD_BITS 3

typedef enum {
    HSDR_SINK_OK = 0,
    HSDR_SINK_FULL = 1,
    HSDR_SINK_ERROR_NULL = -1,
} HSD_sink_res;

typedef enum {
    HSDR_POLL_EMPTY = 0, /* input exhausted */
    HSDR_POLL_MORE = 1, /* output buffer full, more output may follow */
    HSDR_POLL_ERROR_NULL = -1,
    HSDR_POLL_ERROR_UNKNOWN = -2,
} HSD_poll_res;

typedef enum {
    HSDR_FINISH_DONE = 0,
    HSDR_FINISH_MORE = 1,
    HSDR_FINISH_ERROR_NULL = -1,
} HSD_finish_res;

typedef struct heatshrink_decoder heatshrink_decoder;

/* True when the decoder accepts these parameters. */
bool heatshrink_decoder_params_valid(uint8_t window_sz2, uint8_t lookahead_sz2);

/* NULL when the parameters are out of range or the input buffer size is 0. */
heatshrink_decoder* heatshrink_decoder_alloc(uint16_t input_buffer_size, uint8_t window_sz2, uint8_t lookahead_sz2);
void heatshrink_decoder_free(heatshrink_decoder* hsd);
void heatshrink_decoder_reset(heatshrink_decoder* hsd);

/* Copies as much of `in_buf` as fits into the decoder's input buffer. */
HSD_sink_res heatshrink_decoder_sink(heatshrink_decoder* hsd, const uint8_t* in_buf, size_t size, size_t* input_size);

/* Decodes into `out_buf`; `*output_size` receives the bytes produced. */
HSD_poll_res heatshrink_decoder_poll(heatshrink_decoder* hsd, uint8_t* out_buf, size_t out_buf_size, size_t* output_size);

/* DONE when no buffered input or pending output is left. */
HSD_finish_res heatshrink_decoder_finish(heatshrink_decoder* hsd);

#ifdef __cplusplus
}
#endif
