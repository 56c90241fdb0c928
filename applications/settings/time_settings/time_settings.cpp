// Time settings application: Menu, Timezone and Format scenes.
#include "time_settings.h"

#include <app_desc.h>
#include <menu.h>
#include <settings_frame.h>
#include <time_service.h>
#include <tzutil.h>
#include <var_item_list.h>

#include <orvo_hal_rtc.h>

#include <core/check.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/record.h>

#include <atomic>
#include <cstdio>

// Runs the clock settings as three scenes over one shared TimeSettingsApp: a menu showing the
// stored zone and format, and one scene to change each. Controls on the front display post a
// number to the application thread; their twins on the back display have no callback. The handler
// of the scene in force reads the whole TimeSettings from the time service, changes one field and
// writes everything back, so the other field survives. Scenes build their widgets on enter and
// free them on exit, with the GUI locked.
#define TAG "TimeSettings"
#define TZ_TAG "TZ_SCENE"

namespace {

enum : uint32_t {
    SceneIdMenu = 0,
    SceneIdTimezone = 1,
    SceneIdFormat = 2,
    SceneIdCount
};
// item_callback posts the row's index as the event, so these must equal SceneEventTimezoneSelected
// (0) and SceneEventFormatSelected (1); renumbering one enum alone would open the wrong scene.
enum : uint32_t {
    IdxTimeZone = 0,
    IdxTimeFormat = 1
};
enum : uint32_t {
    SceneEventTimezoneSelected = 0,
    SceneEventFormatSelected = 1
};
/** The Format scene's one custom event: the selector moved (value in the scene data). */
constexpr uint32_t kFormatChanged = 0;

// The selector's position is cast straight to TimeSettingTimeFormat, so the order here has to
// follow that enum.
const char* time_settings_format_names[] = {"24h", "12h"};
// A hair space and ">" after the second texts of the menu.
constexpr const char* kMore = "\u200A>";

struct TimeSettingsApp {
    SettingsFrame frame;
    Time* time;
};

struct MenuSceneData {
    Submenu* front_menu;
    Submenu* back_menu;
};

struct TimezoneSceneData {
    Submenu* front_menu;
    Submenu* back_menu;
    // Compiled on enter and freed on exit. A row's index in the menus is also its index here,
    // which is how a posted event finds its zone.
    TzutilTzInfoList list;
};

struct FormatSceneData {
    VarItemList* front_list;
    VarItemList* back_list;
    // Written on the GUI thread when the selector moves and read on the application thread when
    // the event arrives, hence atomic.
    std::atomic<uint8_t> format;
};

// T must be the type whose size stands in the Scene entry for id; the cast from an untyped pointer
// checks nothing.
template <typename T>
T* data_of(TimeSettingsApp* app, uint32_t id) {
    return static_cast<T*>(scene_manager_get_scene_data(app->frame.scene_manager, id));
}

void send(TimeSettingsApp* app, uint32_t event) {
    settings_frame_send_custom_event(&app->frame, event);
}

// GUI thread: the front items send their id or index.
void item_callback(uint32_t index, void* context) {
    send(static_cast<TimeSettingsApp*>(context), index);
}

DateTime now() {
    return orvo_hal_rtc_get_datetime().dt;
}

// ---- Menu ----

void menu_on_enter(void* context) {
    auto* app = static_cast<TimeSettingsApp*>(context);
    auto* data = data_of<MenuSceneData>(app, SceneIdMenu);
    TimeSettings settings;
    time_get_settings(app->time, &settings);
    const DateTime dt = now();
    utz_offset_t offset;
    // The letters depend on the date as well as the zone, because daylight saving can change them.
    // With a formatter like "E%sT", the letter "S" gives "EST" and "D" gives "EDT". A null
    // formatter or null letters count as empty text.
    const char* letters = utz_get_current_offset(&settings.timezone, &dt, &offset);
    char abbreviation[8];
    snprintf(abbreviation, sizeof(abbreviation),
             settings.timezone.abrev_formatter ? settings.timezone.abrev_formatter : "", letters ? letters : "");
    // Sized for the longest case: 7 characters of abbreviation, 4 bytes of kMore (the hair space
    // takes 3 in UTF-8) and the terminator make 12.
    char zone_text[12];
    snprintf(zone_text, sizeof(zone_text), "%s%s", abbreviation, kMore);
    char format_text[10];
    const unsigned format = settings.time_format == TimeSettingTimeFormat12h ? 1 : 0;
    snprintf(format_text, sizeof(format_text), "%s%s", time_settings_format_names[format], kMore);

    // The service was asked and the texts were built before this point, which keeps the GUI lock
    // down to the widget work.
    gui_lock(app->frame.gui);
    data->front_menu = submenu_alloc(app->frame.front_scene_window);
    data->back_menu = submenu_alloc(app->frame.back_scene_window);
    submenu_add_item(data->front_menu, "Time zone", zone_text, IdxTimeZone, item_callback, app);
    submenu_add_item(data->front_menu, "Time format", format_text, IdxTimeFormat, item_callback, app);
    submenu_add_item(data->back_menu, "Time zone", zone_text, IdxTimeZone, nullptr, nullptr);
    submenu_add_item(data->back_menu, "Time format", format_text, IdxTimeFormat, nullptr, nullptr);
    widget_set_scrollbar_enabled(submenu_get_base(data->front_menu), true);
    widget_set_scrollbar_enabled(submenu_get_base(data->back_menu), true);
    gui_unlock(app->frame.gui);
    ORVO_LOG_I(TAG, "Time menu shown: %s, %s", abbreviation, time_settings_format_names[format]);
}

bool menu_on_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<TimeSettingsApp*>(context);
    // This is the application's first scene, so Back has no earlier one to return to and hands
    // over to the settings menu instead, passing this application's id.
    if(event->type == SceneManagerEventTypeBack) {
        desktop_replace_current_app(app->frame.desktop, "settings_menu", TIME_SETTINGS_APPID);
        return false;
    }
    if(event->type != SceneManagerEventTypeCustom) return false;
    if(event->event == SceneEventTimezoneSelected) {
        scene_manager_next_scene(app->frame.scene_manager, SceneIdTimezone);
        return true;
    }
    if(event->event == SceneEventFormatSelected) {
        scene_manager_next_scene(app->frame.scene_manager, SceneIdFormat);
        return true;
    }
    return false;
}

