/*
 * Packs and unpacks data as runs of repeated or stored fixed-size blocks. The compressor scans
 * forward, choosing one kind of run at each position, and gives up once the output would reach the
 * destination's length. The decompressor walks the control bytes and checks each run against both
 * buffers before copying. No state is kept between calls, so both directions must be given the
 * same blk_size.
 */
#include "rle_encode.h"

#include <core/check.h>

#include <cstring>

namespace {

bool blocks_equal(const uint8_t* a, const uint8_t* b, size_t blk_size) {
    return std::memcmp(a, b, blk_size) == 0;
}

} // namespace

bool rle_compress(const uint8_t* src, size_t src_len, uint8_t* dest, size_t dest_len, size_t blk_size,
                  size_t* result_len) {
    orvo_check(src || src_len == 0);
    orvo_check(dest);
    orvo_check(result_len);
    orvo_check(blk_size > 0);

    const size_t blocks = src_len / blk_size;
    size_t out = 0;
    size_t block = 0;
    auto block_at = [&](size_t i) { return src + i * blk_size; };

    while(block < blocks) {
        size_t equal = 1;
        while(block + equal < blocks && equal < RLE_MAX_RUN &&
              blocks_equal(block_at(block), block_at(block + equal), blk_size)) {
            equal++;
        }
        // Two equal blocks stay in a stored run. With one-byte blocks, AAAAB becomes 04 41 81 42:
        // a repeat of four, then one stored block, and dest_len must be at least 5.
        if(equal >= 3) {
            size_t need = 1 + blk_size;
            if(out + need >= dest_len) {
                *result_len = 0;
                return false;
            }
            dest[out++] = static_cast<uint8_t>(equal);
            std::memcpy(dest + out, block_at(block), blk_size);
            out += blk_size;
            block += equal;
            continue;
        }

        // Stored run: grows while neighbours differ; more than three equal
        // comparisons in a row end it before those blocks. A stored run starts at a
        // block with fewer than three equal blocks, so it always takes at least one.
        size_t count = 0;
        size_t pending = 0; // equal comparisons seen in a row, not yet in the run
        size_t i = block;
        while(count + pending < RLE_MAX_RUN) {
            bool last = i + 1 >= blocks;
            bool differs = last || !blocks_equal(block_at(i), block_at(i + 1), blk_size);
            if(differs) {
                // A short series of equal blocks that has ended is absorbed here: after a stored
                // A, BBBBC gives three pending comparisons, so all four Bs join the run.
                count += pending + 1;
                pending = 0;
                i++;
                if(last) break;
            } else {
                pending++;
                i++;
                // The pending blocks are not in count, so the next outer pass starts at them and
                // encodes them as a repeat.
                if(pending > 3) break;
            }
        }

        size_t need = 1 + count * blk_size;
        if(out + need >= dest_len) {
            *result_len = 0;
            return false;
        }
        dest[out++] = static_cast<uint8_t>(0x80 + count);
        std::memcpy(dest + out, block_at(block), count * blk_size);
        out += count * blk_size;
        block += count;
    }
    *result_len = out;
    return true;
}

bool rle_decompress(const uint8_t* src, size_t src_len, uint8_t* dest, size_t dest_len, size_t blk_size,
                    size_t* result_len) {
    orvo_check(src || src_len == 0);
    orvo_check(dest || dest_len == 0);
    orvo_check(result_len);
    orvo_check(blk_size > 0);

    size_t in = 0;
    size_t out = 0;
    while(in < src_len) {
        uint8_t control = src[in++];
        size_t n = control & 0x7F;
        bool stored = control & 0x80;
        size_t run_bytes = n * blk_size;
        // out stays within dest_len and in within src_len, so these subtractions cannot wrap. On
        // either failure result_len is not written, and earlier runs remain in dest.
        if(run_bytes > dest_len - out) return false;
        size_t payload = stored ? run_bytes : blk_size;
        if(payload > src_len - in) return false;
        if(stored) {
            std::memcpy(dest + out, src + in, run_bytes);
        } else if(blk_size == 1) {
            std::memset(dest + out, src[in], n);
        } else {
            for(size_t k = 0; k < n; k++) std::memcpy(dest + out + k * blk_size, src + in, blk_size);
        }
        in += payload;
        out += run_bytes;
    }
    *result_len = out;
    return true;
}
