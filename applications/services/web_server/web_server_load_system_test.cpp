// The web server of the built device under careless and hostile clients (http_api_load_client.py and
// raw sockets): a slow reader of many pipelined requests gets every answer whole, pipelined requests
// are logged with their own status, unread pipelines and ping floods leave the device small, an idle crowd on Wi-Fi leaves USB and the shell reachable,
// and half-sent requests are ended by their time-outs.
#include "http_api_test_client.h"

#include <network_test_support.h>
#include <sim_process.h>

#include <gtest/gtest.h>

#include <stdio.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using quilbex_test::SimProcess;
using namespace std::chrono_literals;
using http_api_test::curl;

constexpr const char* kUsb = "127.0.2.1";
constexpr const char* kWifi = "127.0.1.1";

/** Runs one mode of the load client and returns its JSON line. */
std::string load_client(const std::string& mode, const std::string& host, uint16_t port, const std::string& amount) {
    const std::string cmd = std::string("/usr/bin/python3 ") + LOAD_CLIENT + " " + mode + " " + host + " " +
                            std::to_string(port) + " " + amount;
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[4096];
    size_t n;
    while(p && (n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    if(p) pclose(p);
    return out;
}

/** A number field of the load client's JSON line (-1 when missing). */
long long field(const std::string& json, const std::string& name) {
    std::smatch m;
    if(!std::regex_search(json, m, std::regex("\"" + name + "\": (-?[0-9]+)"))) return -1;
    return std::stoll(m[1].str());
}

bool flag(const std::string& json, const std::string& name) {
    return json.find("\"" + name + "\": true") != std::string::npos;
}

// What the device may grow by under the floods: 64 MiB; under AddressSanitizer also its quarantine
// of freed blocks (256 MiB by default), which keeps freed memory resident for a while.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kRssGrowthKib = (64L + 256L) * 1024;
#else
constexpr long kRssGrowthKib = 64L * 1024;
#endif

/** Resident memory of a process in KiB. */
long rss_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while(std::getline(in, line)) {
        if(line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

class WebServerLoadSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        SimProcess::Options options;
        options.extra_args = {"--wifi-up"};
        ASSERT_TRUE(sim_.start(options));
        ASSERT_TRUE(sim_.wait_for("Startup complete\r\n")) << sim_.output() << sim_.error_output();
        ASSERT_TRUE(http_api_test::wait_until_answering(kUsb, port()));
    }
    void TearDown() override {
        if(sim_.running()) {
            EXPECT_EQ(sim_.stop(), 0) << sim_.output();
        }
    }
    uint16_t port() const {
        return sim_.host_port(80);
    }
    SimProcess sim_;
};

// Every answer whole and in its place: a pending write never reads bytes that were moved or freed
// (run against the sanitizer build too).
TEST_F(WebServerLoadSystemTest, SlowReaderOfManyPipelinedRequestsGetsEveryAnswerWhole) {
    const std::string out = load_client("slow-pipeline", kUsb, port(), "30000");
    EXPECT_EQ(field(out, "answers"), 30000) << out;
    EXPECT_EQ(field(out, "same"), 30000) << out;
    EXPECT_NE(out.find("\"body\": \"{\\\"api_semver\\\":\\\"27.15.0\\\"}\\n\""), std::string::npos) << out;
    EXPECT_FALSE(flag(out, "garbage")) << out;
    EXPECT_FALSE(flag(out, "closed")) << out;
    EXPECT_EQ(field(out, "a5_run"), 0) << out;
}

// Each pipelined request is logged with its own answer's status, not that of an answer still
// waiting in front of it (the access log at level 0 keeps refusals only).
TEST_F(WebServerLoadSystemTest, PipelinedRequestsAreLoggedWithTheirOwnStatus) {
    network_test::RawClient client(kUsb, port());
    client.send("GET /api/version HTTP/1.1\r\nHost: device\r\n\r\nGET /nothing.html HTTP/1.1\r\nHost: device\r\n"
                "Connection: close\r\n\r\n");
    bool closed = false;
    const std::string answers = client.read_to_close(&closed);
    EXPECT_EQ(answers.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answers;
    EXPECT_NE(answers.find("HTTP/1.1 404 Not Found\r\n"), std::string::npos) << answers;
    EXPECT_TRUE(sim_.wait_for("\"GET /nothing.html\" 404")) << sim_.output();
}

// Clients that send and never read are held back once their answers wait: the device stays small
// and keeps answering others.
TEST_F(WebServerLoadSystemTest, UnreadPipelinesAndPingFloodsLeaveTheDeviceSmall) {
    const long before = rss_kib(sim_.pid());
    ASSERT_GT(before, 0);
    std::vector<std::future<std::string>> clients;
    for(int i = 0; i < 4; i++) {
        clients.push_back(std::async(std::launch::async, [&] { return load_client("ping-flood", kUsb, port(), "8"); }));
        clients.push_back(
            std::async(std::launch::async, [&] { return load_client("hold-pipeline", kWifi, port(), "8"); }));
    }
    long peak = before;
    while(std::any_of(clients.begin(), clients.end(),
                      [](auto& f) { return f.wait_for(200ms) != std::future_status::ready; })) {
        peak = std::max(peak, rss_kib(sim_.pid()));
    }
    for(auto& f : clients) {
        const std::string out = f.get();
        // What the device's socket buffers and its bounded input take, never hundreds of megabytes
        EXPECT_GT(field(out, "sent"), 0) << out;
        EXPECT_LT(field(out, "sent"), 64LL * 1024 * 1024) << out;
    }
    EXPECT_LT(peak - before, kRssGrowthKib) << "RSS went from " << before << " KiB to " << peak << " KiB";
    EXPECT_EQ(curl(kUsb, port(), "/api/version").status, 200);
    EXPECT_EQ(curl(kWifi, port(), "/api/version").status, 200);
}

// 22 idle connections on Wi-Fi: 16 are taken, the rest refused, and the API on USB and the shell
// stay reachable.
TEST_F(WebServerLoadSystemTest, IdleWifiCrowdLeavesUsbAndTheShellReachable) {
    std::vector<std::unique_ptr<network_test::RawClient>> crowd;
    for(int i = 0; i < 22; i++) crowd.push_back(std::make_unique<network_test::RawClient>(kWifi, port()));
    EXPECT_TRUE(sim_.wait_for("Refused a connection on WL: no socket left for it")) << sim_.output();
    const auto r = curl(kUsb, port(), "/api/version");
    EXPECT_EQ(r.status, 200) << r.body;
    network_test::RawClient shell(kUsb, sim_.host_port(23));
    ASSERT_TRUE(shell.connected());
    EXPECT_NE(shell.read_until("\r\n>: ").find("Welcome to Quilbex"), std::string::npos);
    // Refused ones were closed at once; the others are held until their head time-out
    size_t closed_now = 0;
    for(auto& c : crowd) {
        bool closed = false;
        c->read_to_close(&closed, 20ms);
        closed_now += closed ? 1 : 0;
    }
    EXPECT_EQ(closed_now, 6u);
}

// Requests that stop half-way lock nobody out for long: a head unfinished after 10 s is closed, a
// body that stops gets 408 after 3 s.
TEST_F(WebServerLoadSystemTest, HalfSentRequestsAreEndedByTheirTimeOuts) {
    network_test::RawClient body(kUsb, port());
    body.send("POST /api/version HTTP/1.1\r\nHost: device\r\nContent-Length: 100\r\n\r\nonly this much");
    auto start = std::chrono::steady_clock::now();
    bool closed = false;
    const std::string answer = body.read_to_close(&closed, 10s);
    EXPECT_EQ(answer.rfind("HTTP/1.1 408 Request Timeout\r\n", 0), 0u) << answer;
    EXPECT_TRUE(closed);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2500ms);

    std::vector<std::unique_ptr<network_test::RawClient>> half;
    start = std::chrono::steady_clock::now();
    for(int i = 0; i < 24; i++) {
        half.push_back(std::make_unique<network_test::RawClient>(kUsb, port()));
        half.back()->send("GET /api/version HTTP/1.1\r\nHost: device\r\n");
    }
    // The half heads: closed after their 10 s, then the API answers on USB again
    for(auto& c : half) {
        bool ended = false;
        EXPECT_EQ(c->read_to_close(&ended, 20s), "");
        EXPECT_TRUE(ended);
    }
    EXPECT_GE(std::chrono::steady_clock::now() - start, 9s);
    EXPECT_TRUE(http_api_test::wait_until_answering(kUsb, port(), 5s));
    EXPECT_TRUE(sim_.wait_for("request head unfinished after 10 s")) << sim_.output();
}

} // namespace
