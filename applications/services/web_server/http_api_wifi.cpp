// The "wifi" module: status, networks, connect and disconnect, through the Wi-Fi service. The calls
// block the web server thread for as long as the service takes (a connect with DHCP about 45 s), but
// never longer than kCallLimitMs: past it the answer is 503.
#include "http_api_device_modules_internal.h"

#include <wifi.h>

#include <core/log.h>
#include <core/record.h>

#include <cjson/cJSON.h>

#include <cstring>
#include <string>

namespace {

constexpr const char* kTag = "HttpWiFi";
/** Longer than the service's own waits (5 s for room, a connect's answer and its 30 s of DHCP). */
constexpr uint32_t kCallLimitMs = 60000;
constexpr uint8_t kScanSlots = 20;

const char* const kStateNames[] = {"unknown",    "disconnected",  "connected",
                                   "connecting", "disconnecting", "reconnecting"};
const char* const kSecurityNames[] = {"Open", "WPA", "WPA2", "WEP", "WPA/WPA2", "WPA3", "WPA2/WPA3", "Unsupported"};

const char* security_name(uint8_t mode) {
    return mode < 8 ? kSecurityNames[mode] : "Unknown";
}

struct StatusReply {
    int code;
    const char* text;
};

const StatusReply kReplies[] = {
    {200, "OK"},
    {503, "Generic error"},
    {400, "Command timed out"},
    {400, "Already connected"},
    {400, "Already disconnected"},
    {400, "Scan not possible when connected"},
    {400, "Access point not found"},
    {400, "Authentication failed"},
    {400, "DHCP error"},
};

void reply_status(mg_connection* conn, WifiStatus status) {
    if(status > WifiStatusConfigurationFailed) {
        ORVO_LOG_W(kTag, "Unknown wifi status: %d, return generic error", status);
        status = WifiStatusError;
    }
    if(status == WifiStatusOk) {
        http_api::reply_ok(conn);
    } else {
        http_api::reply_error(conn, kReplies[status].code, kReplies[status].text);
    }
}

/** A call's result; WifiStatusMax: its time limit passed without an answer from the service. */
void reply_call(mg_connection* conn, WifiStatus status) {
    if(status == WifiStatusMax) {
        http_api::reply_error(conn, 503, "WiFi service did not answer in time");
        return;
    }
    reply_status(conn, status);
}

void reply_document(mg_connection* conn, cJSON* root) {
    char* text = cJSON_Print(root);
    cJSON_Delete(root);
    http_api::reply_json_text(conn, 200, std::string(text ? text : "{}") + "\n");
    cJSON_free(text);
}

void get_status(mg_connection* conn, mg_http_message*, Wifi* wifi) {
    WifiInfo info;
    const WifiStatus status = wifi_get_info(wifi, &info);
    if(status != WifiStatusOk) {
        reply_status(conn, status);
        return;
    }
    cJSON* root = cJSON_CreateObject();
    cJSON_AddStringToObject(root, "state", info.state < WifiStateMax ? kStateNames[info.state] : "unknown");
    if(info.state == WifiStateConnected) {
        char text[48];
        info.ssid[sizeof(info.ssid) - 1] = 0;
        cJSON_AddStringToObject(root, "ssid", info.ssid);
        cJSON_AddStringToObject(root, "security", security_name(info.security_mode));
        wifi_format_bssid(info.bssid, text, sizeof(text));
        cJSON_AddStringToObject(root, "bssid", text);
        cJSON_AddNumberToObject(root, "channel", info.channel);
        cJSON_AddNumberToObject(root, "rssi", info.rssi);
        cJSON* ip = cJSON_AddObjectToObject(root, "ip_config");
        cJSON_AddStringToObject(ip, "ip_method", info.ip_config.mgmt == WifiIpManagementStatic ? "static" : "dhcp");
        const bool v6 = info.ip_config.type == WifiIpTypeV6;
        cJSON_AddStringToObject(ip, "ip_type", v6 ? "ipv6" : "ipv4");
        if(v6) {
            wifi_format_ipv6(info.ip_config.ip6.global.words, text, sizeof(text));
        } else {
            wifi_format_ipv4(info.ip_config.ip4.address.bytes, text, sizeof(text));
        }
        cJSON_AddStringToObject(ip, "address", text);
    }
    reply_document(conn, root);
}

void get_networks(mg_connection* conn, mg_http_message*, Wifi* wifi) {
    WifiScanResult results[kScanSlots];
    uint8_t count = 0;
    const WifiStatus status = wifi_scan_timeout(wifi, results, &count, kScanSlots, kCallLimitMs);
    if(status != WifiStatusOk) {
        reply_call(conn, status);
        return;
    }
    cJSON* root = cJSON_CreateObject();
    cJSON_AddNumberToObject(root, "count", count);
    cJSON* list = cJSON_AddArrayToObject(root, "networks");
    for(uint8_t i = 0; i < count; i++) {
        cJSON* n = cJSON_CreateObject();
        results[i].ssid[WIFI_SSID_SIZE - 1] = 0;
        cJSON_AddStringToObject(n, "ssid", results[i].ssid);
        cJSON_AddStringToObject(n, "security", security_name(results[i].security_mode));
        cJSON_AddNumberToObject(n, "rssi", -(int)results[i].rssi);
        cJSON_AddItemToArray(list, n);
    }
    reply_document(conn, root);
}

bool parse_address(mg_connection* conn, const cJSON* ip, const char* key, WifiIpv4* out) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(ip, key);
    char message[96];
    if(!cJSON_IsString(item)) {
        snprintf(message, sizeof(message), "Key %s is missing", key);
        http_api::reply_error(conn, 400, message);
        return false;
    }
    const char* text = item->valuestring;
    unsigned v[4];
    char tail;
    if(strchr(text, ':')) {
        snprintf(message, sizeof(message), "Address %s is not IPv4", key);
        http_api::reply_error(conn, 400, message);
        return false;
    }
    if(sscanf(text, "%u.%u.%u.%u%c", &v[0], &v[1], &v[2], &v[3], &tail) != 4 || v[0] > 255 || v[1] > 255 ||
       v[2] > 255 || v[3] > 255) {
        snprintf(message, sizeof(message), "Unable to parse %s as a valid ip", key);
        http_api::reply_error(conn, 400, message);
        return false;
    }
    for(int i = 0; i < 4; i++) out->bytes[i] = (uint8_t)v[i];
    return true;
}

