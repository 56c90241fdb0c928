// System settings application: Main, Power menu, shut-down and restart paths, power information,
// developer mode and the factory reset.
#include "system_settings.h"

#include <app_desc.h>
#include <front_display.h>
#include <label.h>
#include <menu.h>
#include <power.h>
#include <power_bat_cal.h>
#include <settings_frame.h>
#include <status_view.h>
#include <sysctl.h>
#include <update_cli.h>
#include <updater.h>
#include <var_item_list.h>

#include <orvo_hal_nvm.h>

#include <core/check.h>
#include <core/event_loop_tick.h>
#include <core/event_loop_timer.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/pubsub.h>
#include <core/record.h>

#include <atomic>

// Runs the system screens as a stack of scenes, or fills the menu's descriptor when the entry gets
// an argument. Widgets come in pairs, one per display, and are changed under the GUI lock; the
// front one's callbacks run on the GUI thread and hand a choice over as a custom event. The scene
// handlers take it on the application thread and switch scenes, while timers and a tick on the
// same event loop drive the restart, the power readings and the reset. What a scene subscribes,
// allocates or starts on entry is released in its exit handler.
#define TAG "SystemSettings"

namespace {

// The values are positions in system_settings_scene_list, so a new scene needs its row at the same
// place there.
enum : uint32_t {
    SceneIdMain = 0,
    SceneIdPowerMenu = 1,
    SceneIdPowerShutDownConfirm = 2,
    SceneIdPowerUnplugUsb = 3,
    SceneIdPowerRestartConfirm = 4,
    SceneIdPowerRestart = 5,
    SceneIdPowerInfo = 6,
    SceneIdDebug = 7,
    SceneIdFactoryResetConfirm = 8,
    SceneIdFactoryReset = 9,
    SceneIdLowBattery = 10,
    SceneIdCount
};

// Numbers from 2 up are reused: 2 is Power on the main screen, Shut down in the power menu and
// Confirm in a dialog. A number has meaning just for the scene that is shown, and must be unique
// among the events of that scene, the USB event 1 included.
enum : uint32_t {
    AppEventAboutToExit = SETTINGS_FRAME_EVENT_ABOUT_TO_EXIT,
    AppEventPowerUsbConnectionEvent = 1,
    SceneEventPower = 2,
    SceneEventDebug = 3,
    SceneEventFactoryReset = 4,
    SceneEventShutDown = 2,
    SceneEventRestart = 3,
    SceneEventInfo = 4,
    SceneEventDebugAppsChanged = 2,
    SceneEventConfirm = 2,
    SceneEventCancel = 3,
    SystemSettingsLowBatterySceneEventChargeAmountUpdate = 2,
    SystemSettingsLowBatterySceneEventUsbConnectionStateUpdate = 3,
};

enum : uint8_t {
    DebugAppsOff = 0,
    DebugAppsOn = 1
};

struct SceneDebug;

struct SystemSettings {
    SettingsFrame frame;
    Power* power;
    Updater* updater;
    // The Debug scene's data for the selector's callback on the GUI thread (the scene manager's
    // stack belongs to the application thread); set while the scene is shown.
    SceneDebug* debug_scene;
};

struct SettingsSceneSystem {
    Submenu* front_menu;
    Submenu* back_menu;
    // The id of the chosen item, which is its event number and not a row: Debug is kept as 3.
    // menu_enter selects it again when the user comes back.
    uint32_t menu_index;
};
// Shared by the shut-down, restart and factory reset questions.
struct SceneDialogs {
    Dialog* front_dialog;
    Dialog* back_dialog;
    SettingsPowerEvents power; // the shut-down dialog only
};
struct SceneUnplugUsb {
    StatusView* statuses[2];
    SettingsPowerEvents power;
};
struct SceneRestart {
    StatusView* statuses[2];
    OrvoEventLoopTimer* timer;
};
// Retrying becomes Resetting once an update session is granted, and Resetting becomes Failed when
// the preparation fails. After a successful preparation the stage stays Resetting until the device
// goes down.
enum class ResetStage : uint8_t {
    Retrying,
    Resetting,
    Failed
};
struct SceneFactoryReset {
    StatusView* statuses[2];
    OrvoEventLoopTimer* timer;
    ResetStage stage;
};
struct ScenePowerInfo {
    Label* power_info[2];
    OrvoString* power_info_str;
};
struct SceneDebug {
    VarItemList* front_list;
    VarItemList* back_list;
    // Written by the selector's callback on the GUI thread and read by the event handler on the
    // application thread.
    std::atomic<uint8_t> debug_apps;
};
struct SceneLowBattery {
    StatusView* front_status;
    StatusView* back_status;
    SettingsPowerEvents power;
};

typedef SettingsLowBatteryPreset SystemSettingsLowBatteryScenePreset;
enum : size_t {
    SystemSettingsLowBatteryScenePresetIdxUsbConnected = 0,
    SystemSettingsLowBatteryScenePresetIdxUsbDisconnected = 1,
};
// The rows follow the two indices above, connected first. Swapped rows would ask for a charger
// while one is plugged in.
constexpr SystemSettingsLowBatteryScenePreset system_settings_low_battery_scene_presets[] = {
    {"/ext/apps_assets/shared/images/charging_battery_front_8x8.image", "Charging to 40%\nto continue",
     "Battery charging...", "You can continue at 40%"},
    {"/ext/apps_assets/shared/images/low_battery_front_8x8.image", "Charge device up\nto 40% to update",
     "Charge your Quilbex", "40% needed to start update"},
};

constexpr const char* kErrorBack = "/ext/apps_assets/shared/images/error_back_11x11.image";
constexpr const char* kErrorFront = "/ext/apps_assets/shared/images/error_front_8x8.image";
constexpr const char* kSpinnerFront = "/ext/apps_assets/shared/animations/spinner_front_8x8.anim";
constexpr const char* kSpinnerBack = "/ext/apps_assets/shared/animations/spinner_back_16x16.anim";
constexpr const char* kFont5 = "/ext/apps_assets/shared/fonts/kivo_regular_5.font";
constexpr const char* kFont7 = "/ext/apps_assets/shared/fonts/kivo_regular_7.font";
constexpr uint32_t kRed = 0xED0018;
constexpr uint32_t kWhite = 0xFFFFFF;

SystemSettings* app_of(void* context) {
    orvo_check(context);
    return static_cast<SystemSettings*>(context);
}

template <typename T>
T* data_of(SystemSettings* app, uint32_t id) {
    // The cast is unchecked: T must be the type whose size the scene table gives for this id, or a
    // handler would write outside the scene's data.
    return static_cast<T*>(scene_manager_get_scene_data(app->frame.scene_manager, id));
}

bool system_settings_send_custom_event(SystemSettings* app, uint32_t event) {
    return settings_frame_send_custom_event(&app->frame, event);
}
void system_settings_push_location(SystemSettings* app, const char* name) {
    settings_frame_push_location(&app->frame, name);
}
void system_settings_pop_location(SystemSettings* app) {
    settings_frame_pop_location(&app->frame);
}

bool is_custom(const SceneManagerEvent* event, uint32_t value) {
    return event->type == SceneManagerEventTypeCustom && event->event == value;
}
bool is_back(const SceneManagerEvent* event) {
    return event->type == SceneManagerEventTypeBack;
}

// ---- Power events (the power service's thread: they only post, bounded by the frame) ----

void power_subscribe(SystemSettings* app, SettingsPowerEvents* events, uint32_t on_charge, uint32_t on_usb) {
    settings_power_events_subscribe(events, &app->frame, app->power, on_charge, on_usb);
}

void power_unsubscribe(SystemSettings* app, SettingsPowerEvents* events) {
    settings_power_events_unsubscribe(events, app->power);
}

// ---- Shared widgets ----

// GUI thread: a submenu item or dialog option becomes its custom event.
void send_index(uint32_t index, void* context) {
    // The index is the id that menu_enter gave the item, so it is posted unchanged: Info has id 4,
    // which is SceneEventInfo.
    system_settings_send_custom_event(app_of(context), index);
}
void dialog_callback(uint8_t index, void* context) {
    // Option 0 is the confirming one and 1 is Cancel, in the order dialogs_enter passes them.
    system_settings_send_custom_event(app_of(context), index == 0 ? SceneEventConfirm : SceneEventCancel);
}

struct MenuItem {
    const char* text;
    uint32_t id;
};

void menu_enter(SystemSettings* app, uint32_t scene, const MenuItem* items, size_t count, const char* shown) {
    auto* data = data_of<SettingsSceneSystem>(app, scene);
    gui_lock(app->frame.gui);
    data->front_menu = submenu_alloc(app->frame.front_scene_window);
    data->back_menu = submenu_alloc(app->frame.back_scene_window);
    for(size_t i = 0; i < count; i++) {
        // The item's id serves as both its selection index and its event. Just the front rows get
        // a callback, so one choice posts one event while the back menu mirrors the list.
        submenu_add_item(data->front_menu, items[i].text, nullptr, items[i].id, send_index, app);
        submenu_add_item(data->back_menu, items[i].text, nullptr, items[i].id, nullptr, nullptr);
    }
    submenu_set_selected_item_index(data->front_menu, data->menu_index);
    submenu_set_selected_item_index(data->back_menu, data->menu_index);
    widget_set_scrollbar_enabled(submenu_get_base(data->front_menu), true);
    widget_set_scrollbar_enabled(submenu_get_base(data->back_menu), true);
    gui_unlock(app->frame.gui);
    ORVO_LOG_I(TAG, "%s shown", shown);
}

void menu_exit(SystemSettings* app, uint32_t scene) {
    auto* data = data_of<SettingsSceneSystem>(app, scene);
    gui_lock(app->frame.gui);
    submenu_free(data->front_menu);
    submenu_free(data->back_menu);
    data->front_menu = data->back_menu = nullptr;
    gui_unlock(app->frame.gui);
}

struct DialogTexts {
    const char* front_text;
    const char* back_text;
    const char* confirm;
    // Applied on the front display: red for shut down and reset, white for restart.
    uint32_t confirm_color;
    const char* front_icon; // NULL: none
};

void dialogs_enter(SystemSettings* app, SceneDialogs* data, const DialogTexts& texts, const char* shown) {
    gui_lock(app->frame.gui);
    data->front_dialog = dialog_alloc(app->frame.front_scene_window);
    data->back_dialog = dialog_alloc(app->frame.back_scene_window);
    if(texts.front_icon) dialog_set_icon(data->front_dialog, texts.front_icon);
    dialog_set_text(data->front_dialog, texts.front_text);
    dialog_set_text(data->back_dialog, texts.back_text);
    for(Dialog* dialog : {data->front_dialog, data->back_dialog}) {
        dialog_set_options(dialog, texts.confirm, "Cancel");
        // Cancel is preselected, so pressing OK straight away does not confirm.
        dialog_select_option(dialog, 1);
    }
    dialog_set_option_colors(data->front_dialog, color_hex_to_rgb(texts.confirm_color), color_hex_to_rgb(kWhite));
    // The back dialog gets no callback, so a choice is reported once.
    dialog_set_callback(data->front_dialog, dialog_callback, app);
    gui_unlock(app->frame.gui);
    ORVO_LOG_I(TAG, "%s shown", shown);
}

void dialogs_exit(SystemSettings* app, SceneDialogs* data) {
    // The restart and reset dialogs come through here without having subscribed, so this call must
    // accept an events struct still in the state the scene manager handed it out.
    power_unsubscribe(app, &data->power);
    gui_lock(app->frame.gui);
    dialog_free(data->front_dialog);
    dialog_free(data->back_dialog);
    data->front_dialog = data->back_dialog = nullptr;
    gui_unlock(app->frame.gui);
}

void statuses_show(SystemSettings* app, StatusView* statuses[2], const char* front_icon, const char* back_icon,
                   bool animated, const char* text) {
    gui_lock(app->frame.gui);
    // Index 0 is the front display and 1 the back, an order that the later icon and text changes
    // rely on.
    statuses[0] = status_view_alloc(app->frame.front_scene_window);
    statuses[1] = status_view_alloc(app->frame.back_scene_window);
    status_view_set_icon(statuses[0], front_icon, animated);
    status_view_set_icon(statuses[1], back_icon, animated);
    for(int i = 0; i < 2; i++) status_view_set_primary_text(statuses[i], text);
    gui_unlock(app->frame.gui);
}

void statuses_free(SystemSettings* app, StatusView* statuses[2]) {
    settings_status_views_free(&app->frame, &statuses[0], &statuses[1]);
}

// Pops the location the entry pushed and goes back to `scene` (searching the stack).
void pop_back_to(SystemSettings* app, uint32_t scene) {
    // One location is popped because one was pushed on the way in, even when two scenes are left.
    // From the running reset the search passes over its dialog and lands on Main; the dialog
    // pushed no location of its own for the reset.
    system_settings_pop_location(app);
    scene_manager_search_and_switch_to_previous_scene(app->frame.scene_manager, scene);
}

// ---- Main ----

constexpr MenuItem kMainItems[] = {
    {"Power", SceneEventPower}, {"Debug", SceneEventDebug}, {"Factory reset", SceneEventFactoryReset}};

void main_on_enter(void* context) {
    menu_enter(app_of(context), SceneIdMain, kMainItems, 3, "System menu");
}

bool main_on_event(const SceneManagerEvent* event, void* context) {
    SystemSettings* app = app_of(context);
    if(is_back(event)) {
        // Main is the bottom scene, so Back hands the desktop over to the settings menu in place
        // of this application.
        desktop_replace_current_app(app->frame.desktop, "settings_menu", SYSTEM_SETTINGS_APPID);
        return false;
    }
    if(event->type != SceneManagerEventTypeCustom) return false;
    static constexpr struct {
        uint32_t scene;
        const char* location;
    } kTargets[] = {{SceneIdPowerMenu, "POWER"}, {SceneIdDebug, "DEBUG"}, {SceneIdFactoryResetConfirm, "FACTORY RESET"}};
    // Guards the table index below: events 2 to 4 map to rows 0 to 2, so Debug, event 3, takes row
    // 1. The rows of kTargets must keep the order of the events.
    if(event->event < SceneEventPower || event->event > SceneEventFactoryReset) return false;
    // Kept before the switch, so the same item is selected when this menu is entered again.
    data_of<SettingsSceneSystem>(app, SceneIdMain)->menu_index = event->event;
    const auto& target = kTargets[event->event - SceneEventPower];
    scene_manager_next_scene(app->frame.scene_manager, target.scene);
    system_settings_push_location(app, target.location);
    return true;
}

void main_on_exit(void* context) {
    menu_exit(app_of(context), SceneIdMain);
}

// ---- Power menu ----

constexpr MenuItem kPowerItems[] = {
    {"Shut down", SceneEventShutDown}, {"Restart device", SceneEventRestart}, {"Info", SceneEventInfo}};

void power_menu_on_enter(void* context) {
    menu_enter(app_of(context), SceneIdPowerMenu, kPowerItems, 3, "Power menu");
}

bool power_menu_on_event(const SceneManagerEvent* event, void* context) {
    SystemSettings* app = app_of(context);
    auto* data = data_of<SettingsSceneSystem>(app, SceneIdPowerMenu);
    if(is_back(event)) {
        // Just the location is popped here; returning false leaves the step back to the scene
        // manager. Scenes that call pop_back_to have already moved and return true instead, which
        // avoids a second step.
        system_settings_pop_location(app);
        // Leaving the menu puts the selection back on its first item.
        data->menu_index = SceneEventShutDown;
        return false;
    }
    if(event->type != SceneManagerEventTypeCustom) return false;
    switch(event->event) {
    case SceneEventShutDown:
        data->menu_index = event->event;
        system_settings_push_location(app, "SHUT DOWN");
        // With USB plugged in the question is skipped and the unplug screen comes first. Both
        // scenes live under the one "SHUT DOWN" location, so they can replace each other later
        // without touching it.
        scene_manager_next_scene(app->frame.scene_manager, power_is_usb_connected(app->power)
                                                               ? SceneIdPowerUnplugUsb
                                                               : SceneIdPowerShutDownConfirm);
        return true;
    case SceneEventRestart:
        data->menu_index = event->event;
        system_settings_push_location(app, "RESTART");
        scene_manager_next_scene(app->frame.scene_manager, SceneIdPowerRestartConfirm);
        return true;
    case SceneEventInfo:
        data->menu_index = event->event;
        system_settings_push_location(app, "INFO");
        scene_manager_next_scene(app->frame.scene_manager, SceneIdPowerInfo);
        return true;
    default:
        return false;
    }
}

void power_menu_on_exit(void* context) {
    menu_exit(app_of(context), SceneIdPowerMenu);
}

// ---- Shut down confirm ----

void shut_down_confirm_on_enter(void* context) {
    SystemSettings* app = app_of(context);
    auto* data = data_of<SceneDialogs>(app, SceneIdPowerShutDownConfirm);
    // The charge level does not matter to this dialog, so just the USB event is asked for.
    power_subscribe(app, &data->power, SETTINGS_POWER_EVENT_NONE, AppEventPowerUsbConnectionEvent);
    dialogs_enter(app, data, {"Shut down\ndevice?", "Shut down device?", "Yes", kRed, nullptr}, "Shut down dialog");
}

bool shut_down_confirm_on_event(const SceneManagerEvent* event, void* context) {
    SystemSettings* app = app_of(context);
    if(is_back(event) || is_custom(event, SceneEventCancel)) {
        pop_back_to(app, SceneIdPowerMenu);
        return true;
    }
    if(is_custom(event, SceneEventConfirm)) {
        auto* front_display = static_cast<FrontDisplaySrv*>(orvo_record_open(RECORD_FRONT_DISPLAY));
        // The front display is put to sleep ahead of the power cut and given 100 ms. If the device
        // stays on, the sleep has to be undone, as the branch below does.
        front_display_sleep_mode(front_display, true);
        orvo_delay_ms(100);
        ORVO_LOG_I(TAG, "Shutting down");
        // Returns false when the device stays on, so the code after it runs in that case and must
        // leave a usable screen.
        if(!power_off(app->power)) {
            // USB power appeared meanwhile
            front_display_sleep_mode(front_display, false);
            scene_manager_replace_current_scene(app->frame.scene_manager, SceneIdPowerUnplugUsb);
        }
        orvo_record_close(RECORD_FRONT_DISPLAY);
        return true;
    }
    if(is_custom(event, AppEventPowerUsbConnectionEvent)) {
        // The event says that the connection changed but not how, so the state is read afresh; an
        // unplug leaves the dialog as it is. The scene is replaced and not stacked, so plugging in
        // and out repeatedly does not deepen the stack.
        if(power_is_usb_connected(app->power))
            scene_manager_replace_current_scene(app->frame.scene_manager, SceneIdPowerUnplugUsb);
        return true;
    }
    return false;
}

void shut_down_confirm_on_exit(void* context) {
    SystemSettings* app = app_of(context);
    dialogs_exit(app, data_of<SceneDialogs>(app, SceneIdPowerShutDownConfirm));
}

// ---- Unplug USB ----

void unplug_usb_on_enter(void* context) {
    SystemSettings* app = app_of(context);
    auto* data = data_of<SceneUnplugUsb>(app, SceneIdPowerUnplugUsb);
    power_subscribe(app, &data->power, SETTINGS_POWER_EVENT_NONE, AppEventPowerUsbConnectionEvent);
    statuses_show(app, data->statuses, "/ext/apps_assets/settings/images/warning_front_8x8.image", kErrorBack, false,
                  "Unplug USB cable\nto continue");
    ORVO_LOG_I(TAG, "Unplug USB shown");
}

bool unplug_usb_on_event(const SceneManagerEvent* event, void* context) {
    SystemSettings* app = app_of(context);
    if(is_back(event)) {
        pop_back_to(app, SceneIdPowerMenu);
        return true;
    }
    if(is_custom(event, AppEventPowerUsbConnectionEvent)) {
        // The counterpart of the check in the shut-down dialog: once the cable is out, the
        // question takes this screen's place in the stack.
        if(!power_is_usb_connected(app->power))
            scene_manager_replace_current_scene(app->frame.scene_manager, SceneIdPowerShutDownConfirm);
        return true;
    }
    return false;
}

void unplug_usb_on_exit(void* context) {
    SystemSettings* app = app_of(context);
    auto* data = data_of<SceneUnplugUsb>(app, SceneIdPowerUnplugUsb);
    // Events stop before the views they concern are freed, and outside the GUI lock that
    // statuses_free deals with.
    power_unsubscribe(app, &data->power);
    statuses_free(app, data->statuses);
}

// ---- Restart ----

void restart_confirm_on_enter(void* context) {
    SystemSettings* app = app_of(context);
    dialogs_enter(app, data_of<SceneDialogs>(app, SceneIdPowerRestartConfirm),
                  {"Restart\ndevice?", "Restart device?", "Restart", kWhite, nullptr}, "Restart dialog");
}

bool restart_confirm_on_event(const SceneManagerEvent* event, void* context) {
    SystemSettings* app = app_of(context);
    if(is_back(event) || is_custom(event, SceneEventCancel)) {
        pop_back_to(app, SceneIdPowerMenu);
        return true;
    }
    if(is_custom(event, SceneEventConfirm)) {
        // No location is pushed, so the header still reads "RESTART" for the progress screen.
        scene_manager_next_scene(app->frame.scene_manager, SceneIdPowerRestart);
        return true;
    }
    return false;
}

void restart_confirm_on_exit(void* context) {
    SystemSettings* app = app_of(context);
    dialogs_exit(app, data_of<SceneDialogs>(app, SceneIdPowerRestartConfirm));
}

void restart_timer_callback(void* context) {
    SystemSettings* app = app_of(context);
    ORVO_LOG_I(TAG, "Restarting");
    power_reboot(app->power, PowerRebootNormal);
}

// The wait runs on the event loop, so a stop from the loader is still taken meanwhile.
void restart_on_enter(void* context) {
    SystemSettings* app = app_of(context);
    auto* data = data_of<SceneRestart>(app, SceneIdPowerRestart);
    statuses_show(app, data->statuses, kSpinnerFront, kSpinnerBack, true, "Restarting device");
    data->timer =
        orvo_event_loop_timer_alloc(app->frame.event_loop, restart_timer_callback, OrvoEventLoopTimerTypeOnce, app);
    // A one-shot timer: the status stays visible for the delay, then restart_timer_callback
    // reboots the device.
    orvo_event_loop_timer_start(data->timer, orvo_ms_to_ticks(SYSTEM_SETTINGS_RESTART_DELAY_MS));
}

// Used by the restart screen: Back is swallowed too, so the user cannot leave once the restart is
// confirmed.
bool consume_all(const SceneManagerEvent*, void*) {
    return true;
}

void restart_on_exit(void* context) {
    SystemSettings* app = app_of(context);
    auto* data = data_of<SceneRestart>(app, SceneIdPowerRestart);
    // Freeing the timer also drops a restart that is still pending when the scene is left within
    // the delay.
    orvo_event_loop_timer_free(data->timer);
    data->timer = nullptr;
    statuses_free(app, data->statuses);
}

// ---- Power info ----

void system_settings_power_info_update_data(SystemSettings* app, OrvoString* text) {
    PowerInfo info{};
    power_get_info(app->power, &info);
    // Voltages and currents are divided by 1000, so a reading of 3850 prints as 3.85. The #888888
    // marks colour the captions grey and need the inline colour formatting that
    // power_info_on_enter turns on; without it they would show up as text.
    orvo_string_printf(text,
                       "#888888 Battery level:# %u%%\n"
                       "#888888 State:# %s\n"
                       "#888888 Battery volt:# %.2fV\n"
                       "#888888 Battery curr:# %.2fA\n"
                       "#888888 Battery temp:# %.1fC\n"
                       "#888888 USB volt:# %.2fV\n"
                       "#888888 USB current:# %.2fA",
                       unsigned(info.charge), info.is_charging ? "Charging" : "Discharging",
                       double(info.voltage_battery) / 1000.0, double(info.current_battery) / 1000.0,
                       double(power_get_temperature_battery_celsius(info.temperature_battery)),
                       double(info.voltage_usb) / 1000.0, double(info.current_usb) / 1000.0);
}

void system_settings_power_info_update(void* context) {
    SystemSettings* app = app_of(context);
    auto* data = data_of<ScenePowerInfo>(app, SceneIdPowerInfo);
    // The text is built outside the GUI lock, since the string is used on the application thread
    // alone; the lock is needed just to hand it to the labels.
    system_settings_power_info_update_data(app, data->power_info_str);
    gui_lock(app->frame.gui);
    for(Label* label : data->power_info) label_set_text(label, orvo_string_get_cstr(data->power_info_str));
    gui_unlock(app->frame.gui);
}

void power_info_on_enter(void* context) {
    SystemSettings* app = app_of(context);
    auto* data = data_of<ScenePowerInfo>(app, SceneIdPowerInfo);
    data->power_info_str = orvo_string_alloc();
    // Filled once by hand, so the labels show readings at once and not after the first tick
    // period.
    system_settings_power_info_update_data(app, data->power_info_str);
    gui_lock(app->frame.gui);
    Widget* windows[2] = {app->frame.front_scene_window, app->frame.back_scene_window};
    for(int i = 0; i < 2; i++) {
        // These windows belong to the frame and outlive the scene, so the exit handler has to
        // switch the scrollbars off again. The menus set theirs on a widget that is freed with
        // them.
        widget_set_scrollbar_enabled(windows[i], true);
        data->power_info[i] = label_alloc(windows[i]);
        label_set_font(data->power_info[i], i == 0 ? kFont5 : kFont7);
        label_set_inline_text_color_formatting(data->power_info[i], true);
        label_set_text(data->power_info[i], orvo_string_get_cstr(data->power_info_str));
    }
    gui_unlock(app->frame.gui);
    // Started once the string and both labels exist, because the tick writes to them.
    orvo_event_loop_tick_set(app->frame.event_loop, orvo_ms_to_ticks(SYSTEM_SETTINGS_POWER_INFO_PERIOD_MS),
                             system_settings_power_info_update, app);
    ORVO_LOG_I(TAG, "Power info shown");
}

bool power_info_on_event(const SceneManagerEvent* event, void* context) {
    if(!is_back(event)) return false;
    system_settings_pop_location(app_of(context));
    return false;
}

void power_info_on_exit(void* context) {
    SystemSettings* app = app_of(context);
    auto* data = data_of<ScenePowerInfo>(app, SceneIdPowerInfo);
    // The tick is cleared first: a later update would write to the freed string and labels.
    orvo_event_loop_tick_set(app->frame.event_loop, 0, nullptr, nullptr);
    gui_lock(app->frame.gui);
    widget_set_scrollbar_enabled(app->frame.front_scene_window, false);
    widget_set_scrollbar_enabled(app->frame.back_scene_window, false);
    // A reference to the pointer, so that the null is written into the array and not into a copy.
    for(Label*& label : data->power_info) {
        label_free(label);
        label = nullptr;
    }
    gui_unlock(app->frame.gui);
    orvo_string_free(data->power_info_str);
    data->power_info_str = nullptr;
}

// ---- Debug ----

const char* kDevModeValues[] = {"Off", "On"};

// GUI thread.
void dev_mode_changed(VarItem* item, void* context) {
    SystemSettings* app = app_of(context);
    // Stored ahead of the event so that the handler finds the new value. The data is reached
    // through debug_scene, since the scene manager may not be asked from this thread.
    app->debug_scene->debug_apps.store(uint8_t(var_item_get_value(item) ? DebugAppsOn : DebugAppsOff));
    system_settings_send_custom_event(app, SceneEventDebugAppsChanged);
}

void debug_on_enter(void* context) {
    SystemSettings* app = app_of(context);
    auto* data = data_of<SceneDebug>(app, SceneIdDebug);
    // Set before the selector exists, because its callback goes through this pointer.
    app->debug_scene = data;
    // The stored flag decides what is shown, so the selector opens on the setting in force.
    const uint8_t value = orvo_hal_nvm_is_flag_set(OrvoHalNvmFlagDebug) ? DebugAppsOn : DebugAppsOff;
    data->debug_apps.store(value);
    gui_lock(app->frame.gui);
    data->front_list = var_item_list_alloc(app->frame.front_scene_window);
    data->back_list = var_item_list_alloc(app->frame.back_scene_window);
    VarItem* front =
        var_item_list_add_selector(data->front_list, "Dev mode", nullptr, kDevModeValues, 2, dev_mode_changed, app);
    // Shows the setting without a callback; a change is reported by the front selector alone.
    VarItem* back = var_item_list_add_selector(data->back_list, "Dev mode", nullptr, kDevModeValues, 2, nullptr, nullptr);
    var_item_set_value(front, value);
    var_item_set_value(back, value);
    widget_set_scrollbar_enabled(var_item_list_get_base(data->front_list), true);
    widget_set_scrollbar_enabled(var_item_list_get_base(data->back_list), true);
    gui_unlock(app->frame.gui);
    ORVO_LOG_I(TAG, "Dev mode shown: %s", kDevModeValues[value]);
}

bool debug_on_event(const SceneManagerEvent* event, void* context) {
    SystemSettings* app = app_of(context);
    if(is_back(event)) {
        system_settings_pop_location(app);
        return false;
    }
    if(event->type != SceneManagerEventTypeCustom) return false;
    if(event->event == SceneEventDebugAppsChanged) {
        // Reads the latest choice and not the one that posted the event: if the user goes to On
        // and back to Off before this runs, both events apply Off.
        const uint8_t value = data_of<SceneDebug>(app, SceneIdDebug)->debug_apps.load();
        sysctl_set_debug_enabled(value == DebugAppsOn);
        ORVO_LOG_I(TAG, "Dev mode set: %s", kDevModeValues[value ? 1 : 0]);
    }
    return true;
}

void debug_on_exit(void* context) {
    SystemSettings* app = app_of(context);
    auto* data = data_of<SceneDebug>(app, SceneIdDebug);
    gui_lock(app->frame.gui);
    var_item_list_free(data->front_list);
    var_item_list_free(data->back_list);
    data->front_list = data->back_list = nullptr;
    gui_unlock(app->frame.gui);
}

// ---- Factory reset ----

void factory_reset_confirm_on_enter(void* context) {
    SystemSettings* app = app_of(context);
    // The one dialog with a front icon. It makes no power subscription either, because the battery
    // is checked on confirming.
    dialogs_enter(app, data_of<SceneDialogs>(app, SceneIdFactoryResetConfirm),
                  {"Reset\ndevice?", "Reset the device? All user\ndata will be erased", "Reset", kRed, kErrorFront},
                  "Factory reset dialog");
}

bool factory_reset_confirm_on_event(const SceneManagerEvent* event, void* context) {
    SystemSettings* app = app_of(context);
    if(is_back(event) || is_custom(event, SceneEventCancel)) {
        pop_back_to(app, SceneIdMain);
        return true;
    }
    if(is_custom(event, SceneEventConfirm)) {
        // Asked at the moment of confirming. With too little charge the low battery screen opens
        // on top of this dialog, so the user can return to the question later.
        const bool low = updater_get_allowance_status(app->updater) == UpdaterStatusBatteryLow;
        scene_manager_next_scene(app->frame.scene_manager, low ? SceneIdLowBattery : SceneIdFactoryReset);
        return true;
    }
    return false;
}

void factory_reset_confirm_on_exit(void* context) {
    SystemSettings* app = app_of(context);
    dialogs_exit(app, data_of<SceneDialogs>(app, SceneIdFactoryResetConfirm));
}

// Whether the last preparation of an installation failed (the reset then never restarts).
bool preparation_failed(SystemSettings* app, UpdaterStatus* status) {
    UpdaterUpdateState state;
    // Takes a copy of the updater's state, so the three fields compared below come from one
    // reading.
    orvo_state_get(updater_get_update_state(app->updater), &state);
    *status = state.status;
    // A failure needs all three: the last action was the preparation, it has finished, and its
    // status is not OK. The status is handed out in either case, but the caller uses it just on
    // failure.
    return state.action == UpdaterUpdateActionInstallationPrepare && state.event == UpdaterUpdateEventActionDone &&
           state.status != UpdaterStatusOk;
}

void factory_reset_show_failure(SystemSettings* app, SceneFactoryReset* data, UpdaterStatus status) {
    gui_lock(app->frame.gui);
    status_view_set_icon(data->statuses[0], kErrorFront, false);
    status_view_set_icon(data->statuses[1], kErrorBack, false);
    status_view_set_primary_text(data->statuses[0], "Reset failed");
    status_view_set_primary_text(data->statuses[1], "Factory reset failed");
    // The reason goes to the back display; the front gets the short text alone.
    status_view_set_auxiliary_text(data->statuses[1], updater_get_status_string(status));
    gui_unlock(app->frame.gui);
}

// The reset sequence, one step per timer expiry on the application's event loop.
void factory_reset_step(void* context) {
    SystemSettings* app = app_of(context);
    auto* data = data_of<SceneFactoryReset>(app, SceneIdFactoryReset);
    // Each pass handles one stage and, where another step is due, starts the one-shot timer again.
    // The waits thus leave the event loop free between steps.
    switch(data->stage) {
    case ResetStage::Retrying: {
        const UpdaterStatus status = updater_session_start(app->updater);
        if(status == UpdaterStatusBusy) {
            ORVO_LOG_I(TAG, "Another update session runs, factory reset retried in %u ms",
                       SYSTEM_SETTINGS_RESET_RETRY_MS);
            // The stage stays Retrying, so the next expiry asks for a session again; there is no
            // limit on the number of tries.
            orvo_event_loop_timer_start(data->timer, orvo_ms_to_ticks(SYSTEM_SETTINGS_RESET_RETRY_MS));
        } else if(status == UpdaterStatusOk) {
            data->stage = ResetStage::Resetting;
            // The session is held from here on, and the delay keeps the "Restarting device" screen
            // up before the reset begins.
            orvo_event_loop_timer_start(data->timer, orvo_ms_to_ticks(SYSTEM_SETTINGS_RESTART_DELAY_MS));
        } else {
            // Leaving the scene frees the timer and the views, so data must not be used after
            // this.
            scene_manager_replace_current_scene(app->frame.scene_manager, SceneIdLowBattery);
        }
        return;
    }
    case ResetStage::Resetting: {
        ORVO_LOG_I(TAG, "Factory reset");
        factory_reset_perform(app->updater, false);
        // Read before the session's stop, which the updater takes up on its own thread and which
        // then replaces the preparation's outcome in its state.
        UpdaterStatus status = UpdaterStatusOk;
        const bool failed = preparation_failed(app, &status);
        // Stopped on success and failure alike, so the session started in the Retrying stage is
        // handed back in both cases.
        updater_session_stop(app->updater);
        if(!failed) {
            ORVO_LOG_I(TAG, "Factory reset prepared, waiting for the restart");
            // No timer is started, so the spinner stays and, with the stage still Resetting, Back
            // has no effect.
            return; // the restart into the recovery installation takes the device down
        }
        ORVO_LOG_E(TAG, "Factory reset failed: %s", updater_get_status_string(status));
        data->stage = ResetStage::Failed;
        factory_reset_show_failure(app, data, status);
        // The failure screen closes by itself: the next expiry finds the Failed stage and returns
        // to Main.
        orvo_event_loop_timer_start(data->timer, orvo_ms_to_ticks(SYSTEM_SETTINGS_RESET_ERROR_MS));
        return;
    }
    case ResetStage::Failed:
        pop_back_to(app, SceneIdMain);
        return;
    }
}

void factory_reset_on_enter(void* context) {
    SystemSettings* app = app_of(context);
    auto* data = data_of<SceneFactoryReset>(app, SceneIdFactoryReset);
    statuses_show(app, data->statuses, kSpinnerFront, kSpinnerBack, true, "Restarting device");
    data->stage = ResetStage::Retrying;
    data->timer = orvo_event_loop_timer_alloc(app->frame.event_loop, factory_reset_step, OrvoEventLoopTimerTypeOnce, app);
    ORVO_LOG_I(TAG, "Factory reset started");
    // The first attempt runs directly, without a timer wait. The views, the stage and the timer
    // must be ready by now, as the step uses them.
    factory_reset_step(app);
}

bool factory_reset_on_event(const SceneManagerEvent* event, void* context) {
    SystemSettings* app = app_of(context);
    auto* data = data_of<SceneFactoryReset>(app, SceneIdFactoryReset);
    // Only the failure screen can be left early.
    if(is_back(event) && data->stage == ResetStage::Failed) pop_back_to(app, SceneIdMain);
    // Events are consumed in the other stages too, so Back cannot step out of a reset that is
    // under way.
    return true;
}

void factory_reset_on_exit(void* context) {
    SystemSettings* app = app_of(context);
    auto* data = data_of<SceneFactoryReset>(app, SceneIdFactoryReset);
    // Back on the failure screen leaves while the closing timer still runs; freeing it keeps
    // factory_reset_step from being called for a scene that is gone.
    orvo_event_loop_timer_free(data->timer);
    data->timer = nullptr;
    statuses_free(app, data->statuses);
}

// ---- Low battery ----

void low_battery_apply_preset(SystemSettings* app, SceneLowBattery* data) {
    static_assert(SystemSettingsLowBatteryScenePresetIdxUsbConnected == 0, "the shared screen's order");
    // The table goes over as a whole and the USB state picks the row, which is why the assertion
    // above pins the connected row to 0.
    settings_low_battery_apply(&app->frame, data->front_status, data->back_status,
                               system_settings_low_battery_scene_presets, power_is_usb_connected(app->power));
}

void low_battery_on_enter(void* context) {
    SystemSettings* app = app_of(context);
    auto* data = data_of<SceneLowBattery>(app, SceneIdLowBattery);
    // Unlike the shut-down scenes this one asks for both events: the charge decides when to leave,
    // the USB state which texts to show.
    power_subscribe(app, &data->power, SystemSettingsLowBatterySceneEventChargeAmountUpdate,
                    SystemSettingsLowBatterySceneEventUsbConnectionStateUpdate);
    settings_low_battery_alloc(&app->frame, &data->front_status, &data->back_status);
    low_battery_apply_preset(app, data);
}

bool low_battery_on_event(const SceneManagerEvent* event, void* context) {
    SystemSettings* app = app_of(context);
    if(is_custom(event, SystemSettingsLowBatterySceneEventChargeAmountUpdate)) {
        // Once the updater no longer reports a low battery, one step back reaches the reset
        // dialog. That holds for both ways in: the dialog opens this scene directly, or the
        // running reset is replaced by it in the same place. The reset is not resumed; the user
        // confirms again.
        if(updater_get_allowance_status(app->updater) != UpdaterStatusBatteryLow)
            scene_manager_previous_scene(app->frame.scene_manager);
        return true;
    }
    if(is_custom(event, SystemSettingsLowBatterySceneEventUsbConnectionStateUpdate)) {
        // Cable in or out just swaps the texts; the views stay.
        low_battery_apply_preset(app, data_of<SceneLowBattery>(app, SceneIdLowBattery));
        return true;
    }
    // Back ends up here as well and is left to the scene manager. The location is not popped,
    // because the reset dialog below still stands under it.
    return false;
}

void low_battery_on_exit(void* context) {
    SystemSettings* app = app_of(context);
    auto* data = data_of<SceneLowBattery>(app, SceneIdLowBattery);
    power_unsubscribe(app, &data->power);
    settings_status_views_free(&app->frame, &data->front_status, &data->back_status);
}

// Builds a row from the handlers' common prefix, so a scene used with it must have functions named
// with _on_enter, _on_exit and _on_event. The size must be that of the type its handlers pass to
// data_of.
#define SYSTEM_SCENE(name, data) \
    { name##_on_enter, name##_on_exit, name##_on_event, sizeof(data) }
// The rows must stand in the order of the scene ids. The restart row is written out because it
// uses consume_all as its event handler.
const Scene system_settings_scene_list[SceneIdCount] = {
    SYSTEM_SCENE(main, SettingsSceneSystem),
    SYSTEM_SCENE(power_menu, SettingsSceneSystem),
    SYSTEM_SCENE(shut_down_confirm, SceneDialogs),
    SYSTEM_SCENE(unplug_usb, SceneUnplugUsb),
    SYSTEM_SCENE(restart_confirm, SceneDialogs),
    {restart_on_enter, restart_on_exit, consume_all, sizeof(SceneRestart)},
    SYSTEM_SCENE(power_info, ScenePowerInfo),
    SYSTEM_SCENE(debug, SceneDebug),
    SYSTEM_SCENE(factory_reset_confirm, SceneDialogs),
    SYSTEM_SCENE(factory_reset, SceneFactoryReset),
    SYSTEM_SCENE(low_battery, SceneLowBattery),
};
// The fixed length hides a forgotten row: if SceneIdCount grows and nothing is added here, the
// last pointer is null and the compiler does not complain.
const SceneArray system_settings_scenes[SceneIdCount] = {
    &system_settings_scene_list[0], &system_settings_scene_list[1],  &system_settings_scene_list[2],
    &system_settings_scene_list[3], &system_settings_scene_list[4],  &system_settings_scene_list[5],
    &system_settings_scene_list[6], &system_settings_scene_list[7],  &system_settings_scene_list[8],
    &system_settings_scene_list[9], &system_settings_scene_list[10],
};

const SettingsFrameConfig kConfig = {TAG, 4, 4, nullptr, "SYSTEM", system_settings_scenes, SceneIdCount, true};

SystemSettings* system_settings_alloc() {
    // Value initialisation in the allocated memory sets the pointers to null and constructs the
    // frame. Memory and object are thus separate, and system_settings_free has to end both.
    auto* app = new(orvo_malloc(sizeof(SystemSettings))) SystemSettings();
    settings_frame_init(&app->frame, &kConfig, app);
    app->power = static_cast<Power*>(orvo_record_open(RECORD_POWER));
    app->updater = static_cast<Updater*>(orvo_record_open(RECORD_UPDATER));
    // Comes after both records are open, since the scenes use power and updater without checking
    // them.
    scene_manager_next_scene(app->frame.scene_manager, SceneIdMain);
    return app;
}

void system_settings_free(SystemSettings* app) {
    orvo_check(app);
    // The frame goes before the records, because exit handlers of open scenes still unsubscribe
    // through app->power.
    settings_frame_deinit(&app->frame);
    orvo_record_close(RECORD_UPDATER);
    orvo_record_close(RECORD_POWER);
    // Pairs with the placement new; orvo_free alone would release the memory without running the
    // destructor.
    app->~SystemSettings();
    orvo_free(app);
}

void describe(SettingsAppDescriptor* descriptor) {
    orvo_string_set_str(descriptor->front_title, "System");
    orvo_string_set_str(descriptor->back_title, "System");
    orvo_string_set_str(descriptor->front_icon,
                        "/ext/apps_assets/system_settings/images/system_settings_front_8x8.image");
    orvo_string_set_str(descriptor->back_icon,
                        "/ext/apps_assets/system_settings/images/system_settings_back_11x11.image");
}

} // namespace

extern "C" int32_t system_settings_entry(void* arg) {
    if(arg) {
        describe(static_cast<SettingsAppDescriptor*>(arg));
        return 0;
    }
    SystemSettings* app = system_settings_alloc();
    settings_frame_run(&app->frame, true);
    system_settings_free(app);
    return 0;
}
