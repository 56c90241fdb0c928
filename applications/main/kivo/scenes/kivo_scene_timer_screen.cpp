// The Timer scene's front display: the timer indicator, the timer label and the pause overlay.
#include "kivo_scene_timer.h"

#include <timer_widgets.h>

#include <core/check.h>
#include <core/memmgr.h>

#include <cstring>
#include <string>

// Owned by the scene block through s->screen, from kivo_scene_timer_widgets_alloc to
// kivo_scene_timer_widgets_free. The other functions here that take the scene block use it
// unchecked, so they may run only between those two calls.
struct KivoSceneTimerScreen {
    TimerIndicator* indicator;
    TimerLabel* label;
    PauseOverlay* pause_overlay;
    // Holds bare pointers into custom_path, so the two are always set together.
    TimerIndicatorPreset custom_preset;
    std::string custom_path; // the theme's background, kept while the preset may be shown
};

namespace {

TimerIndicatorPreset make_preset(const char* bg, const char* progress, const char* mask,
                                 TimerIndicatorProgressDirection direction, int8_t start, int8_t end, const char* fg) {
    // Starts from zero, so a field not set below is null or 0. The path pointers are stored as
    // they are, not copied: the strings must outlive the preset, which literals do.
    TimerIndicatorPreset p{};
    p.background_config.anim_path = bg;
    p.progress_config.anim_path = progress;
    p.progress_config.mask_path = mask;
    p.progress_config.direction = direction;
    p.progress_config.start_offset_px = start;
    p.progress_config.end_offset_px = end;
    p.foreground_config.image_path = fg;
    return p;
}

const char* const kMask = "/ext/apps_assets/kivo/images/indicator_mask_41x16.image";

const TimerIndicatorPreset kWorkPreset = make_preset("/ext/apps_assets/kivo/animations/particles_kivo_41x16.anim",
                                                     "/ext/apps_assets/kivo/animations/progress_kivo_41x16.anim", kMask,
                                                     TimerIndicatorProgressDirectionHorizontal, -38, 0,
                                                     "/ext/apps_assets/kivo/images/indicator_kivo_41x16.image");
const TimerIndicatorPreset kRestPreset = make_preset("/ext/apps_assets/kivo/animations/particles_rest_41x16.anim",
                                                     "/ext/apps_assets/kivo/animations/progress_rest_41x22.anim", kMask,
                                                     TimerIndicatorProgressDirectionVertical, -6, 16,
                                                     "/ext/apps_assets/kivo/images/indicator_rest_41x16.image");
// Null progress and mask paths: an endless session has no end to measure progress against.
const TimerIndicatorPreset kInfinitePreset =
    make_preset("/ext/apps_assets/kivo/animations/indicator_kivo_72x16.anim", nullptr, nullptr,
                TimerIndicatorProgressDirectionHorizontal, 0, 0, nullptr);

// The 666 ms also time the label's slide in kivo_scene_timer_apply_state, so the indicator and the
// label move for the same time.
const TimerIndicatorTransition kModeTransition = {
    "/ext/apps_assets/kivo/animations/indicator_kivo_transition_72x16.anim", 666};

const TimerLabelPreset kWorkLabel = {{Color{119, 96, 255, 255}, Color{57, 41, 139, 255}}};
const TimerLabelPreset kRestLabel = {{Color{135, 194, 62, 255}, Color{68, 99, 29, 255}}};

// The custom background is shown only in Work, so Rest and Idle get no label background even with
// a custom theme.
bool label_tweaks(const KivoSceneTimer* s) {
    return s->is_custom_theme && s->timer_state == KivoTimerStateWork;
}

// Animation callback. Its address together with the label also identifies the slide when
// kivo_scene_timer_widgets_free deletes it.
void label_x(void* var, int32_t value) {
    widget_set_pos_x(static_cast<Widget*>(var), value);
}

const TimerIndicatorPreset* indicator_preset(const KivoSceneTimer* s) {
    switch(s->timer_state) {
    case KivoTimerStateWork:
        // The custom theme is tested before the mode, so it replaces both the Interval and the
        // Infinite look during Work. Its preset must have been built by then.
        if(s->is_custom_theme) return &s->screen->custom_preset;
        return s->timer_mode == KivoTimerModeInfinite ? &kInfinitePreset : &kWorkPreset;
    case KivoTimerStateRest:
        return &kRestPreset;
    default:
        return nullptr; // Idle: the indicator keeps what it shows
    }
}

} // namespace

