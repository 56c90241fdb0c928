// The web-style classes besides fetch: URL (a read-only parser), Request and Response (plain data
// objects) and the stub constructors AbortController, DOMException and FormData.
#include "js_runner_internal.h"
#include "js_util.h"

#include <toolbox/url.h>

#include <js/Class.h>
#include <js/PropertySpec.h>

namespace {

// ---- URL ----

void url_finalize(JS::GCContext* gcx, JSObject* object) {
    (void)gcx;
    // The Url lives exactly as long as its script object. A slot without a pointer means there is
    // nothing to free.
    if(Url* url = JS::GetMaybePtrFromReservedSlot<Url>(object, 0)) url_free(url);
}

// The position matters: finalize is the seventh entry of JSClassOps.
const JSClassOps kUrlClassOps = {nullptr, nullptr,      nullptr, nullptr, nullptr,
                                 nullptr, url_finalize, nullptr, nullptr, nullptr};
// The reserved slot holds the Url pointer. Foreground finalization keeps url_free off the engine's
// background sweeping thread.
const JSClass kUrlClass = {"URL", JSCLASS_HAS_RESERVED_SLOTS(1) | JSCLASS_FOREGROUND_FINALIZE, &kUrlClassOps};

// The argument is converted before the Url is allocated, so a throwing toString leaves nothing to
// release. From url_alloc on, each failing path frees the Url itself; once the pointer is in the
// slot, the finalizer owns it.
bool url_construct(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    if(!js_require_construct(cx, args) || !js_require_args(cx, args, 1)) return false;
    std::string text;
    if(!js_value_to_c_string(cx, args[0], &text)) return false;
    Url* url = url_alloc();
    if(!url_parse(url, text.c_str())) {
        url_free(url);
        return js_throw_type_error(cx, "Invalid URL");
    }
    JS::RootedObject object(cx, JS_NewObjectForConstructor(cx, &kUrlClass, args));
    if(!object) {
        url_free(url);
        return false;
    }
    // A private value is opaque to the collector, which neither traces nor frees what it points
    // to.
    JS::SetReservedSlot(object, 0, JS::PrivateValue(url));
    args.rval().setObject(*object);
    return true;
}

// One native is instantiated per part, because a getter gets no argument that could tell it which
// part is wanted.
template <UrlPartId part>
bool url_part(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    Url* url = nullptr;
    // Script code can detach the getter and call it on another object, so the class is compared by
    // address before slot 0 is read as a Url pointer.
    if(args.thisv().isObject() && JS::GetClass(&args.thisv().toObject()) == &kUrlClass) {
        url = JS::GetMaybePtrFromReservedSlot<Url>(&args.thisv().toObject(), 0);
    }
    if(!url) return js_throw_type_error(cx, "Invalid \"this\" value");
    const StringSlice* slice = url_get_part(url, part);
    // A slice with a null pointer is replaced by an empty literal, so the string constructor gets
    // a valid address.
    JSString* string = js_utf8_string(cx, slice->first_char ? slice->first_char : "", slice->length);
    if(!string) return false;
    args.rval().setString(string);
    return true;
}

// These accessors have no setter, which is what makes the URL read-only to scripts.
const JSPropertySpec kUrlProperties[] = {
    JS_PSG("href", url_part<UrlPartIdHref>, JSPROP_ENUMERATE),
    JS_PSG("origin", url_part<UrlPartIdOrigin>, JSPROP_ENUMERATE),
    JS_PSG("protocol", url_part<UrlPartIdProtocol>, JSPROP_ENUMERATE),
    JS_PSG("host", url_part<UrlPartIdHost>, JSPROP_ENUMERATE),
    JS_PSG("hostname", url_part<UrlPartIdHostname>, JSPROP_ENUMERATE),
    JS_PSG("port", url_part<UrlPartIdPort>, JSPROP_ENUMERATE),
    JS_PSG("pathname", url_part<UrlPartIdPathname>, JSPROP_ENUMERATE),
    JS_PSG("search", url_part<UrlPartIdSearch>, JSPROP_ENUMERATE),
    JS_PSG("hash", url_part<UrlPartIdHash>, JSPROP_ENUMERATE),
    JS_PS_END,
};
// toString shares the href native, so a URL object turns into its href wherever it is converted to
// text, including when it is passed to new URL().
const JSFunctionSpec kUrlMethods[] = {
    JS_FN("toString", url_part<UrlPartIdHref>, 0, 0),
    JS_FS_END,
};

// ---- Request and Response ----

const JSClass kRequestClass = {"Request", 0, nullptr};
const JSClass kResponseClass = {"Response", 0, nullptr};
// The properties a Request takes over from another Request or from the init object; other keys are
// ignored.
const char* const kRequestKeys[] = {"url", "method", "headers", "body", "dispatcher"};

// Keys missing in src are skipped rather than set to undefined, so values copied earlier survive.
bool copy_request_keys(JSContext* cx, JS::HandleObject dst, JS::HandleObject src) {
    for(const char* key : kRequestKeys) {
        if(!js_copy_property(cx, dst, src, key)) return false;
    }
    return true;
}

bool request_construct(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    if(!js_require_construct(cx, args) || !js_require_args(cx, args, 1)) return false;
    // null and undefined count as no init object; another primitive is refused before the object
    // is created.
    if(args.length() > 1 && !args[1].isNullOrUndefined() && !args[1].isObject()) {
        return js_throw_type_error(cx, "Invalid parameter");
    }
    JS::RootedObject request(cx, JS_NewObjectForConstructor(cx, &kRequestClass, args));
    if(!request) return false;
    if(args[0].isString()) {
        js_set_property(cx, request, "url", args[0]);
    } else if(args[0].isObject() && JS::GetClass(&args[0].toObject()) == &kRequestClass) {
        JS::RootedObject input(cx, &args[0].toObject());
        if(!copy_request_keys(cx, request, input)) return false;
    } else {
        return js_throw_type_error(cx, "Invalid URL");
    }
    // Copied last so that init wins over the input: a Request with method "GET" and the init
    // {method: "POST"} gives "POST" and keeps the input's url. An init with its own url replaces
    // that as well.
    if(args.length() > 1 && args[1].isObject()) {
        JS::RootedObject init(cx, &args[1].toObject());
        if(!copy_request_keys(cx, request, init)) return false;
    }
    args.rval().setObject(*request);
    return true;
}

bool response_construct(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    if(!js_require_construct(cx, args)) return false;
    // No engine call comes between creation and setObject, so the raw pointer needs no root.
    // Adding one in between would require a RootedObject.
    JSObject* response = JS_NewObjectForConstructor(cx, &kResponseClass, args);
    if(!response) return false;
    args.rval().setObject(*response);
    return true;
}

// ---- stubs ----

const JSClass kAbortControllerClass = {"AbortController", 0, nullptr};
const JSClass kDomExceptionClass = {"DOMException", 0, nullptr};
const JSClass kFormDataClass = {"FormData", 0, nullptr};

// The class is a template argument because a JSNative has no room for extra data. It also gives
// each stub its own function.
template <const JSClass* clasp>
bool stub_construct(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    if(!js_require_construct(cx, args)) return false;
    JSObject* object = JS_NewObjectForConstructor(cx, clasp, args);
    if(!object) return false;
    args.rval().setObject(*object);
    return true;
}

// Puts the constructor on the global under the class's name and its accessors and methods on the
// prototype. A failure stops the system.
void init_class(JsRunnerApp* app, const JSClass* clasp, JSNative constructor, unsigned nargs,
                const JSPropertySpec* properties, const JSFunctionSpec* methods) {
    JSContext* cx = js_engine_get_context(app->engine);
    JS::RootedObject global(cx, js_engine_get_global(app->engine));
    orvo_check(JS_InitClass(cx, global, nullptr, clasp, constructor, nargs, properties, methods, nullptr, nullptr));
}

} // namespace

