// Menu, Submenu and AnimMenu: key tables (focus, consumption, choices), entry parts, animated
// icons, the focus-position thumb with its edge cases, theme rows and probe pixels on both
// displays.
#include "menu.h"
#include "smenu.h"
#include "var_item_list.h"
#include "anim_player_internal.h"
#include "widget_module_internal.h"
#include "widget_module_test_support.h"

#include <anim_file_test_support.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using gui_test::key;
using module_test::ModuleFixture;

// Records each choice as index and context. It is global because the widgets take a plain function
// pointer, which cannot capture anything.
std::vector<std::pair<uint32_t, void*>> g_chosen;
void chosen(uint32_t index, void* context) {
    g_chosen.push_back({index, context});
}

// Shared by the tests for all the widgets here; ModuleFixture supplies the front and back
// displays.
class MenuTest : public ModuleFixture {
protected:
    void SetUp() override {
        ModuleFixture::SetUp();
        // The record outlives a single test, so choices of an earlier one would be counted without
        // this.
        g_chosen.clear();
    }
    static bool press(Widget* w, InputKey k, InputType t = InputTypeShort) {
        InputEvent e = key(k, t);
        // Returns whether the widget consumed the key, which the key tables compare next to the
        // focus.
        return widget_input(w, &e);
    }
    static lv_obj_t* entry(Widget* list, uint32_t i) {
        // Goes through the focus group, so `i` is the position in the order of adding, not the
        // index given by the caller.
        return lv_group_get_obj_by_index(menu_base_get_group(list), i);
    }
};

TEST_F(MenuTest, KeysMoveTheFocusWithoutWrappingAndOkChooses) {
    Menu* menu = menu_alloc(back());
    int ctx = 0;
    // The indexes start at 10 so that a position (0 to 2) returned in place of an index would be
    // noticed.
    for(uint32_t i = 0; i < 3; i++) menu_add_item(menu, "Entry", nullptr, "", 10 + i, chosen, &ctx);
    Widget* w = menu_get_base(menu);
    struct Step {
        InputKey key;
        InputType type;
        bool consumed;
        uint32_t focus;
    };
    // The focus starts at 0. The table tries both ends, where the key is consumed but nothing
    // moves, and then event types and keys that are passed on with the focus unchanged.
    const Step steps[] = {
        {InputKeyDown, InputTypeShort, true, 0}, {InputKeyUp, InputTypeShort, true, 1},
        {InputKeyUp, InputTypeShort, true, 2},   {InputKeyUp, InputTypeShort, true, 2},
        {InputKeyUp, InputTypeLong, false, 2},   {InputKeyBack, InputTypeShort, false, 2},
        {InputKeyDown, InputTypeShort, true, 1}, {InputKeyDown, InputTypeRepeat, false, 1},
    };
    EXPECT_EQ(menu_get_selected_item_index(menu), 0u);
    for(const Step& s : steps) {
        EXPECT_EQ(press(w, s.key, s.type), s.consumed) << int(s.key);
        EXPECT_EQ(menu_get_selected_item_index(menu), s.focus) << int(s.key);
    }
    EXPECT_TRUE(press(w, InputKeyOk));
    EXPECT_TRUE(press(w, InputKeyStart));
    ASSERT_EQ(g_chosen.size(), 2u);
    // The table leaves the focus at position 1, whose index is 10 + 1 = 11.
    EXPECT_EQ(g_chosen[0], std::make_pair(uint32_t(11), static_cast<void*>(&ctx)));
    menu_set_selected_item_index(menu, 2);
    EXPECT_EQ(menu_get_selected_item_index(menu), 2u);
    // Three entries have positions 0 to 2, so 3 is the first one refused. The death test runs the
    // call in a child process, so the menu here is not affected.
    EXPECT_DEATH(menu_set_selected_item_index(menu, 3), "orvo_check failed");
}

TEST_F(MenuTest, AnEmptyMenuConsumesOkAndChoosesNothing) {
    Menu* menu = menu_alloc(front());
    // Nothing is focused, so list_input has no row to hand over, yet it still reports the key as
    // consumed.
    EXPECT_TRUE(press(menu_get_base(menu), InputKeyOk));
    EXPECT_TRUE(g_chosen.empty());
    EXPECT_EQ(menu_get_selected_item_index(menu), 0u); // the entry count
}

