// Setup scene: the set-up menu on both displays ("Timer", "Theme", "Smart home"); the front menu's
// choice opens the scene of that part of the profile and is remembered for the next visit.
#include "kivo_scene_common.h"

#include <kivo_setup_items.h>
#include <modules/menu.h>

namespace {

// Unlike the other scenes' data, this block is not reset on exit: menu_idx has to survive while a
// sub-scene is open. setup_exit clears only the menu pointers.
struct SetupSceneData {
    Menu* front_menu;
    Menu* back_menu;
    uint32_t menu_idx; /**< last chosen, selected again when the scene is entered */
};

// One menu line. location is the text pushed when the entry is opened, and scene is where it
// leads.
struct SetupEntry {
    const char* label;
    const char* front_icon;
    const char* back_icon;
    const char* location;
    KivoAppSceneId scene;
};

// The position in this table is at once the menu index, the custom event number and the value of
// menu_idx. The sub_labels in build follow the same order, so a new or moved entry needs the same
// change there.
const SetupEntry kEntries[] = {
    {"Timer", "/ext/apps_assets/kivo/images/hourglass_8x8.image", "/ext/apps_assets/kivo/images/hourglass_11x11.image",
     "TIMER", KivoAppSceneIdSetupTimer},
    {"Theme", "/ext/apps_assets/kivo/images/palette_8x8.image", "/ext/apps_assets/kivo/images/palette_11x11.image",
     "THEME", KivoAppSceneIdSetupTheme},
    {"Smart home", "/ext/apps_assets/kivo/images/smart_home_8x8.image",
     "/ext/apps_assets/kivo/images/smart_home_11x11.image", "SMART HOME", KivoAppSceneIdSetupSmartHome},
};
constexpr uint32_t kEntryCount = sizeof(kEntries) / sizeof(kEntries[0]);

SetupSceneData* data_of(KivoApp* app) {
    return static_cast<SetupSceneData*>(scene_manager_get_scene_data(app->core->scene_manager, KivoAppSceneIdSetup));
}

/** GUI thread: hands the choice over without waiting. */
void on_choice(uint32_t index, void* context) {
    // The bare index is the event number: choosing "Theme" sends 1, which setup_event uses to look
    // up kEntries[1].
    kivo_send_custom_event_nonblocking(static_cast<KivoApp*>(context)->core, index);
}

// Builds either display's menu from the same table. Only the front one gets a callback; the back
// one has none, so it shows the entries but can send no choice.
Menu* build(KivoApp* app, Widget* parent, bool front, const KivoTimerPreset& preset, uint32_t selected) {
    Menu* menu = menu_alloc(parent);
    // Holds the current setting beside each entry. A mode outside the known range is shown as
    // Infinite, so that the name table is not read past its end.
    const char* sub_labels[kEntryCount] = {
        kivo_setup_mode_names()[preset.timer_config.mode < KivoTimerModeMax ? preset.timer_config.mode : KivoTimerModeInfinite],
        "", // an arrow only
        preset.app_config.is_smart_home_enabled ? "On" : "Off",
    };
    for(uint32_t i = 0; i < kEntryCount; i++) {
        const SetupEntry& e = kEntries[i];
        menu_add_item(menu, e.label, sub_labels[i], front ? e.front_icon : e.back_icon, i, front ? on_choice : nullptr,
                      front ? app : nullptr);
    }
    menu_set_selected_item_index(menu, selected);
    widget_set_scrollbar_enabled(menu_get_base(menu), true);
    return menu;
}

void setup_enter(void* context) {
    kivo_scene_log_enter("Setup");
    auto* app = static_cast<KivoApp*>(context);
    SetupSceneData* data = data_of(app);
    // Keeps the index inside the table before it is used to select an entry.
    if(data->menu_idx >= kEntryCount) data->menu_idx = 0;
    KivoTimerPreset preset;
    // Read once, before the lock, so both menus show the same copy of the profile.
    kivo_get_timer_preset(app, &preset);
    gui_lock(app->gui);
    data->front_menu = build(app, app->front_window, true, preset, data->menu_idx);
    data->back_menu = build(app, app->back_window, false, preset, data->menu_idx);
    gui_unlock(app->gui);
    kivo_start_transition(app);
}

bool setup_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<KivoApp*>(context);
    SetupSceneData* data = data_of(app);
    if(event->type == SceneManagerEventTypeBack) {
        // Leaving by Back forgets the choice, so the next visit begins at "Timer". Opening an
        // entry keeps it: after "Theme" the value is 1, and returning from that scene selects
        // "Theme" again.
        data->menu_idx = 0;
        kivo_pop_location(app);
        kivo_prepare_transition(app, KivoTransitionTypeDefault);
        return false; // the scene manager goes back to Start
    }
    // The bound separates menu choices from the other custom events, which have higher numbers and
    // fall through to false.
    if(event->type == SceneManagerEventTypeCustom && event->event < kEntryCount) {
        const SetupEntry& e = kEntries[event->event];
        data->menu_idx = event->event;
        // The matching pop is done by the opened scene when it is left, so each push here has one
        // pop there.
        kivo_push_location(app, e.location);
        kivo_prepare_transition(app, KivoTransitionTypeDefault);
        scene_manager_next_scene(app->core->scene_manager, e.scene);
        return true;
    }
    return false;
}

void setup_exit(void* context) {
    auto* app = static_cast<KivoApp*>(context);
    SetupSceneData* data = data_of(app);
    // Both menus go and their pointers are cleared under one lock, so the GUI thread never sees a
    // half-removed pair.
    gui_lock(app->gui);
    menu_free(data->front_menu);
    menu_free(data->back_menu);
    data->front_menu = data->back_menu = nullptr;
    gui_unlock(app->gui);
}

} // namespace

extern "C" const Scene kivo_scene_setup = {setup_enter, setup_exit, setup_event, sizeof(SetupSceneData)};
