// The status stream of the built device through a real WebSocket client (Python's websockets):
// the complete snapshot, then key events pressed through the control socket; every message is
// decoded by protoc against the project's .proto files. A fifth client is refused.
#include <sim_process.h>

#include <gtest/gtest.h>

#include <stdio.h>

#include <chrono>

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
         "timezone {",   "name: \"New York\"",  "wifi {",         "unknown {",        "frame {",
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
    EXPECT_NE(out.find("fifth closed"), std::string::npos) << out;
    EXPECT_NE(out.find("first streams"), std::string::npos) << out;
    EXPECT_TRUE(sim_.wait_for("No available websockets")) << sim_.output();
}

} // namespace
