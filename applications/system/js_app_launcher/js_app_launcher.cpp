// "JsAppLauncher": shows and runs one installed JavaScript app. This file holds the requests other
// threads make (start, stop, running-app id), the path mapping of an app's "/ext/data", the
// application's start-up and tear-down, its Back handling and the script console's log lines; the
// scenes are in js_app_launcher_scenes.cpp and js_app_launcher_scene_setup.cpp.
#include "js_app_launcher_internal.h"

#include <apps_menu_control.h>
#include <desktop.h>
#include <input.h>
#include <js_app_registry.h>
#include <js_runner.h>
#include <loader.h>
#include <storage.h>
#include <web_server.h>

#include <toolbox/api_lock.h>
#include <toolbox/path.h>

#include <core/check.h>
#include <core/critical.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/record.h>

#include <cstdio>
#include <cstring>
#include <string>

// Runs one JavaScript application from load to exit around a single event loop. Back keys from the
// GUI thread, custom events and requests from other threads each arrive through their own queue,
// and the loop's callbacks handle them one after another on the launcher thread. Start-up builds
// the queues and the record, loads the app, then builds the views and picks the first scene; a
// failed load still reaches the loop, with the app dropped and the Status scene shown. Stop
// requests and an unhandled Back only stop the loop, and the tear-down runs once the loop has
// returned.
#define TAG JS_APP_LAUNCHER_TAG

namespace {

// A full Back click takes two entries, its press and its short press, so eight entries hold four
// clicks.
constexpr uint32_t kInputQueueSize = 8;
constexpr uint32_t kEventQueueSize = 8;
constexpr uint8_t kInjectedSequenceSource = 1;

constexpr const char* kNavBarImage = "/ext/apps_assets/shared/images/apps_menu_back_12x12.image";

} // namespace