TEST_F(MenuTest, SubLabelAndArrow) {
    Menu* menu = menu_alloc(back());
    menu_add_item(menu, "A", nullptr, "", 0, nullptr, nullptr);
    menu_add_item(menu, "B", "", "", 1, nullptr, nullptr);
    menu_add_item(menu, "C", "on", "", 2, nullptr, nullptr);
    const char* expected[3][2] = {{"", ""}, {"", ">"}, {"on", ">"}};
    for(uint32_t i = 0; i < 3; i++) {
        lv_obj_t* e = entry(menu_get_base(menu), i);
        // Children 3 and 4 are the sub label and the arrow, after icon, animated icon and label. A
        // change to the order in menu_add_item breaks these lookups.
        EXPECT_STREQ(lv_label_get_text(lv_obj_get_child(e, 3)), expected[i][0]);
        EXPECT_STREQ(lv_label_get_text(lv_obj_get_child(e, 4)), expected[i][1]);
        EXPECT_EQ(lv_obj_get_class(lv_obj_get_child(e, 3)), &menu_sublabel_lvgl_class);
    }
    // The sub label and the callback may be null, as above; the label and the icon source may not.
    EXPECT_DEATH(menu_add_item(menu, nullptr, nullptr, "", 0, nullptr, nullptr), "orvo_check failed");
    EXPECT_DEATH(menu_add_item(menu, "x", nullptr, nullptr, 0, nullptr, nullptr), "orvo_check failed");
}

TEST_F(MenuTest, AnAnimatedIconPlaysOnlyWhileItsEntryIsFocused) {
    const std::string anim =
        put("icon.anim", anim_test::read_host_file(std::string(ANIM_FIXTURE_DIR) + "/sections.anim"));
    Menu* menu = menu_alloc(back());
    menu_add_item(menu, "First", nullptr, anim.c_str(), 0, nullptr, nullptr);
    menu_add_item(menu, "Second", nullptr, anim.c_str(), 1, nullptr, nullptr);
    // Child 1 of a row is its player. The first byte of the canvas serves as a sign of which frame
    // is shown.
    auto icon = [&](uint32_t i) {
        return reinterpret_cast<AnimPlayer*>(lv_obj_get_child(entry(menu_get_base(menu), i), 1));
    };
    // For an animated source the plain image at child 0 is hidden, so the row does not show two
    // icons.
    EXPECT_TRUE(lv_obj_has_flag(lv_obj_get_child(entry(menu_get_base(menu), 0), 0), LV_OBJ_FLAG_HIDDEN));
    run_for(250, 1);
    // Taken after 250 ms, in which the second entry was never focused. Another 250 ms must leave
    // it unchanged.
    const uint8_t second_before = icon(1)->canvas_buf[0];
    EXPECT_GE(icon(0)->canvas_buf[0], 10); // frames went by on the focused entry
    run_for(250, 1);
    EXPECT_EQ(icon(1)->canvas_buf[0], second_before);
    // Moves the focus to the second entry: the first player pauses and the second starts within
    // this call.
    press(menu_get_base(menu), InputKeyUp);
    const uint8_t first_now = icon(0)->canvas_buf[0];
    run_for(250, 1);
    // A paused player keeps the frame it had reached; it does not go back to the first one.
    EXPECT_EQ(icon(0)->canvas_buf[0], first_now);
    EXPECT_NE(icon(1)->canvas_buf[0], second_before);
}

