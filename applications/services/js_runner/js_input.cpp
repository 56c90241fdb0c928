// listen("input", handler): the encoder and the Start, Ok and Back buttons go to the script while a
// handler is installed, taken at the GUI's System layer before the application in front sees them.
#include "js_runner_internal.h"
#include "js_util.h"

#include <gui.h>

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>

#include <memory>

// Key events cross from the GUI's input path to the script through one message queue. The GUI
// callback filters and copies them; the event-loop callback takes them out on the app thread,
// builds a plain JS object and calls the handler. Both sides use map_event, so what the filter
// lets in is also what gets a name. A non-null listen_handler marks input as bound and keeps the
// run from ending; the script's unbind function, js_input_stop and js_input_free all undo the
// binding through unbind.
#define TAG "JsInput"

namespace {

constexpr uint32_t kInputQueueSize = 32;
constexpr uint32_t kGuiWaitMs = 5000;

enum JsInputControl {
    JsInputControlEncoder = 0,
    JsInputControlStart = 1,
    JsInputControlOk = 2,
    JsInputControlBack = 3,
    // Both the size of kControlNames and map_event's answer for an event that is not for the
    // script.
    JsInputControlMax = 4,
};

// Indexed by JsInputControl, so the order has to follow that enum.
const char* const kControlNames[JsInputControlMax] = {"encoder", "start", "ok", "back"};
const char* const kActionNames[InputTypeMAX] = {"press", "release", "short", "long", "repeat"};

JsInputControl map_event(const InputEvent* event) {
    switch(event->key) {
    case InputKeyUp:
    case InputKeyDown:
        // Only the press counts for the encoder: other event types of the same key are refused, so
        // one press gives the script one event.
        return event->type == InputTypePress ? JsInputControlEncoder : JsInputControlMax;
    case InputKeyOk:
        return JsInputControlOk;
    case InputKeyBack:
        // A long Back is refused, so on_gui_input does not take it. The other Back events do go to
        // the script.
        return event->type == InputTypeLong ? JsInputControlMax : JsInputControlBack;
    case InputKeyStart:
        return JsInputControlStart;
    default:
        return JsInputControlMax;
    }
}

} // namespace

struct JsInput {
    // Opened by the first successful listen and kept across unbinding; js_input_free closes the
    // record.
    Gui* gui = nullptr;
    bool subscribed = false;
    // The persistent root keeps the function alive between events. It must be reset before the
    // engine context is freed.
    std::unique_ptr<JS::PersistentRootedValue> listen_handler;
    OrvoMessageQueue* input_queue = nullptr;
    OrvoEventLoop* event_loop = nullptr;
};

