/*
 * Draws a timer's picture from a preset as a stack of optional layers: background animation,
 * progress animation, mask and foreground image. Setting a preset either builds the layers at once
 * or first plays a transition animation alone, whose last frame report then builds them. Progress
 * slides the progress animation between the preset's two offsets. All paths share `current_preset`
 * and the child pointers, where null means the layer is absent, so progress set during a
 * transition has no effect.
 */
#include "kivo_widget_internal.h"
#include "timer_widgets.h"

#include <modules/anim_player.h>
#include <modules/image.h>

#include <core/check.h>

// `base` must stay the first member, since the LVGL object pointer is cast straight to this
// struct.
struct TimerIndicator {
    Widget base;
    AnimPlayer* bg_anim;
    AnimPlayer* progress_anim;
    Image* progress_mask;
    Image* fg_image;
    AnimPlayer* transition_anim;
    // Borrowed, not copied: it is read again when a transition ends and at each progress change,
    // so the preset must outlive its use here.
    const TimerIndicatorPreset* current_preset;
};

namespace {

constexpr int32_t kFrontHeight = 16;

void constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* indicator = reinterpret_cast<TimerIndicator*>(obj);
    // delete_children frees whatever is not null, so the pointers have to be cleared before the
    // first preset arrives.
    indicator->bg_anim = nullptr;
    indicator->progress_anim = nullptr;
    indicator->progress_mask = nullptr;
    indicator->fg_image = nullptr;
    indicator->transition_anim = nullptr;
    indicator->current_preset = nullptr;
    lv_obj_set_style_bg_opa(obj, LV_OPA_TRANSP, 0);
    lv_obj_set_style_border_width(obj, 0, 0);
    lv_obj_set_style_pad_all(obj, 0, 0);
}

TimerIndicator* checked(TimerIndicator* indicator) {
    orvo_check(indicator);
    return indicator;
}

void delete_children(TimerIndicator* indicator) {
    if(indicator->bg_anim) anim_player_free(indicator->bg_anim);
    if(indicator->progress_anim) anim_player_free(indicator->progress_anim);
    if(indicator->progress_mask) image_free(indicator->progress_mask);
    if(indicator->fg_image) image_free(indicator->fg_image);
    if(indicator->transition_anim) anim_player_free(indicator->transition_anim);
    // Clearing the pointers makes a repeated call harmless and lets timer_indicator_set_progress
    // see that there is nothing to move.
    indicator->bg_anim = indicator->progress_anim = indicator->transition_anim = nullptr;
    indicator->progress_mask = indicator->fg_image = nullptr;
}

// Rebuilds all layers from scratch. Creation order is drawing order: the mask multiplies what lies
// below it, so it must come after the background and progress, and before the foreground, which it
// would otherwise darken.
void apply_preset(TimerIndicator* indicator) {
    delete_children(indicator);
    const TimerIndicatorPreset* preset = indicator->current_preset;
    if(!preset) return;
    Widget* base = &indicator->base;
    if(preset->background_config.anim_path) {
        indicator->bg_anim = anim_player_alloc(base);
        anim_player_set_source(indicator->bg_anim, preset->background_config.anim_path);
    }
    if(preset->progress_config.anim_path) {
        indicator->progress_anim = anim_player_alloc(base);
        // Only the display's height shows; taller progress animations move through it.
        widget_set_max_size(anim_player_get_base(indicator->progress_anim), LV_COORD_MAX, kFrontHeight);
        anim_player_set_source_ex(indicator->progress_anim, preset->progress_config.anim_path,
                                  AnimPlayerOptionIntermediateInternalBuffer);
    }
    if(preset->progress_config.mask_path) {
        indicator->progress_mask = image_alloc(base);
        image_set_source(indicator->progress_mask, preset->progress_config.mask_path);
        widget_set_blend_mode(image_get_base(indicator->progress_mask), WidgetBlendModeMultiply);
    }
    if(preset->foreground_config.image_path) {
        indicator->fg_image = image_alloc(base);
        image_set_source(indicator->fg_image, preset->foreground_config.image_path);
    }
    // New layers begin at the start offset whatever progress was set before, so a caller in
    // mid-run has to set its progress again after the preset is applied.
    timer_indicator_set_progress(indicator, 0.0F);
}