// Builds the object through the global Response constructor, so js_web_classes_register must have
// run before. On nullptr the exception of the failed lookup or construction is pending; a property
// that cannot be defined stops the system.
JSObject* js_response_alloc(JSContext* cx, uint16_t status, const char* status_text) {
    JS::RootedObject global(cx, JS::CurrentGlobalOrNull(cx));
    JS::RootedValue ctor(cx);
    JS::RootedObject response(cx);
    if(!JS_GetProperty(cx, global, "Response", &ctor) ||
       !JS::Construct(cx, ctor, JS::HandleValueArray::empty(), &response))
        return nullptr;
    JS::RootedValue value(cx, JS::Int32Value(status));
    js_set_property(cx, response, "status", value);
    value.setString(js_utf8_string(cx, status_text));
    js_set_property(cx, response, "statusText", value);
    // The bounds are inclusive: 204 is ok, 304 is not.
    value.setBoolean(status >= 200 && status <= 299);
    js_set_property(cx, response, "ok", value);
    return response;
}

void js_web_classes_register(JsRunnerApp* app) {
    init_class(app, &kUrlClass, url_construct, 1, kUrlProperties, kUrlMethods);
    js_headers_register(app);
    init_class(app, &kRequestClass, request_construct, 1, nullptr, nullptr);
    init_class(app, &kResponseClass, response_construct, 0, nullptr, nullptr);
}

// Separate from the web classes: the three constructors yield objects without data or methods,
// enough for scripts that merely create them or test against their names.
void js_stubs_register(JsRunnerApp* app) {
    init_class(app, &kAbortControllerClass, stub_construct<&kAbortControllerClass>, 0, nullptr, nullptr);
    init_class(app, &kDomExceptionClass, stub_construct<&kDomExceptionClass>, 0, nullptr, nullptr);
    init_class(app, &kFormDataClass, stub_construct<&kFormDataClass>, 0, nullptr, nullptr);
}
