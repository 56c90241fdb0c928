// The rate limit that a stream's start payload asks for, and the expiry timer's length.
#include "mqtt_streaming_internal.h"

#include <gtest/gtest.h>

#include <string>

using namespace mqtt_streaming;

namespace {

TEST(MqttStreamingLimits, RateLimitFromThePayload) {
    struct Case {
        std::string payload;
        uint32_t period_ms;
        uint32_t count;
    } cases[] = {
        {R"({"message_limits":{"max_count":2,"interval_s":1.5}})", 1500, 2},
        {R"({"message_limits":{"max_count":2.6,"interval_s":0.0004}})", 0, 3},
        {R"({"message_limits":{"max_count":0,"interval_s":10}})", 0, 0},
        {R"({"message_limits":{"max_count":-1,"interval_s":1}})", 0, 0},
        {R"({"message_limits":{"max_count":1,"interval_s":-1}})", 0, 0},
        {R"({"message_limits":{"max_count":"2","interval_s":1}})", 0, 0},
        {R"({"message_limits":{"max_count":2}})", 0, 0},
        {R"({"max_count":2,"interval_s":1})", 0, 0},
        {R"({"message_limits":{"max_count":1e300,"interval_s":1}})", 0, 0},
        {"not json", 0, 0},
        {"", 0, 0},
    };
    for(const Case& c : cases) {
        const StreamLimit l = parse_rate_limit(c.payload.data(), c.payload.size());
        EXPECT_EQ(l.period_ms, c.period_ms) << c.payload;
        EXPECT_EQ(l.max_packet_count, c.count) << c.payload;
    }
}

TEST(MqttStreamingLimits, ExpiryInMillisecondsDoesNotOverflow) {
    EXPECT_EQ(expiry_ms(10), 10000u);
    EXPECT_EQ(expiry_ms(60), 60000u);
    EXPECT_EQ(expiry_ms(4294967), 4294967000u);
    EXPECT_EQ(expiry_ms(4294968), UINT32_MAX);
    EXPECT_EQ(expiry_ms(UINT32_MAX), UINT32_MAX);
}

} // namespace
