// Smart home settings application: main menu, pairing codes, commissioning progress and outcome,
// the confirmation before forgetting every pairing, and the screen for a broken integration.
#include "matter_settings.h"
#include "matter_code_view.h"

#include <app_desc.h>
#include <brightness_control.h>
#include <matter.h>
#include <settings_frame.h>
#include <settings_views.h>
#include <status_lights.h>
#include <wifi.h>

#include <orvo_hal_rtc.h>

#include <core/check.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/pubsub.h>
#include <core/record.h>
#include <core/state.h>

#include <atomic>
#include <cstring>

// Runs one scene at a time on the settings frame, with every scene reaching the shared
// MatterSettings through its context pointer. Matter's status messages arrive on the service's
// thread and are only turned into custom events there; scenes act on them in their event handlers,
// where a commissioning status replaces the current scene. The main menu leads to pairing or to
// the forget confirmation, and four status scenes share one table and one set of handlers. Leaving
// a commissioning status scene stores a time in a record that outlives the run, which decides
// whether the next start shows that outcome again.
#define TAG "MatterSettings"

namespace {

// The values are also positions in matter_scenes, so a new scene needs its id before SceneIdCount
// and its row at the same place in that array.
enum : uint32_t {
    SceneIdMain = 0,
    SceneIdPairing = 1,
    SceneIdCommissionStart = 2,
    SceneIdCommissionDone = 3,
    SceneIdCommissionFail = 4,
    SceneIdWrecked = 5,
    SceneIdForgetConfirm = 6,
    SceneIdCount
};

// The three commissioning events must keep the numbers of the matching MatterCommissioningStatus
// values, because matter_settings_handle_matter_event sends the status unchanged as the event.
enum : uint32_t {
    AppEventAboutToExit = SETTINGS_FRAME_EVENT_ABOUT_TO_EXIT,
    AppEventMatterCommStart = 1,
    AppEventMatterCommComplete = 2,
    AppEventMatterCommFail = 3,
    AppEventRequiredWifiNotAvailable = 4,
    AppEventSceneEventsStart = 5, // a main-menu item was chosen
    AppEventForgetConfirmed = 6,
    AppEventForgetCancelled = 7,
};

enum : uint32_t {
    MenuIdxPair = 0,
    MenuIdxForget = 1,
};

// The service pointers come from opened records and are given back in matter_settings_free; the
// frame is embedded, so it must be torn down before this struct is freed.
struct MatterSettings {
    SettingsFrame frame;
    Matter* matter;
    OrvoPubSubSubscription* matter_subscription;
    StatusLights* status_lights;
    BrightnessControl* brightness_control;
    Wifi* wifi;
    // Points into the record shared by all runs, not to memory of this run, so it must not be
    // freed with the application.
    MatterStatusAck* status_ack;
};

struct MainSceneData {
    SettingsMenuPair submenus;
    bool ui_initialized;
    // Written by the GUI thread in main_menu_callback and read later by the event handler, hence
    // atomic. The value is stored before the event is sent, so the handler finds the choice that
    // caused it.
    std::atomic<size_t> menu_idx;
};

// The two pointers are valid only while ui_initialized is true; pairing can be entered and left
// without either view being created.
struct PairingSceneData {
    bool ui_initialized;
    StatusView* front_prompt;
    MatterCodeView* back_codes;
};

struct StatusSceneData {
    SettingsStatusPair statuses;
};

struct ForgetConfirmSceneData {
    SettingsDialogPair dialog;
};

// The cast is unchecked: T has to be the type whose size stands in the Scene row of that id.
template <typename T>
T* data_of(MatterSettings* app, uint32_t id) {
    return static_cast<T*>(scene_manager_get_scene_data(app->frame.scene_manager, id));
}

void send(MatterSettings* app, uint32_t event) {
    settings_frame_send_custom_event(&app->frame, event);
}

// Blocks the caller for up to MATTER_SETTINGS_REQUEST_TIMEOUT_MS, that is 20 seconds. The contents
// of fabrics count only when MatterStatusOk is returned; both callers show the wrecked scene
// otherwise.
MatterStatus get_fabrics(MatterSettings* app, MatterCommissionedFabrics* fabrics) {
    const MatterStatus status =
        matter_get_commissioned_fabrics_timed(app->matter, fabrics, MATTER_SETTINGS_REQUEST_TIMEOUT_MS);
    if(status != MatterStatusOk) ORVO_LOG_E(TAG, "Fabric record not available: %u", unsigned(status));
    return status;
}

// Back in a scene: the settings menu when the main scene is not below it (true), else false and
// the scene manager returns to the previous scene.
bool matter_settings_exit_if_last(MatterSettings* app) {
    // The main scene can be absent below the current one: a commissioning event that arrives in
    // the main menu replaces it, and a failed fabric request at the start opens the wrecked scene
    // alone. Back then has nothing of this application to return to.
    if(scene_manager_has_previous_scene(app->frame.scene_manager, SceneIdMain)) return false;
    desktop_replace_current_app(app->frame.desktop, "settings_menu", MATTER_SETTINGS_APPID);
    return true;
}

// What every scene does before its own handling: the commissioning's progress replaces whatever
// is shown, and a missing Wi-Fi hands over to the Wi-Fi settings.
bool handle_app_event(MatterSettings* app, uint32_t event) {
    // Indexed directly by the event number, so entry 0 is only a filler: event 2,
    // AppEventMatterCommComplete, selects SceneIdCommissionDone. The range check below keeps every
    // other event from reading outside the table.
    static constexpr uint32_t kSceneFor[] = {0, SceneIdCommissionStart, SceneIdCommissionDone, SceneIdCommissionFail};
    if(event >= AppEventMatterCommStart && event <= AppEventMatterCommFail) {
        ORVO_LOG_I(TAG, "Commissioning status %lu", (unsigned long)event);
        // Replacing instead of pushing keeps the stack flat: from pairing, start and done follow
        // each other in one place and Back from done still lands on the main menu. The replaced
        // scene's exit handler also takes down its views and lights.
        scene_manager_replace_current_scene(app->frame.scene_manager, kSceneFor[event]);
        return true;
    }
    if(event == AppEventRequiredWifiNotAvailable) {
        ORVO_LOG_I(TAG, "Wi-Fi is not connected: opening the Wi-Fi settings");
        desktop_replace_current_app(app->frame.desktop, "wifi_settings", nullptr);
        return true;
    }
    return false;
}

// Matter service thread: commissioning statuses become custom events (bounded put, dropped with a
// log line when the application is not taking them; the start scenes read the last status again).
void matter_settings_handle_matter_event(const void* message, void* context) {
    const auto* event = static_cast<const MatterEvent*>(message);
    if(event->type != MatterEventTypeCommissioning) return;
    const MatterCommissioningStatus status = event->commissioning.status;
    // Only the statuses that have a scene pass. Zero would select the filler entry, and values
    // from MatterCommissioningStatusMax up have no event number.
    if(status == MatterCommissioningStatusNeverStarted || status >= MatterCommissioningStatusMax) return;
    send(static_cast<MatterSettings*>(context), uint32_t(status));
}

// ---- Main ----

// GUI thread (the back menu's items).
void main_menu_callback(uint32_t index, void* context) {
    auto* app = static_cast<MatterSettings*>(context);
    // Nothing but the atomic store and the event happens here, since the scene change belongs to
    // main_on_event and not to the GUI thread.
    data_of<MainSceneData>(app, SceneIdMain)->menu_idx.store(index);
    send(app, AppEventSceneEventsStart);
}

// Asks for the fabrics on every entry, so the menu gains or loses its second item when the user
// comes back from pairing. A failed request opens the wrecked scene without building a menu.
void main_on_enter(void* context) {
    auto* app = static_cast<MatterSettings*>(context);
    auto* data = data_of<MainSceneData>(app, SceneIdMain);
    MatterCommissionedFabrics fabrics{};
    if(get_fabrics(app, &fabrics) != MatterStatusOk) {
        scene_manager_next_scene(app->frame.scene_manager, SceneIdWrecked);
        return;
    }
    settings_frame_show_nav_bar(&app->frame, true);
    static constexpr SettingsMenuItem kItems[] = {{"Pair device", MenuIdxPair}, {"Forget all pairings", MenuIdxForget}};
    // Without a fabric only the first item is passed, which is why pairing has to stay first in
    // kItems: a count of 0 gives one item, a count of 2 gives both.
    settings_menu_pair_show(&app->frame, &data->submenus, kItems, fabrics.count > 0 ? 2 : 1, main_menu_callback, app,
                            true);
    data->ui_initialized = true;
    ORVO_LOG_I(TAG, "Main menu: %lu fabrics", (unsigned long)fabrics.count);
}

bool main_on_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<MatterSettings*>(context);
    if(event->type == SceneManagerEventTypeBack) return matter_settings_exit_if_last(app);
    if(event->type != SceneManagerEventTypeCustom) return false;
    // Commissioning and Wi-Fi events come first, so progress takes over even while the menu is
    // shown; only what is left is tested for a menu choice.
    if(handle_app_event(app, event->event)) return true;
    if(event->event != AppEventSceneEventsStart) return false;
    const size_t index = data_of<MainSceneData>(app, SceneIdMain)->menu_idx.load();
    scene_manager_next_scene(app->frame.scene_manager, index == MenuIdxPair ? SceneIdPairing : SceneIdForgetConfirm);
    return true;
}