// Serves both scenes whose data has front_menu and back_menu. It takes the GUI lock itself, so
// timezone_on_exit releases its own before calling.
template <typename T>
void free_menus(TimeSettingsApp* app, T* data) {
    gui_lock(app->frame.gui);
    submenu_free(data->front_menu);
    submenu_free(data->back_menu);
    data->front_menu = data->back_menu = nullptr;
    gui_unlock(app->frame.gui);
}

void menu_on_exit(void* context) {
    auto* app = static_cast<TimeSettingsApp*>(context);
    free_menus(app, data_of<MenuSceneData>(app, SceneIdMenu));
}

// ---- Time zone ----

void timezone_on_enter(void* context) {
    auto* app = static_cast<TimeSettingsApp*>(context);
    auto* data = data_of<TimezoneSceneData>(app, SceneIdTimezone);
    const DateTime dt = now();
    // Offsets are worked out for the date given, so a zone's offset and its place in the list can
    // differ between summer and winter.
    data->list = tzutil_compile_zone_list(&dt);
    TimeSettings settings;
    time_get_settings(app->time, &settings);
    // Stays 0 when no entry matches, so the list then opens on its first row.
    uint32_t current = 0;
    for(size_t i = 0; i < data->list.count; i++) {
        // The very entry of the zone table, not only an equal text.
        if(data->list.entries[i].name == settings.timezone.name) {
            current = uint32_t(i);
            break;
        }
    }
    gui_lock(app->frame.gui);
    nav_bar_push_location(app->frame.back_nav_bar, "TIME ZONE");
    data->front_menu = submenu_alloc(app->frame.front_scene_window);
    data->back_menu = submenu_alloc(app->frame.back_scene_window);
    for(size_t i = 0; i < data->list.count; i++) {
        char offset[DATETIME_OFFSET_BUF_SIZE];
        datetime_format_offset(&data->list.entries[i].offset, offset);
        char text[64];
        snprintf(text, sizeof(text), "UTC%s, %s", offset, data->list.entries[i].name);
        // The loop index comes back as the event number on a click: row 37 posts 37, and
        // timezone_on_event looks up entries[37].
        submenu_add_item(data->front_menu, text, nullptr, uint32_t(i), item_callback, app);
        submenu_add_item(data->back_menu, text, nullptr, uint32_t(i), nullptr, nullptr);
    }
    if(data->list.count) {
        submenu_set_selected_item_index(data->front_menu, current);
        submenu_set_selected_item_index(data->back_menu, current);
    }
    widget_set_scrollbar_enabled(submenu_get_base(data->front_menu), true);
    widget_set_scrollbar_enabled(submenu_get_base(data->back_menu), true);
    gui_unlock(app->frame.gui);
    ORVO_LOG_I(TAG, "Time zones listed: %zu, the current one at %lu", data->list.count, (unsigned long)current);
}

