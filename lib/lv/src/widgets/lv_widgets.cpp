// Image, canvas, bar and QR-code widgets.
#include "lv_widgets.h"

#include <qrencode.h>

#include <cstring>

#include "../core/lv_obj_draw.h"
#include "../core/lv_obj_internal.h"
#include "../draw/lv_image_decoder.h"
#include "../misc/lv_log.h"
#include "../stdlib/lv_mem.h"

namespace {
// Four widget classes share one drawing path. The canvas extends the image and the QR code extends
// the canvas, so both appear by handing their draw buffer to the image as its source; the bar
// stands apart and draws its own indicator. The public setters change fields and invalidate the
// object, and the event handlers read those fields when a draw event arrives. The casts here work
// because each widget struct holds its base struct as first member. File paths are copied and
// owned by the image, and the QR code owns its pixel buffer, while a plain canvas only borrows
// one.
lv_image_t* I(lv_obj_t* o) { return reinterpret_cast<lv_image_t*>(o); }
lv_canvas_t* C(lv_obj_t* o) { return reinterpret_cast<lv_canvas_t*>(o); }
lv_bar_t* B(const lv_obj_t* o) { return reinterpret_cast<lv_bar_t*>(const_cast<lv_obj_t*>(o)); }
lv_qrcode_t* Q(lv_obj_t* o) { return reinterpret_cast<lv_qrcode_t*>(o); }

void image_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_image_t* img = I(obj);
    img->scale_x = img->scale_y = LV_SCALE_NONE;
    img->antialias = 1;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CLICKABLE);
}

void image_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_image_t* img = I(obj);
    // Only a file path is a heap copy made by lv_image_set_src. Descriptors and draw buffers
    // belong to someone else and must not be freed here.
    if (img->src_is_file) lv_free(const_cast<void*>(img->src));
    img->src = nullptr;
}

