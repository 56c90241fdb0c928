// Variable item list: key tables (focus, edit state, value after each key, callbacks), texts per
// row type, the step grid, the selector and switch ranges, range checks, and the look on both
// displays.
#include "var_item_list.h"
#include "widget_module_internal.h"
#include "widget_module_test_support.h"

#include <string>
#include <vector>

namespace {

using gui_test::key;
using module_test::ModuleFixture;

// Drives the list with single key events and reads the outcome from the LVGL object tree, not from
// getters alone. The helpers therefore depend on child positions: the editor is child 2 of a row,
// and its value label is child 1, between two parts that are disabled at the ends of the range.
// Rows are cast straight from VarItem to lv_obj_t. Reports collect in one global vector, which is
// emptied before each test and whose address is also the callback context.
std::vector<VarItem*> g_changed;
// Stores the row for each report, so the vector's size is the number of callbacks so far; a row
// that was given another context fails here.
void changed(VarItem* item, void* context) {
    EXPECT_EQ(context, &g_changed);
    g_changed.push_back(item);
}

class VarItemListTest : public ModuleFixture {
protected:
    void SetUp() override {
        ModuleFixture::SetUp();
        g_changed.clear();
    }
    // Hands one event to the list's base widget and returns whether it was consumed; false means
    // the key is left to the application.
    static bool press(VarItemList* list, InputKey k, InputType t = InputTypeShort) {
        InputEvent e = key(k, t);
        return widget_input(var_item_list_get_base(list), &e);
    }
    static lv_obj_t* editor(VarItem* item) {
        return lv_obj_get_child(reinterpret_cast<lv_obj_t*>(item), 2);
    }
    // Copies the label's text into a string, so texts collected earlier stay as they were when the
    // next key changes the label.
    static std::string text(VarItem* item) {
        return lv_label_get_text(lv_obj_get_child(editor(item), 1));
    }
    // Reads LVGL's edited state from the editor object, not from the row.
    static bool edited(VarItem* item) {
        return lv_obj_has_state(editor(item), LV_STATE_EDITED);
    }
};

TEST_F(VarItemListTest, HiddenRowsAreSkippedByTheFocus) {
    VarItemList* list = var_item_list_alloc(back());
    VarItem* a = var_item_list_add_switch(list, "A", nullptr, nullptr);
    VarItem* b = var_item_list_add_switch(list, "B", nullptr, nullptr);
    VarItem* c = var_item_list_add_switch(list, "C", nullptr, nullptr);
    EXPECT_EQ(var_item_get_base(b), reinterpret_cast<Widget*>(b));
    widget_set_visible(var_item_get_base(b), false);
    auto focused = [&]() {
        return reinterpret_cast<VarItem*>(lv_group_get_focused(menu_base_get_group(var_item_list_get_base(list))));
    };
    var_item_focus(a);
    // Up goes to the next row and Down to the previous one: with B hidden, A goes up to C and
    // back.
    EXPECT_TRUE(press(list, InputKeyUp));
    EXPECT_EQ(focused(), c);
    EXPECT_TRUE(press(list, InputKeyDown));
    EXPECT_EQ(focused(), a);
    widget_set_visible(var_item_get_base(b), true);
    // Once visible, B is again the row after A, at its old place and not at the end.
    EXPECT_TRUE(press(list, InputKeyUp));
    EXPECT_EQ(focused(), b);
    var_item_list_free(list);
}

TEST_F(VarItemListTest, KeysMoveTheFocusEditAndReport) {
    VarItemList* list = var_item_list_alloc(back());
    VarItem* a = var_item_list_add_spinbox(list, "Count", "x", 0, 10, 2, changed, &g_changed);
    VarItem* b = var_item_list_add_switch(list, "Sound", changed, &g_changed);
    // Each entry holds a key and the state expected after it. The steps build on each other, so a
    // step added in the middle shifts the values and callback totals of those below it.
    struct Step {
        InputKey key;
        bool consumed;
        VarItem* focused;
        bool editing;
        int32_t a_value;
        size_t callbacks;
    };
    auto focused = [&]() {
        return reinterpret_cast<VarItem*>(lv_group_get_focused(menu_base_get_group(var_item_list_get_base(list))));
    };
    // The count runs 0, 2, 4, 2, 0 with one report per real change, four in all. Start opens the
    // editor as Ok does; Up then turns the switch on (fifth report), and Back reports once more
    // without a change of value (sixth).
    const Step steps[] = {
        {InputKeyBack, false, a, false, 0, 0}, // no editor: the application's Back
        {InputKeyOk, true, a, true, 0, 0}, // open
        {InputKeyUp, true, a, true, 2, 1},     {InputKeyUp, true, a, true, 4, 2},
        {InputKeyDown, true, a, true, 2, 3},   {InputKeyDown, true, a, true, 0, 4},
        {InputKeyDown, true, a, true, 0, 4}, // at min: nothing, no callback
        {InputKeyOk, true, a, false, 0, 4}, // close without callback
        {InputKeyUp, true, b, false, 0, 4}, // next row
        {InputKeyUp, true, b, false, 0, 4}, // no wrap
        {InputKeyStart, true, b, true, 0, 4},  {InputKeyUp, true, b, true, 0, 5},
        {InputKeyBack, true, b, false, 0, 6}, // close and report
        {InputKeyDown, true, a, false, 0, 6},
    };
    for(const Step& s : steps) {
        EXPECT_EQ(press(list, s.key), s.consumed) << int(s.key);
        EXPECT_EQ(focused(), s.focused) << int(s.key);
        EXPECT_EQ(edited(s.focused), s.editing) << int(s.key);
        EXPECT_EQ(var_item_get_value(a), s.a_value) << int(s.key);
        EXPECT_EQ(g_changed.size(), s.callbacks) << int(s.key);
    }
    // Back closes without undoing: the switch keeps the 1 that Up gave it.
    EXPECT_EQ(var_item_get_value(b), 1);
    EXPECT_EQ(text(b), "On");
    // No editor is open here, and a long Ok does not open one.
    EXPECT_FALSE(press(list, InputKeyOk, InputTypeLong));
}

TEST_F(VarItemListTest, TextsOfEveryType) {
    VarItemList* list = var_item_list_alloc(front());
    VarItem* time = var_item_list_add_timebox(list, "Focus", 15, 120, 15, nullptr, nullptr);
    std::vector<std::string> texts;
    var_item_list_enter_edit_mode(list, time);
    // The text is read before the key is sent. From 15 to 120 in steps of 15 there are eight
    // values, so the ninth reading shows that Up at the maximum stays at "2 h".
    for(int i = 0; i < 9; i++) {
        texts.push_back(text(time));
        press(list, InputKeyUp);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"15 m", "30 m", "45 m", "1 h", "1:15", "1:30", "1:45", "2 h", "2 h"}));
    VarItem* spin = var_item_list_add_spinbox(list, "Level", nullptr, 0, 10, 2, nullptr, nullptr);
    var_item_set_flags(spin, VarItemFlagMaxIsInf);
    var_item_set_value(spin, 10);
    // The UTF-8 bytes of the infinity sign, shown in place of "10" because the value is at its
    // maximum and the flag is set.
    EXPECT_EQ(text(spin), "\xE2\x88\x9E");
    EXPECT_TRUE(lv_obj_has_state(lv_obj_get_child(editor(spin), 2), LV_STATE_DISABLED));
    var_item_set_value(spin, 7); // onto the grid: 6
    EXPECT_EQ(var_item_get_value(spin), 6);
    EXPECT_EQ(text(spin), "6");
    const char* choices[] = {"Low", "Mid", "High"};
    VarItem* sel = var_item_list_add_selector(list, "Mode", "level", choices, 3, nullptr, nullptr);
    // A selector starts at choice 0, and the suffix follows the choice after a space.
    EXPECT_EQ(text(sel), "Low level");
    EXPECT_TRUE(lv_obj_has_state(lv_obj_get_child(editor(sel), 0), LV_STATE_DISABLED));
}

