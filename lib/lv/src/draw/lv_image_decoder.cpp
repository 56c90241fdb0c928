// Image decoding (binary image layout and PNG) and the decoded-image cache.
#include "lv_image_decoder.h"

#include <spng.h>

#include <cstring>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "../misc/lv_fs.h"
#include "../misc/lv_log.h"
#include "../stdlib/lv_mem.h"

namespace {
constexpr uint32_t kMaxFileSize = 16u * 1024u * 1024u;
// The limit applies to width and height alike. At 4096 pixels an ARGB8888 row takes 16384 bytes,
// which still fits the 16-bit stride field of the header.
constexpr uint32_t kMaxDim = 4096;

// Each entry owns its buf, so code that removes an entry has to call lv_draw_buf_destroy on it
// first; erasing the list node alone frees only the path.
struct CacheEntry {
    std::string path;
    lv_draw_buf_t* buf;
};

struct Cache {
    std::list<CacheEntry> entries; // most recently used first
    // Counts entries, not bytes, so a large image weighs the same as a small one.
    uint32_t max = LV_IMAGE_CACHE_DEF_SIZE;
};
Cache& cache() {
    static Cache c;
    return c;
}

bool supported_cf(uint32_t cf) {
    switch (cf) {
        case LV_COLOR_FORMAT_L8:
        case LV_COLOR_FORMAT_A8:
        case LV_COLOR_FORMAT_AL88:
        case LV_COLOR_FORMAT_RGB888:
        case LV_COLOR_FORMAT_ARGB8888:
        case LV_COLOR_FORMAT_XRGB8888:
        case LV_COLOR_FORMAT_RGB565: return true;
        default: return false;
    }
}

// Reads until a read returns zero bytes. On failure out may hold the part read so far, so callers
// must look at the result before using it.
bool read_file(const char* path, std::vector<uint8_t>* out, uint32_t limit) {
    lv_fs_file_t f;
    if (lv_fs_open(&f, path, LV_FS_MODE_RD) != LV_FS_RES_OK) return false;
    out->clear();
    uint8_t buf[4096];
    bool ok = true;
    for (;;) {
        uint32_t br = 0;
        if (lv_fs_read(&f, buf, sizeof buf, &br) != LV_FS_RES_OK) {
            ok = false;
            break;
        }
        if (br == 0) break;
        // Checked before the append, so out never grows past limit; a file of exactly limit bytes
        // is accepted.
        if (out->size() + br > limit) {
            ok = false;
            break;
        }
        out->insert(out->end(), buf, buf + br);
    }
    lv_fs_close(&f);
    return ok;
}

// Fills h from the raw bytes before checking them, so h is meaningful only when true is returned.
// Pixel data is not looked at here, which lets a caller pass just the start of a file.
bool parse_header(const uint8_t* d, uint32_t size, lv_image_header_t* h) {
    if (size < sizeof(lv_image_header_t)) return false;
    std::memcpy(h, d, sizeof *h);
    if (h->magic != LV_IMAGE_HEADER_MAGIC) return false;
    if (!supported_cf(h->cf)) return false;
    if (h->w == 0 || h->h == 0 || h->w > kMaxDim || h->h > kMaxDim) return false;
    uint32_t min_stride = lv_draw_buf_width_to_stride(h->w, lv_color_format_t(h->cf));
    // A zero stride in the file means the minimum for this width and format. Callers can then rely
    // on a nonzero stride that covers a whole row.
    if (h->stride == 0) h->stride = min_stride;
    if (h->stride < min_stride) return false;
    if (h->flags & LV_IMAGE_FLAGS_COMPRESSED) return false; // compressed pixel data is not supported
    return true;
}

bool has_ext(const char* path, const char* ext) {
    const char* e = lv_fs_get_ext(path);
    return strcasecmp(e, ext) == 0;
}

bool png_header(const uint8_t* d, uint32_t size, lv_image_header_t* h) {
    static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The signature takes 8 bytes and the chunk length 4, so the IHDR type sits at offset 12.
    // Width and height follow at 16 and 20, which is why 24 bytes are enough.
    if (size < 24 || std::memcmp(d, sig, 8) != 0 || std::memcmp(d + 12, "IHDR", 4) != 0) return false;
    // PNG stores integers big-endian: bytes 00 00 01 40 give 320.
    uint32_t w = (uint32_t(d[16]) << 24) | (uint32_t(d[17]) << 16) | (uint32_t(d[18]) << 8) | d[19];
    uint32_t hh = (uint32_t(d[20]) << 24) | (uint32_t(d[21]) << 16) | (uint32_t(d[22]) << 8) | d[23];
    if (w == 0 || hh == 0 || w > kMaxDim || hh > kMaxDim) return false;
    // Builds a header describing the decoded output, not the file's own pixel format, so every PNG
    // is reported as ARGB8888 with 4 bytes per pixel.
    std::memset(h, 0, sizeof *h);
    h->magic = LV_IMAGE_HEADER_MAGIC;
    h->cf = LV_COLOR_FORMAT_ARGB8888;
    h->w = w;
    h->h = hh;
    h->stride = w * 4;
    return true;
}

// The extension alone picks the decoder; whatever is not "png" in any letter case is treated as
// the binary layout. The caller owns the returned buffer.
lv_draw_buf_t* decode_file(const char* path) {
    std::vector<uint8_t> data;
    if (!read_file(path, &data, kMaxFileSize)) {
        LV_LOG_WARN("Cannot read image %s", path);
        return nullptr;
    }
    lv_draw_buf_t* b = nullptr;
    if (has_ext(path, "png"))
        b = lv_image_decode_png(data.data(), uint32_t(data.size()));
    else
        b = lv_image_decode_bin(data.data(), uint32_t(data.size()));
    if (!b) LV_LOG_WARN("Malformed image %s", path);
    return b;
}
} // namespace

