// Shared fixtures for the graphics-library tests: a test clock, a block font and display helpers.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "lvgl.h"

namespace lvtest {

// Gives tests a hand-driven clock, a font with predictable glyph boxes, and a fixture that starts
// the graphics library before a test and shuts it down after. A test makes a display over memory
// the fixture owns, draws with render or moves time with run_for, then reads single pixels back
// from the active buffer. The library takes its time from g_now, so its clock stands still until a
// test advances it.
inline uint32_t g_now = 0;
inline uint32_t now_cb() { return g_now; }

// Every glyph is a solid 3x5 box with advance 4; 'W' is 5 wide; "AV" kerns by -1.
inline bool block_dsc(const lv_font_t*, lv_font_glyph_dsc_t* d, uint32_t letter, uint32_t next) {
    if (letter < 0x20) return false;
    d->adv_w = letter == 'W' ? 6 : 4;
    if (letter == 'A' && next == 'V') d->adv_w = 3;
    // A space has an empty box but keeps its advance of 4, so it moves the pen without drawing.
    d->box_w = letter == ' ' ? 0 : (letter == 'W' ? 5 : 3);
    d->box_h = 5;
    d->ofs_x = 0;
    d->ofs_y = 0;
    d->format = LV_FONT_GLYPH_FORMAT_A8;
    d->gid.index = letter;
    return true;
}
inline const void* block_bitmap(lv_font_glyph_dsc_t* g, lv_draw_buf_t* b) {
    for (uint32_t y = 0; y < g->box_h; y++) std::memset(b->data + y * b->header.stride, 255, g->box_w);
    return b;
}
inline const lv_font_t kBlockFont = {block_dsc, block_bitmap, nullptr, 7, 1, 0, 0, 0, -1, 1, nullptr, nullptr, nullptr};

class Scene : public ::testing::Test {
protected:
    void SetUp() override {
        lv_init();
        lv_tick_set_cb(now_cb);
        g_now = 1000;
    }
    void TearDown() override { lv_deinit(); }

    lv_display_t* make_display(int32_t w, int32_t h, lv_color_format_t cf) {
        lv_display_t* d = lv_display_create(w, h);
        lv_display_set_color_format(d, cf);
        uint32_t px = lv_color_format_get_size(cf);
        // Growth of the outer vector moves the inner ones without moving their heap blocks, so an
        // earlier display's pointer stays valid. The buffers also outlive lv_deinit, as TearDown
        // runs before members are destroyed.
        fb_.emplace_back(size_t(w) * size_t(h) * px, 0);
        lv_display_set_buffers(d, fb_.back().data(), nullptr, uint32_t(fb_.back().size()), LV_DISPLAY_RENDER_MODE_DIRECT);
        lv_display_set_flush_cb(d, [](lv_display_t* disp, const lv_area_t*, uint8_t*) { lv_display_flush_ready(disp); });
        lv_obj_t* scr = lv_display_get_screen_active(d);
        lv_obj_set_style_bg_color(scr, lv_color_black(), 0);
        lv_obj_set_style_bg_opa(scr, LV_OPA_COVER, 0);
        return d;
    }
    // Advance the clock in steps and run the handler each step.
    void run_for(uint32_t ms, uint32_t step = 4) {
        // Time moves in whole steps: 10 ms at step 4 runs the handler three times and advances 12.
        for (uint32_t t = 0; t < ms; t += step) {
            g_now += step;
            lv_timer_handler();
        }
    }
    void render(lv_display_t* d) { lv_refr_now(d); }

public:
    static uint32_t rgb_of(lv_display_t* d, int32_t x, int32_t y) { return rgb(d, x, y); }

protected:
    static uint32_t rgb(lv_display_t* d, int32_t x, int32_t y) {
        lv_draw_buf_t* b = lv_display_get_buf_active(d);
        // Pixels are three bytes in the order blue, green, red: 0x10, 0x20, 0x30 give 0x302010.
        const uint8_t* p = b->data + size_t(y) * b->header.stride + size_t(x) * 3;
        return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
    }
    static uint8_t lum(lv_display_t* d, int32_t x, int32_t y) {
        lv_draw_buf_t* b = lv_display_get_buf_active(d);
        return b->data[size_t(y) * b->header.stride + size_t(x)];
    }
    std::vector<std::vector<uint8_t>> fb_;
};

} // namespace lvtest
