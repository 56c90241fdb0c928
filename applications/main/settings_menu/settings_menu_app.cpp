// "Settings menu": the start screen and the list of the settings applications.
#include "settings_menu_app.h"

#include <menu_app_frame.h>

#include <app_desc.h>
#include <applications.h>
#include <desktop.h>
#include <menu.h>

#include <core/check.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/record.h>

#include <atomic>
#include <cstring>
#include <new>

// Runs two scenes: Start shows the start screen, and Main builds one list per display from
// TANDREL_SETTINGS_APPS on entry and frees both on exit. A choice crosses threads: item_chosen
// stores the row in chosen_row on the GUI thread and posts an event, then main_event reads it on
// the application thread and asks the desktop to replace this application. launching_subapp
// carries the id to select into the first list built, which clears it. The lists are touched only
// under the GUI lock.
#define TAG "SettingsMenu"

namespace {

// The value 1 is used twice because each scene reads events in its own handler: it opens the list
// while Start is current and launches the chosen row while Main is. 0 has to differ from both, as
// the frame is configured with it for leaving.
enum : uint32_t {
    SettingsCustomEventAboutToExit = 0,
    SceneCustomEventStartOrOkClicked = 1, /**< Start scene: Ok or Start on the start screen */
    SettingsCustomEventSceneEventsStart = 1, /**< Main scene: an item was chosen */
};

enum : uint32_t {
    SettingsAppSceneIdStart = 0,
    SettingsAppSceneIdMain = 1,
    SettingsAppSceneIdMax = 2,
};

typedef MenuStartScene SettingsSceneStart;

// Both lists get the same items in the same order, so one position selects the same row on either
// display. The pointers are valid only between main_enter and main_exit.
struct SettingsSceneMain {
    Menu* front_menu;
    Menu* back_menu;
};

struct SettingsApp {
    const char* launching_subapp;
    MenuAppFrame frame;
    Desktop* desktop;
    void* front_display;
    void* back_display;
    /** Row of the item chosen last (set by the front menu's callback in the GUI thread). */
    std::atomic<uint32_t> chosen_row;
};

const MenuAppFrameConfig kFrameConfig = {
    TAG, SETTINGS_MENU_NAV_BAR_IMAGE, SETTINGS_MENU_TITLE, 16, 1, 0, 0, 2, 0, SettingsCustomEventAboutToExit,
};

const MenuStartSceneConfig kStartConfig = {
    SETTINGS_MENU_TITLE,
    SETTINGS_MENU_FRONT_ICON,
    SETTINGS_MENU_BACK_ICON,
    SceneCustomEventStartOrOkClicked,
};

SettingsApp* app_of(void* context) {
    return static_cast<SettingsApp*>(context);
}

// The cast is unchecked: T must be the type whose size the Scene entry of that id declares.
template <typename T>
T* scene_data(SettingsApp* app, uint32_t id) {
    return static_cast<T*>(scene_manager_get_scene_data(app->frame.scene_manager, id));
}

// ---- Start scene ---------------------------------------------------------------------------------

void start_enter(void* context) {
    SettingsApp* app = app_of(context);
    menu_start_scene_enter(scene_data<SettingsSceneStart>(app, SettingsAppSceneIdStart), &app->frame, &kStartConfig);
}

bool start_event(const SceneManagerEvent* event, void* context) {
    SettingsApp* app = app_of(context);
    if(event->type == SceneManagerEventTypeBack) return true; // the menu is left only by the desktop
    if(event->type != SceneManagerEventTypeCustom) return false;
    if(event->event == SceneCustomEventStartOrOkClicked) {
        scene_manager_next_scene(app->frame.scene_manager, SettingsAppSceneIdMain);
        return true;
    }
    if(event->event == SettingsCustomEventAboutToExit) {
        menu_start_scene_play_exit(scene_data<SettingsSceneStart>(app, SettingsAppSceneIdStart), &app->frame);
        return true;
    }
    return false;
}

void start_exit(void* context) {
    SettingsApp* app = app_of(context);
    menu_start_scene_exit(scene_data<SettingsSceneStart>(app, SettingsAppSceneIdStart), &app->frame);
}

// ---- Main scene ----------------------------------------------------------------------------------

// GUI thread: remember the chosen row, then let the application thread act on it.
void item_chosen(uint32_t index, void* context) {
    SettingsApp* app = app_of(context);
    // Stored before the post, so the handler finds the row in place. If two choices come before it
    // runs, both events read the later row.
    app->chosen_row = index;
    menu_app_frame_post(&app->frame, SettingsCustomEventSceneEventsStart);
}

void main_enter(void* context) {
    SettingsApp* app = app_of(context);
    auto* scene = scene_data<SettingsSceneMain>(app, SettingsAppSceneIdMain);
    Gui* gui = app->frame.gui;
    gui_lock(gui);
    scene->front_menu = menu_alloc(app->frame.front_scene_window);
    scene->back_menu = menu_alloc(app->frame.back_scene_window);
    gui_unlock(gui);

    // Each row describes its own entry; hidden rows are left out, so the list's positions need not
    // equal row numbers.
    SettingsAppDescriptor* descriptor = settings_app_descriptor_alloc();
    // Counts the items added so far, which is also the position of the next one. With rows
    // Bluetooth, Hidden (not displayed), Time and About, the id of About is met at row 3 while
    // listed is 2, so select becomes 2.
    uint32_t listed = 0;
    uint32_t select = 0;
    for(size_t row = 0; row < TANDREL_SETTINGS_APPS_COUNT; row++) {
        const TandrelInternalApplication& application = TANDREL_SETTINGS_APPS[row];
        // One descriptor serves all rows, so it is reset to keep one row's description from
        // showing up in the next.
        settings_app_descriptor_reset(descriptor);
        // A non-null argument makes the entry describe itself and return instead of running as an
        // application. It is called on this thread without the GUI lock, which is taken only to
        // add the items.
        application.app(descriptor);
        if(!descriptor->display_in_menu) continue;
        const char* extra = orvo_string_get_cstr(descriptor->menu_extra);
        gui_lock(gui);
        // The row number travels with the item and comes back as the callback's index, so a choice
        // still names the right table row when hidden rows shift the positions.
        menu_add_item(scene->front_menu, orvo_string_get_cstr(descriptor->front_title), extra,
                      orvo_string_get_cstr(descriptor->front_icon), uint32_t(row), item_chosen, app);
        // No callback here: a choice is reported once, by the front list.
        menu_add_item(scene->back_menu, orvo_string_get_cstr(descriptor->back_title), extra,
                      orvo_string_get_cstr(descriptor->back_icon), uint32_t(row), nullptr, nullptr);
        gui_unlock(gui);
        // Both pointers are tested first because strcmp must not be given null. An id that matches
        // no displayed row leaves select at 0, the first item.
        if(app->launching_subapp && application.appid && std::strcmp(app->launching_subapp, application.appid) == 0) {
            select = listed;
        }
        listed++;
    }
    settings_app_descriptor_free(descriptor);

    menu_app_frame_show_nav_bar(&app->frame, true);
    gui_lock(gui);
    // An empty list has no position to select.
    if(listed > 0) {
        menu_set_selected_item_index(scene->front_menu, select);
        menu_set_selected_item_index(scene->back_menu, select);
    }
    widget_set_scrollbar_enabled(menu_get_base(scene->front_menu), true);
    widget_set_scrollbar_enabled(menu_get_base(scene->back_menu), true);
    gui_unlock(gui);
    // A later entry of the list starts at the first item.
    app->launching_subapp = nullptr;
    // Once the list has its selection: from here on the encoder moves from the selected row
    ORVO_LOG_I(TAG, "%lu settings listed", static_cast<unsigned long>(listed));
}

bool main_event(const SceneManagerEvent* event, void* context) {
    SettingsApp* app = app_of(context);
    // Other events, Back among them, are reported as not handled; nothing in this scene keeps the
    // user on the list.
    if(event->type != SceneManagerEventTypeCustom || event->event != SettingsCustomEventSceneEventsStart) return false;
    const uint32_t row = app->chosen_row;
    // The number indexes the table below, so one out of range stops here rather than reading past
    // the end.
    orvo_check(row < TANDREL_SETTINGS_APPS_COUNT);
    const char* name = TANDREL_SETTINGS_APPS[row].name;
    ORVO_LOG_I(TAG, "Opening %s", name);
    // The argument has to be null: a settings entry takes a non-null pointer for a descriptor to
    // fill in, and would return at once instead of running.
    desktop_replace_current_app(app->desktop, name, nullptr);
    return true;
}

void main_exit(void* context) {
    SettingsApp* app = app_of(context);
    auto* scene = scene_data<SettingsSceneMain>(app, SettingsAppSceneIdMain);
    gui_lock(app->frame.gui);
    menu_free(scene->front_menu);
    menu_free(scene->back_menu);
    gui_unlock(app->frame.gui);
    scene->front_menu = nullptr;
    scene->back_menu = nullptr;
}

const Scene kStartScene = {start_enter, start_exit, start_event, sizeof(SettingsSceneStart)};
const Scene kMainScene = {main_enter, main_exit, main_event, sizeof(SettingsSceneMain)};
// Indexed by scene id, so the order must follow the SettingsAppSceneId values.
const SceneArray settings_scenes[SettingsAppSceneIdMax] = {&kStartScene, &kMainScene};

} // namespace

