// FlexBox and FlexLayout widgets.
#include "flex.h"
#include "widget_module_internal.h"

#include <core/check.h>

// Wraps LVGL objects as two kinds of flex container, whose handles are the object pointers
// themselves under another type. The setters check their arguments and write styles to the object,
// and LVGL places the children on its next layout pass. A box has no flex layout until its flow is
// set, so alignment and spacing have to follow that call, while a layout gets its flow at
// allocation. The layout class also listens for new children and stretches them across the flow.
struct FlexBox {
    Widget base;
};

struct FlexLayout {
    Widget base;
};

namespace {

// Indexed by both FlexBoxAlign and FlexLayoutAlign, so the order must match their numbering: 2
// gives CENTER for either, 5 gives SPACE_BETWEEN for a layout.
const lv_flex_align_t align_lut[] = {
    LV_FLEX_ALIGN_START,        LV_FLEX_ALIGN_END,          LV_FLEX_ALIGN_CENTER,
    LV_FLEX_ALIGN_SPACE_EVENLY, LV_FLEX_ALIGN_SPACE_AROUND, LV_FLEX_ALIGN_SPACE_BETWEEN,
};

lv_obj_t* obj_of(void* widget) {
    orvo_check(widget);
    return static_cast<lv_obj_t*>(widget);
}

bool has_flex(lv_obj_t* obj) {
    return lv_obj_get_style_layout(obj, LV_PART_MAIN) == LV_LAYOUT_FLEX;
}

void set_spacing(lv_obj_t* obj, int32_t spacing) {
    const lv_flex_flow_t flow = lv_obj_get_style_flex_flow(obj, LV_PART_MAIN);
    // LV_FLEX_COLUMN is a single bit of the flow. The gap is written for the axis in use now, so a
    // box that changes from row to column needs its spacing set again.
    if(flow & LV_FLEX_COLUMN) {
        lv_obj_set_style_pad_row(obj, spacing, 0);
    } else {
        lv_obj_set_style_pad_column(obj, spacing, 0);
    }
}

void layout_event(const lv_obj_class_t* class_p, lv_event_t* event) {
    lv_obj_event_base(class_p, event);
    lv_obj_t* obj = lv_event_get_current_target_obj(event);
    // An event aimed at another object is passed over here, and a missing or foreign child below,
    // so the sizes are set on direct children alone.
    if(lv_event_get_code(event) != LV_EVENT_CHILD_CREATED || obj != lv_event_get_target_obj(event)) return;
    lv_obj_t* child = static_cast<lv_obj_t*>(lv_event_get_param(event));
    if(!child || lv_obj_get_parent(child) != obj) return;
    const lv_flex_flow_t flow = lv_obj_get_style_flex_flow(obj, LV_PART_MAIN);
    // The percentage refers to the parent's content area. It is a default given at creation, so a
    // size the caller sets afterwards replaces it.
    if(flow == LV_FLEX_FLOW_ROW) lv_obj_set_height(child, lv_pct(100));
    if(flow == LV_FLEX_FLOW_COLUMN) lv_obj_set_width(child, lv_pct(100));
}

} // namespace

extern "C" {

const lv_obj_class_t flex_box_lvgl_class =
    widget_module::make_class(&widget_lvgl_class, nullptr, nullptr, nullptr, nullptr, "widget-flex-box",
                              LV_SIZE_CONTENT, LV_SIZE_CONTENT, sizeof(FlexBox));
const lv_obj_class_t flex_layout_lvgl_class =
    widget_module::make_class(&widget_lvgl_class, nullptr, nullptr, layout_event, nullptr, "widget-flex-layout",
                              LV_PCT(100), LV_PCT(100), sizeof(FlexLayout));

FlexBox* flex_box_alloc(Widget* parent) {
    orvo_check(parent);
    return reinterpret_cast<FlexBox*>(widget_module::create(&flex_box_lvgl_class, &parent->base));
}

void flex_box_free(FlexBox* box) {
    lv_obj_delete(obj_of(box));
}

Widget* flex_box_get_base(FlexBox* box) {
    return reinterpret_cast<Widget*>(obj_of(box));
}

void flex_box_set_flow(FlexBox* box, FlexBoxFlow flow) {
    orvo_check(unsigned(flow) <= FlexBoxFlowColumn);
    lv_obj_set_flex_flow(obj_of(box), flow == FlexBoxFlowRow ? LV_FLEX_FLOW_ROW : LV_FLEX_FLOW_COLUMN);
}

void flex_box_set_align(FlexBox* box, FlexBoxAlign main, FlexBoxAlign cross) {
    lv_obj_t* obj = obj_of(box);
    orvo_check(unsigned(main) <= FlexBoxAlignCenter && unsigned(cross) <= FlexBoxAlignCenter);
    orvo_check(has_flex(obj));
    lv_obj_set_style_flex_main_place(obj, align_lut[main], 0);
    lv_obj_set_style_flex_cross_place(obj, align_lut[cross], 0);
}

void flex_box_set_spacing(FlexBox* box, int32_t spacing) {
    lv_obj_t* obj = obj_of(box);
    orvo_check(has_flex(obj));
    set_spacing(obj, spacing);
}

FlexLayout* flex_layout_alloc(Widget* parent, FlexLayoutType type) {
    orvo_check(parent);
    orvo_check(unsigned(type) <= FlexLayoutTypeColumn);
    lv_obj_t* obj = widget_module::create(&flex_layout_lvgl_class, &parent->base);
    lv_obj_set_flex_flow(obj, type == FlexLayoutTypeRow ? LV_FLEX_FLOW_ROW : LV_FLEX_FLOW_COLUMN);
    return reinterpret_cast<FlexLayout*>(obj);
}

void flex_layout_free(FlexLayout* layout) {
    lv_obj_delete(obj_of(layout));
}

Widget* flex_layout_get_base(FlexLayout* layout) {
    return reinterpret_cast<Widget*>(obj_of(layout));
}

void flex_layout_set_spacing(FlexLayout* layout, int32_t spacing) {
    set_spacing(obj_of(layout), spacing);
}

void flex_layout_set_align(FlexLayout* layout, FlexLayoutAlign main, FlexLayoutAlign cross, FlexLayoutAlign track_cross) {
    lv_obj_t* obj = obj_of(layout);
    orvo_check(unsigned(main) <= FlexLayoutAlignSpaceBetween && unsigned(track_cross) <= FlexLayoutAlignSpaceBetween);
    // Cross placement positions items within one track, where the space-sharing values have no
    // meaning; main and track_cross take the full table.
    orvo_check(unsigned(cross) <= FlexLayoutAlignCenter);
    lv_obj_set_flex_align(obj, align_lut[main], align_lut[cross], align_lut[track_cross]);
}

void flex_layout_set_child_widget_grow(FlexLayout* layout, Widget* child, uint8_t grow) {
    lv_obj_t* obj = obj_of(layout);
    orvo_check(child);
    // Grow is a style stored on the child and read by its own parent, so writing it to a foreign
    // widget would change some other container.
    if(lv_obj_get_parent(&child->base) != obj) return;
    lv_obj_set_flex_grow(&child->base, grow);
}

} // extern "C"
