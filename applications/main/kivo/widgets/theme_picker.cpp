// ThemePicker widget.
#include "kivo_flow_widgets_internal.h"
#include "kivo_widget_internal.h"

#include <modules/anim_player.h>
#include <modules/image.h>

#include <core/check.h>

namespace {

using namespace kivo_widget;

bool input(Widget* widget, const InputEvent* event);
const WidgetClassData kData = {input, {nullptr, nullptr}, nullptr};

ThemePicker* of(void* obj) {
    return static_cast<ThemePicker*>(obj);
}

// Builds one side marker over the picture: a box with a black gradient and an arrow. It is taken
// out of any layout so that it stays aligned to its edge.
lv_obj_t* decoration(ThemePicker* picker, bool left) {
    lv_obj_t* box = plain(&picker->base.base);
    lv_obj_add_flag(box, LV_OBJ_FLAG_IGNORE_LAYOUT);
    lv_obj_set_size(box, THEME_PICKER_DECORATION_WIDTH, THEME_PICKER_DECORATION_HEIGHT);
    lv_obj_set_align(box, left ? LV_ALIGN_LEFT_MID : LV_ALIGN_RIGHT_MID);
    // Dark at the outer edge, clear towards the picture.
    lv_obj_set_style_bg_opa(box, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(box, lv_color_black(), 0);
    lv_obj_set_style_bg_grad_color(box, lv_color_black(), 0);
    // In a horizontal gradient the main opacity belongs to the left end and the gradient opacity
    // to the right. Both colours are black, so only the opacity varies, and the two sides need
    // opposite values.
    lv_obj_set_style_bg_main_opa(box, left ? LV_OPA_COVER : LV_OPA_TRANSP, 0);
    lv_obj_set_style_bg_grad_opa(box, left ? LV_OPA_TRANSP : LV_OPA_COVER, 0);
    lv_obj_set_style_bg_grad_dir(box, LV_GRAD_DIR_HOR, 0);
    lv_obj_t* label = lv_label_create(box);
    lv_label_set_text(label, left ? "<" : ">");
    lv_obj_set_style_text_color(label, lv_color_white(), 0);
    lv_obj_set_align(label, left ? LV_ALIGN_LEFT_MID : LV_ALIGN_RIGHT_MID);
    return box;
}

void constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    ThemePicker* picker = of(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    picker->model = nullptr;
    picker->current = 0;
    picker->callback = nullptr;
    picker->context = nullptr;
    picker->image = image_alloc(&picker->base);
    // Image and player both start hidden; show_current later reveals the one that suits the
    // theme's file and hides the other.
    widget_set_visible(image_get_base(picker->image), false);
    picker->player = anim_player_alloc(&picker->base);
    widget_set_visible(anim_player_get_base(picker->player), false);
    // Created after the image and the player, because later siblings are drawn on top.
    picker->decorations[0] = decoration(picker, true);
    picker->decorations[1] = decoration(picker, false);
}

// Expects `current` to be within the model. With no model or an empty one it returns early and
// leaves the display as it was.
void show_current(ThemePicker* picker) {
    if(!picker->model || theme_picker_model_get_item_count(picker->model) == 0) return;
    KivoThemeInfo info;
    kivo_theme_get_info(theme_picker_model_get_item(picker->model, picker->current), &info);
    Widget* image = image_get_base(picker->image);
    Widget* player = anim_player_get_base(picker->player);
    if(info.bg_type == KivoThemeFileTypeAnim) {
        widget_set_visible(image, false);
        anim_player_set_source(picker->player, info.bg_path);
        anim_player_start(picker->player);
        widget_set_visible(player, true);
    } else {
        widget_set_visible(player, false);
        // Hiding alone would not stop playback, so the player is paused while a still picture is
        // shown. Any type other than Anim is taken as an image.
        anim_player_pause(picker->player);
        image_set_source(picker->image, info.bg_path);
        widget_set_visible(image, true);
    }
}

bool input(Widget* widget, const InputEvent* event) {
    ThemePicker* picker = of(widget);
    // Other event types, press and release included, are left for someone else to handle.
    if(event->type != InputTypeShort) return false;
    // A missing model counts as zero themes: Up and Down are still consumed, but the modulo by
    // zero is avoided.
    const size_t count = picker->model ? theme_picker_model_get_item_count(picker->model) : 0;
    switch(event->key) {
    case InputKeyUp:
        if(count) {
            // Wraps at the end: with 3 themes, 2 goes to 0.
            picker->current = (picker->current + 1) % count;
            show_current(picker);
        }
        return true;
    case InputKeyDown:
        if(count) {
            // `count` is added first because the index is unsigned: with 3 themes, 0 becomes (0 +
            // 3 - 1) % 3 = 2, where 0 - 1 would wrap to a huge number.
            picker->current = (picker->current + count - 1) % count;
            show_current(picker);
        }
        return true;
    case InputKeyOk:
    case InputKeyStart:
    case InputKeyBack:
        // The callback gets only the index, so it cannot tell Back from Ok or Start. With no
        // themes it is still called, with index 0.
        if(picker->callback) picker->callback(picker->current, picker->context);
        return true;
    default:
        return false;
    }
}

} // namespace

extern "C" {

const lv_obj_class_t theme_picker_lvgl_class =
    make_class(&widget_lvgl_class, constructor, nullptr, &kData, "widget-theme-picker", LV_SIZE_CONTENT,
               LV_SIZE_CONTENT, sizeof(ThemePicker));

ThemePicker* theme_picker_alloc(Widget* parent) {
    orvo_check(parent);
    return of(create(&theme_picker_lvgl_class, &parent->base));
}

void theme_picker_free(ThemePicker* picker) {
    orvo_check(picker);
    lv_obj_delete(&picker->base.base);
}

Widget* theme_picker_get_base(ThemePicker* picker) {
    orvo_check(picker);
    return &picker->base;
}

void theme_picker_set_model(ThemePicker* picker, const ThemePickerModel* model) {
    orvo_check(picker);
    orvo_check(model);
    picker->model = model;
    // An index kept from the previous model could lie beyond the end of this one. If the new model
    // is empty, the old picture stays up.
    picker->current = 0;
    show_current(picker);
}

void theme_picker_set_current_item(ThemePicker* picker, size_t index) {
    orvo_check(picker);
    // The model must be set first; with an empty one every index fails this check.
    orvo_check(picker->model && index < theme_picker_model_get_item_count(picker->model));
    picker->current = index;
    show_current(picker);
}

size_t theme_picker_get_current_item(const ThemePicker* picker) {
    orvo_check(picker);
    return picker->current;
}

void theme_picker_set_callback(ThemePicker* picker, ThemePickerCallback callback, void* context) {
    orvo_check(picker);
    picker->callback = callback;
    picker->context = context;
}

} // extern "C"
