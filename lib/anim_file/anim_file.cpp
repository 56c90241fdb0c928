// Animation file reader: open and check, section requests, the frame sequence and the decoding
// pipeline (decode, unpack, disperse, cut).
#include "anim_file_internal.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <core/check.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <toolbox/dsp.h>
#include <toolbox/rle_encode.h>

// Both headers are read from the file straight into these structs, so any padding or change of
// size would shift every later field.
static_assert(sizeof(AnimFileHeader) == ANIM_FILE_HEADER_SIZE, "header layout");
static_assert(sizeof(AnimFileFrameHeader) == ANIM_FILE_FRAME_HEADER_SIZE, "frame header layout");

namespace {

// Offsets are narrowed to 32 bits when the file is sought, so a file has to stay below this size.
constexpr uint64_t kMaxFileSize = 0xFFFFFFFFull;
constexpr size_t kSectionFieldsSize = 12;

// Every allocation of the reader has a fixed cap, whatever a file's header says: the sections
// chunk is held whole and is refused above ANIM_FILE_MAX_SECTIONS_CHUNK; the mask buffer is
// bounded by the 16-bit mask length and the work buffers by the 8-bit picture size.
constexpr size_t kMaxMaskBufferBytes = (0xFFFFu + 7u) / 8u;
// The largest picture, 255 by 255, with a border of one pixel on each side: 257 * 257 * 4 = 264196
// bytes, just under the 266240 asserted below.
constexpr size_t kMaxWorkBufferBytes = (0xFFu + 2u) * (0xFFu + 2u) * 4u;
static_assert(kMaxMaskBufferBytes <= 8u * 1024u && kMaxWorkBufferBytes <= 260u * 1024u, "reader allocation caps");

void log_error() {
    ORVO_LOG_E(ANIM_FILE_LOG_TAG, ANIM_FILE_ERROR_MESSAGE);
}

// Reads little-endian byte by byte. Section records follow names of varying length, so their
// fields may lie at any alignment.
uint32_t read_u32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Bytes a frame takes in the file, which is also the distance to the next frame. The mask length
// is in bits and is rounded up: 10 bits take (10 + 7) / 8 = 2 bytes.
size_t frame_size(const AnimFileFrameHeader& hdr) {
    return ANIM_FILE_FRAME_HEADER_SIZE + (size_t(hdr.mask_length) + 7) / 8 + hdr.pixel_length;
}

// Room for the picture at 4 bytes a pixel with one extra pixel on every side, which the cut step
// needs around the edges.
size_t work_buffer_bytes(const AnimFile* anim) {
    return (anim->meta.info.width + 2) * (anim->meta.info.height + 2) * 4;
}

size_t frames_chunk_offset(const AnimFile* anim) {
    return ANIM_FILE_HEADER_SIZE + anim->meta.header.sections_chunk_length;
}

size_t file_end(const AnimFile* anim) {
    return frames_chunk_offset(anim) + anim->meta.header.frames_chunk_length;
}

/** One record of the sections chunk. */
struct SectionRecord {
    size_t start;
    // Inclusive: the default section of a 10-frame animation ends at 9.
    size_t end;
    // Counted from the start of the file, not of the frames chunk; sections_are_valid compares it
    // with frames_chunk_offset.
    size_t frame_offs;
    // Points into the sections chunk, so it is valid only while that chunk is held.
    const char* name;
};

/** Walks the records: fn(index, record) for each; false when the chunk holds more records than
 * the header counts. */
template <typename Fn>
bool walk_sections(const AnimFile* anim, Fn&& fn) {
    const uint8_t* chunk = anim->meta.sections;
    const size_t length = anim->meta.header.sections_chunk_length;
    size_t pos = 0;
    size_t index = 0;
    // A tail too short for a record ends the walk without an error, and so does a chunk with fewer
    // records than the header counts.
    while(length - pos >= ANIM_FILE_SECTION_MIN_SIZE) {
        if(index >= anim->meta.header.section_count) return false;
        SectionRecord record;
        record.start = read_u32(chunk + pos);
        record.end = read_u32(chunk + pos + 4);
        record.frame_offs = read_u32(chunk + pos + 8);
        record.name = reinterpret_cast<const char*>(chunk + pos + kSectionFieldsSize);
        // The chunk ends in a NUL (checked at open), so every name ends inside it.
        fn(index, record);
        pos += kSectionFieldsSize + std::strlen(record.name) + 1;
        index++;
    }
    return true;
}

// Makes a range the current one and drops any pending one. Nothing is read here: the new offset
// makes the next anim_file_frame decode, and the flag waits in external_flags until a frame is
// reported successfully.
void activate(AnimFile* anim, const AnimFileRange& range) {
    anim->start.active = range;
    anim->start.is_pending = false;
    anim->seq.frame_idx = range.start;
    anim->seq.last_frame_idx = range.end;
    anim->seq.requested_frame_offset = range.start_offset;
    anim->seq.external_flags |= AnimFileFrameFlagSwitchToRequested;
}

// ---- Mask -------------------------------------------------------------------------------------

/** Most significant bit first, at most `bits` bits. */
class BitReader {
public:
    BitReader(const uint8_t* data, size_t bits) : data_(data), bits_(bits) {}
    size_t left() const {
        return bits_ - pos_;
    }
    // Does not check for the end of the data, so callers compare left() or their own position
    // first. With 0xB0 as the first byte, take(3) gives 5 (101) and the next take(1) gives 1.
    uint32_t take(size_t n) {
        uint32_t value = 0;
        for(size_t i = 0; i < n; i++, pos_++) {
            value = (value << 1) | ((data_[pos_ / 8] >> (7 - pos_ % 8)) & 1u);
        }
        return value;
    }

private:
    const uint8_t* data_;
    size_t bits_;
    size_t pos_ = 0;
};

/** Calls white(position, count) for every white run inside the picture, in position order;
 * false when the mask stream is cut inside a run code. */
template <typename Fn>
bool walk_mask(const AnimFile* anim, uint8_t mask_encoding, Fn&& white) {
    const size_t total = anim->meta.info.width * anim->meta.info.height;
    const size_t bits = anim->seq.frame_hdr.mask_length;
    switch(mask_encoding) {
    case AnimFileMaskEncodingFullyBlack:
        return true;
    case AnimFileMaskEncodingFullyWhite:
        if(total) white(size_t(0), total);
        return true;
    case AnimFileMaskEncodingBitmap: {
        BitReader reader(anim->mask.mask_buffer, bits);
        size_t run_start = 0;
        size_t run = 0;
        // A bitmap shorter than the picture leaves the rest black, and bits beyond the picture are
        // ignored.
        for(size_t pos = 0; pos < bits && pos < total; pos++) {
            if(reader.take(1)) {
                if(!run) run_start = pos;
                run++;
            } else if(run) {
                white(run_start, run);
                run = 0;
            }
        }
        // A run that reaches the end has no black bit after it to report it.
        if(run) white(run_start, run);
        return true;
    }
    // Run lengths that alternate between the two colours. The two encodings handled here differ
    // only in the colour of the first run.
    default: {
        BitReader reader(anim->mask.mask_buffer, bits);
        bool is_white = mask_encoding == AnimFileMaskEncodingRleFirstWhite;
        size_t pos = 0;
        while(reader.left() > 0 && pos < total) {
            if(reader.left() < 3) return false;
            size_t run = reader.take(3);
            // A run of 0 to 6 fits in three bits; 7 announces an 8-bit length. So 011 is a run of
            // 3, and 111 00010100 is a run of 20.
            if(run == 7) {
                if(reader.left() < 8) return false;
                run = reader.take(8);
            }
            // Clipped to the picture, so the callback never gets a position outside it.
            if(run > total - pos) run = total - pos;
            if(is_white && run) white(pos, run);
            pos += run;
            // The colour flips after an empty run too, so a run above 255 can be written as 255, 0
            // and the remainder.
            is_white = !is_white;
        }
        return true;
    }
    }
}

// ---- Pipeline ---------------------------------------------------------------------------------

AnimFileBuffer* other_buffer(AnimFile* anim, AnimFileBuffer* buffer) {
    // The decode and unpack steps pass the pixels back and forth between the two work buffers,
    // reading one while filling the other.
    return buffer == &anim->img.buffer_a ? &anim->img.buffer_b : &anim->img.buffer_a;
}

// Decodes a QOI-style byte stream into B, G, R, A pixels. False when a code is cut off at the end
// of the input or the pixels exceed the output; too few pixels are noticed only in step_disperse.
bool decode_qoi(const AnimFileBuffer* in, AnimFileBuffer* out) {
    struct Px {
        uint8_t r, g, b, a;
    };
    Px p{0, 0, 0, 255};
    Px table[64] = {};
    const size_t capacity = out->max_bytes / 4;
    size_t count = 0;
    const uint8_t* s = in->data;
    const size_t n = in->filled_bytes;
    size_t i = 0;
    auto emit = [&](Px q) {
        // The slot follows from the colour itself, so an index code can name a colour seen earlier
        // with a single byte. Every emitted pixel updates the table and becomes the base for the
        // next difference.
        table[(3u * q.r + 5u * q.g + 7u * q.b + 11u * q.a) % 64] = q;
        p = q;
        if(count < capacity) {
            uint8_t* d = out->data + count * 4;
            d[0] = q.b;
            d[1] = q.g;
            d[2] = q.r;
            d[3] = q.a;
        }
        count++;
    };
    while(i < n) {
        const uint8_t b = s[i];
        // 0xFE and 0xFF also carry the top bits of a run, so they have to be tested first. That
        // leaves run lengths of 1 to 62.
        if(b == 0xFE) {
            if(n - i < 4) return false;
            emit(Px{s[i + 1], s[i + 2], s[i + 3], p.a});
            i += 4;
        } else if(b == 0xFF) {
            if(n - i < 5) return false;
            emit(Px{s[i + 1], s[i + 2], s[i + 3], s[i + 4]});
            i += 5;
        } else if((b >> 6) == 0) {
            emit(table[b & 0x3F]);
            i += 1;
        } else if((b >> 6) == 1) {
            // Three 2-bit differences, each stored with 2 added. 0x78 holds 3, 2 and 0: red +1,
            // green 0, blue -2. The casts make each channel wrap at 256.
            emit(Px{uint8_t(p.r + ((b >> 4) & 3) - 2), uint8_t(p.g + ((b >> 2) & 3) - 2), uint8_t(p.b + (b & 3) - 2),
                    p.a});
            i += 1;
        } else if((b >> 6) == 2) {
            if(n - i < 2) return false;
            // Green carries the main difference, and red and blue are relative to it. 0xA5 0x79
            // gives d = 37 - 32 = 5, so green +5, red 5 + 7 - 8 = +4 and blue 5 + 9 - 8 = +6.
            const int d = (b & 0x3F) - 32;
            const uint8_t next = s[i + 1];
            emit(Px{uint8_t(p.r + d + (next >> 4) - 8), uint8_t(p.g + d), uint8_t(p.b + d + (next & 0x0F) - 8), p.a});
            i += 2;
        } else {
            const size_t run = (b & 0x3F) + 1u;
            for(size_t k = 0; k < run; k++) emit(p);
            i += 1;
        }
        // Counted beyond the capacity: refused below, and no further writes happen meanwhile.
        if(count > capacity) return false;
    }
    out->filled_bytes = count * 4;
    out->content = AnimFileBufferContentFullColor;
    return true;
}

AnimFileBuffer* step_decode(AnimFile* anim, AnimFileBuffer* in) {
    const uint8_t pixel_encoding = anim->seq.frame_hdr.joint_encoding & 0x0F;
    if(pixel_encoding == AnimFilePixelEncodingRaw) {
        in->content = AnimFileBufferContentDecoded;
        return in;
    }
    AnimFileBuffer* out = other_buffer(anim, in);
    if(pixel_encoding == AnimFilePixelEncodingRle) {
        // Bytes per repeated unit, indexed by the colour format, so the order has to follow that
        // enum. Gray4 uses 1 because one byte holds two pixels.
        static const size_t kBlock[] = {3, 1, 4};
        size_t length = 0;
        if(!rle_decompress(in->data, in->filled_bytes, out->data, out->max_bytes, kBlock[anim->meta.color_format],
                           &length)) {
            return nullptr;
        }
        out->filled_bytes = length;
        out->content = AnimFileBufferContentDecoded;
        return out;
    }
    return decode_qoi(in, out) ? out : nullptr;
}

// Brings the pixels to 4 bytes each in B, G, R, A order. QOI output is already in that form and
// passes through, whatever the file's colour format. Null when the data is not a whole number of
// pixels or does not fit.
AnimFileBuffer* step_unpack(AnimFile* anim, AnimFileBuffer* in) {
    if(in->content == AnimFileBufferContentFullColor) return in;
    const size_t n = in->filled_bytes;
    switch(anim->meta.color_format) {
    case AnimFileColorFormatBgra8888:
        if(n % 4) return nullptr;
        in->content = AnimFileBufferContentFullColor;
        return in;
    case AnimFileColorFormatBgr888: {
        if(n % 3) return nullptr;
        AnimFileBuffer* out = other_buffer(anim, in);
        const size_t pixels = n / 3;
        if(pixels > out->max_bytes / 4) return nullptr;
        for(size_t i = 0; i < pixels; i++) {
            out->data[i * 4 + 0] = in->data[i * 3 + 0];
            out->data[i * 4 + 1] = in->data[i * 3 + 1];
            out->data[i * 4 + 2] = in->data[i * 3 + 2];
            out->data[i * 4 + 3] = 255;
        }
        out->filled_bytes = pixels * 4;
        out->content = AnimFileBufferContentFullColor;
        return out;
    }
    case AnimFileColorFormatGray4: {
        AnimFileBuffer* out = other_buffer(anim, in);
        const size_t pixels = n * 2;
        if(pixels > out->max_bytes / 4) return nullptr;
        for(size_t i = 0; i < pixels; i++) {
            // The high nibble is the left pixel. Multiplying by 16 makes the brightest level 15 *
            // 16 = 240, not 255.
            const uint8_t v = (i % 2 == 0) ? (in->data[i / 2] >> 4) : (in->data[i / 2] & 0x0F);
            uint8_t* d = out->data + i * 4;
            d[0] = d[1] = d[2] = uint8_t(v * 16);
            d[3] = 255;
        }
        out->filled_bytes = pixels * 4;
        out->content = AnimFileBufferContentFullColor;
        return out;
    }
    }
    return nullptr;
}

// Spreads the packed pixels over the white runs of the mask. Pixels outside the runs are not
// touched and keep what earlier frames left there, so the target has to survive from one frame to
// the next.
AnimFileBuffer* step_disperse(AnimFile* anim, AnimFileBuffer* in) {
    const bool intermediate = anim->options == AnimFileOptionIntermediateInternalBuffer;
    AnimFileBuffer* target = intermediate ? &anim->img.buffer_persistent : &anim->img.buffer_cutout;
    const size_t width = anim->meta.info.width;
    const size_t available = in->filled_bytes / 4;
    size_t used = 0;
    size_t shortfall = 0;
    auto copy_run = [&](size_t pos, size_t count) {
        const size_t take = count < available - used ? count : available - used;
        shortfall += count - take;
        for(size_t k = 0; k < take; k++) {
            const size_t p = pos + k;
            // The persistent buffer has a one-pixel border, so rows are width + 2 apart and start
            // one pixel in. At width 4, p = 5 (row 1, column 1) lands at (1 + 1) * 6 + 1 + 1 = 14.
            const size_t index = intermediate ? ((p / width + 1) * (width + 2) + p % width + 1) : p;
            std::memcpy(target->data + index * 4, in->data + (used + k) * 4, 4);
        }
        used += take;
    };
    if(!walk_mask(anim, anim->seq.frame_hdr.joint_encoding >> 4, copy_run)) return nullptr;
    // Gray4 data comes in whole bytes, so a frame with an odd number of white pixels leaves one
    // nibble over. Any other difference between mask and pixel count is an error.
    const size_t allowed_surplus = anim->meta.color_format == AnimFileColorFormatGray4 ? 1 : 0;
    if(shortfall || available - used > allowed_surplus) return nullptr;
    target->content = intermediate ? AnimFileBufferContentDispersed : AnimFileBufferContentCut;
    return target;
}

AnimFileBuffer* step_cut(AnimFile* anim, AnimFileBuffer* in) {
    if(anim->options != AnimFileOptionIntermediateInternalBuffer) return in;
    if(in->max_bytes != work_buffer_bytes(anim)) return nullptr;
    const size_t width = anim->meta.info.width;
    // Skips one border row and one border pixel to reach the picture's first pixel. The border is
    // never written after the zeroed allocation, so the 3 by 3 kernel meets transparent black
    // around the picture.
    DspImageBuffer src{in->data + (width + 2 + 1) * 4, width, width + 2, anim->meta.info.height, 4};
    AnimFileBuffer* out = &anim->img.buffer_cutout;
    DspImageBuffer dst{out->data, anim->img.cutout_w, anim->img.cutout_w, anim->img.cutout_h, 4};
    dsp_2d_kernel_apply(3, &anim->img.cutout_kernel[0][0], src, dst, anim->img.cutout_x, anim->img.cutout_y);
    out->content = AnimFileBufferContentCut;
    return out;
}

// Checks a frame header before its lengths are used for any read. The high nibble of the encoding
// selects the mask form and the low one the pixel form: 0x21 is mask form 2 with pixel form 1.
bool frame_rules_hold(const AnimFile* anim, const AnimFileFrameHeader& hdr) {
    if(hdr.joint_encoding > 0x4F || (hdr.joint_encoding & 0x0F) > AnimFilePixelEncodingQoiLike) return false;
    const uint8_t mask_encoding = hdr.joint_encoding >> 4;
    const uint8_t pixel_encoding = hdr.joint_encoding & 0x0F;
    // Forms without mask data must declare none. The others are held to the header's maximum,
    // which is what the mask buffer is sized from.
    if(mask_encoding <= AnimFileMaskEncodingFullyWhite) {
        if(hdr.mask_length != 0) return false;
    } else if(hdr.mask_length > anim->meta.header.max_mask_length) {
        return false;
    }
    if(pixel_encoding != AnimFilePixelEncodingRaw && hdr.pixel_length > anim->meta.header.max_pixel_length) {
        return false;
    }
    // The pixel data is read into buffer_a whole, so this bound applies to raw frames too, which
    // are not held to the header's maximum.
    return hdr.pixel_length <= work_buffer_bytes(anim);
}

// Reads `n` bytes of the file at `offset` (within the frames chunk) into `out`. What the read-ahead
// holds is copied from it; the rest comes with one read: of as many bytes as the read-ahead holds
// (into it), or straight into `out` when more are needed. The file is sought only when it does
// not already stand there.
bool read_at(AnimFile* anim, size_t offset, void* out, size_t n) {
    AnimFileReadAhead& ra = anim->read_ahead;
    auto* dst = static_cast<uint8_t*>(out);
    // With 512 bytes held from offset 1000, a request for 200 bytes at 1400 copies 112 and goes on
    // with 88 at 1512. The file normally stands there already, so no seek is needed.
    if(offset >= ra.offset && offset < ra.offset + ra.length) {
        const size_t have = std::min(n, ra.offset + ra.length - offset);
        std::memcpy(dst, ra.data + (offset - ra.offset), have);
        dst += have;
        offset += have;
        n -= have;
        if(n == 0) return true;
    }
    // Frames start behind the file header, so a real request never has offset 0 and the value can
    // stand for an unknown position.
    const bool positioned = ra.file_position == offset;
    ra.file_position = 0; // unknown until the read succeeds
    if(!positioned && !storage_file_seek(anim->file, uint32_t(offset), true)) return false;
    if(!ra.data) {
        const AnimFileHeader& h = anim->meta.header;
        // Sized for the largest frame the header announces, within the fixed limits, so that a
        // small frame can often come in with one read.
        const size_t largest = ANIM_FILE_FRAME_HEADER_SIZE + (size_t(h.max_mask_length) + 7) / 8 + h.max_pixel_length;
        ra.size = std::clamp<size_t>(largest, ANIM_FILE_READ_AHEAD_MIN_BYTES, ANIM_FILE_READ_AHEAD_MAX_BYTES);
        ra.data = static_cast<uint8_t*>(orvo_malloc(ra.size));
    }
    if(n > ra.size) {
        if(storage_file_read(anim->file, dst, n) != n) return false;
        ra.file_position = offset + n;
        return true;
    }
    const size_t want = std::min<size_t>(ra.size, file_end(anim) - offset);
    // The read overwrites the buffer, so the old window is dropped first; after a failure nothing
    // stale can be served from it.
    ra.length = 0;
    const size_t got = want < n ? 0 : storage_file_read(anim->file, ra.data, want);
    // A short read is accepted as long as it covers the bytes asked for.
    if(got < n) return false;
    ra.offset = offset;
    ra.length = got;
    ra.file_position = offset + got;
    std::memcpy(dst, ra.data, n);
    return true;
}

bool decode_frame(AnimFile* anim, size_t offset) {
    AnimFileFrameHeader hdr;
    // The order matters: the header must lie inside the file before it is read, and must pass the
    // rules before its lengths are used.
    if(offset + ANIM_FILE_FRAME_HEADER_SIZE > file_end(anim) || !read_at(anim, offset, &hdr, sizeof(hdr)) ||
       !frame_rules_hold(anim, hdr)) {
        log_error();
        return false;
    }
    const size_t mask_bytes = (size_t(hdr.mask_length) + 7) / 8;
    const size_t pixels_at = offset + ANIM_FILE_FRAME_HEADER_SIZE + mask_bytes;
    if(offset + frame_size(hdr) > file_end(anim) ||
       (mask_bytes && !read_at(anim, offset + ANIM_FILE_FRAME_HEADER_SIZE, anim->mask.mask_buffer, mask_bytes)) ||
       (hdr.pixel_length && !read_at(anim, pixels_at, anim->img.buffer_a.data, hdr.pixel_length))) {
        log_error();
        return false;
    }
    // Stored only once the whole frame has been read, because anim_file_frame finds the next frame
    // from this header. After a failed read the requested offset still differs from the loaded
    // one, so the next call tries the same frame again.
    anim->seq.frame_hdr = hdr;
    anim->img.buffer_a.filled_bytes = hdr.pixel_length;
    anim->img.buffer_a.content = AnimFileBufferContentFromFile;
    anim->seq.loaded_frame_offset = offset;

    AnimFileBuffer* buffer = &anim->img.buffer_a;
    // Each step returns the buffer that holds its result, which may be its own input, or null to
    // reject the frame.
    for(auto step : {step_decode, step_unpack, step_disperse, step_cut}) {
        buffer = step(anim, buffer);
        if(!buffer) {
            log_error();
            return false;
        }
    }
    return buffer == &anim->img.buffer_cutout && buffer->content == AnimFileBufferContentCut;
}

AnimFileFrameInfo decode_and_report(AnimFile* anim, AnimFileFrameInfo info) {
    if(!decode_frame(anim, anim->seq.requested_frame_offset)) {
        info.flags = AnimFileFrameFlagError;
        return info;
    }
    // One-time flags are cleared only after a successful decode, so a section switch or loop that
    // meets an error is still announced with the next good frame.
    info.flags = anim->seq.external_flags;
    if(anim->seq.frame_idx == anim->seq.last_frame_idx) info.flags |= AnimFileFrameFlagLast;
    anim->seq.external_flags = 0;
    return info;
}

bool alloc_buffer(AnimFileBuffer* buffer, size_t bytes) {
    orvo_check(bytes <= kMaxWorkBufferBytes);
    // Zeroed because the first frame's mask may leave pixels unwritten, and those would otherwise
    // show whatever the memory held.
    buffer->data = static_cast<uint8_t*>(orvo_calloc(1, bytes));
    buffer->max_bytes = bytes;
    buffer->filled_bytes = 0;
    buffer->content = AnimFileBufferContentUninitialized;
    return buffer->data != nullptr;
}

void free_buffer(AnimFileBuffer* buffer) {
    orvo_free(buffer->data);
    *buffer = AnimFileBuffer{};
}

/** Header checks of the open step (the file size is the one measured). */
bool header_is_valid(const AnimFileHeader& h, uint64_t file_size) {
    if(std::memcmp(h.signature, ANIM_FILE_SIGNATURE, ANIM_FILE_SIGNATURE_SIZE) != 0) return false;
    if(h.color_format > AnimFileColorFormatBgra8888 || h.flags != 0) return false;
    if(h.section_count == 0 || h.frame_count == 0) return false;
    if(h.width == 0 || h.height == 0) return false;
    if(file_size >= kMaxFileSize) return false;
    // Summed in 64 bits so that large 32-bit lengths cannot wrap around to the right size. The
    // chunks must fill the file exactly.
    if(uint64_t(ANIM_FILE_HEADER_SIZE) + h.sections_chunk_length + h.frames_chunk_length != file_size) return false;
    if(h.sections_chunk_length < ANIM_FILE_SECTION_MIN_SIZE) return false;
    if(h.sections_chunk_length > ANIM_FILE_MAX_SECTIONS_CHUNK) return false;
    // Every frame has at least its header.
    return uint64_t(h.frames_chunk_length) >= uint64_t(h.frame_count) * ANIM_FILE_FRAME_HEADER_SIZE;
}

/** Section 0 is "default" over every frame from the first frame on; every section lies inside
 * the animation and starts inside the frames chunk. */
bool sections_are_valid(const AnimFile* anim) {
    bool valid = true;
    const size_t frames = anim->meta.info.frames;
    const size_t first = frames_chunk_offset(anim);
    const bool counted = walk_sections(anim, [&](size_t index, const SectionRecord& r) {
        // frames - 1 cannot wrap, as the header check has refused a frame count of 0.
        if(index == 0 && (std::strcmp(r.name, ANIM_FILE_DEFAULT_SECTION) != 0 || r.start != 0 || r.end != frames - 1 ||
                          r.frame_offs != first)) {
            valid = false;
        }
        if(r.start > r.end || r.end >= frames || r.frame_offs < first ||
           r.frame_offs + ANIM_FILE_FRAME_HEADER_SIZE > file_end(anim)) {
            valid = false;
        }
    });
    return counted && valid;
}

// Releases what the struct owns but not the struct, so it serves both the stack copy during
// opening and the heap object. buffer_cutout is left alone because its memory belongs to the
// caller.
void free_parts(AnimFile* anim) {
    free_buffer(&anim->img.buffer_a);
    free_buffer(&anim->img.buffer_b);
    free_buffer(&anim->img.buffer_persistent);
    orvo_free(anim->mask.mask_buffer);
    orvo_free(anim->read_ahead.data);
    orvo_free(anim->meta.sections);
    if(anim->file) storage_file_free(anim->file);
}

} // namespace

