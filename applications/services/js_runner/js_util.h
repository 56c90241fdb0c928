// Binding utilities shared by the runner's global objects: conversions between engine values and
// text, exceptions, property and method definitions, promises, iterator results and ArrayBuffers
// over our own memory. App thread only.
#pragma once

#include <core/check.h>
#include <core/string.h>

#include <jsapi.h>
#include <js/CallAndConstruct.h>
#include <js/Conversions.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>

#include <stdint.h>

#include <string>

/** The current app's engine context. */
JSContext* js_cx(void);

/** New UTF-8 copy of a string value; false when the value is not a string. */
bool js_string_to_c_string(JSContext* cx, JS::HandleValue value, std::string* out);
/** Any value through the engine's to-string; false (exception pending) when that throws. */
bool js_value_to_c_string(JSContext* cx, JS::HandleValue value, std::string* out);
/** OrvoString copy of a string value, NULL when it is no string. */
OrvoString* js_string_to_orvo_string(JSContext* cx, JS::HandleValue value);
/** Engine string from UTF-8 text (NULL on exhaustion). */
JSString* js_utf8_string(JSContext* cx, const char* text, size_t length);
JSString* js_utf8_string(JSContext* cx, const char* text);
/** To-number; true only for a finite number strictly between INT32_MIN and INT32_MAX, truncated. */
bool js_value_to_integer(JSContext* cx, JS::HandleValue value, int32_t* out);

/** Throws TypeError(text) / Error(text); returns false for the native's return. */
bool js_throw_type_error(JSContext* cx, const char* text);
bool js_throw_error(JSContext* cx, const char* text);
/** The native was called without new: throws "Class constructor cannot be invoked without 'new'". */
bool js_require_construct(JSContext* cx, const JS::CallArgs& args);
/** Fewer than `count` arguments: throws TypeError "At least %u arguments required". */
bool js_require_args(JSContext* cx, const JS::CallArgs& args, unsigned count);

/** Text of the pending exception (cleared); false when none is pending (a termination). */
bool js_take_exception_string(JSContext* cx, std::string* out);
/** Logs "%s: %s" (message, exception text) at Error under tag. */
void js_log_exception(const char* tag, const char* message, const std::string& text);

/** Defining properties; an engine failure here is a programming error and stops the system. */
void js_set_property(JSContext* cx, JS::HandleObject object, const char* name, JS::HandleValue value);
void js_set_method(JSContext* cx, JS::HandleObject object, const char* name, JSNative handler, unsigned nargs);
void js_set_method_sym(JSContext* cx, JS::HandleObject object, JS::SymbolCode symbol, JSNative handler);
void js_set_property_getset(JSContext* cx, JS::HandleObject object, const char* name, JSNative getter, JSNative setter);

/** Object {value, done}. */
JSObject* js_iterator_result(JSContext* cx, JS::HandleValue value, bool done);
/** value instanceof globalThis[name]; false when the name is missing. */
bool js_is_instance_of(JSContext* cx, JS::HandleValue value, const char* constructor_name);
bool js_object_has_property(JSContext* cx, JS::HandleObject object, const char* key);
/** Copies the property when src has it. */
bool js_copy_property(JSContext* cx, JS::HandleObject dst, JS::HandleObject src, const char* key);
/** Follows keys level by level; undefined as soon as a level lacks the key. */
bool js_object_get_nested_property(JSContext* cx, JS::HandleObject object, const char* const* keys, size_t count,
                                   JS::MutableHandleValue out);

/** Calls `callable` with this undefined; returns how it ended (text of a throw in *text). */
enum class JsCallOutcome {
    Ok,
    Threw,
    Aborted
};
JsCallOutcome js_call(JSContext* cx, JS::HandleValue callable, const JS::HandleValueArray& args, std::string* text);
