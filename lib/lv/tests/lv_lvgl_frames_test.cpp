// Frames of the renderer benchmark's scenes against what LVGL 9.3.0 draws for them (lvgl_frames/),
// and the rules behind the places where the two once differed: corner anti-aliasing, flex
// centring, wrapping a word that exactly fills the line, and the label scroll position.
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "lv_render_scenes.h"
#include "lv_test_support.h"

using lvtest::g_now;
using lvtest::kBlockFont;

namespace {

struct Picture {
    int32_t w = 0, h = 0, channels = 0;
    std::vector<uint8_t> px; // R, G, B for three channels
};

// Reads a binary PPM (P6) or PGM (P5) with maximum value 255.
Picture read_picture(const std::string& name) {
    std::ifstream f(std::string(LV_FRAMES_DIR) + "/" + name, std::ios::binary);
    Picture p;
    std::string magic;
    int maxval = 0;
    f >> magic >> p.w >> p.h >> maxval;
    f.get();
    p.channels = magic == "P6" ? 3 : 1;
    p.px.assign(std::istreambuf_iterator<char>(f), {});
    if (maxval != 255 || p.px.size() != size_t(p.w) * size_t(p.h) * size_t(p.channels)) p.px.clear();
    return p;
}

// The display's frame in the same layout (RGB888 is stored B, G, R).
Picture frame_of(lv_display_t* d) {
    lv_draw_buf_t* b = lv_display_get_buf_active(d);
    Picture p;
    p.w = int32_t(b->header.w);
    p.h = int32_t(b->header.h);
    p.channels = b->header.cf == LV_COLOR_FORMAT_RGB888 ? 3 : 1;
    for (int32_t y = 0; y < p.h; y++) {
        const uint8_t* row = b->data + size_t(y) * b->header.stride;
        for (int32_t x = 0; x < p.w; x++) {
            if (p.channels == 3) {
                const uint8_t* q = row + size_t(x) * 3;
                p.px.insert(p.px.end(), {q[2], q[1], q[0]});
            } else {
                p.px.push_back(row[x]);
            }
        }
    }
    return p;
}

// Pixels where some channel differs by more than 2, listed as "(x,y) ours/lvgl" (at most 8).
std::string differences(const Picture& ours, const Picture& lvgl) {
    if (ours.w != lvgl.w || ours.h != lvgl.h || ours.channels != lvgl.channels || ours.px.size() != lvgl.px.size())
        return "picture sizes differ";
    std::string out;
    int n = 0;
    for (size_t i = 0; i < ours.px.size(); i += size_t(ours.channels)) {
        bool off = false;
        for (int k = 0; k < ours.channels; k++) off = off || std::abs(int(ours.px[i + k]) - int(lvgl.px[i + k])) > 2;
        if (!off) continue;
        if (++n <= 8) {
            const size_t at = i / size_t(ours.channels);
            char buf[64];
            std::snprintf(buf, sizeof buf, " (%d,%d) %d/%d", int(at % size_t(ours.w)), int(at / size_t(ours.w)), int(ours.px[i]),
                          int(lvgl.px[i]));
            out += buf;
        }
    }
    return n ? std::to_string(n) + " pixels off:" + out : "";
}

} // namespace

class LvLvglFrames : public lvtest::Scene {};

