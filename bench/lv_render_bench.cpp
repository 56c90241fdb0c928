// Frame render time of the two displays, the cost of one label scroll step, and each kind of drawing
// (rounded rectangle with border, gradient, ARGB image, long text) alone on each display.
#include <benchmark/benchmark.h>

#include <vector>

#include "lv_render_scenes.h"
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
    lvscene::StatusRow row;

    Scene(int32_t w, int32_t h, lv_color_format_t cf) {
        lv_obj_t* scr = open_display(w, h, cf, fb, &disp);
        lvscene::build_status_row(scr, h, &row);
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
using lvscene::Shape;

struct ShapeScene {
    lv_display_t* disp = nullptr;
    std::vector<uint8_t> fb;
    lvscene::ShapeData data;

    ShapeScene(int32_t w, int32_t h, lv_color_format_t cf, Shape shape) {
        lv_obj_t* scr = open_display(w, h, cf, fb, &disp);
        lvscene::build_shape(scr, w, h, shape, &data);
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
