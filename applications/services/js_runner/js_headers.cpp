// The Headers class over the HTTP header list: get, has, set, forEach and the entries, keys and
// values iterators. Names keep the letter case in which they came.
#include "js_runner_internal.h"
#include "js_util.h"

#include <http/http_headers.h>

#include <js/Array.h>

#include <js/Class.h>
#include <js/PropertySpec.h>
#include <js/Symbol.h>

namespace {

// The list, shared by the Headers object and each of its live iterators.
struct HeadersNative {
    // Owned by this struct: freed together with it when the last hold is released.
    HttpHeaders* headers;
    // One hold for the Headers object, one for each iterator not yet finalized and one for each
    // forEach in progress. A plain integer is enough because both classes ask for foreground
    // finalization, so no finalizer counts down on a background thread.
    size_t ref_count;
};

enum IterMode {
    IterModePairs = 0,
    IterModeKeys = 1,
    IterModeValues = 2
};

// A position in the shared list, not a snapshot of it: a set() made between two next() calls works
// on the same list the iterator reads.
struct HeadersIter {
    HeadersNative* parent;
    size_t index;
    IterMode mode;
};

// Drops one hold. The caller must not touch native afterwards unless it knows of another hold.
void release(HeadersNative* native) {
    if(--native->ref_count > 0) return;
    http_headers_free(native->headers);
    delete native;
}

void headers_finalize(JS::GCContext* gcx, JSObject* object) {
    (void)gcx;
    if(auto* native = JS::GetMaybePtrFromReservedSlot<HeadersNative>(object, 0)) release(native);
}

// The iterator's hold goes back here, so the collector may finalize a Headers object and its
// iterators in any order; whichever goes last frees the list.
void iter_finalize(JS::GCContext* gcx, JSObject* object) {
    (void)gcx;
    if(auto* iter = JS::GetMaybePtrFromReservedSlot<HeadersIter>(object, 0)) {
        release(iter->parent);
        delete iter;
    }
}

const JSClassOps kHeadersOps = {nullptr, nullptr,          nullptr, nullptr, nullptr,
                                nullptr, headers_finalize, nullptr, nullptr, nullptr};
// Slot 0 carries the native pointer. Without the foreground flag the finalizer could run off the
// main thread and race with the natives on ref_count.
const JSClass kHeadersClass = {"Headers", JSCLASS_HAS_RESERVED_SLOTS(1) | JSCLASS_FOREGROUND_FINALIZE, &kHeadersOps};
const JSClassOps kIterOps = {nullptr, nullptr,       nullptr, nullptr, nullptr,
                             nullptr, iter_finalize, nullptr, nullptr, nullptr};
const JSClass kIterClass = {"Headers Iterator", JSCLASS_HAS_RESERVED_SLOTS(1) | JSCLASS_FOREGROUND_FINALIZE, &kIterOps};

// Checks the class before reading the slot, since slot 0 of another class holds something else. An
// object of this class whose slot was never filled gives null too. On null the exception is
// already pending, so callers just return false.
HeadersNative* native_of(JSContext* cx, const JS::CallArgs& args) {
    HeadersNative* native = nullptr;
    if(args.thisv().isObject() && JS::GetClass(&args.thisv().toObject()) == &kHeadersClass) {
        native = JS::GetMaybePtrFromReservedSlot<HeadersNative>(&args.thisv().toObject(), 0);
    }
    if(!native) js_throw_type_error(cx, "Invalid \"this\" value");
    return native;
}

bool text_value(JSContext* cx, const OrvoString* text, JS::MutableHandleValue out) {
    JSString* string = js_utf8_string(cx, orvo_string_get_cstr(text), orvo_string_size(text));
    if(!string) return false;
    out.setString(string);
    return true;
}

// The new list's count starts at 1, the hold that headers_finalize gives back.
bool headers_construct(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    if(!js_require_construct(cx, args)) return false;
    JS::RootedObject object(cx, JS_NewObjectForConstructor(cx, &kHeadersClass, args));
    if(!object) return false;
    // Any argument is ignored: the list starts empty.
    JS::SetReservedSlot(object, 0, JS::PrivateValue(new HeadersNative{http_headers_alloc(), 1}));
    args.rval().setObject(*object);
    return true;
}

bool headers_get(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    HeadersNative* native = native_of(cx, args);
    if(!native || !js_require_args(cx, args, 1)) return false;
    std::string name;
    if(!js_value_to_c_string(cx, args[0], &name)) return false;
    const HttpHeader* header = http_headers_get(native->headers, name.c_str());
    // An absent name gives null, which a script can tell from a header whose value is an empty
    // string.
    if(!header) {
        args.rval().setNull();
        return true;
    }
    return text_value(cx, header->value, args.rval());
}

bool headers_has(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    HeadersNative* native = native_of(cx, args);
    if(!native || !js_require_args(cx, args, 1)) return false;
    std::string name;
    if(!js_value_to_c_string(cx, args[0], &name)) return false;
    args.rval().setBoolean(http_headers_get(native->headers, name.c_str()) != nullptr);
    return true;
}

bool headers_set(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    HeadersNative* native = native_of(cx, args);
    if(!native || !js_require_args(cx, args, 2)) return false;
    std::string name;
    std::string value;
    // Both texts are converted before the list is touched, so a failed conversion leaves it as it
    // was.
    if(!js_value_to_c_string(cx, args[0], &name) || !js_value_to_c_string(cx, args[1], &value)) return false;
    http_headers_set(native->headers, name.c_str(), value.c_str());
    args.rval().setUndefined();
    return true;
}

bool headers_for_each(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    HeadersNative* native = native_of(cx, args);
    if(!native || !js_require_args(cx, args, 1)) return false;
    // isObject() has to come first: toObject() is only valid on an object value.
    if(!args[0].isObject() || !JS::IsCallable(&args[0].toObject())) {
        return js_throw_type_error(cx, "Function argument required");
    }
    JS::RootedValue callback(cx, args[0]);
    JS::RootedValue self(cx, args.length() > 1 ? args[1] : JS::UndefinedValue());
    JS::RootedValue headers(cx, args.thisv());
    native->ref_count++; // the callback may drop the object
    bool ok = true;
    // The count is read and the entry looked up afresh on each pass, because the callback may call
    // set() on this very list.
    for(size_t i = 0; ok && i < http_headers_get_count(native->headers); i++) {
        const HttpHeader* header = http_headers_get_by_index(native->headers, i);
        JS::RootedValueArray<3> call_args(cx);
        // Value first, then key, as in the web's Headers.forEach. Both become engine strings
        // before the call, so header is not read again once script code has run.
        ok = text_value(cx, header->value, call_args[0]) && text_value(cx, header->key, call_args[1]);
        call_args[2].set(headers);
        JS::RootedValue ignored(cx);
        // A failed conversion skips the call, as script must not be entered with an exception
        // pending.
        ok = ok && JS::Call(cx, self, callback, call_args, &ignored);
    }
    // The loop has no early return, so a throwing callback also ends up here and the hold is given
    // back.
    release(native);
    args.rval().setUndefined();
    return ok;
}

bool iter_next(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    HeadersIter* iter = nullptr;
    if(args.thisv().isObject() && JS::GetClass(&args.thisv().toObject()) == &kIterClass) {
        iter = JS::GetMaybePtrFromReservedSlot<HeadersIter>(&args.thisv().toObject(), 0);
    }
    if(!iter) return js_throw_type_error(cx, "Invalid \"this\" value");
    JS::RootedValue value(cx);
    // Decided before the index moves. With two headers, calls at index 0 and 1 yield entries; the
    // third finds 2 >= 2 and reports done with an undefined value. The index then stays put.
    const bool done = iter->index >= http_headers_get_count(iter->parent->headers);
    if(!done) {
        const HttpHeader* header = http_headers_get_by_index(iter->parent->headers, iter->index++);
        if(iter->mode == IterModeKeys) {
            if(!text_value(cx, header->key, &value)) return false;
        } else if(iter->mode == IterModeValues) {
            if(!text_value(cx, header->value, &value)) return false;
        } else {
            // Rooted, because making the second string or the array can trigger a collection that
            // would otherwise lose the first string.
            JS::RootedValueArray<2> pair(cx);
            if(!text_value(cx, header->key, pair[0]) || !text_value(cx, header->value, pair[1])) return false;
            JSObject* array = JS::NewArrayObject(cx, pair);
            if(!array) return false;
            value.setObject(*array);
        }
    }
    JSObject* result = js_iterator_result(cx, value, done);
    if(!result) return false;
    args.rval().setObject(*result);
    return true;
}

// Returning the iterator itself lets for...of accept what entries(), keys() and values() return;
// such a loop goes on from the current index.
bool iter_self(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    if(!args.thisv().isObject() || JS::GetClass(&args.thisv().toObject()) != &kIterClass) {
        return js_throw_type_error(cx, "Invalid \"this\" value");
    }
    args.rval().set(args.thisv());
    return true;
}

// The mode is a template parameter because a JSNative has no room for an extra argument: each
// instantiation is a separate function for the method table.
template <IterMode mode>
bool headers_iterator(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    HeadersNative* native = native_of(cx, args);
    if(!native) return false;
    JS::RootedObject iterator(cx, JS_NewObject(cx, &kIterClass));
    if(!iterator) return false;
    // Taken only once the iterator object exists, so a failed allocation leaves no stray hold. It
    // keeps the list alive even if the script drops the Headers object; iter_finalize gives it
    // back.
    native->ref_count++;
    JS::SetReservedSlot(iterator, 0, JS::PrivateValue(new HeadersIter{native, 0, mode}));
    js_set_method(cx, iterator, "next", iter_next, 0);
    js_set_method_sym(cx, iterator, JS::SymbolCode::iterator, iter_self);
    args.rval().setObject(*iterator);
    return true;
}

const JSFunctionSpec kHeadersMethods[] = {
    JS_FN("get", headers_get, 1, 0),
    JS_FN("has", headers_has, 1, 0),
    JS_FN("set", headers_set, 2, 0),
    JS_FN("forEach", headers_for_each, 1, 0),
    JS_FN("entries", headers_iterator<IterModePairs>, 0, 0),
    JS_FN("keys", headers_iterator<IterModeKeys>, 0, 0),
    JS_FN("values", headers_iterator<IterModeValues>, 0, 0),
    JS_FS_END,
};

} // namespace

