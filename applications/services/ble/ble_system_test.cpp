// BLE as the owner and a phone see it on the running device: the "ble" API module through curl,
// the phone behind the co-processor stand-in driven over the control socket, and the phone app
// tool (tools/ble_phone.py) for the HTTP tunnel and the HM10 state stream.
#include <sim_panel_test_client.h>
#include <sim_process.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

namespace {

using panel_test::Stream;

constexpr const char* kUsb = "127.0.2.1";

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if(!pipe) return "<popen failed>";
    std::array<char, 4096> buf;
    size_t n;
    while((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
    pclose(pipe);
    return out;
}

std::string tool() {
    return std::string("/usr/bin/python3 ") + QUILBEX_SOURCE_DIR + "/tools/ble_phone.py";
}

class BleSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        control_path_ = quilbex_test::SimProcess::make_temp_dir("ble-control") + "/control.sock";
        start();
    }

    void start(const std::string& device_dir = "") {
        quilbex_test::SimProcess::Options options;
        options.extra_args = {"--control", control_path_};
        options.device_dir = device_dir;
        ASSERT_TRUE(sim_.start(options));
        ASSERT_TRUE(sim_.wait_for("Startup complete\r\n")) << sim_.output();
        ASSERT_TRUE(control_.connect_unix(control_path_));
        ASSERT_TRUE(sim_.wait_for("[BLE] \033[0mReady")) << sim_.output();
    }

    std::string api(const std::string& method, const std::string& path) {
        return run("curl -s -X " + method + " http://" + kUsb + ":" + std::to_string(sim_.host_port(80)) + "/api/" + path);
    }

    // One HTTP request through the tunnel, as the phone app sends it; the raw answer
    std::string tunnel(const std::string& method, const std::string& path) {
        return run(tool() + " --control " + control_path_ + " http " + method + " " + path);
    }

    void enable_and_connect() {
        ASSERT_EQ(api("POST", "ble/enable"), "{\"result\":\"OK\"}\n");
        ASSERT_EQ(control_.ask("ble connect"), "OK ok");
        ASSERT_TRUE(panel_test::answer_becomes(control_, "ble status", "connected"));
    }

    quilbex_test::SimProcess sim_;
    Stream control_;
    std::string control_path_;
};

TEST_F(BleSystemTest, EnableAdvertisesAndThePhoneReadsWhatTheDeviceShows) {
    EXPECT_EQ(api("GET", "ble/status"), "{\n\t\"status\":\t\"disabled\"\n}");
    EXPECT_EQ(control_.ask("ble connect"), "ERR the device is not advertising");
    ASSERT_EQ(api("POST", "ble/enable"), "{\"result\":\"OK\"}\n");
    EXPECT_EQ(api("GET", "ble/status"), "{\n\t\"status\":\t\"enabled\"\n}");
    EXPECT_EQ(control_.ask("ble status"), "OK advertising bonds=0");

    ASSERT_EQ(control_.ask("ble connect"), "OK ok");
    ASSERT_TRUE(
        panel_test::answer_becomes(control_, "ble status", "OK connected bonds=1 peer=6A:1F:3C:90:B2:4D encrypted"));
    EXPECT_EQ(api("GET", "ble/status"), "{\n\t\"status\":\t\"connected\",\n\t\"address\":\t\"6A:1F:3C:90:B2:4D\"\n}");
    // The bond is kept with the co-processor's state
    std::ifstream bonds(sim_.device_dir() + "/coprocessor/ble_bonds");
    std::string bond;
    std::getline(bonds, bond);
    EXPECT_EQ(bond, "6A:1F:3C:90:B2:4D");

    // The device name with its terminator, the battery level as the API reports it
    EXPECT_EQ(control_.ask("ble read device-name"), "OK 5175696c62657800"); // "Quilbex"
    const std::string status = api("GET", "status");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(status, m, std::regex("\"battery_charge\":([0-9]+)"))) << status;
    char level[8];
    snprintf(level, sizeof(level), "%02x", std::stoi(m[1]));
    EXPECT_EQ(control_.ask("ble read battery-level"), std::string("OK ") + level);
    const bool charging = status.find("\"state\":\"charging\"") != std::string::npos;
    EXPECT_EQ(control_.ask("ble read battery-status"), charging ? "OK 00a304" : "OK 00c104");
    EXPECT_EQ(control_.ask("ble read appearance"), "OK c000");

    // A new name reaches the phone, whatever length the first one had
    const std::string renamed = run("curl -s -X POST -d '{\"name\":\"A longer name of 20c\"}' http://" +
                                    std::string(kUsb) + ":" + std::to_string(sim_.host_port(80)) + "/api/name");
    ASSERT_NE(renamed.find("OK"), std::string::npos) << renamed;
    EXPECT_TRUE(
        panel_test::answer_becomes(control_, "ble read device-name", "OK 41206c6f6e676572206e616d65206f662032306300"));
}

