// Shared parts of the flow and set-up scenes.
#include "kivo_scene_common.h"

#include <core/log.h>

namespace {

// Returns true only when a press was turned into an event. Other input types, such as long
// presses, and an Ok press with with_ok false give false and send nothing.
bool send_short(const InputEvent* event, void* context, bool with_ok) {
    if(event->type != InputTypeShort) return false;
    auto* app = static_cast<KivoApp*>(context);
    if(event->key == InputKeyStart) {
        kivo_send_custom_event_nonblocking(app->core, KivoCustomEventStartShortPressed);
        return true;
    }
    if(with_ok && event->key == InputKeyOk) {
        kivo_send_custom_event_nonblocking(app->core, KivoCustomEventOkShortPressed);
        return true;
    }
    return false;
}

} // namespace

extern "C" {

bool kivo_scene_input_start(const InputEvent* event, void* context) {
    return send_short(event, context, false);
}

bool kivo_scene_input_start_ok(const InputEvent* event, void* context) {
    return send_short(event, context, true);
}

// The application pointer is registered as the callback's context, which send_short casts back to
// KivoApp, so no other context may be passed here.
void kivo_scene_add_input(KivoApp* app, GuiInputCallback callback) {
    gui_lock(app->gui);
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), callback, app);
    gui_unlock(app->gui);
}

// The callback is looked up by its function, so a scene's exit must name the same one its enter
// added.
void kivo_scene_remove_input(KivoApp* app, GuiInputCallback callback) {
    gui_lock(app->gui);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), callback);
    gui_unlock(app->gui);
}

// The transition is prepared before the outcome is known, so it is set whether the Start scene is
// found or the application ends.
void kivo_scene_return_to_start_or_exit(KivoApp* app) {
    kivo_prepare_transition(app, KivoTransitionTypeDefault);
    if(!kivo_return_to_start_scene(app->core)) kivo_exit(app->core);
}

void kivo_scene_show_timer_card(KivoApp* app) {
    gui_lock(app->gui);
    widget_set_visible(nav_bar_get_base(app->nav_bar), false);
    widget_set_visible(mirror_card_get_base(app->timer_card), true);
    mirror_card_set_show_header(app->timer_card, false);
    mirror_card_set_show_footer(app->timer_card, false);
    gui_unlock(app->gui);
}

void kivo_scene_log_enter(const char* name) {
    ORVO_LOG_I("Kivo", "Scene %s", name);
}

// Untyped: each scene's data_of casts the block to the struct whose size its Scene constant gives.
void* kivo_scene_data(KivoApp* app, KivoAppSceneId id) {
    return scene_manager_get_scene_data(app->core->scene_manager, id);
}

} // extern "C"
