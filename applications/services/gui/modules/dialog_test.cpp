// Dialog and navigation bar on both displays: the dialog's focus and result per key, its layout
// per display, option colours; breadcrumbs shortened from the left to fit, header text, pops.
#include "dialog.h"
#include "widget_module_internal.h"
#include "widget_module_test_support.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

using gui_test::key;
using module_test::ModuleFixture;

// Exercises the dialog and the breadcrumb bar through their public functions, then checks the
// outcome in the LVGL object tree, in rendered pixels or in the recorded callbacks. Key presses
// enter through widget_input, and result() appends what the dialog reports to g_results, which the
// fixture empties before each dialog test. The helpers reach inner objects by child index, so
// these tests depend on the order in which the widgets create their children.
std::vector<std::pair<uint8_t, void*>> g_results;
void result(uint8_t index, void* context) {
    g_results.push_back({index, context});
}

class DialogTest : public ModuleFixture {
protected:
    void SetUp() override {
        ModuleFixture::SetUp();
        g_results.clear();
    }
    // Returns whether the dialog consumed the event. The cast relies on Dialog starting with its
    // Widget.
    static bool press(Dialog* d, InputKey k, InputType t = InputTypeShort) {
        InputEvent e = key(k, t);
        return widget_input(reinterpret_cast<Widget*>(d), &e);
    }
    static lv_obj_t* child(void* obj, int32_t i) {
        return lv_obj_get_child(static_cast<lv_obj_t*>(obj), i);
    }
    // Child 2 of the dialog holds the two options; child 1 holds the main text and the sub text.
    static lv_obj_t* option(Dialog* d, int32_t i) {
        return child(child(d, 2), i);
    }
};

TEST_F(DialogTest, ResultPerKey) {
    Dialog* dialog = dialog_alloc(back());
    // Only the address matters: comparing it later proves that the context pointer reaches the
    // callback unchanged.
    int ctx = 0;
    dialog_set_text(dialog, "Delete it?");
    dialog_set_options(dialog, "Cancel", "Delete");
    struct Step {
        InputKey key;
        InputType type;
        bool consumed;
        int result; // -1: none
    };
    const Step steps[] = {
        {InputKeyOk, InputTypeShort, true, -1}, // no callback yet: still consumed
    };
    for(const Step& s : steps) EXPECT_EQ(press(dialog, s.key, s.type), s.consumed);
    EXPECT_TRUE(g_results.empty());
    dialog_set_callback(dialog, result, &ctx);
    // Up moves towards option 1 and Down towards option 0. Traced from focus 0: OK reports 0, Down
    // stays at 0, Up goes to 1, the second Up stays at 1, Start confirms like OK and reports 1,
    // long OK and Back are left unconsumed, Down returns to 0 and OK reports 0.
    const Step more[] = {
        {InputKeyOk, InputTypeShort, true, 0},     {InputKeyDown, InputTypeShort, true, -1},
        {InputKeyUp, InputTypeShort, true, -1},    {InputKeyUp, InputTypeShort, true, -1}, // no wrap
        {InputKeyStart, InputTypeShort, true, 1},  {InputKeyOk, InputTypeLong, false, -1},
        {InputKeyBack, InputTypeShort, false, -1}, {InputKeyDown, InputTypeShort, true, -1},
        {InputKeyOk, InputTypeShort, true, 0},
    };
    for(const Step& s : more) {
        const size_t before = g_results.size();
        EXPECT_EQ(press(dialog, s.key, s.type), s.consumed) << int(s.key);
        if(s.result < 0) {
            EXPECT_EQ(g_results.size(), before) << int(s.key);
        } else {
            // ASSERT ends the test here on a mismatch, because back() on an empty vector would be
            // undefined.
            ASSERT_EQ(g_results.size(), before + 1) << int(s.key);
            EXPECT_EQ(g_results.back(), std::make_pair(uint8_t(s.result), static_cast<void*>(&ctx)));
        }
    }
    // The last step left the focus on option 0, so this call has to move it.
    dialog_select_option(dialog, 1);
    EXPECT_TRUE(lv_obj_has_state(child(option(dialog, 1), 0), LV_STATE_FOCUSED));
    EXPECT_FALSE(lv_obj_has_state(child(option(dialog, 0), 0), LV_STATE_FOCUSED));
    // The death statement runs in a child process, so the dialog here survives and can still be
    // freed.
    EXPECT_DEATH(dialog_select_option(dialog, 2), "orvo_check failed");
    dialog_free(dialog);
}