void main_on_exit(void* context) {
    auto* app = static_cast<MatterSettings*>(context);
    auto* data = data_of<MainSceneData>(app, SceneIdMain);
    // The flag covers an entry that ended in the wrecked scene, where there is no menu pair to
    // free.
    if(data->ui_initialized) settings_menu_pair_free(&app->frame, &data->submenus);
    data->ui_initialized = false;
}

// ---- Pairing ----

bool wifi_connected(MatterSettings* app) {
    // Takes a copy of the state at this moment; a connection lost afterwards is not noticed by the
    // pairing scene.
    WifiInfo info{};
    orvo_state_get(wifi_get_state(app->wifi), &info);
    return info.state == WifiStateConnected;
}

// Checks Wi-Fi, then opens the commissioning window, and only then builds views and switches the
// lights, so both early returns leave nothing to undo.
void pairing_on_enter(void* context) {
    auto* app = static_cast<MatterSettings*>(context);
    auto* data = data_of<PairingSceneData>(app, SceneIdPairing);
    // Cleared before the first early return, so that pairing_on_exit does not free views this
    // entry never made.
    data->ui_initialized = false;
    if(!wifi_connected(app)) {
        // The switch to the Wi-Fi settings is left to handle_app_event, which receives this once
        // the scene handles its events.
        send(app, AppEventRequiredWifiNotAvailable);
        return;
    }
    MatterCommissioningInfo info{};
    // May block for up to 20 seconds. The answer carries both codes and the length of the window;
    // the request is made before taking the GUI lock, so drawing is not held up while waiting.
    const MatterStatus status = matter_enable_commissioning_timed(app->matter, &info, MATTER_SETTINGS_REQUEST_TIMEOUT_MS);
    if(status != MatterStatusOk) {
        ORVO_LOG_E(TAG, "Commissioning window not opened: %u", unsigned(status));
        scene_manager_replace_current_scene(app->frame.scene_manager, SceneIdWrecked);
        return;
    }
    // The views are built and filled under one lock, so the GUI thread cannot draw them half made.
    gui_lock(app->frame.gui);
    data->front_prompt = status_view_alloc(app->frame.front_scene_window);
    status_view_set_icon(data->front_prompt, "/ext/apps_assets/shared/images/info_front_8x8.image", false);
    status_view_set_primary_text(data->front_prompt, "Look at back\nscreen");
    // Above the navigation bar and everything else of the back display.
    data->back_codes = matter_code_view_alloc(
        gui_layer_get_root_widget(gui_get_layer(app->frame.gui, GuiLayerIdSystem), GuiDisplayIdBack));
    matter_code_view_set_codes(data->back_codes, info.qr_code, info.manual_code);
    gui_unlock(app->frame.gui);
    data->ui_initialized = true;
    // Raises the status lights to 100 for as long as the codes are shown; pairing_on_exit has to
    // lift the override again or it would outlast the scene.
    brightness_control_set_brightness_override(app->brightness_control, BrightnessControlModuleStatusLights, 100);
    status_lights_run_preset(app->status_lights, StatusLightsPresetBlink, color_hex_to_rgb(0xFFFFFF));
    ORVO_LOG_I(TAG, "Pairing codes shown: manual %s, window %lu s", info.manual_code,
               (unsigned long)info.window_duration_s);
}

