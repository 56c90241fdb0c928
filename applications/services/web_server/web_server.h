// The web server: HTTP and WebSocket on device port 80 of every interface, in its own thread with
// one event manager. Requests are routed by path prefix and method through tables of route rows;
// the web interface is served as static files; large bodies stream into files; modules keep
// per-connection state in the connection's context and answer later through a wake-up by
// connection id.
#pragma once

#include <mongoose.h>

#include <core/string.h>
#include <toolbox/semver.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Request methods as bits; a route row's mask is an OR of them. */
typedef enum : uint32_t {
    HttpMethodUnknown = 0,
    HttpMethodGet = 1,
    HttpMethodHead = 2,
    HttpMethodPost = 4,
    HttpMethodPut = 8,
    HttpMethodDelete = 16,
    HttpMethodConnect = 32,
    HttpMethodOptions = 64,
    HttpMethodTrace = 128,
    HttpMethodPatch = 256,
    HttpMethodWebSocket = 512,
    HttpMethodAny = 0xFFFFFFFFu,
} HttpMethod;

typedef enum : uint8_t {
    HttpHandlerCustom = 0,
    HttpHandlerFile = 1,
    HttpHandlerDir = 2,
} HttpHandlerType;

/** A module's request callback: `path` is the part behind the row's uri with one leading "/"
 * removed; true when handled. */
typedef bool (*HttpRequestCallback)(OrvoString* path, HttpMethod method, struct mg_connection* conn,
                                    struct mg_http_message* msg, void* context);

/** One route row (constant tables). */
typedef struct {
    const char* uri;
    uint32_t method; /**< HttpMethod mask */
    HttpHandlerType type;
    union {
        struct {
            const char* path;
            const char* mime_types_custom;
            const char* extra_headers;
        } file; /**< File and Dir rows */
        struct {
            void* (*ctx_alloc)(void);
            void (*ctx_free)(void*);
            HttpRequestCallback on_request;
            HttpRequestCallback on_headers; /**< may be NULL */
        } custom;
    };
} HttpHandler;

typedef struct HttpHandlerInstance {
    const HttpHandler* handler;
    void* context;
    struct HttpHandlerInstance* next;
} HttpHandlerInstance;

/** A list of route rows in table order. */
typedef struct {
    HttpHandlerInstance* head;
} HttpHandlersList;

/** Per-connection state in the connection's user area, zero when it opens. */
typedef struct {
    union {
        struct {
            void (*on_open)(struct mg_connection* conn);
            void (*on_message)(struct mg_connection* conn, struct mg_ws_message* msg);
        } ws;
        struct {
            void (*on_data)(struct mg_connection* conn, struct mg_iobuf* io);
            void (*on_poll)(struct mg_connection* conn);
        } raw;
    };
    void (*on_close)(struct mg_connection* conn);
    void (*on_wakeup)(struct mg_connection* conn, const void* data, size_t size);
    void* context;
    bool is_js; /**< set by the API's access decision: the request comes from an on-device script */
} ConnectionContext;

ConnectionContext* http_connection_context(struct mg_connection* conn);

#define WEB_SERVER_PORT 80U
#define WEB_SERVER_API_VERSION "27.15.0"
#define WEB_SERVER_API_MAJOR 27U

/** Reply header blocks. */
#define HTTP_CORS_HEADERS "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Headers: *\r\n"
#define HTTP_JSON_HEADERS HTTP_CORS_HEADERS "Content-Type: application/json\r\n"
#define HTTP_JSON_HEADERS_CLOSE HTTP_JSON_HEADERS "Connection: close\r\n"
#define HTTP_RESULT_OK "{\"result\":\"OK\"}\n"
#define HTTP_ERROR_FMT "{\"error\":\"%s\"}\n"

/** The service entry (thread "WebSrv"). Never returns. */
int32_t web_srv_start(void* p);
/** The server's event manager: other threads only call mg_wakeup on it. NULL before the start. */
struct mg_mgr* web_srv_get_mgr(void);

/** Appends a row (a Custom row with ctx_alloc gets its context now). */
void http_handler_add(HttpHandlersList* list, const HttpHandler* handler);
void http_handlers_free(HttpHandlersList* list);
/** Message and header dispatch over a list. */
bool http_handle_request(OrvoString* path, HttpMethod method, HttpHandlersList* list, struct mg_connection* conn,
                         struct mg_http_message* msg);
bool http_handle_headers(OrvoString* path, HttpMethod method, HttpHandlersList* list, struct mg_connection* conn,
                         struct mg_http_message* msg);
HttpMethod http_method_from_str(struct mg_http_message* msg);

void http_reply_405_method_not_allowed(struct mg_connection* conn, uint32_t allowed, bool close);
void http_reply_cors_preflight(struct mg_connection* conn, uint32_t allowed);
/** The header-stage refusal: drop the head, stop parsing, close once the reply is sent. */
void http_refuse_connection(struct mg_connection* conn, struct mg_http_message* msg);

/** Streams the rest of the request body into `file_path` (appending or replacing). While an upload
 * to a file is under way, another one to the same file (as the card names it) is answered 409
 * {"error":"Upload in progress"} and closed. */
void http_upload_start(struct mg_connection* conn, struct mg_http_message* msg, const char* file_path, bool append);

/** The access-log line of a request. */
void http_api_log_access(struct mg_connection* conn, struct mg_http_message* msg, int status);
/** The status of the reply queued on the connection for the request being handled (behind the
 * answers to earlier pipelined requests that still wait), -1 when none. */
int http_api_extract_status(struct mg_connection* conn);

bool web_server_is_api_version_compatible(const SemVer* version);
void web_server_get_api_version_string(OrvoString* out);

#ifdef __cplusplus
}
#endif