TEST_F(BleSystemTest, TunnelCarriesWholeExchangesAndRefusesTheGuardedRoutes) {
    enable_and_connect();
    const std::string answer = tunnel("GET", "/api/status");
    ASSERT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(answer, m, std::regex("Content-Length: ([0-9]+)\r\n"))) << answer;
    const size_t body = answer.find("\r\n\r\n") + 4;
    EXPECT_EQ(answer.size() - body, std::stoul(m[1])) << answer;
    EXPECT_GT(std::stoul(m[1]), 237u); // more than one piece
    EXPECT_EQ(control_.ask("ble read uart-cnt"), "OK 01000000");
    EXPECT_NE(tunnel("GET", "/api/version").find("{\"api_semver\":\"27.15.0\"}"), std::string::npos);
    EXPECT_EQ(control_.ask("ble read uart-cnt"), "OK 02000000");

    struct Case {
        const char* method;
        const char* path;
        const char* status;
    };
    const Case cases[] = {
        {"POST", "/api/access?mode=enabled", "403"},
        {"POST", "/api/access/tokens", "403"},
        {"DELETE", "/api/access/tokens", "403"},
        {"POST", "/api/update", "403"},
        {"POST", "/api/apps/install?install_key=1", "403"},
        {"DELETE", "/api/ble/pairing", "403"},
        {"GET", "/api/ble/status", "200"},
        {"GET", "/api/name", "200"},
    };
    for(const Case& c : cases) {
        const std::string reply = tunnel(c.method, c.path);
        EXPECT_EQ(reply.substr(0, 12), std::string("HTTP/1.1 ") + c.status) << c.method << " " << c.path << "\n"
                                                                            << reply;
    }
    EXPECT_EQ(control_.ask("ble status"), "OK connected bonds=1 peer=6A:1F:3C:90:B2:4D encrypted");
}

TEST_F(BleSystemTest, TunnelEndsAKeepAliveExchangeAndTakesWritesOnlyFromABondedLink) {
    enable_and_connect();
    // The phone asks to keep the connection: the server still closes it after its answer, so the
    // session number moves on and the next request gets a connection of its own
    const std::string request = "GET /api/version HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n";
    std::string hex;
    for(unsigned char c : request) {
        char b[3];
        snprintf(b, sizeof(b), "%02x", c);
        hex += b;
    }
    ASSERT_EQ(control_.ask("ble write uart-rx " + hex), "OK ok");
    EXPECT_TRUE(panel_test::answer_becomes(control_, "ble read uart-cnt", "OK 01000000"));
    EXPECT_NE(tunnel("GET", "/api/version").find("27.15.0"), std::string::npos);
    EXPECT_EQ(control_.ask("ble read uart-cnt"), "OK 02000000");

    // The phone resets the session; a value other than 0 is ignored
    EXPECT_EQ(control_.ask("ble write uart-cnt 05000000"), "OK ok");
    EXPECT_TRUE(sim_.wait_for("Session not 0, ignore")) << sim_.output();
    // The next write waits for the acknowledgement of this one, as the phone's stack does
    ASSERT_TRUE(panel_test::answer_becomes(control_, "ble pending uart-cnt", "OK no"));
    EXPECT_EQ(control_.ask("ble write uart-cnt 00000000"), "OK ok");
    EXPECT_TRUE(sim_.wait_for("Session reset from remote")) << sim_.output();
    EXPECT_TRUE(panel_test::answer_becomes(control_, "ble read uart-cnt", "OK 00000000"));
    EXPECT_NE(tunnel("GET", "/api/version").find("27.15.0"), std::string::npos);
    EXPECT_EQ(control_.ask("ble read uart-cnt"), "OK 01000000");

    // A peer that did not bond: the co-processor refuses its tunnel writes
    ASSERT_EQ(control_.ask("ble disconnect"), "OK ok");
    ASSERT_TRUE(panel_test::answer_becomes(control_, "ble status", "OK advertising"));
    ASSERT_EQ(control_.ask("ble connect --no-bond"), "OK ok");
    EXPECT_EQ(control_.ask("ble write uart-rx 474554"), "ERR insufficient authentication");
    EXPECT_EQ(control_.ask("ble write uart-cnt 00000000"), "ERR insufficient authentication");
}