bool pairing_on_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<MatterSettings*>(context);
    if(event->type == SceneManagerEventTypeBack) return matter_settings_exit_if_last(app);
    return event->type == SceneManagerEventTypeCustom && handle_app_event(app, event->event);
}

void pairing_on_exit(void* context) {
    auto* app = static_cast<MatterSettings*>(context);
    auto* data = data_of<PairingSceneData>(app, SceneIdPairing);
    // Everything below undoes the last part of pairing_on_enter, and without this test an entry
    // that failed early would free views that do not exist and turn off lights it never turned on.
    if(!data->ui_initialized) return;
    gui_lock(app->frame.gui);
    // The code view hangs on the system layer of the back display and not in the scene's window,
    // so it has to be removed explicitly or it would go on covering the next scene.
    status_view_free(data->front_prompt);
    matter_code_view_free(data->back_codes);
    gui_unlock(app->frame.gui);
    data->front_prompt = nullptr;
    data->back_codes = nullptr;
    data->ui_initialized = false;
    // The blinking stops before the override is lifted, so the lights do not blink on at another
    // brightness in between.
    status_lights_run_preset(app->status_lights, StatusLightsPresetOff, color_hex_to_rgb(0x000000));
    brightness_control_reset_brightness_override(app->brightness_control, BrightnessControlModuleStatusLights);
}

