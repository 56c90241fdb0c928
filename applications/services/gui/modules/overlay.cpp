// OverlapFader and TransitionOverlay widgets.
#include "overlay.h"
#include "widget_module_internal.h"

#include <core/check.h>

// Two independent widgets live here. The fader places a black gradient beside a target and,
// because the target may still move, waits on the target's nearest ancestor with a layout to align
// once more. The overlay is used in order: a preset, then show, which captures the display, then
// start, which runs animations with the overlay as their variable. In the first half the colour or
// mask builds up over the snapshot; at the turning point the snapshot is hidden, and the second
// half uncovers the screen beneath. The completion callback hides the overlay, after which start
// does nothing until the next show.
struct OverlapFader {
    Widget base;
    // Borrowed pointer, used again when the pending layout event arrives, so the target must live
    // at least until then.
    lv_obj_t* target;
    // Non-null only while layout_changed is registered on that object; it is both the flag and the
    // handle for removing the callback.
    lv_obj_t* layout_parent;
    // The style property keeps a pointer to this descriptor, not a copy, so it has to live as long
    // as the widget does.
    lv_grad_dsc_t gradient_dscriptor;
    lv_align_t alignment;
};

struct TransitionOverlay {
    Widget base;
    SnapImage* snap;
    AnimPlayer* mask;
    // Plain object filled with the preset's colour; its background opacity is what the fade
    // animates.
    lv_obj_t* color;
    // Borrowed, may be null; moved together with the snapshot by press_exec and put back to 0, 0
    // by reset.
    Widget* press_widget;
    TransitionOverlayPreset preset;
};

namespace {

struct SideConfiguration {
    lv_align_t alignment;
    lv_grad_dir_t direction;
    lv_opa_t start_opa;
    lv_opa_t end_opa;
};

// Indexed by OverlapFaderSide, so the rows must follow the enum's order: left, right, top, bottom.
// Gradients run left to right or top to bottom, and the opaque end is the one touching the target.
// For the left side the strip's right edge meets the target, so it goes from transparent to
// covering.
const SideConfiguration side_configurations[] = {
    {LV_ALIGN_OUT_LEFT_MID, LV_GRAD_DIR_HOR, LV_OPA_TRANSP, LV_OPA_COVER},
    {LV_ALIGN_OUT_RIGHT_MID, LV_GRAD_DIR_HOR, LV_OPA_COVER, LV_OPA_TRANSP},
    {LV_ALIGN_OUT_TOP_MID, LV_GRAD_DIR_VER, LV_OPA_TRANSP, LV_OPA_COVER},
    {LV_ALIGN_OUT_BOTTOM_MID, LV_GRAD_DIR_VER, LV_OPA_COVER, LV_OPA_TRANSP},
};

void layout_changed(lv_event_t* event);

// Matches on callback and user data together, so other faders waiting on the same ancestor keep
// their registrations. Clearing the pointer makes a second call do nothing.
void remove_layout_callback(OverlapFader* fader) {
    if(fader->layout_parent) {
        lv_obj_remove_event_cb_with_user_data(fader->layout_parent, layout_changed, fader);
        fader->layout_parent = nullptr;
    }
}

// Works once per overlap_fader_align_to: lv_obj_align_to computes a fixed position from the
// current coordinates, so it is repeated after the layout has moved the target, then the callback
// removes itself.
void layout_changed(lv_event_t* event) {
    OverlapFader* fader = static_cast<OverlapFader*>(lv_event_get_user_data(event));
    lv_obj_align_to(&fader->base.base, fader->target, fader->alignment, 0, 0);
    remove_layout_callback(fader);
}

void fader_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    OverlapFader* fader = reinterpret_cast<OverlapFader*>(obj);
    // A floating object is left out of the parent's layout and scrolling, so the strip takes no
    // room among the siblings.
    lv_obj_add_flag(obj, LV_OBJ_FLAG_FLOATING);
    lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, 0);
    fader->target = nullptr;
    fader->layout_parent = nullptr;
    fader->gradient_dscriptor = lv_grad_dsc_t{};
    fader->alignment = LV_ALIGN_DEFAULT;
}

