// Ending scene: the end of an Interval focus session. Particles and a bar of one element per
// cycle that light up in turn; then a closing animation plays once and the Finish scene follows
// (at once on Start).
#include "kivo_scene_common.h"

#include <kivo_anim.h>
#include <modules/anim_player.h>
#include <summary_view.h>

namespace {

#define ENDING_PARTICLES "/ext/apps_assets/kivo/animations/ending_particles_72x16.anim"
#define ENDING_PROGRESS "/ext/apps_assets/kivo/animations/ending_progress_72x16.anim"

// Both are allocated in ending_enter and freed in ending_exit. front_anim plays the particles
// first and is later given the closing animation, so there is one player for both.
struct EndingSceneData {
    SummaryView* front_summary;
    AnimPlayer* front_anim;
};

EndingSceneData* data_of(KivoApp* app) {
    return static_cast<EndingSceneData*>(kivo_scene_data(app, KivoAppSceneIdEnding));
}

/** GUI thread: the closing animation's last frame; handed over without waiting, once. */
void on_frame(AnimPlayer* player, const AnimFileFrameInfo* info, void* context) {
    // The callback sees ordinary frames too; only one carrying the Finished flag goes on.
    if(!(info->flags & AnimFileFrameFlagFinished)) return;
    // Detaching before sending makes this a one-shot: a later finished frame of the same player
    // cannot queue a second AnimationCompleted.
    anim_player_set_frame_callback(player, nullptr, nullptr);
    kivo_send_custom_event_nonblocking(static_cast<KivoApp*>(context)->core, KivoCustomEventAnimationCompleted);
}

/** GUI thread, lock held: every element has lit. */
void on_summary_completed(void* context) {
    auto* app = static_cast<KivoApp*>(context);
    EndingSceneData* data = data_of(app);
    // The player is reused rather than replaced, so data->front_anim stays valid for ending_exit.
    // It was allocated before the summary, hence the move to the foreground to show the closing
    // animation over it.
    anim_player_set_source(data->front_anim, ENDING_PROGRESS);
    anim_player_set_section(data->front_anim, AnimFilePlayFlagNone, "default");
    widget_move_to_foreground(anim_player_get_base(data->front_anim));
    // Attached only now, after the source was changed, so that the end of the particle animation
    // is never taken for the end of the closing one.
    anim_player_set_frame_callback(data->front_anim, on_frame, app);
}

void ending_enter(void* context) {
    kivo_scene_log_enter("Ending");
    auto* app = static_cast<KivoApp*>(context);
    EndingSceneData* data = data_of(app);
    KivoTimerRunInfo info;
    kivo_get_timer_run_info(app, &info);
    // The interval part of the configuration, read below for cycles_count, has meaning only in
    // Interval mode. The check comes before any widget or callback exists.
    orvo_check(info.config.mode == KivoTimerModeInterval, "Invalid KivoTimerMode value");
    kivo_scene_add_input(app, kivo_scene_input_start);
    gui_lock(app->gui);
    // Widgets are created and changed with the GUI lock held, since the GUI thread works on the
    // same tree. The player comes first so that the particles lie behind the summary.
    data->front_anim = anim_player_alloc(app->front_window);
    anim_player_set_source(data->front_anim, ENDING_PARTICLES);
    data->front_summary = summary_view_alloc(app->front_window);
    Widget* summary = summary_view_get_base(data->front_summary);
    widget_set_align(summary, AlignCenter);
    summary_view_set_completed_callback(data->front_summary, on_summary_completed, app);
    // One element per cycle: a run of 4 cycles shows 4 elements, and on_summary_completed follows
    // when the fourth has lit.
    summary_view_set_cycles_count(data->front_summary, info.config.interval.cycles_count);
    animate_pos_y(summary, -6, 0, 500);
    gui_unlock(app->gui);
    kivo_start_transition(app);
}

// Start and the finished animation both lead to Finish and differ only in the transition. It is
// prepared before the scene change because the entering scene starts it with
// kivo_start_transition.
bool ending_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<KivoApp*>(context);
    const bool custom = event->type == SceneManagerEventTypeCustom;
    if(custom && event->event == KivoCustomEventStartShortPressed) {
        kivo_prepare_transition(app, KivoTransitionTypeSkip);
        scene_manager_next_scene(app->core->scene_manager, KivoAppSceneIdFinish);
        return true;
    }
    if(custom && event->event == KivoCustomEventAnimationCompleted) {
        kivo_prepare_transition(app, KivoTransitionTypeEnding);
        scene_manager_next_scene(app->core->scene_manager, KivoAppSceneIdFinish);
        return true;
    }
    // Back is answered with true, so the scene manager does not also take its own step back to the
    // scene below.
    if(event->type == SceneManagerEventTypeBack || (custom && event->event == KivoCustomEventReturnToStart)) {
        kivo_scene_return_to_start_or_exit(app);
        return true;
    }
    return false;
}

// The callback goes first, so no more Start presses are sent for a scene being taken down. The
// summary is freed before the player because on_summary_completed uses the player; the lock keeps
// the GUI thread's callbacks out meanwhile.
void ending_exit(void* context) {
    auto* app = static_cast<KivoApp*>(context);
    EndingSceneData* data = data_of(app);
    kivo_scene_remove_input(app, kivo_scene_input_start);
    gui_lock(app->gui);
    summary_view_free(data->front_summary);
    anim_player_free(data->front_anim);
    gui_unlock(app->gui);
    *data = EndingSceneData{};
}

} // namespace

extern "C" const Scene kivo_scene_ending = {ending_enter, ending_exit, ending_event, sizeof(EndingSceneData)};
