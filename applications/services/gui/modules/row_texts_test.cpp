// Texts of list rows and dialogs on both displays: a long settings-menu text, item-list label,
// value, editor text or dialog sub text stays on one line (cut with dots where that is its long
// mode) inside its row; the front dialog keeps both texts on the 16 rows; the settings menu's
// focused row reads white on the front and black on the back.
#include "dialog.h"
#include "smenu.h"
#include "var_item_list.h"
#include "widget_module_internal.h"
#include "widget_module_test_support.h"

#include <algorithm>
#include <functional>
#include <string>

namespace {

using module_test::ModuleFixture;

// Checks on rendered displays that overlong texts stay on one line inside their rows, and that
// focused and unfocused menu rows have the intended colours. A table of builder functions drives
// one parameterised test: each builder creates a widget under the given root and digs out the
// label by child index, and the test then measures that label. The indexes mirror the order in
// which the widgets create their children, so reordering children there breaks the lookups here.
// Positions and pixels are read only after a render, when layout and drawing are done.
constexpr const char* kLong = "A text far too long for one line of any row on these displays";
// Index 1 is the overlong one, so a test has to select value 1 to see it cut.
const char* kChoices[] = {"Short", "A choice far too long for the value column"};

struct RowText {
    const char* name;
    // Picks the root handed to the builder: the front display or the back one.
    bool on_front;
    bool dots; // cut with "..." (otherwise clipped or scrolling, still one line)
    // Builds the widget under the root; returns the label to look at.
    std::function<lv_obj_t*(Widget* root)> build;
};

lv_obj_t* child(void* obj, int32_t i) {
    return lv_obj_get_child(static_cast<lv_obj_t*>(obj), i);
}

// The second of two rows (not focused), so the label shows its standby long mode.
SMenuItemSimple* second_simple(Widget* root) {
    SMenu* menu = smenu_alloc(root, false);
    // The first item added to the menu's group takes the focus, which leaves the next one in its
    // standby look.
    smenu_item_simple_set_primary_text(smenu_item_simple_alloc(smenu_get_base(menu)), "First");
    SMenuItemSimple* item = smenu_item_simple_alloc(smenu_get_base(menu));
    smenu_item_simple_set_primary_text(item, kLong);
    return item;
}

VarItem* second_var_item(Widget* root, const char* label) {
    VarItemList* list = var_item_list_alloc(root);
    var_item_list_add_switch(list, "First", nullptr, nullptr);
    return var_item_list_add_selector(list, label, nullptr, kChoices, 2, nullptr, nullptr);
}

// A question with a long sub text.
Dialog* long_dialog(Widget* root) {
    Dialog* dialog = dialog_alloc(root);
    dialog_set_text(dialog, "Forget this network?");
    dialog_set_text_sub(dialog, kLong);
    dialog_set_options(dialog, "No", "Yes");
    return dialog;
}

// In a settings-menu item child 0 is the cursor, child 1 the left container with the primary text,
// and child 2 the right container. The front rows of menu and list expect clipping, hence no dots,
// while both dialog rows expect dots.
const RowText kRowTexts[] = {
    {"settings_menu_text_back", false, true, [](Widget* root) { return child(child(second_simple(root), 1), 0); }},
    {"settings_menu_text_front", true, false, [](Widget* root) { return child(child(second_simple(root), 1), 0); }},
    {"settings_menu_auxiliary_back", false, true,
     [](Widget* root) {
         SMenuItemSimple* item = second_simple(root);
         // The auxiliary label is hidden until it gets a text, so it must be set before the label
         // can be measured.
         smenu_item_simple_set_auxiliary_text(item, kLong);
         return child(child(item, 2), 0);
     }},
    {"settings_menu_value_back", false, true,
     [](Widget* root) {
         SMenu* menu = smenu_alloc(root, false);
         SMenuItemEditable* item = smenu_item_editable_selector_alloc(smenu_get_base(menu), kChoices, 2);
         smenu_item_editable_set_primary_text(item, "Choice");
         // Selects the overlong choice; the item starts at index 0, the short one.
         smenu_item_editable_set_value(item, 1);
         // In the right container child 0 is the left arrow and child 1 the value label.
         return child(child(item, 2), 1);
     }},
    {"item_list_label_back", false, true, [](Widget* root) { return child(child(second_var_item(root, kLong), 1), 0); }},
    {"item_list_label_front", true, false, [](Widget* root) { return child(child(second_var_item(root, kLong), 1), 0); }},
    {"item_list_editor_text_back", false, true,
     [](Widget* root) {
         VarItem* item = second_var_item(root, "Choice");
         var_item_set_value(item, 1);
         return child(child(item, 2), 1);
     }},
    {"dialog_sub_text_back", false, true, [](Widget* root) { return child(child(long_dialog(root), 1), 1); }},
    {"dialog_sub_text_front", true, true, [](Widget* root) { return child(child(long_dialog(root), 1), 1); }},
};

class RowTextsTest : public ModuleFixture, public ::testing::WithParamInterface<RowText> {};

TEST_P(RowTextsTest, ALongTextStaysOnOneLineInsideItsRow) {
    const RowText& c = GetParam();
    lv_obj_t* label = c.build(c.on_front ? front() : back());
    run_for(50);
    render();
    const lv_font_t* font = lv_obj_get_style_text_font(label, LV_PART_MAIN);
    ASSERT_NE(font, nullptr);
    // A wrapped text would make the label at least two line heights tall.
    EXPECT_LE(lv_obj_get_height(label), lv_font_get_line_height(font));
    lv_area_t row;
    // The row here is the label's direct parent, a container inside the item, so the check is
    // stricter than staying inside the whole item.
    lv_obj_get_coords(lv_obj_get_parent(label), &row);
    EXPECT_LE(label->coords.y2, row.y2);
    EXPECT_GE(label->coords.y1, row.y1);
    if(c.dots) {
        EXPECT_EQ(lv_label_get_long_mode(label), LV_LABEL_LONG_MODE_DOTS);
        const char* shown = reinterpret_cast<lv_label_t*>(label)->dot_text;
        // Must be an assertion that ends the test, because building a std::string from a null
        // pointer below is not allowed.
        ASSERT_NE(shown, nullptr) << "the text was not cut";
        EXPECT_TRUE(std::string(shown).ends_with("...")) << shown;
    }
}

// The names become part of the test names, so they must be unique and consist of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, RowTextsTest, ::testing::ValuesIn(kRowTexts),
                         [](const auto& info) { return std::string(info.param.name); });