TEST_F(LvLvglFrames, SceneFramesMatchLvglWithinTwoLevels) {
    struct Case {
        const char* file;
        int32_t w, h;
        lv_color_format_t cf;
        bool status_row; // else the shape
        lvscene::Shape shape;
    };
    const Case cases[] = {
        // corners of radius 3, the flex row's image centred in its 9-pixel row
        {"front_72x16_rgb888.ppm", 72, 16, LV_COLOR_FORMAT_RGB888, true, lvscene::Shape::RoundedBorder},
        {"back_160x80_l8.pgm", 160, 80, LV_COLOR_FORMAT_L8, true, lvscene::Shape::RoundedBorder},
        // corners of radius 5 and 26 with a border inside them
        {"rounded_border_72x16_rgb888.ppm", 72, 16, LV_COLOR_FORMAT_RGB888, false, lvscene::Shape::RoundedBorder},
        {"rounded_border_160x80_l8.pgm", 160, 80, LV_COLOR_FORMAT_L8, false, lvscene::Shape::RoundedBorder},
        // line breaks of a long wrapped text, one of them after a word that exactly fills the line
        {"long_text_160x80_l8.pgm", 160, 80, LV_COLOR_FORMAT_L8, false, lvscene::Shape::LongText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        lv_deinit();
        lv_init();
        lv_tick_set_cb(lvtest::now_cb);
        fb_.clear();
        lv_display_t* d = make_display(c.w, c.h, c.cf);
        lv_obj_t* scr = lv_display_get_screen_active(d);
        lvscene::StatusRow row;
        lvscene::ShapeData shape;
        if (c.status_row)
            lvscene::build_status_row(scr, c.h, &row);
        else
            lvscene::build_shape(scr, c.w, c.h, c.shape, &shape);
        lv_obj_update_layout(scr);
        render(d);
        const Picture lvgl = read_picture(c.file);
        ASSERT_FALSE(lvgl.px.empty());
        EXPECT_EQ(differences(frame_of(d), lvgl), "");
    }
}

TEST_F(LvLvglFrames, ScrollingLabelAfterTwentyStepsMatchesLvgl) {
    lv_display_t* d = make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    lv_obj_t* scr = lv_display_get_screen_active(d);
    lvscene::StatusRow row;
    lvscene::build_status_row(scr, 16, &row);
    lv_obj_update_layout(scr);
    render(d);
    g_now += 1000;
    lv_timer_handler();
    for (int i = 0; i < 20; i++) {
        g_now += LV_DEF_REFR_PERIOD;
        lv_timer_handler();
    }
    lv_point_t ofs;
    lv_label_get_scroll_offset(row.scroll_label, &ofs);
    EXPECT_EQ(ofs.x, -53); // 1.32 s at 40 px/s
    const Picture lvgl = read_picture("front_72x16_rgb888_after_scroll.ppm");
    ASSERT_FALSE(lvgl.px.empty());
    EXPECT_EQ(differences(frame_of(d), lvgl), "");
}

TEST_F(LvLvglFrames, DefaultLabelScrollRunsAtFortyPixelsASecondWithoutAStartDelay) {
    make_display(40, 8, LV_COLOR_FORMAT_RGB888);
    lv_obj_t* l = lv_label_create(lv_screen_active());
    lv_obj_set_style_text_font(l, &kBlockFont, 0);
    lv_obj_set_width(l, 20);
    lv_label_set_long_mode(l, LV_LABEL_LONG_MODE_SCROLL_CIRCULAR);
    lv_label_set_text(l, "abcdefghijklmnopqrstuvwxyz0123456789"); // 144 px, travel 156 px (3.9 s)
    lv_obj_update_layout(lv_screen_active());
    struct Step {
        uint32_t at_ms;
        int32_t x;
    };
    const Step steps[] = {{0, 0}, {250, -10}, {500, -20}, {1000, -40}, {3000, -120}};
    uint32_t t = 0;
    for (const Step& s : steps) {
        run_for(s.at_ms - t, 2);
        t = s.at_ms;
        lv_point_t ofs;
        lv_label_get_scroll_offset(l, &ofs);
        EXPECT_EQ(ofs.x, s.x) << "at " << s.at_ms << " ms";
    }
}

TEST_F(LvLvglFrames, FlexCentreGivesAnOddLeftoverPixelToTheStartSide) {
    struct Case {
        int32_t track, item, offset;
    };
    // The track counts as the next even size: (9 + 1 - 8) / 2 = 1, (9 + 1 - 9) / 2 = 0.
    const Case cases[] = {{9, 8, 1}, {9, 9, 0}, {10, 8, 1}, {10, 7, 1}, {11, 8, 2}, {11, 6, 3}, {12, 7, 2}};
    lv_display_t* d = make_display(40, 16, LV_COLOR_FORMAT_RGB888);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "track " << c.track << " item " << c.item);
        lv_obj_clean(lv_screen_active());
        lv_obj_t* row = lv_obj_create(lv_screen_active());
        lv_obj_remove_style_all(row);
        lv_obj_set_size(row, 40, LV_SIZE_CONTENT);
        lv_obj_set_layout(row, LV_LAYOUT_FLEX);
        lv_obj_set_style_flex_flow(row, LV_FLEX_FLOW_ROW, 0);
        lv_obj_set_style_flex_cross_place(row, LV_FLEX_ALIGN_CENTER, 0);
        lv_obj_t* tall = lv_obj_create(row);
        lv_obj_remove_style_all(tall);
        lv_obj_set_size(tall, 4, c.track);
        lv_obj_t* small = lv_obj_create(row);
        lv_obj_remove_style_all(small);
        lv_obj_set_size(small, 4, c.item);
        lv_obj_set_style_bg_opa(small, LV_OPA_COVER, 0);
        lv_obj_set_style_bg_color(small, lv_color_white(), 0);
        lv_obj_update_layout(lv_screen_active());
        render(d);
        EXPECT_EQ(lv_obj_get_y(small), c.offset);
        EXPECT_EQ(rgb(d, 5, c.offset - 1 >= 0 ? c.offset - 1 : 0), c.offset > 0 ? 0x000000u : 0xFFFFFFu);
        EXPECT_EQ(rgb(d, 5, c.offset), 0xFFFFFFu);
        EXPECT_EQ(rgb(d, 5, c.offset + c.item - 1), 0xFFFFFFu);
        EXPECT_EQ(rgb(d, 5, c.offset + c.item), 0x000000u);
    }
}