namespace {

// Hands the result to the thread waiting on the request. A message without a call has nobody
// waiting and is dropped here, so handlers may answer unconditionally. The status is written
// before the unlock because the caller may read it as soon as it wakes, and the release comes last
// because the lock lives inside the call.
void api_answer(const JsAppLauncherApiMessage& message, JsAppLauncherStatus status) {
    if(!message.call) return;
    message.call->status = status;
    api_lock_unlock(message.call->lock);
    js_app_launcher_api_call_release(message.call);
}

// Stopping the loop does not end the launcher on the spot: this runs inside a loop callback, so
// the tear-down starts after it returns. The caller's Ok therefore means that the stop was
// accepted, not that the launcher has gone.
void api_handle_stop(JsAppLauncher* launcher, const JsAppLauncherApiMessage& message) {
    orvo_check(message.stop.mode < JsAppLauncherStopModeMax);
    if(message.stop.mode == JsAppLauncherStopModeForget) apps_menu_forget_current_app();
    ORVO_LOG_I(TAG, "Stop requested");
    orvo_event_loop_stop(launcher->event_loop);
    api_answer(message, JsAppLauncherStatusOk);
}

// After a failed load the launcher still runs, showing the status, but js_app is null, so the
// answer is NotRunning rather than an empty identifier.
void api_handle_get_app_id(JsAppLauncher* launcher, const JsAppLauncherApiMessage& message) {
    if(!launcher->js_app) return api_answer(message, JsAppLauncherStatusNotRunning);
    if(message.call) message.call->app_id = launcher->js_app_info.manifest.id;
    api_answer(message, JsAppLauncherStatusOk);
}

using ApiHandler = void (*)(JsAppLauncher*, const JsAppLauncherApiMessage&);
// Indexed by message type, so the entries must keep the order of the enum. The empty first slot
// belongs to the invalid type, which the check in on_api_queue keeps from being called.
const ApiHandler js_app_launcher_api_handlers[JsAppLauncherApiMessageTypeMax] = {
    nullptr,
    api_handle_stop,
    api_handle_get_app_id,
};

void on_api_queue(OrvoEventLoopObject* object, void* context) {
    auto* launcher = static_cast<JsAppLauncher*>(context);
    JsAppLauncherApiMessage message;
    // A zero timeout keeps the loop from blocking: if there is nothing to take, the callback just
    // returns. Each call takes one message.
    if(orvo_message_queue_get(static_cast<OrvoMessageQueue*>(object), &message, 0) != OrvoStatusOk) return;
    orvo_check(message.type > JsAppLauncherApiMessageTypeInvalid && message.type < JsAppLauncherApiMessageTypeMax);
    js_app_launcher_api_handlers[message.type](launcher, message);
}

void on_event_queue(OrvoEventLoopObject* object, void* context) {
    auto* launcher = static_cast<JsAppLauncher*>(context);
    uint32_t event = 0;
    if(orvo_message_queue_get(static_cast<OrvoMessageQueue*>(object), &event, 0) != OrvoStatusOk) return;
    scene_manager_handle_custom_event(launcher->scene_manager, event);
}

// Leaving by Back makes the apps menu forget the app each time, whereas a stop request does so
// only in its Forget mode.
void leave(JsAppLauncher* launcher) {
    apps_menu_forget_current_app();
    orvo_event_loop_stop(launcher->event_loop);
}

void on_input_queue(OrvoEventLoopObject* object, void* context) {
    auto* launcher = static_cast<JsAppLauncher*>(context);
    InputEvent event;
    if(orvo_message_queue_get(static_cast<OrvoMessageQueue*>(object), &event, 0) != OrvoStatusOk) return;
    if(event.type == InputTypePress) {
        // Remembered so that the short press that follows can be matched to it. With press 7
        // recorded, a short press numbered 7 counts as Back; if press 7 went to the previous
        // application, the number here differs and the short press is ignored.
        launcher->input_sequence_num = event.sequence_number;
        return;
    }
    // Only a Back whose press the launcher saw itself (or one injected from the console) counts, not
    // the release of a press that belonged to the application before it.
    if(event.sequence_number != launcher->input_sequence_num && event.sequence_source != kInjectedSequenceSource)
        return;
    // The scenes get Back first; the launcher closes only when the scene manager reports that it
    // was not handled.
    if(!scene_manager_handle_back_event(launcher->scene_manager)) {
        ORVO_LOG_I(TAG, "Left with Back");
        leave(launcher);
    }
}

// GUI thread: Back presses and short presses go to the launcher thread; every other key is left to
// the widgets. The queue is not waited on: with eight Back events unread, one more adds nothing.
bool on_gui_input(const InputEvent* event, void* context) {
    auto* launcher = static_cast<JsAppLauncher*>(context);
    // Long, repeat and release events of Back are passed on too, so only these two types ever
    // reach on_input_queue, and whatever is not a press there is a short press.
    if(event->key != InputKeyBack || (event->type != InputTypePress && event->type != InputTypeShort)) return false;
    if(orvo_message_queue_put(launcher->input_queue, event, 0) != OrvoStatusOk) {
        ORVO_LOG_W(TAG, "Input queue full, Back dropped");
    }
    // Back counts as consumed even when the queue was full, so a dropped event does not reach the
    // widgets instead.
    return true;
}

// ---- application argument and loading ----------------------------------------------------------

// "<id>" or "<id>+": 1 to 33 characters, the identifier part at most 32.
bool parse_argument(const char* argument, std::string& app_id, JsAppLauncherStartMode& mode) {
    const size_t length = strnlen(argument, JS_APP_LAUNCHER_ARGUMENT_SIZE);
    // The extra character leaves room for the plus sign: an identifier of 32 characters with "+"
    // is 33 long and passes. 33 characters without a plus pass here too and are refused by the
    // size test at the end.
    if(length == 0 || length > JS_APP_LAUNCHER_APP_ID_MAX_LEN + 1) return false;
    app_id.assign(argument, length);
    mode = JsAppLauncherStartModeShowMenu;
    // "clock+" gives "clock" in Resume mode, "clock" gives the same identifier in ShowMenu mode. A
    // lone "+" is not stripped, which would leave an empty identifier, but goes to the validity
    // test as it is.
    if(length > 1 && app_id.back() == '+') {
        app_id.pop_back();
        mode = JsAppLauncherStartModeResume;
    }
    return app_id.size() <= JS_APP_LAUNCHER_APP_ID_MAX_LEN && js_app_is_valid_id(app_id.c_str());
}

// A missing schema is no error at this point: an app without settings must still start. Any other
// failure becomes a status that keeps the app from running.
JsAppLauncherShowStatus status_of_settings(JsAppSettingsStorageStatus status) {
    switch(status) {
    case JsAppSettingsStorageStatusOk:
    case JsAppSettingsStorageStatusSchemaMissing:
        return JsAppLauncherShowStatusNone;
    case JsAppSettingsStorageStatusSchemaInvalid:
        return JsAppLauncherShowStatusSettingsSchemaInvalid;
    default:
        return JsAppLauncherShowStatusSettingsStorageFailure;
    }
}

// Fills the launcher step by step and returns at the first failure without undoing the earlier
// steps. js_app or settings_storage may then already be set, and js_app_launcher_app frees them
// whenever the result is not None.
JsAppLauncherShowStatus load_app(JsAppLauncher* launcher, const char* argument) {
    std::string app_id;
    if(!parse_argument(argument, app_id, launcher->start_mode)) {
        ORVO_LOG_E(TAG, "Invalid argument: \"%.40s\"", argument);
        return JsAppLauncherShowStatusLoadFailed;
    }
    launcher->js_app = js_app_registry_get_app(app_id.c_str());
    if(!launcher->js_app || !js_app_get_info(launcher->js_app, &launcher->js_app_info)) {
        ORVO_LOG_E(TAG, "Cannot load app %s", app_id.c_str());
        return JsAppLauncherShowStatusLoadFailed;
    }
    // Checked before the settings are opened, so an app that needs another API version never gets
    // a settings storage.
    if(!web_server_is_api_version_compatible(&launcher->js_app_info.manifest.api_version)) {
        const SemVer& v = launcher->js_app_info.manifest.api_version;
        ORVO_LOG_E(TAG, "App %s needs API %lu.%lu.%lu", app_id.c_str(), static_cast<unsigned long>(v.major),
                   static_cast<unsigned long>(v.minor), static_cast<unsigned long>(v.patch));
        return JsAppLauncherShowStatusApiVersionMismatch;
    }
    JsAppSettingsStorageStatus settings_status = JsAppSettingsStorageStatusOk;
    launcher->settings_storage = js_app_settings_storage_alloc(app_id.c_str(), &settings_status);
    return status_of_settings(settings_status);
}

// Needs the input queue, since the callback can fire as soon as the GUI is unlocked, and a
// finished load_app, since the bar shows the app's name. The lock is held throughout, so the GUI
// does not work with a half-built tree.
void views_create(JsAppLauncher* launcher) {
    gui_lock(launcher->gui);
    GuiLayer* layer = gui_get_layer(launcher->gui, GuiLayerIdMain);
    gui_layer_add_input_callback(layer, on_gui_input, launcher);
    launcher->front_window = widget_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdFront));
    launcher->back_container =
        flex_layout_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdBack), FlexLayoutTypeColumn);
    Widget* column = flex_layout_get_base(launcher->back_container);
    launcher->nav_bar = nav_bar_alloc(column);
    Widget* bar = nav_bar_get_base(launcher->nav_bar);
    widget_set_height(bar, 14);
    widget_set_padding(bar, 1, 0, 0, 2);
    nav_bar_set_header_image(launcher->nav_bar, kNavBarImage);
    // Grow 0 keeps the bar at its height of 14, while grow 1 below gives the back window the rest
    // of the column.
    flex_layout_set_child_widget_grow(launcher->back_container, bar, 0);
    launcher->back_window = widget_alloc(column);
    flex_layout_set_child_widget_grow(launcher->back_container, launcher->back_window, 1);
    // After a failed load the manifest has been cleared, so there is no name to show.
    if(launcher->js_app) nav_bar_push_location(launcher->nav_bar, launcher->js_app_info.manifest.name);
    gui_unlock(launcher->gui);
}

