// Theme of the back display: grey text on black, inverted focus bars, kivo fonts at 5 to 14 px.
#include "lv_theme_back.h"

#include <initializer_list>

#include "lv_theme_classes_internal.h"
#include "lv_theme_internal.h"

using namespace lv_theme_detail;

namespace {

using S = my_theme_styles_t;

// Maps an exact class to the styles that an object of it receives when the theme is applied. Each
// entry pairs a style with a part or state, and entries are added from left to right. For equal
// selectors the later one wins: dialog text takes its font from normal, then white from focused,
// then its own font from dialog_text_main. An entry for a state beats the main ones wherever it
// stands, so inverted shows on a focused menu item although menu_item follows it. The closing
// flag, centre snapping, is off throughout.
const ClassRow back_rows[] = {
    {&lv_obj_class, {{&S::normal, kMain}}, false},
    {&widget_lvgl_class, {{&S::normal, kMain}}, false},
    {&lv_bar_class, {{&S::normal, kMain}, {&S::focused, kIndicator}}, false},
    {&label_lvgl_class, {{&S::focused, kMain}}, false},
    {&countdown_lvgl_class, {{&S::focused, kMain}}, false},
    {&menu_lvgl_class, {{&S::menu, kMain}}, false},
    {&submenu_lvgl_class, {{&S::menu, kMain}}, false},
    {&var_item_list_lvgl_class, {{&S::menu, kMain}}, false},
    {&menu_item_lvgl_class, {{&S::normal, kMain}, {&S::inverted, kFocused}, {&S::menu_item, kMain}}, false},
    {&menu_icon_lvgl_class, {{&S::menu_icon, kMain}, {&S::inverted, kFocused}}, false},
    {&menu_sublabel_lvgl_class, {{&S::transparent, kMain}, {&S::inverted, kFocused}}, false},
    {&menu_arrow_lvgl_class, {{&S::menu_arrow, kMain}, {&S::transparent, kMain}, {&S::inverted, kFocused}}, false},
    {&submenu_item_lvgl_class, {{&S::normal, kMain}, {&S::inverted, kFocused}, {&S::submenu_item, kMain}}, false},
    {&submenu_cursor_lvgl_class, {{&S::submenu_cursor, kMain}}, false},
    {&var_item_cursor_lvgl_class, {{&S::submenu_cursor, kMain}}, false},
    {&theme_picker_arrow_lvgl_class, {{&S::submenu_cursor, kMain}}, false},
    {&wifi_info_view_arrow_lvgl_class, {{&S::submenu_cursor, kMain}}, false},
    {&var_item_lvgl_class, {{&S::normal, kMain}, {&S::inverted, kFocused}, {&S::var_item, kMain}}, false},
    {&var_item_editor_lvgl_class, {{&S::var_item, kMain}, {&S::var_item_editor, kMain}, {&S::inverted, kEdited}}, false},
    {&var_item_arrow_lvgl_class, {{&S::normal, kDisabled}, {&S::menu_arrow, kMain}, {&S::menu_arrow, kDisabled}}, false},
    {&dialog_lvgl_class, {{&S::dialog, kMain}}, false},
    {&dialog_text_lvgl_class, {{&S::normal, kMain}, {&S::focused, kMain}, {&S::dialog_text_main, kMain}}, false},
    {&dialog_text_sub_lvgl_class, {{&S::normal, kMain}, {&S::dialog_text_sub, kMain}}, false},
    {&dialog_option_lvgl_class,
     {{&S::normal, kMain}, {&S::inverted, kFocused}, {&S::submenu_item, kMain}, {&S::dialog_option, kMain}},
     false},
    {&dialog_cursor_lvgl_class,
     {{&S::submenu_cursor, kMain}, {&S::inverted, kFocused}, {&S::dialog_cursor, kFocused}},
     false},
    {&progress_bar_lvgl_class, {{&S::progress_bar, kMain}}, false},
    {&progress_bar_fill_lvgl_class, {{&S::progress_bar_fill, kMain}}, false},
    {&title_card_label_lvgl_class, {{&S::title_card_label, kMain}}, false},
    {&title_card_container_lvgl_class, {{&S::title_card_container, kMain}}, false},
    {&qr_code_card_lvgl_class, {{&S::qr_code_card, kMain}}, false},
};

// The count is computed from the array, so a new row is picked up without another edit.
const ClassTable back_table = {back_rows, sizeof(back_rows) / sizeof(back_rows[0])};

// Matches the callback type that LVGL calls with its own lv_theme_t. The cast back is valid
// because that object is the first part of the my_theme_t allocated below.
void back_apply(lv_theme_t* theme, lv_obj_t* obj) {
    theme_apply(reinterpret_cast<my_theme_t*>(theme), back_table, obj);
}

// Fills the styles that the table points to by member. Fonts are stored as pointers, so they must
// stay loaded for as long as the styles are in use.
void init_back_styles(my_theme_styles_t* s, const lv_font_t* font_normal, const lv_font_t* font_dialog,
                      const lv_font_t* font_title_card) {
    // Must stay in place: nothing below sets the screen, normal or focused styles, which the rows
    // above rely on.
    theme_init_base_styles(s, 0xAAAAAA, font_normal);

    lv_style_set_bg_opa(&s->inverted, LV_OPA_COVER);
    // Needed although text is opaque by default: sublabels and arrows have the transparent style
    // in their main state, and this brings their text back from 0 to 255 on focus.
    lv_style_set_text_opa(&s->inverted, LV_OPA_COVER);
    lv_style_set_bg_color(&s->inverted, lv_color_white());
    lv_style_set_text_color(&s->inverted, lv_color_black());
    // Sets the colour but no recolour opacity, so it affects only images that already have one,
    // such as menu icons.
    lv_style_set_image_recolor(&s->inverted, lv_color_black());

    // Hides by opacity, not by the hidden flag, so the object still takes its place in the layout
    // and nothing moves when it appears.
    lv_style_set_bg_opa(&s->transparent, LV_OPA_TRANSP);
    lv_style_set_text_opa(&s->transparent, LV_OPA_TRANSP);

    lv_style_set_width(&s->scrollbar, 1);
    lv_style_set_pad_right(&s->scrollbar, 1);
    lv_style_set_length(&s->scrollbar, 5);
    lv_style_set_bg_opa(&s->scrollbar, LV_OPA_COVER);
    lv_style_set_bg_color(&s->scrollbar, lv_color_white());
    lv_style_set_outline_opa(&s->scrollbar, LV_OPA_COVER);
    lv_style_set_outline_color(&s->scrollbar, lv_color_hex(0x444444));

    // Shared by the menu, submenu and variable list rows, so a change here moves all three.
    lv_style_set_pad_left(&s->menu, 2);
    lv_style_set_pad_top(&s->menu, 2);
    lv_style_set_pad_right(&s->menu, 6);
    lv_style_set_pad_row(&s->menu, 2);

    lv_style_set_pad_left(&s->menu_item, 3);
    lv_style_set_pad_right(&s->menu_item, 3);
    lv_style_set_pad_top(&s->menu_item, 2);
    lv_style_set_pad_bottom(&s->menu_item, 1);
    lv_style_set_radius(&s->menu_item, 4);
    lv_style_set_flex_cross_place(&s->menu_item, LV_FLEX_ALIGN_CENTER);

    lv_style_set_margin_right(&s->menu_icon, 6);
    lv_style_set_image_recolor(&s->menu_icon, lv_color_hex(0xAAAAAA));
    // Full opacity replaces the icon's own colours with the grey; on focus the inverted style
    // swaps in black and this opacity still applies.
    lv_style_set_image_recolor_opa(&s->menu_icon, LV_OPA_COVER);

    lv_style_set_pad_left(&s->menu_arrow, 1);
    lv_style_set_text_font(&s->menu_arrow, font_normal);

    // Submenu items and variable items look alike.
    for(lv_style_t* item : {&s->submenu_item, &s->var_item}) {
        // These values reach further than the two names suggest: dialog options also use
        // submenu_item, and the variable editor starts from var_item.
        lv_style_set_pad_left(item, 3);
        lv_style_set_pad_right(item, 3);
        lv_style_set_pad_top(item, 2);
        lv_style_set_pad_bottom(item, 1);
        lv_style_set_pad_column(item, 3);
        lv_style_set_radius(item, 4);
    }

    // Folds the cursor away: in a row with the 3 px column gap set above it takes 0 + 3 - 3 = 0
    // px. Pickers, variable items and dialogs reuse this style, so the margin has to follow that
    // gap.
    lv_style_set_width(&s->submenu_cursor, 0);
    lv_style_set_margin_right(&s->submenu_cursor, -3);

    lv_style_set_pad_column(&s->var_item_editor, 2);
    // The margins undo the padding of var_item, 3, 3, 2 and 1, so an editor placed inside such an
    // item reaches its edges. Change both together.
    lv_style_set_margin_left(&s->var_item_editor, -3);
    lv_style_set_margin_right(&s->var_item_editor, -3);
    lv_style_set_margin_top(&s->var_item_editor, -2);
    lv_style_set_margin_bottom(&s->var_item_editor, -1);

    lv_style_set_layout(&s->dialog, LV_LAYOUT_FLEX);
    lv_style_set_flex_flow(&s->dialog, LV_FLEX_FLOW_COLUMN);
    lv_style_set_flex_main_place(&s->dialog, LV_FLEX_ALIGN_START);
    lv_style_set_flex_cross_place(&s->dialog, LV_FLEX_ALIGN_START);
    lv_style_set_flex_track_place(&s->dialog, LV_FLEX_ALIGN_START);
    lv_style_set_pad_left(&s->dialog, 2);
    lv_style_set_pad_top(&s->dialog, 2);
    lv_style_set_pad_right(&s->dialog, 2);
    lv_style_set_pad_row(&s->dialog, 2);

    // In the column flow the main text takes the height left over, while the sub text, with grow
    // 0, keeps its own.
    lv_style_set_flex_grow(&s->dialog_text_main, 1);
    lv_style_set_text_font(&s->dialog_text_main, font_dialog);
    lv_style_set_margin_bottom(&s->dialog_text_main, 2);

    lv_style_set_flex_grow(&s->dialog_text_sub, 0);
    lv_style_set_max_width(&s->dialog_text_sub, lv_pct(60));
    lv_style_set_text_font(&s->dialog_text_sub, font_dialog);

    lv_style_set_width(&s->dialog_option, lv_pct(100));

    // Added for the focused state only, on top of submenu_cursor: it undoes the zero width and the
    // negative margin, so the cursor unfolds on the focused option.
    lv_style_set_width(&s->dialog_cursor, LV_SIZE_CONTENT);
    lv_style_set_margin_right(&s->dialog_cursor, 0);
    lv_style_set_pad_left(&s->dialog_cursor, 3);

    lv_style_set_text_color(&s->title_card_label, lv_color_white());
    lv_style_set_text_font(&s->title_card_label, font_title_card);

    lv_style_set_layout(&s->title_card_container, LV_LAYOUT_FLEX);
    lv_style_set_flex_flow(&s->title_card_container, LV_FLEX_FLOW_ROW);
    lv_style_set_flex_cross_place(&s->title_card_container, LV_FLEX_ALIGN_CENTER);
    lv_style_set_pad_column(&s->title_card_container, 6);

    lv_style_set_radius(&s->qr_code_card, 4);
    lv_style_set_pad_all(&s->qr_code_card, 4);
    lv_style_set_bg_opa(&s->qr_code_card, LV_OPA_COVER);
    lv_style_set_bg_color(&s->qr_code_card, lv_color_white());

    // 51 of 255 is 20 percent. No colour is set, so LVGL's default background colour shows through
    // at that strength; the radius matches the fill's.
    lv_style_set_bg_opa(&s->progress_bar, 51);
    lv_style_set_radius(&s->progress_bar, 3);

    lv_style_set_bg_opa(&s->progress_bar_fill, LV_OPA_COVER);
    lv_style_set_bg_color(&s->progress_bar_fill, lv_color_white());
    lv_style_set_radius(&s->progress_bar_fill, 3);
}

} // namespace

// Needs a running font registry, and the fonts must be loaded before the styles are filled,
// because the styles copy the pointers. The dialog and title card fonts have no slot in lv_theme_t
// and are kept only by the styles. The caller gets the embedded base and still has to attach it to
// the display with lv_display_set_theme.
extern "C" lv_theme_t* lv_theme_back_alloc(lv_display_t* display) {
    my_theme_t* theme = theme_alloc(display, back_apply);
    FontRegistry* fonts = theme_font_registry();
    theme->base.font_small = font_registry_load_font(fonts, LV_THEME_BACK_FONT_SMALL);
    theme->base.font_normal = font_registry_load_font(fonts, LV_THEME_BACK_FONT_NORMAL);
    theme->base.font_large = font_registry_load_font(fonts, LV_THEME_BACK_FONT_LARGE);
    const lv_font_t* font_dialog = font_registry_load_font(fonts, LV_THEME_BACK_FONT_DIALOG);
    const lv_font_t* font_title_card = font_registry_load_font(fonts, LV_THEME_BACK_FONT_TITLE_CARD);
    init_back_styles(&theme->styles, theme->base.font_normal, font_dialog, font_title_card);
    return &theme->base;
}
