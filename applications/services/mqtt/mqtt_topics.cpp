// The MQTT service's pure parts: topic paths, link messages, the saved state's rules,
// configuration texts and broker addresses.
#include "mqtt_internal.h"

#include <cjson/cJSON.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace mqtt_internal {

namespace {

constexpr std::string_view kVersion = "v1";

// Splits off the first `count` segments; the rest (after the last '/') in `rest`.
bool split_head(std::string_view path, size_t count, std::string_view* segments, std::string_view* rest) {
    for(size_t i = 0; i < count; i++) {
        const size_t slash = path.find('/');
        if(slash == std::string_view::npos) return false;
        segments[i] = path.substr(0, slash);
        path.remove_prefix(slash + 1);
    }
    *rest = path;
    return true;
}

struct JsonFree {
    void operator()(cJSON* j) const {
        cJSON_Delete(j);
    }
};
using Json = std::unique_ptr<cJSON, JsonFree>;

} // namespace

std::string make_topic_path(MqttScope scope, const char* id, Direction direction, std::string_view topic) {
    std::string path = scope == MqttScopeDevice ? "devices/" : "sessions/";
    path += id ? id : "";
    path += direction == Direction::Up ? "/up/" : "/down/";
    path += kVersion;
    path += '/';
    path += topic;
    return path;
}

std::optional<std::string> incoming_topic_name(std::string_view topic_path) {
    std::string_view s[4];
    std::string_view rest;
    if(!split_head(topic_path, 4, s, &rest)) return std::nullopt;
    if(s[0].empty() || s[1].empty() || s[2] != "down" || s[3] != kVersion || rest.empty()) return std::nullopt;
    return std::string(rest);
}

std::optional<std::string> strip_response_topic(std::string_view topic_path) {
    std::string_view s[4];
    std::string_view rest;
    if(!split_head(topic_path, 4, s, &rest)) return std::nullopt;
    if(s[0] != "sessions" || s[1].empty() || s[2] != "up" || s[3] != kVersion || rest.empty()) return std::nullopt;
    return std::string(rest);
}

bool session_id_is_valid(std::string_view id) {
    if(id.empty() || id.size() > MQTT_FIELD_MAX) return false;
    for(char c : id) {
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if(!ok) return false;
    }
    return true;
}

bool saved_state_is_complete(const MqttSavedState& s) {
    return s.client_id[0] && s.session_id[0] && s.user_id[0] && s.email[0] && s.token[0];
}

std::string make_client_id(const uint8_t random[8]) {
    uint32_t a = 0;
    uint32_t b = 0;
    for(int i = 3; i >= 0; i--) {
        a = (a << 8) | random[i];
        b = (b << 8) | random[4 + i];
    }
    char text[32];
    snprintf(text, sizeof(text), "quilbex-%08lx%08lx", static_cast<unsigned long>(a), static_cast<unsigned long>(b));
    return text;
}

std::optional<LinkPin> parse_link_pin(const char* data, size_t size) {
    Json root(cJSON_ParseWithLength(data, size));
    if(!root) return std::nullopt;
    const cJSON* code = cJSON_GetObjectItemCaseSensitive(root.get(), "code");
    if(!cJSON_IsString(code) || !code->valuestring) return std::nullopt;
    LinkPin pin;
    pin.code = code->valuestring;
    const cJSON* expires = cJSON_GetObjectItemCaseSensitive(root.get(), "expires_at");
    if(cJSON_IsNumber(expires) && std::isfinite(expires->valuedouble) && std::fabs(expires->valuedouble) < 9.0e15) {
        pin.expires_at = static_cast<int64_t>(expires->valuedouble);
    }
    return pin;
}

LinkTokenResult parse_link_token(const char* data, size_t size, MqttSavedState* state) {
    Json root(cJSON_ParseWithLength(data, size));
    if(!root) return LinkTokenResult::Incomplete;
    struct Field {
        const char* name;
        size_t max;
        const char* value;
    } fields[] = {{"session_id", MQTT_FIELD_MAX, nullptr},
                  {"token", MQTT_TOKEN_MAX, nullptr},
                  {"email", MQTT_FIELD_MAX, nullptr},
                  {"user_id", MQTT_FIELD_MAX, nullptr}};
    for(Field& f : fields) {
        const cJSON* item = cJSON_GetObjectItemCaseSensitive(root.get(), f.name);
        if(!cJSON_IsString(item) || !item->valuestring) return LinkTokenResult::Incomplete;
        f.value = item->valuestring;
    }
    for(const Field& f : fields) {
        const size_t n = strlen(f.value);
        // Too long is refused, never cut: a cut token or id would name another account
        if(n == 0 || n > f.max) return LinkTokenResult::Refused;
    }
    if(!session_id_is_valid(fields[0].value)) return LinkTokenResult::Refused;
    snprintf(state->session_id, sizeof(state->session_id), "%s", fields[0].value);
    snprintf(state->token, sizeof(state->token), "%s", fields[1].value);
    snprintf(state->email, sizeof(state->email), "%s", fields[2].value);
    snprintf(state->user_id, sizeof(state->user_id), "%s", fields[3].value);
    return LinkTokenResult::Ok;
}