void lv_image_cache_core_deinit() { lv_image_cache_drop(nullptr); }

extern "C" {

// Tells sources apart by their first byte. The magic 0x19 lies below 0x20, so a descriptor cannot
// be mistaken for a path, while a path starting with 'A' (0x41) is a file. An empty string starts
// with 0 and is unknown.
lv_image_src_t lv_image_src_get_type(const void* src) {
    if (!src) return LV_IMAGE_SRC_UNKNOWN;
    auto b = *static_cast<const uint8_t*>(src);
    if (b >= 0x20 && b <= 0x7F) return LV_IMAGE_SRC_FILE;
    if (b >= 0x80) return LV_IMAGE_SRC_SYMBOL;
    if (b == LV_IMAGE_HEADER_MAGIC) return LV_IMAGE_SRC_VARIABLE;
    return LV_IMAGE_SRC_UNKNOWN;
}

lv_draw_buf_t* lv_image_decode_bin(const uint8_t* data, uint32_t size) {
    lv_image_header_t h;
    if (!data || !parse_header(data, size, &h)) return nullptr;
    uint64_t need = uint64_t(h.stride) * h.h;
    // The subtraction cannot wrap, because parse_header has refused anything shorter than the
    // header. With stride 40 and height 10, need is 400 and size must be at least 412; extra bytes
    // at the end are ignored.
    if (size - sizeof(lv_image_header_t) < need) return nullptr;
    lv_draw_buf_t* b = lv_draw_buf_create(h.w, h.h, lv_color_format_t(h.cf), h.stride);
    if (!b) return nullptr;
    std::memcpy(b->data, data + sizeof(lv_image_header_t), size_t(need));
    return b;
}

lv_draw_buf_t* lv_image_decode_png(const uint8_t* data, uint32_t size) {
    lv_image_header_t h;
    if (!data || !png_header(data, size, &h)) return nullptr;
    // A complete file ends with the IEND chunk; a cut file is refused even if its pixels decode.
    static const uint8_t iend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    // The minimum is signature (8), IHDR chunk (25) and IEND chunk (12). It also keeps data + size
    // - 12 inside the input.
    if (size < 8 + 25 + 12 || std::memcmp(data + size - 12, iend, 12) != 0) return nullptr;
    spng_ctx* ctx = spng_ctx_new(0);
    if (!ctx) return nullptr;
    lv_draw_buf_t* b = nullptr;
    size_t out_size = 0;
    spng_set_image_limits(ctx, kMaxDim, kMaxDim);
    spng_set_chunk_limits(ctx, kMaxFileSize, kMaxFileSize);
    // The decoder's size must match the one computed from the header, since the buffer is
    // allocated from h and then filled with out_size bytes.
    if (spng_set_png_buffer(ctx, data, size) == 0 && spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &out_size) == 0 &&
        out_size == size_t(h.w) * h.h * 4) {
        b = lv_draw_buf_create(h.w, h.h, LV_COLOR_FORMAT_ARGB8888, h.w * 4);
        if (b && spng_decode_image(ctx, b->data, out_size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) == 0) {
            // ARGB8888 is kept in memory as B, G, R, A, so bytes 0 and 2 of each pixel trade
            // places: 10 20 30 FF becomes 30 20 10 FF.
            for (size_t i = 0; i < out_size; i += 4) std::swap(b->data[i], b->data[i + 2]); // RGBA -> BGRA
        } else {
            lv_draw_buf_destroy(b);
            b = nullptr;
        }
    }
    spng_ctx_free(ctx);
    return b;
}