TEST_F(LvLvglFrames, AWordThatExactlyFillsTheLineMovesToTheNext) {
    // Block font: every letter and the space advance 4 px.
    struct Case {
        const char* text;
        int32_t max_w;
        uint32_t first_line; // bytes
        int32_t used;        // -1: not looked at
    };
    const Case cases[] = {
        {"ab cd ef", 20, 3, 8},   // "ab cd" is 20 px; the space after it does not fit
        {"ab cd ef", 24, 6, 20},  // with room for that space "cd" stays
        {"ab cd", 20, 5, 20},     // the text ends there: nothing to wrap
        {"ab cd\nef", 20, 6, 20}, // a line break ends it too
        {"abcde fg", 20, 6, 20},  // the line's only word keeps its place, its space ends the line
        {"ab  cd", 12, 4, -1},    // more spaces never break by themselves
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.text << "\" in " << c.max_w);
        int32_t used = -1;
        EXPECT_EQ(lv_text_get_next_line(c.text, uint32_t(std::strlen(c.text)), &kBlockFont, 0, c.max_w, &used, LV_TEXT_FLAG_NONE),
                  c.first_line);
        if (c.used >= 0) { EXPECT_EQ(used, c.used); }
    }
    // As drawn: the label of 20 px shows "ab" on the first line and "cd" on the second.
    lv_display_t* d = make_display(24, 16, LV_COLOR_FORMAT_RGB888);
    lv_obj_t* l = lv_label_create(lv_screen_active());
    lv_obj_set_style_text_font(l, &kBlockFont, 0);
    lv_obj_set_style_text_color(l, lv_color_white(), 0);
    lv_obj_set_width(l, 20);
    lv_label_set_text(l, "ab cd e");
    lv_obj_update_layout(lv_screen_active());
    render(d);
    EXPECT_EQ(lv_obj_get_height(l), 2 * 7);
    EXPECT_EQ(rgb(d, 0, 1), 0xFFFFFFu);  // "ab"
    EXPECT_EQ(rgb(d, 12, 1), 0x000000u); // where "cd" would have been on the first line
    EXPECT_EQ(rgb(d, 0, 8), 0xFFFFFFu);  // "cd" starts the second
}

TEST_F(LvLvglFrames, LargeRoundedCornersAreSymmetricAndFollowTheArc) {
    // A circle of radius 100: only a band around the arc is worked out per row, the rest is
    // known to be outside or inside.
    const int32_t n = 200;
    lv_display_t* d = make_display(n, n, LV_COLOR_FORMAT_L8);
    lv_obj_t* o = lv_obj_create(lv_screen_active());
    lv_obj_remove_style_all(o);
    lv_obj_set_size(o, n, n);
    lv_obj_set_style_radius(o, LV_RADIUS_CIRCLE, 0);
    lv_obj_set_style_bg_opa(o, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(o, lv_color_white(), 0);
    lv_obj_update_layout(lv_screen_active());
    render(d);
    double area = 0;
    int asymmetric = 0, decreasing = 0;
    for (int32_t y = 0; y < n; y++)
        for (int32_t x = 0; x < n; x++) {
            const uint8_t v = lum(d, x, y);
            area += v / 255.0;
            asymmetric += v != lum(d, n - 1 - x, y) || v != lum(d, x, n - 1 - y) || v != lum(d, y, x);
            if (x > 0 && x < n / 2) decreasing += v < lum(d, x - 1, y);
        }
    EXPECT_EQ(asymmetric, 0);
    EXPECT_EQ(decreasing, 0);
    EXPECT_NEAR(area, 3.14159265 * 100 * 100, 0.005 * 3.14159265 * 100 * 100);
    EXPECT_EQ(lum(d, 0, 0), 0);
    EXPECT_EQ(lum(d, 100, 100), 255);
    EXPECT_EQ(lum(d, 0, 100), 255); // the middle of a side touches the edge
}