namespace {

// On the GUI's input path: only copies the event.
bool on_gui_input(const InputEvent* event, void* context) {
    auto* input = static_cast<JsInput*>(context);
    if(map_event(event) == JsInputControlMax) return false;
    // A zero timeout, so a busy script cannot hold up the GUI: once 32 events wait, newer ones are
    // dropped.
    const OrvoStatus status = orvo_message_queue_put(input->input_queue, event, 0);
    if(status == OrvoStatusErrorTimeout || status == OrvoStatusErrorResource) {
        ORVO_LOG_W(TAG, "Input event dropped");
    } else {
        orvo_check(status == OrvoStatusOk);
    }
    // A dropped event still counts as taken, so it does not reach the application in front
    // instead.
    return true;
}

bool define_text(JSContext* cx, JS::HandleObject object, const char* name, const char* text) {
    JS::RootedValue value(cx, JS::StringValue(js_utf8_string(cx, text)));
    return JS_DefineProperty(cx, object, name, value, JSPROP_ENUMERATE);
}

void on_input_queue(OrvoEventLoopObject* object, void* context) {
    (void)object;
    auto* input = static_cast<JsInput*>(context);
    InputEvent event{};
    // The event is taken out before any check, so one that is then ignored does not stay in the
    // queue.
    orvo_check(orvo_message_queue_get(input->input_queue, &event, 0) == OrvoStatusOk);
    JsRunnerApp* app = js_runner_current_app();
    const JsInputControl control = map_event(&event);
    if(!input->listen_handler || !app->engine || control == JsInputControlMax) return;
    JSContext* cx = js_engine_get_context(app->engine);
    JS::RootedObject object_value(cx, JS_NewPlainObject(cx));
    // An Up press becomes {key: "encoder", action: "clockwise", delta: 1}; a short Ok becomes
    // {key: "ok", action: "short"}.
    bool ok = object_value && define_text(cx, object_value, "key", kControlNames[control]);
    if(ok && control == JsInputControlEncoder) {
        const bool clockwise = event.key == InputKeyUp;
        JS::RootedValue delta(cx, JS::Int32Value(clockwise ? 1 : -1));
        ok = define_text(cx, object_value, "action", clockwise ? "clockwise" : "counterclockwise") &&
             JS_DefineProperty(cx, object_value, "delta", delta, JSPROP_ENUMERATE);
    } else if(ok) {
        ok = define_text(cx, object_value, "action", kActionNames[event.type]);
    }
    // Starts as Threw so that a failure while building the object is logged like an exception from
    // the handler; without an exception to take, it becomes Aborted.
    JsCallOutcome outcome = JsCallOutcome::Threw;
    std::string text;
    if(ok) {
        // A root of its own for the call: the handler may call unbind, which resets listen_handler
        // while the function is still running.
        JS::RootedValue handler(cx, *input->listen_handler);
        JS::RootedValue argument(cx, JS::ObjectValue(*object_value));
        outcome = js_call(cx, handler, JS::HandleValueArray(argument), &text);
    } else {
        if(!js_take_exception_string(cx, &text)) outcome = JsCallOutcome::Aborted;
    }
    if(outcome == JsCallOutcome::Threw) js_log_exception(TAG, "Exception", text);
    if(!js_runner_app_after_call(app, outcome == JsCallOutcome::Aborted ? JsEngineOutcome::Aborted : JsEngineOutcome::Ok)) {
        return;
    }
    // Promise jobs queued by the handler run now. They can reach the memory ceiling too, hence the
    // second check after them.
    js_run_jobs();
    js_runner_app_after_call(app, JsEngineOutcome::Ok);
}

// Removes the handler; false when none was installed.
bool unbind(JsInput* input) {
    // Makes a repeated unbind harmless, for example js_input_stop at termination followed by
    // js_input_free.
    if(!input->listen_handler) return false;
    input->listen_handler.reset();
    orvo_event_loop_unsubscribe(input->event_loop, reinterpret_cast<OrvoEventLoopObject*>(input->input_queue));
    // The callback has to be gone before the queue is reset below, or the GUI could put another
    // event in after the reset.
    gui_lock(input->gui);
    gui_layer_remove_input_callback(gui_get_layer(input->gui, GuiLayerIdSystem), on_gui_input);
    input->subscribed = false;
    gui_unlock(input->gui);
    // Keys that came before the unbinding are not for a handler installed later.
    orvo_message_queue_reset(input->input_queue);
    return true;
}

bool unbind_native(JSContext* cx, unsigned argc, JS::Value* vp) {
    (void)cx;
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    JsRunnerApp* app = js_runner_current_app();
    // The handler may have been the last thing keeping the run alive, so its removal asks whether
    // the run is over.
    if(unbind(app->input)) js_runner_app_stop_if_done(app);
    args.rval().setUndefined();
    return true;
}

bool listen_native(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    if(!js_require_args(cx, args, 2)) return false;
    if(!args[0].isString()) return js_throw_type_error(cx, "String argument required");
    if(!args[1].isObject() || !JS::IsCallable(&args[1].toObject())) {
        return js_throw_type_error(cx, "Function argument required");
    }
    std::string type;
    if(!js_string_to_c_string(cx, args[0], &type)) return false;
    if(type != "input") return js_throw_type_error(cx, "Unknown event type");
    JsInput* input = js_runner_current_app()->input;
    if(input->listen_handler) return js_throw_type_error(cx, "Handler override is forbidden");
    // The GUI may come up after the app started: wait for its record a little.
    if(!input->gui) input->gui = static_cast<Gui*>(orvo_record_open_ex(RECORD_GUI, orvo_ms_to_ticks(kGuiWaitMs)));
    // The pointer stays null after a failed wait, so a later listen call tries again.
    if(!input->gui) return js_throw_error(cx, "Input is not available");
    // Created before anything is installed, so a failure here leaves nothing to undo.
    JSFunction* unbind_function = JS_NewFunction(cx, unbind_native, 0, 0, "unbind");
    if(!unbind_function) return false;
    input->listen_handler = std::make_unique<JS::PersistentRootedValue>(cx, args[1]);
    gui_lock(input->gui);
    gui_layer_add_input_callback(gui_get_layer(input->gui, GuiLayerIdSystem), on_gui_input, input);
    input->subscribed = true;
    gui_unlock(input->gui);
    orvo_event_loop_subscribe_message_queue(input->event_loop, input->input_queue, OrvoEventLoopEventIn, on_input_queue,
                                            input);
    args.rval().setObject(*JS_GetFunctionObject(unbind_function));
    return true;
}

} // namespace

// Needs app->engine and app->event_loop to exist already. The queue made here serves every later
// binding; the GUI is not touched until listen is called.
void js_input_register(JsRunnerApp* app) {
    auto* input = new JsInput();
    input->input_queue = orvo_message_queue_alloc(kInputQueueSize, sizeof(InputEvent));
    input->event_loop = app->event_loop;
    app->input = input;
    JSContext* cx = js_engine_get_context(app->engine);
    JS::RootedObject global(cx, js_engine_get_global(app->engine));
    js_set_method(cx, global, "listen", listen_native, 2);
}

void js_input_stop(JsRunnerApp* app) {
    if(app->input) unbind(app->input);
}

bool js_input_is_listening(JsRunnerApp* app) {
    return app->input && app->input->listen_handler != nullptr;
}

// Does nothing if registration never ran, as when the engine could not be created. Unbinding comes
// first because it still uses the GUI and the queue.
void js_input_free(JsRunnerApp* app) {
    JsInput* input = app->input;
    if(!input) return;
    unbind(input);
    if(input->gui) orvo_record_close(RECORD_GUI);
    orvo_message_queue_free(input->input_queue);
    delete input;
    app->input = nullptr;
}
