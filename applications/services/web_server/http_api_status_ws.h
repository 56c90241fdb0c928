// The status stream: the WebSocket transport of the state publisher on "/api/status/ws". A client
// sends {"enable":true} (and {"send":"all"} for a complete snapshot) and receives every state
// message as one binary frame; at most four clients, pinged every 10 s.
#pragma once

#include "web_server.h"

void* http_api_status_ws_alloc(void);
void http_api_status_ws_free(void* ctx);
bool http_api_status_ws_callback(OrvoString* path, HttpMethod method, struct mg_connection* conn,
                                 struct mg_http_message* msg, void* ctx);
