// The JavaScript app launcher while the JavaScript platform is not built: the application opens on
// the status "App failed to load" (as it does for any app it cannot load), answers that no app is
// loaded, leaves on Back or on a stop request. Starting it, stopping it and the path mapping are
// the launcher's own.
#include "js_app_launcher.h"

#include <apps_menu_control.h>

#include <desktop.h>
#include <gui.h>
#include <input.h>
#include <loader.h>
#include <storage.h>
#include <widget.h>

#include <toolbox/api_lock.h>
#include <toolbox/path.h>

#include <core/check.h>
#include <core/critical.h>
#include <core/kernel.h>
#include <core/event_loop.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/message_queue.h>
#include <core/record.h>

#include <string.h>

#define TAG "JsAppLauncher"

namespace {

constexpr size_t kArgumentSize = JS_APP_LAUNCHER_APP_ID_MAX_LEN + 1;
constexpr size_t kMaxPriorityToReplace = 10;
constexpr uint32_t kRecordOpenTimeoutMs = 50;
constexpr uint32_t kApiPutTimeoutMs = 50;
constexpr uint32_t kInputQueueSize = 8;
constexpr uint32_t kApiQueueSize = 2;

constexpr const char* kStatusTextFront = "App failed to load,\nrestart app";
constexpr const char* kStatusTextBack = "App failed to load\nRestart app";

enum JsAppLauncherApiMessageType : uint8_t {
    JsAppLauncherApiMessageTypeInvalid = 0,
    JsAppLauncherApiMessageTypeStop = 1,
    JsAppLauncherApiMessageTypeGetAppId = 2,
    JsAppLauncherApiMessageTypeMax = 3,
};

struct JsAppLauncherApiMessage {
    JsAppLauncherApiMessageType type;
    JsAppLauncherStatus* status;
    OrvoApiLock lock;
    union {
        struct {
            JsAppLauncherStopMode mode;
        } stop;
        struct {
            OrvoString* app_id;
        } get_app_id;
    };
};

} // namespace

struct JsAppLauncher {
    OrvoEventLoop* event_loop;
    OrvoMessageQueue* input_queue;
    OrvoMessageQueue* api_queue;
    uint32_t input_sequence_num;
    Gui* gui;
    Widget* windows[GuiDisplayIdMax];
};

