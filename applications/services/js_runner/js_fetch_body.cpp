// The body of a fetch Response: the one-shot body methods and the minimal ReadableStream with its
// reader and async iterator. Both attach to the JsFetch as its single data sink.
//
// No state here waits for the garbage collector: script objects carry only the fetch id, a
// body method's context lives until its promise settles, and a stream's state until the body
// ended, failed or was cancelled, or the run ended.
#include "js_fetch_internal.h"
#include "js_util.h"

#include <core/log.h>

#include <js/ArrayBuffer.h>
#include <js/JSON.h>
#include <js/Promise.h>
#include <js/experimental/TypedData.h>

#include <cstdlib>
#include <cstring>
#include <set>

#define TAG "JsFetchBody"

namespace {

enum BodyMethodKind : uint8_t {
    BodyMethodArrayBuffer,
    BodyMethodBytes,
    BodyMethodText,
    BodyMethodJson,
    BodyMethodUnimplemented,
};

struct BodyMethod {
    JsFetch* parent;
    BodyMethodKind kind;
    std::unique_ptr<JS::PersistentRootedObject> promise;
    uint8_t* body = nullptr;
    size_t size = 0;
    size_t capacity = 0;
};

/** Slots of the stream object: the fetch id and how the stream ended (for closed). */
enum StreamSlot : uint32_t {
    StreamSlotId = 0,
    StreamSlotEnd = 1,
    StreamSlotCount = 2
};
enum StreamEnd : int32_t {
    StreamEndNone = 0,
    StreamEndClosed = 1,
    StreamEndError = 2
};

struct JsReadableStream {
    JsFetch* parent;
    uint32_t id;
    std::deque<std::unique_ptr<JS::PersistentRootedObject>> promise_queue;
    std::unique_ptr<JS::PersistentRootedObject> closed_promise;
    std::unique_ptr<JS::PersistentRootedObject> stream_object;
};

const JSClass kStreamClass = {"ReadableStream", JSCLASS_HAS_RESERVED_SLOTS(StreamSlotCount), nullptr};
const JSClass kReaderClass = {"ReadableStreamDefaultReader", JSCLASS_HAS_RESERVED_SLOTS(2), nullptr};

} // namespace

struct JsFetchBodyState {
    std::set<BodyMethod*> methods;
    std::map<uint32_t, JsReadableStream*> streams;
};

