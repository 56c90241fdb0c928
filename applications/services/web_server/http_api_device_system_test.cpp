// The device API modules of a running quilbex-sim driven by curl on its USB interface: status,
// name, log dump, input, time, screen, focus timer and smart home, row by row (methods,
// parameters, replies and error texts), and one reply per request on a kept-alive connection.
#include "http_api_suite_device_test_support.h"

#include <sim_panel_test_client.h>
#include <sim_process.h>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using http_api_test::Reply;
using quilbex_test::SimProcess;
using namespace std::chrono_literals;

constexpr const char* kUsb = "127.0.2.1";

struct Row {
    std::vector<std::string> args; // curl arguments (method, body)
    std::string path;
    int status;
    std::string body;
};

class HttpApiDeviceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = SimProcess::make_temp_dir("http_api_device");
        sim_ = new SimProcess();
        http_api_test::start_suite_device(*sim_, dir_);
    }
    static void TearDownTestSuite() {
        if(sim_->running()) {
            EXPECT_EQ(sim_->stop(), 0) << sim_->output();
        }
        delete sim_;
        sim_ = nullptr;
        std::filesystem::remove_all(dir_);
    }
    void SetUp() override {
        ASSERT_TRUE(sim_ && sim_->running());
    }

    static Reply api(const std::string& path, const std::vector<std::string>& args = {}) {
        return http_api_test::curl(kUsb, sim_->host_port(80), "/api" + path, args);
    }
    static void expect_rows(const std::vector<Row>& rows) {
        for(const Row& row : rows) {
            std::string trace = row.path;
            for(const std::string& a : row.args) trace += " " + a;
            SCOPED_TRACE(trace);
            const Reply r = api(row.path, row.args);
            EXPECT_EQ(r.status, row.status) << r.headers << r.body;
            EXPECT_EQ(r.body, row.body);
        }
    }
    static std::string card(const std::string& ext_path) {
        return sim_->device_dir() + "/card/ext/" + ext_path;
    }

    static SimProcess* sim_;
    static std::string dir_;
};

SimProcess* HttpApiDeviceTest::sim_ = nullptr;
std::string HttpApiDeviceTest::dir_;

const std::vector<std::string> kPost = {"-X", "POST"};

std::vector<std::string> with_body(const char* method, const std::string& body) {
    return {"-X", method, "--data-binary", body};
}

std::vector<std::string> member_names(const std::string& json) {
    std::vector<std::string> names;
    cJSON* root = cJSON_Parse(json.c_str());
    for(cJSON* item = root ? root->child : nullptr; item; item = item->next) names.push_back(item->string);
    cJSON_Delete(root);
    return names;
}