// ---- Commission start, done, fail and wrecked ----

struct StatusScene {
    uint32_t id;
    SettingsStatusContent content;
    bool consumes_back;
    bool acknowledges;
};

// Only the start scene holds Back, so the progress stays until Matter reports completion or
// failure. The wrecked scene does not acknowledge, because it tells of no commissioning outcome
// and must not hide one that is still unseen.
const StatusScene kStatusScenes[] = {
    {SceneIdCommissionStart,
     {"/ext/apps_assets/shared/animations/spinner_front_8x8.anim", true,
      "/ext/apps_assets/shared/animations/spinner_back_16x16.anim", true, "Connecting...", "Might take a few minutes"},
     true,
     true},
    {SceneIdCommissionDone,
     {"/ext/apps_assets/shared/images/checkmark_front_8x8.image", false,
      "/ext/apps_assets/shared/images/checkmark_back_11x11.image", false, "Connected", nullptr},
     false,
     true},
    {SceneIdCommissionFail,
     {"/ext/apps_assets/shared/images/error_front_8x8.image", false,
      "/ext/apps_assets/shared/images/error_back_11x11.image", false, "Cannot connect", nullptr},
     false,
     true},
    {SceneIdWrecked,
     {"/ext/apps_assets/shared/images/error_front_8x8.image", false,
      "/ext/apps_assets/shared/images/error_back_11x11.image", false, "Contact support", nullptr},
     false,
     false},
};

// Looks the row up by id, so the order of the table is free. An id without a row is a programming
// error and stops the program.
const StatusScene& status_scene(uint32_t id) {
    for(const StatusScene& scene : kStatusScenes) {
        if(scene.id == id) return scene;
    }
    orvo_crash("no such status scene");
}

