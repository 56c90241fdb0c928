// Account settings application: connecting, not-linked menu, link PIN, linked info, linked menu,
// the unlink question and the error screen.
#include "account_settings.h"
#include "account_model.h"
#include "account_views.h"

#include <app_desc.h>
#include <brightness_control.h>
#include <settings_frame.h>
#include <settings_views.h>
#include <status_lights.h>
#include <wifi.h>

#include <core/check.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/record.h>
#include <core/state.h>

#include <cstring>
#include <mutex>

#define TAG "AccountSettings"

namespace {

enum : uint32_t {
    SceneIdConnecting = 0,
    SceneIdNotLinkedMenu = 1,
    SceneIdLinkPin = 2,
    SceneIdLinkedInfo = 3,
    SceneIdLinkedMenu = 4,
    SceneIdUnlink = 5,
    SceneIdError = 6,
    SceneIdCount
};

enum : uint32_t {
    AppEventAboutToExit = SETTINGS_FRAME_EVENT_ABOUT_TO_EXIT,
    AppEventAccountStateChange = 1,
    AppEventAccountLinkPin = 2,
    AppEventAccountLinkPinTimeout = 3,
    AppEventAccountLinkDone = 4,
    AppEventAccountUnlinked = 5,
    AppEventWifiDisconnected = 6,
    AppEventSceneEventsStart = 7, // the scene's own action
    AppEventSceneCancel = 8, // the dialog's Cancel
};

struct AccountSettings {
    SettingsFrame frame;
    StatusLights* status_lights;
    BrightnessControl* brightness_control;
    AccountModel* model;
    Wifi* wifi;
    OrvoStateSub* wifi_state_sub;
    char link_pin[5];
    int64_t pin_valid_untill;
    // The PIN of the latest PinGot, handed from the cloud link's thread to the application's.
    std::mutex pending_lock;
    char pending_pin[5];
    int64_t pending_valid_untill;
};

struct SceneWidgets {
    void* front;
    void* back;
};

struct SceneLinkPin {
    LinkPinView* front_view;
    LinkPinView* back_view;
};

template <typename T>
T* data_of(AccountSettings* app, uint32_t id) {
    return static_cast<T*>(scene_manager_get_scene_data(app->frame.scene_manager, id));
}

void send(AccountSettings* app, uint32_t event) {
    settings_frame_send_custom_event(&app->frame, event);
}

void to_settings_menu(AccountSettings* app) {
    desktop_replace_current_app(app->frame.desktop, "settings_menu", ACCOUNT_SETTINGS_APPID);
}

void to_wifi_settings(AccountSettings* app) {
    desktop_replace_current_app(app->frame.desktop, "wifi_settings", nullptr);
}

// Cloud-link or timer thread.
void model_callback(AccountModelEvent event, const char* text, int64_t time, void* context) {
    auto* app = static_cast<AccountSettings*>(context);
    static constexpr uint32_t kEvents[] = {AppEventAccountStateChange, AppEventAccountLinkPin,
                                           AppEventAccountLinkPinTimeout, AppEventAccountLinkDone,
                                           AppEventAccountUnlinked};
    if(event == AccountModelEventPinGot) {
        std::lock_guard<std::mutex> guard(app->pending_lock);
        snprintf(app->pending_pin, sizeof(app->pending_pin), "%s", text ? text : "");
        app->pending_valid_untill = time;
    }
    send(app, kEvents[event]);
}

// Wi-Fi service thread (and once at subscription).
void wifi_state_callback(const void* value, void* context) {
    if(static_cast<const WifiInfo*>(value)->state == WifiStateDisconnected)
        send(static_cast<AccountSettings*>(context), AppEventWifiDisconnected);
}

bool wifi_disconnected(AccountSettings* app) {
    WifiInfo info{};
    orvo_state_get(wifi_get_state(app->wifi), &info);
    return info.state == WifiStateDisconnected;
}

void short_email(AccountSettings* app, OrvoString* out) {
    OrvoString* email = orvo_string_alloc();
    account_model_get_email(app->model, email);
    account_settings_get_short_email(orvo_string_get_cstr(email), out);
    orvo_string_free(email);
}

// Before a custom event reaches the scene: a new PIN is taken over from the cloud link's side.
void take_event(AccountSettings* app, uint32_t event) {
    if(event != AppEventAccountLinkPin) return;
    std::lock_guard<std::mutex> guard(app->pending_lock);
    memcpy(app->link_pin, app->pending_pin, sizeof(app->link_pin));
    app->pin_valid_untill = app->pending_valid_untill;
}

// ---- Scene input: OK or Start (short) is the scene's action ----

// GUI thread.
bool action_key_callback(const InputEvent* event, void* context) {
    if(event->type != InputTypeShort || (event->key != InputKeyOk && event->key != InputKeyStart)) return false;
    send(static_cast<AccountSettings*>(context), AppEventSceneEventsStart);
    return true;
}

void add_action_keys(AccountSettings* app) {
    gui_lock(app->frame.gui);
    gui_layer_add_input_callback(gui_get_layer(app->frame.gui, GuiLayerIdMain), action_key_callback, app);
    gui_unlock(app->frame.gui);
}

void remove_action_keys(AccountSettings* app) {
    gui_lock(app->frame.gui);
    gui_layer_remove_input_callback(gui_get_layer(app->frame.gui, GuiLayerIdMain), action_key_callback);
    gui_unlock(app->frame.gui);
}

// ---- 0 connecting, 6 error: status screens ----

void connecting_on_enter(void* context) {
    auto* app = static_cast<AccountSettings*>(context);
    const SettingsStatusContent content = {"/ext/apps_assets/shared/animations/spinner_front_8x8.anim",
                                           true,
                                           "/ext/apps_assets/shared/animations/spinner_back_16x16.anim",
                                           true,
                                           "Connecting...",
                                           nullptr};
    settings_status_pair_show(&app->frame, data_of<SettingsStatusPair>(app, SceneIdConnecting), &content);
    ORVO_LOG_I(TAG, "Shown: Connecting...");
}

bool connecting_on_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<AccountSettings*>(context);
    if(event->type == SceneManagerEventTypeBack) {
        to_settings_menu(app);
        return false;
    }
    if(event->type != SceneManagerEventTypeCustom) return false;
    if(event->event == AppEventAccountStateChange) {
        const AccountModelState state = account_model_get_state(app->model);
        if(state == AccountModelStateConnectedNotLinked) {
            scene_manager_replace_current_scene(app->frame.scene_manager, SceneIdNotLinkedMenu);
        } else if(state == AccountModelStateConnectedLinked) {
            scene_manager_replace_current_scene(app->frame.scene_manager, SceneIdLinkedInfo);
        }
        return true;
    }
    if(event->event == AppEventWifiDisconnected) {
        to_wifi_settings(app);
        return true;
    }
    return false;
}

