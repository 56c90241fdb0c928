// The update progress screen on the running device, read from both displays through the control
// socket: the download screen (title, percent, bar, the download mark and the Back hint on the
// back display) while a slow server trickles a bundle, Back aborting the download and closing the
// screen; the failure screen with its error marks for a bundle that cannot be unpacked, closed
// after four seconds so that the keys return to the application.
#include <http_api_test_client.h>
#include <sim_panel_test_client.h>
#include <sim_device_setup.h>
#include <sim_process.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <signal.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using http_api_test::curl;
using quilbex_test::SimProcess;
constexpr const char* kUsb = "127.0.2.1";
constexpr const char* kServer = "127.0.3.2";

// A front frame: 72 x 16 RGB pixels.
struct Front : panel_test::FrontFrame {
    std::string colours() const {
        std::map<uint32_t, int> seen;
        for(int y = 0; complete() && y < 16; y++) {
            for(int x = 0; x < 72; x++) seen[at(x, y)]++;
        }
        std::string text;
        char item[32];
        for(auto [c, n] : seen) {
            snprintf(item, sizeof(item), "%06x:%d ", c, n);
            text += item;
        }
        return text;
    }
    int count(int x0, int x1, int y0, int y1, const std::function<bool(uint32_t)>& pick) const {
        int n = 0;
        for(int y = y0; complete() && y < y1; y++) {
            for(int x = x0; x < x1; x++) n += pick(at(x, y));
        }
        return n;
    }
};

// Text: a grey or white (the theme's text colour on the matrix is a grey)
bool white(uint32_t c) {
    const uint32_t r = c >> 16, g = (c >> 8) & 0xFF, b = c & 0xFF;
    return r > 0x50 && r == g && g == b;
}
bool red(uint32_t c) {
    const uint32_t r = c >> 16, g = (c >> 8) & 0xFF, b = c & 0xFF;
    return r > 0x80 && g < 0x60 && b < 0x60;
}

// A back frame: 160 x 80 grey levels 0..15.
struct Back {
    std::string hex;
    bool complete() const {
        return hex.size() == 160u * 80u;
    }
    int count(int x0, int x1, int y0, int y1, const std::function<bool(int)>& pick) const {
        int n = 0;
        for(int y = y0; complete() && y < y1; y++) {
            for(int x = x0; x < x1; x++) n += pick(std::stoi(hex.substr(size_t(y * 160 + x), 1), nullptr, 16));
        }
        return n;
    }
};

std::string run(const std::string& command) {
    return quilbex_test::shell_output(command);
}

class UpdateUiSystem : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = SimProcess::make_temp_dir("quilbex-update-ui");
        ASSERT_FALSE(dir_.empty());
        device_ = dir_ + "/device";
        start_server();
        ASSERT_TRUE(quilbex_test::provision_device(device_));
        ASSERT_TRUE(quilbex_test::allow_update_sessions(device_));
        fs::create_directories(device_ + "/card/ext/apps_data/updater");
        std::ofstream(device_ + "/card/ext/apps_data/updater/settings.json")
            << R"({"version":2,"values":{"check_url":")" << base_ << R"(/directory.json"}})";

        socket_ = dir_ + "/control.sock";
        SimProcess::Options options;
        options.device_dir = device_;
        options.extra_args = {"--control", socket_};
        ASSERT_TRUE(sim_.start(options));
        ASSERT_TRUE(sim_.wait_for("Startup complete\r\n", 60s)) << sim_.output();
        ASSERT_TRUE(control_.connect_unix(socket_));
        ASSERT_TRUE(sim_.wait_for("Starting Kivo", 30s)) << sim_.output();
        ASSERT_TRUE(panel_test::full_daylight(control_)) << control_.ask("lights");
        ASSERT_TRUE(http_api_test::wait_until_answering(kUsb, sim_.host_port(80))) << sim_.output();
    }
    void TearDown() override {
        EXPECT_EQ(sim_.stop(), 0);
        if(server_pid_ > 0) {
            kill(server_pid_, SIGTERM);
            run("true"); // reaped by the shell that started it
        }
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    void start_server() {
        const std::string port_file = dir_ + "/port";
        const std::string directory = dir_ + "/directory.json";
        std::ofstream(directory) << "{}";
        server_pid_ = std::stoi(run("/usr/bin/python3 " SLOW_UPDATE_SERVER " " + std::string(kServer) + " " +
                                    port_file + " " + directory + " >/dev/null 2>&1 & echo $!"));
        for(int i = 0; i < 100 && !fs::exists(port_file); i++) std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(fs::exists(port_file));
        base_ = std::string("http://") + kServer + ":" + run("cat " + port_file);
        run("/usr/bin/python3 " QUILBEX_BUNDLE_TOOL " directory --out " + directory + " --entry 9.9.9 " + base_ +
            "/slow.tar.gz " + std::string(64, '0'));
    }
    Front front() {
        const std::string answer = control_.ask("frame front");
        return Front{{panel_test::frame_hex(answer)}};
    }
    Back back() {
        const std::string answer = control_.ask("frame back");
        return Back{panel_test::frame_hex(answer)};
    }
    http_api_test::Reply api(const std::string& path, const std::vector<std::string>& args = {}) {
        return curl(kUsb, sim_.host_port(80), path, args);
    }
    bool status_matches(const std::string& pattern, std::chrono::milliseconds limit = 30s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        do {
            if(std::regex_search(api("/api/update/status").body, std::regex(pattern))) return true;
            std::this_thread::sleep_for(100ms);
        } while(std::chrono::steady_clock::now() < deadline);
        return false;
    }
    // Polls the front frame until `pick` holds for it.
    bool front_becomes(const std::function<bool(const Front&)>& pick, std::chrono::milliseconds limit = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        do {
            if(pick(front())) return true;
            std::this_thread::sleep_for(50ms);
        } while(std::chrono::steady_clock::now() < deadline);
        return false;
    }

    std::string dir_;
    std::string device_;
    std::string socket_;
    std::string base_;
    int server_pid_ = -1;
    SimProcess sim_;
    panel_test::Stream control_;
};