lv_result_t lv_image_decoder_get_info(const void* src, lv_image_header_t* header) {
    std::memset(header, 0, sizeof *header);
    switch (lv_image_src_get_type(src)) {
        case LV_IMAGE_SRC_VARIABLE: {
            auto* d = static_cast<const lv_image_dsc_t*>(src);
            *header = d->header;
            return LV_RESULT_OK;
        }
        case LV_IMAGE_SRC_FILE: {
            auto path = static_cast<const char*>(src);
            // A cached path is answered without opening the file, and the lookup leaves the
            // eviction order as it was.
            for (auto& e : cache().entries)
                if (e.path == path) {
                    *header = e.buf->header;
                    return LV_RESULT_OK;
                }
            lv_fs_file_t f;
            if (lv_fs_open(&f, path, LV_FS_MODE_RD) != LV_FS_RES_OK) return LV_RESULT_INVALID;
            // Enough for either format: png_header needs 24 bytes and parse_header 12.
            uint8_t buf[24];
            uint32_t br = 0;
            lv_fs_res_t r = lv_fs_read(&f, buf, sizeof buf, &br);
            lv_fs_close(&f);
            if (r != LV_FS_RES_OK) return LV_RESULT_INVALID;
            if (has_ext(path, "png")) return png_header(buf, br, header) ? LV_RESULT_OK : LV_RESULT_INVALID;
            return parse_header(buf, br, header) ? LV_RESULT_OK : LV_RESULT_INVALID;
        }
        default: return LV_RESULT_INVALID;
    }
}

const lv_draw_buf_t* lv_image_decoder_get_decoded(const void* src) {
    switch (lv_image_src_get_type(src)) {
        case LV_IMAGE_SRC_VARIABLE: {
            // In-memory sources are returned as they are, with no copy and no cache entry, so the
            // result lives only as long as the caller's descriptor. The cast relies on both
            // structs sharing the layout of the fields used.
            auto* d = static_cast<const lv_draw_buf_t*>(src);
            if (!supported_cf(d->header.cf) || !d->data) return nullptr;
            uint32_t stride = d->header.stride ? d->header.stride : lv_draw_buf_width_to_stride(d->header.w, lv_color_format_t(d->header.cf));
            if (uint64_t(stride) * d->header.h > d->data_size) return nullptr;
            return d;
        }
        case LV_IMAGE_SRC_FILE: {
            Cache& c = cache();
            auto path = static_cast<const char*>(src);
            for (auto it = c.entries.begin(); it != c.entries.end(); ++it) {
                if (it->path == path) {
                    // splice relinks the node without copying it, so buf pointers handed out
                    // earlier stay the same.
                    c.entries.splice(c.entries.begin(), c.entries, it);
                    return c.entries.front().buf;
                }
            }
            lv_draw_buf_t* b = decode_file(path);
            if (!b) return nullptr;
            // The entry keeps its own copy of the path and takes over the buffer. Failed decodes
            // are not stored, so the next request tries the file again.
            c.entries.push_front({path, b});
            // Evicts from the least recently used end, but never the entry just added, whose
            // buffer is about to be returned. Buffers obtained earlier for other paths can be
            // destroyed here.
            while (c.entries.size() > c.max && c.entries.size() > 1) {
                lv_draw_buf_destroy(c.entries.back().buf);
                c.entries.pop_back();
            }
            return b;
        }
        default: return nullptr;
    }
}

void lv_image_cache_drop(const void* src) {
    Cache& c = cache();
    for (auto it = c.entries.begin(); it != c.entries.end();) {
        // A non-null src that is not a file path matches nothing. Pointers previously returned for
        // a dropped path become invalid.
        if (!src || (lv_image_src_get_type(src) == LV_IMAGE_SRC_FILE && it->path == static_cast<const char*>(src))) {
            lv_draw_buf_destroy(it->buf);
            it = c.entries.erase(it);
        } else {
            ++it;
        }
    }
}

void lv_image_cache_resize(uint32_t n) {
    // Zero is raised to 1. Shrinking takes effect at once: going from 5 entries to a limit of 2
    // destroys the 3 least recently used.
    cache().max = n ? n : 1;
    while (cache().entries.size() > cache().max) {
        lv_draw_buf_destroy(cache().entries.back().buf);
        cache().entries.pop_back();
    }
}

} // extern "C"