void connecting_on_exit(void* context) {
    auto* app = static_cast<AccountSettings*>(context);
    settings_status_pair_free(&app->frame, data_of<SettingsStatusPair>(app, SceneIdConnecting));
}

void error_on_enter(void* context) {
    auto* app = static_cast<AccountSettings*>(context);
    const SettingsStatusContent content = {"/ext/apps_assets/shared/images/error_front_8x8.image",
                                           false,
                                           "/ext/apps_assets/shared/images/error_back_11x11.image",
                                           false,
                                           "Cannot connect",
                                           nullptr};
    settings_status_pair_show(&app->frame, data_of<SettingsStatusPair>(app, SceneIdError), &content);
    add_action_keys(app);
    ORVO_LOG_I(TAG, "Shown: Cannot connect");
}

bool error_on_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<AccountSettings*>(context);
    if(event->type == SceneManagerEventTypeBack) {
        to_settings_menu(app);
        return false;
    }
    if(event->type == SceneManagerEventTypeCustom && event->event == AppEventSceneEventsStart) {
        to_wifi_settings(app);
        return true;
    }
    return false;
}

void error_on_exit(void* context) {
    auto* app = static_cast<AccountSettings*>(context);
    remove_action_keys(app);
    settings_status_pair_free(&app->frame, data_of<SettingsStatusPair>(app, SceneIdError));
}

