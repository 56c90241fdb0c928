// Wi-Fi settings application: not-connected card, state, menu, address, forget dialog and the
// disconnecting screen.
#include "wifi_settings.h"
#include "wifi_model.h"
#include "wifi_views.h"

#include <app_desc.h>
#include <menu.h>
#include <settings_frame.h>
#include <status_view.h>

#include <core/check.h>
#include <core/log.h>
#include <core/memmgr.h>

#include <atomic>
#include <utility>

// Moves between six scenes according to what the Wi-Fi model reports and what the user picks, from
// the state through a menu to the address or to forgetting the network. Two other threads feed it,
// and both only post events: the Wi-Fi thread on state changes, the GUI thread on input. Handlers
// on the application thread then ask the model for the state in force and redraw or swap the
// scene. Each scene passes its events through take_state_change, since a pending flag left set
// would hold back later changes. Forgetting blocks the application thread and ends by handing over
// to the settings menu.
#define TAG "WifiSettings"

namespace {

enum : uint32_t {
    SceneIdNotConnected = 0,
    SceneIdState = 1,
    SceneIdMenu = 2,
    SceneIdInfo = 3,
    SceneIdForget = 4,
    SceneIdDisconnecting = 5,
    SceneIdsCount
};

// Numbers 2 and 3 are reused, and the scene in force gives them their meaning: 2 opens the menu in
// State, leaves Info, picks the address in the menu and confirms in the forget dialog. 1 is the
// state change in every scene, so no scene may use it for something else.
enum : uint32_t {
    AppEventAboutToExit = SETTINGS_FRAME_EVENT_ABOUT_TO_EXIT,
    AppEventWifiStateChange = 1,
    SceneEventOpenMenu = 2,
    SceneEventExit = 2,
    SceneEventMenuInfo = 2,
    SceneEventMenuForget = 3,
    SceneEventForget = 2,
    SceneEventCancel = 3,
};

struct WifiSettings {
    SettingsFrame frame;
    WifiModel* model;
    // Set while a state-change event waits in the queue: further changes add none (the handler
    // reads the state in force), so a burst of changes cannot fill the queue.
    std::atomic<bool> state_change_pending;
};

struct SceneWifiNotConnected {
    StatusView* front_view;
    WifiNotConnectedView* back_view;
};
struct SceneWifiState {
    WifiStateView* back_view;
    WifiStateView* front_view;
};
struct SceneWifiMenu {
    Submenu* front_menu;
    Submenu* back_menu;
};
struct SceneWifiInfo {
    WifiInfoView* back_view;
    WifiInfoView* front_view;
};
struct SceneWifiForget {
    Dialog* front_dialog;
    Dialog* back_dialog;
};
struct SceneWifiDisconnecting {
    // Index 0 is the front display, 1 the back.
    StatusView* statuses[2];
};

WifiSettings* app_of(void* context) {
    orvo_check(context);
    return static_cast<WifiSettings*>(context);
}

// T has to be the type named in the WIFI_SCENE line for that id; the cast from an untyped pointer
// checks nothing.
template <typename T>
T* data_of(WifiSettings* app, uint32_t id) {
    return static_cast<T*>(scene_manager_get_scene_data(app->frame.scene_manager, id));
}

bool wifi_settings_send_custom_event(WifiSettings* app, uint32_t event) {
    return settings_frame_send_custom_event(&app->frame, event);
}

void to_settings_menu(WifiSettings* app) {
    desktop_replace_current_app(app->frame.desktop, "settings_menu", WIFI_SETTINGS_APPID);
}

// The Wi-Fi thread: posts, waiting at most the frame's bound, coalescing a burst into one event.
void wifi_settings_wifi_state_callback(void* context) {
    WifiSettings* app = app_of(context);
    // Only the call that turns the flag from false to true posts. Of three changes before the
    // handler runs, the first posts and the other two return here, and the handler then reads the
    // state left by the third.
    if(app->state_change_pending.exchange(true)) return;
    // If the post fails the flag is lowered again; left up, it would block later changes, with no
    // event in the queue to clear it.
    if(!wifi_settings_send_custom_event(app, AppEventWifiStateChange)) app->state_change_pending.store(false);
}

// Application thread: the state-change event taken from the queue; true when it was one.
bool take_state_change(WifiSettings* app, const SceneManagerEvent* event) {
    if(event->type != SceneManagerEventTypeCustom || event->event != AppEventWifiStateChange) return false;
    // Cleared before the caller reads the model. A change after this line posts a new event, and
    // one before it is covered by the read; clearing after the read could lose a change that fell
    // in between.
    app->state_change_pending.store(false);
    return true;
}

// GUI thread: a short Ok or Start opens what the scene leads to.
bool wifi_scene_input_callback(const InputEvent* event, void* context) {
    if(event->type != InputTypeShort || (event->key != InputKeyOk && event->key != InputKeyStart)) return false;
    // 2 is SceneEventOpenMenu while State is in force and SceneEventExit while Info is, so one
    // function serves both.
    wifi_settings_send_custom_event(app_of(context), 2);
    return true;
}
// A layer callback is removed by its function alone, without the context, so State and Info
// register one each; a shared function would not tell their registrations apart.
bool wifi_scene_state_input_callback(const InputEvent* event, void* context) {
    return wifi_scene_input_callback(event, context);
}
bool wifi_scene_info_input_callback(const InputEvent* event, void* context) {
    return wifi_scene_input_callback(event, context);
}

GuiLayer* main_layer(WifiSettings* app) {
    return gui_get_layer(app->frame.gui, GuiLayerIdMain);
}

// To be called with the GUI locked, as both scenes that use it do.
StatusView* status(Widget* parent, const char* icon, bool animated, const char* text) {
    StatusView* view = status_view_alloc(parent);
    status_view_set_icon(view, icon, animated);
    status_view_set_primary_text(view, text);
    return view;
}

// ---- NotConnected ----

void not_connected_on_enter(void* context) {
    WifiSettings* app = app_of(context);
    auto* data = data_of<SceneWifiNotConnected>(app, SceneIdNotConnected);
    gui_lock(app->frame.gui);
    data->front_view =
        status(app->frame.front_scene_window, WIFI_FRONT_GRAY_IMAGE, false, "Connect Wi-Fi via\nPC or Kivo App");
    // Over the whole back screen, the navigation bar included.
    Widget* system_back = gui_layer_get_root_widget(gui_get_layer(app->frame.gui, GuiLayerIdSystem), GuiDisplayIdBack);
    data->back_view = wifi_not_connected_view_alloc(system_back);
    gui_unlock(app->frame.gui);
    ORVO_LOG_I(TAG, "Not connected shown");
}

bool not_connected_on_event(const SceneManagerEvent* event, void* context) {
    WifiSettings* app = app_of(context);
    if(event->type == SceneManagerEventTypeBack) {
        to_settings_menu(app);
        return true;
    }
    if(take_state_change(app, event)) {
        // Only a finished connection leaves this card. While the service is connecting, the model
        // says Disconnected and the card stays; the change to connected then brings up State.
        if(wifi_model_get_state(app->model) == WifiModelStateConnected)
            scene_manager_replace_current_scene(app->frame.scene_manager, SceneIdState);
        return true;
    }
    return false;
}

void not_connected_on_exit(void* context) {
    WifiSettings* app = app_of(context);
    auto* data = data_of<SceneWifiNotConnected>(app, SceneIdNotConnected);
    gui_lock(app->frame.gui);
    status_view_free(data->front_view);
    wifi_not_connected_view_free(data->back_view);
    *data = {};
    gui_unlock(app->frame.gui);
}

// ---- State ----

void wifi_scene_state_update_info(WifiSettings* app) {
    auto* data = data_of<SceneWifiState>(app, SceneIdState);
    // The service is asked before the GUI is locked, so a slow answer does not hold up drawing.
    // State and name are read separately; a change in between brings another event, which redraws.
    const WifiModelState state = wifi_model_get_state(app->model);
    OrvoString* ssid = orvo_string_alloc();
    wifi_model_get_ssid(app->model, ssid);
    // Everything short of connected, such as reconnecting, is shown as offline.
    const bool connected = state == WifiModelStateConnected;
    gui_lock(app->frame.gui);
    wifi_state_view_set_state(data->back_view, connected, orvo_string_get_cstr(ssid));
    wifi_state_view_set_state(data->front_view, connected, orvo_string_get_cstr(ssid));
    gui_unlock(app->frame.gui);
    ORVO_LOG_I(TAG, "Wi-Fi state shown: %s \"%s\"", connected ? "Connected" : "Offline", orvo_string_get_cstr(ssid));
    orvo_string_free(ssid);
}

void state_on_enter(void* context) {
    WifiSettings* app = app_of(context);
    auto* data = data_of<SceneWifiState>(app, SceneIdState);
    gui_lock(app->frame.gui);
    gui_layer_add_input_callback(main_layer(app), wifi_scene_state_input_callback, app);
    data->back_view = wifi_state_view_back_alloc(app->frame.back_scene_window);
    data->front_view = wifi_state_view_front_alloc(app->frame.front_scene_window);
    gui_unlock(app->frame.gui);
    // Has to follow the two allocations and the unlock: it fills both views, and it locks the GUI
    // itself after asking the service.
    wifi_scene_state_update_info(app);
}

bool state_on_event(const SceneManagerEvent* event, void* context) {
    WifiSettings* app = app_of(context);
    if(event->type == SceneManagerEventTypeBack) {
        to_settings_menu(app);
        return true;
    }
    if(take_state_change(app, event)) {
        if(wifi_model_get_state(app->model) == WifiModelStateNotConfigured) {
            scene_manager_replace_current_scene(app->frame.scene_manager, SceneIdNotConnected);
        } else {
            // Refreshed only when the scene stays, since the views belong to it and go in
            // state_on_exit.
            wifi_scene_state_update_info(app);
        }
        return true;
    }
    if(event->type == SceneManagerEventTypeCustom && event->event == SceneEventOpenMenu) {
        scene_manager_next_scene(app->frame.scene_manager, SceneIdMenu);
        return true;
    }
    return false;
}

void state_on_exit(void* context) {
    WifiSettings* app = app_of(context);
    auto* data = data_of<SceneWifiState>(app, SceneIdState);
    gui_lock(app->frame.gui);
    // Removed under the same lock that frees the views, so that the input callback does not
    // outlast them.
    gui_layer_remove_input_callback(main_layer(app), wifi_scene_state_input_callback);
    wifi_state_view_free(data->back_view);
    wifi_state_view_free(data->front_view);
    *data = {};
    gui_unlock(app->frame.gui);
}

// ---- Menu ----

void send_item(uint32_t index, void* context) {
    // The item's index is the event itself, which is why the rows are numbered 2 and 3 and not
    // from 0.
    wifi_settings_send_custom_event(app_of(context), index);
}

void menu_on_enter(void* context) {
    WifiSettings* app = app_of(context);
    auto* data = data_of<SceneWifiMenu>(app, SceneIdMenu);
    gui_lock(app->frame.gui);
    data->front_menu = submenu_alloc(app->frame.front_scene_window);
    data->back_menu = submenu_alloc(app->frame.back_scene_window);
    // One loop fills both menus, so their rows stay the same in number and order.
    for(const auto& item : {std::pair<const char*, uint32_t>{"View IP address", SceneEventMenuInfo},
                            std::pair<const char*, uint32_t>{"Forget network", SceneEventMenuForget}}) {
        submenu_add_item(data->front_menu, item.first, nullptr, item.second, send_item, app);
        submenu_add_item(data->back_menu, item.first, nullptr, item.second, nullptr, nullptr);
    }
    widget_set_scrollbar_enabled(submenu_get_base(data->front_menu), true);
    widget_set_scrollbar_enabled(submenu_get_base(data->back_menu), true);
    gui_unlock(app->frame.gui);
    ORVO_LOG_I(TAG, "Wi-Fi menu shown");
}

// The scenes above State give way to the not-connected card when the network is gone.
bool replaced_when_unconfigured(WifiSettings* app) {
    // True means that the scene was replaced, and the caller must then leave its own views alone.
    // Disconnected is not enough: a dropped link keeps the scene.
    if(wifi_model_get_state(app->model) != WifiModelStateNotConfigured) return false;
    scene_manager_replace_current_scene(app->frame.scene_manager, SceneIdNotConnected);
    return true;
}

bool menu_on_event(const SceneManagerEvent* event, void* context) {
    WifiSettings* app = app_of(context);
    if(take_state_change(app, event)) {
        replaced_when_unconfigured(app);
        return true;
    }
    // Back ends here too: it is not a custom event, so false leaves it to the caller. Info and
    // Forget treat Back the same way.
    if(event->type != SceneManagerEventTypeCustom) return false;
    if(event->event == SceneEventMenuInfo) {
        scene_manager_next_scene(app->frame.scene_manager, SceneIdInfo);
        return true;
    }
    if(event->event == SceneEventMenuForget) {
        scene_manager_next_scene(app->frame.scene_manager, SceneIdForget);
        return true;
    }
    return false;
}

void menu_on_exit(void* context) {
    WifiSettings* app = app_of(context);
    auto* data = data_of<SceneWifiMenu>(app, SceneIdMenu);
    gui_lock(app->frame.gui);
    submenu_free(data->front_menu);
    submenu_free(data->back_menu);
    *data = {};
    gui_unlock(app->frame.gui);
}

// ---- Info ----

void wifi_scene_info_update_ip(WifiSettings* app) {
    auto* data = data_of<SceneWifiInfo>(app, SceneIdInfo);
    // The address is fetched even when offline; this flag goes with it to the views, and the log
    // writes "none" in its place.
    const bool connected = wifi_model_get_state(app->model) == WifiModelStateConnected;
    OrvoString* address = orvo_string_alloc();
    wifi_model_get_ip(app->model, address);
    gui_lock(app->frame.gui);
    wifi_info_view_set_address(data->back_view, connected, orvo_string_get_cstr(address));
    wifi_info_view_set_address(data->front_view, connected, orvo_string_get_cstr(address));
    gui_unlock(app->frame.gui);
    ORVO_LOG_I(TAG, "Address shown: %s", connected ? orvo_string_get_cstr(address) : "none");
    orvo_string_free(address);
}

void info_on_enter(void* context) {
    WifiSettings* app = app_of(context);
    auto* data = data_of<SceneWifiInfo>(app, SceneIdInfo);
    gui_lock(app->frame.gui);
    gui_layer_add_input_callback(main_layer(app), wifi_scene_info_input_callback, app);
    data->back_view = wifi_info_view_back_alloc(app->frame.back_scene_window);
    data->front_view = wifi_info_view_front_alloc(app->frame.front_scene_window);
    gui_unlock(app->frame.gui);
    wifi_scene_info_update_ip(app);
}

bool info_on_event(const SceneManagerEvent* event, void* context) {
    WifiSettings* app = app_of(context);
    if(take_state_change(app, event)) {
        if(!replaced_when_unconfigured(app)) wifi_scene_info_update_ip(app);
        return true;
    }
    if(event->type == SceneManagerEventTypeCustom && event->event == SceneEventExit) {
        scene_manager_previous_scene(app->frame.scene_manager);
        return true;
    }
    return false;
}

void info_on_exit(void* context) {
    WifiSettings* app = app_of(context);
    auto* data = data_of<SceneWifiInfo>(app, SceneIdInfo);
    gui_lock(app->frame.gui);
    gui_layer_remove_input_callback(main_layer(app), wifi_scene_info_input_callback);
    wifi_info_view_free(data->back_view);
    wifi_info_view_free(data->front_view);
    *data = {};
    gui_unlock(app->frame.gui);
}

// ---- Forget ----

// GUI thread.
void forget_dialog_callback(uint8_t index, void* context) {
    // 0 is the first option given to dialog_set_options, "Forget". Any other index counts as
    // Cancel, so only that one leads to forgetting.
    wifi_settings_send_custom_event(app_of(context), index == 0 ? SceneEventForget : SceneEventCancel);
}

Dialog* forget_dialog(Widget* parent, const char* text) {
    Dialog* dialog = dialog_alloc(parent);
    dialog_set_text(dialog, text);
    dialog_set_options(dialog, "Forget", "Cancel");
    return dialog;
}

void forget_on_enter(void* context) {
    WifiSettings* app = app_of(context);
    auto* data = data_of<SceneWifiForget>(app, SceneIdForget);
    gui_lock(app->frame.gui);
    data->front_dialog = forget_dialog(app->frame.front_scene_window, "Forget\nnetwork?");
    dialog_set_option_colors(data->front_dialog, color_hex_to_rgb(0xED0018), color_hex_to_rgb(0xFFFFFF));
    dialog_set_callback(data->front_dialog, forget_dialog_callback, app);
    data->back_dialog = forget_dialog(app->frame.back_scene_window, "Forget network?");
    gui_unlock(app->frame.gui);
    ORVO_LOG_I(TAG, "Forget dialog shown");
}

bool forget_on_event(const SceneManagerEvent* event, void* context) {
    WifiSettings* app = app_of(context);
    // The event is taken only to lower the pending flag, without which no further change would be
    // posted. The dialog itself does not react to the state.
    if(take_state_change(app, event)) return false;
    if(event->type != SceneManagerEventTypeCustom) return false;
    if(event->event == SceneEventForget) {
        scene_manager_replace_current_scene(app->frame.scene_manager, SceneIdDisconnecting);
        return true;
    }
    if(event->event == SceneEventCancel) {
        scene_manager_previous_scene(app->frame.scene_manager);
        return true;
    }
    return false;
}

void forget_on_exit(void* context) {
    WifiSettings* app = app_of(context);
    auto* data = data_of<SceneWifiForget>(app, SceneIdForget);
    gui_lock(app->frame.gui);
    dialog_free(data->front_dialog);
    dialog_free(data->back_dialog);
    *data = {};
    gui_unlock(app->frame.gui);
}

// ---- Disconnecting ----

void disconnecting_on_enter(void* context) {
    WifiSettings* app = app_of(context);
    auto* data = data_of<SceneWifiDisconnecting>(app, SceneIdDisconnecting);
    gui_lock(app->frame.gui);
    data->statuses[0] = status(app->frame.front_scene_window,
                               "/ext/apps_assets/shared/animations/spinner_front_8x8.anim", true, "Disconnecting...");
    data->statuses[1] = status(app->frame.back_scene_window,
                               "/ext/apps_assets/shared/animations/spinner_back_16x16.anim", true, "Disconnecting...");
    // The lock must be released before wifi_model_forget, which can block for about 40 seconds
    // (two answers of 20000 ms each); held that long, it would keep the spinners from being drawn.
    gui_unlock(app->frame.gui);
    ORVO_LOG_I(TAG, "Forgetting the network");
    // Events wait in the queue during this call. The Wi-Fi thread adds at most one state change to
    // them, thanks to the pending flag.
    wifi_model_forget(app->model);
    ORVO_LOG_I(TAG, "Network forgotten");
    to_settings_menu(app);
}

bool disconnecting_on_event(const SceneManagerEvent* event, void* context) {
    // Every event is reported as handled, Back included, so nothing pressed during the wait leads
    // to another scene. Only the pending flag is kept up to date.
    take_state_change(app_of(context), event);
    return true;
}

void disconnecting_on_exit(void* context) {
    WifiSettings* app = app_of(context);
    auto* data = data_of<SceneWifiDisconnecting>(app, SceneIdDisconnecting);
    gui_lock(app->frame.gui);
    for(StatusView*& view : data->statuses) {
        status_view_free(view);
        view = nullptr;
    }
    gui_unlock(app->frame.gui);
}

// WIFI_SCENE(menu, SceneWifiMenu) becomes menu_on_enter, menu_on_exit, menu_on_event and
// sizeof(SceneWifiMenu). The three functions must therefore carry the scene's prefix, and the type
// must be the one its handlers give to data_of.
#define WIFI_SCENE(name, data) \
    { name##_on_enter, name##_on_exit, name##_on_event, sizeof(data) }
const Scene wifi_scene_not_connected = WIFI_SCENE(not_connected, SceneWifiNotConnected);
const Scene wifi_scene_state = WIFI_SCENE(state, SceneWifiState);
const Scene wifi_scene_menu = WIFI_SCENE(menu, SceneWifiMenu);
const Scene wifi_scene_info = WIFI_SCENE(info, SceneWifiInfo);
const Scene wifi_scene_forget = WIFI_SCENE(forget, SceneWifiForget);
const Scene wifi_scene_disconnecting = WIFI_SCENE(disconnecting, SceneWifiDisconnecting);
// Indexed by the SceneId values, so a new scene goes in at the same place in both.
const SceneArray wifi_settings_scenes[SceneIdsCount] = {&wifi_scene_not_connected, &wifi_scene_state,
                                                        &wifi_scene_menu,          &wifi_scene_info,
                                                        &wifi_scene_forget,        &wifi_scene_disconnecting};

const SettingsFrameConfig kConfig = {TAG, 4, 8, nullptr, "WI-FI", wifi_settings_scenes, SceneIdsCount, true};

WifiSettings* wifi_settings_alloc() {
    // The atomic flag needs its constructor run, which raw memory from orvo_malloc does not do;
    // hence the placement new here and the explicit destructor call before orvo_free in
    // wifi_settings_free.
    auto* app = new(orvo_malloc(sizeof(WifiSettings))) WifiSettings();
    settings_frame_init(&app->frame, &kConfig, app);
    // The frame comes first because the callback set below posts to its queue, possibly straight
    // away from the Wi-Fi thread.
    app->model = wifi_model_alloc();
    wifi_model_set_state_callback(app->model, wifi_settings_wifi_state_callback, app);
    // Read after the callback is in place, so a change after the read still arrives as an event.
    // Disconnected counts as configured: the application then opens on State, shown as offline,
    // and not on the card.
    const bool configured = wifi_model_get_state(app->model) != WifiModelStateNotConfigured;
    scene_manager_next_scene(app->frame.scene_manager, configured ? SceneIdState : SceneIdNotConnected);
    return app;
}

void wifi_settings_free(WifiSettings* app) {
    orvo_check(app);
    // The subscription ends before the frame's queues go, so no post from the Wi-Fi thread can
    // reach a freed queue (the scenes' exits do not use the model).
    wifi_model_set_state_callback(app->model, nullptr, nullptr);
    wifi_model_free(app->model);
    app->model = nullptr;
    settings_frame_deinit(&app->frame);
    app->~WifiSettings();
    orvo_free(app);
}

void describe(SettingsAppDescriptor* descriptor) {
    orvo_string_set_str(descriptor->front_title, "Wi-Fi");
    orvo_string_set_str(descriptor->back_title, "Wi-Fi");
    WifiModel* model = wifi_model_alloc();
    const WifiModelState state = wifi_model_get_state(model);
    wifi_model_free(model);
    // The rows follow the values of WifiModelState: 0 not configured, 1 disconnected, 2 connected.
    // A connected device takes row 2, the OK images; a new state would need a row of its own.
    static constexpr const char* kIcons[][2] = {
        {WIFI_FRONT_GRAY_IMAGE, WIFI_BACK_IMAGE},
        {WIFI_FRONT_ERROR_IMAGE, WIFI_BACK_ERROR_IMAGE},
        {WIFI_FRONT_OK_IMAGE, WIFI_BACK_OK_IMAGE},
    };
    orvo_string_set_str(descriptor->front_icon, kIcons[state][0]);
    orvo_string_set_str(descriptor->back_icon, kIcons[state][1]);
}

} // namespace

// A descriptor as argument is filled in and no scene is started; a null argument runs the
// application until its loop ends.
extern "C" int32_t wifi_settings_entry(void* arg) {
    if(arg) {
        describe(static_cast<SettingsAppDescriptor*>(arg));
        return 0;
    }
    WifiSettings* app = wifi_settings_alloc();
    settings_frame_run(&app->frame, true);
    wifi_settings_free(app);
    return 0;
}