extern "C" int32_t settings_app(void* arg) {
    // The object is constructed in memory from orvo_calloc, so it ends with an explicit destructor
    // call and orvo_free, not with delete.
    auto* app = new(orvo_calloc(1, sizeof(SettingsApp))) SettingsApp{};
    app->launching_subapp = static_cast<const char*>(arg);
    menu_app_frame_alloc(&app->frame, &kFrameConfig, settings_scenes, SettingsAppSceneIdMax, app);
    app->desktop = static_cast<Desktop*>(orvo_record_open(RECORD_DESKTOP));
    app->front_display = orvo_record_open("front_display");
    app->back_display = orvo_record_open("back_display");

    const char* subapp = app->launching_subapp; // the list's entry clears it
    if(subapp) {
        // Start is placed beneath Main so that Back from the list has the start screen to return
        // to.
        const uint32_t scenes[] = {SettingsAppSceneIdStart, SettingsAppSceneIdMain};
        scene_manager_next_scenes(app->frame.scene_manager, scenes, 2);
    } else {
        scene_manager_next_scene(app->frame.scene_manager, SettingsAppSceneIdStart);
    }
    ORVO_LOG_I(TAG, "Settings menu open%s%s", subapp ? " at " : "", subapp ? subapp : "");

    menu_app_frame_run(&app->frame);

    // The frame goes first, while app, which its scenes receive as context, and the desktop record
    // still exist.
    menu_app_frame_free(&app->frame);
    orvo_record_close("back_display");
    orvo_record_close("front_display");
    orvo_record_close(RECORD_DESKTOP);
    app->~SettingsApp();
    orvo_free(app);
    return 0;
}
