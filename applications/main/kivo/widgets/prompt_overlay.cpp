// PromptOverlay widget.
#include "kivo_flow_widgets_internal.h"
#include "kivo_widget_internal.h"

#include <modules/anim_player.h>

#include <iterator>

#include <core/check.h>

namespace {

using namespace kivo_widget;

// One downward offset per wave frame: 0 for frames 0-1, 1 for 2-5, 2 for 6-7, 1 for 8-11, 0 for
// 12-23 and 1 for 24-29. The table ends on 1, so the target comes back to rest only because
// on_frame resets it when the wave finishes.
constexpr int8_t kOffsets[30] = {0, 0, 1, 1, 1, 1, 2, 2, 1, 1, 1, 1, 0, 0, 0,
                                 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1};
// 3000 / 1000 gives three steps: 0 starts the wave, 1 runs the callback, 2 does nothing. The
// division is whole, so the cycle should stay a multiple of the step.
constexpr uint32_t kStepsPerCycle = PROMPT_OVERLAY_CYCLE_MS / PROMPT_OVERLAY_STEP_MS;

bool input(Widget* widget, const InputEvent* event);
const WidgetClassData kData = {input, {nullptr, nullptr}, nullptr};

// LVGL passes the object as lv_obj_t*, and the cast works because the base widget sits at the very
// start of PromptOverlay.
PromptOverlay* of(void* obj) {
    return static_cast<PromptOverlay*>(obj);
}

void move_target(PromptOverlay* overlay, int32_t offset) {
    if(overlay->target) set_translate_y(overlay->target, offset);
}

/** Between waves the player rests on its "idle" section and is hidden, so nothing of the wave
 * shows whatever the file's idle frames hold. */
void rest(PromptOverlay* overlay) {
    // Cleared before the player is touched, so that on_frame ignores frames of the idle section.
    // The target is not moved here; callers do that themselves.
    overlay->is_waving = false;
    anim_player_set_section(overlay->wave, AnimFilePlayFlagLoop, "idle");
    anim_player_pause(overlay->wave);
    widget_set_visible(anim_player_get_base(overlay->wave), false);
}

// Moves the target in time with the frames the player reports, not with the timer. While Start is
// held the reports are ignored, or a late frame would undo the pressed offset.
void on_frame(AnimPlayer*, const AnimFileFrameInfo* info, void* context) {
    PromptOverlay* overlay = of(context);
    if(!overlay->is_waving || overlay->is_pressed) return;
    if(info->flags & AnimFileFrameFlagFinished) {
        rest(overlay);
        move_target(overlay, 0);
    } else {
        move_target(overlay, prompt_overlay_offset_for_frame(info->index));
    }
}

void on_step(lv_timer_t* timer) {
    PromptOverlay* overlay = of(lv_timer_get_user_data(timer));
    // The step to run is read before the counter moves on, so the order is 0, 1, 2, 0 and the
    // callback already finds the counter advanced.
    const uint32_t step = overlay->step;
    overlay->step = (overlay->step + 1) % kStepsPerCycle;
    if(step == 0) {
        overlay->is_waving = true;
        widget_set_visible(anim_player_get_base(overlay->wave), true);
        // Played without the loop flag, unlike the idle section, so that it ends and on_frame gets
        // its finished flag.
        anim_player_set_section(overlay->wave, AnimFilePlayFlagNone, "default");
        anim_player_start(overlay->wave);
    } else if(step == 1) {
        if(overlay->callback) overlay->callback(overlay->context);
    }
}

// Used on release: the timer was paused by the press, and resetting it makes the next wave start a
// full step (1000 ms) later, however long the key was held.
void restart_cycle(PromptOverlay* overlay) {
    overlay->step = 0;
    lv_timer_set_period(overlay->cycle_timer, PROMPT_OVERLAY_STEP_MS);
    lv_timer_reset(overlay->cycle_timer);
    lv_timer_resume(overlay->cycle_timer);
}

void constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    PromptOverlay* overlay = of(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    overlay->target = nullptr;
    overlay->callback = nullptr;
    overlay->context = nullptr;
    overlay->is_pressed = false;
    overlay->is_waving = false;
    overlay->wave = anim_player_alloc(&overlay->base);
    widget_set_blend_mode(anim_player_get_base(overlay->wave), WidgetBlendModeAdditive);
    anim_player_set_source(overlay->wave, PROMPT_OVERLAY_WAVE_PATH);
    anim_player_set_frame_callback(overlay->wave, on_frame, overlay);
    // Needs the player created above, and puts the overlay in the same hidden state as between
    // waves.
    rest(overlay);
    overlay->cycle_timer = lv_timer_create(on_step, PROMPT_OVERLAY_FIRST_CYCLE_DELAY_MS, overlay);
    overlay->step = 0;
    lv_timer_set_period(overlay->cycle_timer, PROMPT_OVERLAY_STEP_MS);
}

void destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    PromptOverlay* overlay = of(obj);
    // The timer is not a child object, so deleting the widget does not remove it; left running, it
    // would call on_step with a freed overlay.
    lv_timer_delete(overlay->cycle_timer);
}

bool input(Widget* widget, const InputEvent* event) {
    PromptOverlay* overlay = of(widget);
    if(event->key != InputKeyStart) return false;
    if(event->type == InputTypePress) {
        overlay->is_pressed = true;
        // A press in mid-wave drops that wave and stops the cycle; since rest leaves the target
        // where the last frame put it, the pressed offset is set afterwards.
        rest(overlay);
        lv_timer_pause(overlay->cycle_timer);
        move_target(overlay, PROMPT_OVERLAY_PRESSED_OFFSET);
        return true;
    }
    if(event->type == InputTypeRelease) {
        overlay->is_pressed = false;
        move_target(overlay, 0);
        restart_cycle(overlay);
        return true;
    }
    return false; // the short press goes on to the scene
}

} // namespace

extern "C" {

const lv_obj_class_t prompt_overlay_lvgl_class =
    make_class(&widget_lvgl_class, constructor, destructor, &kData, "widget-prompt-overlay", LV_SIZE_CONTENT,
               LV_SIZE_CONTENT, sizeof(PromptOverlay));

PromptOverlay* prompt_overlay_alloc(Widget* parent) {
    orvo_check(parent);
    return of(create(&prompt_overlay_lvgl_class, &parent->base));
}

void prompt_overlay_free(PromptOverlay* overlay) {
    orvo_check(overlay);
    lv_obj_delete(&overlay->base.base);
}

Widget* prompt_overlay_get_base(PromptOverlay* overlay) {
    orvo_check(overlay);
    return &overlay->base;
}

void prompt_overlay_set_animation_target(PromptOverlay* overlay, Widget* widget) {
    orvo_check(overlay);
    // Puts the old target back in place before it is forgotten, so it must still exist at this
    // point. The new one moves at the next wave frame or Start key event.
    move_target(overlay, 0);
    overlay->target = widget;
}

void prompt_overlay_set_callback(PromptOverlay* overlay, PromptOverlayCallback callback, void* context) {
    orvo_check(overlay);
    overlay->callback = callback;
    overlay->context = context;
}

int32_t prompt_overlay_offset_for_frame(size_t frame) {
    // A wave longer than the table is allowed: frame 6 gives 2, frame 30 and later give 0.
    return frame < std::size(kOffsets) ? kOffsets[frame] : 0;
}

} // extern "C"
