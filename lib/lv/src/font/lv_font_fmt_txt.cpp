/**
 * @file lv_font_fmt_txt.cpp
 * Glyph lookup, kerning and bitmap expansion of format-text fonts.
 */
#include "lv_font_fmt_txt.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

const lv_font_fmt_txt_dsc_t* font_dsc(const lv_font_t* font) {
    return font ? static_cast<const lv_font_fmt_txt_dsc_t*>(font->dsc) : nullptr;
}

/** Index of `value` in the ascending list, or -1. */
int32_t find_sorted(const uint16_t* list, uint32_t count, uint16_t value) {
    if (list == nullptr || count == 0) return -1;
    const uint16_t* end = list + count;
    const uint16_t* it = std::lower_bound(list, end, value);
    if (it == end || *it != value) return -1;
    return static_cast<int32_t>(it - list);
}

/** Coverage tables from n-bit values to 8-bit opacity. */
constexpr uint8_t kOpa2[4] = {0, 85, 170, 255};
constexpr uint8_t kOpa3[8] = {0, 36, 73, 109, 146, 182, 219, 255};

uint8_t expand_value(uint8_t v, uint8_t bpp) {
    switch (bpp) {
        case 1: return v ? 255 : 0;
        case 2: return kOpa2[v & 0x3];
        case 3: return kOpa3[v & 0x7];
        case 4: return static_cast<uint8_t>((v & 0xF) * 17);
        default: return v;
    }
}

/** MSB-first bit reader over a bounded buffer. */
class BitReader {
public:
    BitReader(const uint8_t* data, size_t len) : data_(data), len_bits_(len > SIZE_MAX / 8 ? SIZE_MAX : len * 8) {}

    /** Next `n` bits (n <= 8); sets the failure flag and yields 0 past the end. */
    uint8_t read(uint8_t n) {
        if (n == 0) return 0;
        if (pos_ + n > len_bits_) {
            failed_ = true;
            pos_ = len_bits_;
            return 0;
        }
        uint32_t v = 0;
        for (uint8_t i = 0; i < n; i++) {
            const size_t bit = pos_ + i;
            v = (v << 1) | ((data_[bit >> 3] >> (7 - (bit & 7))) & 1u);
        }
        pos_ += n;
        return static_cast<uint8_t>(v);
    }
    size_t pos() const { return pos_; }
    bool failed() const { return failed_; }

private:
    const uint8_t* data_;
    size_t len_bits_;
    size_t pos_ = 0;
    bool failed_ = false;
};

/** The run-length decoder the font compressor's output is read with. */
class RleDecoder {
public:
    RleDecoder(const uint8_t* in, size_t len, uint8_t bpp) : bits_(in, len), bpp_(bpp) {}

    uint8_t next() {
        uint8_t ret = 0;
        switch (state_) {
            case State::kSingle:
                ret = bits_.read(bpp_);
                if (bits_.pos() != bpp_ && prev_ == ret) {
                    count_ = 0;
                    state_ = State::kRepeat;
                }
                prev_ = ret;
                break;
            case State::kRepeat: {
                const uint8_t v = bits_.read(1);
                count_++;
                if (v == 1) {
                    ret = prev_;
                    if (count_ == 11) {
                        count_ = bits_.read(6);
                        if (count_ != 0) {
                            state_ = State::kCounter;
                        } else {
                            ret = bits_.read(bpp_);
                            prev_ = ret;
                            state_ = State::kSingle;
                        }
                    }
                } else {
                    ret = bits_.read(bpp_);
                    prev_ = ret;
                    state_ = State::kSingle;
                }
                break;
            }
            case State::kCounter:
                ret = prev_;
                count_--;
                if (count_ == 0) {
                    ret = bits_.read(bpp_);
                    prev_ = ret;
                    state_ = State::kSingle;
                }
                break;
        }
        return ret;
    }
    bool failed() const { return bits_.failed(); }

private:
    enum class State {
        kSingle,
        kRepeat,
        kCounter
    };
    BitReader bits_;
    uint8_t bpp_;
    State state_ = State::kSingle;
    uint8_t prev_ = 0;
    uint32_t count_ = 0;
};