// A fader deleted before the awaited layout must unregister, otherwise the ancestor would call
// layout_changed with a freed fader.
void fader_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    remove_layout_callback(reinterpret_cast<OverlapFader*>(obj));
}

// ---- TransitionOverlay ----

void overlay_constructor(const lv_obj_class_t*, lv_obj_t* obj);

TransitionOverlay* checked(TransitionOverlay* overlay) {
    orvo_check(overlay);
    return overlay;
}

// The cast relies on SnapImage beginning with its Widget.
void set_snapshot_visible(TransitionOverlay* overlay, bool visible) {
    widget_set_visible(reinterpret_cast<Widget*>(overlay->snap), visible);
}

void fade_exec(void* var, int32_t value) {
    TransitionOverlay* overlay = static_cast<TransitionOverlay*>(var);
    lv_obj_set_style_bg_opa(overlay->color, lv_opa_t(value), 0);
    // 255 is reached at the end of the fade-in. From here on the colour layer thins out over the
    // live screen instead of the frozen picture.
    if(value == 255) set_snapshot_visible(overlay, false);
}

// The animation runs 0 to 1 and back with whole numbers, so it serves as a timer: the value
// becomes 1 only when in_ms has passed, and that is when the snapshot goes. The mask's pictures
// come from the player itself.
void mask_exec(void* var, int32_t value) {
    if(value == 1) set_snapshot_visible(static_cast<TransitionOverlay*>(var), false);
}

void press_exec(void* var, int32_t value) {
    TransitionOverlay* overlay = static_cast<TransitionOverlay*>(var);
    lv_obj_set_y(reinterpret_cast<lv_obj_t*>(overlay->snap), value);
    // Both get the same y, so the live widget is already in step with the frozen picture when the
    // snapshot disappears.
    if(overlay->press_widget) lv_obj_set_y(&overlay->press_widget->base, value);
}

// Runs after the playback half. The snapshot is made visible again inside the overlay before the
// overlay as a whole is hidden, ready for the next show.
void transition_completed(lv_anim_t* anim) {
    TransitionOverlay* overlay = static_cast<TransitionOverlay*>(anim->var);
    set_snapshot_visible(overlay, true);
    widget_set_visible(&overlay->base, false);
}

void reset(TransitionOverlay* overlay) {
    // A null exec callback matches every animation of this overlay: fade, mask timer and press
    // together.
    lv_anim_delete(overlay, nullptr);
    anim_player_pause(overlay->mask);
    anim_player_set_section(overlay->mask, AnimFilePlayFlagNone, ANIM_FILE_DEFAULT_SECTION);
    if(overlay->press_widget) lv_obj_set_pos(&overlay->press_widget->base, 0, 0);
    lv_obj_set_pos(reinterpret_cast<lv_obj_t*>(overlay->snap), 0, 0);
}

// Animates from 0 to the given value in in_ms and back to 0 in out_ms. LVGL identifies an
// animation by variable and exec callback, so the press effect can run beside a fade or mask on
// the same overlay.
void start_anim(TransitionOverlay* overlay, lv_anim_exec_xcb_t exec, int32_t to, uint32_t in_ms, uint32_t out_ms,
                lv_anim_path_cb_t path, lv_anim_completed_cb_t completed) {
    lv_anim_t anim;
    lv_anim_init(&anim);
    lv_anim_set_var(&anim, overlay);
    lv_anim_set_exec_cb(&anim, exec);
    lv_anim_set_values(&anim, 0, to);
    lv_anim_set_duration(&anim, in_ms);
    lv_anim_set_playback_duration(&anim, out_ms);
    lv_anim_set_path_cb(&anim, path);
    if(completed) lv_anim_set_completed_cb(&anim, completed);
    lv_anim_start(&anim);
}

} // namespace

