// Overview scene: before the first phase of an Interval run, its work and rest durations over an
// animation; the Timer scene follows after 2.25 s, or at once on Start or Ok.
#include "kivo_scene_common.h"

#include <kivo_anim.h>
#include <modules/anim_player.h>
#include <overview_label.h>

namespace {

#define OVERVIEW_ANIMATION "/ext/apps_assets/kivo/animations/overview_72x16.anim"
constexpr uint32_t kOverviewDelayMs = 2250;
// Used as an integer divisor, so part minutes are dropped: 1500000 ms gives 25, and 90000 ms gives
// 1.
constexpr uint32_t kMsPerMinute = 60000;

struct OverviewSceneData {
    AnimPlayer* front_bg_anim;
    OverviewLabel* front_overview_label;
    // Kept so that overview_exit can cancel the call when the scene is left before the delay is
    // over.
    RunLater* run_later;
};

OverviewSceneData* data_of(KivoApp* app) {
    return static_cast<OverviewSceneData*>(kivo_scene_data(app, KivoAppSceneIdOverview));
}

// Called from the application's event loop, where run_later was armed, so it changes the scene
// directly instead of sending a custom event as the key callbacks on the GUI thread do.
void on_timeout(void* context) {
    auto* app = static_cast<KivoApp*>(context);
    kivo_prepare_transition(app, KivoTransitionTypeAutomatic);
    scene_manager_next_scene(app->core->scene_manager, KivoAppSceneIdTimer);
}

void overview_enter(void* context) {
    kivo_scene_log_enter("Overview");
    auto* app = static_cast<KivoApp*>(context);
    OverviewSceneData* data = data_of(app);
    KivoTimerPreset preset;
    kivo_get_timer_preset(app, &preset);
    // Work and rest times are read from the interval part of the configuration, which applies only
    // in Interval mode. A wrong mode stops here, before any widget or delayed call exists.
    orvo_check(preset.timer_config.mode == KivoTimerModeInterval, "Invalid KivoTimerMode value");
    // The variant with Ok is used here, so overview_exit has to remove that same function.
    kivo_scene_add_input(app, kivo_scene_input_start_ok);
    gui_lock(app->gui);
    data->front_bg_anim = anim_player_alloc(app->front_window);
    anim_player_set_source(data->front_bg_anim, OVERVIEW_ANIMATION);
    data->front_overview_label = overview_label_alloc(app->front_window);
    overview_label_set_intervals(data->front_overview_label, preset.timer_config.interval.work_time_ms / kMsPerMinute,
                                 preset.timer_config.interval.rest_time_ms / kMsPerMinute);
    gui_unlock(app->gui);
    // Armed after the widgets are complete and the GUI lock is released; the handle must be stored
    // because on_timeout holds no other link to the scene.
    data->run_later = run_later(app->core->event_loop, on_timeout, app, kOverviewDelayMs);
    kivo_start_transition(app);
}

bool overview_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<KivoApp*>(context);
    // Only the transition is chosen here. Returning false leaves the step back to the scene
    // manager, unlike the Ending, Next and Progress scenes, which handle Back themselves.
    if(event->type == SceneManagerEventTypeBack) {
        kivo_prepare_transition(app, KivoTransitionTypeDefault);
        return false;
    }
    if(event->type != SceneManagerEventTypeCustom) return false;
    switch(event->event) {
    // Both keys do what the timeout does, only sooner and with the Skip transition.
    case KivoCustomEventStartShortPressed:
    case KivoCustomEventOkShortPressed:
        kivo_prepare_transition(app, KivoTransitionTypeSkip);
        scene_manager_next_scene(app->core->scene_manager, KivoAppSceneIdTimer);
        return true;
    case KivoCustomEventReturnToStart:
        kivo_prepare_transition(app, KivoTransitionTypeAutomatic);
        // The other flow scenes end the application when there is no Start scene. This one takes
        // its presence as a precondition and halts if it is absent.
        orvo_check(kivo_return_to_start_scene(app->core), "No Start scene below the Overview");
        return true;
    default:
        return false;
    }
}

void overview_exit(void* context) {
    auto* app = static_cast<KivoApp*>(context);
    OverviewSceneData* data = data_of(app);
    // Must come before anything else: after a press of Start or Ok the call would still be
    // pending, and on_timeout would push a second Timer scene over the first.
    run_later_cancel(data->run_later);
    kivo_scene_remove_input(app, kivo_scene_input_start_ok);
    gui_lock(app->gui);
    anim_player_free(data->front_bg_anim);
    overview_label_free(data->front_overview_label);
    gui_unlock(app->gui);
    *data = OverviewSceneData{};
}

} // namespace

extern "C" const Scene kivo_scene_overview = {overview_enter, overview_exit, overview_event, sizeof(OverviewSceneData)};
