#include "bit_queue.h"

#include <core/check.h>

void bit_queue_init(BitQ* bit_queue, const uint8_t* buffer, size_t size_bits) {
    orvo_check(bit_queue);
    orvo_check(buffer || size_bits == 0);
    bit_queue->buffer = buffer;
    bit_queue->size_bits = size_bits;
    bit_queue->size_bytes = (size_bits + 7) / 8;
    bit_queue->byte_pos = 0;
    bit_queue->bit_pos = 0;
    bit_queue->bit_pos_total = 0;
}

size_t bit_queue_read(BitQ* bit_queue, size_t width) {
    orvo_check(bit_queue);
    orvo_check(width <= 32);
    size_t value = 0;
    size_t remaining = width;
    while(remaining > 0 && bit_queue->bit_pos_total < bit_queue->size_bits) {
        if(bit_queue->bit_pos == 8) {
            bit_queue->byte_pos++;
            bit_queue->bit_pos = 0;
        }
        // One step: up to the end of the current byte (and of the data).
        size_t step = 8 - bit_queue->bit_pos;
        if(step > remaining) step = remaining;
        size_t left = bit_queue->size_bits - bit_queue->bit_pos_total;
        if(step > left) step = left;
        uint8_t byte = bit_queue->buffer[bit_queue->byte_pos];
        size_t shift = 8 - bit_queue->bit_pos - step;
        size_t bits = (byte >> shift) & ((1u << step) - 1);
        value = (value << step) | bits;
        bit_queue->bit_pos += step;
        bit_queue->bit_pos_total += step;
        remaining -= step;
    }
    return value;
}

bool bit_queue_end(const BitQ* bit_queue) {
    orvo_check(bit_queue);
    return bit_queue->bit_pos_total >= bit_queue->size_bits;
}
