// "AppsMenu": the start screen, the installed apps' list and the resume of the app last opened.
#include "apps_menu_app.h"
#include "apps_menu_settings.h"

#include <toolbox/utf8_cut.h>
#include <apps_menu_control.h>
#include <js_app_launcher.h>
#include <js_app_registry.h>
#include <menu_app_frame.h>

#include <menu.h>
#include <status_view.h>

#include <orvo_hal_nvm.h>

#include <core/check.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/record.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

// Either hands over at once to the app opened last or shows a menu of the installed apps. The
// choice comes from a flag in the shared control record and from the app id kept in the settings.
// The menu runs as scenes: Start leads to Main, and Main moves on to Empty when it has listed
// nothing. A chosen item travels from the GUI thread as a custom event holding its index;
// main_event turns that into an app id, asks the launcher to start it and saves the id for the
// next start. Main and Empty create their widgets on entry and free them on exit, under the GUI
// lock.
#define TAG "AppsMenu"

namespace {

typedef enum {
    AppsMenuModeShowMenu = 0,
    AppsMenuModeResume = 1,
    AppsMenuModeMax = 2,
} AppsMenuMode;

// Indexed by AppsMenuMode, so both must keep the same order.
const JsAppLauncherStartMode mode_table[AppsMenuModeMax] = {
    JsAppLauncherStartModeShowMenu,
    JsAppLauncherStartModeResume,
};

// Item indexes share one number range with the other custom events. If APPS_MENU_ITEMS_MAX grew
// beyond 256, item 256 would be taken for AppsMenuCustomEventLaunchMain.
enum : uint32_t {
    AppsMenuCustomEventIndexMax = APPS_MENU_ITEMS_MAX - 1, /**< 0..255: the chosen item */
    AppsMenuCustomEventLaunchMain = 256,
    AppsMenuCustomEventAboutToExit = 257,
};

enum : uint32_t {
    AppsMenuSceneIdStart = 0,
    AppsMenuSceneIdMain = 1,
    AppsMenuSceneIdEmpty = 2,
    AppsMenuSceneIdMax = 3,
};

typedef MenuStartScene AppsMenuSceneStart;

struct AppsMenuSceneMain {
    Menu* front_menu;
    Menu* back_menu;
    // A pointer, because the scene manager is told only the size of this struct and runs no
    // constructor for it. main_enter creates the vector and main_exit deletes it.
    std::vector<std::string>* app_ids; /**< one per listed item, in item order */
};

struct AppsMenuSceneEmpty {
    StatusView* front_status;
    StatusView* back_status;
};

struct AppsMenu {
    MenuAppFrame frame;
    AppsMenuSettings settings;
};

const MenuAppFrameConfig kFrameConfig = {
    TAG, APPS_MENU_NAV_BAR_IMAGE, APPS_MENU_TITLE, 14, 1, 0, 0, 0, 2, AppsMenuCustomEventAboutToExit,
};

const MenuStartSceneConfig kStartConfig = {
    APPS_MENU_TITLE,
    APPS_MENU_FRONT_ICON,
    APPS_MENU_BACK_ICON,
    AppsMenuCustomEventLaunchMain,
};

AppsMenu* app_of(void* context) {
    return static_cast<AppsMenu*>(context);
}

// The cast is unchecked: T must be the type whose size the Scene entry for this id gives.
template <typename T>
T* scene_data(AppsMenu* app, uint32_t id) {
    return static_cast<T*>(scene_manager_get_scene_data(app->frame.scene_manager, id));
}

// ---- Start scene ---------------------------------------------------------------------------------

void start_enter(void* context) {
    AppsMenu* app = app_of(context);
    menu_start_scene_enter(scene_data<AppsMenuSceneStart>(app, AppsMenuSceneIdStart), &app->frame, &kStartConfig);
}

bool start_event(const SceneManagerEvent* event, void* context) {
    AppsMenu* app = app_of(context);
    if(event->type == SceneManagerEventTypeBack) return true; // left only by the loader's stop
    if(event->type != SceneManagerEventTypeCustom) return false;
    if(event->event == AppsMenuCustomEventLaunchMain) {
        scene_manager_next_scene(app->frame.scene_manager, AppsMenuSceneIdMain);
        return true;
    }
    if(event->event == AppsMenuCustomEventAboutToExit) {
        menu_start_scene_play_exit(scene_data<AppsMenuSceneStart>(app, AppsMenuSceneIdStart), &app->frame);
        return true;
    }
    return false;
}

void start_exit(void* context) {
    AppsMenu* app = app_of(context);
    menu_start_scene_exit(scene_data<AppsMenuSceneStart>(app, AppsMenuSceneIdStart), &app->frame);
}

// ---- Main scene ----------------------------------------------------------------------------------

// GUI thread: the item's index goes to the application thread.
void item_chosen(uint32_t index, void* context) {
    menu_app_frame_post(&app_of(context)->frame, index);
}

// Carries what list_app needs through the registry's single context pointer. It lives on the stack
// of main_enter and is valid only during the listing.
struct Listing {
    AppsMenu* app;
    AppsMenuSceneMain* scene;
    bool debug;
};

void list_app(const JsAppInfo* info, void* context) {
    auto* listing = static_cast<Listing*>(context);
    AppsMenuSceneMain* scene = listing->scene;
    // Apps beyond the limit are left out, so the highest index is 255 and none reaches the events
    // that start at 256.
    if(scene->app_ids->size() >= APPS_MENU_ITEMS_MAX) return;
    if(info->manifest.is_debug && !listing->debug) return;
    // Skipped apps use up no index, which keeps the item order and app_ids in step. With debug off
    // and the apps A, B (debug) and C, A gets 0 and C gets 1, and app_ids holds A and C.
    const auto index = uint32_t(scene->app_ids->size());
    Gui* gui = listing->app->frame.gui;
    gui_lock(gui);
    // The callback's context is the app and not the Listing, which is gone by the time an item is
    // chosen.
    menu_add_item(scene->front_menu, info->manifest.name, nullptr, info->path.icon.front, index, item_chosen,
                  listing->app);
    // The back menu mirrors the front one without a callback, so a choice is posted only once.
    menu_add_item(scene->back_menu, info->manifest.name, nullptr, info->path.icon.back, index, nullptr, nullptr);
    gui_unlock(gui);
    scene->app_ids->emplace_back(info->manifest.id);
}

void main_enter(void* context) {
    AppsMenu* app = app_of(context);
    auto* scene = scene_data<AppsMenuSceneMain>(app, AppsMenuSceneIdMain);
    Gui* gui = app->frame.gui;
    gui_lock(gui);
    scene->front_menu = menu_alloc(app->frame.front_scene_window);
    scene->back_menu = menu_alloc(app->frame.back_scene_window);
    gui_unlock(gui);
    scene->app_ids = new std::vector<std::string>();

    Listing listing{app, scene, orvo_hal_nvm_is_flag_set(OrvoHalNvmFlagDebug)};
    js_app_registry_list_apps(list_app, &listing);
    ORVO_LOG_I(TAG, "%lu apps listed", static_cast<unsigned long>(scene->app_ids->size()));

    gui_lock(gui);
    widget_set_scrollbar_enabled(menu_get_base(scene->front_menu), true);
    widget_set_scrollbar_enabled(menu_get_base(scene->back_menu), true);
    gui_unlock(gui);
    menu_app_frame_show_nav_bar(&app->frame, true);
    // Must stay last: main_exit frees the menus and the ids, so nothing here may use them after
    // the switch.
    if(scene->app_ids->empty()) scene_manager_next_scene(app->frame.scene_manager, AppsMenuSceneIdEmpty);
}

bool main_event(const SceneManagerEvent* event, void* context) {
    AppsMenu* app = app_of(context);
    // Lets through only item indexes; Back and the events from 256 up are reported as not handled.
    if(event->type != SceneManagerEventTypeCustom || event->event > AppsMenuCustomEventIndexMax) return false;
    auto* scene = scene_data<AppsMenuSceneMain>(app, AppsMenuSceneIdMain);
    // An index without an entry is swallowed, because the vector access below does no range check.
    if(event->event >= scene->app_ids->size()) return true;
    const std::string& id = (*scene->app_ids)[event->event];
    const JsAppLauncherStatus status = js_app_launcher_start(id.c_str(), mode_table[AppsMenuModeShowMenu]);
    if(status != JsAppLauncherStatusOk) {
        ORVO_LOG_W(TAG, "The launcher refused %s (status %d)", id.c_str(), static_cast<int>(status));
        return true;
    }
    ORVO_LOG_I(TAG, "Opening %s", id.c_str());
    // Stored only after the launcher has accepted the app, so one that was refused is not
    // remembered for a resume. The copy is limited to the size of the settings field.
    utf8_copy_cut(app->settings.active_application, sizeof(app->settings.active_application), id.c_str());
    apps_menu_settings_save(&app->settings);
    return true;
}

void main_exit(void* context) {
    AppsMenu* app = app_of(context);
    auto* scene = scene_data<AppsMenuSceneMain>(app, AppsMenuSceneIdMain);
    gui_lock(app->frame.gui);
    menu_free(scene->front_menu);
    menu_free(scene->back_menu);
    gui_unlock(app->frame.gui);
    // The vector came from new and needs delete; the assignment below then clears the pointers to
    // everything freed here.
    delete scene->app_ids;
    *scene = AppsMenuSceneMain{};
}

// ---- Empty scene ---------------------------------------------------------------------------------

StatusView* status(Widget* parent, const char* icon, const char* text) {
    // Creates a widget, so the caller must hold the GUI lock, as empty_enter does.
    StatusView* view = status_view_alloc(parent);
    status_view_set_icon(view, icon, false);
    status_view_set_primary_text(view, text);
    return view;
}

void empty_enter(void* context) {
    AppsMenu* app = app_of(context);
    auto* scene = scene_data<AppsMenuSceneEmpty>(app, AppsMenuSceneIdEmpty);
    gui_lock(app->frame.gui);
    scene->front_status = status(app->frame.front_scene_window, "/ext/apps_assets/shared/images/info_front_8x8.image",
                                 APPS_MENU_EMPTY_FRONT_TEXT);
    scene->back_status = status(app->frame.back_scene_window, "/ext/apps_assets/shared/images/error_back_11x11.image",
                                APPS_MENU_EMPTY_BACK_TEXT);
    gui_unlock(app->frame.gui);
}

bool empty_event(const SceneManagerEvent* event, void* context) {
    if(event->type != SceneManagerEventTypeBack) return false;
    // Skips Main on purpose: going back by one scene would land there, and with the list still
    // empty it would lead straight here again.
    scene_manager_search_and_switch_to_previous_scene(app_of(context)->frame.scene_manager, AppsMenuSceneIdStart);
    return true;
}

void empty_exit(void* context) {
    AppsMenu* app = app_of(context);
    auto* scene = scene_data<AppsMenuSceneEmpty>(app, AppsMenuSceneIdEmpty);
    gui_lock(app->frame.gui);
    status_view_free(scene->front_status);
    status_view_free(scene->back_status);
    gui_unlock(app->frame.gui);
    *scene = AppsMenuSceneEmpty{};
}

const Scene kStartScene = {start_enter, start_exit, start_event, sizeof(AppsMenuSceneStart)};
const Scene kMainScene = {main_enter, main_exit, main_event, sizeof(AppsMenuSceneMain)};
const Scene kEmptyScene = {empty_enter, empty_exit, empty_event, sizeof(AppsMenuSceneEmpty)};
// Indexed by the AppsMenuSceneId values, so the order must match that enum.
const SceneArray apps_menu_scenes[AppsMenuSceneIdMax] = {&kStartScene, &kMainScene, &kEmptyScene};

// Takes the launcher's request to forget the app, clearing it.
AppsMenuMode start_mode() {
    auto* control = static_cast<AppsMenuControl*>(orvo_record_open(RECORD_APPS_MENU_CONTROL));
    // A timeout of 0 makes this a poll. A result without the error bit means the request was
    // there, and the menu is shown. OrvoFlagErrorResource is the normal answer when the flag is
    // not set; any other error fails the check below.
    const uint32_t flags = orvo_event_flag_wait(control->flags, AppsMenuControlFlagResetCurrentApp, OrvoFlagWaitAny, 0);
    orvo_record_close(RECORD_APPS_MENU_CONTROL);
    if(!(flags & OrvoFlagError)) return AppsMenuModeShowMenu;
    orvo_check(flags == OrvoFlagErrorResource, "apps menu control: unexpected flag wait result");
    return AppsMenuModeResume;
}

} // namespace

