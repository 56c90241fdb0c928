// Brightness settings application: one scene, the mode selector and the level on both displays.
#include "brightness_settings.h"
#include "brightness_model.h"

#include <app_desc.h>
#include <settings_frame.h>
#include <status_lights.h>
#include <var_item_list.h>

#include <core/check.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/record.h>

#include <atomic>

// Runs a one-scene application, or, given a descriptor, only fills in the settings menu's entry. A
// user's edit is stored in the scene's atomics on the GUI thread and announced by a custom event;
// the application thread then writes it to the model. A change from elsewhere goes the other way:
// the model's callback queues one event, and the application thread reads the control again and
// updates both lists. The last applied mode and level tell the two directions apart, so the scene
// does not react to its own changes.
#define TAG "BrightnessSettings"

namespace {

enum : uint32_t {
    AppEventAboutToExit = SETTINGS_FRAME_EVENT_ABOUT_TO_EXIT,
    SceneEventModeChanged = 1,
    SceneEventBrightnessChanged = 2,
    SceneEventDataChangedExternally = 3,
};

enum : uint32_t {
    SceneIdMain = 0,
    SceneIdCount
};
// Indices into VarItemListContainer::items; the last one gives the array its size.
enum {
    VarItemListIdMode = 0,
    VarItemListIdBrightness = 1,
    VarItemListIdCount
};

// Indexed by BrightnessMode, and the selector's value is stored as the mode unchanged, so the
// order must match the enum: 0 Manual, 1 Auto.
const char* brightness_mode_names[] = {"Manual", "Auto"};

struct BrightnessSettings {
    SettingsFrame frame;
    StatusLights* status_lights;
    BrightnessModel* model;
};

// The items are created by the list and are not freed separately; on_exit frees the list and
// clears the pointers.
struct VarItemListContainer {
    VarItemList* list;
    VarItem* items[VarItemListIdCount];
};

// Shared by the GUI thread, the brightness control's thread and the application thread. The
// atomics carry values between them, while the widget pointers are used on the GUI thread or under
// the GUI lock.
struct SettingsSceneBrightness {
    VarItemListContainer front_container;
    VarItemListContainer back_container;
    std::atomic<uint8_t> mode;
    std::atomic<uint8_t> brightness;
    std::atomic<bool> external_pending; // one "changed elsewhere" event in the queue at a time
    BrightnessMode applied_mode; // what this scene set last (application thread only)
    uint8_t applied_level;
};

// The scene manager holds this block, so callbacks receive the application and look the data up
// from there.
SettingsSceneBrightness* scene_data(BrightnessSettings* app) {
    return static_cast<SettingsSceneBrightness*>(scene_manager_get_scene_data(app->frame.scene_manager, SceneIdMain));
}

BrightnessMode stored_mode(SettingsSceneBrightness* data) {
    return BrightnessMode(data->mode.load(std::memory_order_acquire));
}

// GUI thread or GUI lock.
void scene_main_filter_items(SettingsSceneBrightness* data) {
    // The level can be edited only in manual mode, so its item is hidden on both displays in
    // automatic mode.
    const bool manual = stored_mode(data) == BrightnessModeManual;
    for(VarItemListContainer* c : {&data->front_container, &data->back_container})
        widget_set_visible(var_item_get_base(c->items[VarItemListIdBrightness]), manual);
}

// GUI thread.
void scene_main_mode_changed_callback(VarItem* item, void* context) {
    auto* app = static_cast<BrightnessSettings*>(context);
    SettingsSceneBrightness* data = scene_data(app);
    // Stored before the two calls below, because the filter and the event's handler both read the
    // mode from here.
    data->mode.store(uint8_t(var_item_get_value(item)), std::memory_order_release);
    scene_main_filter_items(data);
    settings_frame_send_custom_event(&app->frame, SceneEventModeChanged);
}

// GUI thread.
void scene_main_changed_callback(VarItem* item, void* context) {
    auto* app = static_cast<BrightnessSettings*>(context);
    // The event carries no level; its handler reads the latest one. With quick steps to 55 and 60,
    // both events may find 60 and write it twice, which does no harm.
    scene_data(app)->brightness.store(uint8_t(var_item_get_value(item)), std::memory_order_release);
    settings_frame_send_custom_event(&app->frame, SceneEventBrightnessChanged);
}

// The brightness control's thread (and once on the application thread when subscribing): only
// compares and queues; while one such event waits, later changes are read by it.
void brightness_changed_callback(BrightnessMode mode, uint8_t level, void* context) {
    auto* app = static_cast<BrightnessSettings*>(context);
    SettingsSceneBrightness* data = scene_data(app);
    // Compares with what the user last selected, so the report made on subscribing, or one that
    // matches the selection, queues nothing.
    if(mode == stored_mode(data) && level == data->brightness.load(std::memory_order_acquire)) return;
    // exchange returns the previous value: true means an event is already waiting, and its handler
    // will read the newest state anyway.
    if(data->external_pending.exchange(true)) return;
    // If the event cannot be queued, no handler will clear the flag, so it is cleared here;
    // otherwise all later outside changes would be ignored.
    if(!settings_frame_send_custom_event(&app->frame, SceneEventDataChangedExternally))
        data->external_pending.store(false);
}

// A null context builds a list without callbacks. The back list is made that way, so only the
// front list reports edits.
void scene_main_fill_var_item_list(VarItemListContainer* c, SettingsSceneBrightness* data, void* context) {
    c->items[VarItemListIdMode] =
        var_item_list_add_selector(c->list, "Mode", nullptr, brightness_mode_names, 2,
                                   context ? scene_main_mode_changed_callback : nullptr, context);
    var_item_set_value(c->items[VarItemListIdMode], data->mode.load());
    // Created in automatic mode too, since the filter and the value updates expect both items to
    // exist; the caller hides it afterwards.
    c->items[VarItemListIdBrightness] = var_item_list_add_spinbox(
        c->list, "Level", "%", 0, 100, 5, context ? scene_main_changed_callback : nullptr, context);
    var_item_set_value(c->items[VarItemListIdBrightness], data->brightness.load());
}

// The caller stores the new mode and level and takes the GUI lock first.
void update_var_item_values(VarItemListContainer* c, SettingsSceneBrightness* data) {
    var_item_set_value(c->items[VarItemListIdMode], data->mode.load());
    if(stored_mode(data) == BrightnessModeAuto) {
        // The level item is about to disappear: an open editor moves to the mode item.
        if(var_item_list_exit_edit_mode(c->list, false)) {
            var_item_list_enter_edit_mode(c->list, c->items[VarItemListIdMode]);
        } else {
            // No editor was open, so moving the focus is enough to keep it off the item being
            // hidden.
            var_item_focus(c->items[VarItemListIdMode]);
        }
    } else {
        var_item_set_value(c->items[VarItemListIdBrightness], data->brightness.load());
    }
}

void scene_main_on_enter(void* context) {
    auto* app = static_cast<BrightnessSettings*>(context);
    SettingsSceneBrightness* data = scene_data(app);
    // Loaded before the lists are built, because filling them reads these values.
    data->mode.store(brightness_model_get_mode(app->model));
    data->brightness.store(brightness_model_get(app->model));
    data->external_pending.store(false);
    // What the control reports at the start counts as already applied, so an event that finds it
    // unchanged does nothing.
    data->applied_mode = stored_mode(data);
    data->applied_level = data->brightness.load();
    gui_lock(app->frame.gui);
    data->front_container.list = var_item_list_alloc(app->frame.front_scene_window);
    data->back_container.list = var_item_list_alloc(app->frame.back_scene_window);
    scene_main_fill_var_item_list(&data->front_container, data, app);
    scene_main_fill_var_item_list(&data->back_container, data, nullptr);
    scene_main_filter_items(data);
    widget_set_scrollbar_enabled(var_item_list_get_base(data->front_container.list), true);
    widget_set_scrollbar_enabled(var_item_list_get_base(data->back_container.list), true);
    gui_unlock(app->frame.gui);
    status_lights_run_preset(app->status_lights, StatusLightsPresetStaticColor, color_hex_to_rgb(0xFFFFFF));
    // Comes last: the callback may run at once and needs the scene data filled in. Its first
    // report normally equals the values loaded above and is dropped.
    brightness_model_set_callback(app->model, brightness_changed_callback, app);
}

bool scene_main_on_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<BrightnessSettings*>(context);
    SettingsSceneBrightness* data = scene_data(app);
    if(event->type == SceneManagerEventTypeBack) {
        // Passes this application's own id to the settings menu as the argument.
        desktop_replace_current_app(app->frame.desktop, "settings_menu", BRIGHTNESS_SETTINGS_APPID);
        return false;
    }
    if(event->type != SceneManagerEventTypeCustom) return false;
    switch(event->event) {
    case SceneEventModeChanged:
        // Recorded so that the control's report of this very change is recognised as the scene's
        // own.
        data->applied_mode = stored_mode(data);
        data->applied_level = data->brightness.load();
        if(stored_mode(data) == BrightnessModeAuto) {
            brightness_model_set_auto_mode(app->model);
            ORVO_LOG_I(TAG, "Mode set: Auto");
        } else {
            // Switching to manual applies the level held by the scene: with 40 stored, the control
            // is set to a fixed 40.
            brightness_model_set(app->model, data->brightness.load());
            ORVO_LOG_I(TAG, "Mode set: Manual, %u%%", unsigned(data->brightness.load()));
        }
        return true;
    case SceneEventBrightnessChanged:
        // A level event implies manual mode, since the level item is hidden otherwise and setting
        // a level makes the control manual.
        data->applied_mode = BrightnessModeManual;
        data->applied_level = data->brightness.load();
        brightness_model_set(app->model, data->brightness.load());
        ORVO_LOG_I(TAG, "Level set: %u%%", unsigned(data->brightness.load()));
        return true;
    case SceneEventDataChangedExternally: {
        // Cleared before the control is read: a change arriving after the reading can then queue a
        // new event. Cleared afterwards, a change in between would be lost.
        data->external_pending.store(false);
        // The control also reports the changes this scene made: a reading equal to what this scene
        // set last changes nothing (else the report of an earlier step could undo a later one).
        const BrightnessMode mode = brightness_model_get_mode(app->model);
        const uint8_t level = brightness_model_get(app->model);
        // Example: the scene applied 55 and the user has already moved on to 60. The report of 55
        // equals applied_level, so the stored 60 is not overwritten. In automatic mode only the
        // mode is compared, and a differing level is ignored.
        if(mode == data->applied_mode && (mode == BrightnessModeAuto || level == data->applied_level)) return true;
        // The atomics are set before the widgets, since update_var_item_values and the filter take
        // their values from them.
        data->mode.store(mode);
        data->brightness.store(level);
        data->applied_mode = mode;
        data->applied_level = level;
        gui_lock(app->frame.gui);
        update_var_item_values(&data->front_container, data);
        update_var_item_values(&data->back_container, data);
        scene_main_filter_items(data);
        gui_unlock(app->frame.gui);
        ORVO_LOG_I(TAG, "Changed elsewhere: %s, %u%%", brightness_mode_names[data->mode.load()],
                   unsigned(data->brightness.load()));
        return true;
    }
    default:
        return false;
    }
}

