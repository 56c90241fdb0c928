// StatusView widget.
#include "status_view.h"
#include "anim_player.h"
#include "widget_module_internal.h"

#include <initializer_list>

#include <core/check.h>
#include <core/record.h>
#include <font_registry/font_registry.h>

// Shows a status as an icon or animation together with up to two texts, laid out differently on
// the front and back displays. The constructor builds the shared object tree with everything
// hidden; the style function for the display then loads the fonts and sets direction, gaps and
// alignment. The setters afterwards just swap content and toggle hidden flags, and the flex layout
// closes the gaps. The fonts stay referenced in the registry until the destructor returns them.
struct StatusView {
    Widget base;
    Widget* internal_container;
    lv_obj_t* icon_static_box;
    lv_obj_t* icon_static;
    AnimPlayer* icon_animated;
    lv_obj_t* label_container;
    lv_obj_t* primary_label;
    lv_obj_t* auxiliary_label;
    FontRegistry* font_registry;
    const lv_font_t* primary_font;
    const lv_font_t* auxiliary_font;
};

namespace {

void view_constructor(const lv_obj_class_t*, lv_obj_t* obj);
void view_destructor(const lv_obj_class_t*, lv_obj_t* obj);
void style_front(const lv_obj_class_t*, Widget* widget);
void style_back(const lv_obj_class_t*, Widget* widget);

// The style pair is ordered front, then back; swapping the entries would swap the layouts.
const WidgetClassData kData = {nullptr, {style_front, style_back}, nullptr};

// Takes void* so that both lv_obj_t* and Widget* fit; this relies on the base object lying at the
// start of StatusView.
StatusView* view_of(void* obj) {
    return static_cast<StatusView*>(obj);
}

// Removes background, padding, border and scrolling, so the box serves purely for layout and adds
// no pixels of its own.
lv_obj_t* plain(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_create(parent);
    lv_obj_set_style_bg_opa(obj, LV_OPA_TRANSP, 0);
    lv_obj_set_style_pad_all(obj, 0, 0);
    lv_obj_set_style_border_width(obj, 0, 0);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    return obj;
}

// Starts hidden, the same state set_text gives for NULL; hidden objects take no room in a flex
// layout.
lv_obj_t* text(lv_obj_t* parent, lv_color_t color) {
    lv_obj_t* label = lv_label_create(parent);
    lv_label_set_text(label, "");
    lv_obj_set_style_text_color(label, color, 0);
    lv_obj_add_flag(label, LV_OBJ_FLAG_HIDDEN);
    return label;
}

// The style functions use the registry and the objects made here, so they must run after it. The
// order of creation is also the order on screen: icon box, animation, labels. The tests look the
// parts up by these positions.
void view_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    StatusView* view = view_of(obj);
    view->font_registry = static_cast<FontRegistry*>(orvo_record_open(RECORD_FONT_REGISTRY));
    // Null marks a font as not loaded, which the destructor checks before unloading.
    view->primary_font = view->auxiliary_font = nullptr;
    view->internal_container = widget_alloc(&view->base);
    lv_obj_t* inner = &view->internal_container->base;
    view->icon_static_box = plain(inner);
    lv_obj_set_size(view->icon_static_box, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_add_flag(view->icon_static_box, LV_OBJ_FLAG_HIDDEN);
    // The image sits in a box of its own so that the back display can pad it, and hiding the box
    // removes the padding too.
    view->icon_static = lv_image_create(view->icon_static_box);
    view->icon_animated = anim_player_alloc(view->internal_container);
    widget_set_visible(anim_player_get_base(view->icon_animated), false);
    view->label_container = plain(inner);
    lv_obj_set_width(view->label_container, lv_pct(100));
    lv_obj_set_height(view->label_container, LV_SIZE_CONTENT);
    lv_obj_set_flex_flow(view->label_container, LV_FLEX_FLOW_COLUMN);
    view->primary_label = text(view->label_container, lv_color_white());
    // Wrapping needs a bounded width, and the maximum height below keeps a long text inside the
    // label container.
    lv_obj_set_width(view->primary_label, lv_pct(100));
    lv_label_set_long_mode(view->primary_label, LV_LABEL_LONG_MODE_WRAP);
    lv_obj_set_style_max_height(view->primary_label, lv_pct(100), 0);
    view->auxiliary_label = text(view->label_container, lv_color_hex(0x888888));
}

// LVGL deletes the children before it runs this destructor, so no label still uses the fonts when
// they are unloaded. The registry record is closed last because unloading needs it.
void view_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    StatusView* view = view_of(obj);
    for(const lv_font_t* font : {view->primary_font, view->auxiliary_font}) {
        if(font) font_registry_unload_font(view->font_registry, font);
    }
    orvo_record_close(RECORD_FONT_REGISTRY);
}

// Run it once per view: the font pointers are overwritten without unloading what they held. Each
// load takes its own reference, so on the front display, where both paths are the same, the
// destructor unloads that font twice.
void set_fonts(StatusView* view, const char* primary, const char* auxiliary) {
    view->primary_font = font_registry_load_font(view->font_registry, primary);
    view->auxiliary_font = font_registry_load_font(view->font_registry, auxiliary);
    lv_obj_set_style_text_font(view->primary_label, view->primary_font, 0);
    lv_obj_set_style_text_font(view->auxiliary_label, view->auxiliary_font, 0);
}