namespace {

void api_answer(const JsAppLauncherApiMessage& message, JsAppLauncherStatus status) {
    if(message.status) *message.status = status;
    if(message.lock) api_lock_unlock(message.lock);
}

void api_handle_stop(JsAppLauncher* launcher, const JsAppLauncherApiMessage& message) {
    // No app is loaded, so there is none for the apps menu to forget.
    api_answer(message, JsAppLauncherStatusOk);
    orvo_event_loop_stop(launcher->event_loop);
}

void api_handle_get_app_id(JsAppLauncher* launcher, const JsAppLauncherApiMessage& message) {
    (void)launcher;
    orvo_check(message.get_app_id.app_id);
    orvo_string_reset(message.get_app_id.app_id);
    api_answer(message, JsAppLauncherStatusNotRunning);
}

using ApiHandler = void (*)(JsAppLauncher*, const JsAppLauncherApiMessage&);
const ApiHandler js_app_launcher_api_handlers[JsAppLauncherApiMessageTypeMax] = {
    nullptr,
    api_handle_stop,
    api_handle_get_app_id,
};

void on_api_message(OrvoEventLoopObject* object, void* context) {
    auto* launcher = static_cast<JsAppLauncher*>(context);
    JsAppLauncherApiMessage message;
    if(orvo_message_queue_get(static_cast<OrvoMessageQueue*>(object), &message, 0) != OrvoStatusOk) return;
    orvo_check(message.type > JsAppLauncherApiMessageTypeInvalid && message.type < JsAppLauncherApiMessageTypeMax);
    js_app_launcher_api_handlers[message.type](launcher, message);
}

void on_input_message(OrvoEventLoopObject* object, void* context) {
    auto* launcher = static_cast<JsAppLauncher*>(context);
    InputEvent event;
    if(orvo_message_queue_get(static_cast<OrvoMessageQueue*>(object), &event, 0) != OrvoStatusOk) return;
    if(event.type == InputTypePress) {
        launcher->input_sequence_num = event.sequence_number;
        return;
    }
    // Only a Back whose press the launcher saw itself (or one injected from the console) leaves it,
    // not the release of a press that belonged to the application before it.
    if(event.sequence_number == launcher->input_sequence_num || event.sequence_source == 1) {
        orvo_event_loop_stop(launcher->event_loop);
    }
}

// GUI thread: Back presses and short presses go to the launcher thread. The queue is not waited
// on: with eight events queued and unread, one more Back adds nothing.
bool on_gui_input(const InputEvent* event, void* context) {
    auto* launcher = static_cast<JsAppLauncher*>(context);
    if(event->key != InputKeyBack || (event->type != InputTypePress && event->type != InputTypeShort)) return false;
    if(orvo_message_queue_put(launcher->input_queue, event, 0) != OrvoStatusOk) {
        ORVO_LOG_W(TAG, "Input queue full, Back dropped");
    }
    return true;
}

void views_create(JsAppLauncher* launcher) {
    gui_lock(launcher->gui);
    GuiLayer* layer = gui_get_layer(launcher->gui, GuiLayerIdMain);
    gui_layer_add_input_callback(layer, on_gui_input, launcher);
    for(uint32_t id = 0; id < GuiDisplayIdMax; id++) {
        Widget* view = widget_alloc(gui_layer_get_root_widget(layer, GuiDisplayId(id)));
        widget_set_background_color(view, Color{0, 0, 0, 255});
        lv_obj_set_style_border_width(&view->base, 0, LV_PART_MAIN);
        lv_obj_set_style_radius(&view->base, 0, LV_PART_MAIN);
        lv_obj_t* label = lv_label_create(&view->base);
        lv_label_set_text(label, id == GuiDisplayIdFront ? kStatusTextFront : kStatusTextBack);
        lv_obj_set_style_text_color(label, lv_color_white(), LV_PART_MAIN);
        lv_obj_set_style_text_align(label, LV_TEXT_ALIGN_CENTER, LV_PART_MAIN);
        lv_obj_align(label, LV_ALIGN_CENTER, 0, 0);
        launcher->windows[id] = view;
    }
    gui_unlock(launcher->gui);
}

void views_free(JsAppLauncher* launcher) {
    gui_lock(launcher->gui);
    gui_layer_remove_input_callback(gui_get_layer(launcher->gui, GuiLayerIdMain), on_gui_input);
    for(Widget*& view : launcher->windows) {
        if(view) widget_free(view);
        view = nullptr;
    }
    gui_unlock(launcher->gui);
}

JsAppLauncherStatus api_call(JsAppLauncherApiMessage& message) {
    auto* launcher =
        static_cast<JsAppLauncher*>(orvo_record_open_ex(RECORD_JS_APP_LAUNCHER, orvo_ms_to_ticks(kRecordOpenTimeoutMs)));
    if(!launcher) return JsAppLauncherStatusNotRunning;
    JsAppLauncherStatus status = JsAppLauncherStatusOk;
    message.status = &status;
    message.lock = api_lock_alloc_locked();
    const OrvoStatus put = orvo_message_queue_put(launcher->api_queue, &message, orvo_ms_to_ticks(kApiPutTimeoutMs));
    if(put == OrvoStatusErrorTimeout) {
        status = JsAppLauncherStatusTimeout;
        api_lock_free(message.lock);
    } else {
        orvo_check(put == OrvoStatusOk);
        api_lock_wait_unlock_and_free(message.lock);
    }
    orvo_record_close(RECORD_JS_APP_LAUNCHER);
    return status;
}

} // namespace

