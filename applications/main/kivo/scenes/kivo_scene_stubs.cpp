// STUBS: minimal stand-ins for the scenes around the Timer scene that are not built yet. Each shows
// its name on the front display and does just enough to keep a focus session going:
//   Start: Ok or Start starts the focus session (Timer scene); Back is kept.
//   Overview: goes on to the Timer scene at once.
//   Progress, Next: Start goes back to the Timer scene (which resumes the session); Back as
//     ReturnToStart (Next also stops the session).
//   Ending, Finish: Start, Back and ReturnToStart finalize the session and return to Start.
//   Setup, SetupTimer, SetupTheme, SetupSmartHome: Back goes back.
//   ShowTimer: brings the Timer scene forward.
// A real scene replaces its stub here by a file kivo_scene_<name>.cpp defining kivo_scene_<name>.
#include "kivo_scene.h"

#include <modules/label.h>

#include <core/check.h>

namespace {

struct KivoSceneStub {
    Label* label;
};

constexpr uint32_t kStubStartChosen = 0; // scene-local custom event

const char* const kStubNames[KivoAppSceneIdCount] = {
    "START",  "OVERVIEW", "TIMER",       "NEXT",  "PROGRESS",   "ENDING",
    "FINISH", "SETUP",    "TIMER SETUP", "THEME", "SMART HOME", "",
};

KivoSceneStub* stub_data(KivoApp* app, uint32_t id) {
    return static_cast<KivoSceneStub*>(scene_manager_get_scene_data(app->core->scene_manager, id));
}

// Short Ok and Start presses become the scene-local event "chosen" (GUI thread, never waits).
template <uint32_t Id>
bool stub_input(const InputEvent* event, void* context) {
    auto* app = static_cast<KivoApp*>(context);
    if(event->type != InputTypeShort) return false;
    if(event->key == InputKeyStart || (Id == KivoAppSceneIdStart && event->key == InputKeyOk)) {
        kivo_send_custom_event_nonblocking(app->core, kStubStartChosen);
        return true;
    }
    return false;
}

template <uint32_t Id>
void stub_enter(void* context) {
    auto* app = static_cast<KivoApp*>(context);
    KivoSceneStub* data = stub_data(app, Id);
    if(Id == KivoAppSceneIdStart) {
        front_display_set_blanked(app->front_display, false);
        kivo_set_priority(app, false);
    }
    gui_lock(app->gui);
    if(Id == KivoAppSceneIdStart) {
        nav_bar_reset_location(app->nav_bar);
        widget_set_visible(mirror_card_get_base(app->timer_card), false);
        widget_set_visible(nav_bar_get_base(app->nav_bar), true);
    }
    data->label = label_alloc(app->front_window);
    label_set_text(data->label, kStubNames[Id]);
    widget_set_align(label_get_base(data->label), AlignCenter);
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), stub_input<Id>, app);
    gui_unlock(app->gui);
    kivo_start_transition(app);
}

template <uint32_t Id>
void stub_exit(void* context) {
    auto* app = static_cast<KivoApp*>(context);
    KivoSceneStub* data = stub_data(app, Id);
    gui_lock(app->gui);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), stub_input<Id>);
    label_free(data->label);
    data->label = nullptr;
    gui_unlock(app->gui);
}

void return_to_start_or_exit(KivoApp* app) {
    kivo_prepare_transition(app, KivoTransitionTypeDefault);
    if(!kivo_return_to_start_scene(app->core)) kivo_exit(app->core);
}

void start_session(KivoApp* app) {
    gui_lock(app->gui);
    widget_set_visible(nav_bar_get_base(app->nav_bar), false);
    widget_set_visible(mirror_card_get_base(app->timer_card), true);
    mirror_card_set_show_header(app->timer_card, false);
    mirror_card_set_show_footer(app->timer_card, false);
    gui_unlock(app->gui);
    kivo_prepare_transition(app, KivoTransitionTypeSelect);
    KivoTimerPreset preset;
    kivo_get_timer_preset(app, &preset);
    kivo_app_core_set_config(app->core, &preset.app_config);
    scene_manager_next_scene(app->core->scene_manager, KivoAppSceneIdTimer);
}