TEST_F(MenuTest, BackThemeInvertsTheFocusedEntry) {
    Menu* menu = menu_alloc(back());
    menu_add_item(menu, "First", "sub", "", 0, nullptr, nullptr);
    menu_add_item(menu, "Second", "sub", "", 1, nullptr, nullptr);
    // Styles and coordinates can be probed only after a layout and a drawing pass.
    render();
    lv_obj_t* first = entry(menu_get_base(menu), 0);
    EXPECT_EQ(lv_obj_get_style_radius(first, LV_PART_MAIN), 4);
    EXPECT_EQ(lv_obj_get_style_pad_left(first, LV_PART_MAIN), 3);
    EXPECT_EQ(lv_obj_get_style_pad_right(&menu_get_base(menu)->base, LV_PART_MAIN), 6);
    lv_area_t a;
    lv_obj_get_coords(first, &a);
    // The pixel lies one column inside the left edge, left of the content, which begins after the
    // padding of 3. At half height the rounded corners do not reach it, so it shows pure
    // background.
    EXPECT_EQ(lum(a.x1 + 1, (a.y1 + a.y2) / 2), 255); // white background of the focused entry
    lv_obj_t* second = entry(menu_get_base(menu), 1);
    lv_obj_get_coords(second, &a);
    // The same pixel of the entry without focus stays black, so the white one above comes from the
    // focus and not from the theme's plain row.
    EXPECT_EQ(lum(a.x1 + 1, (a.y1 + a.y2) / 2), 0);
    EXPECT_EQ(lv_obj_get_style_text_opa(lv_obj_get_child(second, 3), LV_PART_MAIN), 0); // sub label hidden
}

TEST_F(MenuTest, FrontThemeSnapsToTheCentreAndScrollsTheFocusIntoView) {
    Menu* menu = menu_alloc(front());
    for(uint32_t i = 0; i < 5; i++) menu_add_item(menu, "Entry", nullptr, "", i, nullptr, nullptr);
    EXPECT_EQ(lv_obj_get_scroll_snap_y(&menu_get_base(menu)->base), LV_SCROLL_SNAP_CENTER);
    // Four steps from entry 0 reach the last of the five.
    for(int i = 0; i < 4; i++) press(menu_get_base(menu), InputKeyUp);
    run_for(100, 4); // the scroll to the focused entry
    lv_area_t a;
    lv_obj_get_coords(entry(menu_get_base(menu), 4), &a);
    // Together with the next check this asks only that the entry overlaps the display, not that it
    // is centred; QuickKeysTest does that.
    EXPECT_LT(a.y1, 16); // scrolled onto the 16-row display
    EXPECT_GT(a.y2, 0);
    EXPECT_EQ(lv_obj_get_style_margin_top(entry(menu_get_base(menu), 1), LV_PART_MAIN), -1); // rows overlap
}

// Six quick detents on every kind of front list: after each key, before any timer of the library
// runs, the focused row is already centred on the 16-row display (no scroll left to animate).
struct QuickList {
    const char* name;
    // Each builder returns the list's Widget, whose children are the rows, so one test body can
    // serve lists of different types.
    std::function<Widget*(Widget* parent)> build; // a list of eight rows
};

// A new kind of list joins the test with one entry here. It needs eight rows whose centres can
// reach the middle of the display.
const QuickList kQuickLists[] = {
    {"menu",
     [](Widget* parent) {
         Menu* menu = menu_alloc(parent);
         for(uint32_t i = 0; i < 8; i++) menu_add_item(menu, "Entry", nullptr, "", i, nullptr, nullptr);
         return menu_get_base(menu);
     }},
    {"submenu",
     [](Widget* parent) {
         Submenu* submenu = submenu_alloc(parent);
         for(uint32_t i = 0; i < 8; i++) submenu_add_item(submenu, "Entry", nullptr, i, nullptr, nullptr);
         return submenu_get_base(submenu);
     }},
    {"var_item_list",
     [](Widget* parent) {
         VarItemList* list = var_item_list_alloc(parent);
         for(uint32_t i = 0; i < 8; i++) var_item_list_add_switch(list, "Entry", nullptr, nullptr);
         return var_item_list_get_base(list);
     }},
    {"smenu",
     [](Widget* parent) {
         SMenu* menu = smenu_alloc(parent, true);
         for(uint32_t i = 0; i < 8; i++) {
             smenu_item_simple_set_primary_text(smenu_item_simple_alloc(smenu_get_base(menu)), "Entry");
         }
         return smenu_get_base(menu);
     }},
};

class QuickKeysTest : public MenuTest, public ::testing::WithParamInterface<QuickList> {};

