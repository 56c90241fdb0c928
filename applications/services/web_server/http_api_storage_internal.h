// The API modules that give clients file access on the card: "storage" (the "/ext" volume, or for
// an on-device script its own folders) and "assets" (asset files of a named user application under
// "/ext/user_assets"). Rows of the API root's module table; uploads start at the header stage.
#pragma once

#include "web_server.h"

#define HTTP_API_USER_ASSETS_PATH "/ext/user_assets" // made by the web server at start

/** The modules' contexts: lists of their sub-table rows (served by http_api_sub_table_*). */
void* http_api_storage_alloc(void);
void* http_api_assets_alloc(void);