uint32_t plain_row_bytes(uint32_t w, uint8_t bpp, uint8_t stride) {
    const uint32_t packed = (w * bpp + 7) / 8;
    if (stride <= 1) return packed;
    return (packed + stride - 1) / stride * stride;
}

/** Value of pixel (x, y) of a plain bitmap. */
uint8_t plain_value(const uint8_t* bmp, uint32_t w, uint32_t x, uint32_t y, uint8_t bpp, uint8_t stride) {
    size_t bit;
    if (stride == 0) {
        bit = (static_cast<size_t>(y) * w + x) * bpp;
    } else {
        bit = static_cast<size_t>(y) * plain_row_bytes(w, bpp, stride) * 8 + static_cast<size_t>(x) * bpp;
    }
    if (bpp == 8) return bmp[bit >> 3];
    // A value may straddle a byte boundary for 3 bpp.
    uint32_t v = 0;
    for (uint8_t i = 0; i < bpp; i++) {
        const size_t b = bit + i;
        v = (v << 1) | ((bmp[b >> 3] >> (7 - (b & 7))) & 1u);
    }
    return static_cast<uint8_t>(v);
}

int8_t pair_kern(const lv_font_fmt_txt_kern_pair_t* kdsc, uint32_t left, uint32_t right) {
    if (kdsc->pair_cnt == 0 || kdsc->glyph_ids == nullptr || kdsc->values == nullptr) return 0;
    uint32_t lo = 0;
    uint32_t hi = kdsc->pair_cnt;
    if (kdsc->glyph_ids_size == 0) {
        if (left > 0xFF || right > 0xFF) return 0;
        const auto* ids = static_cast<const uint8_t*>(kdsc->glyph_ids);
        const uint32_t key = (left << 8) | right;
        while (lo < hi) {
            const uint32_t mid = lo + (hi - lo) / 2;
            const uint32_t k = (static_cast<uint32_t>(ids[mid * 2]) << 8) | ids[mid * 2 + 1];
            if (k == key) return kdsc->values[mid];
            if (k < key)
                lo = mid + 1;
            else
                hi = mid;
        }
    } else {
        if (left > 0xFFFF || right > 0xFFFF) return 0;
        const auto* ids = static_cast<const uint16_t*>(kdsc->glyph_ids);
        const uint32_t key = (left << 16) | right;
        while (lo < hi) {
            const uint32_t mid = lo + (hi - lo) / 2;
            const uint32_t k = (static_cast<uint32_t>(ids[mid * 2]) << 16) | ids[mid * 2 + 1];
            if (k == key) return kdsc->values[mid];
            if (k < key)
                lo = mid + 1;
            else
                hi = mid;
        }
    }
    return 0;
}

int8_t class_kern(const lv_font_fmt_txt_kern_classes_t* kdsc, uint32_t left, uint32_t right) {
    if (kdsc->left_class_mapping == nullptr || kdsc->right_class_mapping == nullptr) return 0;
    const uint8_t lc = kdsc->left_class_mapping[left];
    const uint8_t rc = kdsc->right_class_mapping[right];
    if (lc == 0 || rc == 0 || lc > kdsc->left_class_cnt || rc > kdsc->right_class_cnt) return 0;
    return kdsc->class_pair_values[(lc - 1) * kdsc->right_class_cnt + (rc - 1)];
}

lv_font_glyph_format_t format_of_bpp(uint8_t bpp) {
    switch (bpp) {
        case 1: return LV_FONT_GLYPH_FORMAT_A1;
        case 2: return LV_FONT_GLYPH_FORMAT_A2;
        case 3: return LV_FONT_GLYPH_FORMAT_A3;
        case 4: return LV_FONT_GLYPH_FORMAT_A4;
        case 8: return LV_FONT_GLYPH_FORMAT_A8;
        default: return LV_FONT_GLYPH_FORMAT_NONE;
    }
}

} // namespace