/** The connect request; false when a 400 went out. */
bool parse_connect(mg_connection* conn, const cJSON* body, WifiCredentials* credentials, WifiIpConfig* config) {
    char message[96];
    const cJSON* ssid = cJSON_GetObjectItemCaseSensitive(body, "ssid");
    if(!cJSON_IsString(ssid)) {
        http_api::reply_error(conn, 400, "Key ssid is missing");
        return false;
    }
    if(ssid->valuestring[0] == 0) {
        http_api::reply_error(conn, 400, "ssid must not be empty");
        return false;
    }
    // A name or passphrase that does not fit is refused, never cut
    if(strlen(ssid->valuestring) > 32) {
        http_api::reply_error(conn, 400, "ssid is longer than 32 bytes");
        return false;
    }
    const cJSON* password = cJSON_GetObjectItemCaseSensitive(body, "password");
    if(!cJSON_IsString(password)) {
        http_api::reply_error(conn, 400, "Key password is missing");
        return false;
    }
    if(strlen(password->valuestring) > WIFI_PASSPHRASE_SIZE - 1) {
        http_api::reply_error(conn, 400, "password is longer than 63 bytes");
        return false;
    }
    const cJSON* security = cJSON_GetObjectItemCaseSensitive(body, "security");
    if(!cJSON_IsString(security)) {
        http_api::reply_error(conn, 400, "Key security is missing");
        return false;
    }
    int mode = -1;
    for(int i = 0; i < WifiSecurityModeUnsupported; i++) {
        if(strcmp(security->valuestring, kSecurityNames[i]) == 0) mode = i;
    }
    if(mode < 0) {
        snprintf(message, sizeof(message), "%.40s is not valid security mode", security->valuestring);
        http_api::reply_error(conn, 400, message);
        return false;
    }
    const cJSON* ip = cJSON_GetObjectItemCaseSensitive(body, "ip_config");
    if(!cJSON_IsObject(ip)) {
        http_api::reply_error(conn, 400, "ip_config is missing");
        return false;
    }
    const cJSON* method = cJSON_GetObjectItemCaseSensitive(ip, "ip_method");
    if(!cJSON_IsString(method)) {
        http_api::reply_error(conn, 400, "Key ip_method is missing");
        return false;
    }
    *credentials = {};
    *config = {};
    snprintf(credentials->ssid, sizeof(credentials->ssid), "%s", ssid->valuestring);
    snprintf(credentials->passphrase, sizeof(credentials->passphrase), "%s", password->valuestring);
    credentials->security_mode = (WifiSecurityMode)mode;
    config->type = WifiIpTypeV4;
    if(strcmp(method->valuestring, "dhcp") == 0) {
        config->mgmt = WifiIpManagementDynamic;
        return true;
    }
    if(strcmp(method->valuestring, "static") != 0) {
        snprintf(message, sizeof(message), "%.40s is not valid ip_method", method->valuestring);
        http_api::reply_error(conn, 400, message);
        return false;
    }
    config->mgmt = WifiIpManagementStatic;
    return parse_address(conn, ip, "address", &config->ip4.address) &&
           parse_address(conn, ip, "mask", &config->ip4.mask) &&
           parse_address(conn, ip, "gateway", &config->ip4.gateway);
}

