// SummaryLabel widget.
#include "kivo_flow_widgets_internal.h"
#include "kivo_widget_internal.h"

#include <initializer_list>

#include <core/check.h>

namespace {

using namespace kivo_widget;

SummaryLabel* of(void* obj) {
    return static_cast<SummaryLabel*>(obj);
}

// Both alternatives exist from the start, stacked at the centre. From then on only their opacity
// and vertical offset change, and `shown` records which one counts as current.
void constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    SummaryLabel* label = of(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    // Without a layout the two children keep their centre alignment and overlap, instead of being
    // placed one after the other.
    lv_obj_set_layout(obj, LV_LAYOUT_NONE);
    label->text_label = lv_label_create(obj);
    lv_label_set_text(label->text_label, SUMMARY_LABEL_TEXT);
    lv_obj_set_style_text_color(label->text_label, lv_color_white(), 0);
    lv_obj_set_align(label->text_label, LV_ALIGN_CENTER);
    label->cycles_row = flex(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_style_pad_column(label->cycles_row, 2, 0);
    lv_obj_set_flex_align(label->cycles_row, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_align(label->cycles_row, LV_ALIGN_CENTER);
    label->tick = lv_image_create(label->cycles_row);
    lv_image_set_src(label->tick, SUMMARY_LABEL_TICK_PATH);
    label->cycles_label = lv_label_create(label->cycles_row);
    lv_label_set_text(label->cycles_label, "");
    lv_obj_set_style_text_color(label->cycles_label, lv_color_white(), 0);
    // Matches `shown` below: the row starts transparent while the text keeps its default opacity.
    set_opa(label->cycles_row, LV_OPA_TRANSP);
    label->shown = label->text_label;
}

// A null exec callback removes all of an object's animations, fade and slide alike. Values stay
// where they were in mid-flight, so callers must set or animate both properties afterwards.
void stop(SummaryLabel* label) {
    for(lv_obj_t* obj : {label->text_label, label->cycles_row}) lv_anim_delete(obj, nullptr);
}

/** Where an alternative stands: shown (opaque, in place) or not (transparent). */
void place(lv_obj_t* obj, bool shown) {
    set_opa(obj, shown ? LV_OPA_COVER : LV_OPA_TRANSP);
    set_translate_y(obj, 0);
}

// Each property needs its own animation, told apart by `exec`. lv_anim_start copies the
// descriptor, so the local one may go out of scope.
void animate(lv_obj_t* obj, lv_anim_exec_xcb_t exec, int32_t from, int32_t to) {
    lv_anim_t a = anim(obj, exec, from, to, SUMMARY_LABEL_SWITCH_MS);
    lv_anim_set_path_cb(&a, lv_anim_path_ease_in_out);
    lv_anim_start(&a);
}

} // namespace

extern "C" {

const lv_obj_class_t summary_label_lvgl_class =
    make_class(&widget_lvgl_class, constructor, nullptr, nullptr, "widget-summary-label", LV_SIZE_CONTENT,
               LV_SIZE_CONTENT, sizeof(SummaryLabel));

SummaryLabel* summary_label_alloc(Widget* parent) {
    orvo_check(parent);
    return of(create(&summary_label_lvgl_class, &parent->base));
}

void summary_label_free(SummaryLabel* label) {
    orvo_check(label);
    lv_obj_delete(&label->base.base);
}

Widget* summary_label_get_base(SummaryLabel* label) {
    orvo_check(label);
    return &label->base;
}

// Changes over at once, without a fade: 4 cycles read "4/4". Running animations are stopped first,
// or they would go on overwriting the values that place sets.
void summary_label_set_cycles_count(SummaryLabel* label, uint32_t cycles) {
    orvo_check(label);
    lv_label_set_text_fmt(label->cycles_label, "%lu/%lu", static_cast<unsigned long>(cycles),
                          static_cast<unsigned long>(cycles));
    stop(label);
    label->shown = label->cycles_row;
    place(label->cycles_row, true);
    place(label->text_label, false);
}

void summary_label_switch_display(SummaryLabel* label) {
    orvo_check(label);
    stop(label);
    // `shown` already names the newcomer while a switch is running, so a second call in that time
    // turns back: text to cycles, then cycles to text. The new animations run from fixed values,
    // not from where the stopped ones left off.
    lv_obj_t* incoming = label->shown == label->text_label ? label->cycles_row : label->text_label;
    lv_obj_t* outgoing = label->shown;
    // Both move up: the new one from below into place, the old one out above.
    animate(incoming, set_opa, LV_OPA_TRANSP, LV_OPA_COVER);
    animate(incoming, set_translate_y, SUMMARY_LABEL_SLIDE_PX, 0);
    animate(outgoing, set_opa, LV_OPA_COVER, LV_OPA_TRANSP);
    // The slide constant has no U suffix, so negating it gives a signed -8, which is upwards.
    animate(outgoing, set_translate_y, 0, -SUMMARY_LABEL_SLIDE_PX);
    // Recorded as the switch starts, not when it ends, so queries and further switches go by the
    // destination.
    label->shown = incoming;
}

bool summary_label_is_showing_cycles(const SummaryLabel* label) {
    orvo_check(label);
    return label->shown == label->cycles_row;
}

} // extern "C"
