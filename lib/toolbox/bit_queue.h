// MSB-first bit reader over a constant byte buffer.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    const uint8_t* buffer;
    size_t size_bytes;
    size_t size_bits;
    size_t byte_pos;
    size_t bit_pos; /* bits used in the current byte, 0 to 8 */
    size_t bit_pos_total;
} BitQ;

void bit_queue_init(BitQ* bit_queue, const uint8_t* buffer, size_t size_bits);
/** The next `width` bits (at most 32), the first bit read most significant; fewer at the end. */
size_t bit_queue_read(BitQ* bit_queue, size_t width);
/** All size_bits bits read. */
bool bit_queue_end(const BitQ* bit_queue);

#ifdef __cplusplus
}
#endif
