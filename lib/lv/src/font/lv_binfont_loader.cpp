/**
 * @file lv_binfont_loader.cpp
 * Reader of ".font" files into format-text fonts.
 *
 * Layout (little endian). Tables follow each other in the order head, cmap, loca, glyf,
 * [kern]; each starts with u32 size (header included) and a 4-byte tag.
 *   head: u32 version, u16 tables_count, u16 font_size, u16 ascent, i16 descent,
 *         u16 typo_ascent, i16 typo_descent, u16 typo_line_gap, i16 min_y, i16 max_y,
 *         u16 default_advance_width, u16 kerning_scale (12.4), u8 index_to_loc_format
 *         (0: u16 offsets, 1: u32), u8 glyph_id_format (0: u8 ids, 1: u16), u8
 *         advance_width_format (0: whole pixels, 1: 1/16 pixel), u8 bits_per_pixel,
 *         u8 xy_bits, u8 wh_bits, u8 advance_width_bits, u8 compression (0 none, 1 RLE
 *         with XOR prefilter, 2 RLE), u8 subpixel mode, u8 padding, i16 underline_position,
 *         u16 underline_thickness.
 *   cmap: u32 count, then count records {u32 data_offset (from the table start), u32
 *         range_start, u16 range_length, u16 glyph_id_start, u16 entries_count, u8 type,
 *         u8 padding} and their data.
 *   loca: u32 count, then count glyph offsets into glyf (from the glyf table start).
 *   glyf: per glyph a bit stream, MSB first: advance (advance_width_bits; none = default),
 *         x and y (xy_bits, signed), w and h (wh_bits), then the bitmap (w*h*bpp bits, or
 *         the RLE stream), each glyph starting on a byte.
 *   kern: u8 format, 3 padding; format 0: u32 count, count id pairs, count i8 values;
 *         format 3: u16 map length, u8 left classes, u8 right classes, left map, right
 *         map, left*right i8 values.
 */
#include "lv_binfont_loader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "../misc/lv_fs.h"
#include "../misc/lv_log.h"
#include "lv_font_fmt_txt.h"

