// The streaming module's pure parts: the rate limit of a start payload and the expiry timer's length.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mqtt_streaming {

/** A stream's limit: at most max_packet_count messages per period_ms ({0, 0}: no limit). */
struct StreamLimit {
    uint32_t period_ms;
    uint32_t max_packet_count;
};

/** {"message_limits":{"max_count":n,"interval_s":s}}; {0, 0} (no limit) when anything is off. */
StreamLimit parse_rate_limit(const char* payload, size_t size);
/** The expiry in milliseconds for the timer, without overflow (kept at the timer's largest value). */
uint32_t expiry_ms(uint32_t expiry_interval_s);

} // namespace mqtt_streaming