std::string online_message(const char* firmware_version, const char* api_version) {
    Json root(cJSON_CreateObject());
    cJSON_AddStringToObject(root.get(), "firmware_version", firmware_version ? firmware_version : "");
    cJSON_AddStringToObject(root.get(), "api_version", api_version ? api_version : "");
    cJSON_AddStringToObject(root.get(), "status", "online");
    char* text = cJSON_PrintUnformatted(root.get());
    std::string out = text ? text : "";
    cJSON_free(text);
    return out;
}

std::optional<BrokerAddress> parse_broker_url(const char* url) {
    if(!url) return std::nullopt;
    std::string_view u(url);
    BrokerAddress a;
    if(u.substr(0, 8) == "mqtts://") {
        a.tls = true;
        a.port = 8883;
        u.remove_prefix(8);
    } else if(u.substr(0, 7) == "mqtt://") {
        a.port = 1883;
        u.remove_prefix(7);
    } else {
        return std::nullopt;
    }
    const size_t slash = u.find('/');
    if(slash != std::string_view::npos) {
        if(u.substr(slash) != "/") return std::nullopt;
        u = u.substr(0, slash);
    }
    const size_t colon = u.rfind(':');
    if(colon != std::string_view::npos) {
        const std::string_view port = u.substr(colon + 1);
        if(port.empty() || port.size() > 5) return std::nullopt;
        unsigned value = 0;
        for(char c : port) {
            if(c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if(value == 0 || value > 65535) return std::nullopt;
        a.port = static_cast<uint16_t>(value);
        u = u.substr(0, colon);
    }
    if(u.empty()) return std::nullopt;
    for(char c : u) {
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
        if(!ok) return std::nullopt;
    }
    a.host = std::string(u);
    return a;
}

const char* effective_url(const MqttConfig& config) {
    return strcmp(config.server_url, "default") == 0 ? MQTT_DEFAULT_BROKER_URL : config.server_url;
}

namespace {
const char* const kCertTypeNames[MqttClientCertTypeCount] = {"default", "custom", "none"};
}

const char* cert_type_name(MqttClientCertType type) {
    return type < MqttClientCertTypeCount ? kCertTypeNames[type] : "unknown";
}

std::optional<MqttClientCertType> cert_type_from_name(std::string_view name) {
    for(uint8_t i = 0; i < MqttClientCertTypeCount; i++) {
        if(name == kCertTypeNames[i]) return static_cast<MqttClientCertType>(i);
    }
    return std::nullopt;
}

} // namespace mqtt_internal

using namespace mqtt_internal;

extern "C" bool mqtt_config_is_valid(const MqttConfig* config) {
    if(!config || config->client_cert_type >= MqttClientCertTypeCount) return false;
    if(memchr(config->server_url, '\0', sizeof(config->server_url)) == nullptr) return false;
    if(strcmp(config->server_url, "default") == 0) return true;
    return parse_broker_url(config->server_url).has_value();
}

extern "C" bool mqtt_config_serialize(const MqttConfig* config, OrvoString* out) {
    if(!config || !out || config->client_cert_type >= MqttClientCertTypeCount) return false;
    Json root(cJSON_CreateObject());
    cJSON_AddStringToObject(root.get(), "server_url", config->server_url);
    cJSON_AddStringToObject(root.get(), "client_cert_type", cert_type_name(config->client_cert_type));
    cJSON_AddBoolToObject(root.get(), "ignore_server_cert", config->ignore_server_cert);
    char* text = cJSON_PrintUnformatted(root.get());
    if(!text) return false;
    orvo_string_set_str(out, text);
    cJSON_free(text);
    return true;
}

extern "C" bool mqtt_config_deserialize(MqttConfig* config, const char* json, size_t length) {
    if(!config || !json) return false;
    Json root(cJSON_ParseWithLength(json, length));
    if(!root || !cJSON_IsObject(root.get())) return false;
    const cJSON* url = cJSON_GetObjectItemCaseSensitive(root.get(), "server_url");
    const cJSON* type = cJSON_GetObjectItemCaseSensitive(root.get(), "client_cert_type");
    const cJSON* ignore = cJSON_GetObjectItemCaseSensitive(root.get(), "ignore_server_cert");
    if(!cJSON_IsString(url) || !cJSON_IsString(type) || !cJSON_IsBool(ignore)) return false;
    const auto cert = cert_type_from_name(type->valuestring);
    if(!cert || strlen(url->valuestring) > MQTT_SERVER_URL_MAX) return false;
    MqttConfig out{};
    snprintf(out.server_url, sizeof(out.server_url), "%s", url->valuestring);
    out.client_cert_type = *cert;
    out.ignore_server_cert = cJSON_IsTrue(ignore);
    *config = out;
    return true;
}