void scene_main_on_exit(void* context) {
    auto* app = static_cast<BrightnessSettings*>(context);
    SettingsSceneBrightness* data = scene_data(app);
    // The callback works on the scene data, so it is removed before anything there is taken down.
    brightness_model_set_callback(app->model, nullptr, nullptr);
    // The GUI thread uses these widgets, so the lists are freed and their pointers cleared under
    // one hold of the lock.
    gui_lock(app->frame.gui);
    var_item_list_free(data->front_container.list);
    var_item_list_free(data->back_container.list);
    data->front_container = {};
    data->back_container = {};
    gui_unlock(app->frame.gui);
    status_lights_run_preset(app->status_lights, StatusLightsPresetOff, color_hex_to_rgb(0x000000));
}

// The size tells the scene manager how large the block returned by scene_data has to be.
const Scene brightness_scene_main = {scene_main_on_enter, scene_main_on_exit, scene_main_on_event,
                                     sizeof(SettingsSceneBrightness)};
// The position in the array is the scene's id, so it must follow the SceneId enum.
const SceneArray brightness_settings_scenes[SceneIdCount] = {&brightness_scene_main};

const SettingsFrameConfig kConfig = {TAG,          8,   8, "SETTINGS", "BRIGHTNESS", brightness_settings_scenes,
                                     SceneIdCount, true};

