// Group and label extensions.
#include <gtest/gtest.h>

#include <core/log_test_support.h>

#include "lvgl.h"
#include "lvgl_addons/extensions/lv_group_ext.h"
#include "lvgl_addons/extensions/lv_label_ext.h"

namespace {

// Checks the group and label helpers on real library objects and reads the results back as an
// index, a style value or a count of style events; nothing is drawn. The fixture starts the
// library and makes a display, whose active screen is the parent of the objects the tests create.
// Labels come from label_with() with their layout already worked out, so their widths can be read
// at once.
class Extensions : public ::testing::Test {
protected:
    // The runtime comes first because the library's mutexes and threads are built on it.
    void SetUp() override {
        orvo_test::runtime_init();
        lv_init();
        display_ = lv_display_create(160, 80);
        screen_ = lv_display_get_screen_active(display_);
    }
    void TearDown() override {
        lv_deinit();
    }

    lv_obj_t* label_with(const lv_font_t* font, const char* text) {
        lv_obj_t* label = lv_label_create(screen_);
        lv_obj_set_style_text_font(label, font, 0);
        lv_label_set_text(label, text);
        lv_obj_update_layout(label);
        return label;
    }

    lv_display_t* display_ = nullptr;
    lv_obj_t* screen_ = nullptr;
};

TEST_F(Extensions, GroupIndexCountsFromTheHead) {
    lv_group_t* group = lv_group_create();
    lv_obj_t* objs[3];
    for(lv_obj_t*& obj : objs) {
        obj = lv_obj_create(screen_);
        lv_group_add_obj(group, obj);
    }
    lv_obj_t* outsider = lv_obj_create(screen_);
    for(uint32_t i = 0; i < 3; i++) {
        uint32_t index = 99;
        EXPECT_TRUE(lv_group_ext_get_index_by_obj(group, objs[i], &index));
        EXPECT_EQ(index, i);
    }
    uint32_t index = 77;
    // An object outside the group gives false and leaves the output alone, so the 77 must survive.
    EXPECT_FALSE(lv_group_ext_get_index_by_obj(group, outsider, &index));
    EXPECT_EQ(index, 77u);
    EXPECT_DEATH(lv_group_ext_get_index_by_obj(nullptr, objs[0], &index), "orvo_check failed");
    EXPECT_DEATH(lv_group_ext_get_index_by_obj(group, objs[0], nullptr), "orvo_check failed");
    lv_group_delete(group);
}

TEST_F(Extensions, ScrollSpeedBecomesTheDurationOfOneTravel) {
    const lv_font_t* font = &lv_font_kivo_regular_9;
    lv_obj_t* label = label_with(font, "A long text that scrolls");
    lv_label_set_long_mode(label, LV_LABEL_LONG_MODE_SCROLL_CIRCULAR);
    lv_obj_update_layout(label);
    // One round of circular scrolling covers the text and a gap of three spaces. At 600 pixels per
    // minute a distance of 200 takes 200 * 60000 / 600 = 20000 ms; at 7 the division leaves a
    // remainder, which is cut off.
    const uint64_t distance =
        static_cast<uint64_t>(lv_obj_get_self_width(label)) + 3u * lv_font_get_glyph_width(font, ' ', ' ');
    ASSERT_GT(distance, 0u);
    for(const uint32_t px_per_min : {600u, 1800u, 7u}) {
        lv_label_ext_set_anim_speed(label, px_per_min);
        EXPECT_EQ(lv_obj_get_style_anim_duration(label, LV_PART_MAIN), distance * 60000u / px_per_min);
    }
}

TEST_F(Extensions, AnUnchangedSpeedSendsNoStyleEvent) {
    lv_obj_t* label = label_with(&lv_font_kivo_regular_9, "scrolling");
    // Static because a lambda without captures is needed for the library's C callback. The
    // callback is added after label_with(), so the style changes made there aren't counted.
    static int style_events;
    style_events = 0;
    lv_obj_add_event_cb(
        label, [](lv_event_t*) { style_events++; }, LV_EVENT_STYLE_CHANGED, nullptr);
    lv_label_ext_set_anim_speed(label, 1200);
    const int after_first = style_events;
    EXPECT_GE(after_first, 1);
    lv_label_ext_set_anim_speed(label, 1200);
    EXPECT_EQ(style_events, after_first);
}

TEST_F(Extensions, LineLimitIsLinesOfTheFontPlusTheSpacing) {
    const struct {
        uint32_t lines;
        int32_t line_space;
    } cases[] = {{1, 0}, {1, 3}, {2, 0}, {3, -2}, {4, 1}};
    for(const auto& c : cases) {
        lv_obj_t* label = label_with(&lv_font_kivo_regular_9, "one\ntwo\nthree\nfour\nfive");
        lv_obj_set_style_text_line_space(label, c.line_space, 0);
        lv_label_ext_set_max_lines(label, c.lines);
        const int32_t line_height = lv_font_get_line_height(&lv_font_kivo_regular_9);
        // Signed, because the spacing can be negative: with three lines, spacing -2 and a line
        // height of 10, the limit is 3 * 10 + 2 * -2 = 26. A single line has no spacing at all.
        const int32_t n = static_cast<int32_t>(c.lines);
        EXPECT_EQ(lv_obj_get_style_max_height(label, LV_PART_MAIN), n * line_height + (n - 1) * c.line_space)
            << c.lines << " lines, spacing " << c.line_space;
    }
}

TEST_F(Extensions, ZeroOrNullStopsTheSystem) {
    lv_obj_t* label = label_with(&lv_font_kivo_regular_9, "x");
    EXPECT_DEATH(lv_label_ext_set_anim_speed(label, 0), "orvo_check failed");
    EXPECT_DEATH(lv_label_ext_set_max_lines(label, 0), "orvo_check failed");
    EXPECT_DEATH(lv_label_ext_set_anim_speed(nullptr, 10), "LVGL Assert");
    EXPECT_DEATH(lv_label_ext_set_max_lines(nullptr, 1), "LVGL Assert");
}

} // namespace
