// Heatshrink encoder for building fixtures and assets on the host.
// Produces the stream that heatshrink_decoder reads back with the same window
// and look-ahead sizes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace heatshrink {

// Compresses `data` whole. `window_sz2` and `lookahead_sz2` must satisfy
// heatshrink_decoder_params_valid(); returns false otherwise.
bool encode(const uint8_t* data, size_t size, uint8_t window_sz2, uint8_t lookahead_sz2, std::vector<uint8_t>& out);

// Writer of the stream's tokens, MSB-first, for hand-made test streams too.
class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
    void put(uint32_t value, uint8_t count);
    void literal(uint8_t byte) {
        put(1, 1);
        put(byte, 8);
    }
    void backref(uint32_t distance, uint32_t length, uint8_t window_sz2, uint8_t lookahead_sz2) {
        put(0, 1);
        put(distance - 1, window_sz2);
        put(length - 1, lookahead_sz2);
    }
    // Pads the last byte with zero bits.
    void flush();

private:
    std::vector<uint8_t>& out_;
    uint8_t current_ = 0;
    uint8_t used_ = 0;
};

} // namespace heatshrink