TEST_P(QuickKeysTest, EveryDetentLeavesTheFocusedRowCentredAtOnce) {
    Widget* list = GetParam().build(front());
    lv_obj_t* obj = &list->base;
    // Lets the first layout settle, so that the loop measures the effect of the keys alone.
    run_for(100);
    // Row 0 has the focus at first, so after n detents the focus is on child n. Six detents leave
    // row 7 unused, and the end of the list plays no part.
    for(int detent = 1; detent <= 6; detent++) {
        SCOPED_TRACE(detent);
        EXPECT_TRUE(press(list, InputKeyUp));
        // Asks the row for its group and not menu_base_get_group, so the test does not depend on
        // the list being built on the menu base.
        lv_obj_t* focused = lv_group_get_focused(lv_obj_get_group(lv_obj_get_child(obj, detent)));
        ASSERT_EQ(focused, lv_obj_get_child(obj, detent));
        lv_area_t content;
        lv_obj_get_content_coords(obj, &content);
        // Both sums are halved in whole numbers, so half a pixel may be lost. A row at 4 to 10 and
        // a content area at 0 to 15 both give 7.
        EXPECT_EQ((focused->coords.y1 + focused->coords.y2) / 2, (content.y1 + content.y2) / 2);
        // Moves the clock without running any timer. An animated scroll would still be on its way
        // at the check above, as it needs timers to advance.
        gui_test::g_now += 60; // the next detent 60 ms later; no timer has run in between
    }
    // Gives a leftover animation time to run; the row must be where it already was.
    run_for(600);
    lv_obj_t* last = lv_obj_get_child(obj, 6);
    lv_area_t content;
    lv_obj_get_content_coords(obj, &content);
    EXPECT_EQ((last->coords.y1 + last->coords.y2) / 2, (content.y1 + content.y2) / 2) << "nothing moves later";
}

// The names become part of the test names, where GoogleTest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(FrontLists, QuickKeysTest, ::testing::ValuesIn(kQuickLists),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Thumb ----

class ThumbTest : public MenuTest {
protected:
    /** Draws the thumb of `list` into a 1 x 20 canvas over a track of `height` rows; the rows lit. */
    std::vector<int> thumb_rows(Widget* list, int32_t height, bool* handled) {
        lv_obj_t* canvas = lv_canvas_create(&front()->base);
        std::vector<uint8_t> buf(20 * 3, 0);
        lv_canvas_set_buffer(canvas, buf.data(), 1, 20, LV_COLOR_FORMAT_RGB888);
        lv_layer_t layer;
        lv_canvas_init_layer(canvas, &layer);
        // Areas include their last row: a height of 14 covers rows 0 to 13, and a height of 0
        // gives y2 = -1, which LVGL measures as 0 rows.
        const lv_area_t track{0, 0, 0, height - 1};
        *handled = menu_base_draw_scrollbar_thumb(&list->base, &layer, &track);
        std::vector<int> rows;
        for(int y = 0; y < 20; y++) {
            // A pixel takes three bytes in RGB888 and the canvas is one pixel wide, so row y
            // starts at byte 3 * y.
            if(buf[size_t(y) * 3]) rows.push_back(y);
        }
        lv_obj_delete(canvas);
        return rows;
    }
};

TEST_F(ThumbTest, FocusPlaceOnTheFrontDisplay) {
    Menu* menu = menu_alloc(front());
    for(uint32_t i = 0; i < 5; i++) menu_add_item(menu, "Entry", nullptr, "", i, nullptr, nullptr);
    menu_set_selected_item_index(menu, 2);
    // Starts as the opposite of the expected result, so the check fails if the hook's answer is
    // not passed on.
    bool handled = false;
    // 14 rows, 5 entries: height max(14 / 5, length 3) = 3, top (2 * 11 + 2) / 4 = 6.
    EXPECT_EQ(thumb_rows(menu_get_base(menu), 14, &handled), (std::vector<int>{6, 7, 8}));
    EXPECT_TRUE(handled);
    menu_set_selected_item_index(menu, 4);
    // For the last entry the top is (4 * 11 + 2) / 4 = 11, and a height of 3 ends on row 13, the
    // last one of the track.
    EXPECT_EQ(thumb_rows(menu_get_base(menu), 14, &handled), (std::vector<int>{11, 12, 13}));
}

