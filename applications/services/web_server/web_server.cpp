// The web server core: its thread and event manager, route dispatch, 405 and preflight replies,
// the static folder with gzip variants, the access log and the API version (uploads: web_server_upload.cpp).
#include "web_server_internal.h"

#include "http_api_storage_internal.h"

#include <http_api_root.h>
#include <mongoose_port.h>
#include <network.h>
#include <sysctl.h>
#include <time_service.h>

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>
#include <core/state.h>
#include <core/thread.h>
#include <datetime/datetime.h>
#include <orvo_hal_rtc.h>

#include <storage.h>
#include <storage_paths.h>
#include <utz/utz.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <cstring>
#include <string>

#define TAG "WebServer"
#define TAG_ACCESS "HttpApi"

namespace {

struct WebServer {
    HttpHandlersList handlers{};
    mg_mgr mgr{};
};

WebServer g_server;
std::atomic<mg_mgr*> g_mgr{nullptr};

/** Where the answer to the request being handled begins in its connection's send buffer (server
 * thread only). */
struct AnswerStart {
    unsigned long conn_id = 0;
    size_t offset = 0;
};
AnswerStart g_answer_start;

/** What the start waits for on the card and other services (uploads a reset cut off are undone,
 * the user assets' folder made, the service declared to discovery, which waits for the device name)
 * runs once, off the server thread, so the server listens and answers GET /api/version before the
 * card is up. Every other request waits for it first: they find the card and the services as they
 * did when the server listened only after all of that. */
std::once_flag g_started;
OrvoThread* g_start_thread = nullptr;

void start_once() {
    std::call_once(g_started, [] {
        web_server_upload_recover();
        auto* card = static_cast<Storage*>(orvo_record_open(RECORD_STORAGE));
        if(!storage_simply_mkpath(card, HTTP_API_USER_ASSETS_PATH))
            ORVO_LOG_E("HttpAssets", "Failed to create base directory");
        orvo_record_close(RECORD_STORAGE);
        web_server_register_discovery();
    });
}

int32_t start_thread(void* context) {
    (void)context;
    start_once();
    return 0;
}

/** The request answered before the start's waits are over. */
bool answered_at_once(const mg_http_message* msg) {
    return mg_strcmp(msg->uri, mg_str("/api/version"));
}

// Rows of the root table
const HttpHandler kHandlersRoot[] = {
    {"/api",
     HttpMethodAny,
     HttpHandlerCustom,
     {.custom = {http_api_root_alloc, http_api_root_free, http_api_root_callback, http_api_root_hdr_callback}}},
    // HEAD is answered like GET, without the body
    {"", HttpMethodGet | HttpMethodHead, HttpHandlerDir, {.file = {"/assets/www/", nullptr, HTTP_CORS_HEADERS}}},
};

struct MethodName {
    const char* name;
    uint32_t bit;
};
// The order of Allow lists
const MethodName kMethods[] = {
    {"GET", HttpMethodGet},         {"POST", HttpMethodPost},       {"DELETE", HttpMethodDelete},
    {"PUT", HttpMethodPut},         {"OPTIONS", HttpMethodOptions}, {"HEAD", HttpMethodHead},
    {"CONNECT", HttpMethodConnect}, {"PATCH", HttpMethodPatch},     {"TRACE", HttpMethodTrace},
};

std::string allowed_list(uint32_t mask) {
    if(mask & HttpMethodWebSocket) mask = (mask & ~static_cast<uint32_t>(HttpMethodWebSocket)) | HttpMethodGet;
    mask &= HttpMethodGet | HttpMethodPost | HttpMethodPut | HttpMethodDelete;
    std::string out;
    for(const MethodName& m : kMethods) {
        if(!(mask & m.bit)) continue;
        if(!out.empty()) out += ", ";
        out += m.name;
    }
    return out;
}

// The part behind a row's uri, one leading "/" removed.
void path_behind(OrvoString* out, const char* path, const char* uri) {
    const char* rest = path + strlen(uri);
    if(*rest == '/') rest++;
    orvo_string_set_str(out, rest);
}

bool starts_with(const char* text, const char* prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

bool method_allowed(uint32_t mask, HttpMethod method) {
    return (mask & method) != 0;
}

// ---- Folder serving -----------------------------------------------------------------------------

void reply_404_page(mg_connection* conn, const HttpHandler* row, mg_http_message* msg) {
    struct mg_fs* fs = http_fs_get();
    size_t size = 0;
    const int flags = fs->st("/assets/www/404.html", &size, nullptr);
    if(flags && !(flags & MG_FS_DIR) && size > 0 && size <= 65536) {
        void* fd = fs->op("/assets/www/404.html", MG_FS_READ);
        if(fd) {
            std::string page(size, '\0');
            const size_t n = fs->rd(fd, page.data(), size);
            fs->cl(fd);
            page.resize(n);
            const std::string headers =
                std::string("Content-Type: text/html\r\n") + (row->file.extra_headers ? row->file.extra_headers : "");
            mg_printf(conn, "HTTP/1.1 404 Not Found\r\n%sContent-Length: %zu\r\n\r\n", headers.c_str(), page.size());
            if(http_method_from_str(msg) != HttpMethodHead) mg_send(conn, page.data(), page.size());
            return;
        }
    }
    mg_http_reply(conn, 404, row->file.extra_headers, "Not found\n");
}

// What the folder serving found of a file and its ".gz" variant, given again when serving the one
// chosen asks (on the serving thread, while it serves): each costs requests to the storage thread.
struct FoundFile {
    std::string path;
    int flags = 0;
    size_t size = 0;
    time_t mtime = 0;
};
thread_local const FoundFile* g_found = nullptr;
thread_local size_t g_found_count = 0;

int found_stat(const char* path, size_t* size, time_t* mtime) {
    for(size_t i = 0; i < g_found_count; i++) {
        const FoundFile& f = g_found[i];
        if(f.path != path) continue;
        if(size) *size = f.size;
        if(mtime) *mtime = f.mtime;
        return f.flags;
    }
    return http_fs_get()->st(path, size, mtime);
}

// The file system for serving a file whose stat is known.
struct mg_fs* found_fs() {
    static struct mg_fs fs = [] {
        struct mg_fs with_found = *http_fs_get();
        with_found.st = found_stat;
        return with_found;
    }();
    return &fs;
}

bool serve_dir(const HttpHandler* row, mg_connection* conn, mg_http_message* msg) {
    struct mg_fs* fs = http_fs_get();
    struct mg_str* accept = mg_http_get_header(msg, "Accept-Encoding");
    const bool had_accept = accept != nullptr;
    const bool accepts_gzip = accept && mg_match(*accept, mg_str("*gzip*"));
    if(!had_accept) {
        // Compressed variants for clients that say nothing
        for(size_t i = 0; i < MG_MAX_HTTP_HEADERS; i++) {
            if(msg->headers[i].name.len == 0) {
                msg->headers[i].name = mg_str("Accept-Encoding");
                msg->headers[i].value = mg_str("gzip");
                break;
            }
        }
    }
    char decoded[128];
    const int n = mg_url_decode(msg->uri.buf, msg->uri.len, decoded, sizeof(decoded), 0);
    if(n < 0) {
        // A path that does not fit the decode is refused, never served unchecked
        mg_http_reply(conn, 414, row->file.extra_headers, "URI Too Long\n");
        return true;
    }
    if(strstr(decoded, "..")) {
        mg_http_reply(conn, 400, row->file.extra_headers, "Bad Request\n");
        return true;
    }
    std::string rel = decoded[0] == '/' ? decoded + 1 : decoded;
    if(rel.empty() || rel.back() == '/') rel += "index.html";
    FoundFile found[2];
    found[0].path = std::string(row->file.path) + rel;
    found[1].path = found[0].path + ".gz";
    for(FoundFile& f : found) f.flags = fs->st(f.path.c_str(), &f.size, &f.mtime);
    const std::string& full = found[0].path;
    const bool plain = found[0].flags && !(found[0].flags & MG_FS_DIR);
    const bool gz = found[1].flags && !(found[1].flags & MG_FS_DIR);
    if(!plain && !gz) {
        reply_404_page(conn, row, msg);
        return true;
    }
    if(had_accept && !accepts_gzip && !plain) {
        mg_http_reply(conn, 406, row->file.extra_headers, "Not Acceptable\n");
        return true;
    }
    mg_http_serve_opts opts{row->file.path, row->file.extra_headers, row->file.mime_types_custom, found_fs()};
    g_found = found;
    g_found_count = 2;
    mg_http_serve_file(conn, msg, full.c_str(), &opts);
    g_found = nullptr;
    g_found_count = 0;
    return true;
}

// ---- Access log ---------------------------------------------------------------------------------

// The query with the values of "x-api-token" and "key" left out.
std::string redacted_query(struct mg_str q) {
    std::string out;
    size_t pos = 0;
    const std::string query(q.buf ? q.buf : "", q.len);
    while(pos <= query.size()) {
        size_t amp = query.find('&', pos);
        if(amp == std::string::npos) amp = query.size();
        const std::string pair = query.substr(pos, amp - pos);
        const size_t eq = pair.find('=');
        const std::string name = pair.substr(0, eq);
        if(!out.empty() || pos > 0) out += '&';
        if(eq != std::string::npos && (name == "x-api-token" || name == "key")) {
            out += name + "=";
        } else {
            out += pair;
        }
        pos = amp + 1;
    }
    return out;
}

// ---- Events -------------------------------------------------------------------------------------

} // namespace

void web_server_dispatch_event(mg_connection* conn, int ev, void* ev_data, HttpHandlersList* root) {
    ConnectionContext* cc = http_connection_context(conn);
    if(ev == MG_EV_HTTP_HDRS || ev == MG_EV_HTTP_MSG) {
        // Answers to earlier pipelined requests may still wait in front of this one's
        g_answer_start = {conn->id, conn->send.len};
    }
    switch(ev) {
    case MG_EV_POLL:
        if(cc->raw.on_poll && !conn->is_websocket) cc->raw.on_poll(conn);
        break;
    case MG_EV_READ:
        if(conn->is_body_stream && cc->raw.on_data && !conn->is_websocket) {
            cc->raw.on_data(conn, &conn->recv);
        } else if(conn->is_body_stream && conn->is_draining) {
            conn->recv.len = 0; // a refused request's body is not read
        }
        break;
    case MG_EV_CLOSE:
        if(cc->on_close) cc->on_close(conn);
        break;
    case MG_EV_HTTP_HDRS: {
        auto* msg = static_cast<mg_http_message*>(ev_data);
        if(netstat_is_overloaded(true)) {
            http_api_log_access(conn, msg, 508);
            mg_http_reply(conn, 508, HTTP_JSON_HEADERS, HTTP_ERROR_FMT, "Resource Limit Reached");
            http_refuse_connection(conn, msg);
            break;
        }
        if(!answered_at_once(msg)) start_once();
        OrvoString* path = orvo_string_alloc_set_str(std::string(msg->uri.buf, msg->uri.len).c_str());
        http_handle_headers(path, http_method_from_str(msg), root, conn, msg);
        orvo_string_free(path);
        break;
    }
    case MG_EV_HTTP_MSG: {
        if(cc->raw.on_data || conn->is_draining) break;
        auto* msg = static_cast<mg_http_message*>(ev_data);
        OrvoString* path = orvo_string_alloc_set_str(std::string(msg->uri.buf, msg->uri.len).c_str());
        int status;
        if(http_handle_request(path, http_method_from_str(msg), root, conn, msg)) {
            status = http_api_extract_status(conn);
        } else {
            mg_http_reply(conn, 400, HTTP_JSON_HEADERS, HTTP_ERROR_FMT, "Bad Request");
            status = 400;
        }
        orvo_string_free(path);
        http_api_log_access(conn, msg, status);
        break;
    }
    case MG_EV_WS_OPEN:
        if(cc->ws.on_open) cc->ws.on_open(conn);
        break;
    case MG_EV_WS_MSG:
    case MG_EV_WS_CTL:
        if(cc->ws.on_message) cc->ws.on_message(conn, static_cast<mg_ws_message*>(ev_data));
        break;
    case MG_EV_WAKEUP:
        if(cc->on_wakeup) {
            auto* data = static_cast<struct mg_str*>(ev_data);
            cc->on_wakeup(conn, data->buf, data->len);
        }
        break;
    default:
        break;
    }
}

namespace {

void web_server_event(mg_connection* conn, int ev, void* ev_data) {
    web_server_dispatch_event(conn, ev, ev_data, &g_server.handlers);
}

} // namespace

extern "C" ConnectionContext* http_connection_context(struct mg_connection* conn) {
    static_assert(sizeof(ConnectionContext) <= MG_DATA_SIZE, "the connection context fits the user area");
    return reinterpret_cast<ConnectionContext*>(conn->data);
}

extern "C" struct mg_mgr* web_srv_get_mgr(void) {
    return g_mgr.load();
}

extern "C" void http_handler_add(HttpHandlersList* list, const HttpHandler* handler) {
    auto* instance = new HttpHandlerInstance{handler, nullptr, nullptr};
    if(handler->type == HttpHandlerCustom && handler->custom.ctx_alloc) instance->context = handler->custom.ctx_alloc();
    HttpHandlerInstance** tail = &list->head;
    while(*tail) tail = &(*tail)->next;
    *tail = instance;
}

extern "C" void http_handlers_free(HttpHandlersList* list) {
    while(list->head) {
        HttpHandlerInstance* i = list->head;
        list->head = i->next;
        if(i->handler->type == HttpHandlerCustom && i->handler->custom.ctx_free)
            i->handler->custom.ctx_free(i->context);
        delete i;
    }
}

extern "C" HttpMethod http_method_from_str(struct mg_http_message* msg) {
    if(!msg) return HttpMethodUnknown;
    for(const MethodName& m : kMethods) {
        if(mg_strcasecmp(msg->method, mg_str(m.name))) {
            if(m.bit == HttpMethodGet && mg_http_get_header(msg, "Sec-WebSocket-Key")) return HttpMethodWebSocket;
            return static_cast<HttpMethod>(m.bit);
        }
    }
    return HttpMethodUnknown;
}

extern "C" void http_reply_405_method_not_allowed(struct mg_connection* conn, uint32_t allowed, bool close) {
    const std::string headers = std::string(HTTP_JSON_HEADERS) + "Allow: " + allowed_list(allowed) + "\r\n" +
                                (close ? "Connection: close\r\n" : "");
    mg_http_reply(conn, 405, headers.c_str(), HTTP_ERROR_FMT, "Method Not Allowed");
}

extern "C" void http_reply_cors_preflight(struct mg_connection* conn, uint32_t allowed) {
    const std::string headers =
        std::string(HTTP_CORS_HEADERS) + "Access-Control-Allow-Methods: " + allowed_list(allowed) + "\r\n";
    mg_http_reply(conn, 200, headers.c_str(), "%s", "");
}

extern "C" void http_refuse_connection(struct mg_connection* conn, struct mg_http_message* msg) {
    (void)msg;
    mg_http_stream_body(conn); // no more parsing; the body is not read
    conn->is_draining = 1;
}

extern "C" bool http_handle_request(OrvoString* path, HttpMethod method, HttpHandlersList* list,
                                    struct mg_connection* conn, struct mg_http_message* msg) {
    const char* p = orvo_string_get_cstr(path);
    for(HttpHandlerInstance* i = list->head; i; i = i->next) {
        const HttpHandler* row = i->handler;
        if(!starts_with(p, row->uri)) continue;
        if(method == HttpMethodUnknown) {
            http_reply_405_method_not_allowed(conn, row->method, false);
            return true;
        }
        if(!method_allowed(row->method, method)) {
            if(method == HttpMethodOptions) {
                http_reply_cors_preflight(conn, row->method);
            } else {
                http_reply_405_method_not_allowed(conn, row->method, false);
            }
            return true;
        }
        bool handled = false;
        if(row->type == HttpHandlerCustom) {
            orvo_check(row->custom.on_request);
            OrvoString* rest = orvo_string_alloc();
            path_behind(rest, p, row->uri);
            handled = row->custom.on_request(rest, method, conn, msg, i->context);
            orvo_string_free(rest);
        } else if(row->type == HttpHandlerFile) {
            mg_http_serve_opts opts{nullptr, row->file.extra_headers, row->file.mime_types_custom, http_fs_get()};
            mg_http_serve_file(conn, msg, row->file.path, &opts);
            handled = true;
        } else {
            handled = serve_dir(row, conn, msg);
        }
        if(handled) return true;
    }
    return false;
}

extern "C" bool http_handle_headers(OrvoString* path, HttpMethod method, HttpHandlersList* list,
                                    struct mg_connection* conn, struct mg_http_message* msg) {
    const char* p = orvo_string_get_cstr(path);
    for(HttpHandlerInstance* i = list->head; i; i = i->next) {
        const HttpHandler* row = i->handler;
        if(row->type != HttpHandlerCustom || !row->custom.on_headers || !starts_with(p, row->uri)) continue;
        if(method == HttpMethodUnknown) {
            http_reply_405_method_not_allowed(conn, row->method, true);
            http_refuse_connection(conn, msg);
            return true;
        }
        if(method_allowed(row->method, method)) {
            OrvoString* rest = orvo_string_alloc();
            path_behind(rest, p, row->uri);
            const bool taken = row->custom.on_headers(rest, method, conn, msg, i->context);
            orvo_string_free(rest);
            if(taken) return true;
        } else if(method != HttpMethodOptions) {
            http_reply_405_method_not_allowed(conn, row->method, true);
            http_refuse_connection(conn, msg);
            return true;
        }
    }
    return false;
}

extern "C" void http_api_log_access(struct mg_connection* conn, struct mg_http_message* msg, int status) {
    const int level = sysctl_get_websrv_accesslog_level();
    if(level == 0 && status < 400) return;
    std::string line;
    char text[64];
    if(!conn->rem.is_ip6) {
        snprintf(text, sizeof(text), "%u.%u.%u.%u", conn->rem.ip[0], conn->rem.ip[1], conn->rem.ip[2], conn->rem.ip[3]);
        line = text;
    } else {
        line = "-";
    }
    line += " - - ";
    if(level >= 3) {
        // Local time in the zone in force: the time service's published settings are read without
        // waiting on it (UTC while it has not started)
        LocalTime local{};
        local.dt = datetime_timestamp_to_datetime(static_cast<uint64_t>(orvo_hal_rtc_get_timestamp()));
        if(auto* time = static_cast<Time*>(orvo_record_open_ex(RECORD_TIME, 0))) {
            TimeSettings settings;
            orvo_state_get(time_get_settings_state(time), &settings);
            utz_get_current_offset(&settings.timezone, &local.dt, &local.offset);
            local.dt = utz_udatetime_add(&local.dt, local.offset);
            orvo_record_close(RECORD_TIME);
        }
        char when[DATETIME_TIMESTAMP_BUF_SIZE];
        datetime_format_timestamp(&local, when);
        line += std::string("[") + when + "] ";
    }
    line += "\"" + std::string(msg->method.buf, msg->method.len) + " " + std::string(msg->uri.buf, msg->uri.len);
    if(msg->query.len > 0) line += "?" + redacted_query(msg->query);
    line += "\"";
    if(status > 0) {
        snprintf(text, sizeof(text), " %d", status);
        line += text;
    } else {
        line += " -";
    }
    if(level >= 2) {
        struct mg_str* agent = mg_http_get_header(msg, "User-Agent");
        line += " \"" + (agent ? std::string(agent->buf, agent->len) : std::string("-")) + "\"";
    }
    if(level >= 1) {
        struct mg_str* id = mg_http_get_header(msg, "x-request-id");
        if(!id) id = mg_http_get_header(msg, "x-trace-id");
        if(id) line += " \"request-id: " + std::string(id->buf, id->len) + "\"";
    }
    ORVO_LOG_I(TAG_ACCESS, "%s", line.c_str());
}

extern "C" int http_api_extract_status(struct mg_connection* conn) {
    const size_t start =
        g_answer_start.conn_id == conn->id && g_answer_start.offset <= conn->send.len ? g_answer_start.offset : 0;
    const char* b = reinterpret_cast<const char*>(conn->send.buf) + start;
    if(conn->send.len - start > 11 && strncmp(b, "HTTP/1.", 7) == 0 && b[8] == ' ' && isdigit(b[9]) && isdigit(b[10]) &&
       isdigit(b[11])) {
        return (b[9] - '0') * 100 + (b[10] - '0') * 10 + (b[11] - '0');
    }
    return -1;
}

extern "C" int32_t web_srv_start(void* p) {
    (void)p;
    auto* network = static_cast<Network*>(orvo_record_open(RECORD_NETWORK));
    network_init_current_thread(network);
    mg_mgr_init(&g_server.mgr);
    mg_wakeup_init(&g_server.mgr);
    for(const HttpHandler& row : kHandlersRoot) http_handler_add(&g_server.handlers, &row);
    char url[32];
    snprintf(url, sizeof(url), "http://0.0.0.0:%u", WEB_SERVER_PORT);
    if(!mg_http_listen(&g_server.mgr, url, web_server_event, &g_server)) ORVO_LOG_E(TAG, "Cannot listen on %s", url);
    g_mgr = &g_server.mgr;
    g_start_thread = orvo_thread_alloc_ex("WebSrvStart", 8192, start_thread, nullptr);
    orvo_thread_start(g_start_thread);
    for(;;) mg_mgr_poll(&g_server.mgr, 1000);
}