void image_event(const lv_obj_class_t*, lv_event_t* e) {
    lv_event_code_t code = lv_event_get_code(e);
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    if (code != LV_EVENT_DRAW_MAIN) {
        if (lv_obj_event_base(&lv_image_class, e) != LV_RESULT_OK) return;
    } else {
        if (lv_obj_event_base(&lv_image_class, e) != LV_RESULT_OK) return;
    }
    lv_image_t* img = I(obj);
    if (code == LV_EVENT_GET_SELF_SIZE) {
        auto* p = static_cast<lv_point_t*>(lv_event_get_param(e));
        // The modes after AUTO_TRANSFORM fit or tile the picture into the content area, so they
        // add nothing to the self size. For the others a 40 px wide source at twice LV_SCALE_NONE
        // asks for 80 px, and LV_MAX keeps a larger size already stored in the point.
        if (img->align <= LV_IMAGE_ALIGN_AUTO_TRANSFORM) {
            p->x = LV_MAX(p->x, img->w * img->scale_x / LV_SCALE_NONE);
            p->y = LV_MAX(p->y, img->h * img->scale_y / LV_SCALE_NONE);
        }
    } else if (code == LV_EVENT_DRAW_MAIN) {
        // Besides skipping an empty image, this guards the divisions by img->w and img->h below.
        if (!img->src || img->w <= 0 || img->h <= 0) return;
        lv_layer_t* layer = lv_event_get_layer(e);
        lv_draw_image_dsc_t d;
        lv_obj_init_draw_image_dsc(obj, LV_PART_MAIN, &d);
        d.src = img->src;
        d.antialias = img->antialias;
        d.blend_mode = lv_obj_get_style_blend_mode(obj, LV_PART_MAIN) == LV_BLEND_MODE_NORMAL ? LV_BLEND_MODE_NORMAL : LV_BLEND_MODE_NORMAL;
        lv_area_t content;
        lv_obj_get_content_coords(obj, &content);
        int32_t cw = lv_area_get_width(&content), ch = lv_area_get_height(&content);
        int32_t sx = img->scale_x, sy = img->scale_y;
        // Stretch derives one scale per axis and ignores the stored ones. With LV_SCALE_NONE at
        // 256, a 40 px source in 100 px of content gives 100 * 256 / 40 = 640, and 40 * 640 / 256
        // is 100 again.
        if (img->align == LV_IMAGE_ALIGN_STRETCH) {
            sx = cw * LV_SCALE_NONE / img->w;
            sy = ch * LV_SCALE_NONE / img->h;
        } else if (img->align == LV_IMAGE_ALIGN_CONTAIN || img->align == LV_IMAGE_ALIGN_COVER) {
            // Both modes keep the aspect ratio by using one factor for both axes. A 50x50 source
            // in 100x50 content gives a = 512 and b = 256: contain takes 256 and draws 50x50,
            // cover takes 512 and draws 100x100, with the overflow cut by the clip below.
            int32_t a = cw * LV_SCALE_NONE / img->w, b = ch * LV_SCALE_NONE / img->h;
            sx = sy = img->align == LV_IMAGE_ALIGN_CONTAIN ? LV_MIN(a, b) : LV_MAX(a, b);
        }
        int32_t w = img->w * sx / LV_SCALE_NONE, h = img->h * sy / LV_SCALE_NONE;
        // Area ends are inclusive, so a width of 40 ends at x 39.
        lv_area_t ia{0, 0, w - 1, h - 1};
        lv_align_t al = LV_ALIGN_CENTER;
        // The cast needs these nine values to be numbered alike in both enums; reordering either
        // one breaks the placement. Default, auto-transform, contain and cover stay centred.
        if (img->align >= LV_IMAGE_ALIGN_TOP_LEFT && img->align <= LV_IMAGE_ALIGN_CENTER)
            al = lv_align_t(img->align);
        else if (img->align == LV_IMAGE_ALIGN_STRETCH || img->align == LV_IMAGE_ALIGN_TILE)
            al = LV_ALIGN_TOP_LEFT;
        lv_area_align(&content, &ia, al, img->offset.x, img->offset.y);
        d.scale_x = sx;
        d.scale_y = sy;
        d.image_area = ia;
        lv_area_t draw_area = ia;
        // For tiling, image_area stays the single tile at the top left, moved by the offset, while
        // the area to draw grows to the whole content.
        if (img->align == LV_IMAGE_ALIGN_TILE) {
            d.tile = 1;
            draw_area = content;
        }
        // The layer is shared with whatever is drawn next, so its clip is narrowed to the object
        // for this one draw and then put back. The early return happens before the clip is
        // changed, so nothing needs restoring there.
        lv_area_t saved = layer->_clip_area, clip;
        if (!lv_area_intersect(&clip, &saved, &obj->coords)) return;
        layer->_clip_area = clip;
        lv_draw_image(layer, &d, &draw_area);
        layer->_clip_area = saved;
    }
}

// Only the pointer is dropped, because lv_canvas_set_draw_buf stores a buffer without taking
// ownership.
void canvas_destructor(const lv_obj_class_t*, lv_obj_t* obj) { C(obj)->draw_buf = nullptr; }

void bar_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_bar_t* b = B(obj);
    b->min_value = 0;
    b->max_value = 100;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CHECKABLE);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
}