void post_connect(mg_connection* conn, mg_http_message* msg, Wifi* wifi) {
    cJSON* body = cJSON_ParseWithLength(msg->body.buf, msg->body.len);
    if(!cJSON_IsObject(body)) {
        cJSON_Delete(body);
        http_api::reply_error(conn, 400, "Body is not a JSON object");
        return;
    }
    WifiCredentials credentials;
    WifiIpConfig config;
    const bool parsed = parse_connect(conn, body, &credentials, &config);
    cJSON_Delete(body);
    if(!parsed) return;
    const WifiStatus status = wifi_connect_timeout(wifi, &credentials, &config, kCallLimitMs);
    std::memset(&credentials, 0, sizeof(credentials));
    reply_call(conn, status);
}

void post_disconnect(mg_connection* conn, mg_http_message*, Wifi* wifi) {
    WifiStatus status = wifi_disconnect_timeout(wifi, kCallLimitMs);
    if(status == WifiStatusOk) status = wifi_forget_timeout(wifi, kCallLimitMs);
    reply_call(conn, status);
}

struct WifiRow {
    const char* path;
    HttpMethod method;
    void (*handler)(mg_connection*, mg_http_message*, Wifi*);
};

const WifiRow kRows[] = {
    {"networks", HttpMethodGet, get_networks},
    {"connect", HttpMethodPost, post_connect},
    {"disconnect", HttpMethodPost, post_disconnect},
    {"status", HttpMethodGet, get_status},
};

} // namespace

bool http_api_wifi_callback(OrvoString* path, HttpMethod method, mg_connection* conn, mg_http_message* msg, void*) {
    const char* sub = orvo_string_get_cstr(path);
    for(const WifiRow& row : kRows) {
        if(strcmp(sub, row.path) != 0) continue;
        if(method == HttpMethodOptions) {
            http_reply_cors_preflight(conn, row.method);
            return true;
        }
        if(method != row.method) {
            http_reply_405_method_not_allowed(conn, row.method, false);
            return true;
        }
        if(!orvo_record_exists(RECORD_WIFI)) {
            http_api::reply_error(conn, 503, "WiFi service not available");
            return true;
        }
        auto* wifi = static_cast<Wifi*>(orvo_record_open(RECORD_WIFI));
        row.handler(conn, msg, wifi);
        orvo_record_close(RECORD_WIFI);
        return true;
    }
    return false;
}
