/*
 * Compresses a buffer greedily into literals and back-references. At each position encode() looks
 * for the longest earlier match, sends one token to BitWriter and enters the consumed positions in
 * hash chains for later searches. The flush comes last, because up to seven bits can still be
 * waiting in the writer.
 */
#include "heatshrink_encoder.h"

#include "heatshrink_decoder.h"

#include <algorithm>

namespace heatshrink {

void BitWriter::put(uint32_t value, uint8_t count) {
    while(count > 0) {
        count--;
        current_ = static_cast<uint8_t>((current_ << 1) | ((value >> count) & 1));
        if(++used_ == 8) {
            out_.push_back(current_);
            current_ = 0;
            used_ = 0;
        }
    }
}

void BitWriter::flush() {
    if(used_ > 0) {
        // Moves the pending bits to the top of the byte: with three bits 101 waiting, the byte
        // written is 10100000.
        out_.push_back(static_cast<uint8_t>(current_ << (8 - used_)));
        current_ = 0;
        used_ = 0;
    }
}

namespace {

constexpr size_t kHashBits = 14;
constexpr size_t kMaxChain = 256;

// Keeps the top 14 bits of a 32-bit product. Different byte triples can share a slot, which costs
// time but not correctness, since encode() compares the bytes themselves.
inline size_t hash3(const uint8_t* p) {
    uint32_t v = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    return (v * 2654435761u) >> (32 - kHashBits);
}

} // namespace

bool encode(const uint8_t* data, size_t size, uint8_t window_sz2, uint8_t lookahead_sz2, std::vector<uint8_t>& out) {
    if(!heatshrink_decoder_params_valid(window_sz2, lookahead_sz2)) return false;
    if(size > 0 && !data) return false;

    const size_t window = size_t{1} << window_sz2;
    const size_t max_len = size_t{1} << lookahead_sz2;
    // A back-reference is worth it only when it is cheaper than the literals.
    const size_t token_bits = 1 + window_sz2 + lookahead_sz2;
    // With window 13 and look-ahead 6 a token takes 20 bits, so min_len is 20 / 9 + 1 = 3: three
    // literals would take 27 bits, two only 18.
    const size_t min_len = token_bits / 9 + 1;

    std::vector<int64_t> head(size_t{1} << kHashBits, -1);
    std::vector<int64_t> prev(size, -1);
    auto insert = [&](size_t pos) {
        if(pos + 3 > size) return;
        size_t h = hash3(data + pos);
        prev[pos] = head[h];
        head[h] = static_cast<int64_t>(pos);
    };

    BitWriter writer(out);
    size_t pos = 0;
    while(pos < size) {
        size_t best_len = 0;
        size_t best_dist = 0;
        const size_t limit = std::min(max_len, size - pos);
        if(limit >= 3 && pos + 3 <= size) {
            int64_t cand = head[hash3(data + pos)];
            size_t chain = 0;
            while(cand >= 0 && chain++ < kMaxChain) {
                size_t c = static_cast<size_t>(cand);
                size_t dist = pos - c;
                // A chain runs from the newest position to older ones, so the distance only grows
                // and the rest of the chain is out of reach too.
                if(dist > window) break;
                // The match may run past pos into the bytes being encoded, so a run of one
                // repeated byte can be coded with distance 1.
                size_t len = 0;
                while(len < limit && data[c + len] == data[pos + len]) len++;
                if(len > best_len) {
                    best_len = len;
                    best_dist = dist;
                    if(len == limit) break;
                }
                cand = prev[c];
            }
        } else if(limit > 0 && pos > 0) {
            // Short tail: try the nearest distances directly.
            for(size_t dist = 1; dist <= std::min(window, pos); dist++) {
                size_t len = 0;
                while(len < limit && data[pos - dist + len] == data[pos + len]) len++;
                if(len > best_len) {
                    best_len = len;
                    best_dist = dist;
                }
            }
        }
        if(best_len >= min_len && best_len >= 2) {
            writer.backref(static_cast<uint32_t>(best_dist), static_cast<uint32_t>(best_len), window_sz2, lookahead_sz2);
            // Enters every position the match covers, so that later matches can start inside it.
            for(size_t i = 0; i < best_len; i++) insert(pos + i);
            pos += best_len;
        } else {
            writer.literal(data[pos]);
            insert(pos);
            pos++;
        }
    }
    writer.flush();
    return true;
}

} // namespace heatshrink
