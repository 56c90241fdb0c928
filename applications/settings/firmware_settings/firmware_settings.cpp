// Firmware settings application: Main, Check, Check result, Dialog, Low battery, Settings and
// Version info.
#include "firmware_settings.h"

#include <app_desc.h>
#include <label.h>
#include <menu.h>
#include <power.h>
#include <settings_frame.h>
#include <status_view.h>
#include <updater.h>
#include <var_item_list.h>
#include <web_server.h>

#include <orvo_hal_nvm.h>
#include <toolbox/timers.h>

#include <core/check.h>
#include <core/event_loop_timer.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/mutex.h>
#include <core/pubsub.h>
#include <core/record.h>
#include <core/state.h>
#include <version/version.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

// Runs the firmware screens as scenes of one scene manager, with the updater doing the actual
// checking and installing. Callbacks from the GUI and updater threads do little more than post a
// numbered custom event, and the current scene's handler acts on it. A check started from Main
// leads to the update dialog or to a result screen that closes by itself, and an install refused
// for low charge leads to the battery screen. What one scene leaves for another, such as the
// result texts and the update's address and hash, sits in the application object. Each scene
// builds its widgets on entry and frees them on exit.
#define TAG "FirmwareSettings"

namespace {

// These numbers are positions in the scene tables near the end of the code and also the ids passed
// to data_of, so the order here and there must stay the same.
enum : uint32_t {
    FirmwareSettingsSceneIdxMain = 0,
    FirmwareSettingsSceneIdxSettings = 1,
    FirmwareSettingsSceneIdxVersionInfo = 2,
    FirmwareSettingsSceneIdxCheck = 3,
    FirmwareSettingsSceneIdxCheckResult = 4,
    FirmwareSettingsSceneIdxDialog = 5,
    FirmwareSettingsSceneIdxLowBattery = 6,
    FirmwareSettingsSceneIdxCount
};

// The numbers are unique within a scene but not between scenes: 0 means "check for update" in
// Main, "install" in the dialog and "setting changed" in Settings. An event has its meaning from
// the scene that receives it.
enum : uint32_t {
    FirmwareSettingsEventSceneEventsStart = 0,
    FirmwareSettingsMainSceneEventCheckForUpdate = 0,
    FirmwareSettingsMainSceneEventSettings = 1,
    FirmwareSettingsMainSceneEventVersionInfo = 2,
    // The check events take the updater's own result values, which lets the subscription callback
    // forward a result without translating it.
    FirmwareSettingsCheckSceneEventAvailable = UpdaterCheckResultAvailable,
    FirmwareSettingsCheckSceneEventNotAvailable = UpdaterCheckResultNotAvailable,
    FirmwareSettingsCheckSceneEventFailure = UpdaterCheckResultFailure,
    FirmwareSettingsDialogSceneEventInstall = 0,
    FirmwareSettingsDialogSceneEventCancel = 1,
    FirmwareSettingsLowBatterySceneEventChargeAmountUpdate = 0,
    FirmwareSettingsLowBatterySceneEventUsbConnectionStateUpdate = 1,
    FirmwareSettingsSceneSettingsEventSettingChange = 0,
};

// Describes the result screen before it is entered. The image paths point to string literals and
// are not freed; the three strings are allocated once with the application and refilled for each
// result.
struct FirmwareSettingsCheckResultScenePreset {
    const char* front_image_path;
    OrvoString* front_text;
    const char* back_image_path;
    OrvoString* back_primary_text;
    OrvoString* back_detail_text;
};

struct FirmwareSettingsSceneSettings;

struct FirmwareSettings {
    SettingsFrame frame;
    Updater* updater;
    Power* power;
    // Its strings are allocated with the application, filled when the dialog opens and read again
    // when Install is chosen.
    UpdateCheckInfo update_info;
    FirmwareSettingsCheckResultScenePreset check_result_preset;
    // The Settings scene's data for the list's callbacks on the GUI thread (the scene manager's
    // stack belongs to the application thread); set while the scene is shown.
    FirmwareSettingsSceneSettings* settings_scene;
};

struct SceneMain {
    Submenu* front_submenu;
    Submenu* back_submenu;
};
struct SceneCheck {
    StatusView* front_status;
    StatusView* back_status;
    OrvoStateSub* check_subscription;
    // Created once on entry and not restarted by a retry, so it bounds the whole series of tries
    // and not a single one.
    CoarseTimer timeout_timer;
    OrvoEventLoopTimer* retry_timer; // the pause before the next try of a failed check
};
struct SceneCheckResult {
    StatusView* front_status;
    StatusView* back_status;
    OrvoEventLoopTimer* timeout_timer;
};
struct SceneDialog {
    Dialog* front_dialog;
    Dialog* back_dialog;
};
struct SceneLowBattery {
    StatusView* front_status;
    StatusView* back_status;
    SettingsPowerEvents power_event_subscription;
};
struct FirmwareSettingsSceneSettings {
    VarItemList* front_list;
    VarItemList* back_list;
    // Guards the settings copy below, which list callbacks change on the GUI thread while the
    // event handler reads it on the application thread.
    OrvoMutex* updater_settings_mutex;
    // The updater's complete settings are kept, not just the two values on screen, so whatever
    // else the structure holds goes back to the updater as it was read.
    UpdaterSettingsV2 updater_settings;
};
struct SceneVersionInfo {
    Label* front_label;
    Label* back_label;
};

// Index into both channel arrays below and, at the same time, the value of the selector item. A
// new channel needs an entry at the same position in both arrays and a higher count.
enum : size_t {
    FirmwareSettingsSceneSettingsCheckChannelIdxDevelopment = 0,
    FirmwareSettingsSceneSettingsCheckChannelIdxRc = 1,
    FirmwareSettingsSceneSettingsCheckChannelIdxRelease = 2,
    FirmwareSettingsSceneSettingsCheckChannelCount = 3,
};
// The first array holds the ids exchanged with the updater, the second the short labels shown on
// screen. Selector value 1, for example, is stored as "release-candidate" and shown as "RC".
const char* firmware_settings_scene_settings_check_channel_values[] = {"development", "release-candidate", "release"};
const char* firmware_settings_scene_settings_check_channel_labels[] = {"Dev", "RC", "Rel"};

typedef SettingsLowBatteryPreset FirmwareSettingsLowBatteryScenePreset;
enum : size_t {
    FirmwareSettingsLowBatteryScenePresetIdxUsbConnected = 0,
    FirmwareSettingsLowBatteryScenePresetIdxUsbDisconnected = 1,
};
constexpr FirmwareSettingsLowBatteryScenePreset firmware_settings_low_battery_scene_presets[] = {
    {"/ext/apps_assets/shared/images/charging_battery_front_8x8.image", "Charging to 40%\nto start update",
     "Battery charging...", "You can start update at 40%"},
    {"/ext/apps_assets/shared/images/low_battery_front_8x8.image", "Charge device up\nto 40% to update",
     "Charge your Quilbex", "40% needed to start update"},
};

constexpr const char* kErrorBack = "/ext/apps_assets/shared/images/error_back_11x11.image";
constexpr const char* kFont5 = "/ext/apps_assets/shared/fonts/kivo_regular_5.font";
constexpr const char* kFont7 = "/ext/apps_assets/shared/fonts/kivo_regular_7.font";

FirmwareSettings* app_of(void* context) {
    orvo_check(context);
    return static_cast<FirmwareSettings*>(context);
}

// The cast is unchecked: T has to be the type whose size the scene table registers for this id,
// otherwise the handler would work on memory of the wrong layout.
template <typename T>
T* data_of(FirmwareSettings* app, uint32_t id) {
    return static_cast<T*>(scene_manager_get_scene_data(app->frame.scene_manager, id));
}

bool firmware_settings_internal_fire_event(FirmwareSettings* app, uint32_t event) {
    return settings_frame_send_custom_event(&app->frame, event);
}

// The type is compared as well as the number, because 0 is a valid custom event number and the
// number alone would not tell a custom event from a Back.
bool is_custom(const SceneManagerEvent* event, uint32_t value) {
    return event->type == SceneManagerEventTypeCustom && event->event == value;
}

SceneManager* scenes(FirmwareSettings* app) {
    return app->frame.scene_manager;
}

void statuses_free(FirmwareSettings* app, StatusView** front, StatusView** back) {
    settings_status_views_free(&app->frame, front, back);
}

// ---- Main ----

// GUI thread.
void send_index(uint32_t index, void* context) {
    firmware_settings_internal_fire_event(app_of(context), index);
}

void main_on_enter(void* context) {
    FirmwareSettings* app = app_of(context);
    auto* data = data_of<SceneMain>(app, FirmwareSettingsSceneIdxMain);
    // Rows appear in this order, but a press reports the id and not the position: the second row,
    // "Version info", sends 2 and the third, "Settings", sends 1. Rows can therefore be moved
    // without touching the handler.
    static constexpr struct {
        const char* text;
        uint32_t id;
    } kItems[] = {{"Check for update", FirmwareSettingsMainSceneEventCheckForUpdate},
                  {"Version info", FirmwareSettingsMainSceneEventVersionInfo},
                  {"Settings", FirmwareSettingsMainSceneEventSettings}};
    gui_lock(app->frame.gui);
    data->front_submenu = submenu_alloc(app->frame.front_scene_window);
    data->back_submenu = submenu_alloc(app->frame.back_scene_window);
    for(const auto& item : kItems) {
        submenu_add_item(data->front_submenu, item.text, nullptr, item.id, send_index, app);
        // The back list mirrors the rows without a callback, so one press cannot post two events.
        submenu_add_item(data->back_submenu, item.text, nullptr, item.id, nullptr, nullptr);
    }
    widget_set_scrollbar_enabled(submenu_get_base(data->front_submenu), true);
    widget_set_scrollbar_enabled(submenu_get_base(data->back_submenu), true);
    gui_unlock(app->frame.gui);
    ORVO_LOG_I(TAG, "Firmware menu shown");
}

bool main_on_event(const SceneManagerEvent* event, void* context) {
    FirmwareSettings* app = app_of(context);
    if(event->type != SceneManagerEventTypeCustom) return false;
    switch(event->event) {
    case FirmwareSettingsMainSceneEventCheckForUpdate:
        scene_manager_next_scene(scenes(app), FirmwareSettingsSceneIdxCheck);
        return true;
    case FirmwareSettingsMainSceneEventSettings:
        scene_manager_next_scene(scenes(app), FirmwareSettingsSceneIdxSettings);
        // The location text pushed here is popped by the Settings scene when it sees Back. Version
        // info below follows the same pairing, while the check path pushes nothing and so has
        // nothing to pop.
        settings_frame_push_location(&app->frame, "SETTINGS");
        return true;
    case FirmwareSettingsMainSceneEventVersionInfo:
        scene_manager_next_scene(scenes(app), FirmwareSettingsSceneIdxVersionInfo);
        settings_frame_push_location(&app->frame, "VERSION INFO");
        return true;
    default:
        return false;
    }
}

void main_on_exit(void* context) {
    FirmwareSettings* app = app_of(context);
    auto* data = data_of<SceneMain>(app, FirmwareSettingsSceneIdxMain);
    gui_lock(app->frame.gui);
    submenu_free(data->front_submenu);
    submenu_free(data->back_submenu);
    *data = {};
    gui_unlock(app->frame.gui);
}

// ---- Check ----

// The updater's thread: a finished check's result becomes the scene's event.
void firmware_settings_check_scene_update_check_callback(const void* value, void* context) {
    const auto* state = static_cast<const UpdaterCheckState*>(value);
    // The state also changes for reasons other than a finished check; those changes are dropped
    // here, since their result field is not the outcome the scene waits for.
    if(state->event != UpdaterCheckEventStop) return;
    // Below this line the result is used as an event number, so a value beyond the last known one
    // stops here rather than reaching the scene as an event it would ignore.
    orvo_check(state->result <= UpdaterCheckResultFailure);
    firmware_settings_internal_fire_event(app_of(context), state->result);
}

// Has to run before the switch to the result scene, because that scene reads the preset in its
// enter handler. The same holds for the failure variant below.
void firmware_settings_check_scene_prepare_up_to_date_result(FirmwareSettings* app) {
    auto& preset = app->check_result_preset;
    preset.front_image_path = "/ext/apps_assets/shared/images/checkmark_front_8x8.image";
    orvo_string_set_str(preset.front_text, "Up to date");
    preset.back_image_path = "/ext/apps_assets/shared/images/checkmark_back_11x11.image";
    orvo_string_set_str(preset.back_primary_text, "Firmware is up to date");
    orvo_string_printf(preset.back_detail_text, "Current version %s", updater_get_active_version());
}

void firmware_settings_check_scene_prepare_failure_result(FirmwareSettings* app) {
    auto& preset = app->check_result_preset;
    preset.front_image_path = "/ext/apps_assets/shared/images/error_front_8x8.image";
    orvo_string_set_str(preset.front_text, "Unable to check");
    preset.back_image_path = kErrorBack;
    orvo_string_set_str(preset.back_primary_text, "Unable to check\nfor update");
    // Clears the detail line. Without this, a failure after an earlier successful check in the
    // same run would still show "Current version ..." under the error.
    orvo_string_reset(preset.back_detail_text);
}

// Runs from the retry timer on the application's event loop. It only starts another check; the
// outcome comes back through the subscription made on entry, as for the first try.
void check_retry(void* context) {
    FirmwareSettings* app = app_of(context);
    ORVO_LOG_I(TAG, "Checking again");
    updater_check_for_update(app->updater);
}

void check_on_enter(void* context) {
    FirmwareSettings* app = app_of(context);
    auto* data = data_of<SceneCheck>(app, FirmwareSettingsSceneIdxCheck);
    gui_lock(app->frame.gui);
    data->front_status = status_view_alloc(app->frame.front_scene_window);
    status_view_set_icon(data->front_status, "/ext/apps_assets/shared/animations/spinner_front_8x8.anim", true);
    status_view_set_primary_text(data->front_status, "Checking...");
    data->back_status = status_view_alloc(app->frame.back_scene_window);
    status_view_set_icon(data->back_status, "/ext/apps_assets/shared/animations/spinner_back_16x16.anim", true);
    status_view_set_primary_text(data->back_status, "Checking for update...");
    gui_unlock(app->frame.gui);
    // The timer is allocated but not started. It exists before the subscription does, because a
    // failure event makes the handler query it.
    data->retry_timer = orvo_event_loop_timer_alloc(app->frame.event_loop, check_retry, OrvoEventLoopTimerTypeOnce, app);
    // Subscribing comes before the check is started, so that even a check that finishes at once is
    // reported to this scene.
    data->check_subscription = orvo_state_subscribe(updater_get_check_state(app->updater),
                                                    firmware_settings_check_scene_update_check_callback, app);
    data->timeout_timer = coarse_timer_create(FIRMWARE_SETTINGS_CHECK_WINDOW_MS);
    ORVO_LOG_I(TAG, "Checking for update");
    updater_check_for_update(app->updater);
}

bool check_on_event(const SceneManagerEvent* event, void* context) {
    FirmwareSettings* app = app_of(context);
    auto* data = data_of<SceneCheck>(app, FirmwareSettingsSceneIdxCheck);
    if(event->type != SceneManagerEventTypeCustom) return false;
    switch(event->event) {
    case FirmwareSettingsCheckSceneEventAvailable:
        ORVO_LOG_I(TAG, "Update available");
        // Check is replaced, not stacked on. Going back from the dialog or from the result then
        // leads to Main instead of re-entering Check and starting a new check.
        scene_manager_replace_current_scene(scenes(app), FirmwareSettingsSceneIdxDialog);
        return true;
    case FirmwareSettingsCheckSceneEventNotAvailable:
        firmware_settings_check_scene_prepare_up_to_date_result(app);
        scene_manager_replace_current_scene(scenes(app), FirmwareSettingsSceneIdxCheckResult);
        return true;
    // A failure is not shown at once: the check is repeated until the window has run out, and only
    // a failure after that leads to the error screen. Either of the other two results ends the
    // series immediately.
    case FirmwareSettingsCheckSceneEventFailure: {
        if(orvo_event_loop_timer_is_running(data->retry_timer)) return true; // a try is already due
        if(coarse_timer_is_expired(data->timeout_timer)) {
            firmware_settings_check_scene_prepare_failure_result(app);
            scene_manager_replace_current_scene(scenes(app), FirmwareSettingsSceneIdxCheckResult);
            return true;
        }
        // A pause before the next try, ending inside the window at the latest
        const uint32_t elapsed = coarse_timer_get_elapsed(data->timeout_timer);
        // Time may pass between the expiry test above and this reading, so elapsed can already
        // have reached the window. The comparison keeps the unsigned subtraction from wrapping to
        // a huge pause.
        const uint32_t left =
            elapsed < FIRMWARE_SETTINGS_CHECK_WINDOW_MS ? FIRMWARE_SETTINGS_CHECK_WINDOW_MS - elapsed : 0;
        // The pause is the shorter of the normal retry pause and the time left, but at least 1 ms.
        // With 300 ms left and a longer normal pause it is 300; with 0 left it is 1, so the timer
        // is never started with a zero period.
        const uint32_t pause = std::max<uint32_t>(1, std::min(FIRMWARE_SETTINGS_CHECK_RETRY_PAUSE_MS, left));
        ORVO_LOG_I(TAG, "Check failed, trying again in %lu ms", (unsigned long)pause);
        orvo_event_loop_timer_start(data->retry_timer, orvo_ms_to_ticks(pause));
        return true;
    }
    default:
        return false;
    }
}

void check_on_exit(void* context) {
    FirmwareSettings* app = app_of(context);
    auto* data = data_of<SceneCheck>(app, FirmwareSettingsSceneIdxCheck);
    // The subscription ends first, so no further result is posted for this scene while its timer
    // and views are taken down. Freeing the timer also drops a retry that was still pending.
    orvo_state_unsubscribe(data->check_subscription);
    data->check_subscription = nullptr;
    orvo_event_loop_timer_free(data->retry_timer);
    data->retry_timer = nullptr;
    statuses_free(app, &data->front_status, &data->back_status);
}

// ---- Check result ----

void check_result_timeout(void* context) {
    scene_manager_previous_scene(scenes(app_of(context)));
}

void check_result_on_enter(void* context) {
    FirmwareSettings* app = app_of(context);
    auto* data = data_of<SceneCheckResult>(app, FirmwareSettingsSceneIdxCheckResult);
    const auto& preset = app->check_result_preset;
    gui_lock(app->frame.gui);
    data->front_status = status_view_alloc(app->frame.front_scene_window);
    status_view_set_icon(data->front_status, preset.front_image_path, false);
    status_view_set_primary_text(data->front_status, orvo_string_get_cstr(preset.front_text));
    data->back_status = status_view_alloc(app->frame.back_scene_window);
    status_view_set_icon(data->back_status, preset.back_image_path, false);
    status_view_set_primary_text(data->back_status, orvo_string_get_cstr(preset.back_primary_text));
    status_view_set_auxiliary_text(data->back_status, orvo_string_get_cstr(preset.back_detail_text));
    gui_unlock(app->frame.gui);
    data->timeout_timer =
        orvo_event_loop_timer_alloc(app->frame.event_loop, check_result_timeout, OrvoEventLoopTimerTypeOnce, app);
    orvo_event_loop_timer_start(data->timeout_timer, orvo_ms_to_ticks(FIRMWARE_SETTINGS_RESULT_MS));
    ORVO_LOG_I(TAG, "Check result shown: %s", orvo_string_get_cstr(preset.front_text));
}

// Nothing is handled here, so Back is left to the scene manager; the screen can be left before its
// timeout.
bool check_result_on_event(const SceneManagerEvent*, void*) {
    return false;
}

void check_result_on_exit(void* context) {
    FirmwareSettings* app = app_of(context);
    auto* data = data_of<SceneCheckResult>(app, FirmwareSettingsSceneIdxCheckResult);
    // When the user leaves early the timer is still running. Without freeing it, it would fire
    // later and go back from whatever scene is shown then.
    orvo_event_loop_timer_free(data->timeout_timer);
    data->timeout_timer = nullptr;
    statuses_free(app, &data->front_status, &data->back_status);
}

// ---- Dialog ----

// GUI thread.
void dialog_callback(uint8_t index, void* context) {
    // Index 0 is the first text given to dialog_set_options, "Install"; any other index counts as
    // Cancel.
    firmware_settings_internal_fire_event(app_of(context), index == 0 ? FirmwareSettingsDialogSceneEventInstall
                                                                      : FirmwareSettingsDialogSceneEventCancel);
}

void dialog_on_enter(void* context) {
    FirmwareSettings* app = app_of(context);
    auto* data = data_of<SceneDialog>(app, FirmwareSettingsSceneIdxDialog);
    // Fetched on each entry and kept in the application object, so the version shown and the
    // address and hash used by Install belong to the same answer.
    updater_get_check_info(app->updater, &app->update_info);
    gui_lock(app->frame.gui);
    data->front_dialog = dialog_alloc(app->frame.front_scene_window);
    dialog_set_icon(data->front_dialog, "/ext/apps_assets/firmware_settings/images/download_front_8x8.image");
    dialog_set_text(data->front_dialog, "Update\navailable");
    dialog_set_options(data->front_dialog, "Install", "Cancel");
    dialog_set_option_colors(data->front_dialog, color_hex_to_rgb(0x22C55E), color_hex_to_rgb(0xFFFFFF));
    dialog_set_callback(data->front_dialog, dialog_callback, app);
    data->back_dialog = dialog_alloc(app->frame.back_scene_window);
    dialog_set_text(data->back_dialog, "Update available");
    dialog_set_text_sub(data->back_dialog, orvo_string_get_cstr(app->update_info.version));
    dialog_set_options(data->back_dialog, "Install", "Cancel");
    gui_unlock(app->frame.gui);
    ORVO_LOG_I(TAG, "Update dialog shown: %s", orvo_string_get_cstr(app->update_info.version));
}

bool dialog_on_event(const SceneManagerEvent* event, void* context) {
    FirmwareSettings* app = app_of(context);
    if(is_custom(event, FirmwareSettingsDialogSceneEventInstall)) {
        // The session is requested first and its status decides what follows. Ok starts the
        // download and installation, low battery opens the charging screen, and any other status
        // is just logged while the dialog stays open.
        const UpdaterStatus status = updater_session_start(app->updater);
        ORVO_LOG_I(TAG, "Install: %s", updater_get_status_string(status));
        if(status == UpdaterStatusOk) {
            updater_install_from_url(app->updater, orvo_string_get_cstr(app->update_info.url),
                                     orvo_string_get_cstr(app->update_info.sha256));
        } else if(status == UpdaterStatusBatteryLow) {
            // Stacked on top of the dialog rather than replacing it, so that the battery screen
            // can return here and the user can choose Install again.
            scene_manager_next_scene(scenes(app), FirmwareSettingsSceneIdxLowBattery);
        }
        return true;
    }
    if(is_custom(event, FirmwareSettingsDialogSceneEventCancel)) {
        // Normally Main lies below the dialog and is returned to. When the application started
        // directly with the dialog, because an update was already known, there is no Main in the
        // stack and the dialog is replaced by a new one.
        if(!scene_manager_search_and_switch_to_previous_scene(scenes(app), FirmwareSettingsSceneIdxMain))
            scene_manager_replace_current_scene(scenes(app), FirmwareSettingsSceneIdxMain);
        return true;
    }
    return false;
}

void dialog_on_exit(void* context) {
    FirmwareSettings* app = app_of(context);
    auto* data = data_of<SceneDialog>(app, FirmwareSettingsSceneIdxDialog);
    gui_lock(app->frame.gui);
    dialog_free(data->front_dialog);
    dialog_free(data->back_dialog);
    *data = {};
    gui_unlock(app->frame.gui);
}

// ---- Low battery ----

void low_battery_apply_preset(FirmwareSettings* app, SceneLowBattery* data) {
    static_assert(FirmwareSettingsLowBatteryScenePresetIdxUsbConnected == 0, "the shared screen's order");
    settings_low_battery_apply(&app->frame, data->front_status, data->back_status,
                               firmware_settings_low_battery_scene_presets, power_is_usb_connected(app->power));
}

void low_battery_on_enter(void* context) {
    FirmwareSettings* app = app_of(context);
    auto* data = data_of<SceneLowBattery>(app, FirmwareSettingsSceneIdxLowBattery);
    // Subscribed before the USB state is first read below. A change that falls in between is still
    // queued as an event, and handling it applies the right texts.
    settings_power_events_subscribe(&data->power_event_subscription, &app->frame, app->power,
                                    FirmwareSettingsLowBatterySceneEventChargeAmountUpdate,
                                    FirmwareSettingsLowBatterySceneEventUsbConnectionStateUpdate);
    settings_low_battery_alloc(&app->frame, &data->front_status, &data->back_status);
    low_battery_apply_preset(app, data);
}

bool low_battery_on_event(const SceneManagerEvent* event, void* context) {
    FirmwareSettings* app = app_of(context);
    if(is_custom(event, FirmwareSettingsLowBatterySceneEventChargeAmountUpdate)) {
        // The updater decides when the charge is sufficient, not the 40 % named in the texts. Any
        // status other than low battery leaves this screen, and the dialog below it appears again.
        if(updater_get_allowance_status(app->updater) != UpdaterStatusBatteryLow)
            scene_manager_previous_scene(scenes(app));
        return true;
    }
    if(is_custom(event, FirmwareSettingsLowBatterySceneEventUsbConnectionStateUpdate)) {
        low_battery_apply_preset(app, data_of<SceneLowBattery>(app, FirmwareSettingsSceneIdxLowBattery));
        return true;
    }
    return false;
}

void low_battery_on_exit(void* context) {
    FirmwareSettings* app = app_of(context);
    auto* data = data_of<SceneLowBattery>(app, FirmwareSettingsSceneIdxLowBattery);
    // Power events are cut off before the views they would repaint are freed.
    settings_power_events_unsubscribe(&data->power_event_subscription, app->power);
    statuses_free(app, &data->front_status, &data->back_status);
}

// ---- Settings ----

FirmwareSettingsSceneSettings* settings_data(FirmwareSettings* app) {
    return app->settings_scene;
}

// GUI thread: the copy changes under the mutex, the application thread hands it to the updater.
void autoupdate_changed(VarItem* item, void* context) {
    FirmwareSettings* app = app_of(context);
    auto* data = settings_data(app);
    orvo_check(orvo_mutex_acquire(data->updater_settings_mutex, OrvoWaitForever) == OrvoStatusOk);
    data->updater_settings.autoupdate_enabled = var_item_get_value(item) != 0;
    orvo_mutex_release(data->updater_settings_mutex);
    firmware_settings_internal_fire_event(app, FirmwareSettingsSceneSettingsEventSettingChange);
}

void channel_changed(VarItem* item, void* context) {
    FirmwareSettings* app = app_of(context);
    auto* data = settings_data(app);
    const int32_t value = var_item_get_value(item);
    // The value indexes the channel array, so both ends are checked: a negative value has to be
    // caught before the conversion to size_t.
    orvo_check(value >= 0 && size_t(value) < FirmwareSettingsSceneSettingsCheckChannelCount);
    orvo_check(orvo_mutex_acquire(data->updater_settings_mutex, OrvoWaitForever) == OrvoStatusOk);
    // Writes the id, not the label, and is bounded by the size of the field, so the result is
    // always terminated.
    snprintf(data->updater_settings.check_channel_id, sizeof(data->updater_settings.check_channel_id), "%s",
             firmware_settings_scene_settings_check_channel_values[value]);
    orvo_mutex_release(data->updater_settings_mutex);
    firmware_settings_internal_fire_event(app, FirmwareSettingsSceneSettingsEventSettingChange);
}

// An id that is not in the array selects the Development row. That affects only what is displayed:
// nothing here rewrites the stored id.
size_t channel_index(const char* channel_id) {
    for(size_t i = 0; i < FirmwareSettingsSceneSettingsCheckChannelCount; i++)
        if(strncmp(firmware_settings_scene_settings_check_channel_values[i], channel_id, 33) == 0) return i;
    return FirmwareSettingsSceneSettingsCheckChannelIdxDevelopment;
}

// Builds either list. A non-null app marks the one that reacts to input; with null the rows are
// shown without callbacks, as on the back display. The channel row is added only when debug is
// set, otherwise the stored channel is kept as it is.
void settings_fill(VarItemList* list, const UpdaterSettingsV2& settings, bool debug, FirmwareSettings* app) {
    VarItem* autoupdate = var_item_list_add_switch(list, "Auto-update", app ? autoupdate_changed : nullptr, app);
    var_item_set_value(autoupdate, settings.autoupdate_enabled ? 1 : 0);
    if(!debug) return;
    VarItem* channel =
        var_item_list_add_selector(list, "Channel", nullptr, firmware_settings_scene_settings_check_channel_labels,
                                   FirmwareSettingsSceneSettingsCheckChannelCount, app ? channel_changed : nullptr, app);
    var_item_set_value(channel, int32_t(channel_index(settings.check_channel_id)));
}

void settings_on_enter(void* context) {
    FirmwareSettings* app = app_of(context);
    auto* data = data_of<FirmwareSettingsSceneSettings>(app, FirmwareSettingsSceneIdxSettings);
    // The list callbacks find the scene's data through this pointer and lock the mutex created
    // next, so both must be in place before the lists exist.
    app->settings_scene = data;
    data->updater_settings_mutex = orvo_mutex_alloc(OrvoMutexTypeNormal);
    updater_get_settings(app->updater, &data->updater_settings);
    const bool debug = orvo_hal_nvm_is_flag_set(OrvoHalNvmFlagDebug);
    gui_lock(app->frame.gui);
    data->front_list = var_item_list_alloc(app->frame.front_scene_window);
    data->back_list = var_item_list_alloc(app->frame.back_scene_window);
    settings_fill(data->front_list, data->updater_settings, debug, app);
    settings_fill(data->back_list, data->updater_settings, debug, nullptr);
    widget_set_scrollbar_enabled(var_item_list_get_base(data->front_list), true);
    widget_set_scrollbar_enabled(var_item_list_get_base(data->back_list), true);
    gui_unlock(app->frame.gui);
    ORVO_LOG_I(
        TAG, "Settings shown: auto-update %s%s%s", data->updater_settings.autoupdate_enabled ? "on" : "off",
        debug ? ", channel " : "",
        debug
            ? firmware_settings_scene_settings_check_channel_labels[channel_index(data->updater_settings.check_channel_id)]
            : "");
}

bool settings_on_event(const SceneManagerEvent* event, void* context) {
    FirmwareSettings* app = app_of(context);
    auto* data = settings_data(app);
    if(event->type == SceneManagerEventTypeBack) {
        // The location is popped here, and the false result leaves the actual step back to the
        // scene manager.
        settings_frame_pop_location(&app->frame);
        return false;
    }
    if(!is_custom(event, FirmwareSettingsSceneSettingsEventSettingChange)) return false;
    // Copied under the mutex and passed on after it is released, so the GUI thread never waits for
    // the updater. After two quick changes the first event may already carry both, and the second
    // then sends the same values again.
    UpdaterSettingsV2 copy;
    orvo_check(orvo_mutex_acquire(data->updater_settings_mutex, OrvoWaitForever) == OrvoStatusOk);
    copy = data->updater_settings;
    orvo_mutex_release(data->updater_settings_mutex);
    const bool taken = updater_set_settings(app->updater, &copy);
    ORVO_LOG_I(TAG, "Settings set: auto-update %s, channel %s%s", copy.autoupdate_enabled ? "on" : "off",
               copy.check_channel_id, taken ? "" : " (refused)");
    return true;
}

void settings_on_exit(void* context) {
    FirmwareSettings* app = app_of(context);
    auto* data = settings_data(app);
    // The lists are freed before the mutex, because their callbacks lock it.
    gui_lock(app->frame.gui);
    var_item_list_free(data->front_list);
    var_item_list_free(data->back_list);
    data->front_list = data->back_list = nullptr;
    gui_unlock(app->frame.gui);
    orvo_mutex_free(data->updater_settings_mutex);
    data->updater_settings_mutex = nullptr;
}

// ---- Version info ----

void version_info_on_enter(void* context) {
    FirmwareSettings* app = app_of(context);
    auto* data = data_of<SceneVersionInfo>(app, FirmwareSettingsSceneIdxVersionInfo);
    const Version* v = version_get();
    // Both labels show this one text, so it is formatted once and released after the second label
    // has been set.
    OrvoString* text = orvo_string_alloc();
    firmware_settings_format_version(text, version_get_version(v), version_get_gitbranch(v), version_get_githash(v),
                                     WEB_SERVER_API_VERSION, version_get_builddate(v));
    gui_lock(app->frame.gui);
    data->front_label = label_alloc(app->frame.front_scene_window);
    widget_set_padding(label_get_base(data->front_label), 0, 2, 0, 0);
    // The text marks its captions with inline colour codes such as "#888888 Version:#". Without
    // this setting they would appear as plain characters.
    label_set_inline_text_color_formatting(data->front_label, true);
    label_set_font(data->front_label, kFont5);
    label_set_line_spacing(data->front_label, -2);
    label_set_text(data->front_label, orvo_string_get_cstr(text));
    data->back_label = label_alloc(app->frame.back_scene_window);
    widget_set_padding(label_get_base(data->back_label), 2, 4, 0, 0);
    label_set_inline_text_color_formatting(data->back_label, true);
    label_set_font(data->back_label, kFont7);
    label_set_text(data->back_label, orvo_string_get_cstr(text));
    // Here the scene windows themselves scroll, unlike in Main and Settings, where the menu or
    // list does. Other scenes use the same windows, which is why the exit handler switches the
    // scrollbars off again.
    widget_set_scrollbar_enabled(app->frame.front_scene_window, true);
    widget_set_scrollbar_enabled(app->frame.back_scene_window, true);
    gui_unlock(app->frame.gui);
    orvo_string_free(text);
    ORVO_LOG_I(TAG, "Version info shown");
}

bool version_info_on_event(const SceneManagerEvent* event, void* context) {
    if(event->type == SceneManagerEventTypeBack) settings_frame_pop_location(&app_of(context)->frame);
    return false;
}

void version_info_on_exit(void* context) {
    FirmwareSettings* app = app_of(context);
    auto* data = data_of<SceneVersionInfo>(app, FirmwareSettingsSceneIdxVersionInfo);
    gui_lock(app->frame.gui);
    label_free(data->front_label);
    label_free(data->back_label);
    *data = {};
    widget_set_scrollbar_enabled(app->frame.front_scene_window, false);
    widget_set_scrollbar_enabled(app->frame.back_scene_window, false);
    gui_unlock(app->frame.gui);
}

// Derives the three handler names from the scene's prefix: main becomes main_on_enter,
// main_on_exit and main_on_event. The second argument sets how much data the scene gets and must
// be the type its handlers pass to data_of.
#define FIRMWARE_SCENE(name, data) \
    { name##_on_enter, name##_on_exit, name##_on_event, sizeof(data) }
// The order must follow the scene numbers at the top. The array is sized by their count, so a
// number added there without a row here would compile and leave an entry with null handlers.
const Scene firmware_settings_scene_list[FirmwareSettingsSceneIdxCount] = {
    FIRMWARE_SCENE(main, SceneMain),
    FIRMWARE_SCENE(settings, FirmwareSettingsSceneSettings),
    FIRMWARE_SCENE(version_info, SceneVersionInfo),
    FIRMWARE_SCENE(check, SceneCheck),
    FIRMWARE_SCENE(check_result, SceneCheckResult),
    FIRMWARE_SCENE(dialog, SceneDialog),
    FIRMWARE_SCENE(low_battery, SceneLowBattery),
};
const SceneArray firmware_settings_internal_scenes[FirmwareSettingsSceneIdxCount] = {
    &firmware_settings_scene_list[0], &firmware_settings_scene_list[1], &firmware_settings_scene_list[2],
    &firmware_settings_scene_list[3], &firmware_settings_scene_list[4], &firmware_settings_scene_list[5],
    &firmware_settings_scene_list[6],
};

// A Back that no scene takes at the first scene: the settings menu.
void back_to_settings_menu(void* context) {
    desktop_replace_current_app(app_of(context)->frame.desktop, "settings_menu", FIRMWARE_SETTINGS_APPID);
}

const SettingsFrameConfig kConfig = {TAG,
                                     8,
                                     8,
                                     nullptr,
                                     "FIRMWARE",
                                     firmware_settings_internal_scenes,
                                     FirmwareSettingsSceneIdxCount,
                                     false,
                                     back_to_settings_menu};

// Reads the outcome the updater currently holds without starting a check. It serves both the
// choice of the first scene and the "New" mark in the settings menu.
UpdaterCheckResult last_check_result(Updater* updater) {
    UpdaterCheckState state;
    orvo_state_get(updater_get_check_state(updater), &state);
    return state.result;
}

FirmwareSettings* firmware_settings_alloc() {
    // Constructed in place, which zeroes the pointers and runs member initialisation; the matching
    // destructor call and orvo_free are in firmware_settings_free.
    auto* app = new(orvo_malloc(sizeof(FirmwareSettings))) FirmwareSettings();
    settings_frame_init(&app->frame, &kConfig, app);
    app->updater = static_cast<Updater*>(orvo_record_open(RECORD_UPDATER));
    app->power = static_cast<Power*>(orvo_record_open(RECORD_POWER));
    app->update_info.version = orvo_string_alloc();
    app->update_info.url = orvo_string_alloc();
    app->update_info.sha256 = orvo_string_alloc();
    app->check_result_preset.front_text = orvo_string_alloc();
    app->check_result_preset.back_primary_text = orvo_string_alloc();
    app->check_result_preset.back_detail_text = orvo_string_alloc();
    const bool available = last_check_result(app->updater) == UpdaterCheckResultAvailable;
    // Entered last, because the scene's enter handler runs with the records and strings set up
    // above: the dialog, for one, has the updater fill update_info straight away.
    scene_manager_next_scene(scenes(app), available ? FirmwareSettingsSceneIdxDialog : FirmwareSettingsSceneIdxMain);
    return app;
}

void firmware_settings_free(FirmwareSettings* app) {
    orvo_check(app);
    // The frame with its scenes goes down first. The exit handlers of Check and Low battery still
    // deal with the updater's state and the power service, so the records are closed after it.
    settings_frame_deinit(&app->frame);
    for(OrvoString* s :
        {app->update_info.version, app->update_info.url, app->update_info.sha256, app->check_result_preset.front_text,
         app->check_result_preset.back_primary_text, app->check_result_preset.back_detail_text})
        orvo_string_free(s);
    orvo_record_close(RECORD_POWER);
    orvo_record_close(RECORD_UPDATER);
    app->~FirmwareSettings();
    orvo_free(app);
}

// Called for the menu entry, without an application object, so the updater record is opened and
// closed just for this query. When no update is known, menu_extra is left untouched.
void describe(SettingsAppDescriptor* descriptor) {
    orvo_string_set_str(descriptor->front_title, "Firmware");
    orvo_string_set_str(descriptor->back_title, "Firmware");
    orvo_string_set_str(descriptor->front_icon, "/ext/apps_assets/firmware_settings/images/microchip_front_8x8.image");
    orvo_string_set_str(descriptor->back_icon, "/ext/apps_assets/firmware_settings/images/microchip_back_11x11.image");
    auto* updater = static_cast<Updater*>(orvo_record_open(RECORD_UPDATER));
    if(last_check_result(updater) == UpdaterCheckResultAvailable) orvo_string_set_str(descriptor->menu_extra, "New");
    orvo_record_close(RECORD_UPDATER);
}

} // namespace

extern "C" {

// The first call replaces what the string held and the others append. Version "1.2" gives the line
// "#888888 Version:# 1.2"; branch, hash and build date go on a line of their own below the
// caption. The last line has no newline, so no empty row follows.
void firmware_settings_format_version(OrvoString* out, const char* version, const char* branch, const char* hash,
                                      const char* api_version, const char* build_date) {
    orvo_string_printf(out, "#888888 Version:# %s\n", version);
    orvo_string_cat_printf(out, "#888888 Branch:#\n%s\n", branch);
    orvo_string_cat_printf(out, "#888888 Commit hash:#\n%s\n", hash);
    orvo_string_cat_printf(out, "#888888 API version:# %s\n", api_version);
    orvo_string_cat_printf(out, "#888888 Build date:#\n%s", build_date);
}

int32_t firmware_settings_entry(void* arg) {
    // With an argument the call only fills in the descriptor and returns; no window is created and
    // no check is started.
    if(arg) {
        describe(static_cast<SettingsAppDescriptor*>(arg));
        return 0;
    }
    FirmwareSettings* app = firmware_settings_alloc();
    // The event loop's own signal handling stops it on the loader's request.
    orvo_event_loop_run(app->frame.event_loop);
    firmware_settings_free(app);
    return 0;
}

} // extern "C"
