// Bluetooth settings application: pairing mode, connected, forget device and its confirmation.
#include "ble_settings.h"
#include "ble_model.h"

#include <app_desc.h>
#include <brightness_control.h>
#include <settings_frame.h>
#include <settings_views.h>
#include <status_lights.h>

#include <core/check.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/record.h>
#include <core/timer.h>

#define TAG "BleSettings"

namespace {

enum : uint32_t {
    SceneIdPairingMode = 0,
    SceneIdConnected = 1,
    SceneIdForgetDevice = 2,
    SceneIdForgetDeviceConfirm = 3,
    SceneIdCount
};

// Custom events. Each source has its own value, so an event still queued from a scene that was
// just left (a second BLE status, a late time-out) is never taken for another scene's action.
enum : uint32_t {
    EventBleChanged = 1,
    EventNameChanged = 2,
    EventPairingTimeout = 3,
    EventConnectedShown = 4,
    EventForgetChosen = 5,
    EventConfirmForget = 6,
    EventConfirmCancel = 7,
};

constexpr uint32_t kConnectedShownMs = 3000;
constexpr const char* kImages = "/ext/apps_assets/ble_settings/images/";

struct BleSettings {
    BleModel* model; // first member
    SettingsFrame frame;
    StatusLights* status_lights;
    BrightnessControl* brightness_control;
};

struct BleSettingsPairingSceneData {
    SettingsStatusPair status;
    OrvoString* ble_name;
    OrvoString* auxiliary_text_builder;
};

struct BleSettingsConnectedSceneData {
    SettingsStatusPair status;
    OrvoTimer* timer;
};

struct BleSettingsForgetDeviceSceneData {
    SettingsMenuPair menu;
};

struct BleSettingsForgetConfirmSceneData {
    SettingsDialogPair dialog;
};

template <typename T>
T* data_of(BleSettings* app, uint32_t id) {
    return static_cast<T*>(scene_manager_get_scene_data(app->frame.scene_manager, id));
}

void send(BleSettings* app, uint32_t event) {
    settings_frame_send_custom_event(&app->frame, event);
}

void to_settings_menu(BleSettings* app) {
    desktop_replace_current_app(app->frame.desktop, "settings_menu", BLE_SETTINGS_APPID);
}

// ---- Pairing mode ----

// BLE, device-name or timer thread.
void pairing_model_callback(BleModelStateEvent event, void* context) {
    static constexpr uint32_t kEvents[] = {EventBleChanged, EventNameChanged, EventPairingTimeout};
    send(static_cast<BleSettings*>(context), kEvents[event]);
}

void pairing_build_name_line(BleSettings* app, BleSettingsPairingSceneData* data) {
    ble_model_get_name(app->model, data->ble_name);
    orvo_string_printf(data->auxiliary_text_builder, "Device name: %s", orvo_string_get_cstr(data->ble_name));
}

void pairing_on_enter(void* context) {
    auto* app = static_cast<BleSettings*>(context);
    auto* data = data_of<BleSettingsPairingSceneData>(app, SceneIdPairingMode);
    ble_model_set_state_callback(app->model, pairing_model_callback, app);
    data->ble_name = orvo_string_alloc();
    data->auxiliary_text_builder = orvo_string_alloc();
    pairing_build_name_line(app, data);
    ble_model_start(app->model);
    const SettingsStatusContent content = {"/ext/apps_assets/ble_settings/animations/ble_pairing_8x8.anim",
                                           true,
                                           "/ext/apps_assets/ble_settings/images/ble_back_white_11x11.image",
                                           false,
                                           "Pairing mode...",
                                           orvo_string_get_cstr(data->auxiliary_text_builder)};
    settings_status_pair_show(&app->frame, &data->status, &content);
    brightness_control_set_brightness_override(app->brightness_control, BrightnessControlModuleStatusLights, 100);
    status_lights_run_preset(app->status_lights, StatusLightsPresetBlink, color_hex_to_rgb(0x0000FF));
    ORVO_LOG_I(TAG, "Pairing mode: %s", orvo_string_get_cstr(data->auxiliary_text_builder));
}

bool pairing_on_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<BleSettings*>(context);
    auto* data = data_of<BleSettingsPairingSceneData>(app, SceneIdPairingMode);
    if(event->type == SceneManagerEventTypeBack) {
        to_settings_menu(app);
        return false;
    }
    if(event->type != SceneManagerEventTypeCustom) return false;
    switch(event->event) {
    case EventBleChanged:
        if(ble_model_is_device_paired(app->model)) scene_manager_next_scene(app->frame.scene_manager, SceneIdConnected);
        return true;
    case EventNameChanged:
        pairing_build_name_line(app, data);
        settings_status_pair_set_back_extra(&app->frame, &data->status,
                                            orvo_string_get_cstr(data->auxiliary_text_builder));
        ORVO_LOG_I(TAG, "Pairing mode: %s", orvo_string_get_cstr(data->auxiliary_text_builder));
        return true;
    case EventPairingTimeout:
        ORVO_LOG_I(TAG, "No phone connected within the pairing window");
        to_settings_menu(app);
        return true;
    default:
        return false;
    }
}

