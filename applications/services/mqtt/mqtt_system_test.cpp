// The cloud link on a running quilbex-sim, against Debian's mosquitto and the cloud stand-in on
// 127.0.3.1: presence, the link flow through the HTTP API, the focus-timer snapshot both ways, the
// HTTP relay (and what it refuses), state streaming with its limits and expiry, refused credentials
// (SUBACK 0x87), unlinking from either side, a changed broker, the back-off and the will.
#include <cloud_standin.h>
#include <http_api_test_client.h>
#include <sim_panel_test_client.h>
#include <sim_process.h>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using quilbex_test::CloudStandin;
using quilbex_test::SimProcess;
namespace fs = std::filesystem;

constexpr const char* kUsb = "127.0.2.1";
constexpr const char* kConnected = "[Mqtt] \033[0mMQTT Connected";

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A member of a JSON object text ("" when missing).
std::string json_member(const std::string& text, const char* name) {
    return CloudStandin::field(text, name);
}

class CloudLink : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = SimProcess::make_temp_dir("quilbex-cloud");
        device_ = dir_ + "/device";
        {
            // The first start provisions the device folder and its key store
            SimProcess first;
            SimProcess::Options options;
            options.device_dir = device_;
            ASSERT_TRUE(first.start(options));
            ASSERT_TRUE(first.wait_for("Startup complete\r\n", 30s)) << first.output();
            ASSERT_EQ(first.stop(), 0);
        }
        ASSERT_TRUE(cloud_.start(device_ + "/coprocessor/keystore/root.pem", dir_)) << read_file(cloud_.log_path());
        // The device trusts the test cloud's CA (unless a test says otherwise) and is pointed at its broker
        if(trusts_cloud_ca_) {
            std::ofstream(device_ + "/card/ext/apps_assets/shared/ca/cacert.pem", std::ios::app) << cloud_.ca_pem();
        }
        write_mqtt_settings("default", false);
    }

    void write_mqtt_settings(const std::string& cert_type, bool ignore_server_cert) {
        fs::create_directories(device_ + "/card/ext/apps_data/mqtt");
        std::ofstream(device_ + "/card/ext/apps_data/mqtt/settings.json")
            << R"({"version":1,"values":{"config":{"server_url":")" << cloud_.broker_url() << R"(","client_cert_type":")"
            << cert_type << R"(","ignore_server_cert":)" << (ignore_server_cert ? "true" : "false") << "}}}";
    }

    void write_debug_flag(bool enabled) {
        fs::create_directories(device_ + "/card/ext/apps_data/sysctl");
        std::ofstream(device_ + "/card/ext/apps_data/sysctl/settings.json")
            << R"({"version":1,"values":{"debug_enabled":)" << (enabled ? "true" : "false") << "}}";
    }

    void TearDown() override {
        if(sim_.running()) sim_.stop();
        cloud_.stop();
        fs::remove_all(dir_);
    }

    void start_device() {
        SimProcess::Options options;
        options.device_dir = device_;
        options.extra_args = {"--control", dir_ + "/control.sock"};
        ASSERT_TRUE(sim_.start(options));
        ASSERT_TRUE(sim_.wait_for("Startup complete\r\n", 30s)) << sim_.output();
    }

    // Starts the device and joins Wi-Fi (the link is then attempted).
    void start_joined() {
        start_device();
        std::string reply;
        ASSERT_TRUE(sim_.join_wifi("Quilbex Cafe", "", "Open", &reply)) << reply << sim_.output();
    }

    // Starts the device, joins Wi-Fi and waits for the broker connection.
    void start_connected() {
        start_joined();
        ASSERT_TRUE(sim_.wait_for(kConnected, 30s)) << sim_.output() << read_file(dir_ + "/cloud/mosquitto.log");
    }

    http_api_test::Reply api(const std::string& path, const std::vector<std::string>& args = {}) {
        return http_api_test::curl(kUsb, sim_.host_port(80), path, args);
    }

    // Links the device through the API and the stand-in; the session id.
    std::string link() {
        // The PIN must come within 3 s; a loaded machine may take longer, and a client asks again
        http_api_test::Reply pin;
        for(int attempt = 0; attempt < 5 && pin.status != 200; attempt++) {
            pin = api("/api/account/link", {"-X", "POST"});
            if(pin.status != 200) {
                EXPECT_EQ(json_member(pin.body, "error"), "PIN request timeout") << pin.body;
            }
        }
        EXPECT_EQ(pin.status, 200) << pin.body;
        const std::string code = json_member(pin.body, "code");
        EXPECT_EQ(code.size(), 4u) << pin.body;
        EXPECT_FALSE(json_member(pin.body, "expires_at").empty()) << pin.body;
        const size_t mark = sim_.output().size();
        const std::string entered = cloud_.command("enter " + code + " owner@example.com user-7");
        const std::string session = json_member(entered, "session_id");
        EXPECT_FALSE(session.empty()) << entered;
        EXPECT_TRUE(sim_.wait_for("Link done!", 20s, mark)) << sim_.output();
        EXPECT_TRUE(sim_.wait_for(kConnected, 20s, mark)) << sim_.output();
        // The session topics are subscribed once linked
        EXPECT_TRUE(wait_broker_log("sessions/" + session + "/down/v1/http-request", 20s));
        EXPECT_TRUE(wait_broker_log("sessions/" + session + "/down/v1/stream-request", 20s));
        return session;
    }

    bool wait_broker_log(const std::string& text, std::chrono::seconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while(std::chrono::steady_clock::now() < until) {
            if(read_file(dir_ + "/cloud/mosquitto.log").find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    std::string serial() {
        const std::string json = cloud_.command("waitsub /up/v1/presence 20");
        const std::string topic = json_member(json, "topic");
        const size_t a = topic.find('/');
        const size_t b = topic.find('/', a + 1);
        return a == std::string::npos || b == std::string::npos ? "" : topic.substr(a + 1, b - a - 1);
    }

    // One relayed request: the response text, or "" when none came within `limit` seconds.
    std::string relay(const std::string& session, const std::string& request, int limit = 15,
                      const std::string& correlation = "") {
        const std::string sent = cloud_.command("http " + session + " " + CloudStandin::base64(request) +
                                                (correlation.empty() ? "" : " " + correlation));
        const std::string topic = json_member(sent, "response_topic");
        const std::string answer = cloud_.command("wait " + topic + " " + std::to_string(limit));
        if(!json_member(answer, "error").empty()) return "";
        const std::string props = json_member(answer, "props");
        const std::string expected = correlation.empty() ? json_member(sent, "id") : correlation;
        EXPECT_EQ(CloudStandin::payload(R"({"payload":")" + json_member(props, "correlation_data") + "\"}"), expected);
        return CloudStandin::payload(answer);
    }

    bool trusts_cloud_ca_ = true;
    std::string dir_;
    std::string device_;
    SimProcess sim_;
    CloudStandin cloud_;
};

// The device does not trust the CA that signed the broker's certificate.
class CloudLinkUntrustedBroker : public CloudLink {
protected:
    CloudLinkUntrustedBroker() {
        trusts_cloud_ca_ = false;
    }
};

std::string saved_state(const std::string& device) {
    return read_file(device + "/card/ext/apps_data/mqtt/state.json");
}

std::string state_member(const std::string& device, const char* name) {
    cJSON* root = cJSON_Parse(saved_state(device).c_str());
    const cJSON* values = root ? cJSON_GetObjectItemCaseSensitive(root, "values") : nullptr;
    const cJSON* item = values ? cJSON_GetObjectItemCaseSensitive(values, name) : nullptr;
    std::string out = cJSON_IsString(item) ? item->valuestring : "";
    cJSON_Delete(root);
    return out;
}

TEST_F(CloudLink, PresenceThenLinkFlowThroughTheApiAndUnlinkFromTheDevice) {
    // Not joined to Wi-Fi: no attempt at all
    start_device();
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(sim_.find("Connecting to"), std::string::npos) << sim_.output();
    EXPECT_EQ(api("/api/account/status").body, "{\"status\":\"disconnected\"}\n");
    EXPECT_EQ(json_member(api("/api/account/link", {"-X", "POST"}).body, "error"), "Not connected");
    std::string reply;
    ASSERT_TRUE(sim_.join_wifi("Quilbex Cafe", "", "Open", &reply)) << reply;
    ASSERT_TRUE(sim_.wait_for(kConnected, 30s)) << sim_.output();

    // The online message, its members in order
    const std::string presence = cloud_.command("waitsub /up/v1/presence 20");
    const std::string online = CloudStandin::payload(presence);
    EXPECT_TRUE(std::regex_match(
        online, std::regex(R"(\{"firmware_version":"[^"]*","api_version":"[0-9.]+","status":"online"\})")))
        << online;
    EXPECT_TRUE(std::regex_match(json_member(presence, "topic"), std::regex("devices/[0-9a-f]{24}/up/v1/presence")));
    EXPECT_EQ(api("/api/account/status").body, "{\"status\":\"connected\"}\n");
    EXPECT_EQ(api("/api/account/info").body, "{\"linked\":false}\n");
    const std::string first_client = state_member(device_, "client_id");
    EXPECT_TRUE(std::regex_match(first_client, std::regex("quilbex-[0-9a-f]{16}"))) << first_client;

    const std::string session = link();
    const std::string info = api("/api/account/info").body;
    EXPECT_EQ(info,
              "{\"linked\":true,\"id\":\"" + session + "\",\"email\":\"owner@example.com\",\"user_id\":\"user-7\"}\n");
    EXPECT_FALSE(state_member(device_, "token").empty());
    EXPECT_EQ(state_member(device_, "client_id"), first_client);
    // The token is never in the log
    EXPECT_EQ(sim_.output().find(state_member(device_, "token")), std::string::npos);
    EXPECT_EQ(json_member(api("/api/account/link", {"-X", "POST"}).body, "error"), "Already linked");
    const http_api_test::Reply get_account = api("/api/account");
    EXPECT_EQ(get_account.status, 405);
    EXPECT_NE(get_account.header("Allow").find("DELETE"), std::string::npos) << get_account.headers;

    // Unlinking from the device tells the cloud first, then reconnects unlinked with a new client id
    const std::string mark = json_member(cloud_.command("mark"), "next");
    EXPECT_EQ(api("/api/account", {"-X", "DELETE"}).body, "{\"result\":\"OK\"}\n");
    const std::string unlink = cloud_.command("wait sessions/" + session + "/up/v1/unlink 20 " + mark);
    EXPECT_EQ(CloudStandin::payload(unlink), "{}") << unlink;
    EXPECT_EQ(api("/api/account/info").body, "{\"linked\":false}\n");
    EXPECT_TRUE(state_member(device_, "token").empty());
    EXPECT_TRUE(state_member(device_, "session_id").empty());
    EXPECT_NE(state_member(device_, "client_id"), first_client);
    EXPECT_TRUE(std::regex_match(state_member(device_, "client_id"), std::regex("quilbex-[0-9a-f]{16}")));
}

TEST_F(CloudLink, LinkMessagesThatAreIncompleteOrTooLongAreRefused) {
    start_connected();
    const std::string id = serial();
    ASSERT_EQ(id.size(), 24u);
    const std::string topic = "devices/" + id + "/down/v1/link/token";
    const std::string long_email(65, 'e');
    const std::string cases[] = {
        R"({"session_id":"s1","token":"t","user_id":"u"})", // no e-mail
        R"({"session_id":"s/1","token":"t","email":"e","user_id":"u"})", // not a topic-safe id
        R"({"session_id":"s1","token":"t","email":")" + long_email + R"(","user_id":"u"})",
        R"({"session_id":"s1","token":")" + std::string(513, 't') + R"(","email":"e","user_id":"u"})",
        "not json",
    };
    for(const std::string& payload : cases) {
        cloud_.command("send " + topic + " 2 " + CloudStandin::base64(payload));
    }
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(sim_.count("Link done!"), 0u) << sim_.output();
    EXPECT_EQ(api("/api/account/info").body, "{\"linked\":false}\n");
    EXPECT_TRUE(state_member(device_, "session_id").empty());
}

TEST_F(CloudLink, SnapshotFromTheCloudStartsTheSessionAndTheDevicesSessionReachesTheCloud) {
    start_connected();
    const std::string session = link();
    panel_test::Stream control;
    ASSERT_TRUE(control.connect_unix(dir_ + "/control.sock"));
    const std::string front_before = control.ask("frame front");
    const std::string back_before = control.ask("frame back");
    const size_t mark = sim_.output().size();
    const std::string snapshot =
        R"({"snapshot":{"type":"SIMPLE","card_id":"0a1b2c3d-4e5f-6789-abcd-ef0123456789","is_paused":false,"time_left_ms":600000,"quil_bex_settings":{"theme":"keep_out","show_work_phase_only":false,"trigger_smart_home":false}},"snapshot_timestamp_ms":)" +
        std::to_string(SimProcess::device_clock_ms(device_) + 1000) + "}";
    cloud_.command("snapshot " + session + " " + snapshot);
    ASSERT_TRUE(sim_.wait_for("Showing the timer (theme \"keep_out\")", 20s, mark)) << sim_.output();
    std::this_thread::sleep_for(500ms);
    EXPECT_NE(control.ask("frame front"), front_before);
    EXPECT_NE(control.ask("frame back"), back_before);
    const http_api_test::Reply local = api("/api/kivo/snapshot");
    EXPECT_NE(local.body.find("\"SIMPLE\""), std::string::npos) << local.body;

    // A session the device starts reaches the cloud
    const std::string from = json_member(cloud_.command("mark"), "next");
    const std::string own =
        R"({"snapshot":{"type":"SIMPLE","card_id":"0a1b2c3d-4e5f-6789-abcd-ef0123456789","is_paused":true,"time_left_ms":300000,"quil_bex_settings":{"theme":"keep_out","show_work_phase_only":false,"trigger_smart_home":false}},"snapshot_timestamp_ms":)" +
        std::to_string(SimProcess::device_clock_ms(device_) + 60000) + "}";
    const http_api_test::Reply put = api("/api/kivo/snapshot", {"-X", "PUT", "--data-binary", own});
    EXPECT_EQ(put.status, 200) << put.body;
    const std::string up = cloud_.command("wait sessions/" + session + "/up/v1/kivo/snapshot 20 " + from);
    EXPECT_NE(CloudStandin::payload(up).find("\"time_left_ms\":300000"), std::string::npos) << up;
}

TEST_F(CloudLink, RelayCarriesApiRequestsAndRefusesTheRest) {
    start_connected();
    const std::string session = link();
    const std::string status = relay(session, "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(status.rfind("HTTP/1.1 200", 0), 0u) << status;
    EXPECT_NE(status.find("\r\n\r\n{"), std::string::npos) << status;
    const std::string version = relay(session, "GET /api/version HTTP/1.1\r\nHost: x\r\n\r\n", 15, "corr-\"1\"");
    EXPECT_EQ(version.rfind("HTTP/1.1 200", 0), 0u) << version;

    const std::string kRefused = "HTTP/1.1 422 Unprocessable Entity\r\n\r\n";
    struct Case {
        const char* what;
        std::string request;
    } refused[] = {
        {"block list", "DELETE /api/apps HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"trailing slash", "POST /api/update/ HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"encoded name", "POST /api/%61ccount/link HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"access key", "POST /api/access HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}"},
        {"token minting", "POST /api/access/tokens HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"broker", "PUT /api/account/backend HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"pairing", "DELETE /api/ble/pairing HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"not the API", "GET /other HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"bare API", "GET /api HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"upgrade", "GET /api/status/ws HTTP/1.1\r\nHost: x\r\nConnection: keep-alive, Upgrade\r\n\r\n"},
        {"second request", "GET /api/status HTTP/1.1\r\nHost: x\r\n\r\nDELETE /api/apps HTTP/1.1\r\n\r\n"},
        {"chunked", "POST /api/kivo/snapshot HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
        {"two lengths", "POST /api/kivo/snapshot HTTP/1.1\r\nContent-Length: 0\r\nContent-Length: 0\r\n\r\n"},
        {"not HTTP", "hello"},
    };
    for(const Case& c : refused) EXPECT_EQ(relay(session, c.request), kRefused) << c.what;
    // The device's storage of its own secrets is not served to the cloud either
    const std::string secret =
        relay(session, "GET /api/storage/read?path=/ext/apps_data/mqtt/state.json HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(secret.find(state_member(device_, "token")), std::string::npos) << secret;
    EXPECT_EQ(secret.rfind("HTTP/1.1 200", 0), std::string::npos) << secret;
    // A request without correlation data is carried out but not answered
    const std::string unanswered =
        cloud_.command("http " + session + " " + CloudStandin::base64("GET /api/version HTTP/1.1\r\n\r\n") + " -");
    const std::string none = cloud_.command("wait " + json_member(unanswered, "response_topic") + " 3");
    EXPECT_EQ(json_member(none, "error"), "timeout") << none;
}

TEST_F(CloudLink, RelayAnswersAResponseAboveItsCapWithAnError) {
    // Files on the card read through the storage API: the whole response must stay below the MQTT
    // send limit less 4 KiB (47104 bytes), headers included
    struct Case {
        const char* name;
        size_t size;
        bool carried;
    } cases[] = {
        {"relay_small.bin", 1000, true},  {"relay_fits.bin", 40000, true},
        {"relay_cap.bin", 47104, false}, // the body alone is the cap: with its head it is over
        {"relay_over.bin", 60000, false}, {"relay_huge.bin", 400000, false},
    };
    std::map<std::string, std::string> contents;
    for(const Case& c : cases) {
        std::string bytes(c.size, '\0');
        for(size_t i = 0; i < c.size; i++) bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
        std::ofstream(device_ + "/card/ext/" + c.name, std::ios::binary) << bytes;
        contents[c.name] = bytes;
    }
    start_connected();
    const std::string session = link();
    const std::string kTooLarge = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 19\r\n\r\nResponse too large\n";
    for(const Case& c : cases) {
        const std::string answer =
            relay(session, "GET /api/storage/read?path=/ext/" + std::string(c.name) + " HTTP/1.1\r\nHost: x\r\n\r\n", 20);
        if(c.carried) {
            EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << c.name << ": " << answer.substr(0, 200);
            const size_t body = answer.find("\r\n\r\n");
            ASSERT_NE(body, std::string::npos) << c.name;
            EXPECT_TRUE(answer.compare(body + 4, std::string::npos, contents[c.name]) == 0)
                << c.name << ": " << answer.size() - body - 4 << " body bytes";
        } else {
            EXPECT_TRUE(answer == kTooLarge) << c.name << ": " << answer.substr(0, 200);
        }
    }
    // The relay goes on carrying requests after refusing large answers
    const std::string version = relay(session, "GET /api/version HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(version.rfind("HTTP/1.1 200", 0), 0u) << version;
}

TEST_F(CloudLink, StateStreamWithLimitsStopsOnRequestAndOnExpiry) {
    start_connected();
    const std::string session = link();
    const std::string start =
        cloud_.command("stream " + session + R"( 30 {"message_limits":{"max_count":2,"interval_s":1.5}})");
    const std::string topic = json_member(start, "response_topic");
    ASSERT_TRUE(sim_.wait_for("[MqttStreaming] \033[0mStart", 20s)) << sim_.output();
    const std::string first = cloud_.command("wait " + topic + " 20");
    ASSERT_TRUE(json_member(first, "error").empty()) << first;
    // protoc reads the message as the state stream's State
    const std::string bytes = CloudStandin::payload(first);
    const std::string file = dir_ + "/state.bin";
    std::ofstream(file, std::ios::binary) << bytes;
    const std::string proto_dir = QUILBEX_PROTO_DIR;
    const std::string decoded = http_api_test::command_output("protoc --decode=QVX.State.State -I " + proto_dir + " " +
                                                              proto_dir + "/state.proto < " + file + " 2>&1");
    EXPECT_EQ(decoded.find("Failed"), std::string::npos) << decoded;
    EXPECT_FALSE(decoded.empty());
    // At most 2 messages in any 1.5 s
    const std::string from = json_member(cloud_.command("mark"), "next");
    std::this_thread::sleep_for(3000ms);
    const int count = std::stoi(json_member(cloud_.command("count " + topic + " " + from), "count"));
    EXPECT_GE(count, 1);
    EXPECT_LE(count, 6);
    // An empty request stops it
    cloud_.command("stream " + session + " 30 -");
    ASSERT_TRUE(sim_.wait_for("[MqttStreaming] \033[0mStop", 20s)) << sim_.output();
    std::this_thread::sleep_for(500ms);
    const std::string after = json_member(cloud_.command("mark"), "next");
    std::this_thread::sleep_for(2000ms);
    EXPECT_EQ(json_member(cloud_.command("count " + topic + " " + after), "count"), "0");
    // A start without refresh ends by itself
    cloud_.command("stream " + session + R"( 2 {"message_limits":{"max_count":0,"interval_s":0}})");
    EXPECT_TRUE(sim_.wait_for("Stop (timeout)", 20s)) << sim_.output();
}

TEST_F(CloudLink, RevokedTokenIsRefusedAtSubscriptionBackOffAndReconnect) {
    start_connected();
    const std::string session = link();
    cloud_.command("revoke " + session);
    size_t mark = sim_.output().size();
    ASSERT_EQ(json_member(cloud_.command("broker-stop"), "result"), "OK");
    ASSERT_TRUE(sim_.wait_for("MQTT Connection closed", 20s, mark)) << sim_.output();
    // The waits double while the broker is away
    ASSERT_TRUE(sim_.wait_for("Reconnecting in 2000 ms", 20s, mark)) << sim_.output();
    ASSERT_TRUE(sim_.wait_for("Reconnecting in 4000 ms", 20s, mark)) << sim_.output();
    EXPECT_EQ(api("/api/account/status").body, "{\"status\":\"disconnected\"}\n");
    mark = sim_.output().size();
    ASSERT_EQ(json_member(cloud_.command("broker-start"), "result"), "OK");
    ASSERT_TRUE(sim_.wait_for(kConnected, 30s, mark)) << sim_.output();
    // The session subscription is refused as not authorized: the link is dropped, unlinked again
    ASSERT_TRUE(sim_.wait_for("Failed to subscribe, reason: 0x87", 20s, mark)) << sim_.output();
    ASSERT_TRUE(sim_.wait_for("Outdated or invalid credentials, resetting", 20s, mark)) << sim_.output();
    ASSERT_TRUE(sim_.wait_for(kConnected, 20s, sim_.find("Outdated or invalid credentials", mark))) << sim_.output();
    EXPECT_EQ(api("/api/account/info").body, "{\"linked\":false}\n");
    EXPECT_TRUE(state_member(device_, "token").empty());
}

TEST_F(CloudLink, GoneFromTheCloudUnlinksAndANewBrokerClearsTheToken) {
    start_connected();
    const std::string session = link();
    size_t mark = sim_.output().size();
    cloud_.command("gone " + session);
    ASSERT_TRUE(sim_.wait_for("Received unlink message from cloud", 20s, mark)) << sim_.output();
    // The line comes as the message is taken up; the unlink (the connection closed, then the
    // account's state reset) ends before the link connects again
    ASSERT_TRUE(sim_.wait_for(kConnected, 20s, sim_.find("Received unlink message from cloud", mark))) << sim_.output();
    EXPECT_EQ(api("/api/account/info").body, "{\"linked\":false}\n");
    EXPECT_EQ(sim_.count("Received unlink message from cloud"), 1u);

    // Linked again, then a broker change: the token never goes to the new broker
    link();
    ASSERT_FALSE(state_member(device_, "token").empty());
    const http_api_test::Reply get = api("/api/account/backend");
    EXPECT_EQ(get.body, R"({"server_url":")" + cloud_.broker_url() +
                            R"(","client_cert_type":"default","ignore_server_cert":false})"
                            "\n");
    struct Case {
        std::string body;
        int status;
        std::string error;
    } cases[] = {
        {"nope", 400, "Malformed request"},
        {R"({"server_url":"ftp://host","client_cert_type":"default","ignore_server_cert":false})", 400, "Invalid value"},
        {R"({"server_url":"mqtt://127.0.3.1:1","client_cert_type":"weird","ignore_server_cert":false})", 400,
         "Malformed request"},
        {R"({"server_url":"mqtt://127.0.3.1:1","client_cert_type":"none","ignore_server_cert":false})", 200, ""},
    };
    for(const Case& c : cases) {
        const http_api_test::Reply r = api("/api/account/backend", {"-X", "PUT", "--data-binary", c.body});
        EXPECT_EQ(r.status, c.status) << c.body << r.body;
        EXPECT_EQ(json_member(r.body, "error"), c.error) << c.body;
    }
    EXPECT_TRUE(state_member(device_, "token").empty());
    EXPECT_TRUE(state_member(device_, "session_id").empty());
    EXPECT_EQ(api("/api/account/info").body, "{\"linked\":false}\n");
    const std::string settings = read_file(device_ + "/card/ext/apps_data/mqtt/settings.json");
    EXPECT_NE(settings.find("mqtt://127.0.3.1:1"), std::string::npos) << settings;
}

TEST_F(CloudLinkUntrustedBroker, IgnoringTheBrokersCertificateWithoutTheDebugFlagIsRefused) {
    // The setting alone is refused with a warning: the broker's certificate is checked and fails
    write_mqtt_settings("default", true);
    write_debug_flag(false);
    start_joined();
    ASSERT_TRUE(sim_.wait_for("ignore_server_cert needs the debug flag: the broker's certificate is verified", 30s))
        << sim_.output();
    ASSERT_TRUE(sim_.wait_for("Reconnecting in 2000 ms", 30s)) << sim_.output();
    ASSERT_TRUE(sim_.wait_for("Reconnecting in 4000 ms", 30s)) << sim_.output();
    EXPECT_EQ(sim_.find(kConnected), std::string::npos) << sim_.output();
    EXPECT_EQ(sim_.find("The broker's certificate is not verified (debug)"), std::string::npos);
    EXPECT_EQ(api("/api/account/status").body, "{\"status\":\"disconnected\"}\n");
}

TEST_F(CloudLinkUntrustedBroker, IgnoringTheBrokersCertificateWithTheDebugFlagIsTaken) {
    write_mqtt_settings("default", true);
    write_debug_flag(true);
    start_joined();
    ASSERT_TRUE(sim_.wait_for("The broker's certificate is not verified (debug)", 30s)) << sim_.output();
    ASSERT_TRUE(sim_.wait_for(kConnected, 30s)) << sim_.output() << read_file(dir_ + "/cloud/mosquitto.log");
    EXPECT_EQ(api("/api/account/status").body, "{\"status\":\"connected\"}\n");
    EXPECT_FALSE(json_member(cloud_.command("waitsub /up/v1/presence 20"), "topic").empty());
}

TEST_F(CloudLinkUntrustedBroker, BrokerIsRefusedWithoutTheSetting) {
    // The debug flag alone changes nothing: the broker's certificate is checked
    write_debug_flag(true);
    start_joined();
    ASSERT_TRUE(sim_.wait_for("Reconnecting in 4000 ms", 30s)) << sim_.output();
    EXPECT_EQ(sim_.find(kConnected), std::string::npos) << sim_.output();
    EXPECT_EQ(sim_.find("The broker's certificate is not verified"), std::string::npos) << sim_.output();
}

TEST_F(CloudLink, TlsSetUpFailureIsAnErrorRetriedWithTheBackOff) {
    // A custom client certificate whose files are not on the card: the TLS context cannot be made
    write_mqtt_settings("custom", false);
    start_joined();
    ASSERT_TRUE(sim_.wait_for("TLS set-up failed", 30s)) << sim_.output();
    ASSERT_TRUE(sim_.wait_for("Reconnecting in 2000 ms", 30s)) << sim_.output();
    EXPECT_EQ(api("/api/account/status").body, "{\"status\":\"error\"}\n");
    // The same back-off as a failed connection: the waits double, each attempt fails the same way
    const size_t second = sim_.find("Reconnecting in 2000 ms");
    ASSERT_TRUE(sim_.wait_for("Reconnecting in 4000 ms", 30s, second)) << sim_.output();
    ASSERT_TRUE(sim_.wait_for("Reconnecting in 8000 ms", 30s, second)) << sim_.output();
    EXPECT_GE(sim_.count("TLS set-up failed"), 3u) << sim_.output();
    EXPECT_EQ(sim_.find(kConnected), std::string::npos) << sim_.output();
    EXPECT_EQ(api("/api/account/status").body, "{\"status\":\"error\"}\n");

    // A working configuration connects at once, without waiting out the back-off
    const size_t mark = sim_.output().size();
    const http_api_test::Reply put =
        api("/api/account/backend", {"-X", "PUT", "--data-binary",
                                     R"({"server_url":")" + cloud_.broker_url() +
                                         R"(","client_cert_type":"default","ignore_server_cert":false})"});
    EXPECT_EQ(put.status, 200) << put.body;
    ASSERT_TRUE(sim_.wait_for(kConnected, 6s, mark)) << sim_.output();
    EXPECT_EQ(api("/api/account/status").body, "{\"status\":\"connected\"}\n");
}

TEST_F(CloudLink, KilledDeviceLeavesItsWill) {
    start_connected();
    const std::string id = serial();
    const std::string from = json_member(cloud_.command("mark"), "next");
    sim_.signal(SIGKILL);
    sim_.wait_exit(10s);
    const std::string will = cloud_.command("wait devices/" + id + "/up/v1/presence 30 " + from);
    EXPECT_EQ(CloudStandin::payload(will), "{\"status\":\"offline\"}") << will;
}

} // namespace
