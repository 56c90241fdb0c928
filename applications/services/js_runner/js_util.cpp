// Binding utilities over the engine's API.
#include "js_util.h"

#include "js_runner_internal.h"

#include <core/check.h>
#include <core/log.h>

#include <js/Array.h>
#include <js/Symbol.h>

#include <cmath>
#include <cstdio>

// Converts between engine values and C++ text or numbers, raises and collects script exceptions,
// and defines properties on script objects. A native returns false after a throw, so the throwing
// helpers return false themselves and can stand directly in a return statement. Strings and
// objects stay in rooted handles during conversions, because engine calls may collect garbage and
// move them. The defining helpers meant for set-up stop the system on failure, whereas those that
// read or copy report it to their caller. js_call and js_take_exception_string form the way back:
// they run script code and turn what it threw into text.
JSContext* js_cx(void) {
    JsRunnerApp* app = js_runner_current_app();
    orvo_check(app->engine);
    return js_engine_get_context(app->engine);
}

bool js_string_to_c_string(JSContext* cx, JS::HandleValue value, std::string* out) {
    // A non-string is refused without an exception, whereas a failed encoding leaves one pending.
    if(!value.isString()) return false;
    JS::RootedString string(cx, value.toString());
    JS::UniqueChars chars = JS_EncodeStringToUTF8(cx, string);
    if(!chars) return false;
    *out = chars.get();
    return true;
}

bool js_value_to_c_string(JSContext* cx, JS::HandleValue value, std::string* out) {
    // ToString may run the script's own toString, so it can throw, re-enter the bindings or
    // trigger a collection. A Symbol throws a TypeError.
    JS::RootedString string(cx, JS::ToString(cx, value));
    if(!string) return false;
    JS::UniqueChars chars = JS_EncodeStringToUTF8(cx, string);
    if(!chars) return false;
    *out = chars.get();
    return true;
}

OrvoString* js_string_to_orvo_string(JSContext* cx, JS::HandleValue value) {
    std::string text;
    if(!js_string_to_c_string(cx, value, &text)) return nullptr;
    // The new string belongs to the caller.
    OrvoString* out = orvo_string_alloc();
    orvo_string_set_strn(out, text.data(), text.size());
    return out;
}

JSString* js_utf8_string(JSContext* cx, const char* text, size_t length) {
    return JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(text, length));
}

JSString* js_utf8_string(JSContext* cx, const char* text) {
    return js_utf8_string(cx, text, strlen(text));
}

bool js_value_to_integer(JSContext* cx, JS::HandleValue value, int32_t* out) {
    double number = 0;
    if(!JS::ToNumber(cx, value, &number)) return false;
    // The range is tested on the double, because casting a value that does not fit int32_t is
    // undefined. NaN and the infinities fail here too, and these refusals set no exception. 3.9
    // gives 3, -3.9 gives -3, and 2147483647 itself is refused.
    if(!std::isfinite(number) || number <= -2147483648.0 || number >= 2147483647.0) return false;
    *out = static_cast<int32_t>(std::trunc(number));
    return true;
}

namespace {

// Looks the constructor up on the global by name, builds the error and makes it the pending
// exception. If the lookup or the construction fails, that failure's own exception stays pending
// instead.
bool throw_of(JSContext* cx, const char* constructor, const char* text) {
    JS::RootedObject global(cx, JS::CurrentGlobalOrNull(cx));
    JS::RootedValue ctor(cx);
    JS::RootedValue message(cx);
    JSString* string = js_utf8_string(cx, text);
    if(!string) return false;
    message.setString(string);
    JS::RootedObject error(cx);
    if(JS_GetProperty(cx, global, constructor, &ctor) && JS::Construct(cx, ctor, JS::HandleValueArray(message), &error)) {
        JS::RootedValue value(cx, JS::ObjectValue(*error));
        JS_SetPendingException(cx, value);
    }
    return false;
}

} // namespace

bool js_throw_type_error(JSContext* cx, const char* text) {
    return throw_of(cx, "TypeError", text);
}

bool js_throw_error(JSContext* cx, const char* text) {
    return throw_of(cx, "Error", text);
}

bool js_require_construct(JSContext* cx, const JS::CallArgs& args) {
    if(args.isConstructing()) return true;
    return js_throw_type_error(cx, "Class constructor cannot be invoked without 'new'");
}

bool js_require_args(JSContext* cx, const JS::CallArgs& args, unsigned count) {
    if(args.length() >= count) return true;
    // A ten-digit count gives the longest text, 9 + 10 + 19 = 38 characters plus the terminator,
    // so 48 bytes are enough.
    char text[48];
    snprintf(text, sizeof(text), "At least %u arguments required", count);
    return js_throw_type_error(cx, text);
}

bool js_take_exception_string(JSContext* cx, std::string* out) {
    if(!JS_IsExceptionPending(cx)) return false;
    JS::RootedValue exception(cx);
    JS_GetPendingException(cx, &exception);
    // Cleared before the conversion, since that may run script code, which must not start with an
    // exception pending.
    JS_ClearPendingException(cx);
    if(!js_value_to_c_string(cx, exception, out)) {
        // The thrown value could not be turned into text. The second exception is dropped and the
        // result is still true, with an empty text, because something was thrown.
        JS_ClearPendingException(cx);
        *out = "";
    }
    return true;
}

