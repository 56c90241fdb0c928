// The frame every settings application shares: an event loop owned by the application thread, an
// input queue for the short Back presses the layer's key hook forwards, a custom-event queue, a
// scene manager over the application's scene table, the records "desktop" and "gui" (and the two
// display records), and the windows: `front_scene_window` on the front display and, on the back
// display, a column with the navigation bar on top and `back_scene_window` below it.
//
// Threads: the key hook and widget callbacks run on the GUI thread, state and pub/sub callbacks on
// the services' threads; they only put items into the two queues. Every put from another thread
// waits at most SETTINGS_FRAME_PUT_TIMEOUT_MS and drops the item with a log line when the queue
// stays full, so no GUI or service thread ever waits on an application that may be waiting on it.
#pragma once

#include <desktop.h>
#include <dialog.h>
#include <flex.h>
#include <gui.h>
#include <scene_manager.h>
#include <status_view.h>

#include <core/pubsub.h>

#include <core/event_loop.h>
#include <core/message_queue.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The longest a thread other than the application's waits for room in one of the queues. */
#define SETTINGS_FRAME_PUT_TIMEOUT_MS 10u
#define SETTINGS_FRAME_NAV_BAR_IMAGE "/ext/apps_assets/settings/images/settings_back_12x12.image"
#define SETTINGS_FRAME_NAV_BAR_HEIGHT 16

/** Custom event 0 of the applications with their own thread-signal handler. */
#define SETTINGS_FRAME_EVENT_ABOUT_TO_EXIT 0u

typedef struct {
    const char* tag; /**< log tag of the application */
    uint32_t input_queue_size;
    uint32_t event_queue_size;
    const char* header_text; /**< NULL: none */
    const char* first_location;
    const SceneArray* scenes;
    uint32_t scene_count;
    bool open_displays; /**< open "front_display" and "back_display" for the run */
    /** Non-NULL: called (application thread, with the scene context) for a short Back that no scene
     * takes and that leaves no previous scene. */
    void (*back_out)(void* scene_context);
} SettingsFrameConfig;

typedef struct {
    OrvoEventLoop* event_loop;
    OrvoMessageQueue* input_queue;
    OrvoMessageQueue* event_queue;
    SceneManager* scene_manager;
    Desktop* desktop;
    Gui* gui;
    void* front_display;
    void* back_display;
    Widget* front_scene_window;
    FlexLayout* back_container;
    NavBar* back_nav_bar;
    Widget* back_scene_window;
    const SettingsFrameConfig* config;
    void* scene_context;
} SettingsFrame;

/** Builds the frame in `frame` (zero-filled by the caller); `scene_context` is what every scene
 * handler receives (the application object). Enters no scene yet. */
void settings_frame_init(SettingsFrame* frame, const SettingsFrameConfig* config, void* scene_context);

/** Frees the scene manager (leaving the current scene), the windows, the records, the queues and
 * the event loop, in that order. */
void settings_frame_deinit(SettingsFrame* frame);

/** Runs the event loop until it is stopped; with `own_signal_handler` the thread's signal callback
 * is settings_frame_thread_signal_callback for the run. The signal callback is removed after. */
void settings_frame_run(SettingsFrame* frame, bool own_signal_handler);

/** Puts one custom event, waiting at most SETTINGS_FRAME_PUT_TIMEOUT_MS; a full queue drops it with
 * "Deadlock avoided, event dropped" (Warn) and gives false. Any thread. */
bool settings_frame_send_custom_event(SettingsFrame* frame, uint32_t event);

/** The layer's key hook (GUI thread): forwards a short Back, consumed; nothing else. */
bool settings_frame_gui_input_callback(const InputEvent* event, void* context);

/** OrvoSignalExit stops the loop, OrvoSignalAboutToExit sends custom event 0; both true. */
bool settings_frame_thread_signal_callback(uint32_t signal, void* arg, void* context);

/** Navigation locations on the back display, each under the GUI lock. */
void settings_frame_push_location(SettingsFrame* frame, const char* name);
void settings_frame_pop_location(SettingsFrame* frame);
void settings_frame_show_nav_bar(SettingsFrame* frame, bool show);

/** The low-battery screen the update paths share: what each display says. */
typedef struct {
    const char* front_image_path;
    const char* front_text;
    const char* back_primary_text;
    const char* back_auxiliary_text;
} SettingsLowBatteryPreset;

#define SETTINGS_LOW_BATTERY_BACK_IMAGE "/ext/apps_assets/shared/images/error_back_11x11.image"

/** A power event that is not wanted. */
#define SETTINGS_POWER_EVENT_NONE UINT32_MAX

/** Power events turned into custom events (or SETTINGS_POWER_EVENT_NONE), posted from the power service's thread
 * with the frame's bounded put. */
typedef struct {
    SettingsFrame* frame;
    uint32_t on_charge; /**< PowerEventChargeAmountUpdate */
    uint32_t on_usb; /**< PowerEventUsbConnectionStateUpdate */
    OrvoPubSubSubscription* subscription;
} SettingsPowerEvents;

/** `power` is the "power" record (a Power*). */
void settings_power_events_subscribe(SettingsPowerEvents* events, SettingsFrame* frame, void* power, uint32_t on_charge,
                                     uint32_t on_usb);
void settings_power_events_unsubscribe(SettingsPowerEvents* events, void* power);

/** Under the GUI lock: both status views of the low-battery screen in the scene windows. */
void settings_low_battery_alloc(SettingsFrame* frame, StatusView** front, StatusView** back);
/** Shows presets[0] with USB power connected, presets[1] without; the back always has the error icon. */
void settings_low_battery_apply(SettingsFrame* frame, StatusView* front, StatusView* back,
                                const SettingsLowBatteryPreset presets[2], bool usb_connected);
void settings_status_views_free(SettingsFrame* frame, StatusView** front, StatusView** back);

#ifdef __cplusplus
}
#endif
