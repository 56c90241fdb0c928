// Pixel buffers.
#include "lv_draw_buf.h"

#include <cstring>

#include "../stdlib/lv_mem.h"

extern "C" {

// Describes, allocates, clears and copies pixel buffers whose rows lie stride bytes apart.
// lv_draw_buf_init wraps memory owned by the caller, while lv_draw_buf_create allocates descriptor
// and pixels and marks them as allocated, which is what lv_draw_buf_destroy goes by. Strides are
// rounded up to whole bytes: 10 pixels at 1 bit each take 2 bytes.
uint32_t lv_draw_buf_width_to_stride(uint32_t w, lv_color_format_t cf) { return (w * lv_color_format_get_bpp(cf) + 7) >> 3; }

lv_result_t lv_draw_buf_init(lv_draw_buf_t* b, uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride, void* data, uint32_t data_size) {
    if (!b || w > 0xFFFF || h > 0xFFFF || lv_color_format_get_bpp(cf) == 0) return LV_RESULT_INVALID;
    if (stride == LV_STRIDE_AUTO) stride = lv_draw_buf_width_to_stride(w, cf);
    if (stride < lv_draw_buf_width_to_stride(w, cf) || stride > 0xFFFF) return LV_RESULT_INVALID;
    // The memory may be larger than the image needs; data_size keeps the size passed in.
    if (uint64_t(stride) * h > data_size) return LV_RESULT_INVALID;
    // Reached only after all checks, so a failed call leaves the descriptor as it was. The zeroed
    // flags also mean that lv_draw_buf_destroy will not free the caller's memory.
    std::memset(b, 0, sizeof *b);
    b->header.magic = LV_IMAGE_HEADER_MAGIC;
    b->header.cf = cf;
    b->header.w = w;
    b->header.h = h;
    b->header.stride = stride;
    b->data = static_cast<uint8_t*>(data);
    b->unaligned_data = data;
    b->data_size = data_size;
    return LV_RESULT_OK;
}

lv_draw_buf_t* lv_draw_buf_create(uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride) {
    if (w > 0xFFFF || h > 0xFFFF || lv_color_format_get_bpp(cf) == 0) return nullptr;
    if (stride == LV_STRIDE_AUTO) stride = lv_draw_buf_width_to_stride(w, cf);
    // Computed in 64 bits: 65535 x 65535 pixels at 32 bits each come to about 17 GB, which would
    // wrap in 32 bits and pass the limit below.
    uint64_t size = uint64_t(stride) * h;
    if (size > 0x7FFFFFFF) return nullptr;
    auto* b = static_cast<lv_draw_buf_t*>(lv_malloc_zeroed(sizeof(lv_draw_buf_t)));
    if (!b) return nullptr;
    void* data = lv_malloc_zeroed(size_t(size));
    // lv_draw_buf_init also rejects a stride too short for the width or above 0xFFFF; both
    // allocations are then released.
    if (!data || lv_draw_buf_init(b, w, h, cf, stride, data, uint32_t(size)) != LV_RESULT_OK) {
        lv_free(data);
        lv_free(b);
        return nullptr;
    }
    // Has to come after lv_draw_buf_init, which zeroes the header.
    b->header.flags = LV_IMAGE_FLAGS_ALLOCATED | LV_IMAGE_FLAGS_MODIFIABLE;
    return b;
}

void lv_draw_buf_destroy(lv_draw_buf_t* b) {
    if (!b) return;
    if (b->header.flags & LV_IMAGE_FLAGS_ALLOCATED) {
        lv_free(b->unaligned_data);
        lv_free(b);
    }
}

void lv_draw_buf_clear(lv_draw_buf_t* b, const lv_area_t* a) {
    if (!b || !b->data) return;
    lv_area_t full{0, 0, int32_t(b->header.w) - 1, int32_t(b->header.h) - 1};
    lv_area_t r;
    if (!a)
        r = full;
    else if (!lv_area_intersect(&r, a, &full))
        return;
    uint32_t bpp = lv_color_format_get_bpp(lv_color_format_t(b->header.cf));
    if (bpp < 8) { // sub-byte formats: clear whole rows of the area
        for (int32_t y = r.y1; y <= r.y2; y++) std::memset(b->data + size_t(y) * b->header.stride, 0, b->header.stride);
        return;
    }
    uint32_t px = bpp / 8;
    // Goes row by row to leave pixels beside the area untouched. In RGB888, columns 2 to 4 mean 9
    // bytes from byte 6 of each row.
    for (int32_t y = r.y1; y <= r.y2; y++)
        std::memset(b->data + size_t(y) * b->header.stride + size_t(r.x1) * px, 0, size_t(lv_area_get_width(&r)) * px);
}

// Below 8 bits per pixel this gives the byte holding the pixel: x = 10 at 1 bit gives byte 1 of
// the row, and the caller must find the bit. Outside the image it returns null.
void* lv_draw_buf_goto_xy(const lv_draw_buf_t* b, uint32_t x, uint32_t y) {
    if (!b || !b->data || x >= b->header.w || y >= b->header.h) return nullptr;
    uint32_t bpp = lv_color_format_get_bpp(lv_color_format_t(b->header.cf));
    return b->data + size_t(y) * b->header.stride + (size_t(x) * bpp) / 8;
}

lv_draw_buf_t* lv_draw_buf_dup(const lv_draw_buf_t* src) {
    if (!src) return nullptr;
    // Taking over the source's stride gives both buffers the same row layout, so one memcpy is
    // enough. The flags are those of a new buffer, not the source's.
    lv_draw_buf_t* d = lv_draw_buf_create(src->header.w, src->header.h, lv_color_format_t(src->header.cf), src->header.stride);
    if (!d) return nullptr;
    // The source may have spare bytes after its last row; the smaller size keeps the copy inside
    // both buffers.
    std::memcpy(d->data, src->data, LV_MIN(d->data_size, src->data_size));
    return d;
}

bool lv_draw_buf_has_flag(const lv_draw_buf_t* b, lv_image_flags_t f) { return (b->header.flags & f) != 0; }
void lv_draw_buf_set_flag(lv_draw_buf_t* b, lv_image_flags_t f) { b->header.flags |= f; }
void lv_draw_buf_clear_flag(lv_draw_buf_t* b, lv_image_flags_t f) { b->header.flags &= ~uint32_t(f); }

// Copies pixels unchanged between buffers of the same format, without scaling or blending;
// differing formats copy nothing.
void lv_draw_buf_copy(lv_draw_buf_t* dest, const lv_area_t* dest_area, const lv_draw_buf_t* src, const lv_area_t* src_area) {
    if (!dest || !src || dest->header.cf != src->header.cf) return;
    lv_area_t da = dest_area ? *dest_area : lv_area_t{0, 0, int32_t(dest->header.w) - 1, int32_t(dest->header.h) - 1};
    lv_area_t sa = src_area ? *src_area : lv_area_t{0, 0, int32_t(src->header.w) - 1, int32_t(src->header.h) - 1};
    uint32_t px = lv_color_format_get_size(lv_color_format_t(dest->header.cf));
    if (!px) return;
    // The smaller extent wins: a source 4 wide fills only the first 4 columns of a target area 10
    // wide.
    int32_t w = LV_MIN(lv_area_get_width(&da), lv_area_get_width(&sa));
    int32_t h = LV_MIN(lv_area_get_height(&da), lv_area_get_height(&sa));
    for (int32_t y = 0; y < h; y++) {
        int32_t dy = da.y1 + y, sy = sa.y1 + y;
        // Rows outside either buffer are skipped without shifting the rest: with da.y1 = -2, the
        // third source row lands in row 0.
        if (dy < 0 || sy < 0 || dy >= int32_t(dest->header.h) || sy >= int32_t(src->header.h)) continue;
        for (int32_t x = 0; x < w; x++) {
            int32_t dx = da.x1 + x, sx = sa.x1 + x;
            if (dx < 0 || sx < 0 || dx >= int32_t(dest->header.w) || sx >= int32_t(src->header.w)) continue;
            std::memcpy(dest->data + size_t(dy) * dest->header.stride + size_t(dx) * px,
                        src->data + size_t(sy) * src->header.stride + size_t(sx) * px, px);
        }
    }
}

} // extern "C"
