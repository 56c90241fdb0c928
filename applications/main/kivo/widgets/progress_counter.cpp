// ProgressCounter widget.
#include "kivo_flow_widgets_internal.h"
#include "kivo_widget_internal.h"

#include <core/check.h>

namespace {

using namespace kivo_widget;

ProgressCounter* of(void* obj) {
    return static_cast<ProgressCounter*>(obj);
}

lv_obj_t* white_label(lv_obj_t* parent) {
    lv_obj_t* label = lv_label_create(parent);
    lv_label_set_text(label, "");
    lv_obj_set_style_text_color(label, lv_color_white(), 0);
    return label;
}

void constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    ProgressCounter* counter = of(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    counter->row = flex(obj, LV_FLEX_FLOW_ROW);
    counter->window = plain(counter->row);
    lv_obj_set_size(counter->window, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    counter->roller = flex(counter->window, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_flex_align(counter->roller, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_END);
    counter->previous_label = white_label(counter->roller);
    counter->value_label = white_label(counter->roller);
    counter->total_label = white_label(counter->row);
}

} // namespace

extern "C" {

const lv_obj_class_t progress_counter_lvgl_class =
    make_class(&widget_lvgl_class, constructor, nullptr, nullptr, "widget-progress-counter", LV_SIZE_CONTENT,
               LV_SIZE_CONTENT, sizeof(ProgressCounter));

ProgressCounter* progress_counter_alloc(Widget* parent) {
    orvo_check(parent);
    return of(create(&progress_counter_lvgl_class, &parent->base));
}

void progress_counter_free(ProgressCounter* counter) {
    orvo_check(counter);
    lv_obj_delete(&counter->base.base);
}

Widget* progress_counter_get_base(ProgressCounter* counter) {
    orvo_check(counter);
    return &counter->base;
}

void progress_counter_set_values(ProgressCounter* counter, uint32_t value, uint32_t total) {
    orvo_check(counter);
    orvo_check(value >= 1);
    lv_label_set_text_fmt(counter->value_label, "%lu", static_cast<unsigned long>(value));
    lv_label_set_text_fmt(counter->previous_label, "%lu", static_cast<unsigned long>(value - 1));
    lv_label_set_text_fmt(counter->total_label, "/%lu", static_cast<unsigned long>(total));
    // The window is exactly one line high; the roller shows the previous value first.
    lv_obj_update_layout(counter->roller);
    const int32_t line = lv_obj_get_height(counter->value_label);
    lv_obj_set_width(counter->window, lv_obj_get_width(counter->roller));
    lv_obj_set_height(counter->window, line);
    lv_anim_delete(counter->roller, nullptr);
    set_translate_y(counter->roller, 0);
    lv_anim_t a = anim(counter->roller, set_translate_y, 0, -line, PROGRESS_COUNTER_ROLL_MS);
    lv_anim_set_delay(&a, PROGRESS_COUNTER_ROLL_DELAY_MS);
    lv_anim_set_path_cb(&a, lv_anim_path_ease_out);
    lv_anim_start(&a);
}

} // extern "C"
