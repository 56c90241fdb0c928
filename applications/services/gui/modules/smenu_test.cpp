// Settings menu: key tables for the list, simple and editable items (focus, edit state, values and
// callbacks), the spin box's steps counted from 0, the 60 % right-container rule, cursor states and
// the look on both displays.
#include "smenu.h"
#include "widget_module_internal.h"
#include "widget_module_test_support.h"

#include <vector>

namespace {

using gui_test::key;
using module_test::ModuleFixture;

// Items whose callback has run, in call order. SMenuItemCallback gets the item and no context
// pointer, so the record has to live outside the fixture.
std::vector<SMenuItem*> g_calls;
void called(SMenuItem* item) {
    g_calls.push_back(item);
}

class SMenuTest : public ModuleFixture {
protected:
    void SetUp() override {
        ModuleFixture::SetUp();
        // The record outlives a single test, so it is emptied here; otherwise the absolute counts
        // in the key table would include earlier calls.
        g_calls.clear();
    }
    // Sends one event through the list's base widget and returns whether it was consumed. Items
    // never get the key directly, so focus decides which one reacts.
    static bool press(SMenu* menu, InputKey k, InputType t = InputTypeShort) {
        InputEvent e = key(k, t);
        return widget_input(smenu_get_base(menu), &e);
    }
    // Relies on each item struct starting with its LVGL object, so the same pointer serves both as
    // item and as lv_obj_t.
    static lv_obj_t* obj(void* p) {
        return static_cast<lv_obj_t*>(p);
    }
    // The right container is the row's third child, after the cursor at index 0. Simple and
    // editable items share this order, and changing it breaks the lookups below.
    static lv_obj_t* right(void* item) {
        return lv_obj_get_child(obj(item), 2);
    }
    // Editable items only: the value label sits between child 0, disabled at the minimum, and
    // child 2, disabled at the maximum. In a simple item, child 0 of the container is the
    // auxiliary text.
    static const char* value_text(SMenuItemEditable* item) {
        return lv_label_get_text(lv_obj_get_child(right(item), 1));
    }
};

TEST_F(SMenuTest, ListKeysAndTheSpinBoxSteps) {
    SMenu* menu = smenu_alloc(back(), false);
    SMenuItemSimple* simple = smenu_item_simple_alloc(smenu_get_base(menu));
    smenu_item_simple_set_primary_text(simple, "About");
    smenu_item_set_callback(smenu_item_simple_get_base(simple), called);
    SMenuItemEditable* spin = smenu_item_editable_spinbox_alloc(smenu_get_base(menu), "%", 0, 100, 15);
    smenu_item_set_callback(smenu_item_editable_get_base(spin), called);
    struct Step {
        InputKey key;
        bool consumed;
        int32_t value;
        size_t calls;
        bool editing;
    };
    // Each row continues from the state the previous one left, so the order matters. Up moves to
    // the item created later, Down to the earlier one. The call count is shared by both items: one
    // from the simple item, then one per changed value. Entering or leaving editing adds none.
    const Step steps[] = {
        {InputKeyOk, true, 0, 1, false}, // the simple item's callback
        {InputKeyBack, false, 0, 1, false}, // the application's Back
        {InputKeyUp, true, 0, 1, false}, // focus the spin box
        {InputKeyUp, true, 0, 1, false}, // last item: nothing
        {InputKeyOk, true, 0, 1, true}, // edit
        {InputKeyUp, true, 15, 2, true},    {InputKeyUp, true, 30, 3, true},    {InputKeyDown, true, 15, 4, true},
        {InputKeyOk, true, 15, 4, false},   {InputKeyDown, true, 15, 4, false}, // moves the focus back
    };
    for(const Step& s : steps) {
        // The key has to be sent first, since the three checks below read the state it leaves
        // behind.
        EXPECT_EQ(press(menu, s.key), s.consumed) << int(s.key);
        EXPECT_EQ(smenu_item_editable_get_value(spin), s.value) << int(s.key);
        EXPECT_EQ(g_calls.size(), s.calls) << int(s.key);
        EXPECT_EQ(lv_obj_has_state(right(spin), LV_STATE_EDITED), s.editing) << int(s.key);
    }
    // 90 -> 100 (capped), then down 90, 75.
    smenu_set_selected_item_index(menu, 1);
    // The next multiple of 15 above 90 is 105, which is capped to 100. Down from 100 goes to 90,
    // the nearest lower multiple, and not to 85.
    smenu_item_editable_set_value(spin, 90);
    press(menu, InputKeyOk);
    std::vector<int32_t> values;
    for(InputKey k : {InputKeyUp, InputKeyUp, InputKeyDown, InputKeyDown}) {
        press(menu, k);
        values.push_back(smenu_item_editable_get_value(spin));
    }
    EXPECT_EQ(values, (std::vector<int32_t>{100, 100, 90, 75}));
    // The suffix "%" given at creation appears after the number with a space between them.
    EXPECT_STREQ(value_text(spin), "75 %");
    // Back leaves editing and is consumed.
    EXPECT_TRUE(press(menu, InputKeyBack));
    EXPECT_FALSE(lv_obj_has_state(right(spin), LV_STATE_EDITED));
    smenu_item_editable_set_value(spin, 500);
    EXPECT_EQ(smenu_item_editable_get_value(spin), 100);
}

// With min 5 and step 10 the first Up gives 10, not 15: values land on multiples of the step, and
// min is merely the lower limit. Up at 50 changes nothing.
TEST_F(SMenuTest, StepsCountFromZeroNotFromMin) {
    SMenu* menu = smenu_alloc(front(), true);
    SMenuItemEditable* spin = smenu_item_editable_spinbox_alloc(smenu_get_base(menu), nullptr, 5, 50, 10);
    press(menu, InputKeyOk);
    // Recorded after Ok and before the first Up, so it also shows that entering editing leaves 5
    // alone, although 5 is no multiple of 10.
    std::vector<int32_t> values{smenu_item_editable_get_value(spin)};
    for(int i = 0; i < 7; i++) {
        press(menu, InputKeyUp);
        values.push_back(smenu_item_editable_get_value(spin));
    }
    EXPECT_EQ(values, (std::vector<int32_t>{5, 10, 20, 30, 40, 50, 50, 50}));
    // A death test runs its statement in a child process, so the list in this process gains no
    // item from it. Here max 1 is below min 5; the next line has a step of 0.
    EXPECT_DEATH(smenu_item_editable_spinbox_alloc(smenu_get_base(menu), nullptr, 5, 1, 1), "orvo_check failed");
    EXPECT_DEATH(smenu_item_editable_spinbox_alloc(smenu_get_base(menu), nullptr, 0, 1, 0), "orvo_check failed");
}

TEST_F(SMenuTest, SelectorAndSwitch) {
    SMenu* menu = smenu_alloc(back(), false);
    const char* choices[] = {"Low", "Mid", "High"};
    SMenuItemEditable* sel = smenu_item_editable_selector_alloc(smenu_get_base(menu), choices, 3);
    SMenuItemEditable* sw = smenu_item_editable_switch_alloc(smenu_get_base(menu));
    EXPECT_STREQ(value_text(sel), "Low");
    // Value 0 is the selector's minimum, so the element on the Down side is disabled; at value 2,
    // the last of three choices, it is the one on the Up side.
    EXPECT_TRUE(lv_obj_has_state(lv_obj_get_child(right(sel), 0), LV_STATE_DISABLED));
    smenu_item_editable_set_value(sel, 2);
    EXPECT_TRUE(lv_obj_has_state(lv_obj_get_child(right(sel), 2), LV_STATE_DISABLED));
    EXPECT_STREQ(value_text(sel), "High");
    EXPECT_STREQ(value_text(sw), "Off");
    // The selector was created first and therefore already has the focus.
    press(menu, InputKeyOk); // editing the selector
    press(menu, InputKeyUp); // at max: nothing
    EXPECT_EQ(smenu_item_editable_get_value(sel), 2);
    // Losing the focus ends editing without a callback.
    smenu_set_selected_item_index(menu, 1);
    EXPECT_FALSE(lv_obj_has_state(right(sel), LV_STATE_EDITED));
    EXPECT_DEATH(smenu_item_editable_selector_alloc(smenu_get_base(menu), choices, 0), "orvo_check failed");
}

// Up and Down are consumed even with nothing to move to, while Ok is passed on because there is no
// item to choose.
TEST_F(SMenuTest, AnEmptyListConsumesUpAndDownButNotOk) {
    SMenu* menu = smenu_alloc(back(), false);
    EXPECT_TRUE(press(menu, InputKeyUp));
    EXPECT_TRUE(press(menu, InputKeyDown));
    EXPECT_FALSE(press(menu, InputKeyOk));
}

TEST_F(SMenuTest, RightHandPartTakesAtMostSixtyPercent) {
    SMenu* menu = smenu_alloc(back(), false);
    SMenuItemSimple* item = smenu_item_simple_alloc(smenu_get_base(menu));
    smenu_item_simple_set_primary_text(item, "Name");
    smenu_item_simple_set_auxiliary_text(item, "A very long auxiliary text that would not fit at all");
    render();
    // Coordinates are valid only once the layout is up to date, so this has to come before the
    // widths are read.
    lv_obj_update_layout(obj(item));
    render();
    const int32_t row = lv_obj_get_content_width(obj(item));
    lv_area_t r;
    lv_obj_get_coords(right(item), &r);
    // The limit is a share of the row's content width, with one pixel allowed for rounding: a
    // content width of 100 permits up to 61. The lower bound below keeps a collapsed container
    // from passing.
    EXPECT_LE(lv_area_get_width(&r), row * 60 / 100 + 1);
    EXPECT_GT(lv_area_get_width(&r), row * 40 / 100);
    smenu_item_simple_set_auxiliary_text(item, nullptr);
    EXPECT_TRUE(lv_obj_has_flag(lv_obj_get_child(right(item), 0), LV_OBJ_FLAG_HIDDEN));
}

TEST_F(SMenuTest, CursorStatesAndLookPerDisplay) {
    SMenu* front_menu = smenu_alloc(front(), true);
    SMenuItemSimple* a = smenu_item_simple_alloc(smenu_get_base(front_menu));
    SMenuItemSimple* b = smenu_item_simple_alloc(smenu_get_base(front_menu));
    smenu_item_simple_set_primary_text(a, "A");
    smenu_item_simple_set_primary_text(b, "B");
    lv_obj_t* cursor_a = lv_obj_get_child(obj(a), 0);
    lv_obj_t* cursor_b = lv_obj_get_child(obj(b), 0);
    // The first item has the focus, so b shows the unfocused look: its cursor is not hidden, which
    // would give up its space, but fully transparent.
    EXPECT_FALSE(lv_obj_has_flag(cursor_b, LV_OBJ_FLAG_HIDDEN)); // transparent: keeps its place
    EXPECT_EQ(lv_obj_get_style_opa(cursor_b, LV_PART_MAIN), LV_OPA_TRANSP);
    EXPECT_EQ(lv_obj_get_style_opa(cursor_a, LV_PART_MAIN), LV_OPA_COVER);
    EXPECT_EQ(lv_obj_get_scroll_snap_y(&smenu_get_base(front_menu)->base), LV_SCROLL_SNAP_CENTER);
    EXPECT_EQ(lv_obj_get_style_opa(right(b), LV_PART_MAIN), LV_OPA_TRANSP); // right part only when focused
    EXPECT_EQ(smenu_get_from_item(smenu_item_simple_get_base(a)), front_menu);

    SMenu* back_menu = smenu_alloc(back(), true);
    SMenuItemSimple* c = smenu_item_simple_alloc(smenu_get_base(back_menu));
    smenu_item_simple_set_primary_text(c, "C");
    render();
    lv_area_t area;
    lv_obj_get_coords(obj(c), &area);
    // Sampled one pixel inside the left edge at half height, which stays clear of the corners
    // rounded with radius 4.
    EXPECT_EQ(lum(area.x1 + 1, (area.y1 + area.y2) / 2), 255); // focused background
    EXPECT_EQ(lv_obj_get_style_radius(obj(c), LV_PART_MAIN), 4);
    smenu_item_set_cursor_state(smenu_item_simple_get_base(c), SMenuItemCursorStateHidden);
    EXPECT_TRUE(lv_obj_has_flag(lv_obj_get_child(obj(c), 0), LV_OBJ_FLAG_HIDDEN));
    // SMenuItemCursorStatesCount is the number of states and not a state, so passing it stops the
    // system.
    EXPECT_DEATH(smenu_item_set_cursor_state(smenu_item_simple_get_base(c), SMenuItemCursorStatesCount),
                 "orvo_check failed");
    // This deletes the items, so c must not be used afterwards; the list itself stays valid and is
    // queried below.
    smenu_reset(back_menu);
    EXPECT_EQ(lv_obj_get_child_count(&smenu_get_base(back_menu)->base), 0u);
}

} // namespace