// The front window hangs from a different root than the column and has to be freed on its own.
void views_free(JsAppLauncher* launcher) {
    gui_lock(launcher->gui);
    gui_layer_remove_input_callback(gui_get_layer(launcher->gui, GuiLayerIdMain), on_gui_input);
    widget_free(launcher->front_window);
    // The navigation bar and the back window go with their column.
    flex_layout_free(launcher->back_container);
    gui_unlock(launcher->gui);
}

// Requests still queued are aborted; the queue is then filled so that later callers time out
// instead of waiting for a launcher that is gone.
void close_api_queue(JsAppLauncher* launcher) {
    // Draining and filling form one critical section, so that no other thread can slip a request
    // in between them, where it would stay unanswered.
    ORVO_CRITICAL_ENTER();
    JsAppLauncherApiMessage message;
    while(orvo_message_queue_get(launcher->record.api_queue, &message, 0) == OrvoStatusOk) {
        api_answer(message, JsAppLauncherStatusAborted);
    }
    JsAppLauncherApiMessage empty{};
    empty.type = JsAppLauncherApiMessageTypeInvalid;
    // Puts until the queue refuses, whatever its size. These invalid messages never reach
    // on_api_queue, because the loop has already ended.
    while(orvo_message_queue_put(launcher->record.api_queue, &empty, 0) == OrvoStatusOk) {}
    ORVO_CRITICAL_EXIT();
}