void pairing_on_exit(void* context) {
    auto* app = static_cast<BleSettings*>(context);
    auto* data = data_of<BleSettingsPairingSceneData>(app, SceneIdPairingMode);
    if(!ble_model_is_device_paired(app->model)) ble_model_stop(app->model);
    ble_model_set_state_callback(app->model, nullptr, nullptr);
    settings_status_pair_free(&app->frame, &data->status);
    orvo_string_free(data->ble_name);
    orvo_string_free(data->auxiliary_text_builder);
    data->ble_name = data->auxiliary_text_builder = nullptr;
    status_lights_run_preset(app->status_lights, StatusLightsPresetOff, color_hex_to_rgb(0x000000));
    brightness_control_reset_brightness_override(app->brightness_control, BrightnessControlModuleStatusLights);
}

// ---- Connected ----

// Timer thread.
void connected_timer_callback(void* context) {
    send(static_cast<BleSettings*>(context), EventConnectedShown);
}

void connected_on_enter(void* context) {
    auto* app = static_cast<BleSettings*>(context);
    auto* data = data_of<BleSettingsConnectedSceneData>(app, SceneIdConnected);
    const SettingsStatusContent content = {"/ext/apps_assets/shared/images/checkmark_front_8x8.image",
                                           false,
                                           "/ext/apps_assets/shared/images/checkmark_back_11x11.image",
                                           false,
                                           "Connected",
                                           nullptr};
    settings_status_pair_show(&app->frame, &data->status, &content);
    data->timer = orvo_timer_alloc(connected_timer_callback, OrvoTimerTypeOnce, app);
    orvo_timer_start(data->timer, kConnectedShownMs);
    BleState state;
    ble_model_get_state(app->model, &state);
    ORVO_LOG_I(TAG, "Connected: %.17s", reinterpret_cast<const char*>(state.remote_device_address));
}

bool connected_on_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<BleSettings*>(context);
    auto* data = data_of<BleSettingsConnectedSceneData>(app, SceneIdConnected);
    if(event->type == SceneManagerEventTypeBack) {
        orvo_timer_stop(data->timer);
        to_settings_menu(app);
        return true;
    }
    if(event->type == SceneManagerEventTypeCustom && event->event == EventConnectedShown) {
        to_settings_menu(app);
        return true;
    }
    return false;
}

void connected_on_exit(void* context) {
    auto* app = static_cast<BleSettings*>(context);
    auto* data = data_of<BleSettingsConnectedSceneData>(app, SceneIdConnected);
    orvo_timer_free(data->timer); // no callback runs after it returns
    data->timer = nullptr;
    settings_status_pair_free(&app->frame, &data->status);
}

// ---- Forget device ----

// GUI thread.
void forget_menu_callback(uint32_t, void* context) {
    send(static_cast<BleSettings*>(context), EventForgetChosen);
}

void forget_on_enter(void* context) {
    auto* app = static_cast<BleSettings*>(context);
    static constexpr SettingsMenuItem kItems[] = {{"Forget device", 1}};
    settings_menu_pair_show(&app->frame, &data_of<BleSettingsForgetDeviceSceneData>(app, SceneIdForgetDevice)->menu,
                            kItems, 1, forget_menu_callback, app, false);
    ORVO_LOG_I(TAG, "A phone is paired: offering to forget it");
}

bool forget_on_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<BleSettings*>(context);
    if(event->type == SceneManagerEventTypeBack) {
        to_settings_menu(app);
        return false;
    }
    if(event->type == SceneManagerEventTypeCustom && event->event == EventForgetChosen) {
        scene_manager_next_scene(app->frame.scene_manager, SceneIdForgetDeviceConfirm);
        return true;
    }
    return false;
}

void forget_on_exit(void* context) {
    auto* app = static_cast<BleSettings*>(context);
    settings_menu_pair_free(&app->frame, &data_of<BleSettingsForgetDeviceSceneData>(app, SceneIdForgetDevice)->menu);
}

// ---- Forget device confirm ----

// GUI thread.
void confirm_callback(uint8_t index, void* context) {
    send(static_cast<BleSettings*>(context), index == 0 ? EventConfirmForget : EventConfirmCancel);
}

void confirm_on_enter(void* context) {
    auto* app = static_cast<BleSettings*>(context);
    const SettingsConfirmContent content = {"Forget\ndevice?", "Forget device?", nullptr, "Forget", "Cancel", -1};
    settings_confirm_pair_show(&app->frame,
                               &data_of<BleSettingsForgetConfirmSceneData>(app, SceneIdForgetDeviceConfirm)->dialog,
                               &content, confirm_callback, app);
    ORVO_LOG_I(TAG, "Asking: Forget device?");
}

bool confirm_on_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<BleSettings*>(context);
    if(event->type != SceneManagerEventTypeCustom) return false;
    if(event->event == EventConfirmForget) {
        ble_model_forget(app->model);
        ble_model_stop(app->model);
        ORVO_LOG_I(TAG, "Pairing forgotten");
        to_settings_menu(app);
        return true;
    }
    if(event->event == EventConfirmCancel) {
        scene_manager_previous_scene(app->frame.scene_manager);
        return true;
    }
    return false;
}

