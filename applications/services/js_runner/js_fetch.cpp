// The fetch global: a worker thread per request runs the HTTP client and posts what it receives to
// the app's fetch event queue; the app thread turns the head into a Response and hands body chunks
// to the one reader of the body (a body method or the stream, see js_fetch_body.cpp).
//
// Lifetimes do not depend on the garbage collector: script objects refer to a fetch only by its id
// (never reused within an app), and a JsFetch is freed once its worker has exited and either its
// body was consumed or closed, or the run that started it ended. A Response or stream that outlives
// its JsFetch finds no body ("Body is already in use", or a stream that is done).
#include "js_fetch_internal.h"
#include "js_util.h"

#include <core/log.h>
#include <core/kernel.h>
#include <core/message_queue.h>
#include <fetch.h>
#include <http/http_method.h>
#include <http/http_response.h>
#include <network.h>
#include <toolbox/url.h>

#include <js/Promise.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#define TAG "JsFetch"
#define REQUEST_TAG "JsFetchRequest"

namespace {

// Slots shared by all workers of an app. When they are full, post waits, which slows the workers
// to the pace of the app thread.
constexpr uint32_t kEventQueueSize = 32;
constexpr uint32_t kWorkerStack = 10240;
// Both loops of convert_headers stop without an error at this many lines. The mark line may follow
// as one more, so the header array in FetchRequest needs room for 12.
constexpr uint32_t kScriptHeadersMax = 11;
// Longest single wait of a worker, or of js_fetch_free, before it looks at its condition again.
constexpr uint32_t kPostSliceMs = 100;
constexpr const char* kMarkName = "X-quilbex-fetch";
constexpr const char* kMarkLine = "X-quilbex-fetch: js";

/** Header names a script may not set: they frame the request or the connection, and a script
 * that set them could make the server read a second request the script mark does not cover. */
const char* const kRefusedHeaderNames[] = {"Content-Length", "Transfer-Encoding", "Connection", "Host", "Upgrade", "TE",
                                           "Trailer",        "Keep-Alive",        "Expect"};

// One worker's events arrive in the order posted, with ThreadExit last. After it no queued event
// refers to that JsFetch, which is what allows it to be freed.
enum JsFetchEventType : uint8_t {
    JsFetchEventTypeInvalid = 0,
    JsFetchEventTypeHeaders = 1,
    JsFetchEventTypeRxData = 2,
    JsFetchEventTypeError = 3,
    JsFetchEventTypeDone = 4,
    JsFetchEventTypeThreadExit = 5,
};

// Copied by value through the queue. The buffer's ownership travels with it: whoever takes the
// event out must free the buffer or hand it on.
struct JsFetchEvent {
    JsFetchEventType type;
    JsFetch* instance;
    void* buffer; /**< heap copy (Headers, RxData) or NUL-ended text (Error) */
    size_t size;
};

bool is_token_char(unsigned char c) {
    return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

} // namespace

// Workers use only the queue, through their own pointer to it. The map holds a JsFetch from
// fetch_global until free_fetch. Ids are counted up before use, so the first one is 1.
struct JsFetchState {
    OrvoMessageQueue* queue = nullptr;
    size_t handed_out = 0; /**< chunk bytes given to the engine since the last collection */
    uint32_t last_id = 0;
    std::map<uint32_t, JsFetch*> fetches;
};

// ---- the request ----

bool js_fetch_header_name_is_valid(const std::string& name) {
    if(name.empty()) return false;
    for(unsigned char c : name) {
        // Bytes from 0x80 up are refused before isalnum sees them, since its answer for them
        // depends on the locale.
        if(c >= 0x80 || !is_token_char(c)) return false;
    }
    for(const char* refused : kRefusedHeaderNames) {
        // Compared without regard to case, so "host" and "HOST" are refused like "Host".
        if(strcasecmp(refused, name.c_str()) == 0) return false;
    }
    return true;
}

bool js_fetch_header_value_is_valid(const std::string& value) {
    // Printable ASCII only. That shuts out carriage return and line feed, which would end the
    // header line, and also tabs. Where char is signed, bytes from 0x80 up are negative and fail
    // the first comparison. An empty value passes.
    return std::all_of(value.begin(), value.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

namespace {

// Throws the bare text, not an Error object, and returns false so that a caller can throw and
// leave in one statement. Under fetch_global the text becomes the reason the promise is rejected
// with.
bool throw_string(JSContext* cx, const char* text) {
    JS::RootedValue value(cx, JS::StringValue(js_utf8_string(cx, text)));
    JS_SetPendingException(cx, value);
    return false;
}

// Adds one line to the request, or throws. The checks come before the look at the mark, so an
// invalid value throws even under the mark's name.
bool add_header(JSContext* cx, JsFetchRequestData* out, JS::HandleValue key, JS::HandleValue value, bool* marked) {
    std::string name, text;
    if(!js_value_to_c_string(cx, key, &name) || !js_value_to_c_string(cx, value, &text)) return false;
    if(!js_fetch_header_name_is_valid(name) || !js_fetch_header_value_is_valid(text)) {
        return throw_string(cx, "Invalid header");
    }
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // Any name that contains the mark counts as the mark, in any case: "My-X-Quilbex-Fetch-2" does
    // too. The first one is replaced by the fixed line, with the script's value discarded, and
    // later ones are dropped without an error.
    if(lower.find("x-quilbex-fetch") != std::string::npos) {
        if(*marked) {
            ORVO_LOG_W(REQUEST_TAG, "%s header duplication", kMarkName);
            return true;
        }
        ORVO_LOG_W(REQUEST_TAG, "%s header override", kMarkName);
        *marked = true;
        out->headers.push_back(kMarkLine);
        return true;
    }
    out->headers.push_back(name + ": " + text);
    return true;
}

// Takes either a Headers instance, walked through its iterator, or any other object, read by its
// own enumerable properties. Both ways feed add_header, so the same checks and the same mark
// handling apply.
bool convert_headers(JSContext* cx, JS::HandleValue headers, JsFetchRequestData* out, bool* marked) {
    if(!headers.isObject()) return throw_string(cx, "Headers is not an object");
    JS::RootedObject object(cx, &headers.toObject());
    if(js_is_instance_of(cx, headers, "Headers")) {
        // A Headers instance: its entries(), in its own order.
        JS::RootedValue entries(cx), iterator(cx), next(cx), result(cx), entry(cx), key(cx), value(cx);
        if(!JS_GetProperty(cx, object, "entries", &entries) ||
           !JS::Call(cx, headers, entries, JS::HandleValueArray::empty(), &iterator) || !iterator.isObject()) {
            return false;
        }
        JS::RootedObject it(cx, &iterator.toObject());
        if(!JS_GetProperty(cx, it, "next", &next)) return false;
        // The limit counts lines already stored, so a dropped duplicate of the mark doesn't use up
        // a place. Entries beyond it are ignored.
        while(out->headers.size() < kScriptHeadersMax) {
            if(!JS::Call(cx, iterator, next, JS::HandleValueArray::empty(), &result) || !result.isObject())
                return false;
            JS::RootedObject step(cx, &result.toObject());
            if(!JS_GetProperty(cx, step, "done", &value)) return false;
            if(JS::ToBoolean(value)) break;
            if(!JS_GetProperty(cx, step, "value", &entry) || !entry.isObject()) return false;
            JS::RootedObject pair(cx, &entry.toObject());
            if(!JS_GetElement(cx, pair, 0, &key) || !JS_GetElement(cx, pair, 1, &value)) return false;
            if(!add_header(cx, out, key, value, marked)) return false;
        }
        return true;
    }
    JS::Rooted<JS::IdVector> ids(cx, JS::IdVector(cx));
    if(!JS_Enumerate(cx, object, &ids)) return false;
    JS::RootedValue key(cx), value(cx);
    for(size_t i = 0; i < ids.length() && out->headers.size() < kScriptHeadersMax; i++) {
        JS::RootedId id(cx, ids[i]);
        if(!JS_IdToValue(cx, id, &key) || !JS_GetPropertyById(cx, object, id, &value)) return false;
        if(!add_header(cx, out, key, value, marked)) return false;
    }
    return true;
}

// Copies a part out of the parsed URL, so that the text can still be used after url_free, as
// js_fetch_request_fill does with the host. A part without text gives an empty string.
std::string part(const Url* url, UrlPartId id) {
    const StringSlice* slice = url_get_part(url, id);
    return slice->first_char ? std::string(slice->first_char, slice->length) : std::string();
}

} // namespace

bool js_fetch_is_own_address(const std::string& host) {
    if(host == "localhost" || host == "127.0.0.1" || host == "0.0.0.0" || host == "[::1]" || host == "::1") {
        return true;
    }
    for(NetworkNetif type : {NetworkNetifWifi, NetworkNetifUsb}) {
        const NetworkInterface* netif = network_find_netif(type);
        const char* address = netif ? network_netif_get_address(netif) : nullptr;
        // Interface addresses are asked for on each call because they change as networks come and
        // go. Without the test for an empty address, an empty host would match an interface that
        // has none yet.
        if(address && *address && host == address) return true;
    }
    return false;
}

// False only for the device's own address with another protocol or port than the device API's.
// Text that doesn't parse gives true; in fetch_global the conversion has already turned such a URL
// down by then.
bool js_fetch_reaches_only_the_api(const std::string& url_text) {
    Url* url = url_alloc();
    bool allowed = true;
    if(url_parse(url, url_text.c_str())) {
        const std::string protocol = part(url, UrlPartIdProtocol);
        std::string port = part(url, UrlPartIdPort);
        // The port may come with its colon: ":8080" becomes "8080", so that it can be compared
        // with the plain number below.
        if(!port.empty() && port[0] == ':') port.erase(0, 1);
        if(port.empty()) port = protocol == "https:" ? "443" : "80";
        if(js_fetch_is_own_address(part(url, UrlPartIdHostname))) {
            allowed = protocol == "http:" && port == std::to_string(JS_FETCH_DEVICE_API_PORT);
        }
    }
    url_free(url);
    return allowed;
}

// Copies all that the request needs out of the engine into plain strings, since the worker runs on
// another thread and must not touch script values. On false, out may be half filled; the caller
// deletes it.
bool js_fetch_request_convert(JSContext* cx, JS::HandleObject request, JsFetchRequestData* out) {
    JS::RootedValue value(cx);
    if(!JS_GetProperty(cx, request, "url", &value)) return false;
    std::string text;
    if(!js_value_to_c_string(cx, value, &text)) return false;
    Url* url = url_alloc();
    const bool parsed = url_parse(url, text.c_str());
    if(parsed) {
        const StringSlice* href = url_get_part(url, UrlPartIdHref);
        const StringSlice* hash = url_get_part(url, UrlPartIdHash);
        out->url.assign(href->first_char, href->length - std::min(hash->length, href->length));
    }
    url_free(url);
    if(!parsed) return throw_string(cx, "Invalid URL");

    if(js_object_has_property(cx, request, "method")) {
        if(!JS_GetProperty(cx, request, "method", &value) || !js_value_to_c_string(cx, value, &text)) return false;
        if(!http_method_is_valid(text.c_str())) return throw_string(cx, "Invalid method");
        // http_method_normalize rewrites its text in place, so it gets a writable copy with a
        // closing NUL.
        std::vector<char> method(text.begin(), text.end());
        method.push_back('\0');
        http_method_normalize(method.data());
        out->method = method.data();
        out->has_method = true;
    }

    const char* const keys[] = {"dispatcher", "connect", "useDeviceKey"};
    // Reads request.dispatcher.connect.useDeviceKey. If a level is missing the value is undefined,
    // which converts to false, so the device key is used only when asked for.
    if(!js_object_get_nested_property(cx, request, keys, 3, &value)) return false;
    out->use_device_key = JS::ToBoolean(value);

    bool marked = false;
    if(js_object_has_property(cx, request, "headers")) {
        if(!JS_GetProperty(cx, request, "headers", &value)) return false;
        if(!convert_headers(cx, value, out, &marked)) return false;
    }
    if(js_object_has_property(cx, request, "body")) {
        if(!JS_GetProperty(cx, request, "body", &value) || !js_value_to_c_string(cx, value, &out->body)) return false;
        // Kept apart from the text because an empty body is still a body.
        out->has_body = true;
    }
    // Together with add_header this leaves exactly one mark line in each converted request, also
    // when the script's own came after the header limit and was never read.
    if(!marked) out->headers.push_back(kMarkLine);
    return true;
}

// The request only points into data's strings, so data must stay alive and unchanged until the
// worker has finished. A JsFetch holds both side by side for this reason.
void js_fetch_request_fill(const JsFetchRequestData* data, FetchRequest* request) {
    *request = FetchRequest{};
    request->url = data->url.c_str();
    request->method = data->has_method ? data->method.c_str() : nullptr;
    for(const std::string& line : data->headers) request->headers.data[request->headers.count++] = line.c_str();
    if(data->has_body) {
        request->body.data = data->body.data();
        request->body.length = static_cast<uint32_t>(data->body.size());
    }
    request->tls_config.client_cert_info.type = data->use_device_key ? TlsClientCertTypeDevice : TlsClientCertTypeNone;
    if(data->use_device_key) {
        // The host only: the rest of a URL may carry a token or a password.
        Url* url = url_alloc();
        const std::string host = url_parse(url, data->url.c_str()) ? part(url, UrlPartIdHost) : std::string();
        url_free(url);
        ORVO_LOG_I(REQUEST_TAG, "Device certificate for %s", host.c_str());
    }
}

// ---- the worker ----

namespace {

// Posts with bounded waits; once the fetch is stopping, body data is dropped, while the closing
// events keep trying: the app thread drains the queue until every worker has exited.
void post(JsFetch* fetch, JsFetchEventType type, const void* data, size_t size) {
    JsFetchEvent event{type, fetch, nullptr, size};
    if(data) {
        // One byte more than the data for a closing NUL: error text is later measured with strlen.
        // Without data, as for Done and ThreadExit, the buffer stays null.
        event.buffer = std::malloc(size + 1);
        orvo_check(event.buffer);
        std::memcpy(event.buffer, data, size);
        static_cast<char*>(event.buffer)[size] = '\0';
    }
    // Once the put succeeds the buffer belongs to the app thread and must not be touched here.
    // Only a dropped chunk is freed on this side.
    while(orvo_message_queue_put(fetch->event_queue, &event, orvo_ms_to_ticks(kPostSliceMs)) != OrvoStatusOk) {
        if(type == JsFetchEventTypeRxData && fetch->stopping.load()) {
            ORVO_LOG_D(TAG, "Chunk dropped: fetch stopped");
            std::free(event.buffer);
            return;
        }
    }
}

void on_head(const void* data, size_t size, void* context) {
    post(static_cast<JsFetch*>(context), JsFetchEventTypeHeaders, data, size);
}

void on_rx(const void* data, size_t size, void* context) {
    if(size == 0) return;
    auto* fetch = static_cast<JsFetch*>(context);
    {
        // Back-pressure: wait in slices while the reader is behind, so that a stop still ends it.
        std::unique_lock<std::mutex> lock(fetch->mutex);
        // The test comes before the new chunk is counted, so unread may pass the limit by one
        // chunk per fetch.
        while(fetch->unread.load() > JS_FETCH_UNREAD_LIMIT && !fetch->stopping.load()) {
            // The wake-ups are sent without holding the mutex and can be missed; the time limit
            // keeps such a miss to one slice.
            fetch->room.wait_for(lock, std::chrono::milliseconds(kPostSliceMs));
        }
    }
    if(fetch->stopping.load()) return;
    // Counted before posting: the app thread may take the chunk at once, and its subtraction would
    // otherwise come first and wrap the unsigned counter.
    fetch->unread.fetch_add(size);
    post(fetch, JsFetchEventTypeRxData, data, size);
}

void on_error(const char* message, void* context) {
    post(static_cast<JsFetch*>(context), JsFetchEventTypeError, message, std::strlen(message));
}

// Thread body of one fetch. Done is posted only after a successful run, ThreadExit in every case
// and last, because the app thread joins and frees on it.
int32_t worker(void* context) {
    auto* fetch = static_cast<JsFetch*>(context);
    fetch_set_callback_context(fetch->fetch.fetch, fetch);
    fetch_set_header_callback(fetch->fetch.fetch, on_head);
    fetch_set_rx_data_callback(fetch->fetch.fetch, on_rx);
    fetch_set_error_callback(fetch->fetch.fetch, on_error);
    if(fetch_run(fetch->fetch.fetch, &fetch->request) == FetchStatusOk) post(fetch, JsFetchEventTypeDone, nullptr, 0);
    post(fetch, JsFetchEventTypeThreadExit, nullptr, 0);
    return 0;
}

void free_data_event(JsFetchDataEvent& event) {
    std::free(event.buffer);
    event.buffer = nullptr;
}

// Asks the worker to end without waiting for it; its closing events still arrive. Calling it
// again, or after the exit when the client is already freed, is covered by the status test.
void stop_request(JsFetch* fetch) {
    if(fetch->fetch.status != ChildStatus::Running) return;
    fetch->stopping.store(true);
    // The flag is set first, so a worker woken here finds it and leaves its wait for room.
    fetch->room.notify_all();
    fetch_stop(fetch->fetch.fetch);
}

// Removes the entry from the map, so no caller may be iterating over it: js_fetch_run_ended and
// js_fetch_free first copy the pointers into a vector.
void free_fetch(JsFetch* fetch) {
    for(JsFetchDataEvent& event : fetch->chunk_queue) free_data_event(event);
    fetch->chunk_queue.clear();
    fetch->app->fetch_state->fetches.erase(fetch->id);
    delete fetch;
}

// NotYet counts as unused as well as Done. The feeding flag and the busy count stand for callers
// further up the stack that will touch the fetch again, even when all four states are finished.
bool is_unused(const JsFetch* fetch) {
    return fetch->fetch.status != ChildStatus::Running && fetch->promise.status != ChildStatus::Running &&
           fetch->response.status != ChildStatus::Running && fetch->sink.status != ChildStatus::Running &&
           !fetch->sink.feeding && fetch->busy == 0;
}

// Hands queued events to the reader one by one until the queue is empty, the reader refuses one,
// or it closes. A nested call, such as from within the callback, returns at once and leaves the
// rest to the outer loop.
void feed_data_sink(JsFetch* fetch) {
    if(!fetch->sink.on_event || fetch->sink.feeding) return;
    fetch->sink.feeding = true;
    while(!fetch->chunk_queue.empty() && fetch->sink.status == ChildStatus::Running && fetch->sink.on_event) {
        JsFetchDataEvent event = fetch->chunk_queue.front();
        // Taken out before the callback runs, because the callback may close the sink, and that
        // frees everything still queued.
        fetch->chunk_queue.pop_front();
        // Only data was counted in unread; an error's length was not, so it must not be
        // subtracted. The size is read before the callback, which gets a pointer to the event and
        // could change it.
        const size_t size = event.type == JsFetchDataEventTypeData ? event.size : 0;
        if(!fetch->sink.on_event(fetch, &event, fetch->sink.context)) {
            // A refused event returns to the front, so the order holds, and its bytes stay counted
            // as unread.
            fetch->chunk_queue.push_front(event);
            break;
        }
        js_fetch_chunk_taken(fetch, size);
    }
    fetch->sink.feeding = false;
    // This may delete the fetch. A caller that needs it afterwards must hold it through busy, as
    // handle_event does.
    js_fetch_release_if_unused(fetch);
}

// Takes over the buffer and offers it to the reader at once. Without a reader yet, the event waits
// in the queue for js_fetch_set_data_sink.
void queue_event(JsFetch* fetch, JsFetchDataEventType type, void* buffer, size_t size) {
    fetch->chunk_queue.push_back({type, buffer, size});
    feed_data_sink(fetch);
}

// Settles the waiting promise with a TypeError. If the engine or the root is already gone, only
// the state changes. The text is copied into a script string, so it remains the caller's to free.
void reject_pending(JsFetch* fetch, const char* text) {
    JsRunnerApp* app = fetch->app;
    if(app->engine && fetch->promise.promise) {
        JSContext* cx = js_engine_get_context(app->engine);
        JS::RootedObject promise(cx, *fetch->promise.promise);
        JS::RootedValue error(cx);
        JS::RootedString message(cx, js_utf8_string(cx, text));
        JS::RootedObject stack(cx);
        JS::RootedString file(cx, JS_GetEmptyString(cx));
        if(JS::CreateError(cx, JSEXN_TYPEERR, stack, file, 0, 0, nullptr, message, JS::NothingHandleValue, &error)) {
            JS::RejectPromise(cx, promise, error);
        }
    }
    fetch->promise.promise.reset();
    fetch->promise.status = ChildStatus::Done;
}

// Takes ownership of text. Before the head has come, the promise is rejected and no Response will
// exist; afterwards the error goes to the body's reader behind the chunks already queued. With
// neither waiting, the text is freed.
void handle_error(JsFetch* fetch, char* text) {
    if(fetch->promise.status == ChildStatus::Running) {
        reject_pending(fetch, text);
        fetch->response.status = ChildStatus::Done;
    }
    if(fetch->response.status == ChildStatus::Running || fetch->sink.status == ChildStatus::Running) {
        queue_event(fetch, JsFetchDataEventTypeError, text, std::strlen(text));
    } else {
        std::free(text);
    }
}

// handle_error frees its text or queues it to be freed later, so a literal has to be copied to the
// heap first.
char* copy_text(const char* text) {
    const size_t size = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(std::malloc(size));
    orvo_check(copy);
    std::memcpy(copy, text, size);
    return copy;
}

bool create_response(JsFetch* fetch, const char* head, size_t size, JS::MutableHandleObject out) {
    JSContext* cx = js_engine_get_context(fetch->app->engine);
    HttpResponse parsed;
    http_response_init(&parsed);
    // A head that doesn't parse doesn't fail the fetch: the fields are reset, so nothing half read
    // is used, and the script gets a Response with the defaults.
    if(!http_response_parse(&parsed, head, size)) {
        ORVO_LOG_E(TAG, "Failed to parse response");
        http_response_init(&parsed);
    }
    const std::string status_text(parsed.status_text.first_char ? parsed.status_text.first_char : "",
                                  parsed.status_text.length);
    JS::RootedObject headers(
        cx, js_headers_alloc(cx, parsed.headers.first_char ? parsed.headers.first_char : "", parsed.headers.length));
    if(!headers) return false;
    JS::RootedObject response(cx, js_response_alloc(cx, static_cast<uint16_t>(parsed.status), status_text.c_str()));
    if(!response) return false;
    JS::RootedValue value(cx, JS::ObjectValue(*headers));
    js_set_property(cx, response, "headers", value);
    value.setString(js_utf8_string(cx, "basic"));
    js_set_property(cx, response, "type", value);
    value.setString(js_utf8_string(cx, fetch->data.url.c_str()));
    js_set_property(cx, response, "url", value);
    js_fetch_body_define(cx, response, fetch->id);
    out.set(response);
    return true;
}

// Expects a fetch whose promise still waits. A second head, or one that comes after the engine's
// values were dropped, is logged and freed.
void handle_headers(JsFetch* fetch, char* head, size_t size) {
    JsRunnerApp* app = fetch->app;
    if(fetch->promise.status != ChildStatus::Running || !app->engine) {
        ORVO_LOG_E(TAG, "Unexpected headers");
        std::free(head);
        return;
    }
    JSContext* cx = js_engine_get_context(app->engine);
    // The local root takes over before the persistent one is released, so the promise survives a
    // collection while the Response is being built.
    JS::RootedObject promise(cx, *fetch->promise.promise);
    fetch->promise.promise.reset();
    fetch->promise.status = ChildStatus::Done;
    JS::RootedObject response(cx);
    const bool built = create_response(fetch, head, size, &response);
    // Freed only now, as the parsed parts may point into it.
    std::free(head);
    if(built) {
        // From here the response state keeps the fetch alive, even after the worker's exit, until
        // the body is consumed or closed or the run ends.
        fetch->response.status = ChildStatus::Running;
        JS::RootedValue value(cx, JS::ObjectValue(*response));
        JS::ResolvePromise(cx, promise, value);
        return;
    }
    // Without a Response no reader can ever come, so both states are closed and the worker is
    // stopped. Chunks already on their way are then discarded by handle_event.
    fetch->response.status = ChildStatus::Done;
    fetch->sink.status = ChildStatus::Done;
    stop_request(fetch);
    JS::RootedValue error(cx);
    if(!JS_GetPendingException(cx, &error)) return; // terminated
    JS_ClearPendingException(cx);
    JS::RejectPromise(cx, promise, error);
}

// The worker has posted its last event, so the join is short. It must come before the client and
// the thread are freed, and the state turns Done only after both.
void handle_thread_exit(JsFetch* fetch) {
    orvo_thread_join(fetch->fetch.thread);
    orvo_thread_free(fetch->fetch.thread);
    fetch->fetch.thread = nullptr;
    fetch_free(fetch->fetch.fetch);
    fetch->fetch.fetch = nullptr;
    fetch->fetch.status = ChildStatus::Done;
    // Reached with a waiting promise when the run ended with neither a head nor an error;
    // otherwise the script would wait forever.
    if(fetch->promise.status == ChildStatus::Running) handle_error(fetch, copy_text("Connection closed unexpectedly"));
    js_runner_del_fetch_thread(fetch->app, fetch);
}

void handle_event(JsFetchEvent& event) {
    JsFetch* fetch = event.instance;
    // The handlers below can reach js_fetch_release_if_unused several times over, through
    // feed_data_sink for instance; the count keeps each of those from deleting the fetch in use
    // here.
    fetch->busy++; // freed below, once, when nothing holds it any more
    char* buffer = static_cast<char*>(event.buffer);
    switch(event.type) {
    case JsFetchEventTypeHeaders:
        handle_headers(fetch, buffer, event.size);
        break;
    case JsFetchEventTypeRxData:
        if(fetch->promise.status == ChildStatus::Done && fetch->response.status == ChildStatus::Done &&
           fetch->sink.status == ChildStatus::Done) {
            // Nobody can read this chunk any more, but it was counted when posted and has to be
            // subtracted again.
            fetch->unread.fetch_sub(event.size);
            std::free(buffer);
        } else {
            queue_event(fetch, JsFetchDataEventTypeData, buffer, event.size);
        }
        break;
    case JsFetchEventTypeError:
        handle_error(fetch, buffer);
        break;
    case JsFetchEventTypeDone:
        // The client finished without a head having settled the promise, which the script sees as
        // a lost connection.
        if(fetch->promise.status == ChildStatus::Running) {
            handle_error(fetch, copy_text("Connection closed unexpectedly"));
        } else if(fetch->response.status != ChildStatus::Done || fetch->sink.status != ChildStatus::Done) {
            // Queued behind the chunks, so the reader learns of the end only after the last data.
            queue_event(fetch, JsFetchDataEventTypeDone, nullptr, 0);
        }
        break;
    case JsFetchEventTypeThreadExit:
        handle_thread_exit(fetch);
        break;
    default:
        std::free(buffer);
        break;
    }
    fetch->busy--;
    js_fetch_release_if_unused(fetch);
}

// Empties the queue without waiting. Promise jobs run after each event, so a script's reaction to
// one event comes before the next is handled.
void on_event_queue(OrvoEventLoopObject* object, void* context) {
    (void)object;
    auto* app = static_cast<JsRunnerApp*>(context);
    JsFetchEvent event;
    while(orvo_message_queue_get(app->fetch_state->queue, &event, 0) == OrvoStatusOk) {
        handle_event(event);
        js_run_jobs();
        if(!js_runner_app_after_call(app, JsEngineOutcome::Ok)) continue;
    }
    // Memory handed to the engine as chunks returns only when their objects are collected, so a
    // long download forces a collection after every JS_FETCH_COLLECT_AFTER bytes. The engine is
    // tested again because the calls above may have ended it.
    if(app->fetch_state->handed_out >= JS_FETCH_COLLECT_AFTER && app->engine) {
        app->fetch_state->handed_out = 0;
        JS_GC(js_engine_get_context(app->engine));
    }
    // A settled promise or a finished reader may leave nothing that keeps the app.
    js_runner_app_stop_if_done(app);
}

bool reject_with(JSContext* cx, JS::CallArgs& args, JS::HandleValue reason) {
    JSObject* promise = JS::CallOriginalPromiseReject(cx, reason);
    if(!promise) return false;
    args.rval().setObject(*promise);
    return true;
}

// Turns the exception just thrown into a rejected promise, so that a script sees a bad argument
// through catch() rather than as a throw from fetch itself.
bool rejected_with_pending(JSContext* cx, JS::CallArgs& args) {
    JS::RootedValue error(cx);
    if(!JS_GetPendingException(cx, &error)) return false; // terminated
    JS_ClearPendingException(cx);
    return reject_with(cx, args, error);
}

// Builds a Request from the arguments, copies it into a new JsFetch and starts its worker. Until
// the promise exists each failure deletes the JsFetch here; after that the state's map owns it.
bool fetch_global(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    JsRunnerApp* app = js_runner_current_app();
    if(args.length() == 0) {
        js_throw_type_error(cx, "At least 1 argument required, but only 0 passed");
        return rejected_with_pending(cx, args);
    }
    JS::RootedObject global(cx, JS::CurrentGlobalOrNull(cx));
    JS::RootedValue ctor(cx);
    JS::RootedObject request(cx);
    JS::RootedValueArray<2> ctor_args(cx);
    ctor_args[0].set(args[0]);
    // A missing second argument reads as undefined.
    ctor_args[1].set(args.get(1));
    if(!JS_GetProperty(cx, global, "Request", &ctor) || !JS::Construct(cx, ctor, ctor_args, &request)) {
        return rejected_with_pending(cx, args);
    }
    auto* fetch = new JsFetch();
    if(!js_fetch_request_convert(cx, request, &fetch->data)) {
        delete fetch;
        return rejected_with_pending(cx, args);
    }
    if(!js_fetch_reaches_only_the_api(fetch->data.url)) {
        // The device's own other ports (the shell among them) are not for scripts: a body sent
        // there would be taken as input. Answered as the client answers an unreachable server.
        delete fetch;
        js_throw_type_error(cx, "Failed to connect to server");
        return rejected_with_pending(cx, args);
    }
    // Comes once data is final, since the request keeps pointers into its strings.
    js_fetch_request_fill(&fetch->data, &fetch->request);
    JS::RootedObject promise(cx, JS::NewPromiseObject(cx, nullptr));
    if(!promise) {
        delete fetch;
        // With no promise to reject, the engine's own exception is left to propagate.
        return false;
    }
    JsFetchState* state = app->fetch_state;
    fetch->app = app;
    fetch->id = ++state->last_id;
    fetch->run_id = app->current_run.load();
    fetch->event_queue = state->queue;
    fetch->promise.status = ChildStatus::Running;
    // Only this structure refers to the promise between two events, so it needs a root that
    // outlives the call.
    fetch->promise.promise = std::make_unique<JS::PersistentRootedObject>(cx, promise);
    fetch->fetch.status = ChildStatus::Running;
    fetch->fetch.fetch = fetch_alloc();
    fetch->fetch.thread = orvo_thread_alloc_ex("Fetch", kWorkerStack, worker, fetch);
    state->fetches[fetch->id] = fetch;
    js_runner_add_fetch_thread(app, fetch);
    // Last step, because the worker starts reading the client, the request and the queue pointer
    // at once.
    orvo_thread_start(fetch->fetch.thread);
    args.rval().setObject(*promise);
    return true;
}

} // namespace

// ---- the parties ----

JsFetch* js_fetch_find(JsRunnerApp* app, uint32_t id) {
    // Null once the fetch is freed or the app's fetch state is gone, so holders of an id have to
    // look it up anew each time.
    if(!app->fetch_state) return nullptr;
    auto it = app->fetch_state->fetches.find(id);
    return it == app->fetch_state->fetches.end() ? nullptr : it->second;
}

// With a callback, claims the body for one reader: it succeeds only while none has claimed or
// closed it, and queued chunks are delivered before it returns. Without one, closes the body, and
// a second close returns false. Closing doesn't free the fetch; that takes a call of
// js_fetch_release_if_unused.
bool js_fetch_set_data_sink(JsFetch* fetch, JsFetchDataSinkCallback callback, void* context) {
    if(callback) {
        if(fetch->sink.status != ChildStatus::NotYet) return false;
        fetch->sink.status = ChildStatus::Running;
        fetch->sink.on_event = callback;
        fetch->sink.context = context;
        feed_data_sink(fetch);
        return true;
    }
    if(fetch->sink.status == ChildStatus::Done) return false;
    fetch->sink.status = ChildStatus::Done;
    fetch->sink.on_event = nullptr;
    fetch->sink.context = nullptr;
    // Nobody reads what is still queued or still to come.
    for(JsFetchDataEvent& event : fetch->chunk_queue) {
        // Only data was added to unread, so errors and the end mark are left out of the
        // subtraction.
        if(event.type == JsFetchDataEventTypeData) fetch->unread.fetch_sub(event.size);
        free_data_event(event);
    }
    fetch->chunk_queue.clear();
    fetch->response.status = ChildStatus::Done;
    stop_request(fetch);
    return true;
}

// Resumes delivery for a reader that had refused an event: it gets that same event again first.
void js_fetch_data_sink_ready(JsFetch* fetch) {
    feed_data_sink(fetch);
}

// Refuses while a reader is at work. Otherwise closes the body and stops the worker, and the fetch
// may already be freed when this returns true.
bool js_fetch_cancel(JsFetch* fetch) {
    if(fetch->sink.status == ChildStatus::Running) return false;
    if(fetch->sink.status == ChildStatus::NotYet) js_fetch_set_data_sink(fetch, nullptr, nullptr);
    stop_request(fetch);
    js_fetch_release_if_unused(fetch);
    return true;
}

// Only stops the worker. Promise and reader keep their states and are settled by the closing
// events that follow.
void js_fetch_abort(JsFetch* fetch) {
    stop_request(fetch);
}

// The pointer must be taken as gone after this call unless the caller holds the fetch through busy
// or feeding.
void js_fetch_release_if_unused(JsFetch* fetch) {
    if(is_unused(fetch)) free_fetch(fetch);
}

void js_fetch_chunk_taken(JsFetch* fetch, size_t size) {
    if(size == 0) return;
    fetch->unread.fetch_sub(size);
    fetch->room.notify_all();
}

// ---- the app's side ----

void js_fetch_count_handed_out(JsRunnerApp* app, size_t size) {
    app->fetch_state->handed_out += size;
}

// The state must exist before the body part is set up, and the queue before any script can call
// fetch, whose workers post into it.
void js_fetch_register(JsRunnerApp* app) {
    app->fetch_state = new JsFetchState();
    js_fetch_body_init(app);
    app->fetch_state->queue = orvo_message_queue_alloc(kEventQueueSize, sizeof(JsFetchEvent));
    orvo_event_loop_subscribe_message_queue(app->event_loop, app->fetch_state->queue, OrvoEventLoopEventIn,
                                            on_event_queue, app);
    JSContext* cx = js_engine_get_context(app->engine);
    JS::RootedObject global(cx, js_engine_get_global(app->engine));
    orvo_check(JS_DefineFunction(cx, global, "fetch", fetch_global, 2, 0));
}

// Only asks the workers to stop. No entry leaves the map here, so iterating over it directly is
// fine.
void js_fetch_abort_all(JsRunnerApp* app) {
    if(!app->fetch_state) return;
    for(auto& [id, fetch] : app->fetch_state->fetches) stop_request(fetch);
}

// Persistent roots have to go while the engine still exists. Waiting promises are marked Done
// without being settled, so an error that arrives later finds nobody waiting and is just freed.
void js_fetch_drop_engine_values(JsRunnerApp* app) {
    if(!app->fetch_state) return;
    for(auto& [id, fetch] : app->fetch_state->fetches) {
        fetch->promise.promise.reset();
        if(fetch->promise.status == ChildStatus::Running) fetch->promise.status = ChildStatus::Done;
    }
    js_fetch_body_drop_engine_values(app);
}

void js_fetch_run_ended(JsRunnerApp* app) {
    if(!app->fetch_state) return;
    std::vector<JsFetch*> ended;
    // Copied first because releasing a fetch erases it from the map.
    for(auto& [id, fetch] : app->fetch_state->fetches) ended.push_back(fetch);
    for(JsFetch* fetch : ended) {
        // The run's objects may still exist, but nothing of the run reads the body any more.
        if(fetch->sink.status == ChildStatus::Running) continue;
        stop_request(fetch);
        if(fetch->sink.status == ChildStatus::NotYet) js_fetch_set_data_sink(fetch, nullptr, nullptr);
        fetch->response.status = ChildStatus::Done;
        // A fetch whose worker still runs stays for now; handle_event frees it after the
        // ThreadExit event.
        js_fetch_release_if_unused(fetch);
    }
}

void js_fetch_free(JsRunnerApp* app) {
    JsFetchState* state = app->fetch_state;
    if(!state) return;
    js_fetch_abort_all(app);
    auto running = [state] {
        return std::any_of(state->fetches.begin(), state->fetches.end(),
                           [](auto& entry) { return entry.second->fetch.status == ChildStatus::Running; });
    };
    // Workers keep trying to post their closing events, so the queue must be emptied here or a
    // full one would keep them from ever exiting. Nothing is passed on to scripts any more.
    while(running()) {
        JsFetchEvent event;
        if(orvo_message_queue_get(state->queue, &event, orvo_ms_to_ticks(kPostSliceMs)) != OrvoStatusOk) continue;
        if(event.type == JsFetchEventTypeThreadExit) {
            orvo_thread_join(event.instance->fetch.thread);
            orvo_thread_free(event.instance->fetch.thread);
            fetch_free(event.instance->fetch.fetch);
            event.instance->fetch.status = ChildStatus::Done;
            // Empties the slot in the app's own list, so it doesn't keep a pointer to a fetch
            // deleted below.
            std::replace(app->fetch.fetches.begin(), app->fetch.fetches.end(), static_cast<void*>(event.instance),
                         static_cast<void*>(nullptr));
        } else {
            if(event.type == JsFetchEventTypeRxData) event.instance->unread.fetch_sub(event.size);
            std::free(event.buffer);
        }
    }
    JsFetchEvent event;
    while(orvo_message_queue_get(state->queue, &event, 0) == OrvoStatusOk) std::free(event.buffer);
    // The roots are released first, then each JsFetch is deleted with the chunks it still holds.
    js_fetch_drop_engine_values(app);
    std::vector<JsFetch*> left;
    for(auto& [id, fetch] : state->fetches) left.push_back(fetch);
    for(JsFetch* fetch : left) free_fetch(fetch);
    js_fetch_body_free(app);
    // The loop must let go of the queue before it is freed.
    orvo_event_loop_unsubscribe(app->event_loop, reinterpret_cast<OrvoEventLoopObject*>(state->queue));
    orvo_message_queue_free(state->queue);
    delete state;
    // Functions such as js_fetch_find and js_fetch_abort_all test this pointer and do nothing from
    // here on.
    app->fetch_state = nullptr;
}

bool js_fetch_keeps_app(JsRunnerApp* app) {
    if(!app->fetch_state) return false;
    // A fetch keeps the app while its promise waits or a reader takes its body; a body nobody
    // reads does not.
    return std::any_of(app->fetch_state->fetches.begin(), app->fetch_state->fetches.end(), [](auto& entry) {
        const JsFetch* fetch = entry.second;
        // The worker must be running too: once it has exited, a reader that hasn't finished
        // doesn't hold the app by itself.
        return fetch->fetch.status == ChildStatus::Running &&
               (fetch->promise.status == ChildStatus::Running || fetch->sink.status == ChildStatus::Running);
    });
}