// Indexed by the character code, so it needs exactly 32 entries in order, 0x00 to 0x1f.
const char* const kControlEscapes[] = {"\\0",   "\\x01", "\\x02", "\\x03", "\\x04", "\\x05", "\\x06", "\\a",
                                       "\\b",   "\\t",   "\\n",   "\\v",   "\\f",   "\\r",   "\\x0e", "\\x0f",
                                       "\\x10", "\\x11", "\\x12", "\\x13", "\\x14", "\\x15", "\\x16", "\\x17",
                                       "\\x18", "\\x19", "\\x1a", "\\e",   "\\x1c", "\\x1d", "\\x1e", "\\x1f"};

} // namespace

// ---- shared with the scenes ---------------------------------------------------------------------

const JsAppLauncherShowStatusDesc js_app_launcher_show_status_descs[JsAppLauncherShowStatusMax] = {
    {JsAppLauncherShowStatusTypeGeneralError, {nullptr, nullptr}, {nullptr}},
    {JsAppLauncherShowStatusTypeGeneralError, {"App failed to load,\nrestart app", "App failed to load"}, {"Restart app"}},
    {JsAppLauncherShowStatusTypeGeneralError,
     {"App not supported\nUpdate firmware", "App not supported"},
     {"Update firmware to use it"}},
    {JsAppLauncherShowStatusTypeGeneralInfo, {"No settings\nto adjust", "No settings"}, {"Nothing to set up in this app"}},
    {JsAppLauncherShowStatusTypeGeneralError,
     {"Invalid settings\nfile", "Invalid settings file"},
     {"Reinstall the app or fix\nthe settings.json file"}},
    {JsAppLauncherShowStatusTypeGeneralError,
     {"Storage error\nRestart device", "Storage error"},
     {"Restart Quilbex and retry"}},
    {JsAppLauncherShowStatusTypeGeneralError,
     {"Load error\nRestart device", "Cannot load app settings"},
     {"Restart Quilbex and retry"}},
    {JsAppLauncherShowStatusTypeGeneralError, {"Syntax error", "Syntax error"}, {"Check the app script file"}},
    {JsAppLauncherShowStatusTypeGeneralError, {"App crashed,\nrestart app", "App crashed"}, {"Restart app"}},
};

// Meant for threads other than the launcher's: that thread is the one emptying the queue, so with
// the queue full it would wait out the whole timeout for room that cannot appear.
bool js_app_launcher_post_event(JsAppLauncher* launcher, uint32_t event) {
    if(orvo_message_queue_put(launcher->event_queue, &event, orvo_ms_to_ticks(JS_APP_LAUNCHER_EVENT_PUT_TIMEOUT_MS)) !=
       OrvoStatusOk) {
        ORVO_LOG_E(TAG, "Failed to put an item into event queue.");
        return false;
    }
    return true;
}

