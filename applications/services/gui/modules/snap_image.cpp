// SnapImage widget.
#include "snap_image.h"
#include "widget_module_internal.h"

#include <cstring>
#include <vector>

#include <core/check.h>
#include <core/memmgr.h>

// Shows a still picture of the display it sits on, drawn from a private pixel buffer. Construction
// sizes the buffer after the display's active draw buffer and hands it to a child canvas. A
// capture copies the current frame into it, then runs the effects on that copy with the strengths
// stored by snap_image_set_effect. A changed strength therefore shows at the next capture, and
// effects do not pile up from one capture to the next.
struct SnapImage {
    Widget base;
    lv_obj_t* canvas;
    uint8_t* canvas_buf;
    uint8_t effect_strength[SnapImageEffectMax];
};

namespace {

lv_display_t* display_of(lv_obj_t* obj) {
    lv_display_t* display = lv_obj_get_display(obj);
    orvo_check(display);
    return display;
}

void snap_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    SnapImage* snap = reinterpret_cast<SnapImage*>(obj);
    lv_display_t* display = display_of(obj);
    lv_draw_buf_t* frame = lv_display_get_buf_active(display);
    orvo_check(frame);
    // Zeroed and as large as the display's buffer at this moment; the memcpy in a capture relies
    // on the frame not growing later.
    snap->canvas_buf = static_cast<uint8_t*>(orvo_calloc(1, frame->data_size));
    snap->canvas = lv_canvas_create(obj);
    lv_canvas_set_buffer(snap->canvas, snap->canvas_buf, lv_display_get_horizontal_resolution(display),
                         lv_display_get_vertical_resolution(display), lv_display_get_color_format(display));
    std::memset(snap->effect_strength, 0, sizeof(snap->effect_strength));
}

// LVGL does not take ownership of a buffer given to lv_canvas_set_buffer, so it is freed here.
void snap_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    orvo_free(reinterpret_cast<SnapImage*>(obj)->canvas_buf);
}

/** One 3 x 3 box-blur pass over an RGB888 buffer; missing neighbours at the edges count as 0. */
void blur_pass(uint8_t* data, int32_t w, int32_t h, uint32_t stride) {
    // Neighbours are read from this copy; otherwise pixels already averaged in data would leak
    // into the sums that follow.
    std::vector<uint8_t> copy(data, data + size_t(stride) * size_t(h));
    for(int32_t y = 0; y < h; y++) {
        for(int32_t x = 0; x < w; x++) {
            for(int ch = 0; ch < 3; ch++) {
                uint32_t sum = 0;
                for(int32_t ny = y - 1; ny <= y + 1; ny++) {
                    for(int32_t nx = x - 1; nx <= x + 1; nx++) {
                        if(nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                        sum += copy[size_t(ny) * stride + size_t(nx) * 3 + size_t(ch)];
                    }
                }
                // The divisor stays 9 at the borders, so they darken: in an all-white image a
                // corner sums 4 x 255 = 1020 and becomes 113.
                data[size_t(y) * stride + size_t(x) * 3 + size_t(ch)] = uint8_t(sum / 9);
            }
        }
    }
}

} // namespace

extern "C" {

const lv_obj_class_t snap_image_lvgl_class =
    widget_module::make_class(&widget_lvgl_class, snap_constructor, snap_destructor, nullptr, nullptr,
                              "widget-snap-image", LV_SIZE_CONTENT, LV_SIZE_CONTENT, sizeof(SnapImage));

SnapImage* snap_image_alloc(Widget* parent) {
    orvo_check(parent);
    return reinterpret_cast<SnapImage*>(widget_module::create(&snap_image_lvgl_class, &parent->base));
}

void snap_image_set_effect(SnapImage* snap, SnapImageEffect effect, uint8_t strength) {
    orvo_check(snap);
    orvo_check(effect < SnapImageEffectMax);
    snap->effect_strength[effect] = strength;
}

void snap_image_capture_display(SnapImage* snap) {
    orvo_check(snap);
    lv_draw_buf_t* frame = lv_display_get_buf_active(display_of(&snap->base.base));
    orvo_check(frame);
    lv_draw_buf_t* own = lv_canvas_get_draw_buf(snap->canvas);
    std::memcpy(snap->canvas_buf, frame->data, frame->data_size);
    const uint8_t blur = snap->effect_strength[SnapImageEffectBlur];
    const uint8_t dim = snap->effect_strength[SnapImageEffectDim];
    // Both effects address 3 bytes per pixel; a plain copy has no such limit.
    if(blur || dim) orvo_check(own->header.cf == LV_COLOR_FORMAT_RGB888);
    const int32_t w = int32_t(own->header.w), h = int32_t(own->header.h);
    // Integer division: a strength of 126 gives no pass, 127 gives one, 254 and 255 give two.
    for(int pass = 0; pass < blur / 127; pass++) blur_pass(snap->canvas_buf, w, h, own->header.stride);
    if(dim) {
        for(int32_t y = 0; y < h; y++) {
            for(int32_t x = 0; x < w; x++) {
                uint8_t* p = snap->canvas_buf + size_t(y) * own->header.stride + size_t(x) * 3;
                // LVGL keeps RGB888 pixels blue first, so p[2] is red.
                const lv_color_t c = lv_color_darken(lv_color_make(p[2], p[1], p[0]), dim);
                p[0] = c.blue;
                p[1] = c.green;
                p[2] = c.red;
            }
        }
    }
    // The buffer was written directly, so LVGL has to be told to redraw.
    lv_obj_invalidate(&snap->base.base);
}

} // extern "C"
