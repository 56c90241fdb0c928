// Private to the themes: the theme object, the class tables and the apply step both themes share.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lvgl.h"

#include "../font_registry/font_registry.h"

/** One library style per name; each theme initialises every one (unused ones stay empty). */
typedef struct {
    lv_style_t screen;
    lv_style_t normal;
    lv_style_t focused;
    lv_style_t inverted;
    lv_style_t transparent;
    lv_style_t transparent_all;
    lv_style_t scrollbar;
    lv_style_t menu;
    lv_style_t menu_item;
    lv_style_t menu_icon;
    lv_style_t menu_icon_animated;
    lv_style_t menu_sublabel;
    lv_style_t menu_arrow;
    lv_style_t submenu;
    lv_style_t submenu_item;
    lv_style_t submenu_cursor;
    lv_style_t var_item;
    lv_style_t var_item_editor;
    lv_style_t dialog;
    lv_style_t dialog_text;
    lv_style_t dialog_text_main;
    lv_style_t dialog_text_sub;
    lv_style_t dialog_option;
    lv_style_t dialog_cursor;
    lv_style_t margin_right;
    lv_style_t title_card;
    lv_style_t title_card_label;
    lv_style_t title_card_container;
    lv_style_t qr_code_card;
    lv_style_t progress_bar;
    lv_style_t progress_bar_fill;
} my_theme_styles_t;

/** A theme: the library's theme first, so a my_theme_t* is also an lv_theme_t*. */
typedef struct {
    lv_theme_t base;
    my_theme_styles_t styles;
} my_theme_t;

namespace lv_theme_detail {

/** One style added to an object: the style and the part|state it is added for. */
struct StyleUse {
    lv_style_t my_theme_styles_t::*style;
    lv_style_selector_t selector;
};

/** A part and a state as one selector. */
constexpr lv_style_selector_t selector(uint32_t part, uint32_t state) {
    return static_cast<lv_style_selector_t>(part | state);
}

constexpr lv_style_selector_t kMain = selector(LV_PART_MAIN, LV_STATE_DEFAULT);
constexpr lv_style_selector_t kFocused = selector(LV_PART_MAIN, LV_STATE_FOCUSED);
constexpr lv_style_selector_t kEdited = selector(LV_PART_MAIN, LV_STATE_EDITED);
constexpr lv_style_selector_t kDisabled = selector(LV_PART_MAIN, LV_STATE_DISABLED);
constexpr lv_style_selector_t kIndicator = selector(LV_PART_INDICATOR, LV_STATE_DEFAULT);
constexpr lv_style_selector_t kScrollbar = selector(LV_PART_SCROLLBAR, LV_STATE_DEFAULT);

constexpr size_t kMaxStyleUses = 4;

/** What a theme does for objects of exactly one class (a NULL class: that module is not built). */
struct ClassRow {
    const lv_obj_class_t* cls;
    StyleUse uses[kMaxStyleUses];
    bool snap_y_center;
};

/** The theme's rows, in table order. */
struct ClassTable {
    const ClassRow* rows;
    size_t count;
};

/** Allocates a theme for the display with every style initialised and the apply callback set. */
my_theme_t* theme_alloc(lv_display_t* display, lv_theme_apply_cb_t apply_cb);

/** The styles both themes define alike: screen (opaque black), normal (the theme's text colour and
 * normal font) and focused (white text). */
void theme_init_base_styles(my_theme_styles_t* styles, uint32_t normal_text_rgb, const lv_font_t* font_normal);

/** The font registry record, opened once and held for ever. */
FontRegistry* theme_font_registry(void);

/** The shared apply steps: the widget scrollbar, the screen style, then the object's own row. */
void theme_apply(my_theme_t* theme, const ClassTable& table, lv_obj_t* obj);

/** The row of exactly this class, or NULL. */
const ClassRow* theme_find_row(const ClassTable& table, const lv_obj_class_t* cls);

} // namespace lv_theme_detail