extern "C" {

JsAppLauncherStatus js_app_launcher_start(const char* app_id, JsAppLauncherStartMode mode) {
    orvo_check(app_id);
    orvo_check(mode < JsAppLauncherStartModeMax);
    // The argument is the identifier, with "+" after it for Resume; the launcher checks its characters.
    char argument[kArgumentSize + 1];
    const size_t length = strlen(app_id);
    if(length >= kArgumentSize) return JsAppLauncherStatusInvalidAppId;
    memcpy(argument, app_id, length + 1);
    if(mode == JsAppLauncherStartModeResume) strcat(argument, "+");

    auto* loader = static_cast<Loader*>(orvo_record_open(RECORD_LOADER));
    const size_t priority = loader_get_priority(loader);
    orvo_record_close(RECORD_LOADER);
    if(priority > kMaxPriorityToReplace) return JsAppLauncherStatusLowPriority;

    auto* desktop = static_cast<Desktop*>(orvo_record_open(RECORD_DESKTOP));
    const bool queued = desktop_replace_current_app(desktop, RECORD_JS_APP_LAUNCHER, argument);
    orvo_record_close(RECORD_DESKTOP);
    return queued ? JsAppLauncherStatusOk : JsAppLauncherStatusTimeout;
}

JsAppLauncherStatus js_app_launcher_stop(JsAppLauncherStopMode mode) {
    orvo_check(mode < JsAppLauncherStopModeMax);
    JsAppLauncherApiMessage message{};
    message.type = JsAppLauncherApiMessageTypeStop;
    message.stop.mode = mode;
    return api_call(message);
}

JsAppLauncherStatus js_app_launcher_get_running_app_id(OrvoString* app_id) {
    orvo_check(app_id);
    orvo_string_reset(app_id);
    JsAppLauncherApiMessage message{};
    message.type = JsAppLauncherApiMessageTypeGetAppId;
    message.get_app_id.app_id = app_id;
    return api_call(message);
}

bool js_app_launcher_translate_path(const char* app_id, OrvoString* fs_path, const char* virtual_path) {
    orvo_check(app_id && fs_path && virtual_path);
    const size_t prefix = strlen(JS_APP_LAUNCHER_VIRTUAL_DATA_PATH);
    const bool inside = strncmp(virtual_path, JS_APP_LAUNCHER_VIRTUAL_DATA_PATH, prefix) == 0 &&
                        (virtual_path[prefix] == '\0' || virtual_path[prefix] == '/');
    if(inside) {
        OrvoString* private_path = orvo_string_alloc_printf("%s/%s", JS_APP_LAUNCHER_DATA_PATH, app_id);
        const bool replaced = path_replace_prefix(virtual_path, JS_APP_LAUNCHER_VIRTUAL_DATA_PATH,
                                                  orvo_string_get_cstr(private_path), fs_path);
        orvo_string_free(private_path);
        if(replaced) return true;
    }
    ORVO_LOG_D(TAG, "Path %s is not allowed for JS apps", virtual_path);
    return false;
}

bool js_app_launcher_ensure_app_directories(const char* app_id) {
    orvo_check(app_id);
    OrvoString* path = orvo_string_alloc_printf("%s/%s", JS_APP_LAUNCHER_DATA_PATH, app_id);
    auto* storage = static_cast<Storage*>(orvo_record_open(RECORD_STORAGE));
    const bool made = storage_simply_mkpath(storage, orvo_string_get_cstr(path));
    orvo_record_close(RECORD_STORAGE);
    if(!made) ORVO_LOG_E(TAG, "Cannot make path: %s", orvo_string_get_cstr(path));
    orvo_string_free(path);
    return made;
}

int32_t js_app_launcher_app(void* arg) {
    orvo_check(arg);
    ORVO_LOG_I(TAG, "JavaScript apps are not built yet: \"%s\" cannot be loaded", static_cast<const char*>(arg));
    // As for an app that fails to load: the apps menu shows its list next time instead of
    // resuming this app.
    apps_menu_forget_current_app();
    auto* launcher = static_cast<JsAppLauncher*>(orvo_calloc(1, sizeof(JsAppLauncher)));
    // Without a signal callback of its own, the loop stops on the loader's exit signal.
    launcher->event_loop = orvo_event_loop_alloc();
    launcher->input_queue = orvo_message_queue_alloc(kInputQueueSize, sizeof(InputEvent));
    launcher->api_queue = orvo_message_queue_alloc(kApiQueueSize, sizeof(JsAppLauncherApiMessage));
    launcher->input_sequence_num = 0xFFFFFFFFU;
    launcher->gui = static_cast<Gui*>(orvo_record_open(RECORD_GUI));
    orvo_record_create(RECORD_JS_APP_LAUNCHER, launcher);

    views_create(launcher);
    orvo_event_loop_subscribe_message_queue(launcher->event_loop, launcher->input_queue, OrvoEventLoopEventIn,
                                            on_input_message, launcher);
    orvo_event_loop_subscribe_message_queue(launcher->event_loop, launcher->api_queue, OrvoEventLoopEventIn,
                                            on_api_message, launcher);

    orvo_event_loop_run(launcher->event_loop);

    // Requests still queued are aborted; the queue is then filled so that later callers time out
    // instead of waiting for a launcher that is gone.
    {
        ORVO_CRITICAL_ENTER();
        JsAppLauncherApiMessage message;
        while(orvo_message_queue_get(launcher->api_queue, &message, 0) == OrvoStatusOk) {
            api_answer(message, JsAppLauncherStatusAborted);
        }
        const JsAppLauncherApiMessage empty{};
        while(orvo_message_queue_put(launcher->api_queue, &empty, 0) == OrvoStatusOk) {}
        ORVO_CRITICAL_EXIT();
    }
    orvo_record_destroy(RECORD_JS_APP_LAUNCHER);
    orvo_event_loop_unsubscribe(launcher->event_loop, launcher->input_queue);
    orvo_event_loop_unsubscribe(launcher->event_loop, launcher->api_queue);
    views_free(launcher);
    orvo_message_queue_free(launcher->api_queue);
    orvo_message_queue_free(launcher->input_queue);
    orvo_event_loop_free(launcher->event_loop);
    orvo_record_close(RECORD_GUI);
    orvo_free(launcher);
    return 0;
}

} // extern "C"