MatterSettings* current_app_of(void* context) {
    return static_cast<MatterSettings*>(context);
}

// Shows the row's content on both displays; the wrecked scene also gets the navigation bar and a
// longer text on the back.
void status_on_enter(MatterSettings* app, uint32_t id) {
    const StatusScene& scene = status_scene(id);
    SettingsStatusPair* pair = &data_of<StatusSceneData>(app, id)->statuses;
    if(id == SceneIdWrecked) {
        settings_frame_show_nav_bar(&app->frame, true);
        SettingsStatusContent content = scene.content;
        settings_status_pair_show(&app->frame, pair, &content);
        // The back one says more than the front one.
        gui_lock(app->frame.gui);
        // Has to follow settings_status_pair_show, which creates the back view and gives it the
        // short text. The view is changed directly, so the GUI lock is needed here.
        status_view_set_primary_text(pair->back,
                                     "Smart home integration is\nbroken on this Quilbex.\nContact support.");
        gui_unlock(app->frame.gui);
    } else {
        settings_status_pair_show(&app->frame, pair, &scene.content);
    }
    ORVO_LOG_I(TAG, "Shown: %s", scene.content.text);
}

bool status_on_event(MatterSettings* app, uint32_t id, const SceneManagerEvent* event) {
    if(event->type == SceneManagerEventTypeBack) {
        // Returning true marks Back as handled. For the start scene that happens before
        // matter_settings_exit_if_last is called, so neither the scene nor the application
        // changes.
        return status_scene(id).consumes_back || matter_settings_exit_if_last(app);
    }
    return event->type == SceneManagerEventTypeCustom && handle_app_event(app, event->event);
}

void status_on_exit(MatterSettings* app, uint32_t id) {
    // Acknowledged on leaving and not on entering, so the stored time covers the whole period the
    // status was on screen. An outcome shown at 10000 and left at 12000 stores 11500 and is not
    // shown at the next start.
    if(status_scene(id).acknowledges) matter_settings_acknowledge_status(app->status_ack);
    settings_status_pair_free(&app->frame, &data_of<StatusSceneData>(app, id)->statuses);
}

// A Scene's handlers receive only the context and not the scene's id, so the id is compiled in:
// each status scene gets its own three thin functions around the shared ones.
template <uint32_t Id>
void status_enter(void* context) {
    status_on_enter(current_app_of(context), Id);
}
template <uint32_t Id>
bool status_event(const SceneManagerEvent* event, void* context) {
    return status_on_event(current_app_of(context), Id, event);
}
template <uint32_t Id>
void status_exit(void* context) {
    status_on_exit(current_app_of(context), Id);
}
// Builds the complete row for one id, which keeps the three handlers and the data size from being
// mixed up between status scenes.
template <uint32_t Id>
constexpr Scene status_scene_row() {
    return Scene{status_enter<Id>, status_exit<Id>, status_event<Id>, sizeof(StatusSceneData)};
}

// ---- Forget all pairings: the confirmation ----

// GUI thread.
void forget_dialog_callback(uint8_t index, void* context) {
    // Button 0 is "Forget"; every other index counts as cancelling, so an unexpected value cannot
    // start the reset.
    send(static_cast<MatterSettings*>(context), index == 0 ? AppEventForgetConfirmed : AppEventForgetCancelled);
}

void forget_on_enter(void* context) {
    auto* app = static_cast<MatterSettings*>(context);
    // The order of the labels sets the button numbers that forget_dialog_callback tests: "Forget"
    // is 0 and "Cancel" is 1.
    const SettingsConfirmContent content = {"Forget\npairings?", "Forget pairings?", nullptr, "Forget", "Cancel", 1};
    settings_confirm_pair_show(&app->frame, &data_of<ForgetConfirmSceneData>(app, SceneIdForgetConfirm)->dialog,
                               &content, forget_dialog_callback, app);
    ORVO_LOG_I(TAG, "Asking: Forget pairings?");
}

