// Progress scene: after an Interval phase ran out without autostart, how many phases of the kind
// just finished are done, over the run's bars; the Next scene follows after 2 s or on Start.
#include "kivo_scene_common.h"

#include <kivo_anim.h>
#include <progress_counter.h>
#include <progress_view.h>

namespace {

constexpr uint32_t kProgressDelayMs = 2000;

// Lives from progress_enter to progress_exit. The two widgets belong to the front window;
// run_later is the pending step to the Next scene.
struct ProgressSceneData {
    ProgressCounter* front_progress_counter;
    ProgressView* front_progress_view;
    RunLater* run_later;
};

ProgressSceneData* data_of(KivoApp* app) {
    return static_cast<ProgressSceneData*>(kivo_scene_data(app, KivoAppSceneIdProgress));
}

// Does the same as a Start press in progress_event but with the Automatic transition. It may call
// the scene manager directly because it is run by the application's event loop.
void on_timeout(void* context) {
    auto* app = static_cast<KivoApp*>(context);
    kivo_prepare_transition(app, KivoTransitionTypeAutomatic);
    scene_manager_next_scene(app->core->scene_manager, KivoAppSceneIdNext);
}

void progress_enter(void* context) {
    kivo_scene_log_enter("Progress");
    auto* app = static_cast<KivoApp*>(context);
    ProgressSceneData* data = data_of(app);
    KivoTimerRunInfo info;
    kivo_get_timer_run_info(app, &info);
    const uint32_t i = info.current_interval_idx; // the phase waiting to start
    const uint32_t cycles = info.config.interval.cycles_count;
    uint32_t value = 0;
    uint32_t total = 0;
    // Works out the counter's two numbers from the waiting phase's state and index and the cycle
    // count, writing them through the pointers. The counter thus speaks of the phase just finished
    // although the run information already describes the next one.
    kivo_scene_progress_values(info.state, i, cycles, &value, &total);
    kivo_scene_add_input(app, kivo_scene_input_start);
    gui_lock(app->gui);
    data->front_progress_counter = progress_counter_alloc(app->front_window);
    Widget* counter = progress_counter_get_base(data->front_progress_counter);
    widget_set_align(counter, AlignTopMid);
    widget_set_pos_y(counter, 3);
    progress_counter_set_values(data->front_progress_counter, value, total);
    data->front_progress_view = progress_view_alloc(app->front_window);
    Widget* view = progress_view_get_base(data->front_progress_view);
    widget_set_align(view, AlignBottomMid);
    // Index 0 stays 0 instead of wrapping below zero, and a cycle count of 0 becomes 1. With index
    // 2 and 4 cycles the view gets 1 and 4. The Next scene computes the same pair, so the bars do
    // not jump between the two screens; false here leaves out the blinking.
    progress_view_set_progress(data->front_progress_view, i ? i - 1 : 0, cycles ? cycles : 1, false);
    animate_pos_y(view, -6, 0, 300);
    gui_unlock(app->gui);
    // The delay starts only once the widgets are in place and the lock is released. The handle is
    // stored for progress_exit.
    data->run_later = run_later(app->core->event_loop, on_timeout, app, kProgressDelayMs);
    kivo_start_transition(app);
}

bool progress_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<KivoApp*>(context);
    const bool custom = event->type == SceneManagerEventTypeCustom;
    // Start skips the wait. The scene change runs progress_exit, which cancels the delayed call,
    // so Next is not pushed twice.
    if(custom && event->event == KivoCustomEventStartShortPressed) {
        kivo_prepare_transition(app, KivoTransitionTypeSkip);
        scene_manager_next_scene(app->core->scene_manager, KivoAppSceneIdNext);
        return true;
    }
    if(event->type == SceneManagerEventTypeBack || (custom && event->event == KivoCustomEventReturnToStart)) {
        // Only the screen is left: the waiting phase stays paused in the service.
        kivo_scene_return_to_start_or_exit(app);
        return true;
    }
    return false;
}

void progress_exit(void* context) {
    auto* app = static_cast<KivoApp*>(context);
    ProgressSceneData* data = data_of(app);
    // Cancelled first, because the scene can be left early by Start, Back or ReturnToStart. A call
    // still pending would push the Next scene over whatever is shown by then.
    run_later_cancel(data->run_later);
    kivo_scene_remove_input(app, kivo_scene_input_start);
    // Both widgets are freed under the lock, since the GUI thread may be drawing them or running
    // the slide started in progress_enter.
    gui_lock(app->gui);
    progress_counter_free(data->front_progress_counter);
    progress_view_free(data->front_progress_view);
    gui_unlock(app->gui);
    *data = ProgressSceneData{};
}

} // namespace

extern "C" {

const Scene kivo_scene_progress = {progress_enter, progress_exit, progress_event, sizeof(ProgressSceneData)};

} // extern "C"