extern "C" {

uint32_t lv_font_fmt_txt_get_glyph_id(const lv_font_t* font, uint32_t letter) {
    const lv_font_fmt_txt_dsc_t* fdsc = font_dsc(font);
    if (fdsc == nullptr || letter == 0) return 0;
    for (uint32_t i = 0; i < fdsc->cmap_num; i++) {
        const lv_font_fmt_txt_cmap_t& cmap = fdsc->cmaps[i];
        const uint32_t rcp = letter - cmap.range_start; // wraps for letters below the range
        if (letter < cmap.range_start || rcp >= cmap.range_length) continue;
        switch (cmap.type) {
            case LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY: return cmap.glyph_id_start + rcp;
            case LV_FONT_FMT_TXT_CMAP_FORMAT0_FULL: {
                const auto* ofs = static_cast<const uint8_t*>(cmap.glyph_id_ofs_list);
                if (ofs == nullptr) continue;
                // Only the range's first code point may have offset 0: elsewhere 0 marks a gap.
                if (ofs[rcp] == 0 && rcp != 0) continue;
                return cmap.glyph_id_start + ofs[rcp];
            }
            case LV_FONT_FMT_TXT_CMAP_SPARSE_TINY: {
                const int32_t idx = find_sorted(cmap.unicode_list, cmap.list_length, static_cast<uint16_t>(rcp));
                if (idx < 0) continue;
                return cmap.glyph_id_start + static_cast<uint32_t>(idx);
            }
            case LV_FONT_FMT_TXT_CMAP_SPARSE_FULL: {
                const int32_t idx = find_sorted(cmap.unicode_list, cmap.list_length, static_cast<uint16_t>(rcp));
                const auto* ofs = static_cast<const uint16_t*>(cmap.glyph_id_ofs_list);
                if (idx < 0 || ofs == nullptr) continue;
                return cmap.glyph_id_start + ofs[idx];
            }
        }
    }
    return 0;
}

int8_t lv_font_fmt_txt_get_kern_value(const lv_font_t* font, uint32_t gid_left, uint32_t gid_right) {
    const lv_font_fmt_txt_dsc_t* fdsc = font_dsc(font);
    if (fdsc == nullptr || fdsc->kern_dsc == nullptr || gid_left == 0 || gid_right == 0) return 0;
    if (fdsc->kern_classes) { return class_kern(static_cast<const lv_font_fmt_txt_kern_classes_t*>(fdsc->kern_dsc), gid_left, gid_right); }
    return pair_kern(static_cast<const lv_font_fmt_txt_kern_pair_t*>(fdsc->kern_dsc), gid_left, gid_right);
}

bool lv_font_get_glyph_dsc_fmt_txt(const lv_font_t* font, lv_font_glyph_dsc_t* dsc_out, uint32_t unicode_letter,
                                   uint32_t unicode_letter_next) {
    const lv_font_fmt_txt_dsc_t* fdsc = font_dsc(font);
    if (fdsc == nullptr || dsc_out == nullptr) return false;

    bool is_tab = false;
    if (unicode_letter == '\t') {
        unicode_letter = ' ';
        is_tab = true;
    }
    const uint32_t gid = lv_font_fmt_txt_get_glyph_id(font, unicode_letter);
    if (gid == 0) return false;

    int32_t kvalue = 0;
    if (fdsc->kern_dsc != nullptr && font->kerning == LV_FONT_KERNING_NORMAL && unicode_letter_next != 0) {
        const uint32_t gid_next = lv_font_fmt_txt_get_glyph_id(font, unicode_letter_next);
        if (gid_next != 0) kvalue = lv_font_fmt_txt_get_kern_value(font, gid, gid_next);
    }
    // Kerning in 1/16 pixel.
    const int32_t kv = (kvalue * static_cast<int32_t>(fdsc->kern_scale)) >> 4;

    const lv_font_fmt_txt_glyph_dsc_t& gdsc = fdsc->glyph_dsc[gid];
    int32_t adv_w = gdsc.adv_w;
    if (is_tab) adv_w *= 2;
    adv_w += kv;
    if (adv_w < 0) adv_w = 0;
    adv_w = (adv_w + (1 << 3)) >> 4; // round to whole pixels

    dsc_out->resolved_font = font;
    dsc_out->adv_w = static_cast<uint16_t>(adv_w);
    // A tab advances like two spaces; its box stays the space's own (the bitmap is the space's).
    dsc_out->box_w = gdsc.box_w;
    dsc_out->box_h = gdsc.box_h;
    dsc_out->ofs_x = gdsc.ofs_x;
    dsc_out->ofs_y = gdsc.ofs_y;
    dsc_out->format = format_of_bpp(static_cast<uint8_t>(fdsc->bpp));
    dsc_out->is_placeholder = 0;
    dsc_out->gid.index = gid;
    return true;
}

const void* lv_font_get_bitmap_fmt_txt(lv_font_glyph_dsc_t* g_dsc, lv_draw_buf_t* draw_buf) {
    if (g_dsc == nullptr) return nullptr;
    const lv_font_t* font = g_dsc->resolved_font;
    const lv_font_fmt_txt_dsc_t* fdsc = font_dsc(font);
    if (fdsc == nullptr || fdsc->glyph_bitmap == nullptr) return nullptr;
    const uint32_t gid = g_dsc->gid.index;
    if (gid == 0) return nullptr;

    const lv_font_fmt_txt_glyph_dsc_t& gdsc = fdsc->glyph_dsc[gid];
    const uint32_t w = gdsc.box_w;
    const uint32_t h = gdsc.box_h;
    if (w == 0 || h == 0) return nullptr;
    const uint8_t bpp = static_cast<uint8_t>(fdsc->bpp);
    const uint8_t* src = fdsc->glyph_bitmap + gdsc.bitmap_index;

    if (g_dsc->req_raw_bitmap && fdsc->bitmap_format == LV_FONT_FMT_TXT_PLAIN && fdsc->stride == 0) return src;

    // Everything below writes into the caller's buffer.
    if (draw_buf == nullptr || draw_buf->data == nullptr) return nullptr;
    const uint32_t stride = draw_buf->header.stride;

    // Decompressed values; one scratch buffer per thread (the renderer may run in its own thread).
    thread_local std::vector<uint8_t> values;
    values.clear();
    if (fdsc->bitmap_format != LV_FONT_FMT_TXT_PLAIN) {
        values.resize(static_cast<size_t>(w) * h);
        const bool prefilter = fdsc->bitmap_format == LV_FONT_FMT_TXT_COMPRESSED;
        // The loader has checked that every glyph's data decodes within its bounds.
        if (!lv_font_fmt_txt_decompress(src, SIZE_MAX / 8, values.data(), w, h, bpp, prefilter)) return nullptr;
    }
    auto value_at = [&](uint32_t x, uint32_t y) -> uint8_t {
        if (!values.empty()) return values[static_cast<size_t>(y) * w + x];
        return plain_value(src, w, x, y, bpp, fdsc->stride);
    };

    if (g_dsc->req_raw_bitmap) {
        // Packed rows at the font's own depth.
        const size_t bytes = (static_cast<size_t>(w) * h * bpp + 7) / 8;
        if (draw_buf->data_size < bytes) return nullptr;
        std::memset(draw_buf->data, 0, bytes);
        size_t bit = 0;
        for (uint32_t y = 0; y < h; y++) {
            for (uint32_t x = 0; x < w; x++) {
                const uint8_t v = value_at(x, y);
                for (int i = bpp - 1; i >= 0; i--, bit++) {
                    if ((v >> i) & 1u) draw_buf->data[bit >> 3] |= static_cast<uint8_t>(0x80u >> (bit & 7));
                }
            }
        }
        return draw_buf->data;
    }

    if (stride < w || static_cast<uint64_t>(stride) * (h - 1) + w > draw_buf->data_size) return nullptr;
    for (uint32_t y = 0; y < h; y++) {
        uint8_t* row = draw_buf->data + static_cast<size_t>(y) * stride;
        for (uint32_t x = 0; x < w; x++) row[x] = expand_value(value_at(x, y), bpp);
    }
    return draw_buf;
}

bool lv_font_fmt_txt_decompress(const uint8_t* in, size_t in_len, uint8_t* out, uint32_t w, uint32_t h, uint8_t bpp, bool prefilter) {
    if (in == nullptr || out == nullptr || bpp == 0 || bpp > 8) return false;
    RleDecoder rle(in, in_len, bpp);
    for (uint32_t y = 0; y < h; y++) {
        uint8_t* row = out + static_cast<size_t>(y) * w;
        for (uint32_t x = 0; x < w; x++) row[x] = rle.next();
        if (prefilter && y > 0) {
            const uint8_t* prev = row - w;
            for (uint32_t x = 0; x < w; x++) row[x] ^= prev[x];
        }
        if (rle.failed()) return false;
    }
    return true;
}

} // extern "C"
