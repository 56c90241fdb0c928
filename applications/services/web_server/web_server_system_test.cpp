// The web server of the built device driven by curl over its USB and Wi-Fi interfaces: the API
// version, access modes, key and tokens (also across a reset), the version gate, the route rows'
// 405 and preflight, the static folder and its 404 page, refused paths, the access log, and the
// web root's page in a headless browser. Then careless and hostile clients: a slow reader of many
// pipelined requests gets every answer whole, pipelined requests are logged with their own status,
// unread pipelines and ping floods leave the device small, an idle crowd on Wi-Fi leaves USB and
// the shell reachable, and half-sent requests are ended by their time-outs.
#include "http_api_test_client.h"

#include <network_test_support.h>
#include <sim_process.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <future>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using quilbex_test::SimProcess;
using namespace std::chrono_literals;

constexpr const char* kUsb = "127.0.2.1";
constexpr const char* kWifi = "127.0.1.1";

using http_api_test::curl;
using http_api_test::Reply;

class WebServerSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim_.start());
        ASSERT_TRUE(sim_.wait_for("Startup complete\r\n")) << sim_.output() << sim_.error_output();
        wait_serving();
        std::string reply;
        ASSERT_TRUE(sim_.join_wifi("Quilbex Cafe", "", "Open", &reply)) << reply << sim_.output();
    }
    void TearDown() override {
        if(sim_.running()) {
            EXPECT_EQ(sim_.stop(), 0) << sim_.output();
        }
    }
    void wait_serving() {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while(curl(kUsb, port(), "/api/version").status != 200) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << sim_.output();
            std::this_thread::sleep_for(50ms);
        }
    }
    uint16_t port() const {
        return sim_.host_port(80);
    }
    Reply usb(const std::string& path, const std::vector<std::string>& args = {}) {
        return curl(kUsb, port(), path, args);
    }
    Reply wifi(const std::string& path, const std::vector<std::string>& args = {}) {
        return curl(kWifi, port(), path, args);
    }
    // A reset of the device (the same device folder), back to serving.
    void reset() {
        const size_t from = sim_.output().size();
        sim_.signal(SIGHUP);
        ASSERT_TRUE(sim_.wait_for("Startup complete", 30s, from)) << sim_.output();
        wait_serving();
        wait_wifi_rejoined(from);
    }
    // After a reset the saved network is joined again: waits until the Wi-Fi interface answers.
    void wait_wifi_rejoined(size_t from) {
        ASSERT_TRUE(sim_.wait_for("Connection success", 30s, from)) << sim_.output().substr(from);
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while(wifi("/api/version").status != 200) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << sim_.output().substr(from);
            std::this_thread::sleep_for(50ms);
        }
    }
    // Mints a token over USB; its 32 characters.
    std::string mint(const std::string& name = "ci") {
        const Reply minted = usb("/api/access/tokens", {"-X", "POST", "-d", "{\"name\":\"" + name + "\"}"});
        EXPECT_EQ(minted.status, 200) << minted.body;
        const size_t at = minted.body.find("\"token\":");
        if(at == std::string::npos) return "";
        return minted.body.substr(minted.body.find('"', at + 8) + 1, 32);
    }
    SimProcess sim_;
};

