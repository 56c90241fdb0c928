// The fetch global's parties (app thread only unless a comment says otherwise).
#pragma once

#include "js_runner_internal.h"

#include <fetch.h>
#include <jsapi.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

/** Unread body bytes after which the worker stops taking data until a reader catches up. */
#define JS_FETCH_UNREAD_LIMIT (1024u * 1024u)

/** The port of the device's own HTTP API, the only one of the device's addresses a script reaches. */
#define JS_FETCH_DEVICE_API_PORT 80u

/** The loopback address, "localhost" and the addresses of the device's Wi-Fi and USB interfaces. */
bool js_fetch_is_own_address(const std::string& host);
/** False for a URL to one of the device's own addresses on any port but the API's. */
bool js_fetch_reaches_only_the_api(const std::string& url);

/** A request as the script gave it, converted; owns every text the FetchRequest points to. */
struct JsFetchRequestData {
    std::string url;
    std::string method;
    bool has_method = false;
    std::vector<std::string> headers;
    std::string body;
    bool has_body = false;
    bool use_device_key = false;
};

/** Throws the plain strings "Invalid URL", "Invalid method", "Headers is not an object",
 * "Invalid header" (false, exception pending). Always adds the script mark line. */
bool js_fetch_request_convert(JSContext* cx, JS::HandleObject request, JsFetchRequestData* out);
void js_fetch_request_fill(const JsFetchRequestData* data, FetchRequest* request);
bool js_fetch_header_name_is_valid(const std::string& name);
bool js_fetch_header_value_is_valid(const std::string& value);

enum class ChildStatus : uint8_t {
    NotYet = 0,
    Running = 1,
    Done = 2
};

enum JsFetchDataEventType : uint8_t {
    JsFetchDataEventTypeInvalid = 0,
    JsFetchDataEventTypeData = 1,
    JsFetchDataEventTypeDone = 2,
    JsFetchDataEventTypeError = 3,
};

struct JsFetchDataEvent {
    JsFetchDataEventType type;
    void* buffer; /**< Data: malloc'd chunk; Error: malloc'd NUL-ended text */
    size_t size;
};

struct JsFetch;
/** True when the reader took the event (and owns its buffer). */
typedef bool (*JsFetchDataSinkCallback)(JsFetch* fetch, JsFetchDataEvent* event, void* context);

struct JsFetch {
    JsRunnerApp* app = nullptr;
    uint32_t id = 0;
    uint32_t run_id = 0;
    JsFetchRequestData data;
    FetchRequest request{};
    std::deque<JsFetchDataEvent> chunk_queue;
    struct {
        ChildStatus status = ChildStatus::NotYet;
        OrvoThread* thread = nullptr;
        Fetch* fetch = nullptr;
    } fetch;
    struct {
        ChildStatus status = ChildStatus::NotYet;
        JsFetchDataSinkCallback on_event = nullptr;
        void* context = nullptr;
        bool feeding = false;
    } sink;
    /** Event handling in progress: the fetch is not freed under it. */
    int busy = 0;
    struct {
        ChildStatus status = ChildStatus::NotYet;
        std::unique_ptr<JS::PersistentRootedObject> promise;
    } promise;
    struct {
        ChildStatus status = ChildStatus::NotYet;
    } response;
    // Shared with the worker.
    OrvoMessageQueue* event_queue = nullptr;
    std::atomic<bool> stopping{false};
    std::atomic<size_t> unread{0};
    std::mutex mutex;
    std::condition_variable room;
};

/** The live fetch with this id, NULL once it was freed. */
JsFetch* js_fetch_find(JsRunnerApp* app, uint32_t id);
bool js_fetch_set_data_sink(JsFetch* fetch, JsFetchDataSinkCallback callback, void* context);
void js_fetch_data_sink_ready(JsFetch* fetch);
bool js_fetch_cancel(JsFetch* fetch);
void js_fetch_abort(JsFetch* fetch);
/** Frees the fetch when no party holds it any more. */
void js_fetch_release_if_unused(JsFetch* fetch);
/** A chunk left the queue for a reader: the worker may take more. */
void js_fetch_chunk_taken(JsFetch* fetch, size_t size);

/** The Response's body parts: "body", "bodyUsed" and the body methods (js_fetch_body.cpp). */
void js_fetch_body_define(JSContext* cx, JS::HandleObject response, uint32_t id);
/** Drops the body readers' engine values / frees what is left of them (js_fetch_body.cpp). */
void js_fetch_body_drop_engine_values(JsRunnerApp* app);
void js_fetch_body_init(JsRunnerApp* app);
void js_fetch_body_free(JsRunnerApp* app);
/** Chunk buffers handed to the engine are freed only by a collection, which their size does not
 * prompt: after this many bytes the app thread collects (js_fetch.cpp). */
#define JS_FETCH_COLLECT_AFTER (2u * 1024u * 1024u)
void js_fetch_count_handed_out(JsRunnerApp* app, size_t size);