BrightnessSettings* brightness_settings_alloc() {
    auto* app = static_cast<BrightnessSettings*>(orvo_malloc(sizeof(BrightnessSettings)));
    app->status_lights = static_cast<StatusLights*>(orvo_record_open(RECORD_STATUS_LIGHTS));
    // The model and the status lights are ready before the scene is started, because on_enter uses
    // both.
    app->model = brightness_model_alloc();
    settings_frame_init(&app->frame, &kConfig, app);
    scene_manager_next_scene(app->frame.scene_manager, SceneIdMain);
    return app;
}

void brightness_settings_free(BrightnessSettings* app) {
    orvo_check(app);
    // The frame goes first, while the model and the status lights still exist, as the scene's
    // on_exit needs both.
    settings_frame_deinit(&app->frame);
    brightness_model_free(app->model);
    orvo_record_close(RECORD_STATUS_LIGHTS);
    orvo_free(app);
}

void describe(SettingsAppDescriptor* descriptor) {
    orvo_string_set_str(descriptor->front_title, "Brightness");
    orvo_string_set_str(descriptor->back_title, "Brightness");
    // A model made just for this text, "Auto" or a level such as "60%". It sets no callback, so it
    // never subscribes.
    BrightnessModel* model = brightness_model_alloc();
    brightness_model_format(model, descriptor->menu_extra);
    brightness_model_free(model);
    orvo_string_set_str(descriptor->front_icon, "/ext/apps_assets/brightness_settings/images/sun_front_8x8.image");
    orvo_string_set_str(descriptor->back_icon, "/ext/apps_assets/brightness_settings/images/sun_back_11x11.image");
}

} // namespace

extern "C" int32_t brightness_settings_entry(void* arg) {
    // A non-null argument is taken to be a descriptor to fill in; the function then returns
    // without creating a frame or a scene.
    if(arg) {
        describe(static_cast<SettingsAppDescriptor*>(arg));
        return 0;
    }
    BrightnessSettings* app = brightness_settings_alloc();
    settings_frame_run(&app->frame, true);
    brightness_settings_free(app);
    return 0;
}