// ---- 1 not-linked menu, 4 linked menu ----

// GUI thread (the front menu's item).
void menu_callback(uint32_t, void* context) {
    send(static_cast<AccountSettings*>(context), AppEventSceneEventsStart);
}

void show_menu(AccountSettings* app, uint32_t id, const char* item) {
    const SettingsMenuItem items[] = {{item, AppEventSceneEventsStart}};
    settings_menu_pair_show(&app->frame, data_of<SettingsMenuPair>(app, id), items, 1, menu_callback, app, false);
    ORVO_LOG_I(TAG, "Menu: %s", item);
}

void not_linked_on_enter(void* context) {
    show_menu(static_cast<AccountSettings*>(context), SceneIdNotLinkedMenu, "Get pairing code");
}

bool not_linked_on_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<AccountSettings*>(context);
    if(event->type == SceneManagerEventTypeBack) {
        to_settings_menu(app);
        return false;
    }
    if(event->type != SceneManagerEventTypeCustom) return false;
    switch(event->event) {
    case AppEventWifiDisconnected:
        to_wifi_settings(app);
        return true;
    case AppEventAccountLinkDone:
        scene_manager_replace_current_scene(app->frame.scene_manager, SceneIdConnecting);
        return true;
    case AppEventSceneEventsStart:
        if(account_model_is_linked(app->model)) {
            scene_manager_replace_current_scene(app->frame.scene_manager, SceneIdLinkedInfo);
        } else if(account_model_get_state(app->model) != AccountModelStateNotConnected) {
            scene_manager_next_scene(app->frame.scene_manager, SceneIdLinkPin);
        } else {
            scene_manager_replace_current_scene(app->frame.scene_manager, SceneIdConnecting);
        }
        return true;
    default:
        return false;
    }
}

template <uint32_t Id>
void menu_on_exit(void* context) {
    auto* app = static_cast<AccountSettings*>(context);
    settings_menu_pair_free(&app->frame, data_of<SettingsMenuPair>(app, Id));
}

void linked_menu_on_enter(void* context) {
    show_menu(static_cast<AccountSettings*>(context), SceneIdLinkedMenu, "Unlink account");
}

bool linked_menu_on_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<AccountSettings*>(context);
    if(event->type != SceneManagerEventTypeCustom) return false; // Back: the previous scene
    if(event->event == AppEventSceneEventsStart) {
        scene_manager_next_scene(app->frame.scene_manager, SceneIdUnlink);
        return true;
    }
    if(event->event == AppEventAccountUnlinked) {
        scene_manager_replace_current_scene(app->frame.scene_manager, SceneIdConnecting);
        return true;
    }
    return false;
}

// ---- 2 link PIN ----

// GUI thread: the front countdown ran out.
void pin_timeout_callback(void* context) {
    send(static_cast<AccountSettings*>(context), AppEventSceneEventsStart);
}

void link_pin_wait(AccountSettings* app, SceneLinkPin* data) {
    gui_lock(app->frame.gui);
    link_pin_view_set_state(data->front_view, nullptr, 0);
    link_pin_view_set_state(data->back_view, nullptr, 0);
    gui_unlock(app->frame.gui);
    account_model_request_link_pin(app->model);
}