class DialogTextsTest : public ModuleFixture {};

TEST_F(DialogTextsTest, TheFrontDialogKeepsBothTextsOnTheDisplay) {
    Dialog* dialog = long_dialog(front());
    render();
    // Children 0 and 1 of the dialog's text container are the main text and the sub text; both
    // must lie on rows 0 to 15.
    for(int32_t i : {0, 1}) {
        lv_obj_t* text = child(child(dialog, 1), i);
        EXPECT_GE(text->coords.y1, 0) << i;
        EXPECT_LE(text->coords.y2, 15) << i;
    }
}

// The brightest and darkest pixel of the label's text area on the display it is on.
struct Span {
    // The start values are the opposite extremes, so the first pixel read replaces both. An empty
    // area would leave them as they are.
    uint32_t brightest = 0;
    uint32_t darkest = 0xFFFFFF;
};

class SMenuColoursTest : public ModuleFixture {
protected:
    // Compares packed RGB values as plain numbers, which orders them by brightness as long as the
    // pixels are greys, with equal channels. The area is limited to rows 0 to 15 and columns 0 to
    // 40, so a partly scrolled-out label reads no pixel outside.
    Span front_span(lv_obj_t* label) {
        Span s;
        for(int32_t y = std::max<int32_t>(label->coords.y1, 0); y <= std::min<int32_t>(label->coords.y2, 15); y++) {
            for(int32_t x = std::max<int32_t>(label->coords.x1, 0); x <= std::min<int32_t>(label->coords.x2, 40); x++) {
                const uint32_t c = rgb(x, y);
                s.brightest = std::max(s.brightest, c);
                s.darkest = std::min(s.darkest, c);
            }
        }
        return s;
    }
    // Same idea with luminance values from 0 to 255; columns end at 60.
    Span back_span(lv_obj_t* label) {
        Span s;
        for(int32_t y = label->coords.y1; y <= label->coords.y2; y++) {
            for(int32_t x = label->coords.x1; x <= std::min<int32_t>(label->coords.x2, 60); x++) {
                s.brightest = std::max<uint32_t>(s.brightest, lum(x, y));
                s.darkest = std::min<uint32_t>(s.darkest, lum(x, y));
            }
        }
        return s;
    }
    static lv_obj_t* primary(SMenuItemSimple* item) {
        return child(child(item, 1), 0);
    }
};

// In both menus the first item is focused by being added first, so each pair compares a focused
// with an unfocused row showing the same text.
TEST_F(SMenuColoursTest, TheFocusedRowReadsWhiteOnTheFrontAndBlackOnTheBack) {
    SMenu* front_menu = smenu_alloc(front(), true);
    SMenuItemSimple* a = smenu_item_simple_alloc(smenu_get_base(front_menu));
    SMenuItemSimple* b = smenu_item_simple_alloc(smenu_get_base(front_menu));
    smenu_item_simple_set_primary_text(a, "WWWW");
    smenu_item_simple_set_primary_text(b, "WWWW");
    render();
    EXPECT_EQ(front_span(primary(a)).brightest, 0xFFFFFFu) << "focused: white";
    // Opacity 102 of 255 over black gives 255 * 102 / 255 = 102, which is 0x66 in each channel.
    EXPECT_EQ(front_span(primary(b)).brightest, 0x666666u) << "white at opacity 102";

    SMenu* back_menu = smenu_alloc(back(), false);
    SMenuItemSimple* c = smenu_item_simple_alloc(smenu_get_base(back_menu));
    SMenuItemSimple* d = smenu_item_simple_alloc(smenu_get_base(back_menu));
    smenu_item_simple_set_primary_text(c, "WWWW");
    smenu_item_simple_set_primary_text(d, "WWWW");
    render();
    const Span focused = back_span(primary(c));
    // The area holds both text and background, so a focused row must reach both extremes: white
    // behind, black glyphs.
    EXPECT_EQ(focused.brightest, 255u) << "on the white focused background";
    EXPECT_EQ(focused.darkest, 0u) << "black text";
    // Here the background is black, so the brightest pixel is the text itself, the 0x888888 grey
    // of the unfocused style.
    EXPECT_EQ(back_span(primary(d)).brightest, 0x88u) << "grey text on black";
}

} // namespace