std::string decode_base64(const std::string& text) {
    std::string out(text.size(), '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if(n < 0) return "";
    // The padding decodes as zero bytes
    const size_t padding = text.size() - text.find_last_not_of('=') - 1;
    out.resize(static_cast<size_t>(n) - padding);
    return out;
}

TEST_F(HttpApiDeviceTest, StatusSectionsInTheirOrder) {
    const Reply all = api("/status");
    ASSERT_EQ(all.status, 200) << all.body;
    ASSERT_FALSE(all.body.empty());
    EXPECT_EQ(all.body.back(), '\n');
    EXPECT_NE(all.headers.find("Content-Type: application/json"), std::string::npos) << all.headers;
    EXPECT_EQ(member_names(all.body), (std::vector<std::string>{"device", "firmware", "system", "power"}));

    struct Section {
        const char* path;
        std::vector<std::string> members;
    };
    // The simulated board's OTP records are not all valid, so no model and production time.
    const std::vector<Section> sections = {
        {"/status/device", {"serial_number", "usb_mac", "wifi_mac", "ble_mac", "otp_valid", "firmware_security"}},
        {"/status/firmware",
         {"version", "target", "branch", "build_date", "commit_hash", "intercom_version", "nwp_version",
          "matter_version"}},
        {"/status/system", {"api_semver", "uptime", "boot_time", "auto_update_enabled"}},
        {"/status/power", {"state", "battery_charge", "battery_voltage", "battery_current", "usb_voltage"}},
    };
    for(const Section& s : sections) {
        SCOPED_TRACE(s.path);
        const Reply r = api(s.path);
        EXPECT_EQ(r.status, 200);
        ASSERT_FALSE(r.body.empty());
        EXPECT_EQ(r.body.back(), '\n');
        EXPECT_EQ(member_names(r.body), s.members) << r.body;
    }
    const std::string device = api("/status/device").body;
    EXPECT_TRUE(std::regex_search(device, std::regex(R"("serial_number":"[0-9a-f]{24}")"))) << device;
    EXPECT_TRUE(std::regex_search(device, std::regex(R"("usb_mac":"([0-9a-f]{2}:){5}[0-9a-f]{2}")"))) << device;
    EXPECT_TRUE(std::regex_search(device, std::regex(R"("otp_valid":false,)"))) << device;
    EXPECT_TRUE(std::regex_search(device, std::regex(R"re("firmware_security":"(secure|other|insecure|unknown)")re")));
    const std::string system = api("/status/system").body;
    EXPECT_TRUE(std::regex_search(
        system,
        std::regex(
            R"(^\{"api_semver":"27\.15\.0","uptime":"\d\dd \d\dh \d\dm \d\ds","boot_time":\d+,"auto_update_enabled":true\}\n$)")))
        << system;
    EXPECT_NE(api("/status/firmware").body.find("\"matter_version\":\"1.0\"}"), std::string::npos);
    EXPECT_TRUE(std::regex_search(api("/status/power").body,
                                  std::regex(R"re(^\{"state":"(charging|charged|discharging)","battery_charge":\d+,)re")));

    // Preflights list GET; other methods get 405; paths beyond the four names are declined, so a
    // plain GET of the stream's path reaches the stream's row.
    for(const char* path : {"/status", "/status/device", "/status/firmware", "/status/system", "/status/power"}) {
        SCOPED_TRACE(path);
        const Reply pre = api(path, {"-X", "OPTIONS"});
        EXPECT_EQ(pre.status, 200);
        EXPECT_NE(pre.headers.find("Access-Control-Allow-Methods: GET\r\n"), std::string::npos) << pre.headers;
        const Reply post = api(path, kPost);
        EXPECT_EQ(post.status, 405);
        EXPECT_EQ(post.body, "{\"error\":\"Method Not Allowed\"}\n");
    }
    const Reply ws = api("/status/ws");
    EXPECT_EQ(ws.status, 405);
    EXPECT_NE(ws.headers.find("Allow: GET"), std::string::npos) << ws.headers;
    EXPECT_EQ(api("/status/other").status, 404); // declined: the static folder answers
}

// The status reply is printed again only when a figure it holds has changed: each change shows in
// the very next reply, of the section and of the whole.
TEST_F(HttpApiDeviceTest, StatusShowsEachChangeInTheNextReply) {
    auto member = [](const std::string& json, const std::string& section, const char* name) {
        cJSON* root = cJSON_Parse(json.c_str());
        const cJSON* object = section.empty() ? root : cJSON_GetObjectItemCaseSensitive(root, section.c_str());
        char* text = cJSON_PrintUnformatted(cJSON_GetObjectItemCaseSensitive(object, name));
        const std::string value = text ? text : "<missing>";
        cJSON_free(text);
        cJSON_Delete(root);
        return value;
    };
    // The automatic update setting, off and on again
    for(const char* enabled : {"false", "true"}) {
        SCOPED_TRACE(enabled);
        const Reply set = api("/update/autoupdate", with_body("POST", std::string("{\"is_enabled\":") + enabled + "}"));
        ASSERT_EQ(set.status, 200) << set.body;
        EXPECT_EQ(member(api("/status/system").body, "", "auto_update_enabled"), enabled);
        EXPECT_EQ(member(api("/status").body, "system", "auto_update_enabled"), enabled);
    }

    // The uptime, at its resolution of a second
    const std::string before = member(api("/status").body, "system", "uptime");
    std::this_thread::sleep_for(1100ms);
    EXPECT_NE(member(api("/status").body, "system", "uptime"), before);
    EXPECT_NE(member(api("/status/system").body, "", "uptime"), before);

    // The battery current under a new load: the power service's published figures (the shell's
    // "power info" reads the same copy) and the reply agree whenever that copy reads the same
    // before and after it
    panel_test::Stream control;
    ASSERT_TRUE(control.connect_unix(dir_ + "/control.sock"));
    panel_test::Stream shell;
    ASSERT_TRUE(shell.connect_tcp(kUsb, sim_->host_port(23)));
    ASSERT_TRUE(shell.wait_for(">: ")) << shell.received();
    auto published_current = [&shell]() {
        const size_t start = shell.received().size();
        if(!shell.send_text("power info\r\n") || !shell.wait_for("\r\n>: ")) return std::string("<no prompt>");
        std::smatch m;
        const std::string output = shell.received().substr(start);
        return std::regex_search(output, m, std::regex(R"(BAT\.current *: (-?\d+) mA)")) ? m[1].str() : "<missing>";
    };
    const std::string cell = control.ask("battery");
    std::smatch figures;
    ASSERT_TRUE(std::regex_search(cell, figures, std::regex(R"(mV=(\d+) load=(\d+))"))) << cell;
    const std::string millivolts = figures[1].str(), load = figures[2].str();
    const std::string first = published_current();
    ASSERT_EQ(control.ask("battery " + millivolts + " " + std::to_string(std::stoi(load) + 400)), "OK");
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while(published_current() == first && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    ASSERT_NE(published_current(), first);
    for(const char* path : {"/status", "/status/power"}) {
        SCOPED_TRACE(path);
        const std::string section = std::string(path) == "/status" ? "power" : "";
        bool compared = false;
        for(int attempt = 0; attempt < 20 && !compared; attempt++) {
            const std::string published = published_current();
            const std::string replied = member(api(path).body, section, "battery_current");
            if(published_current() != published) continue; // the copy changed meanwhile: no verdict
            EXPECT_EQ(replied, published);
            compared = true;
        }
        EXPECT_TRUE(compared);
    }
    EXPECT_EQ(control.ask("battery " + millivolts + " " + load), "OK");
}

TEST_F(HttpApiDeviceTest, DeviceName) {
    expect_rows({
        {{}, "/name", 200, "{\"name\":\"Quilbex\"}\n"},
        {with_body("POST", R"({"name":"Desk \"7\""})"), "/name", 200, "{\"result\":\"OK\"}\n"},
        {{}, "/name", 200, "{\"name\":\"Desk \\\"7\\\"\"}\n"},
        {with_body("POST", R"({"name":"Desk","x":1})"), "/name", 400, "{\"error\":\"Bad Request\"}\n"},
        {with_body("POST", R"({"title":"Desk"})"), "/name", 400, "{\"error\":\"Bad Request\"}\n"},
        {with_body("POST", R"({"name":5})"), "/name", 400, "{\"error\":\"Bad Request\"}\n"},
        {with_body("POST", R"(["name"])"), "/name", 400, "{\"error\":\"Bad Request\"}\n"},
        {with_body("POST", "not json"), "/name", 400, "{\"error\":\"Bad Request\"}\n"},
        {with_body("POST", R"({"name":""})"), "/name", 400, "{\"error\":\"Name is empty\"}\n"},
        {with_body("POST", R"({"name":"abcdefghijklmnopqrstu"})"), "/name", 400, "{\"error\":\"Name is too long\"}\n"},
        {with_body("POST", R"({"name":"Desk~"})"), "/name", 400, "{\"error\":\"Name contains disallowed character\"}\n"},
        {with_body("POST", R"({"name":"   "})"), "/name", 400, "{\"error\":\"Name consists of only spaces\"}\n"},
        {{}, "/name", 200, "{\"name\":\"Desk \\\"7\\\"\"}\n"},
        {{"-X", "PUT"}, "/name", 405, "{\"error\":\"Method Not Allowed\"}\n"},
        {{}, "/name/more", 404, api("/name/more").body}, // declined: the static folder answers
    });
}

TEST_F(HttpApiDeviceTest, LogDumpWritesTheNamedFileAndRefusesBadNames) {
    const std::string too_long(64, 'a');
    expect_rows({
        {kPost, "/log_dump?filename=dump_1-A", 200, "{\"result\":\"OK\",\"path\":\"/ext/dump_1-A.txt\"}\n"},
        {kPost, "/log_dump?filename=" + std::string(63, 'b'), 200,
         "{\"result\":\"OK\",\"path\":\"/ext/" + std::string(63, 'b') + ".txt\"}\n"},
        {kPost, "/log_dump?filename=a.b", 400, "{\"error\":\"Bad Request\"}\n"},
        {kPost, "/log_dump?filename=", 400, "{\"error\":\"Bad Request\"}\n"},
        {kPost, "/log_dump?filename=a%2Fb", 400, "{\"error\":\"Bad Request\"}\n"},
        {kPost, "/log_dump?filename=..", 400, "{\"error\":\"Bad Request\"}\n"},
        {kPost, "/log_dump?filename=" + too_long, 400, "{\"error\":\"Bad Request\"}\n"},
        {{}, "/log_dump", 405, "{\"error\":\"Method Not Allowed\"}\n"},
    });
    EXPECT_TRUE(std::filesystem::is_regular_file(card("dump_1-A.txt")));
    EXPECT_GT(std::filesystem::file_size(card("dump_1-A.txt")), 0U);
    // An over-long name writes nothing: neither a cut name nor the default file.
    EXPECT_FALSE(std::filesystem::exists(card("log.txt")));
    EXPECT_FALSE(std::filesystem::exists(card(too_long + ".txt")));
    EXPECT_FALSE(std::filesystem::exists(card(std::string(63, 'a') + ".txt")));

    expect_rows({{kPost, "/log_dump", 200, "{\"result\":\"OK\",\"path\":\"/ext/log.txt\"}\n"}});
    EXPECT_TRUE(std::filesystem::is_regular_file(card("log.txt")));
}

TEST_F(HttpApiDeviceTest, InputInjectsAShortPressOfANamedKey) {
    const std::string bad = "{\"error\":\"Bad Request\"}\n";
    expect_rows({
        {kPost, "/input", 400, bad},
        {kPost, "/input?key=", 400, bad},
        {kPost, "/input?key=right", 400, bad},
        {kPost, "/input?key=left", 400, bad},
        {kPost, "/input?key=OK", 400, bad},
        {kPost, "/input?key=settingss", 400, bad},
        {kPost, "/input?other=ok", 400, bad},
        {{}, "/input?key=ok", 405, "{\"error\":\"Method Not Allowed\"}\n"},
    });
    for(const char* key : {"up", "down", "ok", "back", "start", "custom"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(api(std::string("/input?key=") + key, kPost).body, "{\"result\":\"OK\"}\n");
    }
    // The mode-switch keys move the switch: the desktop starts that position's application.
    size_t mark = sim_->output().size();
    EXPECT_EQ(api("/input?key=apps", kPost).body, "{\"result\":\"OK\"}\n");
    EXPECT_TRUE(sim_->wait_for("Starting AppsMenu", 20s, mark)) << sim_->output();
    mark = sim_->output().size();
    EXPECT_EQ(api("/input?key=kivo", kPost).body, "{\"result\":\"OK\"}\n");
    EXPECT_TRUE(sim_->wait_for("Starting Kivo", 20s, mark)) << sim_->output();
}

TEST_F(HttpApiDeviceTest, TimeTimestampAndZones) {
    const std::string bad = "{\"error\":\"Bad Request\"}\n";
    const std::string ok = "{\"result\":\"OK\"}\n";
    size_t mark = sim_->output().size();
    expect_rows({
        {kPost, "/time/timezone?timezone=New%20York", 200, ok},
        {kPost, "/time/timestamp?timestamp=2026-03-01T10:20:30%2B01:00", 200, ok},
        {{}, "/time/timezone", 200, "{\"name\":\"New York\",\"offset\":\"-05:00\",\"abbr\":\"EST\"}\n"},
        {kPost, "/time/timestamp?timestamp=2026-03-01T10:20:30", 400, bad},
        {kPost, "/time/timestamp?timestamp=yesterday", 400, bad},
        {kPost, "/time/timestamp?timestamp=2026-03-01T10:20:30.000%2B01:00", 400, bad},
        {kPost, "/time/timestamp", 400, bad},
        {kPost, "/time/timezone?timezone=Atlantis", 400, bad},
        {kPost, "/time/timezone?timezone=", 400, bad},
        {kPost, "/time/timezone", 400, bad},
        {{"-X", "DELETE"}, "/time", 405, "{\"error\":\"Method Not Allowed\"}\n"},
        {{}, "/time/timestamp", 405, "{\"error\":\"Method Not Allowed\"}\n"},
        {kPost, "/time/tzlist", 405, "{\"error\":\"Method Not Allowed\"}\n"},
    });
    EXPECT_TRUE(sim_->wait_for("[HttpTime] \x1b[0mError parsing timestamp: 2026-03-01T10:20:30\r\n", 5s, mark))
        << sim_->output().substr(mark);
    // The clock was set to 09:20:30 UTC: in New York that is 04:20:30 and a few seconds.
    const std::string now = api("/time").body;
    EXPECT_TRUE(std::regex_match(now, std::regex(R"(\{"timestamp":"2026-03-01T04:2[0-9]:[0-9]{2}-05:00"\}\n)"))) << now;
    const Reply pre = api("/time", {"-X", "OPTIONS"});
    EXPECT_NE(pre.headers.find("Access-Control-Allow-Methods: GET\r\n"), std::string::npos) << pre.headers;

    // The list: every zone in the database's order, no line feed at the end.
    const Reply list = api("/time/tzlist");
    ASSERT_EQ(list.status, 200);
    ASSERT_FALSE(list.body.empty());
    EXPECT_EQ(list.body.back(), '}');
    cJSON* root = cJSON_Parse(list.body.c_str());
    ASSERT_NE(root, nullptr) << list.body;
    const cJSON* zones = cJSON_GetObjectItem(root, "list");
    ASSERT_GT(cJSON_GetArraySize(zones), 100);
    EXPECT_NE(list.body.find("{\"name\":\"New York\",\"offset\":\"-05:00\",\"abbr\":\"EST\"}"), std::string::npos);
    std::vector<std::string> names;
    size_t longest = 0;
    for(const cJSON* z = zones->child; z; z = z->next) {
        names.push_back(cJSON_GetObjectItem(z, "name")->valuestring);
        longest = std::max(longest, names.back().size());
    }
    cJSON_Delete(root);
    // Every zone of the list can be chosen, the longest name too; one character more names none.
    for(const std::string& name : names) {
        SCOPED_TRACE(name);
        std::string query;
        for(char c : name) {
            char hex[4];
            snprintf(hex, sizeof(hex), "%%%02X", static_cast<unsigned char>(c));
            query += isalnum(static_cast<unsigned char>(c)) ? std::string(1, c) : std::string(hex);
        }
        ASSERT_EQ(api("/time/timezone?timezone=" + query, kPost).body, ok);
        const std::string zone = api("/time/timezone").body;
        EXPECT_EQ(zone.rfind("{\"name\":\"" + name + "\",\"offset\":\"", 0), 0U) << zone;
    }
    EXPECT_EQ(api("/time/timezone?timezone=" + std::string(longest + 1, 'A'), kPost).body, bad);
    EXPECT_EQ(api("/time/timezone?timezone=New%20York", kPost).body, ok);
}

TEST_F(HttpApiDeviceTest, ScreenFramesAsBase64) {
    panel_test::Stream control;
    ASSERT_TRUE(control.connect_unix(dir_ + "/control.sock"));
    const std::string wrong = "{\"error\":\"Wrong display\"}\n";
    expect_rows({
        {{}, "/screen", 400, wrong},
        {{}, "/screen?display=", 400, wrong},
        {{}, "/screen?display=2", 400, wrong},
        {{}, "/screen?display=01", 400, wrong},
        {{}, "/screen?display=a", 400, wrong},
        {kPost, "/screen?display=0", 405, "{\"error\":\"Method Not Allowed\"}\n"},
    });
    const Reply front = api("/screen?display=0");
    EXPECT_EQ(front.status, 200);
    EXPECT_NE(front.headers.find("Content-Type: image/bmp\r\n"), std::string::npos) << front.headers;
    EXPECT_NE(front.headers.find("Access-Control-Allow-Origin: *\r\n"), std::string::npos) << front.headers;
    EXPECT_EQ(front.body.size(), 4U * 3456 / 3);
    const Reply back = api("/screen?display=1");
    EXPECT_EQ(back.status, 200);
    EXPECT_EQ(back.body.size(), 4U * ((6400 + 2) / 3));

    // The frames are the displays' own: once the back display shows something, the API's copy
    // matches the controller's memory read through the control socket (which keeps the first
    // pixel of a byte in the high nibble, the API in the low one), and the front copy has its lit
    // pixels where the LED chain has them.
    const auto control_frame = [&](const char* display) {
        const std::string answer = control.ask(std::string("frame ") + display);
        std::string bytes;
        for(size_t i = 3; i + 1 < answer.size(); i += 2)
            bytes.push_back(static_cast<char>(std::stoi(answer.substr(i, 2), nullptr, 16)));
        return bytes;
    };
    const auto swapped_nibbles = [](std::string bytes) {
        for(char& byte : bytes) {
            const auto b = static_cast<uint8_t>(byte);
            byte = static_cast<char>(static_cast<uint8_t>((b << 4) | (b >> 4)));
        }
        return bytes;
    };
    // A text on both displays, whatever the running application shows.
    panel_test::Stream shell;
    ASSERT_TRUE(shell.connect_tcp(kUsb, sim_->host_port(23)));
    ASSERT_TRUE(shell.wait_for(">: "));
    ASSERT_TRUE(shell.send_text("loader open Message Frames\r"));
    ASSERT_TRUE(shell.wait_for(">: "));
    // The back display is lit from the start (the status bar's column), so the text is there once
    // the front shows it; then both API copies match what the controllers hold.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::string controller, api_back, api_front, chain;
    size_t differing = 0;
    for(;;) {
        controller = control_frame("back");
        api_back = swapped_nibbles(decode_base64(api("/screen?display=1").body));
        api_front = decode_base64(api("/screen?display=0").body);
        chain = control_frame("front");
        ASSERT_EQ(api_front.size(), 3456U);
        ASSERT_EQ(chain.size(), 3456U);
        differing = 0;
        for(size_t i = 0; i < api_front.size(); i++) differing += (api_front[i] != 0) != (chain[i] != 0);
        const bool lit = chain.find_first_not_of('\0') != std::string::npos;
        if(lit && api_back == controller && differing == 0) break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline)
            << "front lit: " << lit << ", API copy of the back (" << api_back.size()
            << " bytes) matches: " << (api_back == controller) << ", front pixels differing: " << differing;
        std::this_thread::sleep_for(100ms);
    }
}

TEST_F(HttpApiDeviceTest, FocusTimerSnapshotAndProfiles) {
    const std::string ok = "{\"result\":\"OK\"}\n";
    const std::string bad_slot = "{\"error\":\"Invalid profile slot name\"}\n";
    // A session paused at a known time: the clock is set first, the snapshot is of that moment.
    ASSERT_EQ(api("/time/timestamp?timestamp=2026-03-01T10:00:00Z", kPost).body, ok);
    const std::string paused =
        R"({"snapshot":{"type":"SIMPLE","card_id":"0a1b2c3d-4e5f-6789-abcd-ef0123456789","is_paused":true,"time_left_ms":90000,"quil_bex_settings":{"theme":"kivo","show_work_phase_only":false,"trigger_smart_home":false}},"snapshot_timestamp_ms":1772359200000})";
    const std::string older =
        R"({"snapshot":{"type":"INFINITE","card_id":"0a1b2c3d-4e5f-6789-abcd-ef0123456789","is_paused":false,"quil_bex_settings":{"theme":"kivo","show_work_phase_only":false,"trigger_smart_home":false}},"snapshot_timestamp_ms":1772359100000})";
    const std::string profile =
        R"({"sort_order":7,"title":"%s %d","id":"0a1b2c3d-4e5f-6789-abcd-ef0123456789","timer_settings":{"type":"SIMPLE","total_time_ms":600000},"quil_bex_settings":{"theme":"","show_work_phase_only":true,"trigger_smart_home":false},"profile_timestamp_ms":1772359200000})";
    expect_rows({
        {with_body("PUT", "{"), "/kivo/snapshot", 400, "{\"error\":\"Failed to parse snapshot\"}\n"},
        {with_body("PUT", R"({"snapshot":{"type":"BOGUS"}})"), "/kivo/snapshot", 400,
         "{\"error\":\"Failed to parse snapshot\"}\n"},
        {with_body("PUT", paused), "/kivo/snapshot", 200, ok},
        // Older than the timer's own: accepted by the API, ignored by the timer.
        {with_body("PUT", older), "/kivo/snapshot", 200, ok},
        {{"-X", "POST"}, "/kivo/snapshot", 405, "{\"error\":\"Method Not Allowed\"}\n"},
        {{}, "/kivo/profiles/KIVO", 400, bad_slot},
        {{}, "/kivo/profiles", 400, bad_slot},
        {{}, "/kivo/profiles/", 400, bad_slot},
        {{}, "/kivo/profiles/other", 400, bad_slot},
        {with_body("PUT", profile), "/kivo/profiles/Custom", 400, bad_slot},
        {with_body("PUT", "[]"), "/kivo/profiles/custom", 400, "{\"error\":\"Failed to parse profile\"}\n"},
        {with_body("PUT", profile), "/kivo/profiles/custom", 200, ok},
        {{"-X", "DELETE"}, "/kivo/profiles/custom", 405, "{\"error\":\"Method Not Allowed\"}\n"},
    });
    // The timer took the paused session (its own was none) and kept it against the older one; the
    // snapshot row takes whatever follows its name.
    for(const char* path : {"/kivo/snapshot", "/kivo/snapshot/anything"}) {
        const Reply r = api(path);
        EXPECT_EQ(r.status, 200);
        EXPECT_NE(r.body.find("\"type\":\"SIMPLE\""), std::string::npos) << r.body;
        EXPECT_NE(r.body.find("\"is_paused\":true"), std::string::npos) << r.body;
        EXPECT_NE(r.body.back(), '\n');
    }
    // Bodies go out as serialized, never as a format: "%s %d" comes back as it was sent.
    const Reply custom = api("/kivo/profiles/custom");
    EXPECT_EQ(custom.status, 200);
    EXPECT_EQ(custom.body, profile);
    const Reply kivo = api("/kivo/profiles/kivo");
    EXPECT_EQ(kivo.status, 200);
    EXPECT_EQ(kivo.body.rfind("{\"sort_order\":", 0), 0U) << kivo.body;
    EXPECT_NE(kivo.body.find("\"title\":\"KIVO\""), std::string::npos) << kivo.body;
    // No sub-row serves the module's own path: declined, and the static folder takes GET only.
    EXPECT_EQ(api("/kivo", with_body("PUT", "{}")).status, 405);

    // A title longer than its 128 bytes is cut before the character that does not fit whole: "t"
    // and two-byte characters put the 128th byte inside one
    std::string title = "t";
    while(title.size() < 200) title += "\xC3\xA9";
    const std::string long_title =
        R"({"sort_order":7,"title":")" + title +
        R"(","id":"0a1b2c3d-4e5f-6789-abcd-ef0123456789","timer_settings":{"type":"SIMPLE","total_time_ms":600000},"quil_bex_settings":{"theme":"","show_work_phase_only":true,"trigger_smart_home":false},"profile_timestamp_ms":1772359300000})";
    ASSERT_EQ(api("/kivo/profiles/custom", with_body("PUT", long_title)).status, 200);
    const Reply cut = api("/kivo/profiles/custom");
    EXPECT_NE(cut.body.find("\"title\":\"" + title.substr(0, 127) + "\","), std::string::npos) << cut.body;
}