TEST_F(WebServerSystemTest, VersionAccessModesKeyAndVersionGate) {
    Reply r = usb("/api/version");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\"api_semver\":\"27.15.0\"}\n");
    EXPECT_NE(r.headers.find("Content-Type: application/json"), std::string::npos) << r.headers;
    EXPECT_EQ(usb("/api/transport").body, "{\"type\":\"usb\"}\n");
    EXPECT_EQ(wifi("/api/transport").body, "{\"type\":\"wifi\"}\n");

    // Mode Disabled: Wi-Fi reaches only the open endpoints; USB everything
    EXPECT_EQ(wifi("/api/access").body, "{\"mode\":\"disabled\",\"key_valid\":false}\n");
    EXPECT_EQ(wifi("/api/access?mode=enabled", {"-X", "POST"}).status, 403);
    EXPECT_EQ(wifi("/api/access/tokens").status, 403);
    EXPECT_EQ(usb("/api/access/tokens").status, 200);
    EXPECT_EQ(wifi("/api/access/tokens", {"-X", "OPTIONS"}).status, 200); // preflights need nothing

    // Enabled: every Wi-Fi client
    EXPECT_EQ(usb("/api/access?mode=enabled", {"-X", "POST"}).body, "{\"result\":\"OK\"}\n");
    EXPECT_EQ(wifi("/api/access/tokens").status, 200);
    // Key: the right key only; an 11-digit key counts as absent
    EXPECT_EQ(usb("/api/access?mode=key", {"-X", "POST"}).status, 400);
    EXPECT_EQ(usb("/api/access?mode=key&key=12345678901", {"-X", "POST"}).status, 400);
    EXPECT_EQ(usb("/api/access?mode=key&key=2468", {"-X", "POST"}).status, 200);
    EXPECT_EQ(wifi("/api/access").body, "{\"mode\":\"key\",\"key_valid\":true}\n");
    EXPECT_EQ(wifi("/api/access/tokens").status, 403);
    EXPECT_EQ(wifi("/api/access/tokens", {"-H", "X-API-Token: 2468"}).status, 200);
    EXPECT_EQ(wifi("/api/access/tokens", {"-H", "X-API-Token: " + std::string(33, '2')}).status, 403);
    // USB with a wrong value is refused too
    EXPECT_EQ(usb("/api/access/tokens", {"-H", "X-API-Token: 1111"}).status, 403);
    // The key is stored as its digest, never as it was typed
    EXPECT_EQ(sim_.output().find("2468"), std::string::npos);

    // Version gate
    const std::vector<std::pair<std::string, int>> gate = {{"27.0.1", 200}, {"27", 200},   {"26.9.9", 405},
                                                           {"abc", 400},    {"", 400},     {"300.1", 400},
                                                           {"0027.1", 200}, {"0300", 400}, {"00026", 405}};
    for(const auto& [version, status] : gate) {
        SCOPED_TRACE(version);
        // curl sends an empty header only in its "Name;" form
        EXPECT_EQ(usb("/api/access", {"-H", version.empty() ? "X-API-Sem-Ver;" : "X-API-Sem-Ver: " + version}).status,
                  status);
    }
    EXPECT_EQ(usb("/api/version", {"-H", "X-API-Sem-Ver: 1.0.0"}).status, 200);
}

TEST_F(WebServerSystemTest, TokensWorkAcrossAResetAndARevocationSticks) {
    const Reply minted = usb("/api/access/tokens", {"-X", "POST", "-d", "{\"name\":\"ci\"}"});
    ASSERT_EQ(minted.status, 200) << minted.body;
    const size_t at = minted.body.find("\"token\":");
    ASSERT_NE(at, std::string::npos) << minted.body;
    const std::string token = minted.body.substr(minted.body.find('"', at + 8) + 1, 32);
    ASSERT_EQ(token.size(), 32u);
    EXPECT_EQ(sim_.output().find(token), std::string::npos); // never logged
    ASSERT_EQ(usb("/api/access?mode=key&key=13579", {"-X", "POST"}).status, 200);
    const std::vector<std::string> with_token = {"-H", "X-API-Token: " + token};
    Reply list = wifi("/api/access/tokens", with_token);
    EXPECT_EQ(list.status, 200);
    EXPECT_NE(list.body.find("\"name\":\t\"ci\""), std::string::npos) << list.body;
    EXPECT_EQ(list.body.find(token), std::string::npos) << list.body;
    // A token client may not mint or revoke everything
    EXPECT_EQ(wifi("/api/access/tokens", {"-X", "POST", "-d", "{\"name\":\"x\"}", "-H", "X-API-Token: " + token}).status,
              403);
    EXPECT_EQ(wifi("/api/access/tokens", {"-X", "DELETE", "-H", "X-API-Token: " + token}).status, 403);
    EXPECT_EQ(usb("/api/access/tokensX").status, 404);

    // The token survives a reset
    const size_t before = sim_.count("Startup complete");
    size_t from = sim_.output().size();
    sim_.signal(SIGHUP);
    ASSERT_TRUE(sim_.wait_for("Startup complete", 30s, sim_.find("Startup complete") + 1)) << sim_.output();
    ASSERT_GT(sim_.count("Startup complete"), before);
    wait_serving();
    wait_wifi_rejoined(from);
    EXPECT_EQ(wifi("/api/access/tokens", with_token).status, 200);
    // Revoking its own short id, then a reset at once: it does not come back
    EXPECT_EQ(wifi("/api/access/tokens/" + token.substr(0, 8), {"-X", "DELETE", "-H", "X-API-Token: " + token}).status,
              200);
    from = sim_.output().size();
    sim_.signal(SIGHUP);
    ASSERT_TRUE(
        sim_.wait_for("Startup complete", 30s, sim_.find("Startup complete", sim_.find("Startup complete") + 1) + 1));
    wait_serving();
    wait_wifi_rejoined(from);
    EXPECT_EQ(wifi("/api/access/tokens", with_token).status, 403);
}