bool forget_on_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<MatterSettings*>(context);
    // Back is left unhandled on purpose of the stack: this scene is opened only from the main
    // menu, so the scene manager's default return has the same effect as "Cancel".
    if(event->type != SceneManagerEventTypeCustom) return false;
    if(handle_app_event(app, event->event)) return true;
    if(event->event == AppEventForgetCancelled) {
        scene_manager_previous_scene(app->frame.scene_manager);
        return true;
    }
    if(event->event != AppEventForgetConfirmed) return false;
    // Blocks for up to 20 seconds. On success the dialog stays up, since the reset was requested
    // with an automatic reboot; on failure the wrecked scene takes its place.
    const MatterStatus status =
        matter_factory_reset_timed(app->matter, MatterRebootAutomatically, MATTER_SETTINGS_REQUEST_TIMEOUT_MS);
    if(status == MatterStatusOk) {
        ORVO_LOG_I(TAG, "Every pairing forgotten: the device reboots");
    } else {
        ORVO_LOG_E(TAG, "Forgetting the pairings failed: %u", unsigned(status));
        scene_manager_replace_current_scene(app->frame.scene_manager, SceneIdWrecked);
    }
    return true;
}

void forget_on_exit(void* context) {
    auto* app = static_cast<MatterSettings*>(context);
    settings_dialog_pair_free(&app->frame, &data_of<ForgetConfirmSceneData>(app, SceneIdForgetConfirm)->dialog);
}

const Scene kMain = {main_on_enter, main_on_exit, main_on_event, sizeof(MainSceneData)};
const Scene kPairing = {pairing_on_enter, pairing_on_exit, pairing_on_event, sizeof(PairingSceneData)};
const Scene kCommissionStart = status_scene_row<SceneIdCommissionStart>();
const Scene kCommissionDone = status_scene_row<SceneIdCommissionDone>();
const Scene kCommissionFail = status_scene_row<SceneIdCommissionFail>();
const Scene kWrecked = status_scene_row<SceneIdWrecked>();
const Scene kForgetConfirm = {forget_on_enter, forget_on_exit, forget_on_event, sizeof(ForgetConfirmSceneData)};
// A Scene row holds no id, so its position is the id: the order here must be that of the SceneId
// values.
const SceneArray matter_scenes[SceneIdCount] = {&kMain,           &kPairing, &kCommissionStart, &kCommissionDone,
                                                &kCommissionFail, &kWrecked, &kForgetConfirm};

const SettingsFrameConfig kConfig = {TAG, 8, 8, "SETTINGS", "SMART HOME", matter_scenes, SceneIdCount, true};

MatterStatusAck* open_status_ack() {
    // Made the first time the application runs and kept for every later run (memory only).
    if(!orvo_record_exists(RECORD_MATTER_SETTINGS_STATUS_ACK)) {
        auto* ack = static_cast<MatterStatusAck*>(orvo_malloc(sizeof(MatterStatusAck)));
        // A zero time means nothing has been seen yet, so any outcome with a later time is shown
        // on the first run.
        memset(ack, 0, sizeof(*ack));
        orvo_record_create(RECORD_MATTER_SETTINGS_STATUS_ACK, ack);
    }
    return static_cast<MatterStatusAck*>(orvo_record_open(RECORD_MATTER_SETTINGS_STATUS_ACK));
}

