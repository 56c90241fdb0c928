// The API root: the "/api" row of the web server. It decides at the header stage whether a client
// may use the API (access control) and speaks a compatible version (version gate), serves the
// "version", "transport", "access" and "access/tokens" endpoints and hands every other path to the
// API modules.
#pragma once

#include "web_server.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Where the access settings live (the web server's data folder). */
#define HTTP_API_ACCESS_PATH "/data/access.json"

typedef enum : uint8_t {
    ApiAccessDisabled = 0,
    ApiAccessEnabled = 1,
    ApiAccessKeyRequired = 2,
} ApiAccessMode;

typedef enum : uint8_t {
    HttpApiAccessStatusDenied = 1,
    HttpApiAccessStatusGranted = 2,
    HttpApiAccessStatusGrantedToAll = 6,
    HttpApiAccessStatusGrantedViaUserPassword = 10,
    HttpApiAccessStatusGrantedViaToken = 18,
    HttpApiAccessStatusGrantedViaEndpointAllowList = 34,
    HttpApiAccessStatusGrantedViaNetifAllowList = 66,
    HttpApiAccessStatusMax = 67,
} HttpApiAccessStatus;

/** Refused because the path does not fit the decode (answered 414). */
#define HTTP_API_ACCESS_URI_TOO_LONG 0x80U

typedef struct {
    HttpApiAccessStatus status;
    char token[33];
    bool uri_too_long;
    bool rate_limited;
} HttpApiAccessStatusEx;

typedef struct ApiRootCtx ApiRootCtx;

/** The API modules' rows, in table order behind the root's own "version" and "transport". The
 * firmware links them from the modules' library (http_api_modules, http_api_modules.cpp); a test of the root
 * alone defines its own. */
extern const HttpHandler HTTP_API_MODULE_ROWS[];
extern const size_t HTTP_API_MODULE_ROWS_COUNT;

void* http_api_root_alloc(void);
void http_api_root_free(void* ctx);
bool http_api_root_hdr_callback(OrvoString* path, HttpMethod method, struct mg_connection* conn,
                                struct mg_http_message* msg, void* ctx);
bool http_api_root_callback(OrvoString* path, HttpMethod method, struct mg_connection* conn,
                            struct mg_http_message* msg, void* ctx);

HttpApiAccessStatusEx http_api_access_status(ApiRootCtx* ctx, const char* path, HttpMethod method,
                                             struct mg_connection* conn, struct mg_http_message* msg);
bool http_api_is_version_allowed(HttpMethod method, struct mg_connection* conn, struct mg_http_message* msg);
bool http_api_is_request_from_js(struct mg_connection* conn);

/** The access mode and whether a key is stored (tests and the status page). */
ApiAccessMode http_api_access_mode(const ApiRootCtx* ctx);

#ifdef __cplusplus
}
#endif