TEST_F(VarItemListTest, SelectorAndSwitchStayInsideTheirOptions) {
    VarItemList* list = var_item_list_alloc(back());
    const char* choices[] = {"A", "B", "C"};
    VarItem* sel = var_item_list_add_selector(list, "Pick", nullptr, choices, 3, changed, &g_changed);
    VarItem* sw = var_item_list_add_switch(list, "On", changed, &g_changed);
    var_item_set_value(sel, 99);
    EXPECT_EQ(var_item_get_value(sel), 2);
    EXPECT_EQ(text(sel), "C");
    var_item_set_value(sel, -5);
    EXPECT_EQ(var_item_get_value(sel), 0);
    var_item_set_value(sw, 7);
    EXPECT_EQ(var_item_get_value(sw), 1);
    var_item_list_enter_edit_mode(list, sel);
    // From 0 the first two keys reach 2, the last of three choices; the other three change nothing
    // and report nothing.
    for(int i = 0; i < 5; i++) press(list, InputKeyUp);
    EXPECT_EQ(var_item_get_value(sel), 2);
    EXPECT_EQ(g_changed.size(), 2u); // only the two real steps
    // Another row's editor: the first closes without a callback.
    var_item_list_enter_edit_mode(list, sw);
    EXPECT_FALSE(edited(sel));
    EXPECT_TRUE(edited(sw));
    EXPECT_EQ(g_changed.size(), 2u);
    // Closing with changes applied reports even though no key touched the switch, so the total
    // goes from 2 to 3.
    EXPECT_TRUE(var_item_list_exit_edit_mode(list, true));
    EXPECT_EQ(g_changed.size(), 3u);
    EXPECT_FALSE(var_item_list_exit_edit_mode(list, true));
}

