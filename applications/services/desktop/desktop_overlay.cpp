// The desktop's overlay on the front display: a black fade before the switch, a wipe after it.
#include "desktop_internal.h"

#include <widget.h>

#include <core/check.h>
#include <core/log.h>
#include <core/memmgr.h>

#define TAG "Desktop"

namespace {

void fade_exec(void* var, int32_t value) {
    lv_obj_set_style_bg_opa(static_cast<lv_obj_t*>(var), static_cast<lv_opa_t>(value), LV_PART_MAIN);
}

// GUI thread: the wipe hides itself once its section has played and lets its file go (the player
// reads nothing of it after this report), so no file stays open on the card between wipes: a
// format of the card (the factory reset) finds none.
void mask_frame_callback(AnimPlayer* player, const AnimFileFrameInfo* info, void* context) {
    (void)context;
    if(info->flags & (AnimFileFrameFlagFinished | AnimFileFrameFlagError)) {
        anim_player_pause(player);
        widget_set_visible(anim_player_get_base(player), false);
        anim_player_set_source(player, nullptr);
    }
}

// Starts the wipe that uncovers the front display (GUI lock held).
void desktop_overlay_play_wipe(DesktopOverlay* overlay, const char* section) {
    overlay->last_wipe_section = section;
    if(!anim_player_set_source(overlay->mask_anim, DESKTOP_MASK_ANIM_PATH) ||
       !anim_player_set_section(overlay->mask_anim, AnimFilePlayFlagNone, section)) {
        ORVO_LOG_D(TAG, "No wipe '%s' in %s", section, DESKTOP_MASK_ANIM_PATH);
        return;
    }
    widget_set_visible(anim_player_get_base(overlay->mask_anim), true);
    anim_player_start(overlay->mask_anim);
}

} // namespace

DesktopOverlay* desktop_overlay_alloc(Gui* gui) {
    orvo_check(gui);
    auto* overlay = static_cast<DesktopOverlay*>(orvo_calloc(1, sizeof(DesktopOverlay)));
    overlay->gui = gui;
    gui_lock(gui);
    Widget* root = gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdSystem), GuiDisplayIdFront);
    overlay->fade_out_widget = widget_alloc(root);
    widget_set_ignore_layout(overlay->fade_out_widget, true);
    widget_set_background_color(overlay->fade_out_widget, Color{0, 0, 0, 0});
    lv_obj_set_style_border_width(&overlay->fade_out_widget->base, 0, LV_PART_MAIN);
    lv_obj_set_style_radius(&overlay->fade_out_widget->base, 0, LV_PART_MAIN);
    widget_set_visible(overlay->fade_out_widget, false);

    overlay->mask_anim = anim_player_alloc(root);
    Widget* mask = anim_player_get_base(overlay->mask_anim);
    widget_set_ignore_layout(mask, true);
    widget_set_visible(mask, false);
    widget_set_blend_mode(mask, WidgetBlendModeMultiply);
    // The wipe's file is loaded when a wipe starts (desktop_overlay_play_wipe)
    anim_player_set_frame_callback(overlay->mask_anim, mask_frame_callback, nullptr);
    gui_unlock(gui);
    return overlay;
}

void desktop_overlay_show(DesktopOverlay* overlay, DesktopOverlayTransitionType transition) {
    orvo_check(transition < DesktopOverlayTransitionTypesCount);
    if(transition != DesktopOverlayTransitionTypeNone) {
        gui_lock(overlay->gui);
        lv_obj_t* obj = &overlay->fade_out_widget->base;
        widget_set_visible(overlay->fade_out_widget, true);
        lv_obj_set_style_bg_opa(obj, LV_OPA_TRANSP, LV_PART_MAIN);
        lv_anim_t anim;
        lv_anim_init(&anim);
        lv_anim_set_var(&anim, obj);
        lv_anim_set_exec_cb(&anim, fade_exec);
        lv_anim_set_values(&anim, LV_OPA_TRANSP, LV_OPA_COVER);
        lv_anim_set_duration(&anim, DESKTOP_FADE_MS);
        lv_anim_set_path_cb(&anim, lv_anim_path_ease_in_out);
        lv_anim_start(&anim);
        gui_unlock(overlay->gui);
    }
    overlay->show_requested = true;
}

void desktop_overlay_hide(DesktopOverlay* overlay, DesktopOverlayTransitionType transition) {
    orvo_check(transition < DesktopOverlayTransitionTypesCount);
    gui_lock(overlay->gui);
    lv_anim_delete(&overlay->fade_out_widget->base, fade_exec);
    widget_set_visible(overlay->fade_out_widget, false);
    if(transition == DesktopOverlayTransitionTypeUp) {
        desktop_overlay_play_wipe(overlay, "right_to_left");
    } else if(transition == DesktopOverlayTransitionTypeDown) {
        desktop_overlay_play_wipe(overlay, "left_to_right");
    }
    gui_unlock(overlay->gui);
    overlay->show_requested = false;
}
