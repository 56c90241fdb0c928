// OverviewLabel widget.
#include "kivo_flow_widgets_internal.h"
#include "kivo_widget_internal.h"

#include <cstdio>

#include <core/check.h>
#include <core/record.h>
#include <font_registry/font_registry.h>

namespace {

using namespace kivo_widget;

OverviewLabel* of(void* obj) {
    return static_cast<OverviewLabel*>(obj);
}

void make_column(OverviewLabel* label, OverviewLabelColumn* column, const char* caption, uint32_t color) {
    column->box = flex(label->row, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_height(column->box, lv_pct(100));
    lv_obj_set_flex_grow(column->box, 1);
    lv_obj_set_flex_align(column->box, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_top(column->box, 1, 0);
    column->caption_color = lv_color_hex(color);
    column->caption = lv_label_create(column->box);
    lv_label_set_text(column->caption, caption);
    lv_obj_set_style_text_font(column->caption, label->caption_font, 0);
    lv_obj_set_height(column->caption, 5);
    lv_obj_set_style_text_color(column->caption, lv_color_hex(OVERVIEW_LABEL_GREY), 0);
    column->duration = lv_label_create(column->box);
    lv_label_set_text(column->duration, "");
    lv_obj_set_style_text_font(column->duration, lv_theme_get_font_large(column->duration), 0);
    lv_obj_set_style_text_color(column->duration, lv_color_hex(OVERVIEW_LABEL_GREY), 0);
}

void constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    OverviewLabel* label = of(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    label->font_registry = static_cast<FontRegistry*>(orvo_record_open(RECORD_FONT_REGISTRY));
    label->caption_font = font_registry_load_font(label->font_registry, OVERVIEW_LABEL_CAPTION_FONT);
    label->row = plain(obj);
    lv_obj_set_size(label->row, lv_pct(100), lv_pct(100));
    lv_obj_set_flex_flow(label->row, LV_FLEX_FLOW_ROW);
    make_column(label, &label->columns[0], "WORK", OVERVIEW_LABEL_WORK_COLOR);
    make_column(label, &label->columns[1], "REST", OVERVIEW_LABEL_REST_COLOR);
}

void destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    OverviewLabel* label = of(obj);
    for(OverviewLabelColumn& column : label->columns) lv_anim_delete(&column, nullptr);
    if(label->caption_font) font_registry_unload_font(label->font_registry, label->caption_font);
    orvo_record_close(RECORD_FONT_REGISTRY);
}

/** 0: grey, 255: the caption's colour and white. */
void flash_step(void* var, int32_t v) {
    OverviewLabelColumn* column = static_cast<OverviewLabelColumn*>(var);
    const lv_color_t grey = lv_color_hex(OVERVIEW_LABEL_GREY);
    const auto mix = static_cast<uint8_t>(v);
    lv_obj_set_style_text_color(column->caption, lv_color_mix(column->caption_color, grey, mix), 0);
    lv_obj_set_style_text_color(column->duration, lv_color_mix(lv_color_white(), grey, mix), 0);
}

} // namespace

extern "C" {

const lv_obj_class_t overview_label_lvgl_class =
    make_class(&widget_lvgl_class, constructor, destructor, nullptr, "widget-overview-label", LV_PCT(100), LV_PCT(100),
               sizeof(OverviewLabel));

OverviewLabel* overview_label_alloc(Widget* parent) {
    orvo_check(parent);
    return of(create(&overview_label_lvgl_class, &parent->base));
}

void overview_label_free(OverviewLabel* label) {
    orvo_check(label);
    lv_obj_delete(&label->base.base);
}

Widget* overview_label_get_base(OverviewLabel* label) {
    orvo_check(label);
    return &label->base;
}

void overview_label_format_minutes(char* out, size_t size, uint32_t minutes) {
    orvo_check(out);
    const unsigned long m = minutes;
    if(m < 60) {
        snprintf(out, size, "%lum", m);
    } else if(m % 60 == 0) {
        snprintf(out, size, "%luh", m / 60);
    } else {
        snprintf(out, size, "%lu:%02lu", m / 60, m % 60);
    }
}

void overview_label_set_intervals(OverviewLabel* label, uint32_t work_minutes, uint32_t rest_minutes) {
    orvo_check(label);
    const uint32_t minutes[2] = {work_minutes, rest_minutes};
    for(size_t i = 0; i < 2; i++) {
        OverviewLabelColumn& column = label->columns[i];
        char text[16];
        overview_label_format_minutes(text, sizeof(text), minutes[i]);
        lv_label_set_text(column.duration, text);
        flash_step(&column, 0);
        lv_anim_t a = anim(&column, flash_step, 0, 255, OVERVIEW_LABEL_FLASH_IN_MS);
        lv_anim_set_delay(&a, OVERVIEW_LABEL_FLASH_DELAY_MS);
        lv_anim_set_reverse_delay(&a, OVERVIEW_LABEL_FLASH_HOLD_MS);
        lv_anim_set_reverse_duration(&a, OVERVIEW_LABEL_FLASH_OUT_MS);
        lv_anim_start(&a);
    }
}

} // extern "C"