TEST_F(DialogTest, BackIsAColumnWithInvertedFocusedOption) {
    Dialog* dialog = dialog_alloc(back());
    dialog_set_text(dialog, "Question");
    dialog_set_text_sub(dialog, "details");
    dialog_set_options(dialog, "No", "Yes");
    dialog_set_icon(dialog, "/ext/apps_assets/shared/images/info_back_11x11.image");
    // Coordinates and pixels are valid only after layout and drawing, so this comes before the
    // reads below.
    render();
    EXPECT_EQ(lv_obj_get_style_flex_flow(reinterpret_cast<lv_obj_t*>(dialog), LV_PART_MAIN), LV_FLEX_FLOW_COLUMN);
    EXPECT_EQ(lv_label_get_long_mode(child(child(dialog, 1), 0)), LV_LABEL_LONG_MODE_DOTS);
    EXPECT_FALSE(lv_obj_has_flag(child(child(dialog, 1), 1), LV_OBJ_FLAG_HIDDEN));
    lv_area_t o0, o1;
    lv_obj_get_coords(option(dialog, 0), &o0);
    lv_obj_get_coords(option(dialog, 1), &o1);
    EXPECT_LT(o0.y2, o1.y1 + 1);
    // Samples close to the right edge at mid-height, where a highlight covering just the label
    // would not reach.
    EXPECT_EQ(lum(o0.x2 - 2, (o0.y1 + o0.y2) / 2), 255); // focused option inverted, full width
    EXPECT_EQ(lum(o1.x2 - 2, (o1.y1 + o1.y2) / 2), 0);
    dialog_set_text_sub(dialog, nullptr);
    EXPECT_TRUE(lv_obj_has_flag(child(child(dialog, 1), 1), LV_OBJ_FLAG_HIDDEN));
}

TEST_F(DialogTest, FrontIsARowWithScrollingTextFaderAndOptionColours) {
    Dialog* dialog = dialog_alloc(front());
    dialog_set_text(dialog, "A long question that scrolls");
    dialog_set_options(dialog, "No", "Yes");
    // Color lists blue, green, red, alpha: {0, 0, 255, 255} is the red expected below as 0xFF0000.
    dialog_set_option_colors(dialog, Color{0, 0, 255, 255}, Color{0, 255, 0, 255});
    render();
    EXPECT_EQ(lv_obj_get_style_flex_flow(reinterpret_cast<lv_obj_t*>(dialog), LV_PART_MAIN), LV_FLEX_FLOW_ROW);
    EXPECT_EQ(lv_label_get_long_mode(child(child(dialog, 1), 0)), LV_LABEL_LONG_MODE_SCROLL_CIRCULAR);
    lv_area_t opts;
    lv_obj_get_coords(child(dialog, 2), &opts);
    EXPECT_GT(opts.x1, 30); // the options sit at the right end
    // The focused option's label in its colour.
    lv_obj_t* label0 = child(option(dialog, 0), 1);
    // The mask drops the top byte that lv_color_to_u32 fills with 0xFF, leaving red, green and
    // blue.
    EXPECT_EQ(lv_color_to_u32(lv_obj_get_style_text_color(label0, LV_PART_MAIN)) & 0xFFFFFF, 0xFF0000u);
    // The fader darkens the text just left of the options; further left the text is lit.
    lv_area_t text;
    lv_obj_get_coords(child(child(dialog, 1), 0), &text);
    int lit_near = 0, lit_far = 0;
    for(int32_t yy = text.y1; yy <= text.y2; yy++) {
        // Each comparison adds 0 or 1, so this counts bright pixels, judged by the lowest colour
        // byte, in the column touching the options.
        lit_near += (rgb(opts.x1 - 1, yy) & 0xFF) > 200;
        // Scrolling can put the label's left edge off the display, so the start is clamped to 0.
        // With text.x1 = -4, columns 0 to 11 are scanned.
        for(int32_t x = std::max<int32_t>(text.x1, 0); x < text.x1 + 16; x++) lit_far += (rgb(x, yy) & 0xFF) > 200;
    }
    EXPECT_EQ(lit_near, 0);
    // Without this check, the zero count above would also pass if no text had been drawn.
    EXPECT_GT(lit_far, 0) << "the text itself is drawn";
}

