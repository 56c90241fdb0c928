// Loading the engine's shared library when it is first needed (see js_engine_library.h). The jumps
// and their slots are generated from js_engine_symbols.txt into js_engine_stubs.S; the engine's
// data that the headers' inline code refers to is defined here, in the program.
#include "js_engine_library.h"

#include <core/log.h>

#include <jsapi.h>

#ifndef JS_ENGINE_LINKED
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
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

constexpr const char* kNames[] = {
#include "js_engine_symbols.inc"
};
constexpr size_t kCount = sizeof(kNames) / sizeof(kNames[0]);

const JSClassOps* global_class_ops = nullptr;

// What a handle to undefined, or to no value, points at: the same constants as the engine's own.
const JS::Value kUndefined = JS::UndefinedValue();
const mozilla::Maybe<JS::Value> kNothing{};

} // namespace

// The stubs' slots: each holds the engine's function once loaded, before that the stub's own
// loading entry.
extern "C" void* js_engine_slots[];

// Handles the headers' inline code passes to the engine (the engine's own are its own data, which a
// jump cannot stand in for).
const JS::HandleValue JS::UndefinedHandleValue = JS::HandleValue::fromMarkedLocation(&kUndefined);
const JS::Handle<mozilla::Maybe<JS::Value>> JS::NothingHandleValue =
    JS::Handle<mozilla::Maybe<JS::Value>>::fromMarkedLocation(&kNothing);

bool js_engine_library_load(void) {
    static std::once_flag once;
    static bool loaded = false;
    std::call_once(once, [] {
        void* library = dlopen(JS_ENGINE_SONAME, RTLD_LAZY | RTLD_LOCAL);
        if(!library) {
            ORVO_LOG_E(TAG, "Cannot load the engine: %s", dlerror());
            return;
        }
        void* found[kCount];
        for(size_t i = 0; i < kCount; i++) {
            found[i] = dlsym(library, kNames[i]);
            if(!found[i]) {
                ORVO_LOG_E(TAG, "The engine lacks %s", kNames[i]);
                return;
            }
        }
        global_class_ops = static_cast<const JSClassOps*>(dlsym(library, "_ZN2JS21DefaultGlobalClassOpsE"));
        if(!global_class_ops) {
            ORVO_LOG_E(TAG, "The engine lacks its global class operations");
            return;
        }
        for(size_t i = 0; i < kCount; i++) __atomic_store_n(&js_engine_slots[i], found[i], __ATOMIC_RELEASE);
        loaded = true;
    });
    return loaded;
}

const JSClassOps* js_engine_library_default_global_class_ops(void) {
    return global_class_ops;
}

// A stub called before the load (the engine is set up through js_engine_library_load first, so
// only a call from outside that path comes here): the load, or the end of the program.
extern "C" void js_engine_load_or_stop(void) {
    if(js_engine_library_load()) return;
    std::fputs("The JavaScript engine cannot be loaded\n", stderr);
    std::abort();
}

#endif
