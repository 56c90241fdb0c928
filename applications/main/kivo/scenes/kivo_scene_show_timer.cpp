// ShowTimer scene: entered when the focus timer asks the application to show its session; it
// brings the Timer scene forward at once.
#include "kivo_scene_common.h"

namespace {

void show_timer_enter(void* context) {
    kivo_scene_log_enter("ShowTimer");
    auto* app = static_cast<KivoApp*>(context);
    kivo_prepare_transition(app, KivoTransitionTypeAutomatic);
    SceneManager* manager = app->core->scene_manager;
    if(scene_manager_search_and_switch_to_previous_scene(manager, KivoAppSceneIdTimer)) return;
    kivo_scene_show_timer_card(app);
    scene_manager_replace_current_scene(manager, KivoAppSceneIdTimer);
}

void show_timer_exit(void*) {}

bool show_timer_event(const SceneManagerEvent*, void*) {
    return false;
}

} // namespace

extern "C" const Scene kivo_scene_show_timer = {show_timer_enter, show_timer_exit, show_timer_event, 0};