namespace {

JsFetchBodyState* state_of(JsRunnerApp* app) {
    orvo_check(app->fetch_body_state);
    return app->fetch_body_state;
}

void free_chunk(void* contents, void* user_data) {
    (void)user_data;
    std::free(contents);
}

bool take_error(JSContext* cx, JS::MutableHandleValue out) {
    if(!JS_GetPendingException(cx, out)) return false;
    JS_ClearPendingException(cx);
    return true;
}

void settle(JSContext* cx, JS::HandleObject promise, bool resolve, JS::HandleValue value) {
    if(resolve) {
        JS::ResolvePromise(cx, promise, value);
    } else {
        JS::RejectPromise(cx, promise, value);
    }
}

void settle_with_error(JSContext* cx, JS::HandleObject promise, JSExnType type, const char* text) {
    JS::RootedValue error(cx);
    if(type == JSEXN_TYPEERR) {
        js_throw_type_error(cx, text);
    } else {
        js_throw_error(cx, text);
    }
    if(take_error(cx, &error)) JS::RejectPromise(cx, promise, error);
}

bool promise_result(JSContext* cx, JS::CallArgs& args, bool resolve, JS::HandleValue value) {
    JSObject* promise = resolve ? JS::CallOriginalPromiseResolve(cx, value) : JS::CallOriginalPromiseReject(cx, value);
    if(!promise) return false;
    args.rval().setObject(*promise);
    return true;
}

bool rejected_error(JSContext* cx, JS::CallArgs& args, const char* text) {
    js_throw_type_error(cx, text);
    JS::RootedValue error(cx);
    if(!take_error(cx, &error)) return false;
    return promise_result(cx, args, false, error);
}

bool is_valid_utf8(const uint8_t* s, size_t n) {
    size_t i = 0;
    while(i < n) {
        const uint8_t c = s[i];
        size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
        if(len == 0 || i + len > n) return false;
        uint32_t cp = len == 1 ? c : c & (0x7f >> len);
        for(size_t k = 1; k < len; k++) {
            if((s[i + k] & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3f);
        }
        if((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10ffff)) ||
           (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += len;
    }
    return true;
}

// ---- body methods ----

void free_method(BodyMethod* method) {
    std::free(method->body);
    state_of(method->parent->app)->methods.erase(method);
    delete method;
}

void body_collected(JSContext* cx, BodyMethod* method) {
    JS::RootedObject promise(cx, *method->promise);
    JS::RootedValue value(cx);
    switch(method->kind) {
    case BodyMethodArrayBuffer:
    case BodyMethodBytes: {
        JS::RootedObject buffer(cx, method->size ? JS::NewExternalArrayBuffer(cx, method->size, method->body, free_chunk)
                                                 : JS::NewArrayBuffer(cx, 0));
        if(!buffer) break;
        if(method->size) method->body = nullptr; // the engine frees it with the buffer
        if(method->kind == BodyMethodBytes) {
            JSObject* bytes = JS_NewUint8ArrayWithBuffer(cx, buffer, 0, -1);
            if(!bytes) break;
            value.setObject(*bytes);
        } else {
            value.setObject(*buffer);
        }
        settle(cx, promise, true, value);
        return;
    }
    case BodyMethodText:
    case BodyMethodJson: {
        if(!is_valid_utf8(method->body, method->size)) {
            settle_with_error(cx, promise, JSEXN_TYPEERR, "Invalid UTF-8");
            return;
        }
        if(method->kind == BodyMethodJson && method->size == 0) {
            settle(cx, promise, true, value);
            return;
        }
        JS::RootedString text(
            cx, js_utf8_string(cx, reinterpret_cast<const char*>(method->body ? method->body : (const uint8_t*)""),
                               method->size));
        if(!text) break;
        value.setString(text);
        if(method->kind == BodyMethodJson && !JS_ParseJSON(cx, text, &value)) {
            if(take_error(cx, &value)) settle(cx, promise, false, value);
            return;
        }
        settle(cx, promise, true, value);
        return;
    }
    case BodyMethodUnimplemented:
        settle_with_error(cx, promise, JSEXN_ERR, "unimplemented");
        return;
    }
    if(take_error(cx, &value)) settle(cx, promise, false, value);
}

bool method_sink(JsFetch* fetch, JsFetchDataEvent* event, void* context) {
    auto* method = static_cast<BodyMethod*>(context);
    JsRunnerApp* app = fetch->app;
    if(!app->engine) return false;
    JSContext* cx = js_engine_get_context(app->engine);
    switch(event->type) {
    case JsFetchDataEventTypeData: {
        if(method->size + event->size > app->heap_size) {
            js_fetch_set_data_sink(fetch, nullptr, nullptr);
            JS::RootedObject promise(cx, *method->promise);
            char text[96];
            snprintf(text, sizeof(text), "Body exceeds the heap limit of %zu bytes", app->heap_size);
            settle_with_error(cx, promise, JSEXN_TYPEERR, text);
            std::free(event->buffer);
            free_method(method);
            return true;
        }
        if(method->size + event->size > method->capacity) {
            size_t capacity = std::max<size_t>(method->capacity * 2, method->size + event->size);
            capacity = std::min(capacity, app->heap_size);
            auto* grown = static_cast<uint8_t*>(std::realloc(method->body, capacity));
            orvo_check(grown);
            method->body = grown;
            method->capacity = capacity;
        }
        std::memcpy(method->body + method->size, event->buffer, event->size);
        method->size += event->size;
        std::free(event->buffer);
        return true;
    }
    case JsFetchDataEventTypeDone:
        js_fetch_set_data_sink(fetch, nullptr, nullptr);
        body_collected(cx, method);
        free_method(method);
        return true;
    case JsFetchDataEventTypeError: {
        js_fetch_set_data_sink(fetch, nullptr, nullptr);
        JS::RootedObject promise(cx, *method->promise);
        settle_with_error(cx, promise, JSEXN_TYPEERR, static_cast<const char*>(event->buffer));
        std::free(event->buffer);
        free_method(method);
        return true;
    }
    default:
        return true;
    }
}

/** The fetch behind a Response used as this; NULL with *valid false for any other this. */
JsFetch* fetch_of_response(JSContext* cx, const JS::CallArgs& args, bool* valid, JS::MutableHandleObject stream) {
    *valid = false;
    if(!args.thisv().isObject()) return nullptr;
    JS::RootedObject self(cx, &args.thisv().toObject());
    JS::RootedValue body(cx);
    if(!JS_GetProperty(cx, self, "body", &body) || !body.isObject() || JS::GetClass(&body.toObject()) != &kStreamClass) {
        JS_ClearPendingException(cx);
        return nullptr;
    }
    *valid = true;
    stream.set(&body.toObject());
    const uint32_t id = static_cast<uint32_t>(JS::GetReservedSlot(stream, StreamSlotId).toInt32());
    return js_fetch_find(js_runner_current_app(), id);
}

template <BodyMethodKind kind>
bool body_method(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    bool valid = false;
    JS::RootedObject stream(cx);
    JsFetch* fetch = fetch_of_response(cx, args, &valid, &stream);
    if(!valid) return js_throw_type_error(cx, "Invalid \"this\" value");
    JS::RootedObject promise(cx, JS::NewPromiseObject(cx, nullptr));
    if(!promise) return false;
    if(!fetch || fetch->sink.status != ChildStatus::NotYet) return rejected_error(cx, args, "Body is already in use");
    auto* method = new BodyMethod{fetch, kind, std::make_unique<JS::PersistentRootedObject>(cx, promise)};
    state_of(fetch->app)->methods.insert(method);
    // Attaching delivers what is queued at once; a method that completes frees itself.
    orvo_check(js_fetch_set_data_sink(fetch, method_sink, method));
    args.rval().setObject(*promise);
    return true;
}

bool body_used(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    bool valid = false;
    JS::RootedObject stream(cx);
    JsFetch* fetch = fetch_of_response(cx, args, &valid, &stream);
    if(!valid) return js_throw_type_error(cx, "Invalid \"this\" value");
    args.rval().setBoolean(!fetch || fetch->sink.status != ChildStatus::NotYet);
    return true;
}

// ---- the stream ----

void free_stream(JsReadableStream* stream) {
    state_of(js_runner_current_app())->streams.erase(stream->id);
    delete stream;
}

JSObject* done_result(JSContext* cx, JS::HandleValue value) {
    return js_iterator_result(cx, value, true);
}

/** The stream is over: detach, settle closed, answer every waiting read as done, free the state. */
void end_stream(JSContext* cx, JsReadableStream* stream, StreamEnd end, JS::HandleValue read_value) {
    if(stream->parent) {
        JsFetch* fetch = stream->parent;
        stream->parent = nullptr;
        js_fetch_set_data_sink(fetch, nullptr, nullptr);
        js_fetch_release_if_unused(fetch);
    }
    if(stream->stream_object) {
        JS::RootedObject object(cx, *stream->stream_object);
        JS::SetReservedSlot(object, StreamSlotEnd, JS::Int32Value(end));
    }
    if(stream->closed_promise) {
        JS::RootedObject closed(cx, *stream->closed_promise);
        if(end == StreamEndError) {
            settle_with_error(cx, closed, JSEXN_TYPEERR, "Stream error");
        } else {
            JS::RootedValue undefined(cx);
            settle(cx, closed, true, undefined);
        }
    }
    JS::RootedValue result(cx);
    for(auto& waiting : stream->promise_queue) {
        JS::RootedObject promise(cx, *waiting);
        result.setObject(*done_result(cx, read_value));
        settle(cx, promise, true, result);
    }
    stream->promise_queue.clear();
    free_stream(stream);
}

bool stream_sink(JsFetch* fetch, JsFetchDataEvent* event, void* context) {
    auto* stream = static_cast<JsReadableStream*>(context);
    if(stream->promise_queue.empty() || !fetch->app->engine) return false;
    JSContext* cx = js_engine_get_context(fetch->app->engine);
    JS::RootedValue value(cx);
    switch(event->type) {
    case JsFetchDataEventTypeData: {
        JS::RootedObject promise(cx, *stream->promise_queue.front());
        stream->promise_queue.pop_front();
        JS::RootedObject buffer(cx, JS::NewExternalArrayBuffer(cx, event->size, event->buffer, free_chunk));
        if(!buffer) {
            std::free(event->buffer);
            if(take_error(cx, &value)) settle(cx, promise, false, value);
            return true;
        }
        JS::RootedObject chunk(cx, JS_NewUint8ArrayWithBuffer(cx, buffer, 0, -1));
        if(!chunk) {
            if(take_error(cx, &value)) settle(cx, promise, false, value);
            return true;
        }
        value.setObject(*chunk);
        value.setObject(*js_iterator_result(cx, value, false));
        js_fetch_count_handed_out(fetch->app, event->size);
        settle(cx, promise, true, value);
        return true;
    }
    case JsFetchDataEventTypeDone:
        end_stream(cx, stream, StreamEndClosed, value);
        return true;
    case JsFetchDataEventTypeError:
        value.setString(js_utf8_string(cx, static_cast<const char*>(event->buffer)));
        std::free(event->buffer);
        end_stream(cx, stream, StreamEndError, value);
        return true;
    default:
        return true;
    }
}

JsReadableStream* stream_of_reader(JSContext* cx, const JS::CallArgs& args, bool* valid) {
    *valid = args.thisv().isObject() && JS::GetClass(&args.thisv().toObject()) == &kReaderClass;
    if(!*valid) return nullptr;
    JS::RootedObject self(cx, &args.thisv().toObject());
    const uint32_t id = static_cast<uint32_t>(JS::GetReservedSlot(self, 0).toInt32());
    JsFetchBodyState* state = state_of(js_runner_current_app());
    auto it = state->streams.find(id);
    return it == state->streams.end() ? nullptr : it->second;
}

bool reader_read(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    bool valid = false;
    JsReadableStream* stream = stream_of_reader(cx, args, &valid);
    if(!valid) return js_throw_type_error(cx, "Invalid \"this\" value");
    if(!stream || !stream->parent) {
        JS::RootedValue undefined(cx);
        JS::RootedValue result(cx, JS::ObjectValue(*done_result(cx, undefined)));
        return promise_result(cx, args, true, result);
    }
    JS::RootedObject promise(cx, JS::NewPromiseObject(cx, nullptr));
    if(!promise) return false;
    stream->promise_queue.push_back(std::make_unique<JS::PersistentRootedObject>(cx, promise));
    args.rval().setObject(*promise);
    js_fetch_data_sink_ready(stream->parent);
    return true;
}

bool reader_cancel(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    bool valid = false;
    JsReadableStream* stream = stream_of_reader(cx, args, &valid);
    if(!valid) return js_throw_type_error(cx, "Invalid \"this\" value");
    JS::RootedValue undefined(cx);
    if(stream) end_stream(cx, stream, StreamEndClosed, undefined);
    JS::RootedValue result(cx, JS::ObjectValue(*done_result(cx, args.get(0))));
    return promise_result(cx, args, true, result);
}

bool reader_closed(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    bool valid = false;
    JsReadableStream* stream = stream_of_reader(cx, args, &valid);
    if(!valid) return js_throw_type_error(cx, "Invalid \"this\" value");
    if(stream) {
        if(!stream->closed_promise) {
            JS::RootedObject promise(cx, JS::NewPromiseObject(cx, nullptr));
            if(!promise) return false;
            stream->closed_promise = std::make_unique<JS::PersistentRootedObject>(cx, promise);
        }
        args.rval().setObject(**stream->closed_promise);
        return true;
    }
    JS::RootedObject self(cx, &args.thisv().toObject());
    JS::RootedObject stream_object(cx, &JS::GetReservedSlot(self, 1).toObject());
    const JS::Value end = JS::GetReservedSlot(stream_object, StreamSlotEnd);
    if(end.toInt32() == StreamEndError) return rejected_error(cx, args, "Stream error");
    JS::RootedValue undefined(cx);
    return promise_result(cx, args, true, undefined);
}

bool attach_reader(JSContext* cx, JS::CallArgs& args, bool iterator) {
    if(!args.thisv().isObject() || JS::GetClass(&args.thisv().toObject()) != &kStreamClass) {
        return js_throw_type_error(cx, "Invalid \"this\" value");
    }
    JS::RootedObject object(cx, &args.thisv().toObject());
    const uint32_t id = static_cast<uint32_t>(JS::GetReservedSlot(object, StreamSlotId).toInt32());
    JsRunnerApp* app = js_runner_current_app();
    JsFetch* fetch = js_fetch_find(app, id);
    if(!fetch || fetch->sink.status != ChildStatus::NotYet) return js_throw_type_error(cx, "Data is already in use");
    auto* stream = new JsReadableStream{fetch, id};
    stream->stream_object = std::make_unique<JS::PersistentRootedObject>(cx, object);
    state_of(app)->streams[id] = stream;
    orvo_check(js_fetch_set_data_sink(fetch, stream_sink, stream)); // takes nothing: no read waits yet
    JS::RootedObject reader(cx, JS_NewObject(cx, &kReaderClass));
    if(!reader) return false;
    JS::SetReservedSlot(reader, 0, JS::Int32Value(static_cast<int32_t>(id)));
    JS::SetReservedSlot(reader, 1, JS::ObjectValue(*object));
    if(iterator) {
        js_set_method(cx, reader, "next", reader_read, 0);
        js_set_method(cx, reader, "return", reader_cancel, 1);
        js_set_method(cx, reader, "throw", reader_cancel, 1);
    } else {
        js_set_method(cx, reader, "read", reader_read, 0);
        js_set_method(cx, reader, "cancel", reader_cancel, 1);
        js_set_property_getset(cx, reader, "closed", reader_closed, nullptr);
    }
    args.rval().setObject(*reader);
    return true;
}

bool stream_get_reader(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    return attach_reader(cx, args, false);
}

bool stream_iterator(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    return attach_reader(cx, args, true);
}

bool stream_cancel(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    if(!args.thisv().isObject() || JS::GetClass(&args.thisv().toObject()) != &kStreamClass) {
        return js_throw_type_error(cx, "Invalid \"this\" value");
    }
    JS::RootedObject object(cx, &args.thisv().toObject());
    const uint32_t id = static_cast<uint32_t>(JS::GetReservedSlot(object, StreamSlotId).toInt32());
    JsFetch* fetch = js_fetch_find(js_runner_current_app(), id);
    if(fetch && !js_fetch_cancel(fetch)) return js_throw_type_error(cx, "Invalid state: body is locked");
    JS::RootedValue undefined(cx);
    return promise_result(cx, args, true, undefined);
}

} // namespace

void js_fetch_body_define(JSContext* cx, JS::HandleObject response, uint32_t id) {
    JS::RootedObject stream(cx, JS_NewObject(cx, &kStreamClass));
    orvo_check(stream);
    JS::SetReservedSlot(stream, StreamSlotId, JS::Int32Value(static_cast<int32_t>(id)));
    JS::SetReservedSlot(stream, StreamSlotEnd, JS::Int32Value(StreamEndNone));
    js_set_method(cx, stream, "getReader", stream_get_reader, 0);
    js_set_method(cx, stream, "cancel", stream_cancel, 0);
    js_set_method_sym(cx, stream, JS::SymbolCode::asyncIterator, stream_iterator);
    JS::RootedValue value(cx, JS::ObjectValue(*stream));
    orvo_check(JS_DefineProperty(cx, response, "body", value, JSPROP_ENUMERATE | JSPROP_READONLY | JSPROP_PERMANENT));
    js_set_property_getset(cx, response, "bodyUsed", body_used, nullptr);
    js_set_method(cx, response, "arrayBuffer", body_method<BodyMethodArrayBuffer>, 0);
    js_set_method(cx, response, "blob", body_method<BodyMethodUnimplemented>, 0);
    js_set_method(cx, response, "bytes", body_method<BodyMethodBytes>, 0);
    js_set_method(cx, response, "formData", body_method<BodyMethodUnimplemented>, 0);
    js_set_method(cx, response, "json", body_method<BodyMethodJson>, 0);
    js_set_method(cx, response, "text", body_method<BodyMethodText>, 0);
}

void js_fetch_body_drop_engine_values(JsRunnerApp* app) {
    JsFetchBodyState* state = state_of(app);
    for(BodyMethod* method : state->methods) method->promise.reset();
    for(auto& [id, stream] : state->streams) {
        stream->promise_queue.clear();
        stream->closed_promise.reset();
        stream->stream_object.reset();
    }
}

void js_fetch_body_init(JsRunnerApp* app) {
    app->fetch_body_state = new JsFetchBodyState();
}

void js_fetch_body_free(JsRunnerApp* app) {
    JsFetchBodyState* state = state_of(app);
    for(BodyMethod* method : state->methods) {
        std::free(method->body);
        delete method;
    }
    for(auto& [id, stream] : state->streams) delete stream;
    delete state;
    app->fetch_body_state = nullptr;
}
