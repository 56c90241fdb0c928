// The scenes of the renderer benchmark, shared with the tests that compare their frames with
// LVGL's: a status row over a gradient strip, and one kind of drawing alone on the screen.
#pragma once
#include <cstdint>
#include <vector>

#include "lvgl.h"

namespace lvscene {

// Gradient strip (radius 3) over the top half; at the bottom a flex row of an 8 x 8 ARGB image,
// a clock label and a circular scrolling label that takes the rest of the row.
struct StatusRow {
    // Backs img: img.data points into this vector, so it must not be resized, and the struct must
    // not be copied or moved, once the image has its source.
    std::vector<uint8_t> px;
    lv_image_dsc_t img{};
    lv_grad_dsc_t grad{};
    lv_obj_t* strip = nullptr;
    lv_obj_t* row = nullptr;
    lv_obj_t* image = nullptr;
    lv_obj_t* clock = nullptr;
    lv_obj_t* scroll_label = nullptr;
};

// The widgets keep pointers to s->img and s->grad, so s has to outlive them and stay at one
// address. The caller gives h as the screen height; the strip takes h / 2, rounded down.
inline void build_status_row(lv_obj_t* scr, int32_t h, StatusRow* s) {
    lv_obj_t* g = lv_obj_create(scr);
    lv_obj_remove_style_all(g);
    lv_obj_set_size(g, LV_PCT(100), h / 2);
    lv_color_t cols[2] = {lv_color_hex(0x104224), lv_color_hex(0x16A34A)};
    // With null opacities and null positions the two stops are opaque and spread evenly, one at
    // each end of the strip.
    lv_grad_init_stops(&s->grad, cols, nullptr, nullptr, 2);
    lv_grad_horizontal_init(&s->grad);
    lv_obj_set_style_bg_opa(g, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_grad(g, &s->grad, 0);
    lv_obj_set_style_radius(g, 3, 0);
    s->strip = g;

    lv_obj_t* row = lv_obj_create(scr);
    lv_obj_remove_style_all(row);
    // The height follows the tallest child, so the row stays on the bottom edge whatever height
    // the label font gives it.
    lv_obj_set_size(row, LV_PCT(100), LV_SIZE_CONTENT);
    lv_obj_align(row, LV_ALIGN_BOTTOM_LEFT, 0, 0);
    lv_obj_set_layout(row, LV_LAYOUT_FLEX);
    lv_obj_set_style_flex_flow(row, LV_FLEX_FLOW_ROW, 0);
    lv_obj_set_style_pad_column(row, 2, 0);
    lv_obj_set_style_flex_cross_place(row, LV_FLEX_ALIGN_CENTER, 0);
    s->row = row;
    s->px.resize(8 * 8 * 4);
    // Bytes are in B, G, R, A order. Alpha is i * 3 cut to 8 bits, a step of 12 per pixel: pixel
    // 21 (i = 84) gets 252 and pixel 22 (i = 88) gets 264, which wraps to 8. The blend thus sees
    // many alpha levels in a small image.
    for (size_t i = 0; i < s->px.size(); i += 4) {
        s->px[i] = 0x40;
        s->px[i + 1] = 0x80;
        s->px[i + 2] = 0xFF;
        s->px[i + 3] = uint8_t(i * 3);
    }
    s->img.header.magic = LV_IMAGE_HEADER_MAGIC;
    s->img.header.cf = LV_COLOR_FORMAT_ARGB8888;
    s->img.header.w = 8;
    s->img.header.h = 8;
    s->img.header.stride = 32;
    // Taken after the resize above; an earlier pointer could be left dangling by the reallocation.
    s->img.data = s->px.data();
    s->img.data_size = uint32_t(s->px.size());
    s->image = lv_image_create(row);
    lv_image_set_src(s->image, &s->img);
    s->clock = lv_label_create(row);
    lv_obj_set_style_text_color(s->clock, lv_color_white(), 0);
    lv_label_set_text(s->clock, "12:34");
    s->scroll_label = lv_label_create(row);
    lv_obj_set_style_text_color(s->scroll_label, lv_color_hex(0xAAAAAA), 0);
    // Growing gives the label a width set by the row instead of by its text. A label as wide as
    // its text would have nothing to scroll.
    lv_obj_set_flex_grow(s->scroll_label, 1);
    lv_label_set_long_mode(s->scroll_label, LV_LABEL_LONG_MODE_SCROLL_CIRCULAR);
    lv_label_set_text(s->scroll_label, "Now playing: a rather long title that scrolls");
}

// One kind of drawing alone over the screen.
enum class Shape {
    RoundedBorder,
    Gradient,
    ArgbImage,
    LongText
};

// Must outlive the widget built from it, at a fixed address. RoundedBorder and LongText leave it
// untouched.
struct ShapeData {
    std::vector<uint8_t> px;
    lv_image_dsc_t img{};
    lv_grad_dsc_t grad{};
};

// Adds one widget to scr. w and h size the border and image cases; the other two take their width
// from the parent in percent.
inline void build_shape(lv_obj_t* scr, int32_t w, int32_t h, Shape shape, ShapeData* s) {
    switch (shape) {
        case Shape::RoundedBorder: {
            lv_obj_t* o = lv_obj_create(scr);
            lv_obj_remove_style_all(o);
            lv_obj_set_size(o, w - 2, h - 2);
            lv_obj_center(o);
            lv_obj_set_style_radius(o, h / 3, 0);
            lv_obj_set_style_bg_opa(o, LV_OPA_COVER, 0);
            lv_obj_set_style_bg_color(o, lv_color_hex(0x1E3A8A), 0);
            lv_obj_set_style_border_width(o, 2, 0);
            lv_obj_set_style_border_color(o, lv_color_hex(0xF59E0B), 0);
            // Less than full opacity, so the border has to be blended with the fill beneath it.
            lv_obj_set_style_border_opa(o, LV_OPA_80, 0);
            break;
        }
        case Shape::Gradient: {
            lv_obj_t* o = lv_obj_create(scr);
            lv_obj_remove_style_all(o);
            lv_obj_set_size(o, LV_PCT(100), LV_PCT(100));
            lv_color_t cols[2] = {lv_color_hex(0x7C3AED), lv_color_hex(0x10B981)};
            // The lower stop is translucent, so the screen behind shows through more and more
            // towards the bottom.
            lv_opa_t opas[2] = {LV_OPA_COVER, LV_OPA_60};
            lv_grad_init_stops(&s->grad, cols, opas, nullptr, 2);
            lv_grad_vertical_init(&s->grad);
            lv_obj_set_style_bg_opa(o, LV_OPA_COVER, 0);
            lv_obj_set_style_bg_grad(o, &s->grad, 0);
            break;
        }
        case Shape::ArgbImage: {
            // Widened to size_t before multiplying, so the product is not computed in 32-bit int.
            s->px.resize(size_t(w) * size_t(h) * 4);
            for (int32_t y = 0; y < h; y++)
                for (int32_t x = 0; x < w; x++) {
                    uint8_t* p = &s->px[(size_t(y) * size_t(w) + size_t(x)) * 4];
                    // The casts wrap on purpose of range: blue restarts at x = 52 (260 becomes 4),
                    // green at y = 37 (259 becomes 3), and alpha falls back to 0 where x + y
                    // reaches 64, which gives diagonal bands from clear to nearly opaque.
                    p[0] = uint8_t(x * 5);
                    p[1] = uint8_t(y * 7);
                    p[2] = 0xC0;
                    p[3] = uint8_t((x + y) * 4);
                }
            s->img.header.magic = LV_IMAGE_HEADER_MAGIC;
            s->img.header.cf = LV_COLOR_FORMAT_ARGB8888;
            s->img.header.w = uint32_t(w);
            s->img.header.h = uint32_t(h);
            s->img.header.stride = uint32_t(w) * 4;
            s->img.data = s->px.data();
            s->img.data_size = uint32_t(s->px.size());
            lv_obj_t* im = lv_image_create(scr);
            lv_image_set_src(im, &s->img);
            break;
        }
        case Shape::LongText: {
            lv_obj_t* l = lv_label_create(scr);
            // Wrapping needs a width that does not come from the text; the height is left to
            // follow the number of lines.
            lv_obj_set_width(l, LV_PCT(100));
            lv_obj_set_style_text_color(l, lv_color_hex(0xE5E7EB), 0);
            lv_label_set_long_mode(l, LV_LABEL_LONG_MODE_WRAP);
            lv_label_set_text(l, "Weather today: light rain in the morning, clearing towards noon, "
                                 "a dry and mild afternoon with 14 degrees and wind from the south-west; "
                                 "tomorrow sunny spells, 17 degrees at most.");
            break;
        }
    }
}

} // namespace lvscene