void on_transition_frame(AnimPlayer* player, const AnimFileFrameInfo* info, void* context) {
    auto* indicator = static_cast<TimerIndicator*>(context);
    // An error ends the transition just like its last frame; otherwise a broken file would leave
    // the indicator without its preset.
    if(!(info->flags & (AnimFileFrameFlagFinished | AnimFileFrameFlagError))) return;
    anim_player_set_frame_callback(player, nullptr, nullptr);
    apply_preset(indicator); // deletes the player: its frame report is over
}

} // namespace

extern "C" {

const lv_obj_class_t timer_indicator_lvgl_class =
    kivo_widget::make_class(&widget_lvgl_class, constructor, nullptr, nullptr, "widget-timer-indicator",
                            LV_SIZE_CONTENT, LV_SIZE_CONTENT, sizeof(TimerIndicator));

TimerIndicator* timer_indicator_alloc(Widget* parent) {
    orvo_check(parent);
    return reinterpret_cast<TimerIndicator*>(kivo_widget::create(&timer_indicator_lvgl_class, &parent->base));
}

void timer_indicator_free(TimerIndicator* indicator) {
    lv_obj_delete(&checked(indicator)->base.base);
}

Widget* timer_indicator_get_base(TimerIndicator* indicator) {
    return &checked(indicator)->base;
}

void timer_indicator_set_preset(TimerIndicator* indicator, const TimerIndicatorPreset* preset,
                                const TimerIndicatorTransition* transition) {
    checked(indicator);
    if(!preset) return;
    // Stored before either path, because apply_preset reads it from here, now or at the end of the
    // transition.
    indicator->current_preset = preset;
    if(!transition || !transition->anim_path) {
        apply_preset(indicator);
        return;
    }
    // Also frees a transition still playing, so when presets follow each other quickly only the
    // latest one gets applied.
    delete_children(indicator);
    indicator->transition_anim = anim_player_alloc(&indicator->base);
    // The section is tried only if the source could be set. On failure apply_preset also frees the
    // player just created.
    if(!anim_player_set_source(indicator->transition_anim, transition->anim_path) ||
       !anim_player_set_section(indicator->transition_anim, AnimFilePlayFlagNone, "default")) {
        apply_preset(indicator); // nothing to play: straight to the preset
        return;
    }
    // Set before the start so that no frame report, the final one above all, can be missed.
    anim_player_set_frame_callback(indicator->transition_anim, on_transition_frame, indicator);
    anim_player_start(indicator->transition_anim);
}

// Maps progress linearly onto the offsets and does not clamp it, so values outside 0 to 1 run past
// the ends. From -72 to 0, a progress of 0.25 gives an offset of -54, and the player's window goes
// to +54.
void timer_indicator_set_progress(TimerIndicator* indicator, float progress) {
    checked(indicator);
    const TimerIndicatorPreset* preset = indicator->current_preset;
    // Nothing to move: no preset yet, a preset without a progress animation, or a transition still
    // playing.
    if(!preset || !indicator->progress_anim) return;
    const auto& config = preset->progress_config;
    const float start = static_cast<float>(config.start_offset_px);
    const float end = static_cast<float>(config.end_offset_px);
    // The picture is drawn `offset` pixels right (or down); the player takes the position of its
    // window over the picture, the opposite.
    const float offset = start + (end - start) * progress;
    switch(config.direction) {
    case TimerIndicatorProgressDirectionHorizontal:
        anim_player_set_offset(indicator->progress_anim, -offset, 0.0F);
        break;
    case TimerIndicatorProgressDirectionVertical:
        anim_player_set_offset(indicator->progress_anim, 0.0F, -offset);
        break;
    // An unknown direction stops the system, though only for presets that have a progress
    // animation. As apply_preset calls this function, it happens as soon as the layers are built.
    default:
        orvo_crash("Invalid TimerIndicatorProgressDirection value");
    }
}

} // extern "C"