// Builds a Headers object from raw header text by way of the global constructor, so
// js_headers_register must have run on this global. Returns null with an exception pending on
// failure. The result is unrooted: the caller has to root it before anything that can collect.
JSObject* js_headers_alloc(JSContext* cx, const char* text, size_t length) {
    JS::RootedObject global(cx, JS::CurrentGlobalOrNull(cx));
    JS::RootedValue ctor(cx);
    JS::RootedObject headers(cx);
    if(!JS_GetProperty(cx, global, "Headers", &ctor) || !JS::Construct(cx, ctor, JS::HandleValueArray::empty(), &headers))
        return nullptr;
    auto* native = JS::GetMaybePtrFromReservedSlot<HeadersNative>(headers, 0);
    // On a parse error the new object is simply abandoned; its finalizer frees the list with
    // whatever was parsed so far.
    if(!http_headers_parse(native->headers, text, length)) {
        js_throw_error(cx, "Error parsing headers");
        return nullptr;
    }
    return headers;
}

void js_headers_register(JsRunnerApp* app) {
    JSContext* cx = js_engine_get_context(app->engine);
    JS::RootedObject global(cx, js_engine_get_global(app->engine));
    orvo_check(JS_InitClass(cx, global, nullptr, &kHeadersClass, headers_construct, 0, nullptr, kHeadersMethods,
                            nullptr, nullptr));
}