TEST_F(BleSystemTest, BadInputFromThePeerIsDroppedAndALostAcknowledgementDoesNotWedge) {
    enable_and_connect();
    // A zero-length value: dropped with a line and still acknowledged, so the peer moves on
    EXPECT_EQ(control_.ask("ble write hm10-rx -"), "OK ok");
    EXPECT_TRUE(sim_.wait_for("HM10 Rx - empty value from the peer dropped")) << sim_.output();
    EXPECT_TRUE(panel_test::answer_becomes(control_, "ble pending hm10-rx", "OK no"));

    // The phone loses the acknowledgement of the next value it gets: the tunnel's piece waits in
    // vain, the session is reset, and the characteristic takes the next exchange
    ASSERT_EQ(control_.ask("ble drop link"), "OK ok");
    ASSERT_TRUE(panel_test::answer_becomes(control_, "ble status", "OK advertising"));
    ASSERT_EQ(control_.ask("ble connect"), "OK ok");
    ASSERT_EQ(control_.ask("ble drop acks uart-tx 1"), "OK ok");
    const size_t from = sim_.output().size();
    run(tool() + " --control " + control_path_ + " http GET /api/version");
    EXPECT_TRUE(sim_.wait_for("Session reset by timeout", std::chrono::seconds(20), from)) << sim_.output();
    EXPECT_NE(tunnel("GET", "/api/version").find("27.15.0"), std::string::npos) << sim_.output();
    EXPECT_EQ(sim_.output().find("DECODE_ERROR", from), std::string::npos) << sim_.output();
}

TEST_F(BleSystemTest, StateStreamDeliversDecodableMessagesWhileConnected) {
    enable_and_connect();
    const std::string out =
        run(tool() + " --control " + control_path_ + " stream --count 3 --proto-dir " + QUILBEX_SOURCE_DIR + "/proto");
    size_t messages = 0;
    for(size_t at = out.find("# "); at != std::string::npos; at = out.find("# ", at + 1)) messages++;
    EXPECT_EQ(messages, 3u) << out;
    EXPECT_NE(out.find("timestamp: "), std::string::npos) << out;
    EXPECT_NE(out.find("updates {"), std::string::npos) << out;
    // Disconnecting stops the stream; the next connection starts it again
    ASSERT_EQ(control_.ask("ble disconnect"), "OK ok");
    ASSERT_TRUE(panel_test::answer_becomes(control_, "ble status", "OK advertising"));
    ASSERT_EQ(control_.ask("ble connect"), "OK ok");
    const std::string again =
        run(tool() + " --control " + control_path_ + " stream --count 2 --proto-dir " + QUILBEX_SOURCE_DIR + "/proto");
    EXPECT_NE(again.find("timestamp: "), std::string::npos) << again;
}

TEST_F(BleSystemTest, ForgetErasesTheBondInEveryStateAndEnabledSurvivesAReset) {
    enable_and_connect();
    EXPECT_EQ(api("DELETE", "ble/pairing"), "{\"result\":\"OK\"}\n");
    EXPECT_TRUE(panel_test::answer_becomes(control_, "ble status", "OK advertising bonds=0"));
    ASSERT_EQ(control_.ask("ble connect"), "OK ok");

    // The choice "enabled" is kept across a reset
    const std::string device_dir = sim_.device_dir();
    EXPECT_EQ(control_.ask("reboot"), "OK");
    ASSERT_TRUE(sim_.wait_for("Startup complete\r\n", std::chrono::seconds(30), sim_.find("Startup complete\r\n")))
        << sim_.output();
    ASSERT_TRUE(control_.connect_unix(control_path_));
    EXPECT_TRUE(panel_test::answer_becomes(control_, "ble status", "OK advertising bonds=1", std::chrono::seconds(20)));
    EXPECT_EQ(api("GET", "ble/status"), "{\n\t\"status\":\t\"enabled\"\n}");

    // Off, the pairing is still erased (a factory reset needs that)
    EXPECT_EQ(api("POST", "ble/disable"), "{\"result\":\"OK\"}\n");
    EXPECT_EQ(api("GET", "ble/status"), "{\n\t\"status\":\t\"disabled\"\n}");
    EXPECT_EQ(api("DELETE", "ble/pairing"), "{\"result\":\"OK\"}\n");
    EXPECT_EQ(control_.ask("ble status"), "OK ready bonds=0");
}

} // namespace
