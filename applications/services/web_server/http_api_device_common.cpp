// Reply and query helpers of the device API modules, and the dispatch over a module's sub-table.
#include "http_api_device_modules_internal.h"

#include <core/check.h>

#include <vector>

namespace http_api {

// The text is an argument of the format, so a percent sign in it is not interpreted.
void reply_error(mg_connection* conn, int status, const char* text) {
    mg_http_reply(conn, status, HTTP_JSON_HEADERS, HTTP_ERROR_FMT, text);
}

void reply_ok(mg_connection* conn) {
    mg_http_reply(conn, 200, HTTP_JSON_HEADERS, HTTP_RESULT_OK);
}

// Passes a C string on, so a text with a zero byte inside ends there.
void reply_json_text(mg_connection* conn, int status, const std::string& text) {
    reply_json_text(conn, status, text.c_str());
}

void reply_json_text(mg_connection* conn, int status, const char* text) {
    mg_http_reply(conn, status, HTTP_JSON_HEADERS, "%s", text);
}

// The limit counts decoded characters: "New%20York" is 8, not 10. An empty value gives Present
// with an empty out, so a caller that needs text has to check for it; with Absent and TooLong, out
// is left empty as well.
QueryVar query_var(mg_http_message* msg, const char* name, size_t max, std::string& out) {
    out.clear();
    if(!msg->query.buf || msg->query.len == 0) return QueryVar::Absent;
    // A buffer as long as the whole query tells an absent variable from one that is too long.
    std::vector<char> buf(msg->query.len + 1);
    const int n = mg_http_get_var(&msg->query, name, buf.data(), buf.size());
    // Tested before the cast below, which would turn a negative result into a huge size.
    if(n < 0) return QueryVar::Absent;
    if(static_cast<size_t>(n) > max) return QueryVar::TooLong;
    out.assign(buf.data(), static_cast<size_t>(n));
    return QueryVar::Present;
}

} // namespace http_api

void* http_api_sub_table_alloc(const HttpHandler* rows, size_t count) {
    auto* list = new HttpHandlersList{};
    for(size_t i = 0; i < count; i++) http_handler_add(list, &rows[i]);
    return list;
}

void http_api_sub_table_free(void* ctx) {
    auto* list = static_cast<HttpHandlersList*>(ctx);
    // The entries are released first, while the list that holds them still exists.
    http_handlers_free(list);
    delete list;
}

bool http_api_sub_table_callback(OrvoString* path, HttpMethod method, mg_connection* conn, mg_http_message* msg,
                                 void* ctx) {
    // The context has to be a list made by http_api_sub_table_alloc: it is cast back without a
    // type check.
    orvo_check(ctx);
    return http_handle_request(path, method, static_cast<HttpHandlersList*>(ctx), conn, msg);
}

bool http_api_sub_table_hdr_callback(OrvoString* path, HttpMethod method, mg_connection* conn, mg_http_message* msg,
                                     void* ctx) {
    orvo_check(ctx);
    return http_handle_headers(path, method, static_cast<HttpHandlersList*>(ctx), conn, msg);
}
