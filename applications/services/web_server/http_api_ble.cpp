// The "ble" API module: switches the BLE service on and off, reports its status and removes the
// stored pairing. Each call waits for the co-processor's answer, at most the BLE service's
// command time limit; a failure or a time-out is answered 503.
#include "http_api_device_modules_internal.h"

#include <ble.h>
#include <cJSON.h>
#include <core/record.h>

namespace {

// Indexed by the service's status value, so the names must stand in the enum's order. A list
// shorter than the count would still compile and leave null names at the end.
const char* const kStatusNames[BleServiceStatusCount] = {
    "reset", "initialization", "disabled", "enabled", "connectable", "connected", "internal error",
};

// The commands differ only in the function called and the failure text, so that function is a
// template argument. False means the path goes on past the row's name and nothing was answered;
// once the command ran the result is true, even after a 503, because a reply has been sent.
template <bool (*Call)(Ble*)>
bool command_request(OrvoString* path, HttpMethod, mg_connection* conn, const char* failure) {
    if(!orvo_string_empty(path)) return false;
    auto* ble = static_cast<Ble*>(orvo_record_open(RECORD_BLE));
    const bool ok = Call(ble);
    orvo_record_close(RECORD_BLE);
    if(ok) {
        http_api::reply_ok(conn);
    } else {
        http_api::reply_error(conn, 503, failure);
    }
    return true;
}

bool enable_request(OrvoString* path, HttpMethod method, mg_connection* conn, mg_http_message*, void*) {
    return command_request<ble_start>(path, method, conn, "Unable to start BLE");
}

bool disable_request(OrvoString* path, HttpMethod method, mg_connection* conn, mg_http_message*, void*) {
    return command_request<ble_stop>(path, method, conn, "Unable to stop BLE");
}

bool pairing_request(OrvoString* path, HttpMethod method, mg_connection* conn, mg_http_message*, void*) {
    return command_request<ble_forget>(path, method, conn, "Unable to remove pairing");
}

bool status_request(OrvoString* path, HttpMethod, mg_connection* conn, mg_http_message*, void*) {
    if(!orvo_string_empty(path)) return false;
    auto* ble = static_cast<Ble*>(orvo_record_open(RECORD_BLE));
    BleState state{};
    const bool ok = ble_get_state(ble, &state);
    orvo_record_close(RECORD_BLE);
    if(!ok) {
        http_api::reply_error(conn, 503, "Unable to get BLE status");
        return true;
    }
    // Must stay ahead of the table lookup below, since a status outside the enum would index past
    // the names. It shares its 503 with the service's own error state.
    if(state.status >= BleServiceStatusCount || state.status == BleServiceStatusError) {
        http_api::reply_error(conn, 503, "internal error");
        return true;
    }
    cJSON* root = cJSON_CreateObject();
    cJSON_AddStringToObject(root, "status", kStatusNames[state.status]);
    if(state.status == BleServiceStatusConnected) {
        // A zero in the last byte bounds the string cJSON reads, even if the address fills the
        // whole buffer; what stood in that byte is then lost.
        state.remote_device_address[sizeof(state.remote_device_address) - 1] = '\0';
        cJSON_AddStringToObject(root, "address", reinterpret_cast<const char*>(state.remote_device_address));
    }
    char* text = cJSON_Print(root);
    cJSON_Delete(root);
    // cJSON_Print returns null when memory runs out, and the reply is then an empty object. The
    // text is allocated apart from the tree, so the tree can be deleted first.
    http_api::reply_json_text(conn, 200, text ? text : "{}");
    cJSON_free(text);
    return true;
}

const HttpHandler kBleRows[] = {
    {"enable", HttpMethodPost, HttpHandlerCustom, {.custom = {nullptr, nullptr, enable_request, nullptr}}},
    {"disable", HttpMethodPost, HttpHandlerCustom, {.custom = {nullptr, nullptr, disable_request, nullptr}}},
    {"status", HttpMethodGet, HttpHandlerCustom, {.custom = {nullptr, nullptr, status_request, nullptr}}},
    {"pairing", HttpMethodDelete, HttpHandlerCustom, {.custom = {nullptr, nullptr, pairing_request, nullptr}}},
};

} // namespace

void* http_api_ble_alloc(void) {
    return http_api_sub_table_alloc(kBleRows, sizeof(kBleRows) / sizeof(kBleRows[0]));
}
