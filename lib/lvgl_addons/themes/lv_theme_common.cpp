// What both themes share: allocation, the font registry record and the apply steps.
#include <core/check.h>
#include <core/record.h>

#include "lv_theme_classes_internal.h"
#include "lv_theme_internal.h"

namespace lv_theme_detail {

namespace {

// Builds the theme object and applies it to the objects LVGL hands over. theme_alloc initialises
// the styles, the theme's own code then fills them, and its apply callback sends objects through
// theme_apply with that theme's class table. LVGL keeps pointers to added styles, not copies, so a
// theme must outlive the objects that use it. Initialisation has to come before the setters,
// because lv_style_init clears the style.
void init_styles(my_theme_styles_t* styles) {
    lv_style_t* const all[] = {
        &styles->screen,
        &styles->normal,
        &styles->focused,
        &styles->inverted,
        &styles->transparent,
        &styles->transparent_all,
        &styles->scrollbar,
        &styles->menu,
        &styles->menu_item,
        &styles->menu_icon,
        &styles->menu_icon_animated,
        &styles->menu_sublabel,
        &styles->menu_arrow,
        &styles->submenu,
        &styles->submenu_item,
        &styles->submenu_cursor,
        &styles->var_item,
        &styles->var_item_editor,
        &styles->dialog,
        &styles->dialog_text,
        &styles->dialog_text_main,
        &styles->dialog_text_sub,
        &styles->dialog_option,
        &styles->dialog_cursor,
        &styles->margin_right,
        &styles->title_card,
        &styles->title_card_label,
        &styles->title_card_container,
        &styles->qr_code_card,
        &styles->progress_bar,
        &styles->progress_bar_fill,
    };
    // Compares counts, so a style added to the struct but not to this list stops the build.
    static_assert(sizeof(all) / sizeof(all[0]) == sizeof(my_theme_styles_t) / sizeof(lv_style_t),
                  "every style of the theme is initialised");
    for(lv_style_t* style : all) lv_style_init(style);
}

} // namespace

my_theme_t* theme_alloc(lv_display_t* display, lv_theme_apply_cb_t apply_cb) {
    orvo_check(display);
    // Themes live for the whole run: never freed.
    my_theme_t* theme = new my_theme_t();
    init_styles(&theme->styles);
    theme->base.apply_cb = apply_cb;
    // With no parent theme, LVGL applies nothing beneath this one.
    theme->base.parent = nullptr;
    theme->base.disp = display;
    return theme;
}

void theme_init_base_styles(my_theme_styles_t* s, uint32_t normal_text_rgb, const lv_font_t* font_normal) {
    lv_style_set_bg_opa(&s->screen, LV_OPA_COVER);
    lv_style_set_bg_color(&s->screen, lv_color_black());

    lv_style_set_text_opa(&s->normal, LV_OPA_COVER);
    lv_style_set_text_color(&s->normal, lv_color_hex(normal_text_rgb));
    lv_style_set_text_font(&s->normal, font_normal);

    // The opacity is set here so that this style, added for the focused state, also reveals text
    // that a transparent style hides by default.
    lv_style_set_text_opa(&s->focused, LV_OPA_COVER);
    lv_style_set_text_color(&s->focused, lv_color_white());
}

FontRegistry* theme_font_registry(void) {
    // One reference per theme, never closed: the theme keeps its fonts for ever.
    return static_cast<FontRegistry*>(orvo_record_open(RECORD_FONT_REGISTRY));
}

const ClassRow* theme_find_row(const ClassTable& table, const lv_obj_class_t* cls) {
    for(size_t i = 0; i < table.count; i++) {
        // A class whose module is not linked leaves a null in its row. Such rows never match, and
        // the first equal class wins.
        if(table.rows[i].cls && table.rows[i].cls == cls) return &table.rows[i];
    }
    return nullptr;
}

void theme_apply(my_theme_t* theme, const ClassTable& table, lv_obj_t* obj) {
    my_theme_styles_t& styles = theme->styles;
    const lv_obj_class_t* widget_class = &widget_lvgl_class;
    if(widget_class && lv_obj_has_class(obj, widget_class)) {
        lv_obj_add_style(obj, &styles.scrollbar, kScrollbar);
    }
    // An object without a parent is a screen: it gets the background and no row, even if its class
    // is in the table.
    if(lv_obj_get_parent(obj) == nullptr) {
        lv_obj_add_style(obj, &styles.screen, kMain);
        return;
    }
    // Exact class: a class derived from one in the table is not styled as it.
    const ClassRow* row = theme_find_row(table, lv_obj_get_class(obj));
    if(!row) return;
    for(const StyleUse& use : row->uses) {
        // Rows with fewer than kMaxStyleUses entries are padded with null member pointers, which
        // end the list.
        if(!use.style) break;
        lv_obj_add_style(obj, &(styles.*use.style), use.selector);
    }
    if(row->snap_y_center) lv_obj_set_scroll_snap_y(obj, LV_SCROLL_SNAP_CENTER);
}

} // namespace lv_theme_detail