extern "C" {

void kivo_scene_timer_widgets_alloc(KivoApp* app, KivoSceneTimer* s) {
    s->screen = new KivoSceneTimerScreen();
    KivoSceneTimerScreen* screen = s->screen;
    gui_lock(app->gui);
    screen->indicator = timer_indicator_alloc(app->front_window);
    screen->label = timer_label_alloc(app->front_window);
    widget_set_align(timer_label_get_base(screen->label), AlignTopRight);
    // Starts hidden without animation; kivo_scene_timer_label_show brings the time in later.
    timer_label_hide(screen->label, false);
    screen->pause_overlay = pause_overlay_alloc(app->front_window);
    gui_unlock(app->gui);
}

void kivo_scene_timer_widgets_free(KivoApp* app, KivoSceneTimer* s) {
    KivoSceneTimerScreen* screen = s->screen;
    gui_lock(app->gui);
    // A slide may still be running, and it holds the bare label pointer. It has to go before the
    // label is freed, or its next step would move a freed widget.
    lv_anim_delete(timer_label_get_base(screen->label), label_x);
    timer_indicator_free(screen->indicator);
    timer_label_free(screen->label);
    pause_overlay_free(screen->pause_overlay);
    gui_unlock(app->gui);
    // Comes after the widgets are freed, because custom_path and custom_preset live in this block
    // and the indicator may have been given them.
    delete screen;
    s->screen = nullptr;
}

void kivo_scene_timer_build_custom_preset(KivoApp* app, KivoSceneTimer* s) {
    KivoThemeInfo info;
    kivo_theme_get_info(app->core->theme, &info);
    KivoSceneTimerScreen* screen = s->screen;
    // A null path becomes an empty string, since std::string must not be built from null. The
    // assignment may also move the text, so pointers taken from the old one are no longer valid.
    screen->custom_path = info.bg_path ? info.bg_path : "";
    // Clears both layers first, so that going from an Image theme to an Anim theme leaves no old
    // foreground pointer behind.
    screen->custom_preset = TimerIndicatorPreset{};
    switch(info.bg_type) {
    case KivoThemeFileTypeImage:
        screen->custom_preset.foreground_config.image_path = screen->custom_path.c_str();
        break;
    case KivoThemeFileTypeAnim:
        screen->custom_preset.background_config.anim_path = screen->custom_path.c_str();
        break;
    default:
        orvo_crash("Invalid KivoThemeFileType value");
    }
}

void kivo_scene_timer_show_time(KivoApp* app, KivoSceneTimer* s, uint32_t elapsed_s, uint32_t remaining_s) {
    // Added as doubles because the sum of two uint32_t values could wrap around.
    const double total = static_cast<double>(elapsed_s) + static_cast<double>(remaining_s);
    gui_lock(app->gui);
    // An endless session has no fraction to show, and 0 of 0 seconds would divide by zero; in both
    // cases the indicator keeps its last progress. Otherwise 300 s elapsed with 1200 s remaining
    // gives 0.2. The label gets the time in every case.
    if(remaining_s != KIVO_TIMER_TIME_INFINITE && total > 0) {
        timer_indicator_set_progress(s->screen->indicator, static_cast<float>(elapsed_s / total));
    }
    timer_label_set_time(s->screen->label, remaining_s);
    gui_unlock(app->gui);
}

void kivo_scene_timer_apply_state(KivoApp* app, KivoSceneTimer* s, bool transition) {
    KivoSceneTimerScreen* screen = s->screen;
    const TimerIndicatorPreset* preset = indicator_preset(s);
    gui_lock(app->gui);
    timer_indicator_set_preset(screen->indicator, preset, transition ? &kModeTransition : nullptr);
    if(transition) {
        Widget* label = timer_label_get_base(screen->label);
        // A local is enough, as lv_anim_start copies the descriptor.
        lv_anim_t a;
        lv_anim_init(&a);
        lv_anim_set_var(&a, label);
        lv_anim_set_exec_cb(&a, label_x);
        // The label is aligned to the top right, so an x offset of its own width puts it just past
        // the right edge and 0 is its resting place. A label without a width yet would not move at
        // all, hence the fixed width instead.
        lv_anim_set_values(&a, widget_get_width(label) > 0 ? widget_get_width(label) : TIMER_LABEL_WIDTH, 0);
        lv_anim_set_duration(&a, kModeTransition.duration_ms);
        // Puts the label at its start offset at once, so it isn't seen at rest before the slide
        // begins.
        lv_anim_set_early_apply(&a, true);
        lv_anim_start(&a);
    }
    // Idle matches neither test, so the label keeps the colours of the last phase, as the
    // indicator keeps its picture.
    if(s->timer_state == KivoTimerStateWork) timer_label_set_preset(screen->label, &kWorkLabel);
    if(s->timer_state == KivoTimerStateRest) timer_label_set_preset(screen->label, &kRestLabel);
    timer_label_enable_background(screen->label, label_tweaks(s));
    gui_unlock(app->gui);
}

// Brings the time in (slide or at once); whether the label is there at all is the mode's
// (kivo_scene_timer_set_label_visible), so Infinite keeps it hidden through every state change.
void kivo_scene_timer_label_show(KivoApp* app, KivoSceneTimer* s, bool animated) {
    gui_lock(app->gui);
    timer_label_show(s->screen->label, animated);
    gui_unlock(app->gui);
}

void kivo_scene_timer_label_hide(KivoApp* app, KivoSceneTimer* s, bool animated) {
    gui_lock(app->gui);
    timer_label_hide(s->screen->label, animated);
    gui_unlock(app->gui);
}

void kivo_scene_timer_set_label_visible(KivoApp* app, KivoSceneTimer* s, bool visible) {
    gui_lock(app->gui);
    widget_set_visible(timer_label_get_base(s->screen->label), visible);
    gui_unlock(app->gui);
}

void kivo_scene_timer_show_paused(KivoApp* app, KivoSceneTimer* s, bool paused) {
    gui_lock(app->gui);
    pause_overlay_show(s->screen->pause_overlay, paused);
    gui_unlock(app->gui);
}

bool kivo_scene_timer_hide_transition(KivoApp* app) {
    gui_lock(app->gui);
    Widget* overlay = transition_overlay_get_base(app->transition_overlay);
    // Read and changed under one lock, so the result tells truly whether this call hid the
    // overlay.
    const bool shown = widget_is_visible(overlay);
    if(shown) widget_set_visible(overlay, false);
    gui_unlock(app->gui);
    return shown;
}

} // extern "C"
