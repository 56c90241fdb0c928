// The relay's check of a request text and its reading of a response. Private to the relay (and its
// tests).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mqtt_http_proxy {

typedef enum : int {
    MqttHttpProxyMethodIdGet = 0,
    MqttHttpProxyMethodIdPost = 1,
    MqttHttpProxyMethodIdPut = 2,
    MqttHttpProxyMethodIdDelete = 3,
    MqttHttpProxyMethodIdNone = -1,
} MqttHttpProxyMethodId;

struct MqttHttpProxyBlocklistEntry {
    const char* route; // after "/api/"
    MqttHttpProxyMethodId method;
};

enum class Verdict {
    Ok,
    Malformed, // not one well-formed HTTP/1.x request head
    Method, // a method outside GET, POST, PUT, DELETE
    NotApi, // not below "/api/", or nothing after it
    BadPath, // undecodable, "..", a doubled "/" or a NUL in the path
    Blocked, // a row of the block list
    Upgrade, // a WebSocket (or any protocol) upgrade
    Framing, // chunked, two lengths, a length with Transfer-Encoding, or a bad length
    Trailing, // bytes behind the request's body (a second request)
};

const char* verdict_name(Verdict v);

/** Judges a request text as the relay must before sending it on unchanged. */
Verdict check_request(std::string_view request);

/** How much of `data` (a response read so far) is one whole HTTP response: its length once complete,
 * 0 while more is needed (a response without a length ends when the connection does). */
size_t response_complete(std::string_view data);

} // namespace mqtt_http_proxy
