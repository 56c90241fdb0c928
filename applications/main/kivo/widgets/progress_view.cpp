// ProgressView widget.
#include "kivo_flow_widgets_internal.h"
#include "kivo_widget_internal.h"

#include <algorithm>
#include <iterator>

#include <core/check.h>

namespace {

using namespace kivo_widget;

ProgressView* of(void* obj) {
    return static_cast<ProgressView*>(obj);
}

struct BarWidths {
    int32_t work;
    int32_t rest;
};
constexpr BarWidths kWidths[] = {{72, 0}, {31, 8}, {18, 7}, {12, 6}, {8, 6}, {7, 4}, {6, 3}};

void constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    ProgressView* view = of(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    view->row = flex(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_style_pad_column(view->row, PROGRESS_VIEW_BAR_GAP, 0);
    view->blink_bar = nullptr;
}

void stop_animations(ProgressView* view) {
    lv_anim_delete(view->row, nullptr);
    lv_anim_delete(view, nullptr);
    const uint32_t count = lv_obj_get_child_count(view->row);
    for(uint32_t i = 0; i < count; i++) {
        lv_obj_t* bar = lv_obj_get_child(view->row, static_cast<int32_t>(i));
        if(lv_obj_get_child_count(bar) > 0) lv_anim_delete(lv_obj_get_child(bar, 0), nullptr);
    }
}

bool is_work(uint32_t k) {
    return k % 2 == 0;
}

/** Blink value 0: grey; 255: the highlight colours. */
void blink_step(void* var, int32_t v) {
    ProgressView* view = of(var);
    if(!view->blink_bar) return;
    const lv_color_t grey = lv_color_hex(PROGRESS_VIEW_GREY);
    const auto mix = static_cast<uint8_t>(v);
    lv_obj_set_style_bg_color(view->blink_bar, lv_color_mix(view->blink_top, grey, mix), 0);
    lv_obj_set_style_bg_grad_color(view->blink_bar, lv_color_mix(view->blink_bottom, grey, mix), 0);
}

/** The rise and the fall of the blink take different curves. */
int32_t blink_path(const lv_anim_t* a) {
    if(a->duration <= 0) return a->end_value;
    const int32_t t = lv_map(a->act_time, 0, a->duration, 0, LV_BEZIER_VAL_MAX);
    const int32_t step =
        a->reverse_play_in_progress
            ? lv_cubic_bezier(t, LV_BEZIER_VAL_FLOAT(0.2), 0, LV_BEZIER_VAL_FLOAT(0.7), LV_BEZIER_VAL_MAX)
            : lv_cubic_bezier(t, LV_BEZIER_VAL_FLOAT(0.7), 0, LV_BEZIER_VAL_FLOAT(0.2), LV_BEZIER_VAL_MAX);
    return a->start_value + (((a->end_value - a->start_value) * step) >> LV_BEZIER_VAL_SHIFT);
}

void set_width_pct(void* obj, int32_t v) {
    lv_obj_set_width(static_cast<lv_obj_t*>(obj), lv_pct(v));
}

/** A grey cover over the bar that shrinks to its right edge. */
void grow(lv_obj_t* bar) {
    lv_obj_t* cover = plain(bar);
    lv_obj_set_height(cover, lv_pct(100));
    lv_obj_set_width(cover, lv_pct(100));
    lv_obj_set_align(cover, LV_ALIGN_RIGHT_MID);
    set_gradient(cover, lv_color_hex(PROGRESS_VIEW_COVER_LIGHT), lv_color_hex(PROGRESS_VIEW_GREY), LV_GRAD_DIR_HOR);
    lv_anim_t a = anim(cover, set_width_pct, 100, 0, PROGRESS_VIEW_GROW_MS);
    lv_anim_set_delay(&a, PROGRESS_VIEW_GROW_DELAY_MS);
    lv_anim_start(&a);
}

} // namespace

extern "C" {

const lv_obj_class_t progress_view_lvgl_class =
    make_class(&widget_lvgl_class, constructor, nullptr, nullptr, "widget-progress-view", LV_PCT(100), LV_SIZE_CONTENT,
               sizeof(ProgressView));

ProgressView* progress_view_alloc(Widget* parent) {
    orvo_check(parent);
    return of(create(&progress_view_lvgl_class, &parent->base));
}

void progress_view_free(ProgressView* view) {
    orvo_check(view);
    lv_obj_delete(&view->base.base);
}

Widget* progress_view_get_base(ProgressView* view) {
    orvo_check(view);
    return &view->base;
}

void progress_view_bar_widths(uint32_t cycles, int32_t* work_width, int32_t* rest_width) {
    orvo_check(cycles >= 1);
    const BarWidths& w = kWidths[std::min<size_t>(cycles, std::size(kWidths)) - 1];
    if(work_width) *work_width = w.work;
    if(rest_width) *rest_width = w.rest;
}

void progress_view_set_progress(ProgressView* view, uint32_t index, uint32_t cycles, bool highlight_next) {
    orvo_check(view);
    orvo_check(cycles >= 1);
    stop_animations(view);
    lv_obj_clean(view->row);
    view->blink_bar = nullptr;
    set_translate_x(view->row, 0);

    int32_t work_width = 0;
    int32_t rest_width = 0;
    progress_view_bar_widths(cycles, &work_width, &rest_width);
    const uint32_t bars = 2 * cycles - 1;
    const lv_color_t grey = lv_color_hex(PROGRESS_VIEW_GREY);
    for(uint32_t k = 0; k < bars; k++) {
        lv_obj_t* bar = plain(view->row);
        lv_obj_set_size(bar, is_work(k) ? work_width : rest_width, PROGRESS_VIEW_BAR_HEIGHT);
        lv_obj_set_style_radius(bar, 1, 0);
        lv_obj_set_style_clip_corner(bar, true, 0);
        if(k <= index) {
            lv_color_t top = lv_color_hex(is_work(k) ? PROGRESS_VIEW_WORK_TOP : PROGRESS_VIEW_REST_TOP);
            lv_color_t bottom = lv_color_hex(is_work(k) ? PROGRESS_VIEW_WORK_BOTTOM : PROGRESS_VIEW_REST_BOTTOM);
            if(highlight_next) {
                top = lv_color_darken(top, 127);
                bottom = lv_color_darken(bottom, 127);
            }
            set_gradient(bar, top, bottom, LV_GRAD_DIR_VER);
            if(!highlight_next && k == index) grow(bar);
        } else {
            set_gradient(bar, grey, grey, LV_GRAD_DIR_VER);
            if(highlight_next && k == index + 1) {
                view->blink_bar = bar;
                view->blink_top =
                    lv_color_hex(is_work(k) ? PROGRESS_VIEW_WORK_HIGHLIGHT_TOP : PROGRESS_VIEW_REST_HIGHLIGHT_TOP);
                view->blink_bottom =
                    lv_color_hex(is_work(k) ? PROGRESS_VIEW_WORK_HIGHLIGHT_BOTTOM : PROGRESS_VIEW_REST_HIGHLIGHT_BOTTOM);
                lv_anim_t a = anim(view, blink_step, 0, 255, PROGRESS_VIEW_BLINK_RISE_MS);
                // Grey for a second before every rise: one blink each 3 s, in step with the prompt.
                lv_anim_set_delay(&a, PROGRESS_VIEW_BLINK_DELAY_MS);
                lv_anim_set_repeat_delay(&a, PROGRESS_VIEW_BLINK_DELAY_MS);
                lv_anim_set_reverse_duration(&a, PROGRESS_VIEW_BLINK_FALL_MS);
                lv_anim_set_repeat_count(&a, LV_ANIM_REPEAT_INFINITE);
                lv_anim_set_path_cb(&a, blink_path);
                lv_anim_start(&a);
            }
        }
    }

    if(index > PROGRESS_VIEW_SCROLL_FROM_INDEX) {
        // Keep the bar a little ahead of the position in view: its right edge at the view's right.
        const uint32_t target = std::min(index + PROGRESS_VIEW_SCROLL_LOOKAHEAD, bars - 1);
        int32_t right = 0;
        for(uint32_t k = 0; k <= target; k++) right += (is_work(k) ? work_width : rest_width) + (k ? 1 : 0);
        lv_obj_update_layout(&view->base.base);
        const int32_t shift = std::max<int32_t>(0, right - lv_obj_get_content_width(&view->base.base));
        if(highlight_next) {
            set_translate_x(view->row, -shift);
        } else {
            lv_anim_t a = anim(view->row, set_translate_x, 0, -shift, PROGRESS_VIEW_SCROLL_MS);
            lv_anim_set_delay(&a, PROGRESS_VIEW_SCROLL_DELAY_MS);
            lv_anim_set_path_cb(&a, lv_anim_path_ease_out);
            lv_anim_start(&a);
        }
    }
}

} // extern "C"
