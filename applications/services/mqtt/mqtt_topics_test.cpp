// The MQTT service's pure parts: topic paths, incoming topic names, response topics, link messages,
// client ids, configuration texts and broker URLs, as tables of cases.
#include "mqtt_internal.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace mqtt_internal;

namespace {

TEST(MqttTopics, PathsFollowTheScheme) {
    struct Case {
        MqttScope scope;
        const char* id;
        Direction direction;
        const char* topic;
        const char* expected;
    } cases[] = {
        {MqttScopeDevice, "0123456789abcdef01234567", Direction::Up, "presence",
         "devices/0123456789abcdef01234567/up/v1/presence"},
        {MqttScopeDevice, "00aa", Direction::Down, "link/otp", "devices/00aa/down/v1/link/otp"},
        {MqttScopeSession, "s-1", Direction::Up, "unlink", "sessions/s-1/up/v1/unlink"},
        {MqttScopeSession, "s_2", Direction::Down, "kivo/profiles/custom", "sessions/s_2/down/v1/kivo/profiles/custom"},
    };
    for(const Case& c : cases)
        EXPECT_EQ(make_topic_path(c.scope, c.id, c.direction, c.topic), c.expected) << c.expected;
}

TEST(MqttTopics, IncomingNamesAndResponseTopics) {
    struct Case {
        const char* path;
        std::optional<std::string> incoming;
        std::optional<std::string> response;
    } cases[] = {
        {"sessions/any-id/down/v1/http-request", "http-request", std::nullopt},
        {"devices/00aa/down/v1/link/token", "link/token", std::nullopt},
        {"sessions/abc/up/v1/http-response/17", std::nullopt, "http-response/17"},
        {"sessions/abc/up/v2/x", std::nullopt, std::nullopt},
        {"devices/abc/up/v1/x", std::nullopt, std::nullopt},
        {"sessions//down/v1/x", std::nullopt, std::nullopt},
        {"sessions/a/down/v1/", std::nullopt, std::nullopt},
        {"http-request", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for(const Case& c : cases) {
        EXPECT_EQ(incoming_topic_name(c.path), c.incoming) << c.path;
        EXPECT_EQ(strip_response_topic(c.path), c.response) << c.path;
    }
}

TEST(MqttTopics, SessionIdsThatFitTheScheme) {
    const std::string longest(64, 'a');
    struct Case {
        std::string id;
        bool valid;
    } cases[] = {
        {"abc-DEF_019", true}, {longest, true}, {longest + "a", false}, {"", false},   {"a/b", false},
        {"a+", false},         {"#", false},    {"a b", false},         {"..", false}, {"sess\xc3\xa9", false},
    };
    for(const Case& c : cases) EXPECT_EQ(session_id_is_valid(c.id), c.valid) << c.id;
}

TEST(MqttTopics, ClientIdFromEightRandomBytes) {
    const uint8_t bytes[8] = {0x01, 0x02, 0x03, 0x04, 0xaa, 0xbb, 0xcc, 0xdd};
    EXPECT_EQ(make_client_id(bytes), "quilbex-04030201ddccbbaa");
    const uint8_t zero[8] = {};
    EXPECT_EQ(make_client_id(zero), "quilbex-0000000000000000");
}

TEST(MqttTopics, LinkTokens) {
    const std::string long64(64, 'x');
    const std::string token512(512, 't');
    struct Case {
        std::string json;
        LinkTokenResult result;
    } cases[] = {
        {R"({"session_id":"s1","token":"t","email":"a@b","user_id":"u"})", LinkTokenResult::Ok},
        {R"({"session_id":"s1","token":"t","user_id":"u"})", LinkTokenResult::Incomplete},
        {R"({"session_id":"s1","token":7,"email":"a@b","user_id":"u"})", LinkTokenResult::Incomplete},
        {"not json", LinkTokenResult::Incomplete},
        {R"({"session_id":"s/1","token":"t","email":"a@b","user_id":"u"})", LinkTokenResult::Refused},
        {R"({"session_id":"","token":"t","email":"a@b","user_id":"u"})", LinkTokenResult::Refused},
        {R"({"session_id":"s","token":"t","email":")" + long64 + R"(","user_id":"u"})", LinkTokenResult::Ok},
        {R"({"session_id":"s","token":"t","email":")" + long64 + R"(x","user_id":"u"})", LinkTokenResult::Refused},
        {R"({"session_id":"s","token":")" + token512 + R"(","email":"e","user_id":"u"})", LinkTokenResult::Ok},
        {R"({"session_id":"s","token":")" + token512 + R"(t","email":"e","user_id":"u"})", LinkTokenResult::Refused},
        {R"({"session_id":"s","token":"t","email":"e","user_id":")" + long64 + R"(u"})", LinkTokenResult::Refused},
    };
    for(const Case& c : cases) {
        MqttSavedState state{};
        strcpy(state.client_id, "quilbex-0000000000000001");
        EXPECT_EQ(parse_link_token(c.json.data(), c.json.size(), &state), c.result) << c.json;
        EXPECT_STREQ(state.client_id, "quilbex-0000000000000001");
        if(c.result != LinkTokenResult::Ok) {
            EXPECT_EQ(state.session_id[0], 0) << c.json;
        }
    }
    MqttSavedState state{};
    const std::string ok = R"({"session_id":"s1","token":"tok","email":"a@b","user_id":"u9"})";
    ASSERT_EQ(parse_link_token(ok.data(), ok.size(), &state), LinkTokenResult::Ok);
    EXPECT_STREQ(state.session_id, "s1");
    EXPECT_STREQ(state.token, "tok");
    EXPECT_STREQ(state.email, "a@b");
    EXPECT_STREQ(state.user_id, "u9");
    EXPECT_FALSE(saved_state_is_complete(state)); // no client id
}

TEST(MqttTopics, LinkPins) {
    struct Case {
        std::string json;
        bool present;
        std::string code;
        int64_t expires_at;
    } cases[] = {
        {R"({"code":"1234","expires_at":1767000000})", true, "1234", 1767000000},
        {R"({"code":"12\"<34567","expires_at":1.5})", true, "12\"<34567", 1},
        {R"({"code":"9"})", true, "9", 0},
        {R"({"expires_at":5})", false, "", 0},
        {R"({"code":5})", false, "", 0},
        {"[", false, "", 0},
    };
    for(const Case& c : cases) {
        const auto pin = parse_link_pin(c.json.data(), c.json.size());
        ASSERT_EQ(pin.has_value(), c.present) << c.json;
        if(!pin) continue;
        EXPECT_EQ(pin->code, c.code);
        EXPECT_EQ(pin->expires_at, c.expires_at);
    }
}

TEST(MqttTopics, BrokerUrls) {
    struct Case {
        const char* url;
        bool valid;
        bool tls;
        const char* host;
        uint16_t port;
    } cases[] = {
        {"mqtts://127.0.3.1:18883", true, true, "127.0.3.1", 18883},
        {"mqtts://broker.example", true, true, "broker.example", 8883},
        {"mqtt://broker.example", true, false, "broker.example", 1883},
        {"mqtt://h:1/", true, false, "h", 1},
        {"ftp://host", false, false, "", 0},
        {"mqtt://", false, false, "", 0},
        {"mqtt://h:0", false, false, "", 0},
        {"mqtt://h:65536", false, false, "", 0},
        {"mqtt://h:x", false, false, "", 0},
        {"mqtt://h/path", false, false, "", 0},
        {"mqtt://us er@h", false, false, "", 0},
        {"default", false, false, "", 0},
    };
    for(const Case& c : cases) {
        const auto a = parse_broker_url(c.url);
        ASSERT_EQ(a.has_value(), c.valid) << c.url;
        if(!a) continue;
        EXPECT_EQ(a->tls, c.tls) << c.url;
        EXPECT_EQ(a->host, c.host) << c.url;
        EXPECT_EQ(a->port, c.port) << c.url;
    }
}

TEST(MqttTopics, ConfigTexts) {
    struct Case {
        std::string json;
        bool parses;
        bool valid;
    } cases[] = {
        {R"({"server_url":"default","client_cert_type":"default","ignore_server_cert":false})", true, true},
        {R"({"server_url":"mqtts://127.0.3.1:1","client_cert_type":"none","ignore_server_cert":true})", true, true},
        {R"({"server_url":"ftp://host","client_cert_type":"custom","ignore_server_cert":false})", true, false},
        {R"({"server_url":"","client_cert_type":"custom","ignore_server_cert":false})", true, false},
        {R"({"server_url":"default","client_cert_type":"other","ignore_server_cert":false})", false, false},
        {R"({"server_url":"default","client_cert_type":"none"})", false, false},
        {R"({"server_url":"default","client_cert_type":"none","ignore_server_cert":"no"})", false, false},
        {R"({"server_url":"mqtt://)" + std::string(60, 'h') + R"(","client_cert_type":"none","ignore_server_cert":false})",
         false, false},
        {"nope", false, false},
    };
    for(const Case& c : cases) {
        MqttConfig config{};
        ASSERT_EQ(mqtt_config_deserialize(&config, c.json.data(), c.json.size()), c.parses) << c.json;
        if(!c.parses) continue;
        EXPECT_EQ(mqtt_config_is_valid(&config), c.valid) << c.json;
        OrvoString* out = orvo_string_alloc();
        ASSERT_TRUE(mqtt_config_serialize(&config, out));
        EXPECT_EQ(std::string(orvo_string_get_cstr(out)), c.json);
        orvo_string_free(out);
    }
}

TEST(MqttTopics, OnlineMessageHasItsMembersInOrder) {
    EXPECT_EQ(online_message("1.2.3", "27.15.0"),
              R"({"firmware_version":"1.2.3","api_version":"27.15.0","status":"online"})");
    EXPECT_EQ(online_message("a\"b", "x"), R"({"firmware_version":"a\"b","api_version":"x","status":"online"})");
}

} // namespace
