// Label widget.
#include "label.h"
#include "widget_module_internal.h"

#include <cstdarg>

#include <core/check.h>
#include <core/record.h>
#include <core/string.h>
#include <extensions/lv_label_ext.h>
#include <font_registry/font_registry.h>

// Shows text in an LVGL label child that reads directly from a string owned by the widget. The
// text setters change that string and then hand its pointer to the child again. Colour and line
// spacing are set on the widget and reach the child through LVGL's style inheritance, while the
// font, the size and the scroll animation are set on the child itself. Fonts come from the font
// registry, whose record stays open from construction to destruction, and a size change of the
// widget is passed on to the child by the event handler.
struct Label {
    Widget base;
    lv_obj_t* label;
    OrvoString* text;
    FontRegistry* font_registry;
    // Null until label_set_font is called; otherwise it stands for one registry reference that
    // this widget has to give back.
    const lv_font_t* loaded_font;
    // The child's style holds a pointer to this template, so it has to live inside the widget and
    // not on a stack.
    lv_anim_t long_content_anim_template;
};

namespace {

Label* checked(Label* label) {
    orvo_check(label);
    return label;
}

/** The library label follows the widget: full width or height where the widget's own is not
 * content-sized (or comes from a layout's grow), content size otherwise. */
void follow_widget(Label* label) {
    lv_obj_t* obj = &label->base.base;
    // A growing widget gets its width from the parent's layout although its style may still say
    // content size, so grow counts as a fixed width. With width 50, content height and no grow,
    // the child becomes 100 % wide and content high. A percentage inside a content-sized widget
    // would make each size depend on the other.
    const bool grows = lv_obj_get_style_flex_grow(obj, LV_PART_MAIN) > 0;
    const bool content_w = lv_obj_get_style_width(obj, LV_PART_MAIN) == LV_SIZE_CONTENT && !grows;
    const bool content_h = lv_obj_get_style_height(obj, LV_PART_MAIN) == LV_SIZE_CONTENT;
    lv_obj_set_size(label->label, content_w ? LV_SIZE_CONTENT : lv_pct(100), content_h ? LV_SIZE_CONTENT : lv_pct(100));
}

void label_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    Label* label = reinterpret_cast<Label*>(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    label->text = orvo_string_alloc();
    label->label = lv_label_create(obj);
    lv_label_set_text_static(label->label, orvo_string_get_cstr(label->text));
    label->font_registry = static_cast<FontRegistry*>(orvo_record_open(RECORD_FONT_REGISTRY));
    label->loaded_font = nullptr;
    // lv_anim_init resets the whole structure, so it has to come before the setters.
    lv_anim_init(&label->long_content_anim_template);
    lv_anim_set_delay(&label->long_content_anim_template, 0);
    lv_anim_set_repeat_delay(&label->long_content_anim_template, 0);
    lv_anim_set_repeat_count(&label->long_content_anim_template, LV_ANIM_REPEAT_INFINITE);
    lv_obj_set_style_anim(label->label, &label->long_content_anim_template, 0);
}

void label_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    Label* label = reinterpret_cast<Label*>(obj);
    // The library label points at the copy: it goes first.
    lv_obj_delete(label->label);
    orvo_string_free(label->text);
    if(label->loaded_font) font_registry_unload_font(label->font_registry, label->loaded_font);
    orvo_record_close(RECORD_FONT_REGISTRY);
}

void label_event(const lv_obj_class_t* class_p, lv_event_t* event) {
    lv_obj_event_base(class_p, event);
    lv_obj_t* obj = lv_event_get_current_target_obj(event);
    // Reacts to the widget's own size alone; an event aimed at another object is not its concern.
    if(lv_event_get_code(event) == LV_EVENT_SIZE_CHANGED && obj == lv_event_get_target_obj(event)) {
        follow_widget(reinterpret_cast<Label*>(obj));
    }
}

void show(Label* label) {
    // A change to the string may move its buffer, so the pointer is fetched anew each time. The
    // call also makes LVGL measure the text again, even when the address is the same.
    lv_label_set_text_static(label->label, orvo_string_get_cstr(label->text));
}

