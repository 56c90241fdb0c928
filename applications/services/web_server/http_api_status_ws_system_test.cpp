// The status stream of the built device through real WebSocket clients (Python's websockets):
// the complete snapshot, then key events pressed through the control socket; every message is
// decoded by protoc against the project's .proto files. A fifth client is refused. With a focus
// session running: frames against the display read through the control socket, brightness and
// battery changes, a client that stops reading, and the pings.
#include <sim_process.h>

#include <gtest/gtest.h>

#include <stdio.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using quilbex_test::SimProcess;

std::string run(const std::string& cmd, int* status) {
    std::string out;
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    char buf[4096];
    size_t n;
    while((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    *status = pclose(p);
    return out;
}

class StatusStreamSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        SimProcess::Options options;
        socket_ = "/tmp/status_ws_" + std::to_string(getpid()) + ".sock";
        options.extra_args = {"--control", socket_};
        ASSERT_TRUE(sim_.start(options));
        ASSERT_TRUE(sim_.wait_for("Startup complete\r\n", std::chrono::seconds(30))) << sim_.output();
        // The server listens once it answers the version (polled, bounded).
        const std::string probe = "curl -s -o /dev/null -w '%{http_code}' --max-time 5 http://127.0.2.1:" +
                                  std::to_string(sim_.host_port(80)) + "/api/version";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int status = 0;
        while(run(probe, &status) != "200") {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << sim_.output();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    void TearDown() override {
        if(sim_.running()) sim_.stop();
        unlink(socket_.c_str());
    }
    std::string client(const std::string& commands, const std::string& control, const std::string& wait_text,
                       int* status) {
        const std::string url = "ws://127.0.2.1:" + std::to_string(sim_.host_port(80)) + "/api/status/ws";
        return run(std::string("/usr/bin/python3 ") + STATUS_WS_CLIENT + " '" + url + "' " + PROTO_DIR + " '" +
                       commands + "' " + socket_ + " '" + control + "' '" + wait_text + "' 20",
                   status);
    }
    SimProcess sim_;
    std::string socket_;
};

TEST_F(StatusStreamSystemTest, SnapshotThenKeyEventsDecodeWithProtoc) {
    int status = 0;
    const std::string out =
        client("{\"enable\":true,\"send\":\"all\"}", "click ok|press start", "button: START", &status);
    EXPECT_EQ(status, 0) << out << sim_.output();
    // The complete snapshot: every kind of state that can be read, and one front frame (a frame the
    // streamer sends for the new client may come before it).
    std::vector<std::string> blocks;
    for(size_t at = 0, end; (end = out.find("----", at)) != std::string::npos; at = end + 4)
        blocks.push_back(out.substr(at, end - at));
    std::string snapshot;
    for(const auto& b : blocks) {
        if(b.find("device_name {") != std::string::npos) {
            snapshot = b;
            break;
        }
    }
    for(const char* part :
        {"brightness {", "actual_brightness",   "power {",        "known {",          "audio_volume {",
         "matter {",     "auto_update_state {", "enabled: true",  "start: 120",       "end: 300",
         "timer {",      "timer_profiles {",    "name: \"kivo\"", "name: \"custom\"", "name: \"Quilbex\"",
         "timezone {",   "name: \"New York\"",  "wifi {",         "inactive {",        "frame {",
         "width: 72",    "height: 16"}) {
        EXPECT_NE(snapshot.find(part), std::string::npos) << part << "\n" << out;
    }
    // The time zone's offset and abbreviation belong to the same moment.
    const bool summer = snapshot.find("abbr: \"EDT\"") != std::string::npos;
    EXPECT_TRUE(summer || snapshot.find("abbr: \"EST\"") != std::string::npos) << snapshot;
    EXPECT_NE(snapshot.find(summer ? "offset: -240" : "offset: -300"), std::string::npos) << snapshot;
    EXPECT_EQ(snapshot.find("update_check {"), std::string::npos) << snapshot;
    const size_t first_end = out.find("----");
    // Then the key events: Ok pressed and released, Start pressed.
    const std::string rest = out.substr(first_end);
    const size_t ok_press = rest.find("button_event {\n");
    EXPECT_NE(ok_press, std::string::npos) << rest;
    EXPECT_NE(rest.find("action: RELEASE"), std::string::npos) << rest;
    EXPECT_NE(rest.find("button: START"), std::string::npos) << rest;
}

TEST_F(StatusStreamSystemTest, SendAllBeforeEnableIsABadRequest) {
    int status = 0;
    const std::string out = client("{\"send\":\"all\"}|{\"enable\":true}", "", "timestamp", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(sim_.wait_for("bad request")) << sim_.output();
}

TEST_F(StatusStreamSystemTest, FifthClientGetsTheErrorStateAndIsClosed) {
    int status = 0;
    // The stream serves once a client gets its first message (the helper retries while it starts).
    client("{\"enable\":true}", "", "timestamp", &status);
    ASSERT_EQ(status, 0);
    const std::string url = "ws://127.0.2.1:" + std::to_string(sim_.host_port(80)) + "/api/status/ws";
    const std::string out =
        run(std::string("/usr/bin/python3 ") + STATUS_WS_FIVE + " '" + url + "' " + PROTO_DIR, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("error {\n}\n----"), std::string::npos) << out; // FATAL and RESOURCE_LIMIT are both 0
    // A close frame with "try again later" before the drop
    EXPECT_NE(out.find("fifth closed 1013"), std::string::npos) << out;
    EXPECT_NE(out.find("first streams"), std::string::npos) << out;
    EXPECT_TRUE(sim_.wait_for("No available websockets")) << sim_.output();
}

// Each ping of the client is answered by exactly one pong with its payload.
TEST_F(StatusStreamSystemTest, EachPingGetsOnePong) {
    int status = 0;
    client("{\"enable\":true}", "", "timestamp", &status); // the stream serves
    ASSERT_EQ(status, 0);
    const std::string out = run(std::string("/usr/bin/python3 ") + STATUS_WS_RAW + " pongs 127.0.2.1 " +
                                    std::to_string(sim_.host_port(80)) + " /api/status/ws",
                                &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "pong a1\npong b2\n");
}

// Over Wi-Fi in key mode the upgrade request carries the token and the API version in its query
// (a browser cannot set headers on a WebSocket): the key or a minted token opens the stream, a
// missing or wrong one gets 403, a wrong major 405, before any upgrade.
TEST(StatusStreamAccessSystemTest, TokenAndVersionComeFromTheQueryOverWifi) {
    SimProcess sim;
    ASSERT_TRUE(sim.start());
    ASSERT_TRUE(sim.wait_for("Startup complete\r\n", std::chrono::seconds(30))) << sim.output();
    std::string reply;
    ASSERT_TRUE(sim.join_wifi("Quilbex Cafe", "", "Open", &reply)) << reply << sim.output();
    const std::string port = std::to_string(sim.host_port(80));
    int status = 0;
    auto curl = [&](const std::string& args) { return run("curl -s --max-time 5 " + args, &status); };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while(run("curl -s -o /dev/null -w '%{http_code}' --max-time 5 http://127.0.2.1:" + port + "/api/version",
              &status) != "200") {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << sim.output();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(curl("-X POST 'http://127.0.2.1:" + port + "/api/access?mode=key&key=2468'"), "{\"result\":\"OK\"}\n");
    const std::string minted = curl("-X POST -d '{\"name\":\"ws\"}' http://127.0.2.1:" + port + "/api/access/tokens");
    const size_t at = minted.find("\"token\":");
    ASSERT_NE(at, std::string::npos) << minted;
    const std::string token = minted.substr(minted.find('"', at + 8) + 1, 32);
    struct Case {
        std::string query;
        int status;
    };
    const Case cases[] = {
        {"", 403},
        {"?x-api-token=2468", 101},
        {"?x-api-token=" + token, 101},
        {"?x-api-token=1357", 403},
        {"?x-api-token=2468&x-api-sem-ver=27.1.0", 101},
        {"?x-api-token=2468&x-api-sem-ver=0027", 101},
        {"?x-api-token=" + token + "&x-api-sem-ver=26.0.0", 405},
        {"?x-api-sem-ver=27.0.0", 403},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const std::string out = run(std::string("/usr/bin/python3 ") + STATUS_WS_RAW + " upgrade 127.0.1.1 " + port +
                                        " '/api/status/ws" + c.query + "'",
                                    &status);
        EXPECT_EQ(out, "status " + std::to_string(c.status) + "\n");
    }
    // Over USB no token is needed
    EXPECT_EQ(run(std::string("/usr/bin/python3 ") + STATUS_WS_RAW + " upgrade 127.0.2.1 " + port + " /api/status/ws",
                  &status),
              "status 101\n");
    EXPECT_EQ(sim.output().find(token), std::string::npos) << "the token is never logged";
    sim.stop();
}

// The device with a focus session running (ten minutes left, saved before it starts), so the front
// display counts down; the scenarios of the helper script run against it.
class StatusStreamScenarioTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = SimProcess::make_temp_dir("status_ws_scenario");
        socket_ = dir_ + "/control.sock";
        SimProcess::Options options;
        options.device_dir = dir_;
        {
            SimProcess first;
            ASSERT_TRUE(first.start(options));
            ASSERT_TRUE(first.wait_for("Startup complete", std::chrono::seconds(30))) << first.output();
            ASSERT_EQ(first.stop(), 0);
        }
        const std::string timer_dir = dir_ + "/card/ext/apps_data/kivo_timer/";
        std::filesystem::create_directories(timer_dir);
        std::ofstream(timer_dir + "state.json", std::ios::binary)
            << R"({"version":1,"values":{"snapshot":{"snapshot":{"type":"SIMPLE","card_id":"0a1b2c3d-4e5f-6789-abcd-ef0123456789","is_paused":false,"time_left_ms":600000,"quil_bex_settings":{"theme":"keep_out","show_work_phase_only":false,"trigger_smart_home":false}},"snapshot_timestamp_ms":)"
            << SimProcess::device_clock_ms(dir_) << "}}}";
        options.extra_args = {"--control", socket_};
        ASSERT_TRUE(sim_.start(options));
        ASSERT_TRUE(sim_.wait_for("Showing the timer", std::chrono::seconds(30))) << sim_.output();
    }
    void TearDown() override {
        if(sim_.running()) sim_.stop();
        std::filesystem::remove_all(dir_);
    }
    std::string scenario(const std::string& mode, int limit_s, int* status) {
        const std::string url = "ws://127.0.2.1:" + std::to_string(sim_.host_port(80)) + "/api/status/ws";
        return run(std::string("/usr/bin/python3 ") + STATUS_WS_SCENARIO + " " + mode + " '" + url + "' " + PROTO_DIR +
                       " " + socket_ + " " + std::to_string(limit_s),
                   status);
    }
    SimProcess sim_;
    std::string dir_;
    std::string socket_;
};

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for(size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) n++;
    return n;
}

// While the timer counts down the front display changes every second: each frame that arrives
// matches, pixel for pixel, a picture read through the control socket around its arrival. The
// brightness (full daylight through the control socket) and the battery's charge (the cable out,
// the cell's level lowered) and a time zone set on the shell come as they change.
TEST_F(StatusStreamScenarioTest, FramesMatchTheDisplayWhileTheTimerRunsAndChangesArrive) {
    int status = 0;
    const std::string out = scenario("live", 40, &status);
    EXPECT_EQ(status, 0) << out << sim_.output();
    EXPECT_NE(out.find("snapshot: timer running"), std::string::npos) << out;
    EXPECT_NE(out.find("brightness 100"), std::string::npos) << out;
    unsigned from = 0, to = 0;
    const size_t battery = out.find("\nbattery ");
    ASSERT_NE(battery, std::string::npos) << out;
    ASSERT_EQ(sscanf(out.c_str() + battery, "\nbattery %u to %u", &from, &to), 2) << out;
    EXPECT_LT(to, from) << out;
    // A zone set on the shell arrives with its offset and abbreviation of the same moment.
    const bool winter = out.find("timezone Berlin 60 CET\n") != std::string::npos;
    EXPECT_TRUE(winter || out.find("timezone Berlin 120 CEST\n") != std::string::npos) << out;
    EXPECT_GE(count(out, " match "), 6u) << out;
    EXPECT_EQ(count(out, "MISMATCH"), 0u) << out;
}

// A client that stops reading while it asks for a hundred snapshots: its queue fills, its
// transport pauses, the snapshots asked for meanwhile become one sent once it has caught up, and
// every key event held back arrives, followed by a key pressed after the stall.
TEST_F(StatusStreamScenarioTest, ClientThatStopsReadingIsPausedAndGetsEveryKeyEventAfterwards) {
    int status = 0;
    const std::string out = scenario("stall", 60, &status);
    ASSERT_EQ(status, 0) << out << sim_.output();
    unsigned snapshots = 0, asked = 0;
    const size_t at = out.find("snapshots ");
    ASSERT_NE(at, std::string::npos) << out;
    ASSERT_EQ(sscanf(out.c_str() + at, "snapshots %u of %u", &snapshots, &asked), 2) << out;
    EXPECT_LT(snapshots, asked) << out;
    EXPECT_GE(snapshots, 2u) << out;
    // Snapshots asked for while it is behind wait until it has caught up: nothing overflows.
    EXPECT_EQ(sim_.find("Queue overflow"), std::string::npos) << sim_.output();
    // Every press and release (two clicks in quick succession may come as press, press, release,
    // release from the input service), and the key pressed after the stall last.
    const size_t keys_at = out.find("keys ");
    ASSERT_NE(keys_at, std::string::npos) << out;
    const std::string keys = out.substr(keys_at, out.find('\n', keys_at) - keys_at);
    EXPECT_EQ(count(keys, "OK/PRESS"), 10u) << keys;
    EXPECT_EQ(count(keys, "OK/RELEASE"), 10u) << keys;
    EXPECT_EQ(keys.substr(keys.size() - 12), " START/PRESS") << keys;
}

// The device pings every 10 s: a client that answers keeps streaming, one that does not is closed
// 10 to 20 s after the unanswered ping.
TEST_F(StatusStreamScenarioTest, PingsAreAnsweredOrTheSilentClientIsClosed) {
    int status = 0;
    const std::string out = scenario("ping", 40, &status);
    ASSERT_EQ(status, 0) << out << sim_.output();
    EXPECT_NE(out.find("\nping\n"), std::string::npos) << out;
    EXPECT_NE(out.find("silent ping"), std::string::npos) << out;
    unsigned after = 0;
    const size_t at = out.find("silent closed after ");
    ASSERT_NE(at, std::string::npos) << out;
    ASSERT_EQ(sscanf(out.c_str() + at, "silent closed after %u", &after), 1) << out;
    EXPECT_GE(after, 18u) << out;
    EXPECT_LE(after, 32u) << out;
}

} // namespace
