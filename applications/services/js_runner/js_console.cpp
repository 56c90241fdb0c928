// The console global: log, info, warn and error print their arguments through the console sink.
#include "js_runner_internal.h"
#include "js_util.h"

namespace {

// Gives scripts a console object whose methods share one native template: js_console_register
// binds an instance per severity, and a call turns each argument into text and writes it to the
// current app's console.
template <JsRunnerConsoleSeverity severity>
bool console_method(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    JsRunnerApp* app = js_runner_current_app();
    for(unsigned i = 0; i < args.length(); i++) {
        std::string text;
        // A failed conversion returns false, so the call fails in the script; arguments already
        // written stay written.
        if(!js_value_to_c_string(cx, args[i], &text)) return false;
        // The last argument ends the line: log("a", 2) writes "a" with a space, then "2" with a
        // newline. Without arguments nothing is written.
        const JsRunnerConsoleSeparator separator =
            i + 1 == args.length() ? JsRunnerConsoleSeparatorNewline : JsRunnerConsoleSeparatorSpace;
        js_runner_console_write(app, severity, text.c_str(), text.size(), separator);
    }
    args.rval().setUndefined();
    return true;
}

} // namespace

void js_console_register(JsRunnerApp* app) {
    JSContext* cx = js_engine_get_context(app->engine);
    JS::RootedObject global(cx, js_engine_get_global(app->engine));
    JS::RootedObject console(cx, JS_NewPlainObject(cx));
    orvo_check(console);
    js_set_method(cx, console, "log", console_method<JsRunnerConsoleSeverityLog>, 0);
    js_set_method(cx, console, "info", console_method<JsRunnerConsoleSeverityInfo>, 0);
    js_set_method(cx, console, "warn", console_method<JsRunnerConsoleSeverityWarn>, 0);
    js_set_method(cx, console, "error", console_method<JsRunnerConsoleSeverityError>, 0);
    JS::RootedValue value(cx, JS::ObjectValue(*console));
    js_set_property(cx, global, "console", value);
}