TEST_F(ThumbTest, EmptyMenuAndShortTrackStayInside) {
    Menu* empty = menu_alloc(front());
    bool handled = false;
    EXPECT_TRUE(thumb_rows(menu_get_base(empty), 14, &handled).empty());
    // Nothing is drawn, but the hook still claims the job, so the caller has no reason to draw its
    // default thumb.
    EXPECT_TRUE(handled);
    Menu* menu = menu_alloc(front());
    for(uint32_t i = 0; i < 3; i++) menu_add_item(menu, "Entry", nullptr, "", i, nullptr, nullptr);
    menu_set_selected_item_index(menu, 2);
    // A 2-row track is shorter than the 3-row minimum: the thumb fills the track, never beyond it.
    EXPECT_EQ(thumb_rows(menu_get_base(menu), 2, &handled), (std::vector<int>{0, 1}));
    // A track of no height returns early, before any size is computed.
    EXPECT_TRUE(thumb_rows(menu_get_base(menu), 0, &handled).empty());
}

TEST_F(ThumbTest, WithoutSnappingTheDefaultThumbIsDrawn) {
    Menu* menu = menu_alloc(back());
    menu_add_item(menu, "Entry", nullptr, "", 0, nullptr, nullptr);
    // Starts as true, so the false expected below can only come from the hook. The list on the
    // back display does not snap.
    bool handled = true;
    thumb_rows(menu_get_base(menu), 14, &handled);
    EXPECT_FALSE(handled);
}

// ---- Submenu ----

TEST_F(MenuTest, SubmenuFocusByIndexCursorAndAuxiliaryText) {
    Submenu* submenu = submenu_alloc(front());
    // The indexes 4, 7 and 9 match no position from 0 to 2, so a mix-up of index and position
    // would show.
    submenu_add_item(submenu, "Wi-Fi", "on", 4, chosen, nullptr);
    submenu_add_item(submenu, "Bluetooth", nullptr, 7, chosen, nullptr);
    submenu_add_item(submenu, "About", nullptr, 9, chosen, nullptr);
    Widget* w = submenu_get_base(submenu);
    submenu_set_selected_item_index(submenu, 7);
    EXPECT_EQ(lv_group_get_focused(menu_base_get_group(w)), entry(w, 1));
    submenu_set_selected_item_index(submenu, 5); // unknown: nothing changes
    EXPECT_EQ(lv_group_get_focused(menu_base_get_group(w)), entry(w, 1));
    EXPECT_TRUE(press(w, InputKeyUp));
    EXPECT_TRUE(press(w, InputKeyUp)); // at the last: stays
    // From the second entry the first Up reaches the third and the second Up stays there, so the
    // choice is index 9.
    EXPECT_TRUE(press(w, InputKeyOk));
    ASSERT_EQ(g_chosen.size(), 1u);
    EXPECT_EQ(g_chosen[0].first, 9u);
    // In a submenu row child 0 is the cursor, child 1 the primary label and child 2 the auxiliary
    // one.
    lv_obj_t* first = entry(w, 0);
    EXPECT_STREQ(lv_label_get_text(lv_obj_get_child(first, 0)), "\xE2\x96\xB6");
    EXPECT_STREQ(lv_label_get_text(lv_obj_get_child(first, 2)), "on");
    EXPECT_TRUE(lv_obj_has_flag(lv_obj_get_child(entry(w, 1), 2), LV_OBJ_FLAG_HIDDEN));
    // Focused: circular scroll; unfocused: clipped.
    EXPECT_EQ(lv_label_get_long_mode(lv_obj_get_child(entry(w, 2), 1)), LV_LABEL_LONG_MODE_SCROLL_CIRCULAR);
    // Entry 1 had the focus earlier, so this also checks that losing it brings the clipped mode
    // back.
    EXPECT_EQ(lv_label_get_long_mode(lv_obj_get_child(entry(w, 1), 1)), LV_LABEL_LONG_MODE_CLIP);
    EXPECT_TRUE(lv_obj_has_state(lv_obj_get_child(entry(w, 2), 0), LV_STATE_FOCUSED));
    // The cursor is a child and does not get the row's state by itself; submenu_item_event has to
    // clear it.
    EXPECT_FALSE(lv_obj_has_state(lv_obj_get_child(entry(w, 1), 0), LV_STATE_FOCUSED));
    EXPECT_DEATH(submenu_add_item(submenu, nullptr, nullptr, 0, nullptr, nullptr), "orvo_check failed");
}