TEST_F(UpdateUiSystem, DownloadScreenOnBothDisplaysAndBackAbortsIt) {
    ASSERT_EQ(api("/api/update/check", {"-X", "POST"}).status, 200);
    ASSERT_TRUE(status_matches(R"("available_version":\s*"9.9.9")"));
    ASSERT_EQ(api("/api/update/install?version=9.9.9", {"-X", "POST"}).status, 200);
    ASSERT_TRUE(status_matches(R"("action":\s*"download"[\s\S]*"received_bytes":\s*[1-9])"));
    // The front: "Downloading" and the percent in the top nine rows, a blank row, then the bar
    ASSERT_TRUE(front_becomes([](const Front& f) { return f.count(0, 72, 0, 9, white) > 30; }));
    const Front f = front();
    EXPECT_GT(f.count(56, 72, 0, 9, white), 4) << "the percent at the right";
    EXPECT_GT(f.count(0, 72, 10, 14, [](uint32_t c) { return c != 0; }), 250) << "the bar";
    EXPECT_EQ(f.count(0, 72, 9, 10, [](uint32_t c) { return c != 0; }), 0) << "the gap between the title and the bar";
    // The back: the download mark at the left of the title row, the grey hint and its Back arrow
    const Back b = back();
    ASSERT_TRUE(b.complete());
    EXPECT_GT(b.count(2, 14, 16, 38, [](int v) { return v == 15; }), 25) << "the download mark";
    EXPECT_GT(b.count(0, 160, 55, 76, [](int v) { return v >= 6 && v <= 10; }), 40) << "the grey hint and arrow";
    EXPECT_EQ(b.count(0, 160, 55, 76, [](int v) { return v == 15; }), 0) << "nothing white in the hint row";
    EXPECT_GT(b.count(2, 158, 38, 52, [](int v) { return v != 0; }), 30) << "the bar";

    // Back aborts the download and the screen closes at once
    EXPECT_EQ(control_.ask("click back"), "OK");
    EXPECT_TRUE(status_matches(R"("status":\s*"download_abort")", 10s));
    EXPECT_TRUE(status_matches(R"("event":\s*"session_stop")", 10s));
    EXPECT_TRUE(front_becomes(
        [](const Front& f) { return f.count(0, 72, 10, 14, [](uint32_t c) { return c != 0; }) < 100; }, 5s))
        << "the bar is gone";
}

TEST_F(UpdateUiSystem, FailureScreenShowsItsMarksForFourSecondsThenTheKeysAreTheApplications) {
    const std::string garbage = dir_ + "/garbage.bin";
    std::ofstream(garbage) << std::string(4000, 'g');
    const auto r = api("/api/update", {"-X", "POST", "--data-binary", "@" + garbage});
    EXPECT_EQ(r.status, 400) << r.body;
    const auto shown = std::chrono::steady_clock::now();
    // The front: the red error mark at the left, then "Update failed"
    ASSERT_TRUE(front_becomes([](const Front& f) { return f.count(0, 8, 0, 16, red) > 20; }, 3s));
    EXPECT_GT(front().count(10, 72, 0, 16, white), 20) << "the failure text " << front().colours();
    // The back: the error ring above the centre, the texts below it (the detail in grey)
    const Back b = back();
    EXPECT_GT(b.count(70, 90, 10, 40, [](int v) { return v == 15; }), 20) << "the error mark";
    EXPECT_GT(b.count(0, 160, 40, 75, [](int v) { return v >= 6 && v <= 10; }), 20) << "the grey detail";
    // Still shown after three seconds, gone after five
    std::this_thread::sleep_until(shown + 3s);
    EXPECT_GT(front().count(0, 8, 0, 16, red), 20);
    std::this_thread::sleep_until(shown + 5500ms);
    EXPECT_EQ(front().count(0, 8, 0, 16, red), 0);
    // The keys are the application's again: Start begins a focus session
    const size_t mark = sim_.output().size();
    EXPECT_EQ(control_.ask("click start"), "OK");
    EXPECT_TRUE(sim_.wait_for_regex("KivoTimer.*Started", 10s, mark).has_value()) << sim_.output().substr(mark);
}

} // namespace