void template_changed(Label* label) {
    // LVGL copies an animation when it starts, so editing the template does not reach a scroll
    // already running. The delay setters therefore call this after each edit.
    lv_obj_set_style_anim(label->label, &label->long_content_anim_template, 0);
    lv_label_set_long_mode(label->label, lv_label_get_long_mode(label->label)); // restarts the scroll
}

} // namespace

extern "C" {

const lv_obj_class_t label_lvgl_class = []() constexpr {
    // The lambda allows one field of the generated class to be changed before the const object is
    // initialised.
    lv_obj_class_t c =
        widget_module::make_class(&widget_lvgl_class, label_constructor, label_destructor, label_event, nullptr,
                                  "widget-label", LV_SIZE_CONTENT, LV_SIZE_CONTENT, sizeof(Label));
    c.theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE;
    return c;
}
();

Label* label_alloc(Widget* parent) {
    orvo_check(parent);
    return reinterpret_cast<Label*>(widget_module::create(&label_lvgl_class, &parent->base));
}

void label_free(Label* label) {
    lv_obj_delete(&checked(label)->base.base);
}

Widget* label_get_base(Label* label) {
    return &checked(label)->base;
}

void label_set_text(Label* label, const char* text) {
    orvo_check(text);
    orvo_string_set_str(checked(label)->text, text);
    show(label);
}

void label_set_text_fmt(Label* label, const char* format, ...) {
    checked(label);
    orvo_check(format);
    va_list args;
    va_start(args, format);
    // The new text is built in a separate string, so the old one stays intact while the arguments
    // are being read.
    OrvoString* text = orvo_string_alloc_vprintf(format, args);
    va_end(args);
    orvo_string_move(label->text, text);
    show(label);
}

void label_set_text_color(Label* label, Color color) {
    lv_obj_t* obj = &checked(label)->base.base;
    lv_obj_set_style_text_color(obj, lv_color_make(color.r, color.g, color.b), 0);
    lv_obj_set_style_text_opa(obj, color.a, 0);
}

void label_set_inline_text_color_formatting(Label* label, bool enabled) {
    lv_label_set_recolor(checked(label)->label, enabled);
}

void label_set_line_spacing(Label* label, int32_t spacing) {
    lv_obj_set_style_text_line_space(&checked(label)->base.base, spacing, 0);
}

void label_set_long_content_mode(Label* label, LabelLongContentMode mode) {
    checked(label);
    orvo_check(mode < LabelLongContentModeCount);
    // The cast works without a table because both enums share their numbering; a mode inserted out
    // of order would select the wrong behaviour.
    lv_label_set_long_mode(label->label, static_cast<lv_label_long_mode_t>(mode));
}

void label_set_long_content_anim_start_delay(Label* label, uint32_t ms) {
    lv_anim_set_delay(&checked(label)->long_content_anim_template, ms);
    template_changed(label);
}

void label_set_long_content_anim_repeat_delay(Label* label, uint32_t ms) {
    lv_anim_set_repeat_delay(&checked(label)->long_content_anim_template, ms);
    template_changed(label);
}

void label_set_long_content_anim_speed(Label* label, uint32_t speed) {
    orvo_check(speed > 0);
    // The speed is kept outside the animation template, so template_changed is not called here.
    lv_label_ext_set_anim_speed(checked(label)->label, speed);
}

void label_set_font(Label* label, const char* path) {
    checked(label);
    orvo_check(path);
    // The new font is loaded before the previous one is released. When the same path is set again,
    // its count goes up and then down and does not touch zero in between.
    const lv_font_t* previous = label->loaded_font;
    label->loaded_font = font_registry_load_font(label->font_registry, path);
    lv_obj_set_style_text_font(label->label, label->loaded_font, 0);
    // Released once the label no longer uses it, so its count stays right and it can be evicted.
    if(previous) font_registry_unload_font(label->font_registry, previous);
}

} // extern "C"
