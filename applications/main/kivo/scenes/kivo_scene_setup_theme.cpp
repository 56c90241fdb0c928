// SetupTheme scene: the theme picker on the front display over every readable theme, a mirror of
// it on the back; the theme the owner leaves the picker on becomes the profile's theme.
#include "kivo_scene_common.h"

#include <toolbox/utf8_cut.h>
#include <theme_picker.h>
#include <modules/display_mirror.h>
#include <theme_picker_model.h>

#include <cstring>

namespace {

// The picker reads from picker_model, so the model must be filled before the picker gets it and
// must outlive it.
struct SetupThemeSceneData {
    ThemePickerModel* picker_model;
    ThemePicker* front_picker;
    DisplayMirror* back_mirror;
};

SetupThemeSceneData* data_of(KivoApp* app) {
    return static_cast<SetupThemeSceneData*>(
        scene_manager_get_scene_data(app->core->scene_manager, KivoAppSceneIdSetupTheme));
}

/** GUI thread: hands the theme over without waiting. */
void on_picked(size_t index, void* context) {
    // The theme's index is itself the event number, so it has to stay below
    // KivoCustomEventSceneLocalMax; setup_theme_event turns down larger ones.
    kivo_send_custom_event_nonblocking(static_cast<KivoApp*>(context)->core, static_cast<uint32_t>(index));
}

void setup_theme_enter(void* context) {
    kivo_scene_log_enter("SetupTheme");
    auto* app = static_cast<KivoApp*>(context);
    SetupThemeSceneData* data = data_of(app);
    // The themes are loaded before the GUI lock is taken, so the GUI thread is not held up
    // meanwhile.
    data->picker_model = theme_picker_model_alloc();
    theme_picker_model_load(data->picker_model);
    KivoTimerPreset preset;
    kivo_get_timer_preset(app, &preset);
    size_t index = theme_picker_model_get_item_index_by_name(data->picker_model, preset.app_config.theme_name);
    // A stored theme that is no longer among the readable ones gives no index; the picker then
    // starts at the first item.
    if(index == THEME_PICKER_MODEL_INDEX_NONE) index = 0;

    gui_lock(app->gui);
    data->front_picker = theme_picker_alloc(app->front_window);
    widget_set_align(theme_picker_get_base(data->front_picker), AlignCenter);
    // The model comes before the current item, which is an index into it. The callback is set
    // last, so that placing the picker on the stored theme cannot count as a choice.
    theme_picker_set_model(data->front_picker, data->picker_model);
    theme_picker_set_current_item(data->front_picker, index);
    data->back_mirror = display_mirror_alloc(app->back_window);
    theme_picker_set_callback(data->front_picker, on_picked, app);
    gui_unlock(app->gui);
    kivo_start_transition(app);
}

bool setup_theme_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<KivoApp*>(context);
    SetupThemeSceneData* data = data_of(app);
    if(event->type == SceneManagerEventTypeBack) {
        // The picker takes Back itself; this is a Back that reached the application anyway.
        kivo_pop_location(app);
        kivo_prepare_transition(app, KivoTransitionTypeDefault);
        return false;
    }
    // Accepts 0 up to KivoCustomEventSceneLocalMax - 1, the numbers a scene may use for itself.
    // Shared events such as ReturnToStart are above that and are left unhandled.
    if(event->type != SceneManagerEventTypeCustom || event->event > KivoCustomEventSceneLocalMax - 1) return false;
    // An index past the list is consumed without effect. With an empty list this holds for every
    // index, so no item is fetched from it.
    if(event->event >= theme_picker_model_get_item_count(data->picker_model)) return true;
    const char* name = kivo_theme_get_name(theme_picker_model_get_item(data->picker_model, event->event));
    KivoTimerPreset preset;
    kivo_get_timer_preset(app, &preset);
    KivoAppConfig& config = preset.app_config;
    // Compared before the copy below overwrites the old name. Only the first
    // KIVO_TIMER_THEME_NAME_LEN bytes count, the same length the stored name is cut to, so a
    // longer name does not look changed each time. The extra byte in the copy's size is for the
    // terminator.
    const bool changed = std::strncmp(config.theme_name, name, KIVO_TIMER_THEME_NAME_LEN) != 0;
    utf8_copy_cut(config.theme_name, KIVO_TIMER_THEME_NAME_LEN + 1, name);
    // The displayed theme follows at the next SetConfig or Start.
    app->core->config = config;
    if(changed) kivo_set_timer_preset(app, &preset);
    // A choice closes the scene from here, so the location is popped and the transition prepared
    // before the step back. True is returned because that step has already been taken.
    kivo_pop_location(app);
    kivo_prepare_transition(app, KivoTransitionTypeDefault);
    scene_manager_previous_scene(app->core->scene_manager);
    return true;
}

void setup_theme_exit(void* context) {
    auto* app = static_cast<KivoApp*>(context);
    SetupThemeSceneData* data = data_of(app);
    gui_lock(app->gui);
    // The picker goes before the model it reads. The model itself is no widget and is freed after
    // the lock is released.
    theme_picker_free(data->front_picker);
    display_mirror_free(data->back_mirror);
    gui_unlock(app->gui);
    theme_picker_model_free(data->picker_model);
    *data = SetupThemeSceneData{};
}

} // namespace

extern "C" const Scene kivo_scene_setup_theme = {setup_theme_enter, setup_theme_exit, setup_theme_event,
                                                 sizeof(SetupThemeSceneData)};
