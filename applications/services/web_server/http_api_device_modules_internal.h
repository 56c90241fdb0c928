// The API modules for the device itself: status, name, log dump, input, time and screen, and the
// focus-timer and smart-home modules. Each is a row of the API root's module table; their
// callbacks run in the web server thread and answer at once.
#pragma once

#include "web_server.h"

#include <string>

// ---- Rows of the module table -------------------------------------------------------------------

void* http_api_status_alloc(void);
void http_api_status_free(void* ctx);
bool http_api_status_callback(OrvoString* path, HttpMethod method, struct mg_connection* conn,
                              struct mg_http_message* msg, void* ctx);

bool http_api_name_callback(OrvoString* path, HttpMethod method, struct mg_connection* conn,
                            struct mg_http_message* msg, void* ctx);
bool http_api_log_dump_callback(OrvoString* path, HttpMethod method, struct mg_connection* conn,
                                struct mg_http_message* msg, void* ctx);
bool http_api_input_callback(OrvoString* path, HttpMethod method, struct mg_connection* conn,
                             struct mg_http_message* msg, void* ctx);
bool http_api_wifi_callback(OrvoString* path, HttpMethod method, struct mg_connection* conn,
                            struct mg_http_message* msg, void* context);
bool http_api_time_callback(OrvoString* path, HttpMethod method, struct mg_connection* conn,
                            struct mg_http_message* msg, void* ctx);
bool http_api_screen_callback(OrvoString* path, HttpMethod method, struct mg_connection* conn,
                              struct mg_http_message* msg, void* ctx);

void* http_api_kivo_alloc(void);
void* http_api_smart_home_alloc(void);
void* http_api_update_alloc(void);
void* http_api_ble_alloc(void);
void* http_api_account_alloc(void);
/** A module context that is a list of sub-table rows, added in table order. */
void* http_api_sub_table_alloc(const HttpHandler* rows, size_t count);
/** Frees a module context that is a list of sub-table rows (kivo, smart home). */
void http_api_sub_table_free(void* ctx);
/** Dispatch over a module's sub-table rows (kivo, smart home). */
bool http_api_sub_table_callback(OrvoString* path, HttpMethod method, struct mg_connection* conn,
                                 struct mg_http_message* msg, void* ctx);
/** Header-stage dispatch over a module's sub-table rows (the modules with streamed uploads). */
bool http_api_sub_table_hdr_callback(OrvoString* path, HttpMethod method, struct mg_connection* conn,
                                     struct mg_http_message* msg, void* ctx);

// ---- Reply and query helpers of these modules ---------------------------------------------------

namespace http_api {

/** {"error":"<text>"} and a line feed with the JSON headers. */
void reply_error(struct mg_connection* conn, int status, const char* text);
/** {"result":"OK"} and a line feed. */
void reply_ok(struct mg_connection* conn);
/** A JSON text exactly as given (never used as a format). */
void reply_json_text(struct mg_connection* conn, int status, const std::string& text);
void reply_json_text(struct mg_connection* conn, int status, const char* text);

enum class QueryVar {
    Absent,
    Present,
    TooLong
};
/** Query variable `name` URL-decoded into `out` when it has at most `max` characters. */
QueryVar query_var(struct mg_http_message* msg, const char* name, size_t max, std::string& out);

} // namespace http_api
