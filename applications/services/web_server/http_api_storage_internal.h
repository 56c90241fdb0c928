// The API modules that give clients file access on the card: "storage" (the "/ext" volume, or for
// an on-device script its own folders) and "assets" (asset files of a named user application under
// "/ext/user_assets"). Rows of the API root's module table; uploads start at the header stage.
#pragma once

#include "web_server.h"

#define HTTP_API_USER_ASSETS_PATH "/ext/user_assets"

void* http_api_storage_alloc(void);
void http_api_storage_free(void* ctx);
bool http_api_storage_callback(OrvoString* path, HttpMethod method, struct mg_connection* conn,
                               struct mg_http_message* msg, void* ctx);
bool http_api_storage_hdr_callback(OrvoString* path, HttpMethod method, struct mg_connection* conn,
                                   struct mg_http_message* msg, void* ctx);

void* http_api_assets_alloc(void);
void http_api_assets_free(void* ctx);
bool http_api_assets_callback(OrvoString* path, HttpMethod method, struct mg_connection* conn,
                              struct mg_http_message* msg, void* ctx);
bool http_api_assets_hdr_callback(OrvoString* path, HttpMethod method, struct mg_connection* conn,
                                  struct mg_http_message* msg, void* ctx);
