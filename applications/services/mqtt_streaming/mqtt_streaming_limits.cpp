// The rate limit of a stream's start payload and the length of its expiry.
#include "mqtt_streaming_internal.h"

#include <cjson/cJSON.h>

#include <cmath>
#include <limits>

namespace mqtt_streaming {

StreamLimit parse_rate_limit(const char* payload, size_t size) {
    StreamLimit limit{0, 0};
    cJSON* root = cJSON_ParseWithLength(payload, size);
    const cJSON* limits = root ? cJSON_GetObjectItemCaseSensitive(root, "message_limits") : nullptr;
    const cJSON* count = limits ? cJSON_GetObjectItemCaseSensitive(limits, "max_count") : nullptr;
    const cJSON* interval = limits ? cJSON_GetObjectItemCaseSensitive(limits, "interval_s") : nullptr;
    if(cJSON_IsNumber(count) && cJSON_IsNumber(interval) && count->valuedouble >= 0 && interval->valuedouble >= 0 &&
       count->valuedouble < 4.0e9 && interval->valuedouble < 4.0e6) {
        limit.max_packet_count = static_cast<uint32_t>(std::lround(count->valuedouble));
        limit.period_ms = limit.max_packet_count == 0
                              ? 0
                              : static_cast<uint32_t>(std::lround(static_cast<float>(interval->valuedouble) * 1000.0f));
    }
    cJSON_Delete(root);
    return limit;
}

uint32_t expiry_ms(uint32_t expiry_interval_s) {
    const uint64_t ms = static_cast<uint64_t>(expiry_interval_s) * 1000u;
    return ms > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(ms);
}

} // namespace mqtt_streaming