TEST_F(VarItemListTest, RangeChecksStopTheSystemWithTheirMessages) {
    VarItemList* list = var_item_list_alloc(back());
    // Death tests run the call in a child process, so the same list can be used for the next
    // check. Here 9 - 0 is not a multiple of 2.
    EXPECT_DEATH(var_item_list_add_spinbox(list, "x", nullptr, 0, 9, 2, nullptr, nullptr),
                 "Step error: range must be evenly divisible");
    EXPECT_DEATH(var_item_list_add_spinbox(list, "x", nullptr, 5, 1, 1, nullptr, nullptr), "Range error: min > max");
    EXPECT_DEATH(var_item_list_add_timebox(list, "x", 0, 10, 0, nullptr, nullptr), "Step error: step must be non-zero");
    EXPECT_DEATH(var_item_list_add_selector(list, "x", nullptr, nullptr, 1, nullptr, nullptr), "orvo_check failed");
    EXPECT_DEATH(var_item_list_add_switch(list, nullptr, nullptr, nullptr), "orvo_check failed");
}

TEST_F(VarItemListTest, AnEmptyListConsumesOkAndDoesNothing) {
    VarItemList* list = var_item_list_alloc(front());
    // With no row to edit, Ok is still consumed and opens nothing.
    EXPECT_TRUE(press(list, InputKeyOk));
    EXPECT_FALSE(var_item_list_exit_edit_mode(list, false));
}

TEST_F(VarItemListTest, LookOnBothDisplays) {
    VarItemList* on_back = var_item_list_alloc(back());
    VarItem* row = var_item_list_add_spinbox(on_back, "Brightness", "%", 0, 100, 10, nullptr, nullptr);
    var_item_list_add_switch(on_back, "Sound", nullptr, nullptr);
    render();
    lv_area_t a;
    lv_obj_get_coords(reinterpret_cast<lv_obj_t*>(row), &a);
    // One pixel inside the left edge at half height, where the rounded corners do not reach. The
    // first row has the focus without being asked for it.
    EXPECT_EQ(lum(a.x1 + 1, (a.y1 + a.y2) / 2), 255); // the focused row inverted
    EXPECT_EQ(lv_obj_get_style_radius(reinterpret_cast<lv_obj_t*>(row), LV_PART_MAIN), 4);
    EXPECT_EQ(lv_obj_get_style_min_width(lv_obj_get_child(reinterpret_cast<lv_obj_t*>(row), 1), LV_PART_MAIN), 56);
    EXPECT_EQ(lv_obj_get_style_max_width(lv_obj_get_child(editor(row), 1), LV_PART_MAIN), 58);
    var_item_list_enter_edit_mode(on_back, row);
    render();
    EXPECT_EQ(lum(a.x1 + 1, (a.y1 + a.y2) / 2), 0); // the value box is inverted instead
    lv_area_t e;
    lv_obj_get_coords(editor(row), &e);
    EXPECT_EQ(lum(e.x1 + 1, (e.y1 + e.y2) / 2), 255);

    // The front uses narrower value columns than the back: 28 instead of 56 at least, and 30
    // instead of 58 at most.
    VarItemList* on_front = var_item_list_alloc(front());
    VarItem* f = var_item_list_add_spinbox(on_front, "A long label here", nullptr, 0, 10, 1, nullptr, nullptr);
    EXPECT_EQ(lv_obj_get_scroll_snap_y(&var_item_list_get_base(on_front)->base), LV_SCROLL_SNAP_CENTER);
    EXPECT_EQ(lv_obj_get_style_min_width(lv_obj_get_child(reinterpret_cast<lv_obj_t*>(f), 1), LV_PART_MAIN), 28);
    EXPECT_EQ(lv_obj_get_style_max_width(lv_obj_get_child(editor(f), 1), LV_PART_MAIN), 30);
}

} // namespace