void js_log_exception(const char* tag, const char* message, const std::string& text) {
    ORVO_LOG_E(tag, "%s: %s", message, text.c_str());
}

void js_set_property(JSContext* cx, JS::HandleObject object, const char* name, JS::HandleValue value) {
    if(!JS_DefineProperty(cx, object, name, value, JSPROP_ENUMERATE)) {
        std::string text;
        js_take_exception_string(cx, &text);
        ORVO_LOG_E("JsUtil", "check-and-free: %s", text.c_str());
        orvo_crash("Cannot define a property");
    }
}

// Attributes 0 keep methods out of for-in loops, unlike the enumerable value and accessor
// properties.
void js_set_method(JSContext* cx, JS::HandleObject object, const char* name, JSNative handler, unsigned nargs) {
    orvo_check(JS_DefineFunction(cx, object, name, handler, nargs, 0));
}

void js_set_method_sym(JSContext* cx, JS::HandleObject object, JS::SymbolCode symbol, JSNative handler) {
    JS::RootedSymbol sym(cx, JS::GetWellKnownSymbol(cx, symbol));
    JS::RootedId id(cx, JS::PropertyKey::Symbol(sym));
    orvo_check(JS_DefineFunctionById(cx, object, id, handler, 0, 0));
}

void js_set_property_getset(JSContext* cx, JS::HandleObject object, const char* name, JSNative getter, JSNative setter) {
    orvo_check(getter || setter);
    JS::RootedObject get(cx);
    JS::RootedObject set(cx);
    // An absent accessor stays a null object, which makes the property read-only or write-only.
    if(getter) get = JS_GetFunctionObject(JS_NewFunction(cx, getter, 0, 0, name));
    if(setter) set = JS_GetFunctionObject(JS_NewFunction(cx, setter, 1, 0, name));
    orvo_check(JS_DefineProperty(cx, object, name, get, set, JSPROP_ENUMERATE));
}

JSObject* js_iterator_result(JSContext* cx, JS::HandleValue value, bool done) {
    JS::RootedObject result(cx, JS_NewPlainObject(cx));
    if(!result) return nullptr;
    JS::RootedValue done_value(cx, JS::BooleanValue(done));
    if(!JS_DefineProperty(cx, result, "value", value, JSPROP_ENUMERATE) ||
       !JS_DefineProperty(cx, result, "done", done_value, JSPROP_ENUMERATE))
        return nullptr;
    return result;
}

bool js_is_instance_of(JSContext* cx, JS::HandleValue value, const char* constructor_name) {
    JS::RootedObject global(cx, JS::CurrentGlobalOrNull(cx));
    JS::RootedValue ctor(cx);
    if(!JS_GetProperty(cx, global, constructor_name, &ctor) || !ctor.isObject()) return false;
    JS::RootedObject ctor_object(cx, &ctor.toObject());
    bool is = false;
    // The test can run a script-defined Symbol.hasInstance. If that throws, the exception is
    // dropped and the answer is false.
    if(!JS_HasInstance(cx, ctor_object, value, &is)) {
        JS_ClearPendingException(cx);
        return false;
    }
    return is;
}

// The prototype chain counts, so inherited keys are found too.
bool js_object_has_property(JSContext* cx, JS::HandleObject object, const char* key) {
    bool found = false;
    return JS_HasProperty(cx, object, key, &found) && found;
}

bool js_copy_property(JSContext* cx, JS::HandleObject dst, JS::HandleObject src, const char* key) {
    if(!js_object_has_property(cx, src, key)) return true;
    JS::RootedValue value(cx);
    // An inherited value ends up as an own, enumerable property of dst.
    return JS_GetProperty(cx, src, key, &value) && JS_DefineProperty(cx, dst, key, value, JSPROP_ENUMERATE);
}

bool js_object_get_nested_property(JSContext* cx, JS::HandleObject object, const char* const* keys, size_t count,
                                   JS::MutableHandleValue out) {
    JS::RootedObject level(cx, object);
    out.setUndefined();
    for(size_t i = 0; i < count; i++) {
        if(!js_object_has_property(cx, level, keys[i])) {
            out.setUndefined();
            return true;
        }
        if(!JS_GetProperty(cx, level, keys[i], out)) return false;
        if(i + 1 < count) {
            // With the keys "a", "b" and the object {a: 5}, the first pass reads 5, which cannot
            // be descended into, so out becomes undefined and the result is true. The value under
            // the last key may be of any kind.
            if(!out.isObject()) {
                out.setUndefined();
                return true;
            }
            level = &out.toObject();
        }
    }
    return true;
}

JsCallOutcome js_call(JSContext* cx, JS::HandleValue callable, const JS::HandleValueArray& args, std::string* text) {
    JS::RootedValue ignored(cx);
    if(JS::Call(cx, JS::UndefinedHandleValue, callable, args, &ignored)) return JsCallOutcome::Ok;
    // A failed call with nothing pending means that the engine ended the script without a
    // catchable exception, hence the separate outcome.
    return js_take_exception_string(cx, text) ? JsCallOutcome::Threw : JsCallOutcome::Aborted;
}
