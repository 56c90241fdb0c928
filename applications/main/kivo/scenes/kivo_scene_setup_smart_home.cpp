// SetupSmartHome scene: one switch, "Trigger smart home", on both displays; the back list's switch
// is the one read when leaving, and the profile is stored only when it changed.
#include "kivo_scene_common.h"

#include <modules/var_item_list.h>

namespace {

struct SetupSmartHomeSceneData {
    VarItemList* front_list;
    VarItemList* back_list;
    // Owned by back_list and valid only until that list is freed.
    VarItem* saved_item; /**< the back list's switch */
};

SetupSmartHomeSceneData* data_of(KivoApp* app) {
    return static_cast<SetupSmartHomeSceneData*>(
        scene_manager_get_scene_data(app->core->scene_manager, KivoAppSceneIdSetupSmartHome));
}

// Builds the same one-switch list for either display. item_out may be null, as it is for the front
// list, whose item is not needed later.
VarItemList* build(Widget* parent, bool on, VarItem** item_out) {
    VarItemList* list = var_item_list_alloc(parent);
    VarItem* item = var_item_list_add_switch(list, "Trigger smart home", nullptr, nullptr);
    var_item_set_value(item, on ? 1 : 0);
    if(item_out) *item_out = item;
    return list;
}

void setup_smart_home_enter(void* context) {
    kivo_scene_log_enter("SetupSmartHome");
    auto* app = static_cast<KivoApp*>(context);
    SetupSmartHomeSceneData* data = data_of(app);
    KivoTimerPreset preset;
    kivo_get_timer_preset(app, &preset);
    const bool on = preset.app_config.is_smart_home_enabled;
    gui_lock(app->gui);
    data->front_list = build(app->front_window, on, nullptr);
    data->back_list = build(app->back_window, on, &data->saved_item);
    gui_unlock(app->gui);
    kivo_start_transition(app);
}

// Nothing is stored here and false is returned even for Back: the scene manager takes the step
// back, and the exit that follows saves the setting.
bool setup_smart_home_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<KivoApp*>(context);
    if(event->type == SceneManagerEventTypeBack) {
        kivo_pop_location(app);
        kivo_prepare_transition(app, KivoTransitionTypeDefault);
    }
    return false;
}

void setup_smart_home_exit(void* context) {
    auto* app = static_cast<KivoApp*>(context);
    SetupSmartHomeSceneData* data = data_of(app);
    gui_lock(app->gui);
    // Has to be read before the lists are freed, because the switch goes with the back list.
    const bool on = var_item_get_value(data->saved_item) != 0;
    var_item_list_free(data->front_list);
    var_item_list_free(data->back_list);
    *data = SetupSmartHomeSceneData{};
    gui_unlock(app->gui);
    KivoTimerPreset preset;
    // The profile is fetched afresh instead of being kept from entry, so only this one field is
    // altered in an otherwise current copy.
    kivo_get_timer_preset(app, &preset);
    const bool changed = preset.app_config.is_smart_home_enabled != on;
    preset.app_config.is_smart_home_enabled = on;
    // The running application's configuration is set in either case; storing the profile is the
    // part that is skipped. With the profile at off and the switch at 1, changed is true and the
    // profile is written; with both on, it is not.
    app->core->config = preset.app_config;
    if(changed) kivo_set_timer_preset(app, &preset);
}

} // namespace

extern "C" const Scene kivo_scene_setup_smart_home = {setup_smart_home_enter, setup_smart_home_exit,
                                                      setup_smart_home_event, sizeof(SetupSmartHomeSceneData)};
