// Theme of the front display: dim grey text that turns white on focus, in the 5-pixel kivo font.
#include "lv_theme_front.h"

#include "lv_theme_classes_internal.h"
#include "lv_theme_internal.h"

using namespace lv_theme_detail;

namespace {

using S = my_theme_styles_t;

// Fills the styles of the front theme and maps widget classes to them. lv_theme_front_alloc gets
// the theme object, loads the fonts and calls init_front_styles; LVGL then calls front_apply for
// new objects, and their exact class is looked up in front_table. Apart from screen and scrollbar,
// a style takes effect only through a row that names it. Text properties that a row leaves out are
// inherited from the parent object.
constexpr bool kSnapCenter = true;

// Among uses for the same part and state, LVGL lets the one added later win; a use for a state
// beats a default one in either order. So menu_icon for kFocused can stand before transparent for
// kMain: the icon is hidden until focus and then shown. For var_item_cursor, edited outranks
// focused, so a cursor in both states is grey but still visible.
const ClassRow front_rows[] = {
    {&lv_obj_class, {{&S::normal, kMain}}, false},
    {&widget_lvgl_class, {{&S::normal, kMain}}, false},
    {&lv_bar_class, {{&S::normal, kMain}, {&S::focused, kIndicator}}, false},
    {&label_lvgl_class, {{&S::focused, kMain}}, false},
    {&countdown_lvgl_class, {{&S::focused, kMain}}, false},
    {&menu_lvgl_class, {}, kSnapCenter},
    {&menu_item_lvgl_class, {{&S::normal, kMain}, {&S::menu_item, kMain}, {&S::focused, kFocused}}, false},
    {&menu_icon_lvgl_class,
     {{&S::menu_icon, kFocused}, {&S::transparent, kMain}, {&S::margin_right, kMain}, {&S::margin_right, kFocused}},
     false},
    {&menu_icon_animated_lvgl_class,
     {{&S::menu_icon_animated, kFocused},
      {&S::transparent_all, kMain},
      {&S::margin_right, kMain},
      {&S::margin_right, kFocused}},
     false},
    {&menu_sublabel_lvgl_class, {{&S::menu_sublabel, kMain}, {&S::transparent, kMain}, {&S::focused, kFocused}}, false},
    {&menu_arrow_lvgl_class, {{&S::menu_arrow, kMain}, {&S::transparent, kMain}, {&S::focused, kFocused}}, false},
    {&submenu_lvgl_class, {{&S::normal, kMain}, {&S::submenu, kMain}}, kSnapCenter},
    {&submenu_item_lvgl_class, {{&S::submenu_item, kMain}, {&S::focused, kFocused}}, false},
    {&submenu_cursor_lvgl_class, {{&S::transparent, kMain}, {&S::focused, kFocused}, {&S::submenu_cursor, kMain}}, false},
    {&dialog_cursor_lvgl_class, {{&S::transparent, kMain}, {&S::focused, kFocused}, {&S::submenu_cursor, kMain}}, false},
    {&dialog_lvgl_class, {{&S::normal, kMain}, {&S::dialog, kMain}}, false},
    {&dialog_text_lvgl_class, {{&S::focused, kMain}, {&S::dialog_text, kMain}}, false},
    {&dialog_text_sub_lvgl_class, {{&S::normal, kMain}, {&S::dialog_text, kMain}}, false},
    {&dialog_option_lvgl_class, {{&S::normal, kMain}, {&S::focused, kFocused}}, false},
    {&var_item_list_lvgl_class, {{&S::normal, kMain}}, kSnapCenter},
    {&var_item_lvgl_class, {{&S::var_item, kMain}, {&S::normal, kMain}, {&S::focused, kFocused}}, false},
    {&var_item_editor_lvgl_class, {{&S::normal, kMain}, {&S::focused, kEdited}, {&S::var_item_editor, kMain}}, false},
    {&var_item_cursor_lvgl_class,
     {{&S::transparent, kMain}, {&S::normal, kEdited}, {&S::focused, kFocused}, {&S::submenu_cursor, kMain}},
     false},
    {&var_item_arrow_lvgl_class, {{&S::normal, kDisabled}}, false},
    {&progress_bar_lvgl_class, {{&S::progress_bar, kMain}}, false},
    {&progress_bar_fill_lvgl_class, {{&S::progress_bar_fill, kMain}}, false},
    {&anim_title_card_lvgl_class, {{&S::title_card, kMain}}, false},
    {&theme_picker_arrow_lvgl_class, {{&S::submenu_cursor, kMain}}, false},
    {&wifi_info_view_arrow_lvgl_class, {{&S::submenu_cursor, kMain}}, false},
};

const ClassTable front_table = {front_rows, sizeof(front_rows) / sizeof(front_rows[0])};

void front_apply(lv_theme_t* theme, lv_obj_t* obj) {
    // The cast holds because base is the first member of my_theme_t and theme_alloc made the
    // object.
    theme_apply(reinterpret_cast<my_theme_t*>(theme), front_table, obj);
}

void init_front_styles(my_theme_styles_t* s, const lv_font_t* font_normal, const lv_font_t* font_large) {
    theme_init_base_styles(s, 0x666666, font_normal);

    // Hides background, text and image separately, so each can be brought back by itself: focused
    // restores only the text, menu_icon only the image.
    lv_style_set_bg_opa(&s->transparent, LV_OPA_TRANSP);
    lv_style_set_text_opa(&s->transparent, LV_OPA_TRANSP);
    lv_style_set_image_opa(&s->transparent, LV_OPA_TRANSP);

    // Hides the whole object with its children, whatever they draw; menu_icon_animated lifts this
    // on focus.
    lv_style_set_opa(&s->transparent_all, LV_OPA_TRANSP);

    lv_style_set_width(&s->scrollbar, 1);
    lv_style_set_length(&s->scrollbar, 3);
    lv_style_set_bg_opa(&s->scrollbar, LV_OPA_COVER);
    lv_style_set_bg_color(&s->scrollbar, lv_color_white());
    lv_style_set_outline_opa(&s->scrollbar, 51);
    lv_style_set_outline_color(&s->scrollbar, lv_color_white());

    lv_style_set_margin_top(&s->menu_item, -1);

    lv_style_set_image_opa(&s->menu_icon, LV_OPA_COVER);

    lv_style_set_opa(&s->menu_icon_animated, LV_OPA_COVER);

    // A sublabel takes at most 26 of the display's 72 columns, just over a third.
    lv_style_set_max_width(&s->menu_sublabel, 26);

    lv_style_set_pad_left(&s->menu_arrow, 1);
    lv_style_set_pad_right(&s->menu_arrow, 1);
    lv_style_set_text_font(&s->menu_arrow, font_normal);

    lv_style_set_pad_row(&s->submenu, 1);
    lv_style_set_pad_right(&s->submenu, 2);

    // Where a column layout adds this to the row gap of 1 above, the result is 1 - 2 = -1:
    // neighbouring boxes overlap by one pixel.
    lv_style_set_margin_top(&s->submenu_item, -2);

    lv_style_set_pad_left(&s->submenu_cursor, 1);
    lv_style_set_pad_right(&s->submenu_cursor, 1);
    lv_style_set_text_font(&s->submenu_cursor, font_normal);

    // Children stand in one row, pushed to its two ends and centred vertically.
    lv_style_set_layout(&s->dialog, LV_LAYOUT_FLEX);
    lv_style_set_flex_flow(&s->dialog, LV_FLEX_FLOW_ROW);
    lv_style_set_flex_main_place(&s->dialog, LV_FLEX_ALIGN_SPACE_BETWEEN);
    lv_style_set_flex_cross_place(&s->dialog, LV_FLEX_ALIGN_CENTER);
    lv_style_set_flex_track_place(&s->dialog, LV_FLEX_ALIGN_CENTER);

    lv_style_set_pad_top(&s->dialog_text, 0);
    lv_style_set_pad_bottom(&s->dialog_text, 0);
    lv_style_set_width(&s->dialog_text, lv_pct(100));
    // Pulls wrapped lines two pixels closer together than the font's own line height.
    lv_style_set_text_line_space(&s->dialog_text, -2);
    lv_style_set_max_height(&s->dialog_text, lv_pct(100));

    lv_style_set_margin_top(&s->var_item, -2);
    lv_style_set_text_line_space(&s->var_item, -2);

    lv_style_set_pad_column(&s->var_item_editor, 1);
    lv_style_set_pad_bottom(&s->var_item_editor, 1);
    lv_style_set_pad_right(&s->var_item_editor, 1);

    lv_style_set_margin_right(&s->margin_right, 2);

    lv_style_set_pad_column(&s->title_card, 2);
    // Labels inside a title card inherit this larger font unless a style of their own sets one.
    lv_style_set_text_font(&s->title_card, font_large);

    lv_style_set_bg_opa(&s->progress_bar, LV_OPA_COVER);
    lv_style_set_bg_color(&s->progress_bar, lv_color_hex(0x333333));

    lv_style_set_bg_opa(&s->progress_bar_fill, LV_OPA_COVER);
    // The colour runs left to right across the fill object, from this dark green to the brighter
    // one below.
    lv_style_set_bg_color(&s->progress_bar_fill, lv_color_hex(0x104224));
    lv_style_set_bg_grad_color(&s->progress_bar_fill, lv_color_hex(0x16A34A));
    lv_style_set_bg_grad_dir(&s->progress_bar_fill, LV_GRAD_DIR_HOR);
}

} // namespace

extern "C" lv_theme_t* lv_theme_front_alloc(lv_display_t* display) {
    my_theme_t* theme = theme_alloc(display, front_apply);
    // The fonts are loaded before the styles are filled, because the styles store the font
    // pointers.
    FontRegistry* fonts = theme_font_registry();
    theme->base.font_small = font_registry_load_font(fonts, LV_THEME_FRONT_FONT_SMALL);
    theme->base.font_normal = font_registry_load_font(fonts, LV_THEME_FRONT_FONT_NORMAL);
    theme->base.font_large = font_registry_load_font(fonts, LV_THEME_FRONT_FONT_LARGE);
    init_front_styles(&theme->styles, theme->base.font_normal, theme->base.font_large);
    // front_apply turns this pointer back into the my_theme_t that contains it.
    return &theme->base;
}