extern "C" {

AnimFile* anim_file_alloc(Storage* storage, const char* path, AnimFileOption options) {
    orvo_check(storage);
    orvo_check(path);
    orvo_check(options < AnimFileOptionMAX);

    // Built on the stack and copied to the heap once the file has passed its checks, so until then
    // a failure only has to release the parts.
    AnimFile anim{};
    anim.options = options;
    anim.file = storage_file_alloc(storage);
    auto fail = [&anim]() -> AnimFile* {
        log_error();
        free_parts(&anim);
        return nullptr;
    };
    if(!storage_file_open(anim.file, path, FSAM_READ, FSOM_OPEN_EXISTING)) return fail();

    AnimFileHeader& h = anim.meta.header;
    if(!storage_file_seek(anim.file, 0, true) || storage_file_read(anim.file, &h, sizeof(h)) != sizeof(h) ||
       !header_is_valid(h, storage_file_size(anim.file))) {
        return fail();
    }
    // At most ANIM_FILE_MAX_SECTIONS_CHUNK bytes (checked with the header).
    anim.meta.sections = static_cast<uint8_t*>(orvo_malloc(h.sections_chunk_length));
    // The final NUL has to be confirmed before any walk over the sections, which relies on strlen
    // stopping inside the chunk.
    if(!storage_file_seek(anim.file, ANIM_FILE_HEADER_SIZE, true) ||
       storage_file_read(anim.file, anim.meta.sections, h.sections_chunk_length) != h.sections_chunk_length ||
       anim.meta.sections[h.sections_chunk_length - 1] != 0) {
        return fail();
    }
    anim.meta.info = AnimFileInfo{h.width, h.height, h.fps, h.frame_count};
    anim.meta.color_format = static_cast<AnimFileColorFormat>(h.color_format);
    // Needs the frame count and chunk lengths set above.
    if(!sections_are_valid(&anim)) return fail();

    AnimFile* heap = static_cast<AnimFile*>(orvo_malloc(sizeof(AnimFile)));
    *heap = anim;
    if(!anim_file_set_section(heap, AnimFilePlayFlagNone, ANIM_FILE_DEFAULT_SECTION)) {
        // The heap object holds the same pointers as the stack copy. Only its shell is freed here,
        // and fail releases the parts once.
        anim = *heap;
        orvo_free(heap);
        return fail();
    }
    const size_t mask_bytes = (h.max_mask_length + 7u) / 8u;
    orvo_check(mask_bytes <= kMaxMaskBufferBytes);
    if(mask_bytes) heap->mask.mask_buffer = static_cast<uint8_t*>(orvo_calloc(1, mask_bytes));
    return heap;
}

void anim_file_free(AnimFile* anim) {
    orvo_check(anim);
    free_parts(anim);
    orvo_free(anim);
}

AnimFileInfo anim_file_info(const AnimFile* anim) {
    orvo_check(anim);
    return anim->meta.info;
}

// Sets the caller's memory as the destination: width * height * 4 bytes that must stay valid while
// frames are decoded. The work buffers depend only on the picture size, so they are allocated on
// the first call and kept.
void anim_file_set_out_buf(AnimFile* anim, size_t width, size_t height, void* buffer) {
    orvo_check(anim);
    orvo_check(buffer);
    const bool intermediate = anim->options == AnimFileOptionIntermediateInternalBuffer;
    if(intermediate) {
        // The cut reads the whole destination from inside the picture.
        orvo_check(width >= 1 && height >= 1 && width <= anim->meta.info.width && height <= anim->meta.info.height);
    } else {
        orvo_check(width == anim->meta.info.width && height == anim->meta.info.height);
    }
    if(!anim->img.buffer_a.data) {
        const size_t bytes = work_buffer_bytes(anim);
        orvo_check(alloc_buffer(&anim->img.buffer_a, bytes) && alloc_buffer(&anim->img.buffer_b, bytes));
        if(intermediate) orvo_check(alloc_buffer(&anim->img.buffer_persistent, bytes));
    }
    anim->img.buffer_cutout =
        AnimFileBuffer{static_cast<uint8_t*>(buffer), width * height * 4, 0, AnimFileBufferContentUninitialized};
    anim->img.cutout_w = width;
    anim->img.cutout_h = height;
    float sum = 0;
    for(auto& row : anim->img.cutout_kernel) {
        for(float v : row) sum += v;
    }
    // A kernel that has not been set does not sum to 1 and gets the zero offset. One that is
    // already set is kept, so an offset chosen before this call survives.
    if(std::fabs(sum - 1.0f) > 0.001f) anim_file_set_offset(anim, 0, 0);
}

// Advances by one step per call. A frame requested but not loaded comes first, then the next frame
// of the section, then a pending section, then the loop; otherwise the animation is finished and
// nothing is decoded.
AnimFileFrameInfo anim_file_frame(AnimFile* anim) {
    orvo_check(anim);
    orvo_check(anim->img.buffer_a.data); // an output buffer was set
    AnimFileFrameInfo info{AnimFileFrameFlagNone, anim->seq.frame_idx};
    AnimFileSeq& seq = anim->seq;
    if(seq.requested_frame_offset != seq.loaded_frame_offset) return decode_and_report(anim, info);
    if(seq.frame_idx < seq.last_frame_idx) {
        seq.frame_idx++;
        // Frames lie back to back, so the size of the loaded frame leads to the next one.
        seq.requested_frame_offset += frame_size(seq.frame_hdr);
        return decode_and_report(anim, info);
    }
    if(anim->start.is_pending) {
        activate(anim, anim->start.pending);
        return decode_and_report(anim, info);
    }
    if(anim->start.active.flags & AnimFilePlayFlagLoop) {
        seq.frame_idx = anim->start.active.start;
        seq.requested_frame_offset = anim->start.active.start_offset;
        seq.external_flags |= AnimFileFrameFlagLooping;
        return decode_and_report(anim, info);
    }
    info.flags = uint8_t(seq.external_flags | AnimFileFrameFlagFinished);
    seq.external_flags = 0;
    return info;
}

bool anim_file_set_section(AnimFile* anim, uint8_t play_flags, const char* name) {
    orvo_check(anim);
    orvo_check(name);
    bool found = false;
    AnimFileRange range{};
    const bool counted = walk_sections(anim, [&](size_t, const SectionRecord& r) {
        if(std::strcmp(r.name, name) == 0) {
            found = true;
            // The walk goes on after a match, so with duplicate names the last record wins.
            range = AnimFileRange{r.start, r.end, r.frame_offs, play_flags};
        }
    });
    if(!counted || !found) return false;
    // Waits only while the current section still has frames to play; on its last frame the switch
    // is made at once. A later request replaces a pending one.
    if((play_flags & AnimFilePlayFlagFinishCurrent) && anim->seq.frame_idx != anim->start.active.end) {
        anim->start.pending = range;
        anim->start.is_pending = true;
        return true;
    }
    activate(anim, range);
    return true;
}

void anim_file_set_offset(AnimFile* anim, float x, float y) {
    orvo_check(anim);
    if(std::fabs(x) > 0.001f || std::fabs(y) > 0.001f) {
        orvo_check(anim->options == AnimFileOptionIntermediateInternalBuffer);
    }
    // Splits the offset into whole pixels and a remainder for the kernel: x = 2.25 gives 2 and
    // -0.25, and x = -0.5 gives -1 and -0.5. With floor the remainder stays above -1 and never
    // exceeds 0.
    const float fx = std::floor(x);
    const float fy = std::floor(y);
    anim->img.cutout_x = int(fx);
    anim->img.cutout_y = int(fy);
    dsp_2d_kernel_subpixel_translate(3, &anim->img.cutout_kernel[0][0], fx - x, fy - y);
    // Offset 0 means that no frame has been loaded yet. Otherwise the current frame is decoded
    // again, so the output shows the new offset without advancing the sequence.
    if(anim->seq.loaded_frame_offset != 0 && anim->img.buffer_cutout.data) {
        decode_frame(anim, anim->seq.loaded_frame_offset);
    }
}

} // extern "C"