void style_front(const lv_obj_class_t*, Widget* widget) {
    StatusView* view = view_of(widget);
    set_fonts(view, STATUS_VIEW_FONT_FRONT, STATUS_VIEW_FONT_FRONT);
    lv_obj_t* inner = &view->internal_container->base;
    lv_obj_set_flex_flow(inner, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(inner, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_column(inner, 2, 0);
    lv_obj_set_flex_align(view->label_container, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    // A negative gap pulls the two texts 2 pixels closer together, as the line space below does
    // within a wrapped text.
    lv_obj_set_style_pad_row(view->label_container, -2, 0);
    // The labels take the width the icon leaves; their full height lets the column centre the
    // texts vertically.
    lv_obj_set_flex_grow(view->label_container, 1);
    lv_obj_set_height(view->label_container, lv_pct(100));
    for(lv_obj_t* label : {view->primary_label, view->auxiliary_label}) {
        lv_obj_set_style_text_line_space(label, -2, 0);
    }
}

void style_back(const lv_obj_class_t*, Widget* widget) {
    StatusView* view = view_of(widget);
    set_fonts(view, STATUS_VIEW_FONT_BACK_PRIMARY, STATUS_VIEW_FONT_BACK_AUXILIARY);
    lv_obj_t* inner = &view->internal_container->base;
    lv_obj_set_flex_flow(inner, LV_FLEX_FLOW_COLUMN);
    // Packs the icon and the labels against the bottom edge; the labels' half-height block keeps
    // its size, so the icon's place does not depend on the text length.
    lv_obj_set_flex_align(inner, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_left(inner, 2, 0);
    lv_obj_set_style_pad_right(inner, 2, 0);
    lv_obj_set_style_pad_row(inner, 6, 0);
    lv_obj_t* box = view->icon_static_box;
    lv_obj_set_style_pad_left(box, 2, 0);
    lv_obj_set_style_pad_top(box, 2, 0);
    lv_obj_set_style_pad_right(box, 3, 0);
    lv_obj_set_style_pad_bottom(box, 3, 0);
    lv_obj_set_align(box, LV_ALIGN_BOTTOM_MID);
    lv_obj_set_flex_align(view->label_container, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_row(view->label_container, 2, 0);
    lv_obj_set_height(view->label_container, lv_pct(50));
    for(lv_obj_t* label : {view->primary_label, view->auxiliary_label}) {
        lv_obj_set_style_text_align(label, LV_TEXT_ALIGN_CENTER, 0);
    }
}

// LVGL's label treats NULL as a request to refresh the old text, hence the empty string. An empty
// but non-null value leaves the label visible, so it still takes up a line.
void set_text(lv_obj_t* label, const char* value) {
    lv_label_set_text(label, value ? value : "");
    if(value) {
        lv_obj_remove_flag(label, LV_OBJ_FLAG_HIDDEN);
    } else {
        lv_obj_add_flag(label, LV_OBJ_FLAG_HIDDEN);
    }
}

} // namespace

extern "C" {

const lv_obj_class_t status_view_lvgl_class =
    widget_module::make_class(&widget_lvgl_class, view_constructor, view_destructor, nullptr, &kData,
                              "widget-status-view", LV_PCT(100), LV_PCT(100), sizeof(StatusView));

StatusView* status_view_alloc(Widget* parent) {
    orvo_check(parent);
    return view_of(widget_module::create(&status_view_lvgl_class, &parent->base));
}

void status_view_free(StatusView* view) {
    orvo_check(view);
    lv_obj_delete(&view->base.base);
}

Widget* status_view_get_base(StatusView* view) {
    orvo_check(view);
    return &view->base;
}

// Keeps at most one icon kind visible. The kind not in use is hidden and its source cleared, and
// the new source is set before its object is shown, so the old picture does not reappear. With a
// null source, is_animated has no effect.
void status_view_set_icon(StatusView* view, const void* source, bool is_animated) {
    orvo_check(view);
    Widget* animated = anim_player_get_base(view->icon_animated);
    if(!source) {
        lv_obj_add_flag(view->icon_static_box, LV_OBJ_FLAG_HIDDEN);
        lv_image_set_src(view->icon_static, nullptr);
        widget_set_visible(animated, false);
        anim_player_set_source(view->icon_animated, nullptr);
    } else if(is_animated) {
        lv_obj_add_flag(view->icon_static_box, LV_OBJ_FLAG_HIDDEN);
        lv_image_set_src(view->icon_static, nullptr);
        anim_player_set_source(view->icon_animated, static_cast<const char*>(source));
        widget_set_visible(animated, true);
    } else {
        widget_set_visible(animated, false);
        anim_player_set_source(view->icon_animated, nullptr);
        lv_image_set_src(view->icon_static, source);
        lv_obj_remove_flag(view->icon_static_box, LV_OBJ_FLAG_HIDDEN);
    }
}

void status_view_set_primary_text(StatusView* view, const char* value) {
    orvo_check(view);
    set_text(view->primary_label, value);
}

void status_view_set_auxiliary_text(StatusView* view, const char* value) {
    orvo_check(view);
    set_text(view->auxiliary_label, value);
}

} // extern "C"
