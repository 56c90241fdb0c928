// SummaryView widget.
#include "kivo_flow_widgets_internal.h"
#include "kivo_widget_internal.h"

#include <algorithm>

#include <core/check.h>

namespace {

using namespace kivo_widget;

SummaryView* of(void* obj) {
    return static_cast<SummaryView*>(obj);
}

void constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    SummaryView* view = of(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    view->row = flex(obj, LV_FLEX_FLOW_ROW);
    set_gradient(view->row, lv_color_hex(0x4F4B4B), lv_color_hex(0x2C2C2C), LV_GRAD_DIR_VER);
    lv_obj_set_style_radius(view->row, 2, 0);
    // Cuts the square elements at the ends to the row's rounded corners.
    lv_obj_set_style_clip_corner(view->row, true, 0);
    lv_obj_set_style_pad_all(view->row, 1, 0);
    // stop walks the element arrays only up to `count`, so zero here lets them stay unset until
    // the first sequence.
    view->count = 0;
    view->lit = -1;
    view->callback = nullptr;
    view->context = nullptr;
}

// Ends the sequence, which is keyed by the view, and the fade and flash of each element. It needs
// the old `count` and pointers, so it has to run before the row is emptied.
void stop(SummaryView* view) {
    lv_anim_delete(view, nullptr);
    for(uint32_t k = 0; k < view->count; k++) {
        lv_anim_delete(view->elements[k], nullptr);
        lv_anim_delete(view->flashes[k], nullptr);
    }
}

void fade_completed(lv_anim_t* a) {
    SummaryView* view = of(lv_anim_get_user_data(a));
    if(view->callback) view->callback(view->context);
}

void light(SummaryView* view, uint32_t k) {
    lv_anim_t fade = anim(view->elements[k], set_opa, LV_OPA_TRANSP, LV_OPA_COVER, SUMMARY_VIEW_FADE_MS);
    // Only the last element's fade carries the callback, so completion is reported when that
    // element is fully lit, 340 ms after it starts, and not when the sequence animation ends.
    if(k + 1 == view->count) {
        lv_anim_set_user_data(&fade, view);
        lv_anim_set_completed_cb(&fade, fade_completed);
    }
    lv_anim_start(&fade);
    lv_anim_t flash = anim(view->flashes[k], set_opa, LV_OPA_TRANSP, LV_OPA_COVER, SUMMARY_VIEW_FLASH_MS);
    // 170 ms up and 170 ms back down: the white flash is gone just as the 340 ms fade-in ends.
    lv_anim_set_reverse_duration(&flash, SUMMARY_VIEW_FLASH_MS);
    lv_anim_start(&flash);
}

/** The sequence's value is the last element to have started. */
void sequence_step(void* var, int32_t value) {
    SummaryView* view = of(var);
    // The value can skip numbers between two animation ticks, so this catches up: with `lit` at 2
    // and a value of 5 it lights 3, 4 and 5. A repeated value lights nothing, and the second test
    // keeps the index below `count`.
    while(view->lit < value && view->lit + 1 < static_cast<int32_t>(view->count)) {
        view->lit++;
        light(view, static_cast<uint32_t>(view->lit));
    }
}

} // namespace

extern "C" {

const lv_obj_class_t summary_view_lvgl_class =
    make_class(&widget_lvgl_class, constructor, nullptr, nullptr, "widget-summary-view", LV_SIZE_CONTENT,
               LV_SIZE_CONTENT, sizeof(SummaryView));

SummaryView* summary_view_alloc(Widget* parent) {
    orvo_check(parent);
    return of(create(&summary_view_lvgl_class, &parent->base));
}

void summary_view_free(SummaryView* view) {
    orvo_check(view);
    lv_obj_delete(&view->base.base);
}

Widget* summary_view_get_base(SummaryView* view) {
    orvo_check(view);
    return &view->base;
}

// The steps shrink as elements are added: 1 element takes 500 ms, 2 take 840, 3 take 1010, 4 take
// 1123, and from there each adds 85, up to 1633 for 10. Zero gives 500 as well.
uint32_t summary_view_sequence_duration(uint32_t elements) {
    uint32_t duration = SUMMARY_VIEW_BASE_DURATION_MS;
    for(uint32_t k = 1; k < elements; k++) duration += std::max(SUMMARY_VIEW_FADE_MS / k, SUMMARY_VIEW_STEP_MIN_MS);
    return duration;
}

void summary_view_set_cycles_count(SummaryView* view, uint32_t cycles) {
    orvo_check(view);
    stop(view);
    lv_obj_clean(view->row);
    view->count = std::min(cycles, SUMMARY_VIEW_MAX_ELEMENTS);
    view->lit = -1;
    // Also keeps the division below from dividing by zero. The callback runs inside this call, so
    // it has to be set beforehand to be told.
    if(view->count == 0) {
        if(view->callback) view->callback(view->context);
        return;
    }
    // Rounded down, so the elements may not fill the full 70: ten get 7 each, but three get 23 and
    // cover 69.
    const int32_t width = SUMMARY_VIEW_ELEMENTS_WIDTH / static_cast<int32_t>(view->count);
    for(uint32_t k = 0; k < view->count; k++) {
        lv_obj_t* element = plain(view->row);
        lv_obj_set_size(element, width, SUMMARY_VIEW_ELEMENT_HEIGHT);
        set_gradient(element, lv_color_hex(0xF4001D), lv_color_hex(0x580000), LV_GRAD_DIR_VER);
        set_opa(element, LV_OPA_TRANSP);
        lv_obj_t* flash = plain(element);
        lv_obj_set_size(flash, lv_pct(100), lv_pct(100));
        lv_obj_set_style_bg_color(flash, lv_color_white(), 0);
        lv_obj_set_style_bg_opa(flash, LV_OPA_COVER, 0);
        set_opa(flash, LV_OPA_TRANSP);
        view->elements[k] = element;
        view->flashes[k] = flash;
    }
    // Runs over element indices, 0 to count - 1, and sequence_step turns them into fades. It uses
    // the view's own address, which is also its LVGL object's, so deleting the widget ends it
    // without a destructor.
    lv_anim_t a =
        anim(view, sequence_step, 0, static_cast<int32_t>(view->count) - 1, summary_view_sequence_duration(view->count));
    lv_anim_set_delay(&a, SUMMARY_VIEW_START_DELAY_MS);
    // Ease-in moves the index slowly at first, so the later elements follow each other faster.
    lv_anim_set_path_cb(&a, lv_anim_path_ease_in);
    // With early apply, the start value 0 would reach sequence_step at once and light the first
    // element before the 500 ms delay.
    lv_anim_set_early_apply(&a, false);
    lv_anim_start(&a);
}

void summary_view_set_completed_callback(SummaryView* view, SummaryViewCompletedCallback callback, void* context) {
    orvo_check(view);
    view->callback = callback;
    view->context = context;
}

} // extern "C"