// ---- AnimMenu ----

TEST_F(MenuTest, AnimMenuStepsThroughItsOptionsWithTransitions) {
    // 1 x 1 frames: items 0..3 are frames 0..3 (value 10 n); two transitions of two frames follow.
    anim_test::FileBuilder b(1, 1, 0);
    // Each value names the frame on show: up to 30 it is an option, 100 and 105 belong to the
    // transition from 0 to 1, 110 and 115 to the way back.
    for(uint8_t v : {0, 10, 20, 30, 100, 105, 110, 115}) b.frame(anim_test::FrameSpec::raw_white({v, 0, 0}));
    for(uint32_t i = 0; i < 4; i++) b.section("item-" + std::to_string(i), i, i);
    // There is on purpose no section between options 1, 2 and 3, which the steps below rely on.
    b.section("transition-0-to-1", 4, 5);
    b.section("transition-1-to-0", 6, 7);
    const std::string path = put("menu.anim", b.bytes());

    AnimMenu* menu = anim_menu_alloc(front());
    ASSERT_TRUE(anim_menu_set_source(menu, path.c_str(), 4));
    int ctx = 0;
    anim_menu_set_callback(menu, chosen, &ctx);
    // Valid because AnimMenu begins with its AnimPlayer, which begins with its Widget.
    Widget* w = reinterpret_cast<Widget*>(menu);
    // Read after the source is set and kept through all the steps, since each of them draws into
    // the same buffer.
    const uint8_t* picture = reinterpret_cast<AnimPlayer*>(menu)->canvas_buf;
    run_for(1, 1);
    EXPECT_EQ(picture[0], 0);
    struct Step {
        InputKey key;
        bool consumed;
        uint8_t first, then; // the picture at once and 200 ms later
    };
    // After the first Up the option counts on to 2 and 3 while the picture stays at 10, as no
    // transition is found and the player keeps its section.
    const Step steps[] = {
        {InputKeyDown, true, 0, 0}, // at option 0: nothing
        {InputKeyUp, true, 100, 10}, // the transition once, then item-1 looping
        {InputKeyUp, true, 10, 10}, // no transition 1 to 2: the picture keeps item-1
        {InputKeyUp, true, 10, 10}, // option 3
        {InputKeyUp, true, 10, 10}, // at option 3: nothing
        {InputKeyBack, false, 10, 10}, // not a key of the menu
    };
    for(const Step& s : steps) {
        EXPECT_EQ(press(w, s.key), s.consumed) << int(s.key);
        run_for(1, 1);
        EXPECT_EQ(picture[0], s.first) << int(s.key);
        // Long enough for the two transition frames to pass and the looping item section to take
        // over.
        run_for(200, 1);
        EXPECT_EQ(picture[0], s.then) << int(s.key);
    }
    EXPECT_TRUE(press(w, InputKeyOk));
    EXPECT_FALSE(press(w, InputKeyOk, InputTypeLong));
    ASSERT_EQ(g_chosen.size(), 1u);
    // The reported option is 3 although the picture still shows option 1: the choice follows the
    // counter, not the frame.
    EXPECT_EQ(g_chosen[0], std::make_pair(uint32_t(3), static_cast<void*>(&ctx)));
    // A file that cannot be loaded is an ordinary failure reported as false, while an option count
    // of 0 is a caller's mistake and stops the system.
    EXPECT_FALSE(anim_menu_set_source(menu, "/ext/widget_test/none.anim", 2));
    EXPECT_DEATH(anim_menu_set_source(menu, path.c_str(), 0), "orvo_check failed");
}

} // namespace