// Running out of memory is shown as a crash of the app and a parse exception as a syntax error;
// codes without a case of their own show as a failed load.
JsAppLauncherShowStatus js_app_launcher_status_of_runner_error(int32_t error) {
    switch(error) {
    case JsRunnerErrorNone:
        return JsAppLauncherShowStatusNone;
    case JsRunnerErrorOutOfMemory:
        return JsAppLauncherShowStatusProgramCrashed;
    case JsRunnerErrorParseException:
        return JsAppLauncherShowStatusSyntaxError;
    default:
        return JsAppLauncherShowStatusLoadFailed;
    }
}

// Valid only between views_create and views_free, while the bar exists.
void js_app_launcher_show_nav_bar(JsAppLauncher* launcher, bool show) {
    gui_lock(launcher->gui);
    widget_set_visible(nav_bar_get_base(launcher->nav_bar), show);
    gui_unlock(launcher->gui);
}

void js_app_launcher_console_to_log(const char* app_id, int32_t severity, const char* text, size_t length) {
    static const OrvoLogLevel kLevels[] = {OrvoLogLevelDebug, OrvoLogLevelInfo, OrvoLogLevelWarn, OrvoLogLevelError};
    // Severities 0 to 3 map to debug, info, warning and error; anything outside, such as -1 or 4,
    // is logged as debug instead of reading past the table.
    const OrvoLogLevel level = severity >= 0 && severity < 4 ? kLevels[severity] : OrvoLogLevelDebug;
    std::string line;
    // Only a lower bound: an escape takes up to four characters for one, and the string grows as
    // needed.
    line.reserve(length);
    for(size_t i = 0; i < length; i++) {
        // The unsigned type matters: with a signed char, a UTF-8 byte such as 0xC3 would be
        // negative, pass the test below and index the table out of range. As it is, bytes from
        // 0x80 up are copied unchanged.
        const auto c = static_cast<unsigned char>(text[i]);
        if(c < 0x20) {
            line += kControlEscapes[c];
        } else if(c == 0x7f) {
            line += "\\x7f";
        } else if(c == '\\') {
            // Doubled so that the log stays unambiguous: a real line break shows as \n, while a
            // backslash followed by n in the script's text shows as \\n.
            line += "\\\\";
        } else {
            line += static_cast<char>(c);
        }
    }
    // The text is passed as an argument, not as the format, so percent signs in it are printed
    // literally. Zero bytes have become "\0" in characters by now, so none cuts the line short.
    orvo_log_print_format(level, app_id, "%.*s", static_cast<int>(line.size()), line.c_str());
}