namespace {

/** Everything a loaded font owns. */
struct BinFontData {
    // The descriptor and the cmap entries hold raw pointers into the buffers of these vectors, so
    // a vector must not grow once its data() has been handed out, and the whole object has to live
    // as long as the font.
    std::vector<uint8_t> bitmap;
    std::vector<lv_font_fmt_txt_glyph_dsc_t> glyphs;
    std::vector<lv_font_fmt_txt_cmap_t> cmaps;
    // This list and the two after it have one entry per cmap, at the index of the cmap that points
    // into it. A cmap whose type needs no such list leaves its entry empty.
    std::vector<std::vector<uint16_t>> unicode_lists;
    std::vector<std::vector<uint8_t>> ofs8_lists;
    std::vector<std::vector<uint16_t>> ofs16_lists;
    // The descriptor is linked to this or to kern_classes, depending on the format of the kerning
    // table; both take their numbers from kern_values.
    lv_font_fmt_txt_kern_pair_t kern_pairs{};
    lv_font_fmt_txt_kern_classes_t kern_classes{};
    // Filled when the file uses one-byte glyph ids; pair_ids16 is filled instead for two-byte ids.
    // Ids lie as left, right, left, right.
    std::vector<uint8_t> pair_ids8;
    std::vector<uint16_t> pair_ids16;
    std::vector<int8_t> kern_values;
    std::vector<uint8_t> left_map;
    std::vector<uint8_t> right_map;
};

/** The allocation behind every lv_font_t this loader returns (the font comes first). */
struct BinFont {
    lv_font_t font;
    lv_font_fmt_txt_dsc_t dsc;
    // Owned by this struct through a raw pointer: lv_binfont_destroy has to delete it before the
    // BinFont.
    BinFontData* data;
};
// lv_binfont_destroy casts the lv_font_t pointer back to BinFont, which holds only while font is
// the first member of a standard-layout struct. Keep new members behind it.
static_assert(std::is_standard_layout_v<BinFont>, "the font must be the first member");

// Largest byte offset that fits in 20 bits, 1048575.
constexpr uint32_t kMaxBitmapIndex = (1u << 20) - 1;
// Counted in 1/16 pixel: 4095 is just under 256 pixels, so a whole-pixel advance of 255 (4080)
// passes and 256 (4096) is refused.
constexpr uint32_t kMaxAdvance16 = (1u << 12) - 1;
// Ids 0 to 65535, which is what a 16-bit glyph id can name.
constexpr uint32_t kMaxGlyphs = 65536;
constexpr uint32_t kMaxCmaps = (1u << 9) - 1;

/** Bounded little-endian view of part of the file. */
class Span {
public:
    Span() = default;
    Span(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    size_t size() const { return size_; }
    const uint8_t* data() const { return data_; }
    // Subtracts rather than adding offset and len, so huge values from the file cannot wrap
    // around. With size_ 100, offset 96 and len 8, the test 8 <= 4 fails. The first comparison
    // keeps the subtraction from going below zero.
    bool has(size_t offset, size_t len) const { return offset <= size_ && len <= size_ - offset; }

    // Like the other readers, returns false and leaves *out alone when the bytes are not there. A
    // caller that has checked the whole range with has() can therefore ignore the result.
    bool u8(size_t off, uint8_t* out) const {
        if (!has(off, 1)) return false;
        *out = data_[off];
        return true;
    }
    bool u16(size_t off, uint16_t* out) const {
        if (!has(off, 2)) return false;
        *out = static_cast<uint16_t>(data_[off] | (data_[off + 1] << 8));
        return true;
    }
    // Takes the two bytes as u16 does and reinterprets them as two's complement, so 0xFFFD becomes
    // -3.
    bool i16(size_t off, int16_t* out) const {
        uint16_t v = 0;
        if (!u16(off, &v)) return false;
        *out = static_cast<int16_t>(v);
        return true;
    }
    // Each byte is widened to 32 unsigned bits before its shift; as a plain int, a top byte of
    // 0x80 or more would not fit after the shift by 24.
    bool u32(size_t off, uint32_t* out) const {
        if (!has(off, 4)) return false;
        *out = static_cast<uint32_t>(data_[off]) | (static_cast<uint32_t>(data_[off + 1]) << 8) |
               (static_cast<uint32_t>(data_[off + 2]) << 16) | (static_cast<uint32_t>(data_[off + 3]) << 24);
        return true;
    }
    // Gives a view into the same memory, not a copy. A range outside the span yields an empty
    // span, on which later reads fail.
    Span sub(size_t off, size_t len) const { return has(off, len) ? Span(data_ + off, len) : Span(); }

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

/** MSB-first bit reader of one glyph record. */
class GlyphBits {
public:
    explicit GlyphBits(Span s) : s_(s) {}
    // pos_ counts bits: pos_ >> 3 selects the byte and 7 - (pos_ & 7) the bit, so position 10 is
    // bit 5 of byte 1. A refused read moves nothing, and a width of 0 succeeds with the value 0.
    bool read(uint32_t n, uint32_t* out) {
        if (n > 32 || pos_ + n > s_.size() * 8) return false;
        uint32_t v = 0;
        for (uint32_t i = 0; i < n; i++, pos_++) v = (v << 1) | ((s_.data()[pos_ >> 3] >> (7 - (pos_ & 7))) & 1u);
        *out = v;
        return true;
    }
    bool read_signed(uint32_t n, int32_t* out) {
        uint32_t v = 0;
        if (!read(n, &v)) return false;
        // The highest of the n bits is the sign: the four bits 1101 read as 13, and 13 - 16 gives
        // -3. Width 0 has no sign bit to test, and at width 32 the cast alone is enough.
        if (n > 0 && n < 32 && (v & (1u << (n - 1)))) {
            *out = static_cast<int32_t>(v) - static_cast<int32_t>(1u << n);
        } else {
            *out = static_cast<int32_t>(v);
        }
        return true;
    }
    size_t pos() const { return pos_; }
    // Cannot wrap below zero as long as copy_bits is given no more bits than remain, since read()
    // refuses to pass the end.
    size_t bits_left() const { return s_.size() * 8 - pos_; }
    /** Copy `nbits` from the current position to `out` starting on a byte boundary. */
    void copy_bits(size_t nbits, uint8_t* out) {
        // There is no bounds check here: the caller must keep nbits within bits_left() and provide
        // this many bytes at out.
        const size_t bytes = (nbits + 7) / 8;
        if (bytes == 0) return;
        // The loop only sets bits, so the target has to start at zero. This also leaves the unused
        // low bits of the last byte at 0.
        std::memset(out, 0, bytes);
        for (size_t i = 0; i < nbits; i++, pos_++) {
            if ((s_.data()[pos_ >> 3] >> (7 - (pos_ & 7))) & 1u) out[i >> 3] |= static_cast<uint8_t>(0x80u >> (i & 7));
        }
    }

private:
    Span s_;
    size_t pos_ = 0;
};

// Filled by parse_head, which has to run before the other parse methods because they take field
// widths and formats from here.
struct Header {
    uint32_t version;
    uint16_t tables_count, font_size, ascent;
    int16_t descent;
    uint16_t typo_ascent;
    int16_t typo_descent;
    uint16_t typo_line_gap;
    int16_t min_y, max_y;
    uint16_t default_advance_width, kerning_scale;
    uint8_t index_to_loc_format, glyph_id_format, advance_width_format, bits_per_pixel;
    uint8_t xy_bits, wh_bits, advance_width_bits, compression_id, subpixels_mode, padding;
    int16_t underline_position;
    uint16_t underline_thickness;
};

// Serves a single run() over one file image. The spans point into the caller's buffer, but what
// the font needs is copied into BinFontData, so the buffer only has to last until run() returns.
class Parser {
public:
    Parser(const uint8_t* data, size_t size) : file_(data, size) {}

    // Returns a font the caller owns, or null. On an early return or an exception, the unique_ptr
    // frees whatever was parsed so far; data_ is just a borrowed pointer to it for the parse
    // methods.
    BinFont* run() {
        auto data = std::make_unique<BinFontData>();
        data_ = data.get();
        size_t off = 0;
        Span head, cmap, loca, glyf, kern;
        // Each call moves off past the table it found, so the order of the calls is the order
        // required in the file.
        if (!table(&off, "head", &head) || !table(&off, "cmap", &cmap) || !table(&off, "loca", &loca) || !table(&off, "glyf", &glyf)) {
            return nullptr;
        }
        // Anything after the glyphs must be whole tables: a cut-off kerning table is an error,
        // not a font without kerning. Tables other than "kern" are skipped.
        bool has_kern = false;
        while (off < file_.size()) {
            uint32_t size = 0;
            // The minimum of 8 covers the tag read below and also guarantees progress: a size of 0
            // would leave off where it is and loop forever.
            if (!file_.u32(off, &size) || size < 8 || !file_.has(off, size)) {
                fail("trailing table");
                return nullptr;
            }
            // The first kerning table counts; a later one is stepped over like an unknown table.
            if (!has_kern && std::memcmp(file_.data() + off + 4, "kern", 4) == 0) {
                kern = file_.sub(off, size);
                has_kern = true;
            }
            off += size;
        }

        // The order matters: parse_loca needs the offset format from the head, and its entry count
        // is the glyph count against which cmap and kerning ids are checked. parse_glyphs needs
        // both the head and the offsets.
        if (!parse_head(head) || !parse_loca(loca) || !parse_cmaps(cmap) || !parse_glyphs(glyf)) return nullptr;
        if (has_kern && !parse_kern(kern)) return nullptr;

        auto* bf = new (std::nothrow) BinFont{};
        if (bf == nullptr) return nullptr;
        lv_font_fmt_txt_dsc_t& dsc = bf->dsc;
        // Taken only now because parse_glyphs grows the bitmap glyph by glyph, and each growth may
        // move the buffer.
        dsc.glyph_bitmap = data_->bitmap.data();
        dsc.glyph_dsc = data_->glyphs.data();
        dsc.cmaps = data_->cmaps.data();
        dsc.cmap_num = static_cast<uint16_t>(data_->cmaps.size());
        dsc.bpp = h_.bits_per_pixel;
        // In 12.4 fixed point, 16 stands for a factor of 1.0 and 8 for one half.
        dsc.kern_scale = h_.kerning_scale;
        dsc.bitmap_format = h_.compression_id;
        dsc.stride = 0;
        // Without a kerning table both fields keep the zero and null from the value-initialised
        // BinFont.
        if (has_kern) {
            dsc.kern_classes = kern_classes_ ? 1 : 0;
            dsc.kern_dsc = kern_classes_ ? static_cast<const void*>(&data_->kern_classes) : static_cast<const void*>(&data_->kern_pairs);
        }
        lv_font_t& font = bf->font;
        font.get_glyph_dsc = lv_font_get_glyph_dsc_fmt_txt;
        font.get_glyph_bitmap = lv_font_get_bitmap_fmt_txt;
        font.release_glyph = nullptr;
        // The descent is negative below the baseline: ascent 12 and descent -3 give a line height
        // of 15 and a base_line of 3.
        font.line_height = static_cast<int32_t>(h_.ascent) - h_.descent;
        font.base_line = -static_cast<int32_t>(h_.descent);
        font.subpx = h_.subpixels_mode & 0x3;
        font.kerning = LV_FONT_KERNING_NORMAL;
        font.static_bitmap = 0;
        // The header has 16 bits for this and the font has 8, so the value is limited to the
        // nearest end; a bare cast would turn 200 into -56.
        font.underline_position = static_cast<int8_t>(std::clamp<int32_t>(h_.underline_position, INT8_MIN, INT8_MAX));
        font.underline_thickness = static_cast<int8_t>(std::min<uint32_t>(h_.underline_thickness, INT8_MAX));
        font.dsc = &bf->dsc;
        font.fallback = nullptr;
        font.user_data = nullptr;
        // Ownership passes to the font as the last step. Nothing since the allocation of bf can
        // throw, so neither object can leak; keep throwing calls out of that stretch.
        bf->data = data.release();
        return bf;
    }

private:
    // The result is false in every case, so that a check can log and leave in one statement.
    bool fail(const char* what) {
        LV_LOG_WARN("malformed font file: %s", what);
        return false;
    }

    // Moves *off only on success. The span it hands out still includes the 8-byte table header,
    // which is why the parse methods start reading at offset 8.
    bool table(size_t* off, const char* tag, Span* out) {
        uint32_t size = 0;
        if (!file_.u32(*off, &size) || size < 8 || !file_.has(*off, size)) return fail("table size");
        if (std::memcmp(file_.data() + *off + 4, tag, 4) != 0) return fail("table tag");
        *out = file_.sub(*off, size);
        *off += size;
        return true;
    }

    bool parse_head(Span t) {
        // Everything through the padding byte is required; the underline fields are optional.
        if (t.size() < 44) return fail("head size");
        Header& h = h_;
        // Field offsets below count from the end of the table header: the padding byte sits at 8 +
        // 35 = 43, hence the minimum of 44 bytes.
        size_t o = 8;
        bool ok = t.u32(o, &h.version) && t.u16(o + 4, &h.tables_count) && t.u16(o + 6, &h.font_size) && t.u16(o + 8, &h.ascent) &&
                  t.i16(o + 10, &h.descent) && t.u16(o + 12, &h.typo_ascent) && t.i16(o + 14, &h.typo_descent) &&
                  t.u16(o + 16, &h.typo_line_gap) && t.i16(o + 18, &h.min_y) && t.i16(o + 20, &h.max_y) &&
                  t.u16(o + 22, &h.default_advance_width) && t.u16(o + 24, &h.kerning_scale) && t.u8(o + 26, &h.index_to_loc_format) &&
                  t.u8(o + 27, &h.glyph_id_format) && t.u8(o + 28, &h.advance_width_format) && t.u8(o + 29, &h.bits_per_pixel) &&
                  t.u8(o + 30, &h.xy_bits) && t.u8(o + 31, &h.wh_bits) && t.u8(o + 32, &h.advance_width_bits) &&
                  t.u8(o + 33, &h.compression_id) && t.u8(o + 34, &h.subpixels_mode) && t.u8(o + 35, &h.padding);
        if (!ok) return fail("head fields");
        // A 44-byte table sets both underline fields to 0, a 46-byte one supplies the position
        // alone, and 48 bytes supply both.
        if (!t.i16(o + 36, &h.underline_position)) h.underline_position = 0;
        if (!t.u16(o + 38, &h.underline_thickness)) h.underline_thickness = 0;
        const uint8_t bpp = h.bits_per_pixel;
        if (bpp != 1 && bpp != 2 && bpp != 3 && bpp != 4 && bpp != 8) return fail("bits per pixel");
        if (h.index_to_loc_format > 1 || h.glyph_id_format > 1 || h.advance_width_format > 1) return fail("formats");
        if (h.compression_id > 2 || h.subpixels_mode > 2) return fail("compression or subpixels");
        // Also keeps later arithmetic in range: a 16-bit advance times 16 is at most 1048560,
        // which fits easily in 32 bits.
        if (h.xy_bits > 16 || h.wh_bits > 16 || h.advance_width_bits > 16) return fail("field widths");
        return true;
    }

    // Sets loca_, whose size is the glyph count from here on. The offsets are only copied;
    // parse_glyphs checks them, since it knows the size of the glyph table.
    bool parse_loca(Span t) {
        uint32_t count = 0;
        if (!t.u32(8, &count) || count == 0 || count > kMaxGlyphs) return fail("loca count");
        const size_t esize = h_.index_to_loc_format == 0 ? 2 : 4;
        if (!t.has(12, static_cast<size_t>(count) * esize)) return fail("loca size");
        loca_.resize(count);
        for (uint32_t i = 0; i < count; i++) {
            if (esize == 2) {
                uint16_t v = 0;
                t.u16(12 + i * 2, &v);
                loca_[i] = v;
            } else {
                t.u32(12 + static_cast<size_t>(i) * 4, &loca_[i]);
            }
        }
        return true;
    }

    // An id that passes has an entry in loca_, and therefore one in data_->glyphs once
    // parse_glyphs has run.
    bool glyph_ok(uint32_t gid) const { return gid < loca_.size(); }

    bool read_u16_list(Span t, size_t off, uint32_t count, std::vector<uint16_t>* out) {
        if (!t.has(off, static_cast<size_t>(count) * 2)) return false;
        out->resize(count);
        for (uint32_t i = 0; i < count; i++) t.u16(off + i * 2, &(*out)[i]);
        return true;
    }

    bool parse_cmaps(Span t) {
        uint32_t count = 0;
        if (!t.u32(8, &count) || count > kMaxCmaps) return fail("cmap count");
        if (!t.has(12, static_cast<size_t>(count) * 16)) return fail("cmap records");
        // All four are sized before the loop, so entry i of each belongs to cmap i and references
        // taken in the loop stay valid.
        data_->cmaps.resize(count);
        data_->unicode_lists.resize(count);
        data_->ofs8_lists.resize(count);
        data_->ofs16_lists.resize(count);
        for (uint32_t i = 0; i < count; i++) {
            // Records are 16 bytes and start after the count: record 2 begins at 12 + 32 = 44. The
            // has() check above covers them all, so the reads below need no test.
            const size_t r = 12 + static_cast<size_t>(i) * 16;
            uint32_t data_offset = 0, range_start = 0;
            uint16_t range_length = 0, glyph_id_start = 0, entries = 0;
            uint8_t type = 0xFF;
            t.u32(r, &data_offset);
            t.u32(r + 4, &range_start);
            t.u16(r + 8, &range_length);
            t.u16(r + 10, &glyph_id_start);
            t.u16(r + 12, &entries);
            t.u8(r + 14, &type);
            lv_font_fmt_txt_cmap_t& c = data_->cmaps[i];
            c.range_start = range_start;
            c.range_length = range_length;
            c.glyph_id_start = glyph_id_start;
            c.list_length = entries;
            c.unicode_list = nullptr;
            c.glyph_id_ofs_list = nullptr;
            switch (type) {
                case LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY:
                    c.type = LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY;
                    // Ids run on without gaps, so checking the last one is enough: start 10 and
                    // length 5 end at id 14. An empty range has no last id and is skipped.
                    if (range_length > 0 && !glyph_ok(glyph_id_start + range_length - 1u)) return fail("cmap ids");
                    break;
                case LV_FONT_FMT_TXT_CMAP_FORMAT0_FULL: {
                    c.type = LV_FONT_FMT_TXT_CMAP_FORMAT0_FULL;
                    // One id offset is needed for each code in the range. A longer list is
                    // accepted, but only the first range_length entries are copied.
                    if (entries < range_length || !t.has(data_offset, entries)) return fail("cmap format0 list");
                    auto& ofs = data_->ofs8_lists[i];
                    ofs.assign(t.data() + data_offset, t.data() + data_offset + range_length);
                    for (uint8_t v : ofs) {
                        if (!glyph_ok(glyph_id_start + v)) return fail("cmap ids");
                    }
                    c.glyph_id_ofs_list = ofs.data();
                    break;
                }
                case LV_FONT_FMT_TXT_CMAP_SPARSE_TINY:
                case LV_FONT_FMT_TXT_CMAP_SPARSE_FULL: {
                    const bool full = type == LV_FONT_FMT_TXT_CMAP_SPARSE_FULL;
                    c.type = full ? LV_FONT_FMT_TXT_CMAP_SPARSE_FULL : LV_FONT_FMT_TXT_CMAP_SPARSE_TINY;
                    auto& list = data_->unicode_lists[i];
                    if (!read_u16_list(t, data_offset, entries, &list)) return fail("cmap sparse list");
                    for (uint32_t k = 0; k < entries; k++) {
                        // Entries are offsets from range_start and must rise strictly, as a binary
                        // search needs: 3, 5, 9 passes, while 3, 5, 5 is refused for the
                        // duplicate.
                        if (list[k] >= range_length || (k > 0 && list[k] <= list[k - 1])) return fail("cmap order");
                    }
                    c.unicode_list = list.data();
                    if (full) {
                        auto& ofs = data_->ofs16_lists[i];
                        // The id offsets follow directly after the code list: with 10 entries at
                        // offset 100, they start at 120.
                        if (!read_u16_list(t, static_cast<size_t>(data_offset) + entries * 2u, entries, &ofs)) {
                            return fail("cmap sparse ids");
                        }
                        for (uint16_t v : ofs) {
                            if (!glyph_ok(static_cast<uint32_t>(glyph_id_start) + v)) return fail("cmap ids");
                        }
                        c.glyph_id_ofs_list = ofs.data();
                    } else if (entries > 0 && !glyph_ok(static_cast<uint32_t>(glyph_id_start) + entries - 1)) {
                        // Without an id list, entry k stands for glyph_id_start + k, so the last
                        // entry has the highest id.
                        return fail("cmap ids");
                    }
                    break;
                }
                default: return fail("cmap type");
            }
        }
        return true;
    }

    bool parse_glyphs(Span t) {
        const uint32_t count = static_cast<uint32_t>(loca_.size());
        data_->glyphs.assign(count, lv_font_fmt_txt_glyph_dsc_t{});
        const uint8_t bpp = h_.bits_per_pixel;
        const bool compressed = h_.compression_id != 0;
        std::vector<uint8_t> scratch;
        for (uint32_t i = 0; i < count; i++) {
            const uint32_t start = loca_[i];
            // A record ends where the next one starts, and the last runs to the end of the table.
            // Offsets 8, 8, 20 in a 35-byte table give an empty glyph 0, 12 bytes for glyph 1 and
            // 15 for glyph 2.
            const uint32_t end = i + 1 < count ? loca_[i + 1] : static_cast<uint32_t>(t.size());
            // A start below 8 would lie in the table header. Refusing end < start keeps the length
            // below from wrapping.
            if (start < 8 || start > t.size() || end > t.size() || end < start) return fail("glyph offsets");
            lv_font_fmt_txt_glyph_dsc_t& g = data_->glyphs[i];
            g.bitmap_index = static_cast<uint32_t>(data_->bitmap.size());
            if (start == end) continue; // no record: an empty glyph (such as the reserved id 0)

            GlyphBits bits(t.sub(start, end - start));
            uint32_t adv = h_.default_advance_width;
            uint32_t w = 0, hgt = 0;
            int32_t x = 0, y = 0;
            if (h_.advance_width_bits != 0 && !bits.read(h_.advance_width_bits, &adv)) return fail("glyph advance");
            if (!bits.read_signed(h_.xy_bits, &x) || !bits.read_signed(h_.xy_bits, &y) || !bits.read(h_.wh_bits, &w) ||
                !bits.read(h_.wh_bits, &hgt)) {
                return fail("glyph box");
            }
            // Advances are kept in 1/16 pixel, so 7 whole pixels become 112. This applies to the
            // default advance as well.
            if (h_.advance_width_format == 0) adv *= 16;
            // Checked before the narrowing casts below, which would otherwise change the value
            // silently: a width of 300 would become 44.
            if (adv > kMaxAdvance16 || w > 255 || hgt > 255 || x < INT8_MIN || x > INT8_MAX || y < INT8_MIN || y > INT8_MAX) {
                return fail("glyph metrics out of range");
            }
            g.adv_w = adv;
            g.box_w = static_cast<uint8_t>(w);
            g.box_h = static_cast<uint8_t>(hgt);
            g.ofs_x = static_cast<int8_t>(x);
            g.ofs_y = static_cast<int8_t>(y);
            const size_t pixels = static_cast<size_t>(w) * hgt;
            // A glyph without pixels, such as a space, keeps its advance and takes no room in the
            // bitmap.
            if (pixels == 0) continue;

            size_t nbits;
            if (compressed) {
                // The record does not store the length of an RLE stream, so everything left is
                // taken, fill bits included. With 26 header bits in a 10-byte record, 54 bits are
                // copied into 7 bytes.
                nbits = bits.bits_left();
            } else {
                // Rows are packed without padding: 5 x 7 pixels at 4 bits are 140 bits, stored in
                // 18 bytes.
                nbits = pixels * bpp;
                if (nbits > bits.bits_left()) return fail("glyph bitmap size");
            }
            const size_t nbytes = (nbits + 7) / 8;
            if (data_->bitmap.size() + nbytes > kMaxBitmapIndex) return fail("bitmaps too large");
            const size_t at = data_->bitmap.size();
            data_->bitmap.resize(at + nbytes);
            // The stream follows the box fields at any bit position, while bitmap_index counts
            // bytes, so the bits are shifted to a byte boundary. The target address is formed
            // after the resize, which may have moved the buffer.
            bits.copy_bits(nbits, data_->bitmap.data() + at);
            if (compressed) {
                // A trial run: the pixels are thrown away and the font keeps the compressed bytes.
                // It makes a broken stream fail at load time instead of when the glyph is drawn.
                scratch.resize(pixels);
                if (!lv_font_fmt_txt_decompress(data_->bitmap.data() + at, nbytes, scratch.data(), w, hgt, bpp,
                                                h_.compression_id == LV_FONT_FMT_TXT_COMPRESSED)) {
                    return fail("glyph compressed data");
                }
            }
        }
        // The renderer may read one byte past the last bitmap value; keep the buffer non-empty.
        data_->bitmap.push_back(0);
        return true;
    }

    bool parse_kern(Span t) {
        uint8_t format = 0xFF;
        if (!t.u8(8, &format)) return fail("kern format");
        const uint32_t count = static_cast<uint32_t>(loca_.size());
        if (format == 0) {
            uint32_t pairs = 0;
            // With fewer than 2^30 pairs, the size of the id list, at most 4 bytes per pair, stays
            // below 2^32 even where size_t has 32 bits.
            if (!t.u32(12, &pairs) || pairs >= (1u << 30)) return fail("kern count");
            const size_t id_size = h_.glyph_id_format == 0 ? 1 : 2;
            const size_t ids_bytes = static_cast<size_t>(pairs) * 2 * id_size;
            // All ids come first, then one signed byte per pair: 3 pairs of one-byte ids fill
            // offsets 16 to 21, and the values start at 22.
            if (!t.has(16, ids_bytes) || !t.has(16 + ids_bytes, pairs)) return fail("kern pairs size");
            uint32_t prev_key = 0;
            for (uint32_t i = 0; i < pairs; i++) {
                uint32_t l, r;
                if (id_size == 1) {
                    l = t.data()[16 + i * 2];
                    r = t.data()[16 + i * 2 + 1];
                } else {
                    uint16_t a = 0, b = 0;
                    t.u16(16 + static_cast<size_t>(i) * 4, &a);
                    t.u16(16 + static_cast<size_t>(i) * 4 + 2, &b);
                    l = a;
                    r = b;
                }
                if (!glyph_ok(l) || !glyph_ok(r)) return fail("kern ids");
                // Orders pairs by left id, then by right id: 5 and 7 give 0x00050007. Keys must
                // rise strictly, so a repeated pair is refused too.
                const uint32_t key = (l << 16) | r;
                if (i > 0 && key <= prev_key) return fail("kern pairs order");
                prev_key = key;
                if (id_size == 1) {
                    data_->pair_ids8.push_back(static_cast<uint8_t>(l));
                    data_->pair_ids8.push_back(static_cast<uint8_t>(r));
                } else {
                    data_->pair_ids16.push_back(static_cast<uint16_t>(l));
                    data_->pair_ids16.push_back(static_cast<uint16_t>(r));
                }
            }
            const auto* vals = reinterpret_cast<const int8_t*>(t.data() + 16 + ids_bytes);
            data_->kern_values.assign(vals, vals + pairs);
            auto& kp = data_->kern_pairs;
            // The pointers are taken after the loop because push_back may move the vectors.
            kp.glyph_ids =
                id_size == 1 ? static_cast<const void*>(data_->pair_ids8.data()) : static_cast<const void*>(data_->pair_ids16.data());
            kp.values = data_->kern_values.data();
            kp.pair_cnt = pairs;
            kp.glyph_ids_size = id_size == 1 ? 0 : 1;
            kern_classes_ = false;
            return true;
        }
        if (format == 3) {
            uint16_t map_len = 0;
            uint8_t left_cnt = 0, right_cnt = 0;
            if (!t.u16(12, &map_len) || !t.u8(14, &left_cnt) || !t.u8(15, &right_cnt)) return fail("kern classes");
            const size_t values = static_cast<size_t>(left_cnt) * right_cnt;
            if (!t.has(16, static_cast<size_t>(map_len) * 2 + values)) return fail("kern classes size");
            // The maps are padded to the glyph count, so that each glyph id has an entry: with a
            // map of 60 and 100 glyphs, ids 60 to 99 get class 0.
            const size_t n = std::max<size_t>(map_len, count);
            data_->left_map.assign(n, 0);
            data_->right_map.assign(n, 0);
            std::memcpy(data_->left_map.data(), t.data() + 16, map_len);
            std::memcpy(data_->right_map.data(), t.data() + 16 + map_len, map_len);
            for (size_t k = 0; k < map_len; k++) {
                // The count itself is a valid class: with left_cnt 3, the ids 0 to 3 pass and 4 is
                // refused.
                if (data_->left_map[k] > left_cnt || data_->right_map[k] > right_cnt) return fail("kern class ids");
            }
            // The value matrix starts after both maps, each map_len bytes long in the file
            // whatever padding was added above.
            const auto* vals = reinterpret_cast<const int8_t*>(t.data() + 16 + static_cast<size_t>(map_len) * 2);
            data_->kern_values.assign(vals, vals + values);
            auto& kc = data_->kern_classes;
            kc.class_pair_values = data_->kern_values.data();
            kc.left_class_mapping = data_->left_map.data();
            kc.right_class_mapping = data_->right_map.data();
            kc.left_class_cnt = left_cnt;
            kc.right_class_cnt = right_cnt;
            kern_classes_ = true;
            return true;
        }
        return fail("kern format");
    }

    Span file_;
    Header h_{};
    BinFontData* data_ = nullptr;
    std::vector<uint32_t> loca_;
    bool kern_classes_ = false;
};

// Both ways of loading come through here. Running out of memory is turned into null, so that
// std::bad_alloc does not escape through the C interface.
BinFont* parse(const uint8_t* data, size_t size) {
    if (data == nullptr || size == 0 || size > LV_BINFONT_MAX_FILE_SIZE) return nullptr;
    try {
        Parser p(data, size);
        BinFont* bf = p.run();
        if (bf == nullptr) return nullptr;
        return bf;
    } catch (const std::bad_alloc&) {
        LV_LOG_WARN("out of memory loading a font");
        return nullptr;
    }
}

// Reads the whole file into *out. On failure *out may hold part of the data, so use it only when
// the result is true.
bool read_file(const char* path, std::vector<uint8_t>* out) {
    lv_fs_file_t f;
    if (lv_fs_open(&f, path, LV_FS_MODE_RD) != LV_FS_RES_OK) {
        LV_LOG_WARN("unable to open %s", path);
        return false;
    }
    bool ok = false;
    uint32_t size = 0;
    // The size is the position after seeking to the end, so the seek back to the start must come
    // before reading. The limit is tested before any memory is taken.
    if (lv_fs_seek(&f, 0, LV_FS_SEEK_END) == LV_FS_RES_OK && lv_fs_tell(&f, &size) == LV_FS_RES_OK &&
        lv_fs_seek(&f, 0, LV_FS_SEEK_SET) == LV_FS_RES_OK && size > 0 && size <= LV_BINFONT_MAX_FILE_SIZE) {
        try {
            out->resize(size);
            uint32_t done = 0;
            while (done < size) {
                uint32_t br = 0;
                // A read may deliver less than asked, so the loop goes on from done. Zero bytes
                // without an error means the file ended early; stopping there avoids an endless
                // loop.
                if (lv_fs_read(&f, out->data() + done, size - done, &br) != LV_FS_RES_OK || br == 0) break;
                done += br;
            }
            ok = done == size;
        } catch (const std::bad_alloc&) { ok = false; }
    }
    // Reached on success and failure alike once the file is open, since the exception from resize
    // is caught above.
    lv_fs_close(&f);
    if (!ok) LV_LOG_WARN("unable to read %s", path);
    return ok;
}

} // namespace

extern "C" {

lv_font_t* lv_binfont_create(const char* path) {
    if (path == nullptr) return nullptr;
    // Holds the file image only during this call; the font has its own copies of the tables.
    std::vector<uint8_t> file;
    if (!read_file(path, &file)) return nullptr;
    BinFont* bf = parse(file.data(), file.size());
    if (bf == nullptr) {
        LV_LOG_WARN("font %s not loaded", path);
        return nullptr;
    }
    return &bf->font;
}

lv_font_t* lv_binfont_create_from_buffer(void* buffer, uint32_t size) {
    BinFont* bf = parse(static_cast<const uint8_t*>(buffer), size);
    return bf ? &bf->font : nullptr;
}

void lv_binfont_destroy(lv_font_t* font) {
    if (font == nullptr) return;
    // The cast alone reads nothing beyond the lv_font_t, and the test below uses just the address
    // of bf->dsc. bf->data may be read only after that test has passed.
    BinFont* bf = reinterpret_cast<BinFont*>(font);
    // A loaded font's descriptor sits right behind it; anything else (a compiled-in font)
    // is not ours to free.
    if (font->dsc != static_cast<const void*>(&bf->dsc) || font->get_glyph_dsc != lv_font_get_glyph_dsc_fmt_txt) {
        LV_LOG_WARN("not a font of the font-file loader");
        return;
    }
    delete bf->data;
    delete bf;
}

} // extern "C"