// ---- Navigation bar ----

class NavBarTest : public ModuleFixture {
protected:
    // Child 1 is the label in front of the current location; it also carries the header text.
    // Returning a std::string keeps the value valid after the label changes.
    static std::string prefix(NavBar* bar) {
        return lv_label_get_text(lv_obj_get_child(&nav_bar_get_base(bar)->base, 1));
    }
    static lv_obj_t* active(NavBar* bar) {
        return lv_obj_get_child(&nav_bar_get_base(bar)->base, 2);
    }
};

TEST_F(NavBarTest, HeaderTextUpperCasedUntilALocationIsPushed) {
    NavBar* bar = nav_bar_alloc(back());
    nav_bar_set_header_text(bar, "Settings");
    EXPECT_EQ(prefix(bar), "SETTINGS");
    EXPECT_TRUE(lv_obj_has_flag(active(bar), LV_OBJ_FLAG_HIDDEN));
    nav_bar_push_location(bar, "wi-fi");
    // A single location leaves just the separator here, as its name goes to the active label.
    EXPECT_EQ(prefix(bar), ">");
    EXPECT_STREQ(lv_label_get_text(active(bar)), "WI-FI");
    EXPECT_FALSE(lv_obj_has_flag(active(bar), LV_OBJ_FLAG_HIDDEN));
    nav_bar_pop_location(bar);
    EXPECT_EQ(prefix(bar), "SETTINGS");
    EXPECT_DEATH(nav_bar_pop_location(bar), "orvo_check failed");
    EXPECT_DEATH(nav_bar_push_location(bar, nullptr), "orvo_check failed");
}

TEST_F(NavBarTest, BreadcrumbsShortenFromTheLeftToFit) {
    // UTF-8 for U+200A, the hair space placed around the separators.
    const std::string hs = "\xE2\x80\x8A";
    Widget* holder = widget_alloc(back());
    NavBar* wide = nav_bar_alloc(holder);
    for(const char* name : {"settings", "wi-fi", "network"}) nav_bar_push_location(wide, name);
    lv_obj_update_layout(&nav_bar_get_base(wide)->base);
    // Pushing and popping once more changes the trail after the layout pass, so the text checked
    // belongs to a bar whose width is already computed.
    nav_bar_push_location(wide, "x");
    nav_bar_pop_location(wide);
    EXPECT_EQ(prefix(wide), ">" + hs + "SETTINGS" + hs + ">" + hs + "WI-FI" + hs + ">");
    EXPECT_STREQ(lv_label_get_text(active(wide)), "NETWORK");

    Widget* narrow_holder = widget_alloc(back());
    // 70 px is too narrow for the three names, which forces the shortening.
    widget_set_size(narrow_holder, 70, 20);
    NavBar* narrow = nav_bar_alloc(narrow_holder);
    for(const char* name : {"settings", "wi-fi", "network"}) nav_bar_push_location(narrow, name);
    lv_obj_update_layout(&nav_bar_get_base(narrow)->base);
    // Starts the trail again now that the layout has given the bar its narrow width.
    nav_bar_reset_location(narrow);
    for(const char* name : {"settings", "wi-fi", "network"}) nav_bar_push_location(narrow, name);
    const std::string p = prefix(narrow);
    // How much fits depends on glyph widths, so dropping just SETTINGS or both earlier names is
    // accepted. The current location stays whole in either case.
    EXPECT_TRUE(p == ">" + hs + "..." + hs + ">" + hs + "WI-FI" + hs + ">" || p == ">" + hs + "..." + hs + ">") << p;
    EXPECT_STREQ(lv_label_get_text(active(narrow)), "NETWORK");
    nav_bar_pop_locations(narrow, 3);
    // No header text was set on this bar, so an empty trail leaves an empty label.
    EXPECT_EQ(prefix(narrow), "");
    EXPECT_DEATH(nav_bar_pop_locations(narrow, 1), "orvo_check failed");
}

} // namespace