extern "C" {

// The zeroed allocation matters: load_app may return early, and the clean-up after it tells from
// null pointers what was never created.
int32_t js_app_launcher_app(void* arg) {
    // The loader hands an empty argument over as none: it is refused like any invalid one, not a
    // reason to stop the system (the shell's "loader open" reaches this).
    auto* launcher = static_cast<JsAppLauncher*>(orvo_calloc(1, sizeof(JsAppLauncher)));
    // Without a signal callback of its own, the loop stops on the loader's exit signal.
    launcher->event_loop = orvo_event_loop_alloc();
    launcher->input_queue = orvo_message_queue_alloc(kInputQueueSize, sizeof(InputEvent));
    launcher->event_queue = orvo_message_queue_alloc(kEventQueueSize, sizeof(uint32_t));
    launcher->record.api_queue =
        orvo_message_queue_alloc(JS_APP_LAUNCHER_API_QUEUE_SIZE, sizeof(JsAppLauncherApiMessage));
    launcher->scene_manager = scene_manager_alloc(js_app_launcher_scenes, JsAppLauncherSceneIdMax, launcher);
    launcher->gui = static_cast<Gui*>(orvo_record_open(RECORD_GUI));
    // Stands for "no press seen yet", so the short press of a click begun before the launcher
    // opened does not match.
    launcher->input_sequence_num = 0xFFFFFFFFU;
    launcher->setup_levels = js_app_settings_editor_levels_alloc();
    // From here on other threads can send requests, so the API queue has to exist already.
    // Requests that arrive during loading wait in the queue until the loop runs.
    orvo_record_create(RECORD_JS_APP_LAUNCHER, &launcher->record);

    const char* argument = arg ? static_cast<const char*>(arg) : "";
    launcher->show_status = load_app(launcher, argument);
    // Whatever was loaded before the failure is dropped, so later code needs to test only js_app
    // and settings_storage for null, and the tear-down does not free them twice.
    if(launcher->show_status != JsAppLauncherShowStatusNone) {
        if(launcher->settings_storage) js_app_settings_storage_free(launcher->settings_storage);
        launcher->settings_storage = nullptr;
        if(launcher->js_app) js_app_free(launcher->js_app);
        launcher->js_app = nullptr;
        launcher->js_app_info = {};
        apps_menu_forget_current_app();
    }
    views_create(launcher);
    orvo_event_loop_subscribe_message_queue(launcher->event_loop, launcher->input_queue, OrvoEventLoopEventIn,
                                            on_input_queue, launcher);
    orvo_event_loop_subscribe_message_queue(launcher->event_loop, launcher->event_queue, OrvoEventLoopEventIn,
                                            on_event_queue, launcher);
    orvo_event_loop_subscribe_message_queue(launcher->event_loop, launcher->record.api_queue, OrvoEventLoopEventIn,
                                            on_api_queue, launcher);

    if(launcher->show_status != JsAppLauncherShowStatusNone) {
        scene_manager_next_scene(launcher->scene_manager, JsAppLauncherSceneIdStatus);
    } else if(launcher->start_mode == JsAppLauncherStartModeResume) {
        // Resume goes straight to the script but puts Start beneath it, so there is a scene to
        // return to from Run.
        const uint32_t scenes[] = {JsAppLauncherSceneIdStart, JsAppLauncherSceneIdRun};
        scene_manager_next_scenes(launcher->scene_manager, scenes, 2);
    } else {
        scene_manager_next_scene(launcher->scene_manager, JsAppLauncherSceneIdStart);
    }
    // Once its screen shows and its keys reach it: a key sent on this line goes to the launcher
    ORVO_LOG_I(TAG, "Opening \"%.40s\"", argument);

    orvo_event_loop_run(launcher->event_loop);

    // Comes first, so that callers still waiting get their Aborted answer before the record and
    // the queue disappear.
    close_api_queue(launcher);
    orvo_record_destroy(RECORD_JS_APP_LAUNCHER);
    // The scenes go while the views, settings storage and app they reach through the launcher
    // still exist.
    scene_manager_free(launcher->scene_manager);
    js_app_settings_editor_levels_free(launcher->setup_levels);
    // Each queue is taken off the loop before it is freed, so the loop never holds a freed queue.
    orvo_event_loop_unsubscribe(launcher->event_loop, (launcher->input_queue));
    orvo_event_loop_unsubscribe(launcher->event_loop, (launcher->event_queue));
    orvo_event_loop_unsubscribe(launcher->event_loop, (launcher->record.api_queue));
    views_free(launcher);
    // The queues outlive the views: a GUI callback may still be putting into them until removed.
    orvo_message_queue_free(launcher->record.api_queue);
    orvo_message_queue_free(launcher->event_queue);
    orvo_message_queue_free(launcher->input_queue);
    orvo_event_loop_free(launcher->event_loop);
    if(launcher->settings_storage) js_app_settings_storage_free(launcher->settings_storage);
    if(launcher->js_app) js_app_free(launcher->js_app);
    // Closed only after views_free, the last user of the GUI pointer.
    orvo_record_close(RECORD_GUI);
    ORVO_LOG_I(TAG, "Closed");
    orvo_free(launcher);
    return 0;
}

} // extern "C"
