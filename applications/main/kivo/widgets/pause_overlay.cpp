#include "kivo_widget_internal.h"
#include "timer_widgets.h"

#include <modules/anim_player.h>
#include <modules/image.h>
#include <modules/snap_image.h>

#include <core/check.h>

struct PauseOverlay {
    Widget base;
    SnapImage* snap;
    AnimPlayer* mask;
    lv_obj_t* layout;
    Image* pause_img;
    lv_obj_t* label;
};

namespace {

constexpr uint8_t kBlurStrength = 255;
constexpr uint8_t kDimStrength = 160;
constexpr int32_t kRowGap = 4;
constexpr int32_t kRowY = -1;
constexpr int32_t kRowYFrom = -4;
constexpr uint32_t kRowSlideDelayMs = 83;
constexpr uint32_t kRowSlideMs = 333;
constexpr uint32_t kBlinkDelayMs = 416;
constexpr uint32_t kBlinkMs = 666;
constexpr uint32_t kFadeOutMs = 200;

void overlay_opa(void* var, int32_t value) {
    lv_obj_set_style_opa(static_cast<lv_obj_t*>(var), lv_opa_t(value), 0);
}

void icon_opa(void* var, int32_t value) {
    image_set_opacity(static_cast<Image*>(var), uint8_t(value));
}

void row_y(void* var, int32_t value) {
    lv_obj_set_y(static_cast<lv_obj_t*>(var), value);
}

void row_shown(lv_anim_t* a) {
    lv_obj_remove_flag(static_cast<lv_obj_t*>(a->var), LV_OBJ_FLAG_HIDDEN);
}

void faded_out(lv_anim_t* a) {
    lv_obj_add_flag(static_cast<lv_obj_t*>(a->var), LV_OBJ_FLAG_HIDDEN);
}

void stop_animations(PauseOverlay* overlay) {
    lv_anim_delete(&overlay->base.base, overlay_opa);
    lv_anim_delete(overlay->layout, row_y);
    lv_anim_delete(overlay->pause_img, icon_opa);
}

void constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* overlay = reinterpret_cast<PauseOverlay*>(obj);
    lv_obj_set_style_bg_opa(obj, LV_OPA_TRANSP, 0);
    lv_obj_set_style_border_width(obj, 0, 0);
    lv_obj_set_style_pad_all(obj, 0, 0);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    overlay->snap = snap_image_alloc(&overlay->base);
    snap_image_set_effect(overlay->snap, SnapImageEffectBlur, kBlurStrength);
    snap_image_set_effect(overlay->snap, SnapImageEffectDim, kDimStrength);
    overlay->mask = anim_player_alloc(&overlay->base);
    anim_player_set_source(overlay->mask, PAUSE_OVERLAY_MASK_ANIM);
    anim_player_pause(overlay->mask);
    widget_set_blend_mode(anim_player_get_base(overlay->mask), WidgetBlendModeAdditive);
    overlay->layout = kivo_widget::plain(obj);
    lv_obj_set_size(overlay->layout, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_flex_flow(overlay->layout, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(overlay->layout, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_column(overlay->layout, kRowGap, 0);
    lv_obj_align(overlay->layout, LV_ALIGN_CENTER, 0, kRowY);
    overlay->pause_img = image_alloc(reinterpret_cast<Widget*>(overlay->layout));
    image_set_source(overlay->pause_img, PAUSE_OVERLAY_ICON);
    overlay->label = lv_label_create(overlay->layout);
    lv_label_set_text(overlay->label, PAUSE_OVERLAY_TEXT);
    lv_obj_set_style_text_color(overlay->label, lv_color_white(), 0);
    lv_obj_add_flag(obj, LV_OBJ_FLAG_HIDDEN);
}

void destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    stop_animations(reinterpret_cast<PauseOverlay*>(obj));
}

PauseOverlay* checked(PauseOverlay* overlay) {
    orvo_check(overlay);
    return overlay;
}

void show(PauseOverlay* overlay) {
    stop_animations(overlay);
    snap_image_capture_display(overlay->snap);

    lv_anim_t blink;
    lv_anim_init(&blink);
    lv_anim_set_var(&blink, overlay->pause_img);
    lv_anim_set_exec_cb(&blink, icon_opa);
    lv_anim_set_values(&blink, LV_OPA_COVER, LV_OPA_TRANSP);
    lv_anim_set_delay(&blink, kBlinkDelayMs);
    lv_anim_set_duration(&blink, kBlinkMs);
    lv_anim_set_reverse_duration(&blink, kBlinkMs);
    lv_anim_set_repeat_count(&blink, LV_ANIM_REPEAT_INFINITE);
    lv_anim_set_path_cb(&blink, lv_anim_path_ease_in_out);
    image_set_opacity(overlay->pause_img, LV_OPA_COVER);
    lv_anim_start(&blink);

    lv_obj_t* obj = &overlay->base.base;
    lv_obj_set_style_opa(obj, LV_OPA_COVER, 0);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_HIDDEN);
    anim_player_set_section(overlay->mask, AnimFilePlayFlagNone, "default");
    anim_player_start(overlay->mask);

    lv_obj_add_flag(overlay->layout, LV_OBJ_FLAG_HIDDEN);
    lv_obj_set_y(overlay->layout, kRowYFrom);
    lv_anim_t row;
    lv_anim_init(&row);
    lv_anim_set_var(&row, overlay->layout);
    lv_anim_set_exec_cb(&row, row_y);
    lv_anim_set_values(&row, kRowYFrom, kRowY);
    lv_anim_set_delay(&row, kRowSlideDelayMs);
    lv_anim_set_duration(&row, kRowSlideMs);
    lv_anim_set_path_cb(&row, lv_anim_path_custom_bezier3);
    lv_anim_set_bezier3_param(&row, LV_BEZIER_VAL_FLOAT(0.6), LV_BEZIER_VAL_FLOAT(0.0), LV_BEZIER_VAL_FLOAT(0.3),
                              LV_BEZIER_VAL_FLOAT(3.0));
    lv_anim_set_start_cb(&row, row_shown);
    lv_anim_start(&row);
}

void hide(PauseOverlay* overlay) {
    lv_obj_t* obj = &overlay->base.base;
    lv_anim_delete(overlay->pause_img, icon_opa);
    lv_anim_delete(obj, overlay_opa);
    if(lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) return;
    lv_anim_t fade;
    lv_anim_init(&fade);
    lv_anim_set_var(&fade, obj);
    lv_anim_set_exec_cb(&fade, overlay_opa);
    lv_anim_set_values(&fade, LV_OPA_COVER, LV_OPA_TRANSP);
    lv_anim_set_duration(&fade, kFadeOutMs);
    lv_anim_set_path_cb(&fade, lv_anim_path_ease_in_out);
    lv_anim_set_completed_cb(&fade, faded_out);
    lv_anim_start(&fade);
}

} // namespace

extern "C" {

const lv_obj_class_t pause_overlay_lvgl_class =
    kivo_widget::make_class(&widget_lvgl_class, constructor, destructor, nullptr, "widget-pause-overlay", LV_PCT(100),
                            LV_PCT(100), sizeof(PauseOverlay));

PauseOverlay* pause_overlay_alloc(Widget* parent) {
    orvo_check(parent);
    return reinterpret_cast<PauseOverlay*>(kivo_widget::create(&pause_overlay_lvgl_class, &parent->base));
}

void pause_overlay_free(PauseOverlay* overlay) {
    lv_obj_delete(&checked(overlay)->base.base);
}

Widget* pause_overlay_get_base(PauseOverlay* overlay) {
    return &checked(overlay)->base;
}

void pause_overlay_show(PauseOverlay* overlay, bool paused) {
    checked(overlay);
    if(paused) {
        show(overlay);
    } else {
        hide(overlay);
    }
}

} // extern "C"