TEST_F(HttpApiDeviceTest, SmartHomeSwitchAndPairing) {
    const std::string unavailable = "{\"error\":\"Smart home unavailable\"}\n";
    const std::string bad = "{\"error\":\"Bad Request\"}\n";
    const std::string ok = "{\"result\":\"OK\"}\n";
    // The co-processor's Matter side starts with the switch off and no fabric; the switch follows
    // what it reports, so a change shows once it has answered.
    panel_test::Stream control;
    ASSERT_TRUE(control.connect_unix(dir_ + "/control.sock"));
    ASSERT_TRUE(panel_test::answer_becomes(control, "matter status", "backend=ready"));
    const auto switch_becomes = [](const std::string& body) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while(api("/smart_home/switch").body != body && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(50ms);
        }
        return api("/smart_home/switch").body;
    };
    EXPECT_EQ(switch_becomes("{\"state\":false}"), "{\"state\":false}");
    expect_rows({
        {with_body("POST", "{}"), "/smart_home/switch", 400, bad},
        {with_body("POST", "nonsense"), "/smart_home/switch", 400, bad},
        {with_body("POST", R"({"state":"on"})"), "/smart_home/switch", 400, bad},
        {with_body("POST", R"({"startup":"ON"})"), "/smart_home/switch", 503, unavailable},
        {with_body("POST", R"({"state":true,"startup":"sometimes"})"), "/smart_home/switch", 503, unavailable},
        {with_body("POST", R"({"state":true})"), "/smart_home/switch", 200, ok},
    });
    EXPECT_EQ(switch_becomes("{\"state\":true}"), "{\"state\":true}");
    expect_rows({
        {with_body("POST", R"({"state":false,"startup":"last"})"), "/smart_home/switch", 200, ok},
        {with_body("POST", R"({"startup":"toggle"})"), "/smart_home/switch", 200, ok},
        {{"-X", "DELETE"}, "/smart_home/switch", 405, "{\"error\":\"Method Not Allowed\"}\n"},
        {{}, "/smart_home/pairing", 200, "{\"fabric_count\":0,\"latest_pairing_status\":{\"value\":\"never_started\"}}"},
        {{"-X", "PUT"}, "/smart_home/pairing", 405, "{\"error\":\"Method Not Allowed\"}\n"},
        // Declined paths go on to the static folder, which takes GET only.
        {kPost, "/smart_home/pairing/more", 405, "{\"error\":\"Method Not Allowed\"}\n"},
        {kPost, "/smart_home", 405, "{\"error\":\"Method Not Allowed\"}\n"},
    });
    EXPECT_EQ(switch_becomes("{\"state\":false}"), "{\"state\":false}");
    EXPECT_TRUE(panel_test::answer_becomes(control, "matter status", "startup=2"));
    // A pairing window shows the device's own codes, as the controller knows them
    const Reply window = api("/smart_home/pairing", kPost);
    EXPECT_EQ(window.status, 200) << window.body;
    const std::string codes = control.ask("matter codes");
    const std::string manual = codes.substr(codes.find("manual=") + 7, 11);
    EXPECT_NE(window.body.find("\"manual_code\":\"" + manual + "\""), std::string::npos) << window.body << codes;
    EXPECT_NE(window.body.find("\"qr_code\":\"MT:"), std::string::npos) << window.body;
    EXPECT_NE(window.body.find("\"available_until\""), std::string::npos) << window.body;
    // A co-processor that stops answering makes the window request unavailable
    EXPECT_EQ(control.ask("matter silent on"), "OK");
    EXPECT_EQ(api("/smart_home/pairing", kPost).status, 503);
    EXPECT_EQ(control.ask("matter silent off"), "OK");
    const Reply pre = api("/smart_home/pairing", {"-X", "OPTIONS"});
    EXPECT_NE(pre.headers.find("Access-Control-Allow-Methods: GET, POST, DELETE\r\n"), std::string::npos) << pre.headers;
}

