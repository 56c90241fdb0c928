// Finish scene: the end of any focus session. Confetti, "Well done!" (alternating with the cycle
// count after an Interval run) under the inviting wave, and the completion sound; leaving it
// finalizes the session.
#include "kivo_scene_common.h"

#include <modules/anim_player.h>
#include <prompt_overlay.h>
#include <summary_label.h>

namespace {

#define FINISH_CONFETTI "/ext/apps_assets/kivo/animations/finished_confetti_72x16.anim"
#define FINISH_SOUND "/ext/apps_assets/kivo/sounds/session_completed.snd"

struct FinishSceneData {
    AnimPlayer* front_anim;
    SummaryLabel* front_summary;
    PromptOverlay* front_prompt;
};

FinishSceneData* data_of(KivoApp* app) {
    return static_cast<FinishSceneData*>(kivo_scene_data(app, KivoAppSceneIdFinish));
}

/** GUI thread, lock held: once per prompt cycle. */
void on_prompt(void* context) {
    summary_label_switch_display(static_cast<SummaryLabel*>(context));
}

void finish_enter(void* context) {
    kivo_scene_log_enter("Finish");
    auto* app = static_cast<KivoApp*>(context);
    FinishSceneData* data = data_of(app);
    KivoTimerRunInfo info;
    kivo_get_timer_run_info(app, &info);
    kivo_scene_add_input(app, kivo_scene_input_start);
    gui_lock(app->gui);
    data->front_anim = anim_player_alloc(app->front_window);
    anim_player_set_source(data->front_anim, FINISH_CONFETTI);
    data->front_summary = summary_label_alloc(app->front_window);
    Widget* summary = summary_label_get_base(data->front_summary);
    widget_set_align(summary, AlignTopMid);
    widget_set_pos_y(summary, 4);
    data->front_prompt = prompt_overlay_alloc(app->front_window);
    prompt_overlay_set_animation_target(data->front_prompt, summary);
    if(info.config.mode == KivoTimerModeInterval) {
        summary_label_set_cycles_count(data->front_summary, info.config.interval.cycles_count);
        prompt_overlay_set_callback(data->front_prompt, on_prompt, data->front_summary);
    }
    gui_unlock(app->gui);
    kivo_play_sound(app, FINISH_SOUND);
    kivo_start_transition(app);
}

bool finish_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<KivoApp*>(context);
    const bool custom = event->type == SceneManagerEventTypeCustom;
    if(event->type == SceneManagerEventTypeBack ||
       (custom && (event->event == KivoCustomEventStartShortPressed || event->event == KivoCustomEventReturnToStart))) {
        kivo_prepare_transition(app, KivoTransitionTypeDefault);
        // The service publishes its Idle snapshot again: the cloud and the saved state see the end.
        kivo_timer_finalize(app->kivo_timer);
        if(!kivo_return_to_start_scene(app->core)) kivo_exit(app->core);
        return true;
    }
    return false;
}

void finish_exit(void* context) {
    auto* app = static_cast<KivoApp*>(context);
    FinishSceneData* data = data_of(app);
    kivo_scene_remove_input(app, kivo_scene_input_start);
    gui_lock(app->gui);
    prompt_overlay_free(data->front_prompt);
    summary_label_free(data->front_summary);
    anim_player_free(data->front_anim);
    gui_unlock(app->gui);
    *data = FinishSceneData{};
}

} // namespace

extern "C" const Scene kivo_scene_finish = {finish_enter, finish_exit, finish_event, sizeof(FinishSceneData)};
