// Globals present only in debug mode (the device's Debug flag set when the app starts): gc() runs a
// full collection at once, so that what the collector frees can be observed at a chosen point of a
// script.
#include "js_runner_internal.h"
#include "js_util.h"

#include <orvo_hal_nvm.h>

namespace {

bool gc_global(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    JS_GC(cx);
    args.rval().setUndefined();
    return true;
}

} // namespace

void js_debug_register(JsRunnerApp* app) {
    if(!orvo_hal_nvm_is_flag_set(OrvoHalNvmFlagDebug)) return;
    JSContext* cx = js_engine_get_context(app->engine);
    JS::RootedObject global(cx, js_engine_get_global(app->engine));
    js_set_method(cx, global, "gc", gc_global, 0);
}
