// SetupTimer scene: the timer mode, durations, cycles and switches of the profile, one list on
// each display. The values are read from the front list; leaving stores the profile only when the
// owner changed something (a field left alone keeps its stored value exactly).
#include "kivo_scene_common.h"

#include <kivo_setup_items.h>
#include <modules/var_item_list.h>
#include <orvo_hal_nvm.h>

namespace {

enum : size_t {
    kFront = 0,
    kBack = 1,
    kListCount = 2
};

struct SetupTimerSceneData {
    VarItemList* lists[kListCount];
    VarItem* items[kListCount][KivoSetupItemCount];
    KivoSetupValues shown; /**< what the front list showed once set from the preset */
    bool mode_was_changed; /**< written on the GUI thread (lock held) */
    bool debug_flag;
};

SetupTimerSceneData* data_of(KivoApp* app) {
    return static_cast<SetupTimerSceneData*>(
        scene_manager_get_scene_data(app->core->scene_manager, KivoAppSceneIdSetupTimer));
}

/** GUI lock held. */
void apply_visibility(SetupTimerSceneData* data) {
    const auto mode = static_cast<KivoTimerMode>(var_item_get_value(data->items[kFront][KivoSetupItemMode]));
    for(auto& list_items : data->items) {
        for(uint32_t id = 0; id < KivoSetupItemCount; id++) {
            widget_set_visible(var_item_get_base(list_items[id]),
                               kivo_setup_item_is_shown(KivoSetupItemId(id), mode, data->debug_flag));
        }
    }
}

/** GUI thread, GUI lock held: the front list's mode selector was changed. */
void on_mode_changed(VarItem*, void* context) {
    auto* data = static_cast<SetupTimerSceneData*>(context);
    data->mode_was_changed = true;
    KivoSetupValues defaults{};
    kivo_setup_values_reset_mode_items(&defaults);
    for(auto& list_items : data->items) {
        for(uint32_t id = KivoSetupItemTime; id <= KivoSetupItemAutostart; id++) {
            var_item_set_value(list_items[id], defaults.values[id]);
        }
    }
    apply_visibility(data);
}

VarItem* add_item(VarItemList* list, KivoSetupItemId id, SetupTimerSceneData* data, bool front) {
    const KivoSetupItemSpec* spec = kivo_setup_item_spec(id);
    switch(spec->kind) {
    case KivoSetupItemKindSelector:
        return var_item_list_add_selector(list, spec->label, nullptr, const_cast<const char**>(kivo_setup_mode_names()),
                                          KivoTimerModeMax, front ? on_mode_changed : nullptr, front ? data : nullptr);
    case KivoSetupItemKindDuration:
        return var_item_list_add_timebox(list, spec->label, spec->min, spec->max, spec->step, nullptr, nullptr);
    case KivoSetupItemKindNumber:
        return var_item_list_add_spinbox(list, spec->label, nullptr, spec->min, spec->max, spec->step, nullptr, nullptr);
    case KivoSetupItemKindSwitch:
        return var_item_list_add_switch(list, spec->label, nullptr, nullptr);
    }
    orvo_crash("Invalid KivoSetupItemKind value");
}

void setup_timer_enter(void* context) {
    kivo_scene_log_enter("SetupTimer");
    auto* app = static_cast<KivoApp*>(context);
    SetupTimerSceneData* data = data_of(app);
    data->mode_was_changed = false;
    data->debug_flag = orvo_hal_nvm_is_flag_set(OrvoHalNvmFlagDebug);
    KivoTimerPreset preset;
    kivo_get_timer_preset(app, &preset);
    KivoSetupValues values;
    kivo_setup_values_from_preset(&preset, &values);

    gui_lock(app->gui);
    Widget* parents[kListCount] = {app->front_window, app->back_window};
    for(size_t l = 0; l < kListCount; l++) {
        data->lists[l] = var_item_list_alloc(parents[l]);
        for(uint32_t id = 0; id < KivoSetupItemCount; id++) {
            VarItem* item = add_item(data->lists[l], KivoSetupItemId(id), data, l == kFront);
            var_item_set_value(item, values.values[id]);
            data->items[l][id] = item;
        }
        widget_set_scrollbar_enabled(var_item_list_get_base(data->lists[l]), true);
    }
    // The list clamps and rounds to its grid: remember what it shows, to tell changes apart.
    for(uint32_t id = 0; id < KivoSetupItemCount; id++) {
        data->shown.values[id] = var_item_get_value(data->items[kFront][id]);
    }
    apply_visibility(data);
    gui_unlock(app->gui);
    kivo_start_transition(app);
}

bool setup_timer_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<KivoApp*>(context);
    if(event->type == SceneManagerEventTypeBack) {
        kivo_pop_location(app);
        kivo_prepare_transition(app, KivoTransitionTypeDefault);
        return false;
    }
    return false;
}

void setup_timer_exit(void* context) {
    auto* app = static_cast<KivoApp*>(context);
    SetupTimerSceneData* data = data_of(app);
    KivoSetupValues left;
    gui_lock(app->gui);
    for(uint32_t id = 0; id < KivoSetupItemCount; id++) left.values[id] = var_item_get_value(data->items[kFront][id]);
    const bool mode_was_changed = data->mode_was_changed;
    for(VarItemList*& list : data->lists) {
        var_item_list_free(list);
        list = nullptr;
    }
    gui_unlock(app->gui);
    // A focus session taking the application over leaves the profile alone.
    if(app->core->show_timer_requested) return;
    KivoTimerPreset preset;
    kivo_get_timer_preset(app, &preset);
    if(kivo_setup_values_apply(&preset, &data->shown, &left, mode_was_changed)) kivo_set_timer_preset(app, &preset);
}

} // namespace

extern "C" const Scene kivo_scene_setup_timer = {setup_timer_enter, setup_timer_exit, setup_timer_event,
                                                 sizeof(SetupTimerSceneData)};