bool timezone_on_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<TimeSettingsApp*>(context);
    auto* data = data_of<TimezoneSceneData>(app, SceneIdTimezone);
    if(event->type == SceneManagerEventTypeBack) {
        scene_manager_previous_scene(app->frame.scene_manager);
        return true;
    }
    // The event number is used as an index, so it is checked against the list first: with 120
    // zones, 0 to 119 pass and 120 is refused, and with an empty list every number is.
    if(event->type != SceneManagerEventTypeCustom || event->event >= data->list.count) return false;
    const char* name = data->list.entries[event->event].name;
    ORVO_LOG_D(TZ_TAG, "Selected: %s", name);
    TimeSettings settings;
    time_get_settings(app->time, &settings);
    // A failed lookup skips the store, so the stored settings stay as they were. Either way the
    // scene returns to the menu, which reads the settings again and shows the zone in force.
    if(!utz_get_zone_by_name(name, &settings.timezone) || !time_set_settings(app->time, &settings)) {
        ORVO_LOG_E(TZ_TAG, "Error setting timezone");
    } else {
        ORVO_LOG_I(TAG, "Time zone set: %s", name);
    }
    scene_manager_previous_scene(app->frame.scene_manager);
    return true;
}

void timezone_on_exit(void* context) {
    auto* app = static_cast<TimeSettingsApp*>(context);
    auto* data = data_of<TimezoneSceneData>(app, SceneIdTimezone);
    gui_lock(app->frame.gui);
    nav_bar_pop_location(app->frame.back_nav_bar);
    gui_unlock(app->frame.gui);
    free_menus(app, data);
    tzutil_info_list_free(&data->list);
    // Sets the count to 0, so an index still arriving would fail the range check in
    // timezone_on_event.
    data->list = {};
}

// ---- Format ----

// GUI thread: the choice is handed to the application thread, which stores it (the time service's
// answer is never waited for on the GUI thread).
void scene_main_on_changed(VarItem* item, void* context) {
    auto* app = static_cast<TimeSettingsApp*>(context);
    // Stored before the event is sent, so the handler finds this value or a newer one. Two quick
    // moves, to 12h and back to 24h, may both be handled as 24h, which only stores the final
    // choice twice.
    data_of<FormatSceneData>(app, SceneIdFormat)->format.store(uint8_t(var_item_get_value(item)));
    send(app, kFormatChanged);
}

void format_on_enter(void* context) {
    auto* app = static_cast<TimeSettingsApp*>(context);
    auto* data = data_of<FormatSceneData>(app, SceneIdFormat);
    TimeSettings settings;
    time_get_settings(app->time, &settings);
    data->format.store(settings.time_format);
    gui_lock(app->frame.gui);
    nav_bar_push_location(app->frame.back_nav_bar, "TIME FORMAT");
    data->front_list = var_item_list_alloc(app->frame.front_scene_window);
    data->back_list = var_item_list_alloc(app->frame.back_scene_window);
    VarItem* front = var_item_list_add_selector(data->front_list, "Time format", nullptr, time_settings_format_names, 2,
                                                scene_main_on_changed, app);
    VarItem* back = var_item_list_add_selector(data->back_list, "Time format", nullptr, time_settings_format_names, 2,
                                               nullptr, nullptr);
    var_item_set_value(front, settings.time_format);
    var_item_set_value(back, settings.time_format);
    widget_set_scrollbar_enabled(var_item_list_get_base(data->front_list), true);
    widget_set_scrollbar_enabled(var_item_list_get_base(data->back_list), true);
    gui_unlock(app->frame.gui);
    ORVO_LOG_I(TAG, "Time format shown: %s", time_settings_format_names[settings.time_format ? 1 : 0]);
}

