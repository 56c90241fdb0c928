// Frame render time of the two displays, the cost of one label scroll step, and each kind of drawing
// (rounded rectangle with border, gradient, ARGB image, long text) alone on each display.
#include <benchmark/benchmark.h>

#include <vector>

#include "lvgl.h"

namespace {
uint32_t g_ms = 0;
uint32_t tick() {
    return g_ms;
}

// A display of w x h in colour format cf drawing into fb in direct mode; returns its screen, black.
lv_obj_t* open_display(int32_t w, int32_t h, lv_color_format_t cf, std::vector<uint8_t>& fb, lv_display_t** disp) {
    lv_init();
    lv_tick_set_cb(tick);
    *disp = lv_display_create(w, h);
    lv_display_set_color_format(*disp, cf);
    fb.resize(size_t(w) * size_t(h) * lv_color_format_get_size(cf));
    lv_display_set_buffers(*disp, fb.data(), nullptr, uint32_t(fb.size()), LV_DISPLAY_RENDER_MODE_DIRECT);
    lv_display_set_flush_cb(*disp, [](lv_display_t* d, const lv_area_t*, uint8_t*) { lv_display_flush_ready(d); });
    lv_obj_t* scr = lv_display_get_screen_active(*disp);
    lv_obj_set_style_bg_opa(scr, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(scr, lv_color_black(), 0);
    return scr;
}

struct Scene {
    lv_display_t* disp = nullptr;
    std::vector<uint8_t> fb;
    std::vector<uint8_t> px;
    lv_image_dsc_t img{};
    lv_grad_dsc_t grad{};
    lv_obj_t* scroll_label = nullptr;

    Scene(int32_t w, int32_t h, lv_color_format_t cf) {
        lv_obj_t* scr = open_display(w, h, cf, fb, &disp);

        // Gradient background strip.
        lv_obj_t* g = lv_obj_create(scr);
        lv_obj_remove_style_all(g);
        lv_obj_set_size(g, LV_PCT(100), h / 2);
        lv_color_t cols[2] = {lv_color_hex(0x104224), lv_color_hex(0x16A34A)};
        lv_grad_init_stops(&grad, cols, nullptr, nullptr, 2);
        lv_grad_horizontal_init(&grad);
        lv_obj_set_style_bg_opa(g, LV_OPA_COVER, 0);
        lv_obj_set_style_bg_grad(g, &grad, 0);
        lv_obj_set_style_radius(g, 3, 0);

        // A flex row with an image and two labels.
        lv_obj_t* row = lv_obj_create(scr);
        lv_obj_remove_style_all(row);
        lv_obj_set_size(row, LV_PCT(100), LV_SIZE_CONTENT);
        lv_obj_align(row, LV_ALIGN_BOTTOM_LEFT, 0, 0);
        lv_obj_set_layout(row, LV_LAYOUT_FLEX);
        lv_obj_set_style_flex_flow(row, LV_FLEX_FLOW_ROW, 0);
        lv_obj_set_style_pad_column(row, 2, 0);
        lv_obj_set_style_flex_cross_place(row, LV_FLEX_ALIGN_CENTER, 0);
        px.resize(8 * 8 * 4);
        for(size_t i = 0; i < px.size(); i += 4) {
            px[i] = 0x40;
            px[i + 1] = 0x80;
            px[i + 2] = 0xFF;
            px[i + 3] = uint8_t(i * 3);
        }
        img.header.magic = LV_IMAGE_HEADER_MAGIC;
        img.header.cf = LV_COLOR_FORMAT_ARGB8888;
        img.header.w = 8;
        img.header.h = 8;
        img.header.stride = 32;
        img.data = px.data();
        img.data_size = uint32_t(px.size());
        lv_obj_t* im = lv_image_create(row);
        lv_image_set_src(im, &img);
        lv_obj_t* l = lv_label_create(row);
        lv_obj_set_style_text_color(l, lv_color_white(), 0);
        lv_label_set_text(l, "12:34");
        scroll_label = lv_label_create(row);
        lv_obj_set_style_text_color(scroll_label, lv_color_hex(0xAAAAAA), 0);
        lv_obj_set_flex_grow(scroll_label, 1);
        lv_label_set_long_mode(scroll_label, LV_LABEL_LONG_MODE_SCROLL_CIRCULAR);
        lv_label_set_text(scroll_label, "Now playing: a rather long title that scrolls");
        lv_obj_update_layout(scr);
        lv_refr_now(disp);
    }
    ~Scene() {
        lv_deinit();
    }
};

void BM_FullFrame(benchmark::State& state, int32_t w, int32_t h, lv_color_format_t cf) {
    Scene s(w, h, cf);
    for(auto _ : state) {
        lv_obj_invalidate(lv_display_get_screen_active(s.disp));
        lv_refr_now(s.disp);
        benchmark::DoNotOptimize(s.fb.data());
    }
}

// One kind of drawing alone over a black screen, so that no path stays slow unseen.
enum class Shape {
    RoundedBorder,
    Gradient,
    ArgbImage,
    LongText
};

struct ShapeScene {
    lv_display_t* disp = nullptr;
    std::vector<uint8_t> fb;
    std::vector<uint8_t> px;
    lv_image_dsc_t img{};
    lv_grad_dsc_t grad{};

    ShapeScene(int32_t w, int32_t h, lv_color_format_t cf, Shape shape) {
        lv_obj_t* scr = open_display(w, h, cf, fb, &disp);
        switch(shape) {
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
            lv_obj_set_style_border_opa(o, LV_OPA_80, 0);
            break;
        }
        case Shape::Gradient: {
            lv_obj_t* o = lv_obj_create(scr);
            lv_obj_remove_style_all(o);
            lv_obj_set_size(o, LV_PCT(100), LV_PCT(100));
            lv_color_t cols[2] = {lv_color_hex(0x7C3AED), lv_color_hex(0x10B981)};
            lv_opa_t opas[2] = {LV_OPA_COVER, LV_OPA_60};
            lv_grad_init_stops(&grad, cols, opas, nullptr, 2);
            lv_grad_vertical_init(&grad);
            lv_obj_set_style_bg_opa(o, LV_OPA_COVER, 0);
            lv_obj_set_style_bg_grad(o, &grad, 0);
            break;
        }
        case Shape::ArgbImage: {
            const int32_t iw = w, ih = h;
            px.resize(size_t(iw) * size_t(ih) * 4);
            for(int32_t y = 0; y < ih; y++)
                for(int32_t x = 0; x < iw; x++) {
                    uint8_t* p = &px[(size_t(y) * size_t(iw) + size_t(x)) * 4];
                    p[0] = uint8_t(x * 5);
                    p[1] = uint8_t(y * 7);
                    p[2] = 0xC0;
                    p[3] = uint8_t((x + y) * 4);
                }
            img.header.magic = LV_IMAGE_HEADER_MAGIC;
            img.header.cf = LV_COLOR_FORMAT_ARGB8888;
            img.header.w = uint32_t(iw);
            img.header.h = uint32_t(ih);
            img.header.stride = uint32_t(iw) * 4;
            img.data = px.data();
            img.data_size = uint32_t(px.size());
            lv_obj_t* im = lv_image_create(scr);
            lv_image_set_src(im, &img);
            break;
        }
        case Shape::LongText: {
            lv_obj_t* l = lv_label_create(scr);
            lv_obj_set_width(l, LV_PCT(100));
            lv_obj_set_style_text_color(l, lv_color_hex(0xE5E7EB), 0);
            lv_label_set_long_mode(l, LV_LABEL_LONG_MODE_WRAP);
            lv_label_set_text(l, "Weather today: light rain in the morning, clearing towards noon, "
                                 "a dry and mild afternoon with 14 degrees and wind from the south-west; "
                                 "tomorrow sunny spells, 17 degrees at most.");
            break;
        }
        }
        lv_obj_update_layout(scr);
        lv_refr_now(disp);
    }
    ~ShapeScene() {
        lv_deinit();
    }
};

void BM_Shape(benchmark::State& state, int32_t w, int32_t h, lv_color_format_t cf, Shape shape) {
    ShapeScene s(w, h, cf, shape);
    for(auto _ : state) {
        lv_obj_invalidate(lv_display_get_screen_active(s.disp));
        lv_refr_now(s.disp);
        benchmark::DoNotOptimize(s.fb.data());
    }
}

void BM_LabelScrollStep(benchmark::State& state) {
    Scene s(72, 16, LV_COLOR_FORMAT_RGB888);
    g_ms += 1000; // past the start delay
    lv_timer_handler();
    for(auto _ : state) {
        g_ms += LV_DEF_REFR_PERIOD;
        lv_timer_handler(); // animation step and the redraw it causes
    }
}
} // namespace