extern "C" int32_t apps_menu_app(void* arg) {
    (void)arg;
    const AppsMenuMode mode = start_mode();
    AppsMenuSettings settings{};
    apps_menu_settings_load(&settings);
    if(mode == AppsMenuModeShowMenu) {
        // Clearing and saving the id makes the request last: a later start finds no app to resume
        // unless one has been opened since.
        settings.active_application[0] = '\0';
        apps_menu_settings_save(&settings);
    } else if(settings.active_application[0] != '\0') {
        // The launcher runs the app at once; the menu shows nothing.
        if(js_app_launcher_start(settings.active_application, mode_table[AppsMenuModeResume]) == JsAppLauncherStatusOk) {
            // Nothing has been allocated yet, so this return has nothing to free. If the launcher
            // refuses, the code goes on to the menu and the stored id stays as it is.
            ORVO_LOG_I(TAG, "Resuming %s", settings.active_application);
            return 0;
        }
    }

    // The object is constructed in memory from orvo_calloc, so it is taken down in two steps at
    // the end, by an explicit destructor call and orvo_free, and never with delete.
    auto* app = new(orvo_calloc(1, sizeof(AppsMenu))) AppsMenu{};
    app->settings = settings;
    menu_app_frame_alloc(&app->frame, &kFrameConfig, apps_menu_scenes, AppsMenuSceneIdMax, app);
    if(mode == AppsMenuModeShowMenu) {
        // Puts Main on top of Start, so the list shows at once and Start lies beneath it. Without
        // the request only Start opens, and the list waits for its launch event.
        const uint32_t scenes[] = {AppsMenuSceneIdStart, AppsMenuSceneIdMain};
        scene_manager_next_scenes(app->frame.scene_manager, scenes, 2);
    } else {
        scene_manager_next_scene(app->frame.scene_manager, AppsMenuSceneIdStart);
    }
    ORVO_LOG_I(TAG, "Apps menu open");

    menu_app_frame_run(&app->frame);

    // The frame is a member of the app, and its scenes have the app as their context, so it must
    // be freed while the app is still alive.
    menu_app_frame_free(&app->frame);
    app->~AppsMenu();
    orvo_free(app);
    return 0;
}