void link_pin_on_enter(void* context) {
    auto* app = static_cast<AccountSettings*>(context);
    auto* data = data_of<SceneLinkPin>(app, SceneIdLinkPin);
    gui_lock(app->frame.gui);
    data->front_view = link_pin_view_alloc(app->frame.front_scene_window);
    data->back_view = link_pin_view_alloc(app->frame.back_scene_window);
    link_pin_view_set_timeout_callback(data->front_view, pin_timeout_callback, app);
    gui_unlock(app->frame.gui);
    brightness_control_set_brightness_override(app->brightness_control, BrightnessControlModuleStatusLights, 100);
    status_lights_run_preset(app->status_lights, StatusLightsPresetBlink, color_hex_to_rgb(0xFFFFFF));
    add_action_keys(app);
    link_pin_wait(app, data);
    ORVO_LOG_I(TAG, "Waiting for a link PIN");
}

bool link_pin_on_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<AccountSettings*>(context);
    auto* data = data_of<SceneLinkPin>(app, SceneIdLinkPin);
    if(event->type != SceneManagerEventTypeCustom) return false; // Back: the previous scene
    switch(event->event) {
    case AppEventAccountLinkPin:
        gui_lock(app->frame.gui);
        link_pin_view_set_state(data->front_view, app->link_pin, time_t(app->pin_valid_untill));
        link_pin_view_set_state(data->back_view, app->link_pin, time_t(app->pin_valid_untill));
        gui_unlock(app->frame.gui);
        ORVO_LOG_I(TAG, "Link PIN shown: %s, valid until %lld", app->link_pin, (long long)app->pin_valid_untill);
        return true;
    case AppEventAccountLinkPinTimeout:
        ORVO_LOG_W(TAG, "No link PIN within %u ms", unsigned(ACCOUNT_MODEL_PIN_TIMEOUT_MS));
        scene_manager_replace_current_scene(app->frame.scene_manager, SceneIdError);
        return true;
    case AppEventAccountLinkDone:
        ORVO_LOG_I(TAG, "Linked");
        scene_manager_replace_current_scene(app->frame.scene_manager, SceneIdConnecting);
        return true;
    case AppEventWifiDisconnected:
        to_wifi_settings(app);
        return true;
    case AppEventSceneEventsStart:
        link_pin_wait(app, data);
        return true;
    default:
        return false;
    }
}

void link_pin_on_exit(void* context) {
    auto* app = static_cast<AccountSettings*>(context);
    auto* data = data_of<SceneLinkPin>(app, SceneIdLinkPin);
    remove_action_keys(app);
    gui_lock(app->frame.gui);
    link_pin_view_free(data->front_view);
    link_pin_view_free(data->back_view);
    gui_unlock(app->frame.gui);
    *data = {};
    status_lights_run_preset(app->status_lights, StatusLightsPresetOff, color_hex_to_rgb(0x000000));
    brightness_control_reset_brightness_override(app->brightness_control, BrightnessControlModuleStatusLights);
}

// ---- 3 linked info ----

void linked_info_on_enter(void* context) {
    auto* app = static_cast<AccountSettings*>(context);
    auto* data = data_of<SceneWidgets>(app, SceneIdLinkedInfo);
    OrvoString* email = orvo_string_alloc();
    short_email(app, email);
    gui_lock(app->frame.gui);
    auto* front = account_info_view_alloc(app->frame.front_scene_window);
    auto* back = account_info_view_alloc(app->frame.back_scene_window);
    account_info_view_set_email(front, orvo_string_get_cstr(email));
    account_info_view_set_email(back, orvo_string_get_cstr(email));
    gui_unlock(app->frame.gui);
    data->front = front;
    data->back = back;
    add_action_keys(app);
    ORVO_LOG_I(TAG, "Linked to %s", orvo_string_get_cstr(email));
    orvo_string_free(email);
}