void bar_event(const lv_obj_class_t*, lv_event_t* e) {
    // The base class handles the event first, so the indicator lands on top of anything it draws.
    if (lv_obj_event_base(&lv_bar_class, e) != LV_RESULT_OK) return;
    if (lv_event_get_code(e) != LV_EVENT_DRAW_MAIN) return;
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    lv_bar_t* b = B(obj);
    lv_area_t c;
    lv_obj_get_content_coords(obj, &c);
    int32_t range = b->max_value - b->min_value;
    int32_t w = lv_area_get_width(&c), h = lv_area_get_height(&c);
    // Orientation follows the shape, and a square bar counts as horizontal.
    bool hor = w >= h;
    int32_t len = hor ? w : h;
    // The indicator runs between this origin and the current value. Symmetrical mode starts at
    // zero, pulled into the range: -50..100 starts at 0, but 20..100 starts at 20.
    int32_t from = b->mode == LV_BAR_MODE_RANGE ? b->start_value : b->min_value;
    if (b->mode == LV_BAR_MODE_SYMMETRICAL) from = LV_CLAMP(b->min_value, 0, b->max_value);
    // Maps a value to a distance along the bar: 25 in 0..100 on 200 px gives 50. The product is
    // 64-bit because value times length can exceed 32 bits. An empty range maps everything to 0,
    // which leaves no indicator.
    auto to_px = [&](int32_t v) { return range > 0 ? int32_t(int64_t(v - b->min_value) * len / range) : 0; };
    // Sorting the two ends lets the indicator extend below its origin. In symmetrical mode with
    // -50..50 on 100 px, the value -25 gives p0 = 25 and p1 = 50.
    int32_t p0 = to_px(LV_MIN(from, b->cur_value)), p1 = to_px(LV_MAX(from, b->cur_value));
    lv_area_t ind = c;
    if (hor) {
        ind.x1 = c.x1 + p0;
        ind.x2 = c.x1 + p1 - 1;
    } else {
        // Vertical bars grow upwards from the bottom edge. With p0 = 0 and p1 = 30 the lowest 30
        // rows are covered, both ends included.
        ind.y2 = c.y2 - p0;
        ind.y1 = c.y2 - p1 + 1;
    }
    // Stored before the emptiness test, so indic_area is updated even when nothing is drawn.
    b->indic_area = ind;
    if (ind.x2 < ind.x1 || ind.y2 < ind.y1) return;
    lv_draw_rect_dsc_t d;
    lv_obj_init_draw_rect_dsc(obj, LV_PART_INDICATOR, &d);
    lv_draw_rect(lv_event_get_layer(e), &d, &ind);
}

void qr_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_qrcode_t* q = Q(obj);
    q->dark_color = lv_color_black();
    q->light_color = lv_color_white();
    q->size = 100;
}
// Frees the buffer that lv_qrcode_set_size created. It must run before canvas_destructor, which
// would clear the only pointer to it. The canvas pointer and the image source are both cleared
// first, so neither refers to freed memory.
void qr_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_canvas_t* c = C(obj);
    lv_draw_buf_t* b = c->draw_buf;
    c->draw_buf = nullptr;
    I(obj)->src = nullptr;
    lv_draw_buf_destroy(b);
}
} // namespace

const lv_obj_class_t lv_image_class = {
    &lv_obj_class,
    image_constructor,
    image_destructor,
    image_event,
    nullptr,
    "lv_image",
    LV_SIZE_CONTENT,
    LV_SIZE_CONTENT,
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_GROUP_DEF_FALSE,
    sizeof(lv_image_t),
    0,
};
// No event handler is needed, since image_event draws the buffer set as the image source. The
// instance size must be that of lv_canvas_t, or the casts would reach past the allocated object.
const lv_obj_class_t lv_canvas_class = {
    &lv_image_class,
    nullptr,
    canvas_destructor,
    nullptr,
    nullptr,
    "lv_canvas",
    0,
    0,
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    sizeof(lv_canvas_t),
    0,
};
// The default width is far larger than the default height, so a bar left at this size draws
// horizontally.
const lv_obj_class_t lv_bar_class = {
    &lv_obj_class,
    bar_constructor,
    nullptr,
    bar_event,
    nullptr,
    "lv_bar",
    LV_DPI_DEF * 2,
    LV_DPI_DEF / 10,
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_GROUP_DEF_FALSE,
    sizeof(lv_bar_t),
    0,
};
const lv_obj_class_t lv_qrcode_class = {
    &lv_canvas_class,
    qr_constructor,
    qr_destructor,
    nullptr,
    nullptr,
    "lv_qrcode",
    0,
    0,
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    sizeof(lv_qrcode_t),
    0,
};

