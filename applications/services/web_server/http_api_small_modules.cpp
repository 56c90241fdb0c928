// The "name", "log_dump", "input" and "screen" modules.
#include "http_api_device_modules_internal.h"

#include <device_name.h>
#include <gui.h>
#include <input.h>
#include <log_storage.h>

#include <core/check.h>
#include <core/record.h>

#include <cjson/cJSON.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// ---- Device name --------------------------------------------------------------------------------

const char* const kNameErrors[] = {
    nullptr,
    "Name is empty",
    "Name is too long",
    "Name contains disallowed character",
    "Name consists of only spaces",
    "Failed to save name",
};

void name_get(mg_connection* conn) {
    auto* service = static_cast<DeviceName*>(orvo_record_open(RECORD_DEVICE_NAME));
    OrvoString* name = orvo_string_alloc();
    device_name_get(service, name);
    orvo_record_close(RECORD_DEVICE_NAME);
    cJSON* root = cJSON_CreateObject();
    cJSON_AddStringToObject(root, "name", orvo_string_get_cstr(name));
    orvo_string_free(name);
    char* text = cJSON_PrintUnformatted(root);
    cJSON_Delete(root);
    http_api::reply_json_text(conn, 200, std::string(text) + "\n");
    cJSON_free(text);
}

void name_post(mg_connection* conn, mg_http_message* msg) {
    cJSON* body = cJSON_ParseWithLength(msg->body.buf, msg->body.len);
    const cJSON* name = cJSON_IsObject(body) ? cJSON_GetObjectItemCaseSensitive(body, "name") : nullptr;
    if(!cJSON_IsString(name) || cJSON_GetArraySize(body) != 1) {
        cJSON_Delete(body);
        http_api::reply_error(conn, 400, "Bad Request");
        return;
    }
    auto* service = static_cast<DeviceName*>(orvo_record_open(RECORD_DEVICE_NAME));
    const DeviceNameError error = device_name_set(service, name->valuestring);
    orvo_record_close(RECORD_DEVICE_NAME);
    cJSON_Delete(body);
    orvo_check(error <= DeviceNameErrorSaveFailed);
    if(error == DeviceNameErrorNone) {
        http_api::reply_ok(conn);
    } else {
        http_api::reply_error(conn, 400, kNameErrors[error]);
    }
}

// ---- Log dump -----------------------------------------------------------------------------------

constexpr size_t kDumpNameMax = 63;

bool is_dump_name(const std::string& name) {
    if(name.empty()) return false;
    for(char c : name) {
        const bool ok =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if(!ok) return false;
    }
    return true;
}

// ---- Input --------------------------------------------------------------------------------------

struct KeyName {
    const char* name;
    InputKey key;
};

const KeyName kKeys[] = {
    {"up", InputKeyUp},       {"down", InputKeyDown},         {"ok", InputKeyOk},         {"back", InputKeyBack},
    {"start", InputKeyStart}, {"kivo", InputKeyKivo},         {"custom", InputKeyCustom}, {"off", InputKeyOff},
    {"apps", InputKeyApps},   {"settings", InputKeySettings},
};

constexpr size_t kKeyNameMax = 9;

// ---- Screen -------------------------------------------------------------------------------------

constexpr size_t kFrontFrameSize = 72 * 16 * 3;
constexpr size_t kBackPixels = 160 * 80;

std::vector<uint8_t> copy_frame(GuiDisplayId display) {
    std::vector<uint8_t> frame;
    auto* gui = static_cast<Gui*>(orvo_record_open(RECORD_GUI));
    gui_lock(gui);
    const uint8_t* buffer = gui_display_get_frame_buffer(gui, display);
    if(display == GuiDisplayIdFront) {
        frame.assign(buffer, buffer + kFrontFrameSize);
    } else {
        // Two 8-bit grey pixels a byte, four bits each: the first in the low nibble.
        frame.resize(kBackPixels / 2);
        for(size_t i = 0; i < frame.size(); i++) {
            frame[i] = static_cast<uint8_t>((buffer[2 * i] >> 4) | (buffer[2 * i + 1] & 0xF0));
        }
    }
    gui_unlock(gui);
    orvo_record_close(RECORD_GUI);
    return frame;
}

std::string base64(const std::vector<uint8_t>& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

} // namespace

bool http_api_name_callback(OrvoString* path, HttpMethod method, mg_connection* conn, mg_http_message* msg, void*) {
    if(!orvo_string_empty(path)) return false;
    if(method == HttpMethodGet) {
        name_get(conn);
    } else {
        name_post(conn, msg);
    }
    return true;
}

bool http_api_log_dump_callback(OrvoString* path, HttpMethod, mg_connection* conn, mg_http_message* msg, void*) {
    if(!orvo_string_empty(path)) return false;
    std::string name;
    const http_api::QueryVar var = http_api::query_var(msg, "filename", kDumpNameMax, name);
    // A name that does not fit is refused: writing the default file instead would report a path
    // the caller did not ask for.
    if(var == http_api::QueryVar::TooLong || (var == http_api::QueryVar::Present && !is_dump_name(name))) {
        http_api::reply_error(conn, 400, "Bad Request");
        return true;
    }
    const std::string file = var == http_api::QueryVar::Present ? "/ext/" + name + ".txt" : LOG_STORAGE_DEFAULT_DUMP_PATH;
    auto* storage = static_cast<LogStorage*>(orvo_record_open(RECORD_LOG_STORAGE));
    const bool written = log_storage_dump(storage, file.c_str());
    orvo_record_close(RECORD_LOG_STORAGE);
    if(!written) {
        http_api::reply_error(conn, 508, "Failed to dump logs.");
        return true;
    }
    mg_http_reply(conn, 200, HTTP_JSON_HEADERS, "{\"result\":\"OK\",\"path\":\"%s\"}\n", file.c_str());
    return true;
}

bool http_api_input_callback(OrvoString* path, HttpMethod, mg_connection* conn, mg_http_message* msg, void*) {
    if(!orvo_string_empty(path)) return false;
    std::string name;
    const KeyName* found = nullptr;
    if(http_api::query_var(msg, "key", kKeyNameMax, name) == http_api::QueryVar::Present) {
        for(const KeyName& k : kKeys) {
            if(name == k.name) found = &k;
        }
    }
    if(!found) {
        http_api::reply_error(conn, 400, "Bad Request");
        return true;
    }
    auto* input = static_cast<Input*>(orvo_record_open(RECORD_INPUT));
    input_key_toggle(input, found->key);
    orvo_record_close(RECORD_INPUT);
    http_api::reply_ok(conn);
    return true;
}

bool http_api_screen_callback(OrvoString* path, HttpMethod, mg_connection* conn, mg_http_message* msg, void*) {
    if(!orvo_string_empty(path)) return false;
    std::string display;
    const bool given = http_api::query_var(msg, "display", 1, display) == http_api::QueryVar::Present;
    if(!given || (display != "0" && display != "1")) {
        http_api::reply_error(conn, 400, "Wrong display");
        return true;
    }
    const std::string body = base64(copy_frame(display == "0" ? GuiDisplayIdFront : GuiDisplayIdBack));
    mg_http_reply(conn, 200, HTTP_CORS_HEADERS "Content-Type: image/bmp\r\n", "%s", body.c_str());
    return true;
}
