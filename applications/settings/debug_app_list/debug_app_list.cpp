// Debug app list application: one scene with the debug table's rows.
#include "debug_app_list.h"

#include <app_desc.h>
#include <applications.h>
#include <menu.h>
#include <settings_frame.h>

#include <orvo_hal_nvm.h>

#include <core/check.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/record.h>

#include <atomic>

// Fills both displays with the same rows from the debug table and lets the desktop replace this
// application with the chosen one. A press arrives on the GUI thread, which stores the row number
// in the scene's data and posts one custom event; the scene's event handler then reads the number
// back and makes the request. The entry point has two uses: with an argument it describes the
// application for the settings menu, without one it runs the screen.
#define TAG "DebugAppList"

namespace {

enum : uint32_t {
    AppEventAboutToExit = SETTINGS_FRAME_EVENT_ABOUT_TO_EXIT,
    AppEventSceneEventsStart = 1
};
enum : uint32_t {
    SceneIdMain = 0,
    SceneIdCount
};

struct DebugAppList {
    SettingsFrame frame;
};

struct SettingsSceneDebugApps {
    Submenu* submenus[2];
    Desktop* desktop;
    // Carries the chosen row from the GUI thread to the event handler, because the posted event
    // has one fixed number and no room for the row.
    std::atomic<size_t> menu_idx;
};

SettingsSceneDebugApps* scene_data(DebugAppList* app) {
    return static_cast<SettingsSceneDebugApps*>(scene_manager_get_scene_data(app->frame.scene_manager, SceneIdMain));
}

// GUI thread.
void scene_main_submenu_item_callback(uint32_t index, void* context) {
    auto* app = static_cast<DebugAppList*>(context);
    // The row is stored before the event is sent, so the handler finds it in place. If a second
    // press comes before the first event is handled, the later row wins.
    scene_data(app)->menu_idx.store(index, std::memory_order_release);
    settings_frame_send_custom_event(&app->frame, AppEventSceneEventsStart);
}

void scene_main_on_enter(void* context) {
    auto* app = static_cast<DebugAppList*>(context);
    SettingsSceneDebugApps* data = scene_data(app);
    gui_lock(app->frame.gui);
    widget_set_visible(nav_bar_get_base(app->frame.back_nav_bar), true);
    data->submenus[0] = submenu_alloc(app->frame.front_scene_window);
    data->submenus[1] = submenu_alloc(app->frame.back_scene_window);
    for(size_t i = 0; i < TANDREL_DEBUG_APPS_COUNT; i++) {
        submenu_add_item(data->submenus[0], TANDREL_DEBUG_APPS[i].name, nullptr, uint32_t(i),
                         scene_main_submenu_item_callback, app);
        // Rows on the back display get no callback, so a choice is reported once, by the front
        // list.
        submenu_add_item(data->submenus[1], TANDREL_DEBUG_APPS[i].name, nullptr, uint32_t(i), nullptr, nullptr);
    }
    for(Submenu* menu : data->submenus) widget_set_scrollbar_enabled(submenu_get_base(menu), true);
    gui_unlock(app->frame.gui);
    data->desktop = static_cast<Desktop*>(orvo_record_open(RECORD_DESKTOP));
    ORVO_LOG_I(TAG, "Debug apps listed: %zu", TANDREL_DEBUG_APPS_COUNT);
}

bool scene_main_on_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<DebugAppList*>(context);
    SettingsSceneDebugApps* data = scene_data(app);
    if(event->type == SceneManagerEventTypeBack) {
        desktop_replace_current_app(app->frame.desktop, "settings_menu", DEBUG_APP_LIST_APPID);
        return false;
    }
    if(event->type != SceneManagerEventTypeCustom || event->event != AppEventSceneEventsStart) return false;
    const size_t index = data->menu_idx.load(std::memory_order_acquire);
    // The number indexes the table directly below, so a value outside it stops here instead of
    // reading past the end.
    orvo_check(index < TANDREL_DEBUG_APPS_COUNT);
    ORVO_LOG_I(TAG, "Starting %s", TANDREL_DEBUG_APPS[index].name);
    desktop_replace_current_app(data->desktop, TANDREL_DEBUG_APPS[index].name, nullptr);
    return true;
}

void scene_main_on_exit(void* context) {
    auto* app = static_cast<DebugAppList*>(context);
    SettingsSceneDebugApps* data = scene_data(app);
    orvo_record_close(RECORD_DESKTOP);
    data->desktop = nullptr;
    gui_lock(app->frame.gui);
    // Taken by reference to the pointer, so that the assignment clears the slot in the scene's
    // data and not a local copy.
    for(Submenu*& menu : data->submenus) {
        submenu_free(menu);
        menu = nullptr;
    }
    gui_unlock(app->frame.gui);
}

const Scene debug_scene_main = {scene_main_on_enter, scene_main_on_exit, scene_main_on_event,
                                sizeof(SettingsSceneDebugApps)};
const SceneArray debug_scenes[SceneIdCount] = {&debug_scene_main};

// The last member, which the firmware settings use for a Back handler, is left out and so is null;
// here the scene handles Back itself.
const SettingsFrameConfig kConfig = {TAG, 8, 4, "SETTINGS", "DEBUG APPS", debug_scenes, SceneIdCount, true};

} // namespace

extern "C" int32_t debug_app_list_entry(void* arg) {
    // A descriptor query fills in the texts and returns before any window or scene exists.
    if(arg) {
        auto* descriptor = static_cast<SettingsAppDescriptor*>(arg);
        orvo_string_set_str(descriptor->front_title, "Debug apps");
        orvo_string_set_str(descriptor->back_title, "Debug apps");
        orvo_string_set_str(descriptor->front_icon, "/ext/apps_assets/debug_app_list/images/debug_front_8x8.image");
        orvo_string_set_str(descriptor->back_icon, "/ext/apps_assets/debug_app_list/images/debug_back_11x11.image");
        descriptor->display_in_menu = orvo_hal_nvm_is_flag_set(OrvoHalNvmFlagDebug);
        return 0;
    }
    auto* app = static_cast<DebugAppList*>(orvo_malloc(sizeof(DebugAppList)));
    settings_frame_init(&app->frame, &kConfig, app);
    scene_manager_next_scene(app->frame.scene_manager, SceneIdMain);
    settings_frame_run(&app->frame, true);
    settings_frame_deinit(&app->frame);
    orvo_free(app);
    return 0;
}