TEST_F(WebServerSystemTest, RoutesStaticFolderAndRefusals) {
    Reply page = usb("/");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("API version"), std::string::npos) << page.body;
    EXPECT_NE(page.headers.find("Access-Control-Allow-Origin: *"), std::string::npos) << page.headers;
    Reply head = usb("/", {"-I"});
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body.find("API version"), std::string::npos);
    Reply missing = usb("/nothing.html");
    EXPECT_EQ(missing.status, 404);
    EXPECT_NE(missing.body.find("Not found"), std::string::npos);
    Reply post = usb("/index.html", {"-X", "POST", "-d", "x"});
    EXPECT_EQ(post.status, 405);
    EXPECT_NE(post.headers.find("Allow: GET\r\n"), std::string::npos) << post.headers;
    Reply options = usb("/index.html", {"-X", "OPTIONS"});
    EXPECT_EQ(options.status, 200);
    EXPECT_NE(options.headers.find("Access-Control-Allow-Methods: GET\r\n"), std::string::npos) << options.headers;
    EXPECT_EQ(usb("/api/x", {"-X", "PROPFIND"}).status, 405);
    // A path no module serves: a GET goes on to the static folder, another method ends at no route
    EXPECT_EQ(usb("/api/no_such_module").status, 404);
    Reply status = usb("/api/no_such_module", {"-X", "PUT", "-d", "x"});
    EXPECT_EQ(status.status, 405);
    EXPECT_NE(status.headers.find("Allow: GET\r\n"), std::string::npos) << status.headers;
    // Paths that leave the folder or do not fit the decode
    EXPECT_EQ(usb("/api/%2e%2e/access").status, 403);
    EXPECT_EQ(usb("/api/" + std::string(200, 'a')).status, 414);
    EXPECT_EQ(usb("/" + std::string(200, 'a')).status, 414);
    // The access log at level 0: the refusals are there, the successes are not
    EXPECT_TRUE(sim_.wait_for("\"GET /nothing.html\" 404")) << sim_.output();
    EXPECT_EQ(sim_.output().find("\"GET /api/version\" 200"), std::string::npos);
}

