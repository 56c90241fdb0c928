// The API root: access decision, version gate, the root's own endpoints and the module table.
#include "http_api_root.h"
#include "http_api_attempts_internal.h"
#include "http_api_status_ws.h"

#include <mongoose_origin.h>

#include <api_tokens.h>

#include <core/check.h>
#include <toolbox/digest_calc.h>
#include <core/log.h>
#include <core/record.h>
#include <toolbox/json_helper.h>

#include <cjson/cJSON.h>
#include <openssl/crypto.h>

#include <cctype>
#include <cstring>
#include <string>

#define TAG "HttpApi"

struct ApiRootCtx {
    HttpHandlersList handlers{};
    ApiAccessMode access_mode = ApiAccessDisabled;
    std::string access_key; // SHA-256 hex digest, or a plain key of 4 to 10 digits
    ApiTokens* tokens = nullptr;
    bool loaded = false; // the access settings and the token store: on the first request that needs them
    http_api::FailedAttempts attempts; // the failed-attempt limit of keys and tokens
};

namespace {

bool token_limits_hold(ApiRootCtx* ctx, const char* path, HttpMethod method, mg_connection* conn, mg_http_message* msg,
                       HttpApiAccessStatusEx* access);

struct AllowRow {
    const char* uri;
    bool prefix;
    uint32_t methods;
};

const AllowRow kOpenAllowList[] = {
    {"version", false, HttpMethodGet},
    {"access", false, HttpMethodGet},
    {"transport", false, HttpMethodGet},
};

const AllowRow kScriptAllowList[] = {
    {"apps/settings", false, HttpMethodGet},
    {"display/brightness", false, HttpMethodGet | HttpMethodPost},
    {"display/draw", false, HttpMethodPost | HttpMethodDelete},
    {"audio/play", false, HttpMethodPost | HttpMethodDelete},
    {"kivo", true, HttpMethodGet | HttpMethodPut},
    {"name", false, HttpMethodGet},
    {"audio/volume", true, HttpMethodGet | HttpMethodPost},
    {"time", true, HttpMethodGet},
    {"wifi/status", false, HttpMethodGet},
    {"version", false, HttpMethodGet},
    {"access", false, HttpMethodGet},
    {"transport", false, HttpMethodGet},
    {"status", false, HttpMethodGet},
    {"status/device", false, HttpMethodGet},
    {"status/firmware", false, HttpMethodGet},
    {"status/system", false, HttpMethodGet},
    {"status/power", false, HttpMethodGet},
    {"storage", true, HttpMethodGet | HttpMethodPost | HttpMethodDelete},
};

// Requests a phone sends through the BLE HTTP tunnel may use everything but these: the access
// settings and tokens, firmware and app installation, and the pairing resets.
const AllowRow kTunnelBlockList[] = {
    {"access", true, HttpMethodPost | HttpMethodPut | HttpMethodDelete},
    {"access/tokens", true, HttpMethodGet | HttpMethodPost | HttpMethodDelete},
    {"update", false, HttpMethodPost},
    {"update/install", false, HttpMethodPost},
    {"apps/stage", false, HttpMethodPost},
    {"apps/install", false, HttpMethodPost},
    {"ble/pairing", false, HttpMethodDelete},
    {"smart_home/pairing", false, HttpMethodDelete},
};

// What the cloud may not reach through the MQTT HTTP relay: the relay's own refusals (account
// linking and the broker, Wi-Fi, app management and settings) and, as for the tunnel, the access
// settings and tokens, firmware and app installation and the pairing resets.
const AllowRow kRelayBlockList[] = {
    {"access", true, HttpMethodGet | HttpMethodPost | HttpMethodPut | HttpMethodDelete},
    {"update", true, HttpMethodPost | HttpMethodPut | HttpMethodDelete},
    {"account", false, HttpMethodDelete},
    {"account/link", false, HttpMethodPost},
    {"account/backend", false, HttpMethodPut},
    {"wifi/connect", false, HttpMethodPost},
    {"wifi/disconnect", false, HttpMethodPost},
    {"wifi/networks", false, HttpMethodGet},
    {"apps/list", false, HttpMethodGet},
    {"apps", false, HttpMethodDelete},
    {"apps/stage", false, HttpMethodPost},
    {"apps/install", false, HttpMethodPost},
    {"apps/launch", false, HttpMethodPost},
    {"apps/quit", false, HttpMethodPost},
    {"apps/settings", false, HttpMethodGet | HttpMethodPut | HttpMethodDelete},
    {"ble/pairing", false, HttpMethodDelete},
    {"smart_home/pairing", false, HttpMethodDelete},
};

bool on_list(const AllowRow* rows, size_t count, const char* path, HttpMethod method) {
    for(size_t i = 0; i < count; i++) {
        const AllowRow& r = rows[i];
        if(!(r.methods & method)) continue;
        const size_t n = strlen(r.uri);
        if(!r.prefix && strcmp(path, r.uri) == 0) return true;
        if(r.prefix && strncmp(path, r.uri, n) == 0 && (path[n] == '\0' || path[n] == '/')) return true;
    }
    return false;
}

std::string sha256_hex(const std::string& text) {
    OrvoString* hex = orvo_string_alloc();
    sha256_string_calc_buffer(text.data(), text.size(), hex);
    std::string out = orvo_string_get_cstr(hex);
    orvo_string_free(hex);
    return out;
}

bool is_valid_key(const std::string& key) {
    if(key.size() < 4 || key.size() > 10) return false;
    for(char c : key) {
        if(!isdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

bool is_digest(const std::string& s) {
    if(s.size() != 64) return false;
    for(char c : s) {
        if(!isxdigit(static_cast<unsigned char>(c)) || isupper(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

bool key_stored(const ApiRootCtx* ctx) {
    return is_digest(ctx->access_key) || is_valid_key(ctx->access_key);
}

// Whether `value` is the access key: equal digests (or equal plain text), compared in constant time.
bool key_matches(const ApiRootCtx* ctx, const std::string& value) {
    if(is_digest(ctx->access_key)) {
        const std::string digest = sha256_hex(value);
        return CRYPTO_memcmp(digest.data(), ctx->access_key.data(), 64) == 0;
    }
    if(is_valid_key(ctx->access_key)) {
        return value.size() == ctx->access_key.size() &&
               CRYPTO_memcmp(value.data(), ctx->access_key.data(), value.size()) == 0;
    }
    return false;
}

std::string client_address(mg_connection* conn) {
    char text[64];
    mg_snprintf_addr(text, sizeof(text), &conn->rem, false);
    return text;
}

// Query variable into `out` (at most max characters); false when absent, empty or longer.
bool query_var(mg_http_message* msg, const char* name, size_t max, std::string& out) {
    char buf[64];
    const int n = mg_http_get_var(&msg->query, name, buf, std::min(sizeof(buf), max + 1));
    if(n <= 0) return false;
    out.assign(buf, static_cast<size_t>(n));
    return true;
}

void reply_json_error(mg_connection* conn, int status, const char* text, bool close) {
    mg_http_reply(conn, status, close ? HTTP_JSON_HEADERS_CLOSE : HTTP_JSON_HEADERS, HTTP_ERROR_FMT, text);
}

void reply_ok(mg_connection* conn) {
    mg_http_reply(conn, 200, HTTP_JSON_HEADERS, HTTP_RESULT_OK);
}

void load_settings(ApiRootCtx* ctx) {
    JsonConfig* config = json_config_alloc();
    if(json_config_open(config, HTTP_API_ACCESS_PATH) == JsonConfigStatusError) {
        ctx->access_mode = ApiAccessDisabled;
        json_config_free(config);
        return;
    }
    int mode = 0;
    const int mode_default = 0;
    if(json_config_read_int(config, "access_mode", &mode, &mode_default) == JsonConfigStatusMissing) {
        json_config_write_int(config, "access_mode", 0);
    }
    OrvoString* key = orvo_string_alloc();
    if(json_config_read_str(config, "access_key", key, nullptr) == JsonConfigStatusOk)
        ctx->access_key = orvo_string_get_cstr(key);
    orvo_string_free(key);
    json_config_free(config);
    ctx->access_mode = static_cast<ApiAccessMode>(mode);
    if(ctx->access_mode == ApiAccessKeyRequired && !key_stored(ctx)) ctx->access_mode = ApiAccessDisabled;
}

// ---- The root's own endpoints -------------------------------------------------------------------

bool version_request(OrvoString* path, HttpMethod, mg_connection* conn, mg_http_message*, void*) {
    if(!orvo_string_empty(path)) return false;
    mg_http_reply(conn, 200, HTTP_JSON_HEADERS, "{\"api_semver\":\"%s\"}\n", WEB_SERVER_API_VERSION);
    return true;
}

bool transport_request(OrvoString* path, HttpMethod, mg_connection* conn, mg_http_message*, void*) {
    if(!orvo_string_empty(path)) return false;
    mg_http_reply(conn, 200, HTTP_JSON_HEADERS, "{\"type\":\"%s\"}\n", conn->iface == MG_IFACE_WIFI ? "wifi" : "usb");
    return true;
}

// The root's own rows; the modules' rows follow them (HTTP_API_MODULE_ROWS).
const HttpHandler kHandlersApiRoot[] = {
    {"version", HttpMethodGet, HttpHandlerCustom, {.custom = {nullptr, nullptr, version_request, nullptr}}},
    {"transport", HttpMethodGet, HttpHandlerCustom, {.custom = {nullptr, nullptr, transport_request, nullptr}}},
};

// The access settings and the token store live on the card: they are read on the first request that
// needs them, not when the server starts, so the server listens (and answers GET /api/version)
// before the card is up.
void ensure_loaded(ApiRootCtx* ctx) {
    if(ctx->loaded) return;
    ctx->loaded = true;
    load_settings(ctx);
    ctx->tokens = static_cast<ApiTokens*>(orvo_record_open(RECORD_API_TOKENS));
}

void access_get(ApiRootCtx* ctx, mg_connection* conn) {
    const char* mode = ctx->access_mode == ApiAccessEnabled       ? "enabled"
                       : ctx->access_mode == ApiAccessKeyRequired ? "key"
                                                                  : "disabled";
    mg_http_reply(conn, 200, HTTP_JSON_HEADERS, "{\"mode\":\"%s\",\"key_valid\":%s}\n", mode,
                  key_stored(ctx) ? "true" : "false");
}

void access_post(ApiRootCtx* ctx, mg_connection* conn, mg_http_message* msg) {
    std::string mode, key;
    const bool has_mode = msg->query.len > 0 && query_var(msg, "mode", 10, mode);
    const bool has_key = msg->query.len > 0 && query_var(msg, "key", 10, key);
    int new_mode = -1;
    if(mode == "disabled") new_mode = ApiAccessDisabled;
    if(mode == "enabled") new_mode = ApiAccessEnabled;
    if(mode == "key") new_mode = ApiAccessKeyRequired;
    const bool valid = has_mode && new_mode >= 0 && (has_key ? is_valid_key(key) : new_mode != ApiAccessKeyRequired);
    if(!valid) {
        reply_json_error(conn, 400, "Bad Request", false);
        return;
    }
    // Mode and key are written together, in one replacement of the file; memory follows only a
    // write that succeeded
    JsonConfig* config = json_config_alloc();
    JsonConfigStatus status = json_config_open(config, HTTP_API_ACCESS_PATH);
    const std::string digest = has_key ? sha256_hex(key) : "";
    if(status != JsonConfigStatusError) {
        json_config_write_int(config, "access_mode", new_mode);
        if(has_key) json_config_write_str(config, "access_key", digest.c_str());
    }
    const JsonConfigStatus written = json_config_free(config);
    if(status == JsonConfigStatusError || written == JsonConfigStatusError) {
        ORVO_LOG_E(TAG, "Failed to save the access settings");
        reply_json_error(conn, 500, "Failed to save settings", false);
        return;
    }
    ctx->access_mode = static_cast<ApiAccessMode>(new_mode);
    if(has_key) ctx->access_key = digest;
    reply_ok(conn);
}

void print_entry(const ApiTokensEntry* e, cJSON* object, bool with_token) {
    cJSON_AddStringToObject(object, "short_id", e->short_id);
    cJSON_AddStringToObject(object, "display_id", e->display_id);
    cJSON_AddStringToObject(object, "name", e->owner);
    cJSON_AddStringToObject(object, "created_at", std::to_string(e->created_at).c_str());
    cJSON_AddStringToObject(object, "last_used_at", std::to_string(e->last_used_at).c_str());
    if(with_token) cJSON_AddStringToObject(object, "token", e->full_token);
}

void reply_cjson(mg_connection* conn, cJSON* root) {
    char* text = cJSON_Print(root);
    mg_http_reply(conn, 200, HTTP_JSON_HEADERS, "%s\n", text ? text : "{}");
    cJSON_free(text);
    cJSON_Delete(root);
}

void tokens_request(ApiRootCtx* ctx, const std::string& rest, HttpMethod method, mg_connection* conn,
                    mg_http_message* msg, const char* path) {
    if(method == HttpMethodOptions) {
        http_reply_cors_preflight(conn, HttpMethodGet | HttpMethodPost | HttpMethodDelete);
        return;
    }
    if(method == HttpMethodGet) {
        if(!rest.empty()) return reply_json_error(conn, 404, "Not Found", false);
        cJSON* root = cJSON_CreateObject();
        cJSON* array = cJSON_AddArrayToObject(root, "tokens");
        api_tokens_list(
            ctx->tokens,
            [](const ApiTokensEntry* e, void* c) {
                cJSON* item = cJSON_CreateObject();
                print_entry(e, item, false);
                cJSON_AddItemToArray(static_cast<cJSON*>(c), item);
            },
            array);
        reply_cjson(conn, root);
        return;
    }
    HttpApiAccessStatusEx access{};
    const bool via_token = token_limits_hold(ctx, path, method, conn, msg, &access);
    if(method == HttpMethodPost) {
        if(!rest.empty()) return reply_json_error(conn, 404, "Not Found", false);
        if(via_token) return reply_json_error(conn, 403, "Forbidden", false);
        cJSON* body = cJSON_ParseWithLength(msg->body.buf, msg->body.len);
        const cJSON* name = body ? cJSON_GetObjectItemCaseSensitive(body, "name") : nullptr;
        // A name is at most API_TOKENS_OWNER_MAX bytes, so the store keeps within its file cap
        if(!cJSON_IsString(name) || strlen(name->valuestring) > API_TOKENS_OWNER_MAX) {
            cJSON_Delete(body);
            return reply_json_error(conn, 400, "Bad Request", false);
        }
        const bool minted = api_tokens_mint(
            ctx->tokens, name->valuestring,
            [](const ApiTokensEntry* e, void* c) {
                cJSON* root = cJSON_CreateObject();
                print_entry(e, root, true);
                reply_cjson(static_cast<mg_connection*>(c), root);
            },
            conn);
        cJSON_Delete(body);
        if(!minted) reply_json_error(conn, 507, "Too many tokens", false);
        return;
    }
    if(method == HttpMethodDelete) {
        const size_t slash = rest.rfind('/');
        const std::string id = slash == std::string::npos ? rest : rest.substr(slash + 1);
        if(id.empty()) {
            if(via_token) return reply_json_error(conn, 403, "Forbidden", false);
            api_tokens_reset_all(ctx->tokens);
            return reply_ok(conn);
        }
        // A token client may revoke only its own token; a request that is not granted, none
        const bool own =
            access.status == HttpApiAccessStatusGrantedViaToken && std::string(access.token).substr(0, 8) == id;
        if(via_token && !own) return reply_json_error(conn, 403, "Forbidden", false);
        if(api_tokens_revoke(ctx->tokens, id.c_str())) return reply_ok(conn);
        return reply_json_error(conn, 404, "Not Found", false);
    }
    mg_http_reply(conn, 405, "Allow: GET, POST, DELETE\r\n", HTTP_ERROR_FMT, "Method Not Allowed");
}

} // namespace

extern "C" void* http_api_root_alloc(void) {
    auto* ctx = new ApiRootCtx();
    for(const HttpHandler& row : kHandlersApiRoot) http_handler_add(&ctx->handlers, &row);
    for(size_t i = 0; i < HTTP_API_MODULE_ROWS_COUNT; i++) http_handler_add(&ctx->handlers, &HTTP_API_MODULE_ROWS[i]);
    return ctx;
}

extern "C" void http_api_root_free(void* p) {
    auto* ctx = static_cast<ApiRootCtx*>(p);
    http_handlers_free(&ctx->handlers);
    if(ctx->loaded) orvo_record_close(RECORD_API_TOKENS);
    delete ctx;
}

extern "C" ApiAccessMode http_api_access_mode(const ApiRootCtx* ctx) {
    ensure_loaded(const_cast<ApiRootCtx*>(ctx));
    return ctx->access_mode;
}

extern "C" bool http_api_is_request_from_js(struct mg_connection* conn) {
    return http_connection_context(conn)->is_js;
}

namespace {

const char* iface_name(uint8_t iface) {
    return iface == MG_IFACE_WIFI ? "WL" : iface == MG_IFACE_USB ? "EX" : "lo";
}

// The access decision. With `limited`, failed attempts are counted and a locked-out address or
// interface is refused unchecked (the header stage); without, the limiter is neither asked nor fed
// (the message stage's second decision on a request the header stage already let through).
// Two Content-Length lines, or Content-Length beside Transfer-Encoding.
bool has_ambiguous_framing(const mg_http_message* msg) {
    size_t lengths = 0;
    bool transfer_encoding = false;
    for(size_t i = 0; i < MG_MAX_HTTP_HEADERS && msg->headers[i].name.len > 0; i++) {
        if(mg_strcasecmp(msg->headers[i].name, mg_str("Content-Length"))) lengths++;
        if(mg_strcasecmp(msg->headers[i].name, mg_str("Transfer-Encoding"))) transfer_encoding = true;
    }
    return lengths > 1 || (lengths > 0 && transfer_encoding);
}

HttpApiAccessStatusEx decide(ApiRootCtx* ctx, const char* path, HttpMethod method, mg_connection* conn,
                             mg_http_message* msg, bool limited) {
    HttpApiAccessStatusEx result{};
    result.status = HttpApiAccessStatusMax;
    // Path safety: a URI that does not fit the decode is refused, never let through unchecked
    char decoded[128];
    const int n = mg_url_decode(msg->uri.buf, msg->uri.len, decoded, sizeof(decoded), 0);
    if(n < 0) {
        result.status = HttpApiAccessStatusDenied;
        result.uri_too_long = true;
        return result;
    }
    if(strstr(decoded, "..")) {
        result.status = HttpApiAccessStatusDenied;
        return result;
    }
    if(method == HttpMethodOptions) {
        result.status = HttpApiAccessStatusGranted;
        return result;
    }
    // A body framed twice could hide a second request behind this one: refused, and the
    // connection closes after the answer so that nothing behind it is read as a request.
    if(has_ambiguous_framing(msg)) {
        result.status = HttpApiAccessStatusDenied;
        conn->is_draining = 1;
        return result;
    }
    // A connection that carried one script request stays a script connection.
    struct mg_str* mark = mg_http_get_header(msg, "X-quilbex-fetch");
    const bool is_js = (mark && mg_strcasecmp(*mark, mg_str("js"))) || http_connection_context(conn)->is_js;
    http_connection_context(conn)->is_js = is_js;
    if(on_list(kOpenAllowList, sizeof(kOpenAllowList) / sizeof(kOpenAllowList[0]), path, method)) {
        result.status = HttpApiAccessStatusGrantedViaEndpointAllowList;
        return result;
    }
    ensure_loaded(ctx);
    if(is_js && !on_list(kScriptAllowList, sizeof(kScriptAllowList) / sizeof(kScriptAllowList[0]), path, method)) {
        result.status = HttpApiAccessStatusDenied;
        return result;
    }
    // The tunnel's requests come in on loopback too, but the mark of their origin (out of band,
    // set by the connecting side) keeps them from the device's own full trust
    if(conn->iface == MG_IFACE_LOOPBACK && mg_origin(conn) == MgOriginBle) {
        const bool blocked =
            on_list(kTunnelBlockList, sizeof(kTunnelBlockList) / sizeof(kTunnelBlockList[0]), path, method);
        result.status = blocked ? HttpApiAccessStatusDenied : HttpApiAccessStatusGrantedViaNetifAllowList;
        return result;
    }
    // The relay's requests too; they are judged on the decoded path as well, so that an encoded
    // name ("%61ccount") is no way around the list
    if(conn->iface == MG_IFACE_LOOPBACK && mg_origin(conn) == MgOriginCloud) {
        std::string rest = strncmp(decoded, "/api/", 5) == 0 ? decoded + 5 : decoded;
        while(!rest.empty() && rest.back() == '/') rest.pop_back();
        const size_t count = sizeof(kRelayBlockList) / sizeof(kRelayBlockList[0]);
        const bool blocked =
            on_list(kRelayBlockList, count, path, method) || on_list(kRelayBlockList, count, rest.c_str(), method) ||
            on_list(kTunnelBlockList, sizeof(kTunnelBlockList) / sizeof(kTunnelBlockList[0]), path, method);
        result.status = blocked ? HttpApiAccessStatusDenied : HttpApiAccessStatusGrantedViaNetifAllowList;
        return result;
    }
    // By the interface the connection arrived on, never by the peer's address
    if(conn->iface == MG_IFACE_LOOPBACK) {
        result.status = HttpApiAccessStatusGrantedViaNetifAllowList;
        return result;
    }
    const bool usb = conn->iface == MG_IFACE_USB;
    if(!usb) {
        if(ctx->access_mode == ApiAccessDisabled) {
            result.status = HttpApiAccessStatusDenied;
            return result;
        }
        if(ctx->access_mode == ApiAccessEnabled) {
            result.status = HttpApiAccessStatusGrantedToAll;
            return result;
        }
    }
    std::string value;
    size_t full_length = 0;
    if(method == HttpMethodWebSocket) {
        char buf[34];
        const int len = mg_http_get_var(&msg->query, "x-api-token", buf, sizeof(buf));
        if(len > 0) value.assign(buf, static_cast<size_t>(len));
        full_length = value.size();
        if(len < 0 && msg->query.len > 0 && strstr(std::string(msg->query.buf, msg->query.len).c_str(), "x-api-token=")) {
            full_length = 33; // present but longer than the buffer
        }
    } else if(struct mg_str* h = mg_http_get_header(msg, "X-API-Token")) {
        full_length = h->len;
        value.assign(h->buf, std::min<size_t>(h->len, 32));
    }
    snprintf(result.token, sizeof(result.token), "%s", value.c_str());
    if(full_length == 0) {
        result.status = usb ? HttpApiAccessStatusGrantedViaNetifAllowList : HttpApiAccessStatusDenied;
        return result;
    }
    if(full_length > 32) {
        result.status = HttpApiAccessStatusDenied;
        return result;
    }
    // Failed attempts are limited per client address and per interface
    const std::string client = client_address(conn);
    const uint64_t now = mg_millis();
    if(limited) {
        const http_api::FailedAttempts::Refusal refusal = ctx->attempts.refused(conn->iface, client, now);
        if(refusal != http_api::FailedAttempts::Refusal::None) {
            if(refusal == http_api::FailedAttempts::Refusal::Interface) {
                ORVO_LOG_W(TAG, "Too many failed attempts on %s, refused", iface_name(conn->iface));
            } else {
                ORVO_LOG_W(TAG, "Too many failed attempts from %s, refused", client.c_str());
            }
            result.status = HttpApiAccessStatusDenied;
            result.rate_limited = true;
            return result;
        }
    }
    if(key_stored(ctx) && key_matches(ctx, value)) {
        result.status = HttpApiAccessStatusGrantedViaUserPassword;
    } else if(api_tokens_validate_and_record_usage(ctx->tokens, value.c_str())) {
        result.status = HttpApiAccessStatusGrantedViaToken;
    } else {
        result.status = HttpApiAccessStatusDenied;
    }
    if(!limited) return result;
    if(result.status == HttpApiAccessStatusDenied) {
        const http_api::FailedAttempts::Refusal locked = ctx->attempts.failed(conn->iface, client, now);
        if(locked == http_api::FailedAttempts::Refusal::Interface) {
            ORVO_LOG_W(TAG, "Too many failed attempts on %s, key and token attempts there wait a minute",
                       iface_name(conn->iface));
        } else if(locked == http_api::FailedAttempts::Refusal::Address) {
            ORVO_LOG_W(TAG, "Too many failed attempts from %s", client.c_str());
        }
    } else {
        ctx->attempts.succeeded(conn->iface, client);
    }
    return result;
}

// The message stage's view of a request's grant: true when the request is held to the limits of
// token clients. That is a token client, and also any request that a second decision does not
// grant (the key or token may have changed since its head, or a limit may have tripped meanwhile):
// a refusal never reads as "no restrictions". Decided per request from its own head.
bool token_limits_hold(ApiRootCtx* ctx, const char* path, HttpMethod method, mg_connection* conn, mg_http_message* msg,
                       HttpApiAccessStatusEx* access) {
    *access = decide(ctx, path, method, conn, msg, false);
    return !(access->status & HttpApiAccessStatusGranted) || access->status == HttpApiAccessStatusGrantedViaToken;
}

} // namespace

extern "C" HttpApiAccessStatusEx http_api_access_status(ApiRootCtx* ctx, const char* path, HttpMethod method,
                                                        struct mg_connection* conn, struct mg_http_message* msg) {
    return decide(ctx, path, method, conn, msg, true);
}

extern "C" bool http_api_is_version_allowed(HttpMethod method, struct mg_connection* conn, struct mg_http_message* msg) {
    std::string version;
    if(method == HttpMethodWebSocket) {
        char buf[8];
        const int n = mg_http_get_var(&msg->query, "x-api-sem-ver", buf, sizeof(buf));
        if(n <= 0) return true;
        version.assign(buf, static_cast<size_t>(n));
    } else {
        struct mg_str* h = mg_http_get_header(msg, "X-API-Sem-Ver");
        if(!h) return true;
        version.assign(h->buf, h->len);
    }
    // Any version may ask for the version: a suffix test on the path
    const std::string uri(msg->uri.buf, msg->uri.len);
    static const std::string kVersion = "/version";
    if(uri.size() >= kVersion.size() && uri.compare(uri.size() - kVersion.size(), kVersion.size(), kVersion) == 0)
        return true;
    // The major number: decimal digits whose value fits 8 bits (leading zeros are only digits)
    const std::string major = version.substr(0, version.find('.'));
    bool number = !major.empty();
    unsigned value = 0;
    for(char c : major) {
        number = number && isdigit(static_cast<unsigned char>(c)) && (value = value * 10 + (unsigned)(c - '0')) <= 255;
    }
    if(!number) {
        reply_json_error(conn, 400, "Bad Request", true);
        return false;
    }
    if(value != WEB_SERVER_API_MAJOR) {
        reply_json_error(conn, 405, "Incompatible API version", true);
        return false;
    }
    return true;
}

extern "C" bool http_api_root_hdr_callback(OrvoString* path, HttpMethod method, struct mg_connection* conn,
                                           struct mg_http_message* msg, void* p) {
    auto* ctx = static_cast<ApiRootCtx*>(p);
    const HttpApiAccessStatusEx access = http_api_access_status(ctx, orvo_string_get_cstr(path), method, conn, msg);
    if(!(access.status & HttpApiAccessStatusGranted)) {
        const int status = access.uri_too_long ? 414 : 403;
        reply_json_error(conn, status, access.uri_too_long ? "URI Too Long" : "Forbidden", true);
        http_api_log_access(conn, msg, status);
        http_refuse_connection(conn, msg);
        return true;
    }
    if(!http_api_is_version_allowed(method, conn, msg)) {
        http_api_log_access(conn, msg, http_api_extract_status(conn));
        http_refuse_connection(conn, msg);
        return true;
    }
    if(http_handle_headers(path, method, &ctx->handlers, conn, msg)) {
        http_api_log_access(conn, msg, http_api_extract_status(conn));
        return true;
    }
    return false;
}

extern "C" bool http_api_root_callback(OrvoString* path, HttpMethod method, struct mg_connection* conn,
                                       struct mg_http_message* msg, void* p) {
    auto* ctx = static_cast<ApiRootCtx*>(p);
    const char* s = orvo_string_get_cstr(path);
    if(strcmp(s, "version") != 0) ensure_loaded(ctx);
    if(strcmp(s, "access") == 0) {
        if(method == HttpMethodGet) {
            access_get(ctx, conn);
        } else if(method == HttpMethodPost) {
            // Changing the mode or key would undo every limit of a token client: refused, as minting is
            HttpApiAccessStatusEx access{};
            if(token_limits_hold(ctx, s, method, conn, msg, &access)) {
                reply_json_error(conn, 403, "Forbidden", false);
            } else {
                access_post(ctx, conn, msg);
            }
        } else if(method == HttpMethodOptions) {
            http_reply_cors_preflight(conn, HttpMethodGet | HttpMethodPost);
        } else {
            http_reply_405_method_not_allowed(conn, HttpMethodGet | HttpMethodPost, false);
        }
        return true;
    }
    if(strncmp(s, "access/tokens", 13) == 0) {
        tokens_request(ctx, s + 13, method, conn, msg, s);
        return true;
    }
    return http_handle_request(path, method, &ctx->handlers, conn, msg);
}