extern "C" {

lv_obj_t* lv_image_create(lv_obj_t* parent) {
    lv_obj_t* o = lv_obj_class_create_obj(&lv_image_class, parent);
    lv_obj_class_init_obj(o);
    return o;
}

void lv_image_set_src(lv_obj_t* obj, const void* src) {
    lv_image_t* img = I(obj);
    // Marks the old area before the size can change; the call at the end marks the new one.
    // Without this one, a shrinking image could leave old pixels behind.
    lv_obj_invalidate(obj);
    lv_image_src_t type = lv_image_src_get_type(src);
    // The flag must be tested before it is reset, since it alone tells whether src is ours to
    // free.
    auto clear = [&]() {
        if (img->src_is_file) lv_free(const_cast<void*>(img->src));
        img->src = nullptr;
        img->src_is_file = 0;
        img->w = img->h = 0;
    };
    // Symbol sources are not drawn by this widget and clear the image just as null does.
    if (!src || type == LV_IMAGE_SRC_UNKNOWN || type == LV_IMAGE_SRC_SYMBOL) {
        clear();
        lv_obj_refresh_self_size(obj);
        return;
    }
    lv_image_header_t h;
    if (lv_image_decoder_get_info(src, &h) != LV_RESULT_OK || !lv_image_decoder_get_decoded(src)) {
        // As the library does: a source that cannot be decoded is not taken; the image keeps what it had.
        LV_LOG_WARN("Cannot decode image source");
        return;
    }
    const void* keep = src;
    if (type == LV_IMAGE_SRC_FILE) {
        // Handing back the pointer from lv_image_get_src must not copy the path, nor free it while
        // it is still in use.
        if (img->src_is_file && img->src == src) {
            keep = img->src;
        } else {
            // The copy is made before clear() frees the old path, so a failed allocation leaves
            // the previous image as it was.
            keep = lv_strdup(static_cast<const char*>(src));
            if (!keep) return;
        }
    }
    // The size is rewritten below even when the pointer is unchanged, because a canvas can reuse
    // its static_buf with other dimensions.
    if (img->src != keep) clear();
    img->src = keep;
    img->src_is_file = type == LV_IMAGE_SRC_FILE;
    img->w = int32_t(h.w);
    img->h = int32_t(h.h);
    lv_obj_refresh_self_size(obj);
    lv_obj_invalidate(obj);
}

const void* lv_image_get_src(lv_obj_t* obj) { return I(obj)->src; }
// The offset moves the picture at draw time only, so no size refresh is needed, unlike for scale
// and alignment.
void lv_image_set_offset_x(lv_obj_t* obj, int32_t x) {
    I(obj)->offset.x = x;
    lv_obj_invalidate(obj);
}
void lv_image_set_offset_y(lv_obj_t* obj, int32_t y) {
    I(obj)->offset.y = y;
    lv_obj_invalidate(obj);
}
void lv_image_set_scale(lv_obj_t* obj, uint32_t z) {
    lv_image_set_scale_x(obj, z);
    lv_image_set_scale_y(obj, z);
}
void lv_image_set_scale_x(lv_obj_t* obj, uint32_t z) {
    // Zero is raised to 1 so that the stored scale is never zero.
    I(obj)->scale_x = int32_t(z ? z : 1);
    lv_obj_refresh_self_size(obj);
    lv_obj_invalidate(obj);
}
void lv_image_set_scale_y(lv_obj_t* obj, uint32_t z) {
    I(obj)->scale_y = int32_t(z ? z : 1);
    lv_obj_refresh_self_size(obj);
    lv_obj_invalidate(obj);
}
void lv_image_set_antialias(lv_obj_t* obj, bool a) {
    I(obj)->antialias = a;
    lv_obj_invalidate(obj);
}
void lv_image_set_inner_align(lv_obj_t* obj, lv_image_align_t a) {
    I(obj)->align = a;
    lv_obj_refresh_self_size(obj);
    lv_obj_invalidate(obj);
}
lv_image_align_t lv_image_get_inner_align(lv_obj_t* obj) { return I(obj)->align; }
int32_t lv_image_get_src_width(lv_obj_t* obj) { return I(obj)->w; }
int32_t lv_image_get_src_height(lv_obj_t* obj) { return I(obj)->h; }

lv_obj_t* lv_canvas_create(lv_obj_t* parent) {
    lv_obj_t* o = lv_obj_class_create_obj(&lv_canvas_class, parent);
    lv_obj_class_init_obj(o);
    return o;
}

// The caller keeps ownership and must keep the buffer alive while the canvas shows it. Null
// empties the canvas and the image alike.
void lv_canvas_set_draw_buf(lv_obj_t* obj, lv_draw_buf_t* b) {
    C(obj)->draw_buf = b;
    lv_image_set_src(obj, b);
}

// The descriptor lives inside the widget and the pixels stay in the caller's memory, which must
// hold stride * h bytes. The stride comes from the width and format, so it may be longer than the
// bare pixel row.
void lv_canvas_set_buffer(lv_obj_t* obj, void* buf, int32_t w, int32_t h, lv_color_format_t cf) {
    lv_canvas_t* c = C(obj);
    uint32_t stride = lv_draw_buf_width_to_stride(uint32_t(w), cf);
    if (lv_draw_buf_init(&c->static_buf, uint32_t(w), uint32_t(h), cf, stride, buf, stride * uint32_t(h)) != LV_RESULT_OK) return;
    lv_canvas_set_draw_buf(obj, &c->static_buf);
}

lv_draw_buf_t* lv_canvas_get_draw_buf(lv_obj_t* obj) { return C(obj)->draw_buf; }

// Overwrites one pixel without blending. Coordinates outside the buffer are ignored, as are
// formats not listed. RGB888 and L8 have no room for opa, and A8 stores nothing but opa.
void lv_canvas_set_px_no_invalidate(lv_obj_t* obj, int32_t x, int32_t y, lv_color_t c, lv_opa_t opa) {
    lv_draw_buf_t* b = C(obj)->draw_buf;
    if (!b || x < 0 || y < 0 || x >= int32_t(b->header.w) || y >= int32_t(b->header.h)) return;
    auto* p = static_cast<uint8_t*>(lv_draw_buf_goto_xy(b, uint32_t(x), uint32_t(y)));
    switch (b->header.cf) {
        case LV_COLOR_FORMAT_ARGB8888:
            p[0] = c.blue;
            p[1] = c.green;
            p[2] = c.red;
            p[3] = opa;
            break;
        case LV_COLOR_FORMAT_XRGB8888:
            p[0] = c.blue;
            p[1] = c.green;
            p[2] = c.red;
            p[3] = 0xFF;
            break;
        case LV_COLOR_FORMAT_RGB888:
            p[0] = c.blue;
            p[1] = c.green;
            p[2] = c.red;
            break;
        case LV_COLOR_FORMAT_L8: p[0] = lv_color_luminance(c); break;
        case LV_COLOR_FORMAT_AL88:
            p[0] = lv_color_luminance(c);
            p[1] = opa;
            break;
        case LV_COLOR_FORMAT_A8: p[0] = opa; break;
        default: break;
    }
}

// Each call invalidates the whole object, so loops should use the variant above and invalidate
// once, as lv_canvas_fill_bg does.
void lv_canvas_set_px(lv_obj_t* obj, int32_t x, int32_t y, lv_color_t c, lv_opa_t opa) {
    lv_canvas_set_px_no_invalidate(obj, x, y, c, opa);
    lv_obj_invalidate(obj);
}

// Reverses the setter as far as the format allows: grey comes back in all three channels and A8 as
// black with alpha. A missing buffer or outside position yields all zeros, which looks the same as
// a transparent black pixel.
lv_color32_t lv_canvas_get_px(lv_obj_t* obj, int32_t x, int32_t y) {
    lv_draw_buf_t* b = C(obj)->draw_buf;
    if (!b || x < 0 || y < 0 || x >= int32_t(b->header.w) || y >= int32_t(b->header.h)) return {0, 0, 0, 0};
    auto* p = static_cast<uint8_t*>(lv_draw_buf_goto_xy(b, uint32_t(x), uint32_t(y)));
    switch (b->header.cf) {
        case LV_COLOR_FORMAT_ARGB8888: return {p[0], p[1], p[2], p[3]};
        case LV_COLOR_FORMAT_XRGB8888:
        case LV_COLOR_FORMAT_RGB888: return {p[0], p[1], p[2], 255};
        case LV_COLOR_FORMAT_L8: return {p[0], p[0], p[0], 255};
        case LV_COLOR_FORMAT_AL88: return {p[0], p[0], p[0], p[1]};
        case LV_COLOR_FORMAT_A8: return {0, 0, 0, p[0]};
        default: return {0, 0, 0, 0};
    }
}

void lv_canvas_fill_bg(lv_obj_t* obj, lv_color_t c, lv_opa_t opa) {
    lv_draw_buf_t* b = C(obj)->draw_buf;
    if (!b) return;
    for (int32_t y = 0; y < int32_t(b->header.h); y++)
        for (int32_t x = 0; x < int32_t(b->header.w); x++) lv_canvas_set_px_no_invalidate(obj, x, y, c, opa);
    lv_obj_invalidate(obj);
}

void lv_canvas_init_layer(lv_obj_t* obj, lv_layer_t* layer) {
    lv_draw_buf_t* b = C(obj)->draw_buf;
    // Cleared before the buffer check, so the caller gets a zeroed layer even from a canvas
    // without a buffer.
    std::memset(layer, 0, sizeof *layer);
    if (!b) return;
    lv_area_t a{0, 0, int32_t(b->header.w) - 1, int32_t(b->header.h) - 1};
    lv_layer_init_buf(layer, b, &a);
}

void lv_canvas_finish_layer(lv_obj_t* obj, lv_layer_t*) { lv_obj_invalidate(obj); }

lv_obj_t* lv_bar_create(lv_obj_t* parent) {
    lv_obj_t* o = lv_obj_class_create_obj(&lv_bar_class, parent);
    lv_obj_class_init_obj(o);
    return o;
}
// Values outside the range are clamped, and an unchanged result causes no redraw. The animation
// argument is ignored, so the bar jumps to the value.
void lv_bar_set_value(lv_obj_t* obj, int32_t v, lv_anim_enable_t) {
    lv_bar_t* b = B(obj);
    v = LV_CLAMP(b->min_value, v, b->max_value);
    if (b->cur_value == v) return;
    b->cur_value = v;
    lv_obj_invalidate(obj);
}
void lv_bar_set_start_value(lv_obj_t* obj, int32_t v, lv_anim_enable_t) {
    lv_bar_t* b = B(obj);
    // The upper limit is the current value, not the maximum: with a value of 40, a start of 60
    // becomes 40. To raise both, set the value first.
    b->start_value = LV_CLAMP(b->min_value, v, b->cur_value);
    lv_obj_invalidate(obj);
}
void lv_bar_set_range(lv_obj_t* obj, int32_t mn, int32_t mx) {
    lv_bar_t* b = B(obj);
    if (mn > mx) std::swap(mn, mx);
    b->min_value = mn;
    b->max_value = mx;
    // The value is clamped first because the start is limited by it. Going from value 80 and start
    // 60 to the range 0..50 leaves both at 50.
    b->cur_value = LV_CLAMP(mn, b->cur_value, mx);
    b->start_value = LV_CLAMP(mn, b->start_value, b->cur_value);
    lv_obj_invalidate(obj);
}
void lv_bar_set_mode(lv_obj_t* obj, lv_bar_mode_t m) {
    B(obj)->mode = m;
    lv_obj_invalidate(obj);
}
int32_t lv_bar_get_value(const lv_obj_t* obj) { return B(obj)->cur_value; }
// The stored start value counts in range mode only; in other modes the minimum is reported.
int32_t lv_bar_get_start_value(const lv_obj_t* obj) { return B(obj)->mode == LV_BAR_MODE_RANGE ? B(obj)->start_value : B(obj)->min_value; }
int32_t lv_bar_get_min_value(const lv_obj_t* obj) { return B(obj)->min_value; }
int32_t lv_bar_get_max_value(const lv_obj_t* obj) { return B(obj)->max_value; }

lv_obj_t* lv_qrcode_create(lv_obj_t* parent) {
    lv_obj_t* o = lv_obj_class_create_obj(&lv_qrcode_class, parent);
    lv_obj_class_init_obj(o);
    return o;
}

void lv_qrcode_set_size(lv_obj_t* obj, int32_t size) {
    if (size <= 0 || size > 1024) return;
    lv_qrcode_t* q = Q(obj);
    q->size = size;
    lv_canvas_t* c = C(obj);
    lv_draw_buf_t* old = c->draw_buf;
    lv_draw_buf_t* nb = lv_draw_buf_create(uint32_t(size), uint32_t(size), LV_COLOR_FORMAT_RGB888, LV_STRIDE_AUTO);
    if (!nb) return;
    // The canvas must switch to the new buffer before the old one is destroyed, since the image
    // source still points at the old one. The new buffer is then filled with the light colour, so
    // the code has to be drawn again with lv_qrcode_update.
    lv_canvas_set_draw_buf(obj, nb);
    lv_draw_buf_destroy(old);
    lv_canvas_fill_bg(obj, q->light_color, LV_OPA_COVER);
}
// Takes effect at the next lv_qrcode_update; pixels already drawn keep their colour.
void lv_qrcode_set_dark_color(lv_obj_t* obj, lv_color_t c) { Q(obj)->dark_color = c; }
void lv_qrcode_set_light_color(lv_obj_t* obj, lv_color_t c) { Q(obj)->light_color = c; }

lv_result_t lv_qrcode_update(lv_obj_t* obj, const void* data, uint32_t len) {
    lv_qrcode_t* q = Q(obj);
    if (!C(obj)->draw_buf) lv_qrcode_set_size(obj, q->size);
    if (!C(obj)->draw_buf || !data || len == 0) return LV_RESULT_INVALID;
    // Version 0 lets libqrencode choose the smallest symbol that holds the data at the lowest
    // error correction level.
    QRcode* code = QRcode_encodeData(int(len), static_cast<const unsigned char*>(data), 0, QR_ECLEVEL_L);
    if (!code) return LV_RESULT_INVALID;
    int32_t n = code->width;
    // Modules get a whole number of pixels so that they stay equal in size. With size 100 and 21
    // modules the scale is 4, the code covers 84 px and the margin is 8 on each side. A size of 20
    // would give scale 0 and is refused before any pixel changes.
    int32_t scale = q->size / n;
    if (scale < 1) {
        QRcode_free(code);
        return LV_RESULT_INVALID;
    }
    int32_t margin = (q->size - n * scale) / 2;
    for (int32_t y = 0; y < q->size; y++) {
        for (int32_t x = 0; x < q->size; x++) {
            int32_t mx = (x - margin), my = (y - margin);
            bool dark = false;
            // Pixels in the margin stay light. In the example x = 8 is module 0, x = 91 is module
            // 20 and x = 92 is margin again. Only the lowest bit of a module byte holds its
            // colour.
            if (mx >= 0 && my >= 0 && mx < n * scale && my < n * scale)
                dark = (code->data[size_t(my / scale) * size_t(n) + size_t(mx / scale)] & 1) != 0;
            lv_canvas_set_px_no_invalidate(obj, x, y, dark ? q->dark_color : q->light_color, LV_OPA_COVER);
        }
    }
    QRcode_free(code);
    lv_obj_invalidate(obj);
    return LV_RESULT_OK;
}

} // extern "C"
