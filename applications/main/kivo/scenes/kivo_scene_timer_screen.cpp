// The Timer scene's front display.
#include "kivo_scene_timer.h"

#include <modules/label.h>

#include <core/check.h>
#include <core/memmgr.h>

#include <cstdio>

struct KivoSceneTimerScreen {
    Label* label;
};

extern "C" {

void kivo_scene_timer_widgets_alloc(KivoApp* app, KivoSceneTimer* s) {
    s->screen = static_cast<KivoSceneTimerScreen*>(orvo_calloc(1, sizeof(KivoSceneTimerScreen)));
    gui_lock(app->gui);
    s->screen->label = label_alloc(app->front_window);
    widget_set_align(label_get_base(s->screen->label), AlignCenter);
    label_set_text(s->screen->label, "");
    gui_unlock(app->gui);
}

void kivo_scene_timer_widgets_free(KivoApp* app, KivoSceneTimer* s) {
    gui_lock(app->gui);
    label_free(s->screen->label);
    gui_unlock(app->gui);
    orvo_free(s->screen);
    s->screen = nullptr;
}

void kivo_scene_timer_build_custom_preset(KivoApp* app, KivoSceneTimer* s) {
    (void)app;
    (void)s;
}

void kivo_scene_timer_show_time(KivoApp* app, KivoSceneTimer* s, uint32_t elapsed_s, uint32_t remaining_s) {
    (void)elapsed_s;
    if(remaining_s == KIVO_TIMER_TIME_INFINITE) return;
    char text[24];
    kivo_scene_timer_format_footer(remaining_s, text, sizeof(text));
    gui_lock(app->gui);
    label_set_text(s->screen->label, text);
    gui_unlock(app->gui);
}

void kivo_scene_timer_apply_state(KivoApp* app, KivoSceneTimer* s, bool transition) {
    (void)app;
    (void)s;
    (void)transition;
}

void kivo_scene_timer_label_show(KivoApp* app, KivoSceneTimer* s, bool animated) {
    (void)animated;
    kivo_scene_timer_set_label_visible(app, s, true);
}

void kivo_scene_timer_label_hide(KivoApp* app, KivoSceneTimer* s, bool animated) {
    (void)animated;
    kivo_scene_timer_set_label_visible(app, s, false);
}

void kivo_scene_timer_set_label_visible(KivoApp* app, KivoSceneTimer* s, bool visible) {
    gui_lock(app->gui);
    widget_set_visible(label_get_base(s->screen->label), visible);
    gui_unlock(app->gui);
}

void kivo_scene_timer_show_paused(KivoApp* app, KivoSceneTimer* s, bool paused) {
    (void)app;
    (void)s;
    (void)paused;
}

bool kivo_scene_timer_hide_transition(KivoApp* app) {
    gui_lock(app->gui);
    Widget* overlay = transition_overlay_get_base(app->transition_overlay);
    const bool shown = widget_is_visible(overlay);
    if(shown) widget_set_visible(overlay, false);
    gui_unlock(app->gui);
    return shown;
}

} // extern "C"