extern "C" {

const lv_obj_class_t overlap_fader_lvgl_class =
    widget_module::make_class(&widget_lvgl_class, fader_constructor, fader_destructor, nullptr, nullptr,
                              "overlap-fader", LV_PCT(100), LV_PCT(100), sizeof(OverlapFader));
const lv_obj_class_t transition_overlay_lvgl_class =
    widget_module::make_class(&widget_lvgl_class, overlay_constructor, nullptr, nullptr, nullptr,
                              "widget-transition-overlay", LV_PCT(100), LV_PCT(100), sizeof(TransitionOverlay));

OverlapFader* overlap_fader_alloc(Widget* parent) {
    orvo_check(parent);
    return reinterpret_cast<OverlapFader*>(widget_module::create(&overlap_fader_lvgl_class, &parent->base));
}

Widget* overlap_fader_get_base(OverlapFader* fader) {
    orvo_check(fader);
    return &fader->base;
}

void overlap_fader_align_to(OverlapFader* fader, lv_obj_t* target, OverlapFaderSide side) {
    orvo_check(fader);
    orvo_check(target);
    orvo_check(unsigned(side) <= OverlapFaderSideBottom);
    // A registration left from an earlier target has to go first, since layout_parent can remember
    // only one ancestor.
    remove_layout_callback(fader);
    fader->target = target;
    const SideConfiguration& row = side_configurations[side];
    fader->alignment = row.alignment;
    lv_grad_dsc_t& grad = fader->gradient_dscriptor;
    grad.stops[0] = lv_grad_stop_t{lv_color_black(), row.start_opa, 0};
    grad.stops[1] = lv_grad_stop_t{lv_color_black(), row.end_opa, 255};
    grad.stops_count = 2;
    grad.dir = row.direction;
    lv_obj_set_style_bg_grad(&fader->base.base, &grad, 0);
    lv_obj_align_to(&fader->base.base, target, row.alignment, 0, 0);
    // Starts at the target's parent and stops at the first ancestor with a layout. If there is
    // none, the alignment just made is final.
    for(lv_obj_t* up = lv_obj_get_parent(target); up; up = lv_obj_get_parent(up)) {
        if(lv_obj_get_style_layout(up, LV_PART_MAIN) != LV_LAYOUT_NONE) {
            fader->layout_parent = up;
            lv_obj_add_event_cb(up, layout_changed, LV_EVENT_LAYOUT_CHANGED, fader);
            break;
        }
    }
}

TransitionOverlay* transition_overlay_alloc(Widget* parent) {
    orvo_check(parent);
    return reinterpret_cast<TransitionOverlay*>(widget_module::create(&transition_overlay_lvgl_class, &parent->base));
}

void transition_overlay_free(TransitionOverlay* overlay) {
    // The animations hold the overlay as their variable, so they are ended before its memory is
    // released.
    lv_anim_delete(checked(overlay), nullptr);
    lv_obj_delete(&overlay->base.base);
}

Widget* transition_overlay_get_base(TransitionOverlay* overlay) {
    return &checked(overlay)->base;
}

void transition_overlay_set_preset(TransitionOverlay* overlay, const TransitionOverlayPreset* preset) {
    checked(overlay);
    orvo_check(preset);
    // The struct is copied, so the caller's preset may go out of scope; only the mask's path
    // string must stay alive.
    overlay->preset = *preset;
    if(preset->type == TransitionOverlayTypeColor) {
        const Color c = preset->mask.color;
        lv_obj_set_style_bg_color(overlay->color, lv_color_make(c.r, c.g, c.b), 0);
    } else {
        orvo_check(preset->type == TransitionOverlayTypeMask);
        orvo_check(preset->mask.file_path);
        anim_player_set_source(overlay->mask, preset->mask.file_path);
        anim_player_pause(overlay->mask);
    }
}

void transition_overlay_set_pressed_widget(TransitionOverlay* overlay, Widget* widget) {
    checked(overlay)->press_widget = widget;
}

void transition_overlay_show(TransitionOverlay* overlay) {
    // Comes before the capture, so that a widget still shifted by an earlier press effect is back
    // at 0, 0 when the picture is taken.
    reset(checked(overlay));
    snap_image_capture_display(overlay->snap);
    // Colour and mask stay hidden between show and start, which leaves the snapshot alone to cover
    // the screen while it is rebuilt.
    lv_obj_add_flag(overlay->color, LV_OBJ_FLAG_HIDDEN);
    widget_set_visible(anim_player_get_base(overlay->mask), false);
    widget_set_visible(&overlay->base, true);
}

void transition_overlay_start(TransitionOverlay* overlay) {
    if(!widget_is_visible(&checked(overlay)->base)) return;
    const TransitionOverlayPreset& p = overlay->preset;
    if(p.type == TransitionOverlayTypeColor) {
        static const lv_blend_mode_t kModes[] = {LV_BLEND_MODE_NORMAL, LV_BLEND_MODE_MULTIPLY, LV_BLEND_MODE_ADDITIVE};
        // The blend mode indexes kModes, so it is checked before use.
        orvo_check(unsigned(p.blend_mode) <= TransitionOverlayBlendModeAdd);
        lv_obj_set_style_blend_mode(overlay->color, kModes[p.blend_mode], 0);
        // Made transparent before it is unhidden, so no opacity left from an earlier run can flash
        // up.
        lv_obj_set_style_bg_opa(overlay->color, LV_OPA_TRANSP, 0);
        lv_obj_remove_flag(overlay->color, LV_OBJ_FLAG_HIDDEN);
        start_anim(overlay, fade_exec, 255, p.timings.in_ms, p.timings.out_ms, lv_anim_path_ease_in_out,
                   transition_completed);
    } else {
        // A mask works only by multiplying or adding; a preset with the normal blend mode stops
        // the system here, not in set_preset.
        orvo_check(p.blend_mode == TransitionOverlayBlendModeMultiply || p.blend_mode == TransitionOverlayBlendModeAdd);
        widget_set_blend_mode(anim_player_get_base(overlay->mask), p.blend_mode == TransitionOverlayBlendModeMultiply
                                                                       ? WidgetBlendModeMultiply
                                                                       : WidgetBlendModeAdditive);
        start_anim(overlay, mask_exec, 1, p.timings.in_ms, p.timings.out_ms, lv_anim_path_linear, transition_completed);
        anim_player_start(overlay->mask);
        widget_set_visible(anim_player_get_base(overlay->mask), true);
    }
    if(p.effect == TransitionOverlayEffectPress) {
        // Moves 3 pixels down and back, using in_ms for both directions. It has no completion
        // callback because the fade or mask timer ends the transition.
        start_anim(overlay, press_exec, 3, p.timings.in_ms, p.timings.in_ms, lv_anim_path_ease_in, nullptr);
    }
}

} // extern "C"

namespace {

void overlay_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    TransitionOverlay* overlay = reinterpret_cast<TransitionOverlay*>(obj);
    // Children are drawn in the order of creation, so snapshot, colour and mask must be created in
    // this order for the effects to lie above the picture.
    overlay->snap = snap_image_alloc(&overlay->base);
    overlay->color = lv_obj_create(obj);
    lv_obj_set_size(overlay->color, lv_pct(100), lv_pct(100));
    overlay->mask = anim_player_alloc(&overlay->base);
    overlay->press_widget = nullptr;
    // All zero means the colour type, normal blending, 0 ms and no effect, so the fields have
    // defined values before the first set_preset.
    overlay->preset = TransitionOverlayPreset{};
    widget_set_visible(&overlay->base, false);
}

} // namespace
