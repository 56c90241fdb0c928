// Next scene: between Interval phases that do not start by themselves, "Start" with the coming
// phase's arrow and name, the run's bars with the coming phase blinking, and the wave inviting the
// owner to press Start, which resumes the focus session in the Timer scene.
#include "kivo_scene_common.h"

#include <modules/anim_player.h>
#include <modules/flex.h>
#include <modules/label.h>
#include <progress_view.h>
#include <prompt_overlay.h>

namespace {

// The row's labels and arrow have no pointers here: they are children of front_flex and go with
// it.
struct NextSceneData {
    PromptOverlay* front_prompt;
    FlexBox* front_flex;
    ProgressView* front_progress_view;
    // The state read on entry. next_event takes the transition from it, so the transition matches
    // the arrow and text on screen even if the service's state has changed since.
    KivoTimerState timer_state;
};

NextSceneData* data_of(KivoApp* app) {
    return static_cast<NextSceneData*>(kivo_scene_data(app, KivoAppSceneIdNext));
}

void next_enter(void* context) {
    kivo_scene_log_enter("Next");
    auto* app = static_cast<KivoApp*>(context);
    NextSceneData* data = data_of(app);
    KivoTimerRunInfo info;
    kivo_get_timer_run_info(app, &info);
    // The preset is chosen by the state of the waiting phase and supplies the arrow, text and
    // colour here and the transition in next_event.
    const KivoNextScenePreset* preset = kivo_scene_next_preset(info.state);
    const uint32_t i = info.current_interval_idx;
    const uint32_t cycles = info.config.interval.cycles_count;
    data->timer_state = info.state;
    kivo_scene_add_input(app, kivo_scene_input_start);

    gui_lock(app->gui);
    data->front_flex = flex_box_alloc(app->front_window);
    flex_box_set_flow(data->front_flex, FlexBoxFlowRow);
    flex_box_set_align(data->front_flex, FlexBoxAlignStart, FlexBoxAlignCenter);
    flex_box_set_spacing(data->front_flex, 2);
    // The two labels and the arrow are created with this row as parent, so the flex box places
    // them left to right in the order of allocation, and the prompt can move them as one.
    Widget* row = flex_box_get_base(data->front_flex);
    widget_set_align(row, AlignTopMid);
    widget_set_pos_y(row, 3);
    Label* start = label_alloc(row);
    label_set_text(start, "Start");
    AnimPlayer* arrow = anim_player_alloc(row);
    anim_player_set_source(arrow, preset->arrow_path);
    Label* phase = label_alloc(row);
    label_set_text(phase, preset->text);
    label_set_text_color(phase, color_hex_to_rgb(preset->color));

    data->front_progress_view = progress_view_alloc(app->front_window);
    widget_set_align(progress_view_get_base(data->front_progress_view), AlignBottomMid);
    // The index is lowered by one, with 0 kept at 0 because the unsigned subtraction would wrap to
    // 4294967295. Index 3 of 4 cycles passes 2 and 4. A cycle count of 0 is passed as 1, so the
    // view never gets an empty run. The last argument is true here and false in the Progress
    // scene, which shows the same bars without blinking.
    progress_view_set_progress(data->front_progress_view, i ? i - 1 : 0, cycles ? cycles : 1, true);

    data->front_prompt = prompt_overlay_alloc(app->front_window);
    // The target must exist before it is set and must outlive the prompt, which is why the prompt
    // is allocated last and freed first.
    prompt_overlay_set_animation_target(data->front_prompt, row);
    gui_unlock(app->gui);
    kivo_start_transition(app);
}

bool next_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<KivoApp*>(context);
    NextSceneData* data = data_of(app);
    const bool custom = event->type == SceneManagerEventTypeCustom;
    if(custom && event->event == KivoCustomEventStartShortPressed) {
        // The way on is back to the Timer scene already on the stack, not a new one pushed on top,
        // so the stack does not grow with every phase of the run.
        kivo_prepare_transition(app, kivo_scene_next_preset(data->timer_state)->transition);
        // The Timer scene's enter resumes the focus session.
        scene_manager_search_and_switch_to_previous_scene(app->core->scene_manager, KivoAppSceneIdTimer);
        return true;
    }
    if(event->type == SceneManagerEventTypeBack || (custom && event->event == KivoCustomEventReturnToStart)) {
        // Leaving from here gives up the run: the timer is stopped before the screen changes. The
        // Progress scene, in contrast, leaves the waiting phase in the service.
        kivo_timer_stop(app->kivo_timer);
        kivo_scene_return_to_start_or_exit(app);
        return true;
    }
    return false;
}

// Undoes next_enter: input first, then the widgets under the GUI lock. Resetting the block
// afterwards leaves no pointer to a freed widget for the next entry.
void next_exit(void* context) {
    auto* app = static_cast<KivoApp*>(context);
    NextSceneData* data = data_of(app);
    kivo_scene_remove_input(app, kivo_scene_input_start);
    gui_lock(app->gui);
    prompt_overlay_free(data->front_prompt); // before the row it moves
    flex_box_free(data->front_flex);
    progress_view_free(data->front_progress_view);
    gui_unlock(app->gui);
    *data = NextSceneData{};
}

} // namespace

extern "C" {

const Scene kivo_scene_next = {next_enter, next_exit, next_event, sizeof(NextSceneData)};

} // extern "C"
