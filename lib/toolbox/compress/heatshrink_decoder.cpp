#include "heatshrink_decoder.h"

#include <cstring>
#include <new>
#include <vector>

namespace {

enum class State : uint8_t {
    TagBit,
    Literal,
    BackrefIndex,
    BackrefCount,
    YieldBackref,
};

} // namespace

struct heatshrink_decoder {
    uint16_t input_buffer_size;
    uint8_t window_sz2;
    uint8_t lookahead_sz2;

    std::vector<uint8_t> input;
    size_t input_size = 0; // bytes held in `input`
    size_t input_index = 0; // next byte of `input` to move into the bit accumulator

    uint32_t bits = 0; // bit accumulator, the oldest bits are the most significant
    uint8_t bit_count = 0;

    std::vector<uint8_t> window;
    size_t head = 0; // total bytes written into the window (masked on use)

    State state = State::TagBit;
    uint16_t backref_distance = 0;
    uint32_t backref_remaining = 0;

    heatshrink_decoder(uint16_t input_size_, uint8_t w, uint8_t l)
        : input_buffer_size(input_size_), window_sz2(w), lookahead_sz2(l), input(input_size_), window(size_t{1} << w) {}

    // Takes `count` bits when that many are available; keeps everything otherwise.
    bool take_bits(uint8_t count, uint32_t* value) {
        while(bit_count < count) {
            if(input_index >= input_size) return false;
            bits = (bits << 8) | input[input_index++];
            bit_count += 8;
        }
        *value = (bits >> (bit_count - count)) & ((uint32_t{1} << count) - 1);
        bit_count -= count;
        bits &= (bit_count ? ((uint32_t{1} << bit_count) - 1) : 0);
        return true;
    }

    void emit(uint8_t byte, uint8_t* out, size_t* produced) {
        window[head & (window.size() - 1)] = byte;
        head++;
        out[(*produced)++] = byte;
    }
};

bool heatshrink_decoder_params_valid(uint8_t window_sz2, uint8_t lookahead_sz2) {
    return window_sz2 >= HEATSHRINK_MIN_WINDOW_BITS && window_sz2 <= HEATSHRINK_MAX_WINDOW_BITS &&
           lookahead_sz2 >= HEATSHRINK_MIN_LOOKAHEAD_BITS && lookahead_sz2 < window_sz2;
}

heatshrink_decoder* heatshrink_decoder_alloc(uint16_t input_buffer_size, uint8_t window_sz2, uint8_t lookahead_sz2) {
    if(input_buffer_size == 0 || !heatshrink_decoder_params_valid(window_sz2, lookahead_sz2)) {
        return nullptr;
    }
    return new(std::nothrow) heatshrink_decoder(input_buffer_size, window_sz2, lookahead_sz2);
}

void heatshrink_decoder_free(heatshrink_decoder* hsd) {
    delete hsd;
}

void heatshrink_decoder_reset(heatshrink_decoder* hsd) {
    if(!hsd) return;
    hsd->input_size = 0;
    hsd->input_index = 0;
    hsd->bits = 0;
    hsd->bit_count = 0;
    std::fill(hsd->window.begin(), hsd->window.end(), 0);
    hsd->head = 0;
    hsd->state = State::TagBit;
    hsd->backref_distance = 0;
    hsd->backref_remaining = 0;
}

HSD_sink_res heatshrink_decoder_sink(heatshrink_decoder* hsd, const uint8_t* in_buf, size_t size, size_t* input_size) {
    if(!hsd || !in_buf || !input_size) return HSDR_SINK_ERROR_NULL;
    *input_size = 0;
    if(hsd->input_index > 0) {
        // Move the bytes not yet consumed to the front to make room.
        size_t pending = hsd->input_size - hsd->input_index;
        std::memmove(hsd->input.data(), hsd->input.data() + hsd->input_index, pending);
        hsd->input_size = pending;
        hsd->input_index = 0;
    }
    size_t room = hsd->input_buffer_size - hsd->input_size;
    if(room == 0) return HSDR_SINK_FULL;
    size_t count = size < room ? size : room;
    std::memcpy(hsd->input.data() + hsd->input_size, in_buf, count);
    hsd->input_size += count;
    *input_size = count;
    return HSDR_SINK_OK;
}

HSD_poll_res heatshrink_decoder_poll(heatshrink_decoder* hsd, uint8_t* out_buf, size_t out_buf_size, size_t* output_size) {
    if(!hsd || !out_buf || !output_size) return HSDR_POLL_ERROR_NULL;
    *output_size = 0;
    for(;;) {
        if(*output_size >= out_buf_size) return HSDR_POLL_MORE;
        uint32_t value = 0;
        switch(hsd->state) {
        case State::TagBit:
            if(!hsd->take_bits(1, &value)) return HSDR_POLL_EMPTY;
            hsd->state = value ? State::Literal : State::BackrefIndex;
            break;
        case State::Literal:
            if(!hsd->take_bits(8, &value)) return HSDR_POLL_EMPTY;
            hsd->emit(static_cast<uint8_t>(value), out_buf, output_size);
            hsd->state = State::TagBit;
            break;
        case State::BackrefIndex:
            if(!hsd->take_bits(hsd->window_sz2, &value)) return HSDR_POLL_EMPTY;
            hsd->backref_distance = static_cast<uint16_t>(value + 1);
            hsd->state = State::BackrefCount;
            break;
        case State::BackrefCount:
            if(!hsd->take_bits(hsd->lookahead_sz2, &value)) return HSDR_POLL_EMPTY;
            hsd->backref_remaining = value + 1;
            hsd->state = State::YieldBackref;
            break;
        case State::YieldBackref: {
            const size_t mask = hsd->window.size() - 1;
            while(hsd->backref_remaining > 0 && *output_size < out_buf_size) {
                uint8_t byte = hsd->window[(hsd->head - hsd->backref_distance) & mask];
                hsd->emit(byte, out_buf, output_size);
                hsd->backref_remaining--;
            }
            if(hsd->backref_remaining == 0) hsd->state = State::TagBit;
            break;
        }
        default:
            return HSDR_POLL_ERROR_UNKNOWN;
        }
    }
}

HSD_finish_res heatshrink_decoder_finish(heatshrink_decoder* hsd) {
    if(!hsd) return HSDR_FINISH_ERROR_NULL;
    if(hsd->input_index < hsd->input_size) return HSDR_FINISH_MORE;
    // A back-reference still has bytes to give; any other state waits for bits
    // that will never come (the zero padding of the last byte).
    if(hsd->state == State::YieldBackref) return HSDR_FINISH_MORE;
    return HSDR_FINISH_DONE;
}
