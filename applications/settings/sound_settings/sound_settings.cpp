// Sound settings application: one scene with the volume slider on both displays.
#include "sound_settings.h"
#include "slider_view.h"
#include "volume_model.h"

#include <app_desc.h>
#include <audio.h>
#include <settings_frame.h>

#include <core/check.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/record.h>

#include <atomic>

// Shows the volume on two sliders, or fills the menu's descriptor when the entry gets an argument.
// A step on the front slider is stored in an atomic on the GUI thread and posted as an event; the
// application thread then sets it through the volume model and plays the sound. Changes reported
// by the audio service arrive as another event, and the handler reads the volume back and moves
// the sliders unless the reading is already known. Slider access on the application thread needs
// the GUI lock.
#define TAG "SoundSettings"

namespace {

enum : uint32_t {
    AppEventAboutToExit = SETTINGS_FRAME_EVENT_ABOUT_TO_EXIT,
    SceneEventVolumeChanged = 1,
    SceneEventBackPressed = 2,
    SceneEventVolumeChangedExternally = 3,
};

enum : uint32_t {
    SceneIdMain = 0,
    SceneIdCount
};

struct SoundSettings {
    SettingsFrame frame;
    // Used here for the confirmation sound; the volume goes through the model, which opens the
    // audio record for itself.
    Audio* audio;
    VolumeModel* model;
};

struct SettingsSceneSound {
    SliderView* front_slider;
    SliderView* back_slider;
    // The value the sliders show, written by the GUI thread on a key step and by the application
    // thread on an outside change.
    std::atomic<uint8_t> volume;
    uint8_t applied; // the volume this scene set last (application thread only)
};

// Each row is a level as text and the image used from that level up: 1 to 99 share the second
// image, and 0 has its own.
constexpr const char* kFrontLevels[][2] = {
    {"100", "/ext/apps_assets/sound_settings/images/speaker_front_100_8x8.image"},
    {"1", "/ext/apps_assets/sound_settings/images/speaker_front_50_8x8.image"},
    {"0", "/ext/apps_assets/sound_settings/images/speaker_front_mute_8x8.image"},
};
constexpr const char* kBackLevels[][2] = {
    {"100", "/ext/apps_assets/sound_settings/images/speaker_back_100_11x11.image"},
    {"1", "/ext/apps_assets/sound_settings/images/speaker_back_50_11x11.image"},
    {"0", "/ext/apps_assets/sound_settings/images/speaker_back_mute_11x11.image"},
};

SettingsSceneSound* scene_data(SoundSettings* app) {
    return static_cast<SettingsSceneSound*>(scene_manager_get_scene_data(app->frame.scene_manager, SceneIdMain));
}

bool sound_settings_send_custom_event(SoundSettings* app, uint32_t event) {
    return settings_frame_send_custom_event(&app->frame, event);
}

// GUI thread: OK and Start leave like Back.
bool scene_main_input_callback(const InputEvent* event, void* context) {
    if(event->type != InputTypeShort || (event->key != InputKeyOk && event->key != InputKeyStart)) return false;
    sound_settings_send_custom_event(static_cast<SoundSettings*>(context), SceneEventBackPressed);
    return true;
}

// GUI thread.
void scene_main_slider_view_callback(int32_t value, void* context) {
    auto* app = static_cast<SoundSettings*>(context);
    // The value is stored before the event is posted, so the handler finds it. Quick steps may
    // merge: if 55 and 60 are stored before the first event is handled, both events apply 60.
    scene_data(app)->volume.store(uint8_t(value), std::memory_order_release);
    sound_settings_send_custom_event(app, SceneEventVolumeChanged);
}

// Audio service's thread.
void volume_changed_callback(void* context) {
    // Just posts; the volume is read later on the application thread.
    sound_settings_send_custom_event(static_cast<SoundSettings*>(context), SceneEventVolumeChangedExternally);
}

SliderView* make_slider(Widget* parent, uint8_t value, const char* const (*levels)[2]) {
    SliderView* slider = slider_view_alloc(parent);
    slider_view_set_range(slider, 0, 100);
    slider_view_set_step(slider, SOUND_SETTINGS_STEP);
    slider_view_set_value(slider, value);
    slider_view_set_suffix(slider, "%");
    // The pointer carries no length, so the 3 must match the rows of both level tables.
    for(size_t i = 0; i < 3; i++) slider_view_add_level_image(slider, atoi(levels[i][0]), levels[i][1]);
    return slider;
}

void scene_main_on_enter(void* context) {
    auto* app = static_cast<SoundSettings*>(context);
    SettingsSceneSound* data = scene_data(app);
    const uint8_t volume = volume_model_get(app->model);
    data->volume.store(volume);
    data->applied = volume;
    gui_lock(app->frame.gui);
    gui_layer_add_input_callback(gui_get_layer(app->frame.gui, GuiLayerIdMain), scene_main_input_callback, app);
    data->front_slider = make_slider(app->frame.front_scene_window, volume, kFrontLevels);
    slider_view_set_bar_gradient(data->front_slider, color_hex_to_rgb(0x104224), color_hex_to_rgb(0x16A34A));
    // The back slider gets no callback, so a key that moves both sliders is applied and heard
    // once.
    slider_view_set_callback(data->front_slider, scene_main_slider_view_callback, app);
    data->back_slider = make_slider(app->frame.back_scene_window, volume, kBackLevels);
    gui_unlock(app->frame.gui);
    volume_model_set_callback(app->model, volume_changed_callback, app);
}

bool scene_main_on_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<SoundSettings*>(context);
    SettingsSceneSound* data = scene_data(app);
    if(event->type == SceneManagerEventTypeBack) {
        desktop_replace_current_app(app->frame.desktop, "settings_menu", SOUND_SETTINGS_APPID);
        // False leaves the event unhandled here, so the scene manager goes on with its own Back
        // handling.
        return false;
    }
    if(event->type != SceneManagerEventTypeCustom) return false;
    switch(event->event) {
    case SceneEventVolumeChanged: {
        const uint8_t volume = data->volume.load(std::memory_order_acquire);
        volume_model_set(app->model, volume);
        // The service's report of this change is handled as an event on this same thread, so it
        // meets the new value here. A multiple of 5 survives the trip through the float: 35 is set
        // as 0.35 and read back as 35.
        data->applied = volume;
        ORVO_LOG_I(TAG, "Volume set: %u%%", unsigned(volume));
        audio_play_file(app->audio, SOUND_SETTINGS_VOLUME_SOUND);
        return true;
    }
    case SceneEventBackPressed:
        scene_manager_handle_back_event(app->frame.scene_manager);
        return true;
    case SceneEventVolumeChangedExternally: {
        // The service also reports the changes this scene made: those, and a reading that matches
        // what the sliders show, change nothing (else a report of the previous step could undo a
        // step the owner made meanwhile).
        const uint8_t volume = volume_model_get(app->model);
        // Say 55 was applied and the user has already stepped to 60 when the report of 55 is
        // handled: the reading 55 equals applied, so the sliders keep 60.
        if(volume == data->applied || volume == data->volume.load(std::memory_order_acquire)) return true;
        data->volume.store(volume, std::memory_order_release);
        gui_lock(app->frame.gui);
        slider_view_set_value(data->front_slider, volume);
        slider_view_set_value(data->back_slider, volume);
        gui_unlock(app->frame.gui);
        ORVO_LOG_I(TAG, "Volume changed elsewhere: %u%%", unsigned(volume));
        return true;
    }
    default:
        return false;
    }
}