void confirm_on_exit(void* context) {
    auto* app = static_cast<BleSettings*>(context);
    settings_dialog_pair_free(&app->frame,
                              &data_of<BleSettingsForgetConfirmSceneData>(app, SceneIdForgetDeviceConfirm)->dialog);
}

const Scene kPairingMode = {pairing_on_enter, pairing_on_exit, pairing_on_event, sizeof(BleSettingsPairingSceneData)};
const Scene kConnected = {connected_on_enter, connected_on_exit, connected_on_event,
                          sizeof(BleSettingsConnectedSceneData)};
const Scene kForgetDevice = {forget_on_enter, forget_on_exit, forget_on_event, sizeof(BleSettingsForgetDeviceSceneData)};
const Scene kForgetConfirm = {confirm_on_enter, confirm_on_exit, confirm_on_event,
                              sizeof(BleSettingsForgetConfirmSceneData)};
const SceneArray ble_settings_scenes[SceneIdCount] = {&kPairingMode, &kConnected, &kForgetDevice, &kForgetConfirm};

const SettingsFrameConfig kConfig = {TAG, 4, 4, nullptr, "BLUETOOTH", ble_settings_scenes, SceneIdCount, true};

// GUI thread, after the frame's own hook: every other short key that no widget took is consumed
// here, so it reaches nothing else while the application runs (only Back is acted on).
bool ble_settings_gui_input_callback(const InputEvent* event, void* context) {
    orvo_check(event && context);
    if(event->type != InputTypeShort) return false;
    auto* app = static_cast<BleSettings*>(context);
    if(orvo_message_queue_put(app->frame.input_queue, event, SETTINGS_FRAME_PUT_TIMEOUT_MS) != OrvoStatusOk)
        ORVO_LOG_W(TAG, "Input queue full, key dropped");
    return true;
}

BleSettings* ble_settings_alloc() {
    auto* app = static_cast<BleSettings*>(orvo_malloc(sizeof(BleSettings)));
    app->model = ble_model_alloc();
    app->status_lights = static_cast<StatusLights*>(orvo_record_open(RECORD_STATUS_LIGHTS));
    app->brightness_control = static_cast<BrightnessControl*>(orvo_record_open(RECORD_BRIGHTNESS_CONTROL));
    settings_frame_init(&app->frame, &kConfig, app);
    gui_lock(app->frame.gui);
    gui_layer_add_input_callback(gui_get_layer(app->frame.gui, GuiLayerIdMain), ble_settings_gui_input_callback, app);
    gui_unlock(app->frame.gui);
    if(!ble_model_ready(app->model)) {
        ORVO_LOG_D(TAG, "Ble not ready");
        to_settings_menu(app);
    } else {
        scene_manager_next_scene(app->frame.scene_manager,
                                 ble_model_is_device_paired(app->model) ? SceneIdForgetDevice : SceneIdPairingMode);
    }
    return app;
}

void ble_settings_free(BleSettings* app) {
    orvo_check(app);
    gui_lock(app->frame.gui);
    gui_layer_remove_input_callback(gui_get_layer(app->frame.gui, GuiLayerIdMain), ble_settings_gui_input_callback);
    gui_unlock(app->frame.gui);
    settings_frame_deinit(&app->frame);
    orvo_record_close(RECORD_BRIGHTNESS_CONTROL);
    orvo_record_close(RECORD_STATUS_LIGHTS);
    ble_model_free(app->model);
    orvo_free(app);
}

void describe(SettingsAppDescriptor* descriptor) {
    orvo_string_set_str(descriptor->front_title, "Bluetooth");
    orvo_string_set_str(descriptor->back_title, "Bluetooth");
    BleModel* model = ble_model_alloc();
    BleState state;
    ble_model_get_state(model, &state);
    ble_model_free(model);
    const char* front = "ble_front_gray_8x8.image";
    const char* back = "ble_back_11x11.image";
    if(state.status == BleServiceStatusAdvertising) {
        front = "ble_front_8x8.image";
    } else if(state.status == BleServiceStatusConnectable) {
        front = "ble_front_paired_8x8.image";
        back = "ble_back_pairing_11x11.image";
    } else if(state.status == BleServiceStatusConnected) {
        front = "ble_front_checkmark_8x8.image";
        back = "ble_back_paired_11x11.image";
    }
    orvo_string_printf(descriptor->front_icon, "%s%s", kImages, front);
    orvo_string_printf(descriptor->back_icon, "%s%s", kImages, back);
}

} // namespace

extern "C" int32_t ble_settings_entry(void* arg) {
    if(arg) {
        describe(static_cast<SettingsAppDescriptor*>(arg));
        return 0;
    }
    BleSettings* app = ble_settings_alloc();
    // No handler of its own: the event loop's default stops it on OrvoSignalExit.
    settings_frame_run(&app->frame, false);
    ble_settings_free(app);
    return 0;
}
