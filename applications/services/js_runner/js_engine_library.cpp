// Loading the engine's shared library when it is first needed (see js_engine_library.h). The jumps
// and their slots are generated from js_engine_symbols.txt (cmake/OnDemandLibrary.cmake); the
// engine's data that the headers' inline code refers to is defined here, in the program.
#include "js_engine_library.h"

#include <core/log.h>

#include <jsapi.h>

#ifndef JS_ENGINE_LINKED
#include <js_engine_on_demand.h>

#include <dlfcn.h>

#include <mutex>
#endif

#define TAG "JsEngine"

#ifdef JS_ENGINE_LINKED

bool js_engine_library_load(void) {
    return true;
}

const JSClassOps* js_engine_library_default_global_class_ops(void) {
    return &JS::DefaultGlobalClassOps;
}

#else

namespace {

const JSClassOps* global_class_ops = nullptr;

// What a handle to undefined, or to no value, points at: the same constants as the engine's own.
const JS::Value kUndefined = JS::UndefinedValue();
const mozilla::Maybe<JS::Value> kNothing{};

} // namespace

// Handles the headers' inline code passes to the engine (the engine's own are its own data, which a
// jump cannot stand in for).
const JS::HandleValue JS::UndefinedHandleValue = JS::HandleValue::fromMarkedLocation(&kUndefined);
const JS::Handle<mozilla::Maybe<JS::Value>> JS::NothingHandleValue =
    JS::Handle<mozilla::Maybe<JS::Value>>::fromMarkedLocation(&kNothing);

bool js_engine_library_load(void) {
    static std::once_flag once;
    static bool loaded = false;
    std::call_once(once, [] {
        const char* error = nullptr;
        void* library = js_engine_open(&error);
        if(!library) {
            ORVO_LOG_E(TAG, "Cannot load the engine: %s", error);
            return;
        }
        global_class_ops = static_cast<const JSClassOps*>(dlsym(library, "_ZN2JS21DefaultGlobalClassOpsE"));
        if(!global_class_ops) {
            ORVO_LOG_E(TAG, "The engine lacks its global class operations");
            return;
        }
        loaded = true;
    });
    return loaded;
}

const JSClassOps* js_engine_library_default_global_class_ops(void) {
    return global_class_ops;
}

#endif