void scene_main_on_exit(void* context) {
    auto* app = static_cast<SoundSettings*>(context);
    SettingsSceneSound* data = scene_data(app);
    // Ends the service's reports before the sliders they would move are freed.
    volume_model_set_callback(app->model, nullptr, nullptr);
    gui_lock(app->frame.gui);
    gui_layer_remove_input_callback(gui_get_layer(app->frame.gui, GuiLayerIdMain), scene_main_input_callback);
    slider_view_free(data->front_slider);
    slider_view_free(data->back_slider);
    data->front_slider = data->back_slider = nullptr;
    gui_unlock(app->frame.gui);
}

// The fields go by position: enter, exit, event, then the size of the data that scene_data casts
// to.
const Scene sound_scene_main = {scene_main_on_enter, scene_main_on_exit, scene_main_on_event, sizeof(SettingsSceneSound)};
const SceneArray sound_settings_scenes[SceneIdCount] = {&sound_scene_main};

const SettingsFrameConfig kConfig = {TAG, 8, 8, "SETTINGS", "SOUND", sound_settings_scenes, SceneIdCount, true};

SoundSettings* sound_settings_alloc() {
    auto* app = static_cast<SoundSettings*>(orvo_malloc(sizeof(SoundSettings)));
    app->audio = static_cast<Audio*>(orvo_record_open(RECORD_AUDIO));
    // Needed before the scene is entered, because scene_main_on_enter reads the volume from it.
    app->model = volume_model_alloc();
    settings_frame_init(&app->frame, &kConfig, app);
    scene_manager_next_scene(app->frame.scene_manager, SceneIdMain);
    return app;
}

void sound_settings_free(SoundSettings* app) {
    orvo_check(app);
    // The frame goes first, since the scene's exit handler still uses the model.
    settings_frame_deinit(&app->frame);
    volume_model_free(app->model);
    orvo_record_close(RECORD_AUDIO);
    orvo_free(app);
}

void describe(SettingsAppDescriptor* descriptor) {
    orvo_string_set_str(descriptor->front_title, "Sound");
    orvo_string_set_str(descriptor->back_title, "Sound");
    // A short-lived model is enough to put the current volume, such as "45%", beside the menu
    // entry.
    VolumeModel* model = volume_model_alloc();
    volume_model_format(model, descriptor->menu_extra);
    volume_model_free(model);
    orvo_string_set_str(descriptor->front_icon, "/ext/apps_assets/sound_settings/images/speaker_front_8x8.image");
    orvo_string_set_str(descriptor->back_icon, "/ext/apps_assets/sound_settings/images/speaker_back_100_11x11.image");
}

} // namespace

extern "C" int32_t sound_settings_entry(void* arg) {
    if(arg) {
        describe(static_cast<SettingsAppDescriptor*>(arg));
        return 0;
    }
    SoundSettings* app = sound_settings_alloc();
    settings_frame_run(&app->frame, true);
    sound_settings_free(app);
    return 0;
}