template <uint32_t Id>
bool stub_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<KivoApp*>(context);
    const bool back = event->type == SceneManagerEventTypeBack;
    const bool chosen = event->type == SceneManagerEventTypeCustom && event->event == kStubStartChosen;
    const bool to_start = event->type == SceneManagerEventTypeCustom && event->event == KivoCustomEventReturnToStart;
    switch(Id) {
    case KivoAppSceneIdStart:
        if(chosen) start_session(app);
        return true; // Back and ReturnToStart are kept
    case KivoAppSceneIdProgress:
    case KivoAppSceneIdNext:
        if(chosen) {
            kivo_prepare_transition(app, KivoTransitionTypeSkip);
            scene_manager_search_and_switch_to_previous_scene(app->core->scene_manager, KivoAppSceneIdTimer);
            return true;
        }
        if(back || to_start) {
            if(Id == KivoAppSceneIdNext) kivo_timer_stop(app->kivo_timer);
            return_to_start_or_exit(app);
            return true;
        }
        return false;
    case KivoAppSceneIdEnding:
    case KivoAppSceneIdFinish:
        if(chosen || back || to_start) {
            kivo_timer_finalize(app->kivo_timer);
            return_to_start_or_exit(app);
            return true;
        }
        return false;
    default:
        return false;
    }
}

template <uint32_t Id>
constexpr Scene kStub = {stub_enter<Id>, stub_exit<Id>, stub_event<Id>, sizeof(KivoSceneStub)};

void overview_enter(void* context) {
    auto* app = static_cast<KivoApp*>(context);
    scene_manager_replace_current_scene(app->core->scene_manager, KivoAppSceneIdTimer);
}

void show_timer_enter(void* context) {
    auto* app = static_cast<KivoApp*>(context);
    kivo_prepare_transition(app, KivoTransitionTypeAutomatic);
    if(scene_manager_search_and_switch_to_previous_scene(app->core->scene_manager, KivoAppSceneIdTimer)) return;
    gui_lock(app->gui);
    widget_set_visible(nav_bar_get_base(app->nav_bar), false);
    widget_set_visible(mirror_card_get_base(app->timer_card), true);
    mirror_card_set_show_header(app->timer_card, false);
    mirror_card_set_show_footer(app->timer_card, false);
    gui_unlock(app->gui);
    scene_manager_replace_current_scene(app->core->scene_manager, KivoAppSceneIdTimer);
}

void nothing_exit(void*) {}

bool nothing_event(const SceneManagerEvent*, void*) {
    return false;
}

} // namespace

extern "C" {

const Scene kivo_scene_start = kStub<KivoAppSceneIdStart>;
const Scene kivo_scene_overview = {overview_enter, nothing_exit, nothing_event, 0};
const Scene kivo_scene_next = kStub<KivoAppSceneIdNext>;
const Scene kivo_scene_progress = kStub<KivoAppSceneIdProgress>;
const Scene kivo_scene_ending = kStub<KivoAppSceneIdEnding>;
const Scene kivo_scene_finish = kStub<KivoAppSceneIdFinish>;
const Scene kivo_scene_setup = kStub<KivoAppSceneIdSetup>;
const Scene kivo_scene_setup_timer = kStub<KivoAppSceneIdSetupTimer>;
const Scene kivo_scene_setup_theme = kStub<KivoAppSceneIdSetupTheme>;
const Scene kivo_scene_setup_smart_home = kStub<KivoAppSceneIdSetupSmartHome>;
const Scene kivo_scene_show_timer = {show_timer_enter, nothing_exit, nothing_event, 0};

} // extern "C"