bool format_on_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<TimeSettingsApp*>(context);
    if(event->type == SceneManagerEventTypeBack) {
        scene_manager_previous_scene(app->frame.scene_manager);
        return true;
    }
    // kFormatChanged has the same number as the menu's SceneEventTimezoneSelected; they do not
    // clash because the scene in force gives the number its meaning.
    if(event->type != SceneManagerEventTypeCustom || event->event != kFormatChanged) return false;
    TimeSettings settings;
    time_get_settings(app->time, &settings);
    settings.time_format = TimeSettingTimeFormat(data_of<FormatSceneData>(app, SceneIdFormat)->format.load());
    if(time_set_settings(app->time, &settings)) {
        ORVO_LOG_I(TAG, "Time format set: %s", time_settings_format_names[settings.time_format ? 1 : 0]);
    } else {
        ORVO_LOG_E(TAG, "Time format not stored");
    }
    return true;
}

void format_on_exit(void* context) {
    auto* app = static_cast<TimeSettingsApp*>(context);
    auto* data = data_of<FormatSceneData>(app, SceneIdFormat);
    gui_lock(app->frame.gui);
    nav_bar_pop_location(app->frame.back_nav_bar);
    var_item_list_free(data->front_list);
    var_item_list_free(data->back_list);
    data->front_list = data->back_list = nullptr;
    gui_unlock(app->frame.gui);
}

// The order in each entry is enter, exit, event, data size, with exit before event. The size must
// belong to the type that the handlers pass to data_of.
const Scene kMenu = {menu_on_enter, menu_on_exit, menu_on_event, sizeof(MenuSceneData)};
const Scene kTimezone = {timezone_on_enter, timezone_on_exit, timezone_on_event, sizeof(TimezoneSceneData)};
const Scene kFormat = {format_on_enter, format_on_exit, format_on_event, sizeof(FormatSceneData)};
// Indexed by the SceneId values, so the entries must keep the order of that enum.
const SceneArray time_settings_scenes[SceneIdCount] = {&kMenu, &kTimezone, &kFormat};

const SettingsFrameConfig kConfig = {TAG, 8, 8, "SETTINGS", "TIME", time_settings_scenes, SceneIdCount, true};

TimeSettingsApp* time_settings_alloc() {
    auto* app = static_cast<TimeSettingsApp*>(orvo_malloc(sizeof(TimeSettingsApp)));
    // The first scene reads the settings through app->time as it is entered, so the record has to
    // be open before scene_manager_next_scene.
    app->time = static_cast<Time*>(orvo_record_open(RECORD_TIME));
    settings_frame_init(&app->frame, &kConfig, app);
    scene_manager_next_scene(app->frame.scene_manager, SceneIdMenu);
    return app;
}

void time_settings_free(TimeSettingsApp* app) {
    orvo_check(app);
    // The reverse of the setup: the frame goes while the time record is still open, and the memory
    // that holds the frame goes last.
    settings_frame_deinit(&app->frame);
    orvo_record_close(RECORD_TIME);
    orvo_free(app);
}

} // namespace

// With an argument the call only fills in the descriptor's titles and icons and returns, without
// opening the time service. With null it runs the application until the frame's loop ends.
extern "C" int32_t time_settings_entry(void* arg) {
    if(arg) {
        auto* descriptor = static_cast<SettingsAppDescriptor*>(arg);
        orvo_string_set_str(descriptor->front_title, "Time");
        orvo_string_set_str(descriptor->back_title, "Time");
        orvo_string_set_str(descriptor->front_icon, "/ext/apps_assets/time_settings/images/clock_front_8x8.image");
        orvo_string_set_str(descriptor->back_icon, "/ext/apps_assets/time_settings/images/clock_back_11x11.image");
        return 0;
    }
    TimeSettingsApp* app = time_settings_alloc();
    // No handler of its own: the event loop's default stops it on OrvoSignalExit.
    settings_frame_run(&app->frame, false);
    time_settings_free(app);
    return 0;
}
