// Label extensions: scroll speed in pixels per minute and a line limit.
#include "lv_label_ext.h"

#include <core/check.h>

namespace {

// Blank space scrolled after the text of a circular scroll, in widths of the space character.
constexpr uint32_t kScrollGapSpaces = 3;

} // namespace

extern "C" void lv_label_ext_set_anim_speed(lv_obj_t* label, uint32_t px_per_min) {
    LV_ASSERT_NULL(label);
    orvo_check(px_per_min != 0);
    const lv_font_t* font = lv_obj_get_style_text_font(label, LV_PART_MAIN);
    const uint64_t space = font ? lv_font_get_glyph_width(font, ' ', ' ') : 0;
    const int32_t text_width = lv_obj_get_self_width(label);
    const uint64_t distance = static_cast<uint64_t>(text_width > 0 ? text_width : 0) + kScrollGapSpaces * space;
    const uint64_t duration = distance * 60000U / px_per_min;
    const uint32_t duration_ms = duration > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(duration);
    if(duration_ms == lv_obj_get_style_anim_duration(label, LV_PART_MAIN)) return;
    lv_obj_set_style_anim_duration(label, duration_ms, LV_PART_MAIN);
    // A scroll already running takes the new duration on this event.
    lv_obj_send_event(label, LV_EVENT_STYLE_CHANGED, nullptr);
}

extern "C" void lv_label_ext_set_max_lines(lv_obj_t* label, uint32_t lines) {
    LV_ASSERT_NULL(label);
    orvo_check(lines != 0);
    const lv_font_t* font = lv_obj_get_style_text_font(label, LV_PART_MAIN);
    const int32_t line_height = font ? lv_font_get_line_height(font) : 0;
    const int32_t line_space = lv_obj_get_style_text_line_space(label, LV_PART_MAIN);
    const int32_t n = static_cast<int32_t>(lines);
    lv_obj_set_style_max_height(label, n * line_height + (n - 1) * line_space, LV_PART_MAIN);
}
