// The API's module rows, in the order the root offers requests to them after its own "version" and
// "transport" (matching is by prefix, so "status/ws" is reached only after the "status" module
// declined). Modules of later parts of the firmware join this table when they are built.
#include "http_api_apps_internal.h"
#include "http_api_device_modules_internal.h"
#include "http_api_display_internal.h"
#include "http_api_root.h"
#include "http_api_status_ws.h"
#include "http_api_storage_internal.h"

extern "C" {

const HttpHandler HTTP_API_MODULE_ROWS[] = {
    {"assets",
     HttpMethodAny,
     HttpHandlerCustom,
     {.custom = {http_api_assets_alloc, http_api_sub_table_free, http_api_sub_table_callback,
                 http_api_sub_table_hdr_callback}}},
    {"storage",
     HttpMethodAny,
     HttpHandlerCustom,
     {.custom = {http_api_storage_alloc, http_api_sub_table_free, http_api_sub_table_callback,
                 http_api_sub_table_hdr_callback}}},
    {"display",
     HttpMethodAny,
     HttpHandlerCustom,
     {.custom = {http_api_display_alloc, http_api_sub_table_free, http_api_sub_table_callback, nullptr}}},
    {"audio",
     HttpMethodAny,
     HttpHandlerCustom,
     {.custom = {http_api_audio_alloc, http_api_sub_table_free, http_api_sub_table_callback, nullptr}}},
    {"input", HttpMethodPost, HttpHandlerCustom, {.custom = {nullptr, nullptr, http_api_input_callback, nullptr}}},
    {"status",
     HttpMethodAny,
     HttpHandlerCustom,
     {.custom = {http_api_status_alloc, http_api_status_free, http_api_status_callback, nullptr}}},
    {"status/ws",
     HttpMethodWebSocket,
     HttpHandlerCustom,
     {.custom = {http_api_status_ws_alloc, http_api_status_ws_free, http_api_status_ws_callback, nullptr}}},
    {"screen", HttpMethodGet, HttpHandlerCustom, {.custom = {nullptr, nullptr, http_api_screen_callback, nullptr}}},
    {"wifi", HttpMethodAny, HttpHandlerCustom, {.custom = {nullptr, nullptr, http_api_wifi_callback, nullptr}}},
    {"time", HttpMethodAny, HttpHandlerCustom, {.custom = {nullptr, nullptr, http_api_time_callback, nullptr}}},
    {"name",
     HttpMethodGet | HttpMethodPost,
     HttpHandlerCustom,
     {.custom = {nullptr, nullptr, http_api_name_callback, nullptr}}},
    {"log_dump", HttpMethodPost, HttpHandlerCustom, {.custom = {nullptr, nullptr, http_api_log_dump_callback, nullptr}}},
    {"kivo",
     HttpMethodAny,
     HttpHandlerCustom,
     {.custom = {http_api_kivo_alloc, http_api_sub_table_free, http_api_sub_table_callback, nullptr}}},
    {"update",
     HttpMethodAny,
     HttpHandlerCustom,
     {.custom = {http_api_update_alloc, http_api_sub_table_free, http_api_sub_table_callback,
                 http_api_sub_table_hdr_callback}}},
    {"smart_home",
     HttpMethodAny,
     HttpHandlerCustom,
     {.custom = {http_api_smart_home_alloc, http_api_sub_table_free, http_api_sub_table_callback, nullptr}}},
    {"apps",
     HttpMethodAny,
     HttpHandlerCustom,
     {.custom = {http_api_apps_alloc, http_api_sub_table_free, http_api_sub_table_callback,
                 http_api_sub_table_hdr_callback}}},
    {"account",
     HttpMethodAny,
     HttpHandlerCustom,
     {.custom = {http_api_account_alloc, http_api_sub_table_free, http_api_sub_table_callback, nullptr}}},
    {"ble",
     HttpMethodAny,
     HttpHandlerCustom,
     {.custom = {http_api_ble_alloc, http_api_sub_table_free, http_api_sub_table_callback, nullptr}}},
};
const size_t HTTP_API_MODULE_ROWS_COUNT = sizeof(HTTP_API_MODULE_ROWS) / sizeof(HTTP_API_MODULE_ROWS[0]);
}