bool linked_info_on_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<AccountSettings*>(context);
    if(event->type == SceneManagerEventTypeBack) {
        to_settings_menu(app);
        return false;
    }
    if(event->type == SceneManagerEventTypeCustom && event->event == AppEventSceneEventsStart) {
        scene_manager_next_scene(app->frame.scene_manager, SceneIdLinkedMenu);
        return true;
    }
    return false;
}

void linked_info_on_exit(void* context) {
    auto* app = static_cast<AccountSettings*>(context);
    auto* data = data_of<SceneWidgets>(app, SceneIdLinkedInfo);
    remove_action_keys(app);
    gui_lock(app->frame.gui);
    account_info_view_free(static_cast<AccountInfoView*>(data->front));
    account_info_view_free(static_cast<AccountInfoView*>(data->back));
    gui_unlock(app->frame.gui);
    *data = {};
}

// ---- 5 unlink ----

// GUI thread (the front dialog).
void unlink_dialog_callback(uint8_t index, void* context) {
    send(static_cast<AccountSettings*>(context), index == 0 ? AppEventSceneEventsStart : AppEventSceneCancel);
}

void unlink_on_enter(void* context) {
    auto* app = static_cast<AccountSettings*>(context);
    OrvoString* email = orvo_string_alloc();
    short_email(app, email);
    const SettingsConfirmContent content = {"Unlink", "Unlink", orvo_string_get_cstr(email), "Unlink", "Cancel", 1};
    settings_confirm_pair_show(&app->frame, data_of<SettingsDialogPair>(app, SceneIdUnlink), &content,
                               unlink_dialog_callback, app);
    orvo_string_free(email);
    ORVO_LOG_I(TAG, "Asking: Unlink");
}

bool unlink_on_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<AccountSettings*>(context);
    if(event->type != SceneManagerEventTypeCustom) return false; // Back: the previous scene
    switch(event->event) {
    case AppEventSceneEventsStart:
        if(account_model_unlink(app->model)) {
            ORVO_LOG_I(TAG, "Unlinked");
        } else {
            ORVO_LOG_E(TAG, "Unlink failed");
        }
        to_settings_menu(app);
        return true;
    case AppEventSceneCancel:
        scene_manager_previous_scene(app->frame.scene_manager);
        return true;
    case AppEventAccountUnlinked:
        scene_manager_replace_current_scene(app->frame.scene_manager, SceneIdConnecting);
        return true;
    default:
        return false;
    }
}

void unlink_on_exit(void* context) {
    auto* app = static_cast<AccountSettings*>(context);
    settings_dialog_pair_free(&app->frame, data_of<SettingsDialogPair>(app, SceneIdUnlink));
}

// Every scene's handler sees a custom event only after the drain took over what it carries.
template <bool (*Handler)(const SceneManagerEvent*, void*)>
bool with_event_data(const SceneManagerEvent* event, void* context) {
    if(event->type == SceneManagerEventTypeCustom) take_event(static_cast<AccountSettings*>(context), event->event);
    return Handler(event, context);
}

const Scene kConnecting = {connecting_on_enter, connecting_on_exit, with_event_data<connecting_on_event>,
                           sizeof(SettingsStatusPair)};
const Scene kNotLinkedMenu = {not_linked_on_enter, menu_on_exit<SceneIdNotLinkedMenu>,
                              with_event_data<not_linked_on_event>, sizeof(SettingsMenuPair)};
const Scene kLinkPin = {link_pin_on_enter, link_pin_on_exit, with_event_data<link_pin_on_event>, sizeof(SceneLinkPin)};
const Scene kLinkedInfo = {linked_info_on_enter, linked_info_on_exit, with_event_data<linked_info_on_event>,
                           sizeof(SceneWidgets)};
const Scene kLinkedMenu = {linked_menu_on_enter, menu_on_exit<SceneIdLinkedMenu>, with_event_data<linked_menu_on_event>,
                           sizeof(SettingsMenuPair)};