BENCHMARK_CAPTURE(BM_FullFrame, front_72x16_rgb888, 72, 16, LV_COLOR_FORMAT_RGB888);
BENCHMARK_CAPTURE(BM_FullFrame, back_160x80_l8, 160, 80, LV_COLOR_FORMAT_L8);
BENCHMARK(BM_LabelScrollStep);
BENCHMARK_CAPTURE(BM_Shape, rounded_border_72x16_rgb888, 72, 16, LV_COLOR_FORMAT_RGB888, Shape::RoundedBorder);
BENCHMARK_CAPTURE(BM_Shape, rounded_border_160x80_l8, 160, 80, LV_COLOR_FORMAT_L8, Shape::RoundedBorder);
BENCHMARK_CAPTURE(BM_Shape, gradient_72x16_rgb888, 72, 16, LV_COLOR_FORMAT_RGB888, Shape::Gradient);
BENCHMARK_CAPTURE(BM_Shape, gradient_160x80_l8, 160, 80, LV_COLOR_FORMAT_L8, Shape::Gradient);
BENCHMARK_CAPTURE(BM_Shape, argb_image_72x16_rgb888, 72, 16, LV_COLOR_FORMAT_RGB888, Shape::ArgbImage);
BENCHMARK_CAPTURE(BM_Shape, argb_image_160x80_l8, 160, 80, LV_COLOR_FORMAT_L8, Shape::ArgbImage);
BENCHMARK_CAPTURE(BM_Shape, long_text_72x16_rgb888, 72, 16, LV_COLOR_FORMAT_RGB888, Shape::LongText);
BENCHMARK_CAPTURE(BM_Shape, long_text_160x80_l8, 160, 80, LV_COLOR_FORMAT_L8, Shape::LongText);
BENCHMARK_MAIN();
