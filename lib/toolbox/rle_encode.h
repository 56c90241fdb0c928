// Block run-length codec.
//
// The data is a sequence of blocks of blk_size bytes; the encoded stream is a
// sequence of runs, each starting with a control byte:
//   0x01..0x7F (n):        the next block repeated n times (one block follows);
//   0x81..0xFF (0x80 + n): n blocks stored as they are (n blocks follow).
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RLE_MAX_RUN 127

/** Encodes whole blocks (a trailing partial block is dropped). The output must stay
 * strictly shorter than dest_len; otherwise result_len is 0 and the result false. */
bool rle_compress(const uint8_t* src, size_t src_len, uint8_t* dest, size_t dest_len, size_t blk_size,
                  size_t* result_len);

/** False when a run does not fit the destination or its payload lies outside the source. */
bool rle_decompress(const uint8_t* src, size_t src_len, uint8_t* dest, size_t dest_len, size_t blk_size,
                    size_t* result_len);

#ifdef __cplusplus
}
#endif