// Files in the static folder larger than one piece of the file system, at and around the piece
// boundaries, arrive whole and byte for byte through the storage service, also as a range and
// side by side; a client that hangs up in the middle of one leaves it closed (it can be removed).
TEST_F(WebServerSystemTest, LargeStaticFilesArriveWholeAndAHalfReadOneIsClosed) {
    const std::string www = sim_.device_dir() + "/card/ext/apps_assets/web_server/www/";
    constexpr size_t P = 127 * 512; // what one request to the storage service moves
    auto bytes_of = [](size_t n, unsigned seed) {
        std::string bytes(n, '\0');
        std::mt19937 rng(seed);
        for(char& b : bytes) b = static_cast<char>(rng());
        return bytes;
    };
    std::vector<std::string> files;
    for(const size_t size : {P - 1, P, P + 1, 3 * P + 7, (size_t{1} << 20) + 3}) {
        files.push_back(bytes_of(size, static_cast<unsigned>(size)));
        std::ofstream(www + "f" + std::to_string(files.size() - 1) + ".bin", std::ios::binary) << files.back();
    }
    std::vector<std::future<Reply>> replies;
    for(size_t i = 0; i < files.size(); i++) {
        replies.push_back(std::async(std::launch::async, [this, i] { return usb("/f" + std::to_string(i) + ".bin"); }));
    }
    for(size_t i = 0; i < files.size(); i++) {
        SCOPED_TRACE("size " + std::to_string(files[i].size()));
        const Reply got = replies[i].get();
        EXPECT_EQ(got.status, 200);
        EXPECT_EQ(got.header("Content-Length"), std::to_string(files[i].size()));
        EXPECT_EQ(got.body.size(), files[i].size());
        EXPECT_TRUE(got.body == files[i]) << "the body differs from the file";
    }
    const Reply range = usb("/f4.bin", {"-r", std::to_string(P - 3) + "-" + std::to_string(3 * P + 2)});
    EXPECT_EQ(range.status, 206);
    EXPECT_TRUE(range.body == files[4].substr(P - 3, 2 * P + 6)) << range.body.size();
    // The entity tag is the file's time and size; asked again with it, the answer is 304
    const std::string etag = usb("/f1.bin", {"-I"}).header("Etag");
    EXPECT_TRUE(std::regex_match(etag, std::regex("\"[1-9][0-9]*\\." + std::to_string(P) + "\""))) << etag;
    EXPECT_EQ(usb("/f1.bin", {"-H", "If-None-Match: " + etag}).status, 304);
    {
        network_test::RawClient leaver(kUsb, port());
        leaver.send("GET /f4.bin HTTP/1.1\r\nHost: device\r\n\r\n");
        EXPECT_NE(leaver.read_until("\r\n\r\n").find("200 OK"), std::string::npos);
    }
    // The file is closed once the device has seen the hang-up
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    Reply removed;
    while((removed = usb("/api/storage/remove?path=/ext/apps_assets/web_server/www/f4.bin", {"-X", "DELETE"})).status !=
              200 &&
          std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(removed.status, 200) << removed.body;
    EXPECT_EQ(usb("/f4.bin").status, 404);
}

// At level 3 the access log carries the device's local time: the default zone is New York, so the
// time is the device's UTC clock minus five hours (four in summer) and says so.
TEST_F(WebServerSystemTest, AccessLogAtLevelThreeShowsLocalTime) {
    network_test::RawClient shell(kUsb, sim_.host_port(23));
    ASSERT_TRUE(shell.connected());
    shell.read_until("\r\n>: ");
    EXPECT_NE(shell.run("sysctl websrv_accesslog_level 3", "\r\n>: ").find("level set to 3"), std::string::npos);
    const std::time_t device_utc = static_cast<std::time_t>(SimProcess::device_clock_ms(sim_.device_dir()) / 1000);
    ASSERT_EQ(usb("/api/version", {"-H", "User-Agent: localtime-probe"}).status, 200);
    ASSERT_TRUE(sim_.wait_for("localtime-probe")) << sim_.output();
    std::smatch m;
    const std::string out = sim_.output();
    ASSERT_TRUE(std::regex_search(
        out, m,
        std::regex(R"(\[(\d{4}-\d\d-\d\dT\d\d:\d\d):\d\d([-+]\d\d):00\] "GET /api/version" 200 "localtime-probe")")))
        << out;
    const int offset = std::stoi(m[2].str());
    EXPECT_TRUE(offset == -5 || offset == -4) << m[0];
    // The same minute as the device's clock moved by the offset (or the next one)
    auto minute_text = [&](std::time_t t) {
        std::tm tm{};
        const std::time_t local = t + offset * 3600;
        gmtime_r(&local, &tm);
        char text[32];
        std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M", &tm);
        return std::string(text);
    };
    EXPECT_TRUE(m[1].str() == minute_text(device_utc) || m[1].str() == minute_text(device_utc + 60))
        << m[0] << " against " << minute_text(device_utc);
}

TEST_F(WebServerSystemTest, FailedKeysAreLimitedPerClient) {
    ASSERT_EQ(usb("/api/access?mode=key&key=8642", {"-X", "POST"}).status, 200);
    for(int i = 0; i < 5; i++) EXPECT_EQ(wifi("/api/access/tokens", {"-H", "X-API-Token: 0000"}).status, 403);
    // Now even the right key is refused for a while
    EXPECT_EQ(wifi("/api/access/tokens", {"-H", "X-API-Token: 8642"}).status, 403);
    EXPECT_TRUE(sim_.wait_for("Too many failed attempts from 127.0.0.1")) << sim_.output();
}

TEST_F(WebServerSystemTest, RotatingSourceAddressesSpendTheWifiBudget) {
    ASSERT_EQ(usb("/api/access?mode=key&key=8642", {"-X", "POST"}).status, 200);
    // One wrong guess from each of 20 addresses: none of them reaches the per-address limit
    for(int i = 1; i <= 20; i++) {
        const std::string source = "127.10.0." + std::to_string(i);
        EXPECT_EQ(wifi("/api/access/tokens", {"--interface", source, "-H", "X-API-Token: 0000"}).status, 403) << source;
    }
    EXPECT_TRUE(sim_.wait_for("Too many failed attempts on WL")) << sim_.output();
    // The interface's budget is spent: the right key from a fresh address waits out the minute too
    EXPECT_EQ(wifi("/api/access/tokens", {"--interface", "127.10.1.1", "-H", "X-API-Token: 8642"}).status, 403);
    EXPECT_EQ(wifi("/api/access/tokens", {"-H", "X-API-Token: 8642"}).status, 403);
    // USB keeps its own budget, and the open endpoints need no attempt
    EXPECT_EQ(usb("/api/access/tokens", {"-H", "X-API-Token: 8642"}).status, 200);
    EXPECT_EQ(wifi("/api/version").status, 200);
}

TEST_F(WebServerSystemTest, TokenNamesAndTheStoreKeepWithinWhatIsReadBack) {
    // At most 64 bytes; a 40,000-character name no longer makes the file unreadable
    const std::vector<std::pair<size_t, int>> lengths = {{64, 200}, {65, 400}, {40000, 400}};
    for(const auto& [length, status] : lengths) {
        SCOPED_TRACE(length);
        const Reply r =
            usb("/api/access/tokens", {"-X", "POST", "-d", "{\"name\":\"" + std::string(length, 'n') + "\"}"});
        EXPECT_EQ(r.status, status) << r.body;
    }
    // Names that JSON escaping makes six times longer: the store refuses a mint with 507 before
    // its file would pass what a start reads back (well before the 64-token cap)
    std::string escaped;
    for(int i = 0; i < 64; i++) escaped += "\\u0001";
    std::vector<std::string> tokens;
    for(int i = 0; i < 64; i++) {
        const Reply r = usb("/api/access/tokens", {"-X", "POST", "-d", "{\"name\":\"" + escaped + "\"}"});
        if(r.status == 507) break;
        ASSERT_EQ(r.status, 200) << r.body;
        const size_t at = r.body.find("\"token\":");
        ASSERT_NE(at, std::string::npos) << r.body;
        tokens.push_back(r.body.substr(r.body.find('"', at + 8) + 1, 32));
    }
    ASSERT_GT(tokens.size(), 10u);
    ASSERT_LT(tokens.size(), 63u);
    EXPECT_EQ(usb("/api/access/tokens", {"-X", "POST", "-d", "{\"name\":\"" + escaped + "\"}"}).status, 507);
    // Every token minted still works after a reset, and has its last-use stamp
    ASSERT_EQ(usb("/api/access?mode=key&key=8642", {"-X", "POST"}).status, 200);
    for(const std::string& t : tokens) ASSERT_EQ(wifi("/api/status", {"-H", "X-API-Token: " + t}).status, 200);
    ASSERT_EQ(usb("/api/access/tokens/" + tokens.back().substr(0, 8), {"-X", "DELETE"}).status, 200); // written now
    reset();
    EXPECT_EQ(sim_.output().find("Kept unusable"), std::string::npos) << sim_.output();
    for(size_t i = 0; i + 1 < tokens.size(); i++) {
        EXPECT_EQ(wifi("/api/status", {"-H", "X-API-Token: " + tokens[i]}).status, 200) << i;
    }
}

// A request whose body is held back: the head goes first, the body later.
struct HeldRequest {
    std::string source, head, body;
};

TEST_F(WebServerSystemTest, TokenClientsMayNotChangeTheAccessSettings) {
    ASSERT_EQ(usb("/api/access?mode=key&key=8642", {"-X", "POST"}).status, 200);
    const std::string token = mint();
    ASSERT_EQ(token.size(), 32u);
    for(const char* query : {"?mode=enabled", "?mode=key&key=1111", "?mode=disabled"}) {
        SCOPED_TRACE(query);
        EXPECT_EQ(wifi(std::string("/api/access") + query, {"-X", "POST", "-H", "X-API-Token: " + token}).status, 403);
        EXPECT_EQ(wifi("/api/access").body, "{\"mode\":\"key\",\"key_valid\":true}\n");
    }
    // The key still is the old one; the key's holder may change the settings
    EXPECT_EQ(wifi("/api/access?mode=key&key=2222", {"-X", "POST", "-H", "X-API-Token: 8642"}).status, 200);
    EXPECT_EQ(wifi("/api/status", {"-H", "X-API-Token: 2222"}).status, 200);
}

TEST_F(WebServerSystemTest, TokenLimitsHoldWhateverASecondDecisionAnswers) {
    ASSERT_EQ(usb("/api/access?mode=key&key=8642", {"-X", "POST"}).status, 200);
    const std::string token = mint("own"), other = mint("other");
    ASSERT_EQ(token.size(), 32u);
    ASSERT_EQ(other.size(), 32u);
    const std::string with_token = "X-API-Token: " + token + "\r\n";

    // Each management write with its body held back while the failed-attempt limit trips for the
    // same address (five wrong tokens): the token's limits still hold for the held request. Each
    // row comes from an address of its own; the fourth row also spends the interface's budget.
    const std::vector<HeldRequest> rows = {
        {"127.10.2.1", "DELETE /api/access/tokens", "12345"},
        {"127.10.2.2", "DELETE /api/access/tokens/" + other.substr(0, 8), "12345"},
        {"127.10.2.3", "POST /api/access/tokens", "{\"name\":\"x\"}"},
        {"127.10.2.4", "POST /api/access?mode=enabled&key=1111", "12345"},
    };
    for(const HeldRequest& row : rows) {
        SCOPED_TRACE(row.head);
        network_test::RawClient held(kWifi, port(), row.source);
        ASSERT_TRUE(held.connected());
        held.send(row.head + " HTTP/1.1\r\nHost: d\r\n" + with_token +
                  "Content-Length: " + std::to_string(row.body.size()) + "\r\n\r\n");
        // Lets the head reach the message stage's wait for the body; the outcome does not hang on it
        std::this_thread::sleep_for(300ms);
        for(int i = 0; i < 5; i++) {
            EXPECT_EQ(wifi("/api/status", {"--interface", row.source, "-H", "X-API-Token: wrong"}).status, 403);
        }
        held.send(row.body);
        const std::string reply = held.read_until("}\n");
        EXPECT_EQ(reply.rfind("HTTP/1.1 403 ", 0), 0u) << reply;
    }
    // Nothing changed: both tokens are there, the mode is the key's
    const Reply list = usb("/api/access/tokens");
    EXPECT_NE(list.body.find("\"short_id\":\t\"" + token.substr(0, 8) + "\""), std::string::npos) << list.body;
    EXPECT_NE(list.body.find("\"short_id\":\t\"" + other.substr(0, 8) + "\""), std::string::npos) << list.body;
    EXPECT_EQ(list.body.find("\"name\":\t\"x\""), std::string::npos) << list.body;
    EXPECT_EQ(usb("/api/access").body, "{\"mode\":\"key\",\"key_valid\":true}\n");

    // Pipelined on one USB connection: the first request's grant by the key does not carry over
    // to the second one's token
    network_test::RawClient pipelined(kUsb, port());
    ASSERT_TRUE(pipelined.connected());
    pipelined.send("GET /api/access/tokens HTTP/1.1\r\nHost: d\r\nX-API-Token: 8642\r\n\r\n"
                   "DELETE /api/access/tokens HTTP/1.1\r\nHost: d\r\n" +
                   with_token + "Content-Length: 0\r\n\r\n");
    const std::string replies = pipelined.read_until("{\"error\":\"Forbidden\"}\n");
    EXPECT_EQ(replies.rfind("HTTP/1.1 200 ", 0), 0u) << replies;
    EXPECT_NE(replies.find("HTTP/1.1 403 "), std::string::npos) << replies;
    EXPECT_NE(usb("/api/access/tokens").body.find(token.substr(0, 8)), std::string::npos);
}

TEST_F(WebServerSystemTest, SystemSwitchesSurviveAReset) {
    network_test::RawClient shell(kUsb, sim_.host_port(23));
    ASSERT_TRUE(shell.connected());
    shell.read_until("\r\n>: ");
    EXPECT_EQ(shell.run("sysctl cli_wifi_enabled 1", "\r\n>: "), "CLI over WiFi enabled.\r\n>: ");
    EXPECT_EQ(shell.run("sysctl websrv_accesslog_level 2", "\r\n>: "), "Web server access log level set to 2.\r\n>: ");
    shell.close();
    EXPECT_EQ(sim_.output().find("Failed to open file for write"), std::string::npos) << sim_.output();
    reset();
    // The Wi-Fi shell is still allowed, and the access log still writes successes with the agent
    network_test::RawClient wifi_shell(kWifi, sim_.host_port(23));
    ASSERT_TRUE(wifi_shell.connected());
    const std::string welcome = wifi_shell.read_until("\r\n>: ");
    EXPECT_NE(welcome.find("Welcome to Quilbex"), std::string::npos) << welcome;
    const size_t from = sim_.output().size();
    EXPECT_EQ(usb("/api/version").status, 200);
    EXPECT_TRUE(sim_.wait_for("\"GET /api/version\" 200 \"curl/", 10s, from)) << sim_.output().substr(from);
}

TEST_F(WebServerSystemTest, HeadlessChromiumShowsTheApiVersionReadFromTheApi) {
    const std::string cmd = "chromium --headless --no-sandbox --disable-gpu --virtual-time-budget=5000 --dump-dom "
                            "http://127.0.2.1:" +
                            std::to_string(port()) + "/ 2>/dev/null";
    const std::string dom = http_api_test::command_output(cmd);
    EXPECT_NE(dom.find("<dd id=\"api-version\">27.15.0</dd>"), std::string::npos) << dom;
}

// ---- Careless and hostile clients (http_api_load_client.py and raw sockets) ----

/** Runs one mode of the load client and returns its JSON line. */
std::string load_client(const std::string& mode, const std::string& host, uint16_t port, const std::string& amount) {
    const std::string cmd = std::string("/usr/bin/python3 ") + LOAD_CLIENT + " " + mode + " " + host + " " +
                            std::to_string(port) + " " + amount;
    return http_api_test::command_output(cmd);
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

// Every answer whole and in its place: a pending write never reads bytes that were moved or freed
// (run against the sanitizer build too).
TEST_F(WebServerSystemTest, SlowReaderOfManyPipelinedRequestsGetsEveryAnswerWhole) {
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
TEST_F(WebServerSystemTest, PipelinedRequestsAreLoggedWithTheirOwnStatus) {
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
TEST_F(WebServerSystemTest, UnreadPipelinesAndPingFloodsLeaveTheDeviceSmall) {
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
TEST_F(WebServerSystemTest, IdleWifiCrowdLeavesUsbAndTheShellReachable) {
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
TEST_F(WebServerSystemTest, HalfSentRequestsAreEndedByTheirTimeOuts) {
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
