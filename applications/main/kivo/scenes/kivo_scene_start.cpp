// Start scene: the application's home. The front shows the preset's start animation beside an
// animated two-option menu (Start, Setup); the back lists the same two options.
#include "kivo_scene_common.h"

#include <modules/anim_player.h>
#include <modules/flex.h>
#include <modules/menu.h>

namespace {

// Builds the home menu on both displays and turns a chosen option into a scene change. start_enter
// creates the widgets under the GUI lock and keeps them in StartSceneData until start_exit frees
// them and clears the pointers. A front menu choice travels from on_choice, on the GUI thread, as
// a custom event to start_event, which opens the setup list or lets start_chosen configure the
// application from the stored preset and move on.
#define START_MENU_ANIMATION "/ext/apps_assets/shared/animations/start_menu_31x16.anim"

// The menu index doubles as the custom event code: choosing Setup sends 1, which start_event
// matches as kChoiceSetup. Renumbering therefore affects the menus and the event switch together.
enum : uint32_t {
    kChoiceStart = 0,
    kChoiceSetup = 1,
    kChoiceCount = 2
};

struct StartSceneData {
    FlexLayout* front_layout;
    AnimPlayer* front_logo;
    AnimMenu* front_menu;
    Menu* back_menu;
};

StartSceneData* data_of(KivoApp* app) {
    return static_cast<StartSceneData*>(kivo_scene_data(app, KivoAppSceneIdStart));
}

/** GUI thread: the front menu's choice, handed over without waiting. */
void on_choice(uint32_t index, void* context) {
    orvo_check(index < kChoiceCount, "Invalid start menu index");
    kivo_send_custom_event_nonblocking(static_cast<KivoApp*>(context)->core, index);
}

void start_enter(void* context) {
    kivo_scene_log_enter("Start");
    auto* app = static_cast<KivoApp*>(context);
    StartSceneData* data = data_of(app);
    front_display_set_blanked(app->front_display, false);
    kivo_set_priority(app, false);
    const KivoAppGlobalPreset* preset = kivo_get_global_preset(app->core);

    // One lock spans the card, the navigation bar and both menus, so the GUI thread can't draw a
    // half-built screen.
    gui_lock(app->gui);
    nav_bar_reset_location(app->nav_bar);
    widget_set_visible(mirror_card_get_base(app->timer_card), false);
    widget_set_visible(nav_bar_get_base(app->nav_bar), true);

    data->front_layout = flex_layout_alloc(app->front_window, FlexLayoutTypeRow);
    Widget* row = flex_layout_get_base(data->front_layout);
    data->front_logo = anim_player_alloc(row);
    anim_player_set_source(data->front_logo, preset->start_animation_path);
    data->front_menu = anim_menu_alloc(row);
    anim_menu_set_source(data->front_menu, START_MENU_ANIMATION, kChoiceCount);
    anim_menu_set_callback(data->front_menu, on_choice, app);

    data->back_menu = menu_alloc(app->back_window);
    menu_add_item(data->back_menu, "Start", nullptr, "/ext/apps_assets/shared/images/start_11x11.image", kChoiceStart,
                  nullptr, nullptr);
    menu_add_item(data->back_menu, "Setup", nullptr, "/ext/apps_assets/shared/images/setup_11x11.image", kChoiceSetup,
                  nullptr, nullptr);
    gui_unlock(app->gui);
    kivo_start_transition(app);
}

// The transition and the configuration are set before the scene changes, so they are in place when
// the next scene's enter handler runs. Interval mode goes through Overview; the other modes open
// Timer directly.
void start_chosen(KivoApp* app) {
    kivo_scene_show_timer_card(app);
    kivo_prepare_transition(app, KivoTransitionTypeSelect);
    KivoTimerPreset preset;
    kivo_get_timer_preset(app, &preset);
    kivo_app_core_set_config(app->core, &preset.app_config);
    scene_manager_next_scene(app->core->scene_manager, preset.timer_config.mode == KivoTimerModeInterval
                                                           ? KivoAppSceneIdOverview
                                                           : KivoAppSceneIdTimer);
}

bool start_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<KivoApp*>(context);
    if(event->type == SceneManagerEventTypeBack) return true; // the home stays
    if(event->type != SceneManagerEventTypeCustom) return false;
    switch(event->event) {
    case kChoiceStart:
        start_chosen(app);
        return true;
    case kChoiceSetup:
        kivo_push_location(app, "SETUP");
        kivo_prepare_transition(app, KivoTransitionTypeDefault);
        scene_manager_next_scene(app->core->scene_manager, KivoAppSceneIdSetup);
        return true;
    case KivoCustomEventReturnToStart:
        return true; // already here
    default:
        return false;
    }
}

void start_exit(void* context) {
    auto* app = static_cast<KivoApp*>(context);
    StartSceneData* data = data_of(app);
    gui_lock(app->gui);
    flex_layout_free(data->front_layout); // with the logo and the menu
    menu_free(data->back_menu);
    *data = StartSceneData{};
    gui_unlock(app->gui);
}

} // namespace

// The one-line extern "C" form also gives this const external linkage, which a plain
// namespace-scope const lacks in C++. The initializer order is enter, exit, event, data size.
extern "C" const Scene kivo_scene_start = {start_enter, start_exit, start_event, sizeof(StartSceneData)};