// Builds the stack from the bottom: the main menu goes first, so that Back from a status scene on
// top finds it. If the fabrics cannot be read, the wrecked scene stands alone.
void matter_settings_set_initial_scenes(MatterSettings* app) {
    MatterCommissionedFabrics fabrics{};
    if(get_fabrics(app, &fabrics) != MatterStatusOk) {
        scene_manager_next_scene(app->frame.scene_manager, SceneIdWrecked);
        return;
    }
    scene_manager_next_scene(app->frame.scene_manager, SceneIdMain);
    // A commissioning still under way is shown whether or not it was acknowledged, as the user has
    // to see the current progress.
    if(fabrics.last_status == MatterCommissioningStatusStarted) {
        scene_manager_next_scene(app->frame.scene_manager, SceneIdCommissionStart);
    }
    // Only an outcome later than the last acknowledgement is shown. With 11500 stored, one from
    // 10000 is skipped and one from 13000 opens its scene.
    if(fabrics.last_status_at > app->status_ack->user_knowledge_timestamp) {
        if(fabrics.last_status == MatterCommissioningStatusComplete) {
            scene_manager_next_scene(app->frame.scene_manager, SceneIdCommissionDone);
        } else if(fabrics.last_status == MatterCommissioningStatusFailed) {
            scene_manager_next_scene(app->frame.scene_manager, SceneIdCommissionFail);
        }
    }
}

MatterSettings* matter_settings_alloc() {
    auto* app = static_cast<MatterSettings*>(orvo_malloc(sizeof(MatterSettings)));
    app->matter = static_cast<Matter*>(orvo_record_open(RECORD_MATTER));
    app->status_lights = static_cast<StatusLights*>(orvo_record_open(RECORD_STATUS_LIGHTS));
    app->brightness_control = static_cast<BrightnessControl*>(orvo_record_open(RECORD_BRIGHTNESS_CONTROL));
    app->wifi = static_cast<Wifi*>(orvo_record_open(RECORD_WIFI));
    app->status_ack = open_status_ack();
    // Needs the records opened above, because scenes use them as soon as they are entered, and has
    // to precede the subscription, whose handler sends through the frame from another thread.
    settings_frame_init(&app->frame, &kConfig, app);
    app->matter_subscription =
        orvo_pubsub_subscribe(matter_get_pubsub(app->matter), matter_settings_handle_matter_event, app);
    // Runs after subscribing, so a status that changes while the last one is being read still
    // arrives as an event.
    matter_settings_set_initial_scenes(app);
    return app;
}

void matter_settings_free(MatterSettings* app) {
    orvo_check(app);
    // Unsubscribing comes first, so that no message is sent into a frame being torn down. The
    // records are closed only after the frame, as the scenes' exit handlers use the lights, the
    // brightness control and the acknowledgement.
    orvo_pubsub_unsubscribe(matter_get_pubsub(app->matter), app->matter_subscription);
    settings_frame_deinit(&app->frame);
    orvo_record_close(RECORD_MATTER_SETTINGS_STATUS_ACK);
    orvo_record_close(RECORD_WIFI);
    orvo_record_close(RECORD_BRIGHTNESS_CONTROL);
    orvo_record_close(RECORD_STATUS_LIGHTS);
    orvo_record_close(RECORD_MATTER);
    orvo_free(app);
}

void describe(SettingsAppDescriptor* descriptor) {
    orvo_string_set_str(descriptor->front_title, "Smart home");
    orvo_string_set_str(descriptor->back_title, "Smart home");
    orvo_string_set_str(descriptor->front_icon, "/ext/apps_assets/matter_settings/images/house_front_8x8.image");
    orvo_string_set_str(descriptor->back_icon, "/ext/apps_assets/matter_settings/images/house_back_11x11.image");
}

} // namespace

extern "C" {

void matter_settings_acknowledge_status(MatterStatusAck* ack) {
    orvo_check(ack);
    // The 500 ms margin keeps an outcome that arrived just before leaving from being taken as
    // seen: leaving at 12000 stores 11500, so an outcome from 11700 is still shown at the next
    // start.
    ack->user_knowledge_timestamp = uint64_t(orvo_hal_rtc_get_timestamp_ms() - 500);
}

int32_t matter_settings_entry(void* arg) {
    // With an argument the call is only a query: it fills in the titles and icons of the given
    // descriptor and returns without opening records or scenes.
    if(arg) {
        describe(static_cast<SettingsAppDescriptor*>(arg));
        return 0;
    }
    MatterSettings* app = matter_settings_alloc();
    settings_frame_run(&app->frame, true);
    matter_settings_free(app);
    return 0;
}

} // extern "C"
