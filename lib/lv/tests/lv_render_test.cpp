// Layout geometry, rendering at probe pixels, labels over time, images and file formats.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "lv_test_support.h"

using lvtest::g_now;
using lvtest::kBlockFont;
using lvtest::Scene;
namespace fs = std::filesystem;

class LvLayout : public Scene {};

TEST_F(LvLayout, AlignPercentContentAndFlexRowWithGapsMarginsGrow) {
    lv_display_t* d = make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    lv_obj_t* scr = lv_display_get_screen_active(d);
    lv_obj_t* box = lv_obj_create(scr);
    lv_obj_remove_style_all(box);
    lv_obj_set_size(box, LV_PCT(50), 10);
    lv_obj_align(box, LV_ALIGN_BOTTOM_RIGHT, -1, 0);
    // Setters only mark the layout as out of date; coords hold the new geometry once it has been
    // updated.
    lv_obj_update_layout(box);
    // Coordinates are inclusive. Half of 72 is 36 px; the right edge is 71 - 1 = 70, so the left
    // one is 70 - 36 + 1 = 35. The top is 16 - 10 = 6.
    EXPECT_EQ(box->coords.x1, 35);
    EXPECT_EQ(box->coords.x2, 70);
    EXPECT_EQ(box->coords.y1, 6);

    lv_obj_t* row = lv_obj_create(scr);
    lv_obj_remove_style_all(row);
    lv_obj_set_size(row, 60, 16);
    lv_obj_set_layout(row, LV_LAYOUT_FLEX);
    lv_obj_set_style_flex_flow(row, LV_FLEX_FLOW_ROW, 0);
    // A negative gap makes neighbours overlap by one pixel.
    lv_obj_set_style_pad_column(row, -1, 0);
    lv_obj_set_style_flex_cross_place(row, LV_FLEX_ALIGN_CENTER, 0);
    lv_obj_t* kids[3];
    for (auto& k : kids) {
        k = lv_obj_create(row);
        lv_obj_remove_style_all(k);
        lv_obj_set_size(k, 10, 4);
    }
    lv_obj_set_style_margin_left(kids[1], -3, 0);
    lv_obj_set_style_flex_grow(kids[2], 1, 0);
    lv_obj_update_layout(row);
    // The first child covers 0 to 9. The second starts at 10 - 1 - 3 = 6 and ends at 15, so the
    // third starts at 16 - 1 = 15 and grows over what is left of the 60 px.
    EXPECT_EQ(kids[0]->coords.x1, 0);
    EXPECT_EQ(kids[1]->coords.x1, 10 - 1 - 3);
    EXPECT_EQ(kids[2]->coords.x1, 16 - 1);
    EXPECT_EQ(kids[2]->coords.x2, 59); // grew to the end
    EXPECT_EQ(kids[0]->coords.y1, 6);  // centred across
    // An ignored child gives up its place, gap and margin, so the third one follows the first
    // directly: 10 - 1 = 9.
    lv_obj_add_flag(kids[1], LV_OBJ_FLAG_IGNORE_LAYOUT);
    lv_obj_update_layout(row);
    EXPECT_EQ(kids[2]->coords.x1, 9);

    lv_obj_t* wrap = lv_obj_create(scr);
    lv_obj_remove_style_all(wrap);
    // Content size is measured from the child's far edge plus the padding, so the child's own
    // offset of 1 counts too.
    lv_obj_set_size(wrap, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_style_pad_all(wrap, 2, 0);
    lv_obj_t* inner = lv_obj_create(wrap);
    lv_obj_remove_style_all(inner);
    lv_obj_set_size(inner, 7, 3);
    lv_obj_set_pos(inner, 1, 1);
    lv_obj_update_layout(wrap);
    EXPECT_EQ(lv_obj_get_width(wrap), 2 + 1 + 7 + 2);
    EXPECT_EQ(lv_obj_get_height(wrap), 2 + 1 + 3 + 2);
}

// Two 10 px children in a 50 px row leave 30 px to share out. SPACE_EVENLY makes three gaps of 10,
// hence 10 and 30. SPACE_AROUND gives each child 15, half on either side: the first starts at 7
// (7.5 rounded down), the second at 7 + 10 + 15 = 32.
TEST_F(LvLayout, FlexMainPlacements) {
    lv_display_t* d = make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    struct Case {
        lv_flex_align_t place;
        int32_t x0, x1;
    } cases[] = {
        {LV_FLEX_ALIGN_START, 0, 10},         {LV_FLEX_ALIGN_END, 30, 40},          {LV_FLEX_ALIGN_CENTER, 15, 25},
        {LV_FLEX_ALIGN_SPACE_BETWEEN, 0, 40}, {LV_FLEX_ALIGN_SPACE_EVENLY, 10, 30}, {LV_FLEX_ALIGN_SPACE_AROUND, 7, 32},
    };
    for (auto& c : cases) {
        lv_obj_t* row = lv_obj_create(lv_display_get_screen_active(d));
        lv_obj_remove_style_all(row);
        lv_obj_set_size(row, 50, 10);
        lv_obj_set_layout(row, LV_LAYOUT_FLEX);
        // No flow is set here, so the default, a plain row, applies.
        lv_obj_set_style_flex_main_place(row, c.place, 0);
        lv_obj_t* a = lv_obj_create(row);
        lv_obj_t* b = lv_obj_create(row);
        for (lv_obj_t* o : {a, b}) {
            lv_obj_remove_style_all(o);
            lv_obj_set_size(o, 10, 10);
        }
        lv_obj_update_layout(row);
        EXPECT_EQ(a->coords.x1, c.x0) << c.place;
        EXPECT_EQ(b->coords.x1, c.x1) << c.place;
        lv_obj_delete(row);
    }
}

// A 20 x 16 column on a 72 x 16 display holding `n` rows of 20 x 8.
static lv_obj_t* column_of_rows(lv_display_t* d, lv_obj_t** items, size_t n) {
    // The caller provides room for n pointers in items. The rows do not shrink to fit, so the list
    // can scroll by n * 8 - 16 px.
    lv_obj_t* list = lv_obj_create(lv_display_get_screen_active(d));
    lv_obj_remove_style_all(list);
    lv_obj_set_size(list, 20, 16);
    lv_obj_set_layout(list, LV_LAYOUT_FLEX);
    lv_obj_set_style_flex_flow(list, LV_FLEX_FLOW_COLUMN, 0);
    for (size_t i = 0; i < n; i++) {
        items[i] = lv_obj_create(list);
        lv_obj_remove_style_all(items[i]);
        lv_obj_set_size(items[i], 20, 8);
    }
    // Done here so that callers can read coordinates and scroll limits straight away.
    lv_obj_update_layout(list);
    return list;
}

TEST_F(LvLayout, ScrollBoundedAndToViewWithCenterSnap) {
    lv_display_t* d = make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    lv_obj_t* items[5];
    lv_obj_t* list = column_of_rows(d, items, 5);
    EXPECT_EQ(lv_obj_get_scroll_top(list), 0);
    // Five rows of 8 make 40 px of content in a 16 px window, which leaves 24 below.
    EXPECT_EQ(lv_obj_get_scroll_bottom(list), 24);
    // A negative y moves the content up. The request for 100 px is cut to the 24 available, which
    // puts the last row at 8 to 15, flush with the bottom edge.
    lv_obj_scroll_by_bounded(list, 0, -100, LV_ANIM_OFF);
    EXPECT_EQ(lv_obj_get_scroll_top(list), 24);
    EXPECT_EQ(lv_obj_get_scroll_bottom(list), 0);
    EXPECT_EQ(items[4]->coords.y2, 15);
    lv_obj_scroll_by_bounded(list, 0, 100, LV_ANIM_OFF);
    EXPECT_EQ(lv_obj_get_scroll_top(list), 0);

    lv_obj_set_scroll_snap_y(list, LV_SCROLL_SNAP_CENTER);
    EXPECT_EQ(lv_obj_get_scroll_snap_y(list), LV_SCROLL_SNAP_CENTER);
    // An animated scroll whose duration is zeroed at SCROLL_BEGIN happens at once.
    lv_obj_add_event_cb(
        list,
        [](lv_event_t* e) {
            // The scroll animation is null when a scroll begins without one, hence the check.
            lv_anim_t* a = lv_event_get_scroll_anim(e);
            if (a) a->duration = 0;
        },
        LV_EVENT_SCROLL_BEGIN, nullptr);
    // No time is run after this call, so the next check holds only if the zeroed duration took
    // effect at once.
    lv_obj_scroll_to_view(items[2], LV_ANIM_ON);
    // Row 2 lies at 16 to 23 in the content. Centring it scrolls by 20 - 8 = 12 and leaves it at 4
    // to 11, whose midpoint 7.5 is cut to 7.
    EXPECT_EQ((items[2]->coords.y1 + items[2]->coords.y2) / 2, 7);
}

TEST_F(LvLayout, AScrollStartedDuringAnotherEndsOnItsOwnTarget) {
    // Quick focus moves: each scroll is measured from where the content is at that moment, so a
    // chain of animated scrolls ends with the last target centred, not beyond it.
    lv_display_t* d = make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    lv_obj_t* items[6];
    lv_obj_t* list = column_of_rows(d, items, 6);
    lv_obj_set_scroll_snap_y(list, LV_SCROLL_SNAP_CENTER);
    // The 40 ms pause is short, so the next scroll starts while the previous one is still moving.
    for (int i = 1; i <= 4; i++) {
        lv_obj_scroll_to_view(items[i], LV_ANIM_ON);
        run_for(40);
    }
    run_for(1000);
    EXPECT_EQ((items[4]->coords.y1 + items[4]->coords.y2) / 2, 7);
    // The centre of row 4 is at 4 * 8 + 4 = 36 and that of the window at 8, so the offset is 28.
    // Six rows allow up to 48 - 16 = 32, so the end of the content does not limit it.
    EXPECT_EQ(lv_obj_get_scroll_y(list), 4 * 8 + 4 - 8);
}

class LvRender : public Scene {};

TEST_F(LvRender, RectsBordersRadiusAndGradientOnRgb888) {
    lv_display_t* d = make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    lv_obj_t* o = lv_obj_create(lv_display_get_screen_active(d));
    lv_obj_remove_style_all(o);
    lv_obj_set_size(o, 20, 10);
    lv_obj_set_pos(o, 2, 3);
    lv_obj_set_style_bg_opa(o, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(o, lv_color_hex(0xFF0000), 0);
    lv_obj_set_style_border_width(o, 1, 0);
    lv_obj_set_style_border_color(o, lv_color_hex(0x00FF00), 0);
    lv_obj_set_style_radius(o, 4, 0);
    lv_obj_t* g = lv_obj_create(lv_display_get_screen_active(d));
    lv_obj_remove_style_all(g);
    lv_obj_set_size(g, 11, 2);
    lv_obj_set_pos(g, 40, 0);
    // Static because the style keeps the address, and the object is still alive when the test body
    // returns.
    static lv_grad_dsc_t grad;
    // Both stops are black and differ in opacity alone, so the result depends on blending with
    // what lies below, not on mixing colours.
    lv_color_t cols[2] = {lv_color_black(), lv_color_black()};
    lv_opa_t opas[2] = {0, 255};
    lv_grad_init_stops(&grad, cols, opas, nullptr, 2);
    lv_grad_horizontal_init(&grad);
    lv_obj_set_style_bg_opa(g, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_grad(g, &grad, 0);
    lv_obj_t* w = lv_obj_create(lv_display_get_screen_active(d));
    lv_obj_remove_style_all(w);
    lv_obj_set_size(w, 11, 2);
    lv_obj_set_pos(w, 40, 0);
    // Created last, the white box would cover the gradient; moving it to the background puts it
    // beneath.
    lv_obj_move_background(w);
    lv_obj_set_style_bg_opa(w, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(w, lv_color_white(), 0);
    render(d);
    EXPECT_EQ(rgb(d, 10, 8), 0xFF0000u); // inside
    EXPECT_EQ(rgb(d, 10, 3), 0x00FF00u); // top border
    EXPECT_EQ(rgb(d, 2, 3), 0x000000u);  // rounded corner stays background
    EXPECT_EQ(rgb(d, 0, 0), 0x000000u);
    EXPECT_EQ(rgb(d, 40, 0), 0xFFFFFFu); // fader: transparent end shows the white below
    EXPECT_EQ(rgb(d, 50, 0), 0x000000u); // opaque end
    // x = 45 is the middle of the 11 pixels from 40 to 50, where about half of the white is left.
    // The wide bounds allow for rounding.
    uint32_t mid = rgb(d, 45, 0) & 0xFF;
    EXPECT_GT(mid, 100u);
    EXPECT_LT(mid, 155u);
}

TEST_F(LvRender, L8TargetConvertsToGreyAndBlendModesApply) {
    lv_display_t* d = make_display(160, 80, LV_COLOR_FORMAT_L8);
    lv_obj_t* scr = lv_display_get_screen_active(d);
    lv_obj_t* a = lv_obj_create(scr);
    lv_obj_remove_style_all(a);
    lv_obj_set_size(a, 10, 10);
    lv_obj_set_style_bg_opa(a, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(a, lv_color_hex(0x808080), 0);
    lv_obj_t* b = lv_obj_create(scr);
    lv_obj_remove_style_all(b);
    lv_obj_set_size(b, 10, 10);
    lv_obj_set_pos(b, 5, 0);
    lv_obj_set_style_bg_opa(b, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(b, lv_color_hex(0x404040), 0);
    // The boxes cover x 0 to 9 and 5 to 14, so x = 7 probes the overlap and x = 12 this box alone.
    // Additive blending sums the two greys instead of replacing the lower one.
    lv_obj_set_style_blend_mode(b, LV_BLEND_MODE_ADDITIVE, 0);
    lv_obj_t* h = lv_obj_create(scr);
    lv_obj_remove_style_all(h);
    lv_obj_set_size(h, 10, 10);
    lv_obj_set_pos(h, 30, 0);
    lv_obj_set_style_bg_opa(h, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(h, lv_color_white(), 0);
    lv_obj_set_style_opa(h, LV_OPA_50, 0);
    render(d);
    EXPECT_EQ(lum(d, 2, 2), 0x80);
    EXPECT_EQ(lum(d, 7, 2), 0xC0);  // 0x80 + 0x40
    EXPECT_EQ(lum(d, 12, 2), 0x40); // over black
    // Half opacity is 127 of 255, so white over black gives about 127; one step is allowed for
    // rounding.
    EXPECT_NEAR(lum(d, 32, 2), 127, 1);
    // Rendering again has to repaint the area the box leaves, not just skip the box.
    lv_obj_add_flag(h, LV_OBJ_FLAG_HIDDEN);
    render(d);
    EXPECT_EQ(lum(d, 32, 2), 0);
}

TEST_F(LvRender, TextWithKerningAndRecolor) {
    lv_display_t* d = make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    lv_obj_t* l = lv_label_create(lv_display_get_screen_active(d));
    lv_obj_set_style_text_font(l, &kBlockFont, 0);
    lv_obj_set_style_text_color(l, lv_color_white(), 0);
    lv_label_set_text(l, "AV");
    lv_obj_update_layout(l);
    EXPECT_EQ(lv_obj_get_width(l), 3 + 4); // kerning pulls V one pixel in
    EXPECT_EQ(lv_obj_get_height(l), 7);
    lv_label_set_recolor(l, true);
    // "#ff0000 " opens a colour, the next single '#' closes it, and "##" stands for a literal '#'.
    // The visible glyphs A, space, B and '#' take 4 px each, so they start at x = 0, 4, 8 and 12,
    // which is where the probes below aim.
    lv_label_set_text(l, "#ff0000 A# B##");
    lv_obj_update_layout(l);
    EXPECT_EQ(lv_obj_get_width(l), 4 * 4); // "A B#": four letters, commands take no room
    render(d);
    EXPECT_EQ(rgb(d, 1, 3), 0xFF0000u);  // recoloured A
    EXPECT_EQ(rgb(d, 9, 3), 0xFFFFFFu);  // B in the label colour
    EXPECT_EQ(rgb(d, 13, 3), 0xFFFFFFu); // the escaped '#'
}

TEST_F(LvRender, LabelLongModesOverTime) {
    lv_display_t* d = make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    lv_obj_t* scr = lv_display_get_screen_active(d);
    // The labels lie on top of each other at the origin. That does no harm, as this test reads
    // sizes, text and offsets, not pixels.
    auto make = [&](lv_label_long_mode_t m) {
        lv_obj_t* l = lv_label_create(scr);
        lv_obj_set_style_text_font(l, &kBlockFont, 0);
        lv_obj_set_width(l, 20);
        lv_label_set_long_mode(l, m);
        lv_label_set_text(l, "abcdefghij"); // 40 px wide on one line
        return l;
    };
    lv_obj_t* wrap = make(LV_LABEL_LONG_MODE_WRAP);
    lv_obj_t* clip = make(LV_LABEL_LONG_MODE_CLIP);
    lv_obj_t* dots = make(LV_LABEL_LONG_MODE_DOTS);
    // Held to one line, so the text cannot wrap into more height and has to be shortened.
    lv_obj_set_height(dots, 7);
    lv_obj_t* scroll = make(LV_LABEL_LONG_MODE_SCROLL);
    lv_obj_t* circ = make(LV_LABEL_LONG_MODE_SCROLL_CIRCULAR);
    static lv_anim_t tmpl;
    // The template supplies the delays and the repeat count; the time for one travel comes from
    // the anim_duration style set below. It is static because the styles refer to it by address.
    lv_anim_init(&tmpl);
    lv_anim_set_delay(&tmpl, 100);
    lv_anim_set_repeat_delay(&tmpl, 50);
    lv_anim_set_repeat_count(&tmpl, LV_ANIM_REPEAT_INFINITE);
    for (lv_obj_t* l : {scroll, circ}) {
        lv_obj_set_style_anim(l, &tmpl, 0);
        lv_obj_set_style_anim_duration(l, 1000, 0);
    }
    lv_obj_update_layout(scr);
    EXPECT_EQ(lv_obj_get_height(wrap), 2 * 7); // five letters per line
    EXPECT_EQ(lv_obj_get_height(clip), 7);     // one line, cut at the edge
    // The dots belong to the drawing alone; the getter still returns the full text.
    EXPECT_STREQ(lv_label_get_text(dots), "abcdefghij");
    lv_point_t ofs;
    lv_label_get_scroll_offset(scroll, &ofs);
    EXPECT_EQ(ofs.x, 0);
    // The checks follow one timeline: standing still until 100 ms, forward until 1100 ms, a 50 ms
    // pause, then back. The run_for calls add up, so changing one shifts every later check.
    run_for(100, 4); // the start delay
    lv_label_get_scroll_offset(scroll, &ofs);
    EXPECT_EQ(ofs.x, 0);
    run_for(500, 4);
    lv_label_get_scroll_offset(scroll, &ofs);
    EXPECT_NEAR(ofs.x, -10, 1); // half way to 20 - 40
    lv_label_get_scroll_offset(circ, &ofs);
    EXPECT_NEAR(ofs.x, -26, 1); // half way to -(40 + 3 spaces of 4)
    run_for(500, 4);
    lv_label_get_scroll_offset(scroll, &ofs);
    EXPECT_EQ(ofs.x, -20);
    run_for(50 + 500, 4); // reverse delay, then half way back
    lv_label_get_scroll_offset(scroll, &ofs);
    EXPECT_NEAR(ofs.x, -10, 1);
    lv_label_set_text(scroll, "ab"); // fits: scrolling stops
    lv_label_get_scroll_offset(scroll, &ofs);
    EXPECT_EQ(ofs.x, 0);
}

class LvImage : public Scene {
protected:
    void SetUp() override {
        Scene::SetUp();
        // The process id and the test name keep runs in parallel from sharing a directory.
        root_ = fs::temp_directory_path() /
                ("lvimg_" + std::to_string(::getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(root_);
        // Tests then name files by paths such as "/a.image", which are looked up under root_.
        lv_fs_host_register('C', root_.c_str(), 5120);
    }
    void TearDown() override {
        // The scene goes first, so the files are still there while its objects are torn down.
        Scene::TearDown();
        fs::remove_all(root_);
    }
    void write(const std::string& name, const std::vector<uint8_t>& bytes) {
        // The stream is a temporary, so the file is flushed and closed by the end of this
        // statement and can be read at once. Writing an existing name replaces its content.
        std::ofstream(root_ / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // Puts a 12-byte header before the pixels, with width, height and stride as 16-bit
    // little-endian values. Nothing checks that px agrees with them, and the malformed cases
    // depend on that.
    static std::vector<uint8_t> bin_image(uint8_t cf, uint16_t w, uint16_t h, uint16_t stride, const std::vector<uint8_t>& px) {
        std::vector<uint8_t> v = {
            0x19, cf, 0, 0, uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), uint8_t(stride), uint8_t(stride >> 8), 0, 0};
        for (uint8_t b : px) v.push_back(b);
        return v;
    }
    fs::path root_;
};

TEST_F(LvImage, BinaryImageDrawsAndStretchesNearestNeighbour) {
    lv_display_t* d = make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    // 2x1 RGB888: blue then red (b,g,r order).
    write("a.image", bin_image(LV_COLOR_FORMAT_RGB888, 2, 1, 6, {0xFF, 0, 0, 0, 0, 0xFF}));
    lv_obj_t* img = lv_image_create(lv_display_get_screen_active(d));
    lv_image_set_src(img, "/a.image");
    lv_obj_update_layout(img);
    EXPECT_EQ(lv_obj_get_width(img), 2);
    lv_obj_set_size(img, 4, 2);
    lv_image_set_inner_align(img, LV_IMAGE_ALIGN_STRETCH);
    // With antialiasing off, each source pixel becomes a plain 2 x 2 block: columns 0 and 1 are
    // blue, 2 and 3 red, with no mixed colour between.
    lv_image_set_antialias(img, false);
    render(d);
    EXPECT_EQ(rgb(d, 0, 0), 0x0000FFu);
    EXPECT_EQ(rgb(d, 1, 1), 0x0000FFu);
    EXPECT_EQ(rgb(d, 2, 0), 0xFF0000u);
    EXPECT_EQ(rgb(d, 3, 1), 0xFF0000u);
    // A recolour at full opacity replaces the image's own colour, so blue turns white.
    lv_obj_set_style_image_recolor(img, lv_color_white(), 0);
    lv_obj_set_style_image_recolor_opa(img, LV_OPA_COVER, 0);
    render(d);
    EXPECT_EQ(rgb(d, 0, 0), 0xFFFFFFu);
}

TEST_F(LvImage, MalformedImagesAreErrorsNotCrashes) {
    // The binary cases each break one rule. For example, the truncated one promises 4 rows of 12
    // bytes but holds 3 bytes, and the stride one claims 2 bytes for a row that needs 4 * 4 = 16.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty.image", {}},
        {"short.image", {0x19, 0x0F, 0}},
        {"magic.image", bin_image(0x0F, 1, 1, 3, {1, 2, 3})},
        {"trunc.image", bin_image(LV_COLOR_FORMAT_RGB888, 4, 4, 12, {1, 2, 3})},
        {"stride.image", bin_image(LV_COLOR_FORMAT_ARGB8888, 4, 1, 2, std::vector<uint8_t>(16))},
        {"zero.image", bin_image(LV_COLOR_FORMAT_L8, 0, 5, 0, {})},
        {"cf.image", bin_image(0x7E, 1, 1, 1, {0})},
        {"bad.png",
         {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 1, 0, 0, 0, 1, 8, 6, 0, 0, 0, 1, 2, 3, 4}},
        {"huge.png",
         {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0x7F, 0, 0, 0, 0x7F, 0, 0, 0, 8, 6, 0, 0, 0}},
    };
    // Spoils the magic byte of "magic.image", which is otherwise well formed. The index is tied to
    // the order of the table, so a case inserted before it has to move this too.
    cases[2].bytes[0] = 0x18;
    lv_display_t* d = make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    for (auto& c : cases) {
        write(c.name, c.bytes);
        std::string path = std::string("/") + c.name;
        // Each file is tried twice, through the decoder directly and then as the source of a
        // widget.
        EXPECT_EQ(lv_image_decoder_get_decoded(path.c_str()), nullptr) << c.name;
        lv_obj_t* img = lv_image_create(lv_display_get_screen_active(d));
        lv_image_set_src(img, path.c_str());
        EXPECT_EQ(lv_image_get_src_width(img), 0) << c.name;
        EXPECT_EQ(lv_image_get_src(img), nullptr) << c.name; // how callers see a failed decode
        // The image with the failed source stays on the screen, so drawing has to cope with it,
        // and with those of the earlier cases.
        render(d);
    }
    EXPECT_EQ(lv_image_decode_bin(nullptr, 0), nullptr);
}

// Returns the blue channel, which equals the brightness for grey pixels, such as those of an L8
// image on an RGB display.
static uint8_t lum_of(lv_display_t* d, int32_t x, int32_t y) { return uint8_t(lvtest::Scene::rgb_of(d, x, y) & 0xFF); }

TEST_F(LvImage, CacheDropByPathRereadsTheFile) {
    lv_display_t* d = make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    write("c.image", bin_image(LV_COLOR_FORMAT_L8, 1, 1, 1, {0x10}));
    const lv_draw_buf_t* b = lv_image_decoder_get_decoded("/c.image");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->data[0], 0x10);
    // The new content has the same path and size, so a value of 0x10 below can come from the cache
    // alone.
    write("c.image", bin_image(LV_COLOR_FORMAT_L8, 1, 1, 1, {0x20}));
    EXPECT_EQ(lv_image_decoder_get_decoded("/c.image")->data[0], 0x10); // cached
    lv_obj_t* img = lv_image_create(lv_display_get_screen_active(d));
    lv_image_set_src(img, "/c.image");
    render(d);
    EXPECT_EQ(lum_of(d, 0, 0), 0x10); // setting a path again uses the cached decode
    // After the drop, the next lookup decodes the file again. The pointer b belongs to the dropped
    // entry and is not used from here on.
    lv_image_cache_drop("/c.image");
    EXPECT_EQ(lv_image_decoder_get_decoded("/c.image")->data[0], 0x20);
    // The source is not set again; marking the widget dirty is enough for the next frame to pick
    // up the new decode.
    lv_obj_invalidate(img);
    render(d);
    EXPECT_EQ(lum_of(d, 0, 0), 0x20);
}

TEST_F(LvImage, CanvasPixelsRectsAndQrCode) {
    lv_display_t* d = make_display(160, 80, LV_COLOR_FORMAT_L8);
    lv_obj_t* cv = lv_canvas_create(lv_display_get_screen_active(d));
    // The canvas draws into this buffer but does not own it, so the test frees it at the end.
    lv_draw_buf_t* buf = lv_draw_buf_create(8, 8, LV_COLOR_FORMAT_ARGB8888, LV_STRIDE_AUTO);
    lv_canvas_set_draw_buf(cv, buf);
    // Gives every pixel a known value before single ones are drawn and probed.
    lv_canvas_fill_bg(cv, lv_color_black(), LV_OPA_COVER);
    lv_canvas_set_px(cv, 1, 1, lv_color_white(), LV_OPA_COVER);
    lv_layer_t layer;
    lv_canvas_init_layer(cv, &layer);
    lv_draw_rect_dsc_t r;
    lv_draw_rect_dsc_init(&r);
    r.bg_color = lv_color_hex(0x808080);
    // Both corners are included, so this is a 3 x 3 square with its centre at (5, 5).
    lv_area_t a{4, 4, 6, 6};
    lv_draw_rect(&layer, &r, &a);
    // Drawing to the layer is complete once it is finished, so the pixel may be read back only
    // after this.
    lv_canvas_finish_layer(cv, &layer);
    EXPECT_EQ(lv_canvas_get_px(cv, 5, 5).red, 0x80);
    render(d);
    EXPECT_EQ(lum(d, 1, 1), 255);
    EXPECT_EQ(lum(d, 5, 5), 0x80);
    EXPECT_EQ(lum(d, 0, 0), 0);

    lv_obj_t* qr = lv_qrcode_create(lv_display_get_screen_active(d));
    lv_qrcode_set_size(qr, 66);
    ASSERT_EQ(lv_qrcode_update(qr, "WIFI:S:net;T:WPA;P:pw;;", 23), LV_RESULT_OK);
    lv_obj_set_pos(qr, 80, 0);
    render(d);
    // Finder pattern corner: dark module at the top-left of the code area.
    int dark = 0;
    // Counts black pixels in the 66 x 66 area. Of 4356 at least 501 must be dark and at least 501
    // not, which rules out a blank or a solid square without fixing the exact code.
    for (int y = 0; y < 66; y++)
        for (int x = 80; x < 146; x++) dark += lum(d, x, y) == 0;
    EXPECT_GT(dark, 500);
    EXPECT_LT(dark, 66 * 66 - 500);
    lv_obj_t* tiny = lv_qrcode_create(lv_display_get_screen_active(d));
    // The smallest QR code is 21 modules wide, so 10 px cannot give each module even one pixel and
    // the update has to report failure.
    lv_qrcode_set_size(tiny, 10);
    EXPECT_EQ(lv_qrcode_update(tiny, "too long for ten pixels", 23), LV_RESULT_INVALID);
    // The canvas goes before the buffer, as it still refers to it.
    lv_obj_delete(cv);
    lv_draw_buf_destroy(buf);
}

TEST_F(LvRender, BarIndicatorFollowsTheValue) {
    lv_display_t* d = make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    lv_obj_t* bar = lv_bar_create(lv_display_get_screen_active(d));
    lv_obj_set_size(bar, 20, 4);
    lv_obj_set_style_bg_opa(bar, LV_OPA_COVER, LV_PART_INDICATOR);
    lv_obj_set_style_bg_color(bar, lv_color_hex(0x00FF00), LV_PART_INDICATOR);
    lv_bar_set_range(bar, 0, 10);
    // Half of the range fills half of the 20 px, columns 0 to 9, so columns 9 and 10 are the two
    // sides of the edge.
    lv_bar_set_value(bar, 5, LV_ANIM_OFF);
    render(d);
    EXPECT_EQ(rgb(d, 9, 1), 0x00FF00u);
    EXPECT_EQ(rgb(d, 10, 1), 0x000000u);
    // A value beyond the range is clamped to its upper end, not rejected.
    lv_bar_set_value(bar, 50, LV_ANIM_OFF);
    EXPECT_EQ(lv_bar_get_value(bar), 10);
}

TEST_F(LvLayout, LayoutChangedOnceAfterAChangeAndAlignToOutside) {
    lv_display_t* d = make_display(160, 80, LV_COLOR_FORMAT_L8);
    lv_obj_t* row = lv_obj_create(lv_display_get_screen_active(d));
    lv_obj_remove_style_all(row);
    lv_obj_set_size(row, 100, 20);
    lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(row, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    // Settles the row before the handler is attached, so the first layout is not counted.
    lv_obj_update_layout(row);
    // Static so that the handler, which has to convert to a plain function pointer, can reach it
    // without a capture. The reset matters when the test is repeated in one process.
    static int changed = 0;
    changed = 0;
    lv_obj_add_event_cb(
        row, [](lv_event_t*) { changed++; }, LV_EVENT_LAYOUT_CHANGED, nullptr);
    lv_obj_t* target = lv_obj_create(row);
    lv_obj_remove_style_all(target);
    lv_obj_set_size(target, 10, 10);
    lv_obj_update_layout(row);
    EXPECT_EQ(changed, 1);
    lv_obj_update_layout(row);
    EXPECT_EQ(changed, 1); // nothing new: no event
    EXPECT_EQ(target->coords.x1, 45);
    EXPECT_EQ(target->coords.y1, 5);

    lv_obj_t* fader = lv_obj_create(lv_display_get_screen_active(d));
    lv_obj_remove_style_all(fader);
    lv_obj_set_size(fader, 4, 6);
    lv_obj_add_flag(fader, LV_OBJ_FLAG_FLOATING);
    // The target covers x 45 to 54 and y 5 to 14, the fader is 4 x 6. Outside left gives 45 - 4 =
    // 41, and the middle gives 5 + (10 - 6) / 2 = 7. Outside top gives 5 - 6 = -1, so a position
    // off the screen is allowed.
    struct Case {
        lv_align_t al;
        int32_t x, y;
    } cases[] = {
        {LV_ALIGN_OUT_LEFT_MID, 41, 7},
        {LV_ALIGN_OUT_RIGHT_MID, 55, 7},
        {LV_ALIGN_OUT_TOP_MID, 48, -1},
        {LV_ALIGN_OUT_BOTTOM_MID, 48, 15},
    };
    for (auto& c : cases) {
        lv_obj_align_to(fader, target, c.al, 0, 0);
        lv_obj_update_layout(fader);
        EXPECT_EQ(fader->coords.x1, c.x) << c.al;
        EXPECT_EQ(fader->coords.y1, c.y) << c.al;
    }
}

TEST_F(LvLayout, ChildCreatedHandlerSizesNewChildrenAndGrowMarksLayoutWidth) {
    lv_display_t* d = make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    lv_obj_t* row = lv_obj_create(lv_display_get_screen_active(d));
    lv_obj_remove_style_all(row);
    lv_obj_set_size(row, LV_PCT(100), LV_PCT(100));
    lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
    lv_obj_add_event_cb(
        row,
        [](lv_event_t* e) {
            // The event also reaches the row for objects created deeper down; those have another
            // target and are left alone.
            if (lv_event_get_target(e) != lv_event_get_current_target(e)) return;
            lv_obj_set_height(static_cast<lv_obj_t*>(lv_event_get_param(e)), LV_PCT(100));
        },
        LV_EVENT_CHILD_CREATED, nullptr);
    lv_obj_t* a = lv_obj_create(row);
    lv_obj_remove_style_all(a);
    lv_obj_set_width(a, 10);
    // Needed again here: the handler ran inside lv_obj_create, and lv_obj_remove_style_all then
    // dropped the height it had set. The label below keeps its styles, so it shows the handler's
    // effect.
    lv_obj_set_height(a, LV_PCT(100));
    lv_obj_t* l = lv_label_create(row);
    lv_obj_set_style_text_font(l, &kBlockFont, 0);
    lv_obj_set_flex_grow(l, 1);
    lv_label_set_long_mode(l, LV_LABEL_LONG_MODE_SCROLL_CIRCULAR);
    lv_label_set_text(l, "a long text that needs scrolling");
    lv_obj_update_layout(row);
    EXPECT_EQ(lv_obj_get_height(a), 16);
    EXPECT_EQ(lv_obj_get_height(l), 16); // set by the child-created handler
    // 72 - 10 leaves 62 px, while the 32 characters need about 128, so the label has to scroll.
    EXPECT_EQ(lv_obj_get_width(l), 62);
    EXPECT_TRUE(l->w_layout);
    run_for(2000, 16);
    lv_point_t ofs;
    lv_label_get_scroll_offset(l, &ofs);
    EXPECT_LT(ofs.x, 0); // a label sized by the layout scrolls
}

TEST_F(LvRender, DotsAndMaxHeightLimitLines) {
    lv_display_t* d = make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    lv_obj_t* l = lv_label_create(lv_display_get_screen_active(d));
    lv_obj_set_style_text_font(l, &kBlockFont, 0);
    lv_obj_set_width(l, 24);
    lv_obj_set_style_max_height(l, 7, 0);
    lv_label_set_long_mode(l, LV_LABEL_LONG_MODE_DOTS);
    lv_label_set_text(l, "abcdefghijkl");
    lv_obj_update_layout(l);
    EXPECT_EQ(lv_obj_get_height(l), 7);
    // The cast works because a label structure begins with its base object. It gives access to the
    // shortened text, for which the public getter is no use.
    auto* lab = reinterpret_cast<lv_label_t*>(l);
    ASSERT_NE(lab->dot_text, nullptr);
    EXPECT_STREQ(lab->dot_text, "abc..."); // 3 letters + 3 dots = 24 px
    EXPECT_STREQ(lv_label_get_text(l), "abcdefghijkl");
    lv_label_set_text(l, "abc");
    // Three letters take 12 of the 24 px, so no shortened copy is kept.
    EXPECT_EQ(lab->dot_text, nullptr);
}

TEST_F(LvRender, StyleChangeRestartsTheScrollWithTheNewDuration) {
    lv_display_t* d = make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    lv_obj_t* l = lv_label_create(lv_display_get_screen_active(d));
    lv_obj_set_style_text_font(l, &kBlockFont, 0);
    lv_obj_set_width(l, 20);
    lv_label_set_long_mode(l, LV_LABEL_LONG_MODE_SCROLL_CIRCULAR);
    static lv_anim_t tmpl;
    lv_anim_init(&tmpl);
    // Without repeats the offset would not return to the start after the full travel, as the last
    // check expects.
    lv_anim_set_repeat_count(&tmpl, LV_ANIM_REPEAT_INFINITE);
    lv_obj_set_style_anim(l, &tmpl, 0);
    lv_label_set_text(l, "abcdefghij");
    lv_obj_update_layout(l);
    // Set after the layout, when the label already has its text and width, so a scroll set up with
    // the earlier duration has to be replaced. The travel is 40 px of text plus three spaces of 4.
    lv_obj_set_style_anim_duration(l, 520, 0); // 52 px in 520 ms
    lv_obj_send_event(l, LV_EVENT_STYLE_CHANGED, nullptr);
    run_for(260, 4);
    lv_point_t ofs;
    lv_label_get_scroll_offset(l, &ofs);
    EXPECT_NEAR(ofs.x, -26, 1);
    lv_label_get_scroll_offset(l, &ofs);
    run_for(260, 4);
    lv_label_get_scroll_offset(l, &ofs);
    EXPECT_EQ(ofs.x, -52); // one full travel: the second copy stands where the first began
    run_for(16, 4);        // one animation period later
    lv_label_get_scroll_offset(l, &ofs);
    EXPECT_NEAR(ofs.x, 0, 2); // and it starts again
}

TEST_F(LvLayout, ColumnReverseLineSpaceAndAl88Source) {
    lv_display_t* d = make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    lv_obj_t* col = lv_obj_create(lv_display_get_screen_active(d));
    lv_obj_remove_style_all(col);
    lv_obj_set_size(col, 10, 16);
    // The children fill the column from the top in reverse order of creation.
    lv_obj_set_flex_flow(col, LV_FLEX_FLOW_COLUMN_REVERSE);
    lv_obj_set_style_pad_row(col, -2, 0);
    lv_obj_t* first = lv_obj_create(col);
    lv_obj_t* second = lv_obj_create(col);
    for (lv_obj_t* o : {first, second}) {
        lv_obj_remove_style_all(o);
        lv_obj_set_size(o, 10, 5);
    }
    lv_obj_update_layout(col);
    EXPECT_EQ(second->coords.y1, 0); // reversed: the last child comes first
    EXPECT_EQ(first->coords.y1, 3);  // 5 px minus the 2 px overlap

    lv_obj_t* l = lv_label_create(lv_display_get_screen_active(d));
    lv_obj_set_style_text_font(l, &kBlockFont, 0);
    lv_obj_set_style_text_line_space(l, -2, 0);
    lv_label_set_text(l, "a\nb");
    lv_obj_update_layout(l);
    // The negative line space is applied once, between the two lines, and not after the last.
    EXPECT_EQ(lv_obj_get_height(l), 7 + 7 - 2);

    // AL88: grey with alpha over a red background.
    static uint8_t px[4] = {0xFF, 0xFF, 0xFF, 0x00}; // opaque white, then transparent
    static lv_image_dsc_t dsc;
    dsc.header.magic = LV_IMAGE_HEADER_MAGIC;
    dsc.header.cf = LV_COLOR_FORMAT_AL88;
    dsc.header.w = 2;
    dsc.header.h = 1;
    // Two bytes per pixel, grey then alpha, for two pixels.
    dsc.header.stride = 4;
    dsc.data = px;
    dsc.data_size = 4;
    lv_obj_t* bg = lv_obj_create(lv_display_get_screen_active(d));
    lv_obj_remove_style_all(bg);
    lv_obj_set_size(bg, 2, 1);
    lv_obj_set_pos(bg, 40, 10);
    lv_obj_set_style_bg_opa(bg, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(bg, lv_color_hex(0xFF0000), 0);
    // As a child of the red box it starts at (40, 10), so its opaque pixel lies there and its
    // transparent one at x = 41.
    lv_obj_t* img = lv_image_create(bg);
    lv_image_set_src(img, &dsc);
    render(d);
    EXPECT_EQ(rgb(d, 40, 10), 0xFFFFFFu);
    EXPECT_EQ(rgb(d, 41, 10), 0xFF0000u);
    lv_obj_set_style_image_opa(img, LV_OPA_50, 0);
    render(d);
    // The blue channel is probed because the red background has none, so its value is the image's
    // share alone: about half of 255.
    EXPECT_NEAR(int(rgb(d, 40, 10) & 0xFF), 128, 1);
}

TEST_F(LvLayout, ContentSizedFlexContainersFitTheirChildren) {
    lv_display_t* d = make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    lv_obj_t* row = lv_obj_create(lv_display_get_screen_active(d));
    lv_obj_remove_style_all(row);
    lv_obj_set_size(row, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(row, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_column(row, 6, 0);
    // Sets the four sides and leaves the column gap of 6 in place.
    lv_obj_set_style_pad_all(row, 1, 0);
    lv_obj_t* small = lv_obj_create(row);
    lv_obj_t* tall = lv_obj_create(row);
    lv_obj_remove_style_all(small);
    lv_obj_remove_style_all(tall);
    lv_obj_set_size(small, 4, 4);
    lv_obj_set_size(tall, 5, 10);
    lv_obj_center(row);
    lv_obj_update_layout(row);
    EXPECT_EQ(lv_obj_get_width(row), 1 + 4 + 6 + 5 + 1);
    EXPECT_EQ(lv_obj_get_height(row), 1 + 10 + 1);
    EXPECT_EQ(small->coords.y1 - row->coords.y1, 1 + 3); // centred on the tall child
    // x2 is the last pixel inside the child, so one is taken off to get the gap.
    EXPECT_EQ(tall->coords.x1 - small->coords.x2 - 1, 6);
    // The position depends on the final size, so the row has to be measured first: (72 - 17) / 2 =
    // 27.
    EXPECT_EQ(row->coords.x1, (72 - 17) / 2);
}
