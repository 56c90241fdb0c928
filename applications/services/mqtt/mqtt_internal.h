// The MQTT service's pure parts: topic paths, link messages, saved state and configuration texts,
// broker addresses. Private to the service (and its tests).
#pragma once

#include "mqtt.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mqtt_internal {

enum class Direction {
    Up,
    Down
};

/** "<devices|sessions>/<id>/<up|down>/v1/<topic>". */
std::string make_topic_path(MqttScope scope, const char* id, Direction direction, std::string_view topic);
/** The part after "<a>/<b>/down/v1/" of an incoming topic; nullopt when it has another form. */
std::optional<std::string> incoming_topic_name(std::string_view topic_path);
/** A response topic without "sessions/<id>/up/v1/"; nullopt when it has another form. */
std::optional<std::string> strip_response_topic(std::string_view topic_path);

/** A session id the cloud may name: [A-Za-z0-9_-]{1,64}; any other would break the topic scheme. */
bool session_id_is_valid(std::string_view id);
bool saved_state_is_complete(const MqttSavedState& state);
/** "quilbex-%08lx%08lx" of two little-endian 32-bit words from eight random bytes. */
std::string make_client_id(const uint8_t random[8]);

/** A "link/otp" payload: the code (passed on whole) and the expiry (seconds). */
struct LinkPin {
    std::string code;
    int64_t expires_at = 0;
};
std::optional<LinkPin> parse_link_pin(const char* data, size_t size);

enum class LinkTokenResult {
    Ok,
    Incomplete, /**< not JSON, or a field missing or not a text: ignored */
    Refused, /**< a field too long, empty, or a session id that does not fit the topic scheme */
};
/** A "link/token" payload into `state` (client id kept); `state` changes only on Ok. */
LinkTokenResult parse_link_token(const char* data, size_t size, MqttSavedState* state);

/** The online presence message: {"firmware_version":...,"api_version":...,"status":"online"}. */
std::string online_message(const char* firmware_version, const char* api_version);

/** A broker URL taken apart: "mqtt://host[:port]" or "mqtts://host[:port]". */
struct BrokerAddress {
    bool tls = false;
    std::string host;
    uint16_t port = 0;
};
std::optional<BrokerAddress> parse_broker_url(const char* url);
/** The URL that a configuration names ("default": the built-in broker). */
const char* effective_url(const MqttConfig& config);

const char* cert_type_name(MqttClientCertType type);
std::optional<MqttClientCertType> cert_type_from_name(std::string_view name);

} // namespace mqtt_internal