const Scene kUnlink = {unlink_on_enter, unlink_on_exit, with_event_data<unlink_on_event>, sizeof(SettingsDialogPair)};
const Scene kError = {error_on_enter, error_on_exit, with_event_data<error_on_event>, sizeof(SettingsStatusPair)};
const SceneArray account_settings_scenes[SceneIdCount] = {&kConnecting, &kNotLinkedMenu, &kLinkPin, &kLinkedInfo,
                                                          &kLinkedMenu, &kUnlink,        &kError};

const SettingsFrameConfig kConfig = {TAG, 4, 4, nullptr, "ACCOUNT", account_settings_scenes, SceneIdCount, true};

void enter_first_scene(AccountSettings* app) {
    if(account_model_is_linked(app->model)) {
        scene_manager_next_scene(app->frame.scene_manager, SceneIdLinkedInfo);
    } else if(wifi_disconnected(app)) {
        ORVO_LOG_I(TAG, "Wi-Fi is not connected: opening the Wi-Fi settings");
        to_wifi_settings(app);
    } else {
        scene_manager_next_scene(app->frame.scene_manager,
                                 account_model_get_state(app->model) == AccountModelStateConnectedNotLinked
                                     ? SceneIdNotLinkedMenu
                                     : SceneIdConnecting);
    }
}

AccountSettings* account_settings_alloc() {
    auto* app = new(orvo_malloc(sizeof(AccountSettings))) AccountSettings{};
    app->status_lights = static_cast<StatusLights*>(orvo_record_open(RECORD_STATUS_LIGHTS));
    app->brightness_control = static_cast<BrightnessControl*>(orvo_record_open(RECORD_BRIGHTNESS_CONTROL));
    app->wifi = static_cast<Wifi*>(orvo_record_open(RECORD_WIFI));
    app->model = account_model_alloc();
    settings_frame_init(&app->frame, &kConfig, app);
    account_model_set_event_callback(app->model, model_callback, app);
    app->wifi_state_sub = orvo_state_subscribe(wifi_get_state(app->wifi), wifi_state_callback, app);
    enter_first_scene(app);
    return app;
}

void account_settings_free(AccountSettings* app) {
    orvo_check(app);
    orvo_state_unsubscribe(app->wifi_state_sub);
    account_model_set_event_callback(app->model, nullptr, nullptr);
    settings_frame_deinit(&app->frame);
    account_model_free(app->model);
    orvo_record_close(RECORD_WIFI);
    orvo_record_close(RECORD_BRIGHTNESS_CONTROL);
    orvo_record_close(RECORD_STATUS_LIGHTS);
    app->~AccountSettings();
    orvo_free(app);
}

void describe(SettingsAppDescriptor* descriptor) {
    orvo_string_set_str(descriptor->front_title, "Account");
    orvo_string_set_str(descriptor->back_title, "Account");
    AccountModel* model = account_model_alloc();
    const bool linked = account_model_is_linked(model);
    account_model_free(model);
    orvo_string_set_str(descriptor->front_icon,
                        linked ? "/ext/apps_assets/account_settings/images/account_front_ok_8x8.image"
                               : "/ext/apps_assets/account_settings/images/account_front_gray_8x8.image");
    orvo_string_set_str(descriptor->back_icon, "/ext/apps_assets/account_settings/images/account_back_11x11.image");
}

} // namespace

extern "C" {

void account_settings_get_short_email(const char* email, OrvoString* out) {
    orvo_check(out);
    const char* at = email ? strchr(email, '@') : nullptr;
    if(!email || !email[0] || !at) {
        orvo_string_reset(out);
        return;
    }
    orvo_string_printf(out, "%c...%s", email[0], at);
}

int32_t account_settings_entry(void* arg) {
    if(arg) {
        describe(static_cast<SettingsAppDescriptor*>(arg));
        return 0;
    }
    AccountSettings* app = account_settings_alloc();
    settings_frame_run(&app->frame, true);
    account_settings_free(app);
    return 0;
}

} // extern "C"