TEST_F(HttpApiDeviceTest, AnUnknownStartUpNameChangesNoState) {
    panel_test::Stream control;
    ASSERT_TRUE(control.connect_unix(dir_ + "/control.sock"));
    ASSERT_TRUE(panel_test::answer_becomes(control, "matter status", "backend=ready"));
    EXPECT_EQ(api("/smart_home/switch", with_body("POST", R"({"startup":"on"})")).status, 200);
    ASSERT_TRUE(panel_test::answer_becomes(control, "matter status", "startup=1"));
    const std::string before = control.ask("matter status");
    EXPECT_EQ(api("/smart_home/switch", with_body("POST", R"({"state":true,"startup":"sometimes"})")).status, 503);
    // A request after it reaches the co-processor: the refused one sent nothing before it
    EXPECT_EQ(api("/smart_home/switch", with_body("POST", R"({"startup":"toggle"})")).status, 200);
    ASSERT_TRUE(panel_test::answer_becomes(control, "matter status", "startup=2"));
    EXPECT_EQ(before.find("switch=on"), std::string::npos) << before;
    EXPECT_EQ(control.ask("matter status").find("switch=on"), std::string::npos);
}

TEST_F(HttpApiDeviceTest, EachRequestGetsOneReplyOnAKeptConnection) {
    // Requests one after another on one connection, the last asking to close: exactly one reply
    // each, in order, and nothing after the last.
    const std::vector<std::string> requests = {
        "GET /api/name HTTP/1.1\r\nHost: d\r\n\r\n",
        "POST /api/input?key=right HTTP/1.1\r\nHost: d\r\nContent-Length: 0\r\n\r\n",
        "GET /api/screen?display=9 HTTP/1.1\r\nHost: d\r\n\r\n",
        "POST /api/smart_home/switch HTTP/1.1\r\nHost: d\r\nContent-Length: 2\r\n\r\n{}",
        "GET /api/status/system HTTP/1.1\r\nHost: d\r\n\r\n",
        "PUT /api/kivo/snapshot HTTP/1.1\r\nHost: d\r\nContent-Length: 1\r\n\r\nx",
        "GET /api/time/timezone HTTP/1.1\r\nHost: d\r\nConnection: close\r\n\r\n",
    };
    panel_test::Stream http;
    ASSERT_TRUE(http.connect_tcp(kUsb, sim_->host_port(80)));
    std::string all;
    for(const std::string& r : requests) all += r;
    ASSERT_TRUE(http.send_text(all));
    http.ended(); // reads until the device closes
    const std::string& received = http.received();
    std::vector<int> statuses;
    for(size_t at = received.find("HTTP/1.1 "); at != std::string::npos; at = received.find("HTTP/1.1 ", at + 1))
        statuses.push_back(std::stoi(received.substr(at + 9, 3)));
    EXPECT_EQ(statuses, (std::vector<int>{200, 400, 400, 400, 200, 400, 200})) << received;
    EXPECT_EQ(received.substr(received.size() - 2), "}\n") << received;
}

} // namespace
