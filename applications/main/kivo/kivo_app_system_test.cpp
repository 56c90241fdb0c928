// The kivo application on a running quilbex-sim: the mode switch moves to Kivo, a short focus
// session runs through the control socket's keys (start, pause, resume, plus and minus five
// minutes), the frames of both displays and the status lights follow; a session that the timer
// brings along at start (a running saved session) shows the timer without a key.
#include <http_api_test_client.h>
#include <sim_panel_test_client.h>
#include <sim_process.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using quilbex_test::SimProcess;
namespace fs = std::filesystem;

constexpr int kFrontW = 72;
constexpr int kFrontH = 16;
constexpr int kBackW = 160;
constexpr int kBackH = 80;

// The slot "kivo" as a 30-minute Simple countdown.
const std::string kSimpleSlot =
    R"({"version":1,"values":{"profile":{"app_config":{"theme_name":"kivo","is_smart_home_enabled":false,"is_show_work_only_enabled":false},"timer_config":{"type":"SIMPLE","total_time_ms":1800000},"metadata":{"sort_order":1,"title":"KIVO","id":"00000000-0000-0000-0000-000000000000"},"timestamp_ms":"1735689600000"},"is_demo_mode_enabled":false}})";

class Frame {
public:
    explicit Frame(std::string hex, int width) : hex_(std::move(hex)), width_(width) {}
    bool empty() const {
        return hex_.empty();
    }
    // Front: 0xRRGGBB of a pixel.
    uint32_t rgb(int x, int y) const {
        return static_cast<uint32_t>(std::stoul(hex_.substr(size_t(y * width_ + x) * 6, 6), nullptr, 16));
    }
    // Back: the 4-bit grey level of a pixel (two pixels a byte, the first in the high nibble).
    int grey(int x, int y) const {
        const size_t index = size_t(y * width_ + x);
        const int byte = std::stoi(hex_.substr(index / 2 * 2, 2), nullptr, 16);
        return index % 2 ? byte & 0x0F : byte >> 4;
    }
    // Front pixels in [x0, x1) whose brightest channel is above `level`.
    int bright_front(int x0, int x1, uint32_t level = 0xA0) const {
        int n = 0;
        for(int y = 0; y < kFrontH; y++) {
            for(int x = x0; x < x1; x++) {
                const uint32_t c = rgb(x, y);
                n += std::max({c >> 16, (c >> 8) & 0xFF, c & 0xFF}) > level;
            }
        }
        return n;
    }
    // Front pixels in [x0, x1) that are white or nearly (the timer's text).
    int white_front(int x0, int x1) const {
        int n = 0;
        for(int y = 0; y < kFrontH; y++) {
            for(int x = x0; x < x1; x++) {
                const uint32_t c = rgb(x, y);
                n += (c >> 16) > 0xD0 && ((c >> 8) & 0xFF) > 0xD0 && (c & 0xFF) > 0xD0;
            }
        }
        return n;
    }
    int bright_back(int level = 12) const {
        int n = 0;
        for(int y = 0; y < kBackH; y++) {
            for(int x = 0; x < kBackW; x++) n += grey(x, y) >= level;
        }
        return n;
    }
    bool operator==(const Frame& other) const {
        return hex_ == other.hex_;
    }

private:
    std::string hex_;
    int width_;
};

class KivoAppSystem : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = SimProcess::make_temp_dir("kivo_app_system");
        socket_ = dir_ + "/control.sock";
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    bool start() {
        SimProcess::Options options;
        options.device_dir = dir_;
        options.extra_args = {"--control", socket_};
        if(!sim_.start(options) || !sim_.wait_for("Startup complete", 30s) || !control_.connect_unix(socket_)) {
            return false;
        }
        // Keys and the switch travel over the co-processor link.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while(ask("link") != "OK up") {
            if(std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(50ms);
        }
        // A first boot greets until a key: pass it.
        if(sim_.wait_for("greeting until a key is pressed", 2s)) {
            if(panel_test::ask_input(control_, "click ok") != "OK" || !sim_.wait_for("First boot done", 10s))
                return false;
        }
        return true;
    }
    // Powers the device on once so its card exists, then off.
    void provision() {
        SimProcess first;
        SimProcess::Options options;
        options.device_dir = dir_;
        ASSERT_TRUE(first.start(options));
        ASSERT_TRUE(first.wait_for("Startup complete", 30s)) << first.output();
        ASSERT_EQ(first.stop(), 0);
    }
    void put_timer_file(const std::string& name, const std::string& text) {
        const std::string path = dir_ + "/card/ext/apps_data/kivo_timer/" + name;
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    std::string ask(const std::string& line) {
        return control_.ask(line);
    }
    Frame frame(const char* display, int width) {
        const std::string answer = ask(std::string("frame ") + display);
        return Frame(answer.rfind("OK ", 0) == 0 ? answer.substr(3) : std::string(), width);
    }
    Frame front() {
        return frame("front", kFrontW);
    }
    Frame back() {
        return frame("back", kBackW);
    }
    // Polls (host time, bounded) until the condition on a fresh frame of the display holds.
    template <typename Ok>
    bool frame_until(const char* display, int width, Ok ok, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        do {
            const Frame f = frame(display, width);
            if(!f.empty() && ok(f)) return true;
            std::this_thread::sleep_for(50ms);
        } while(std::chrono::steady_clock::now() < deadline);
        return false;
    }
    template <typename Ok>
    bool front_until(Ok ok, std::chrono::milliseconds limit = 5s) {
        return frame_until("front", kFrontW, ok, limit);
    }
    template <typename Ok>
    bool back_until(Ok ok, std::chrono::milliseconds limit = 5s) {
        return frame_until("back", kBackW, ok, limit);
    }
    // Clicks Start until the focus session begins (the first click may come before the Start
    // screen takes keys); true when it began.
    bool start_session() {
        for(int attempt = 0; attempt < 10; attempt++) {
            const size_t mark = sim_.output().size();
            if(ask("click start") != "OK") return false;
            if(logged("State change: Idle -> Work", mark, 1500ms)) return true;
        }
        return false;
    }
    // Waits for a console line that comes after `mark`.
    bool logged(const std::string& text, size_t mark, std::chrono::milliseconds limit = 10s) {
        return sim_.wait_for(text, limit, mark);
    }

    std::string dir_;
    std::string socket_;
    SimProcess sim_;
    panel_test::Stream control_;
};

TEST_F(KivoAppSystem, SwitchToKivoRunsASessionWithItsKeysOnBothDisplays) {
    provision();
    put_timer_file("settings_kivo.json", kSimpleSlot);
    ASSERT_TRUE(start()) << sim_.output();
    // Full daylight: the front matrix at full brightness, so the text reads as white.
    EXPECT_EQ(ask("light 100000"), "OK");
    // Away from Kivo and back: the switch starts the application.
    size_t mark = sim_.output().size();
    EXPECT_EQ(ask("switch apps"), "OK");
    ASSERT_TRUE(logged("Starting AppsMenu", mark)) << sim_.output();
    mark = sim_.output().size();
    EXPECT_EQ(ask("switch kivo"), "OK");
    ASSERT_TRUE(logged("Starting Kivo", mark)) << sim_.output();
    const std::string lights_idle = ask("lights");

    // Start: the session begins in Work; the front shows the indicator on the left and the time on
    // the right; the back shows the timer card (white) with the mirror.
    ASSERT_TRUE(start_session()) << sim_.output();
    EXPECT_TRUE(front_until([](const Frame& f) { return f.white_front(42, 72) > 20 && f.bright_front(0, 41) > 20; }))
        << sim_.output();
    EXPECT_TRUE(back_until([](const Frame& f) { return f.bright_back() > 2000; }));
    // The time counts down: a new picture of the label within two seconds.
    Frame before = front();
    EXPECT_TRUE(front_until([&](const Frame& f) { return !(f == before); }, 2500ms));
    // The status lights follow the phase.
    EXPECT_NE(ask("lights"), lights_idle);

    // Up: five minutes more; Down: five minutes less (the timer's own log).
    mark = sim_.output().size();
    EXPECT_EQ(ask("encoder 1"), "OK");
    EXPECT_TRUE(logged("Interval override", mark)) << sim_.output();
    mark = sim_.output().size();
    EXPECT_EQ(ask("encoder -1"), "OK");
    EXPECT_TRUE(logged("Interval override", mark)) << sim_.output();

    // Start pauses: the pause overlay ("PAUSED", white, across the middle).
    mark = sim_.output().size();
    EXPECT_EQ(ask("click start"), "OK");
    ASSERT_TRUE(logged("Paused", mark)) << sim_.output();
    EXPECT_TRUE(front_until([](const Frame& f) { return f.white_front(14, 58) > 30; })) << sim_.output();
    // Ok does not skip a Simple session; Back while paused resumes.
    mark = sim_.output().size();
    EXPECT_EQ(ask("click ok"), "OK");
    EXPECT_EQ(ask("click back"), "OK");
    ASSERT_TRUE(logged("Resumed", mark)) << sim_.output();
    EXPECT_EQ(sim_.find("Skipped", mark), std::string::npos);
    EXPECT_TRUE(front_until([](const Frame& f) { return f.white_front(42, 72) > 20 && f.white_front(14, 40) == 0; }))
        << sim_.output();

    // Back while running stops the session and returns to the Start screen: the card goes.
    EXPECT_GE(back().grey(3, 40), 6); // the white card reaches the left edge
    mark = sim_.output().size();
    EXPECT_EQ(ask("click back"), "OK");
    ASSERT_TRUE(logged("Stopped", mark)) << sim_.output();
    EXPECT_TRUE(logged("Scene Start", mark)) << sim_.output();
    EXPECT_TRUE(back_until([](const Frame& f) { return f.grey(3, 40) < 3; }));
    EXPECT_EQ(sim_.find("Cannot play", 0), std::string::npos) << sim_.output();
    EXPECT_EQ(sim_.stop(), 0);
}

// An Infinite session has no time left to show: the front (and so the back's mirror of it) shows no
// time label, through the mode and the state change that start the session.
TEST_F(KivoAppSystem, AnInfiniteSessionShowsNoTime) {
    provision();
    std::string slot = kSimpleSlot;
    const std::string simple = R"("timer_config":{"type":"SIMPLE","total_time_ms":1800000})";
    slot.replace(slot.find(simple), simple.size(), R"("timer_config":{"type":"INFINITE"})");
    put_timer_file("settings_kivo.json", slot);
    ASSERT_TRUE(start()) << sim_.output();
    EXPECT_EQ(ask("light 100000"), "OK");
    ASSERT_TRUE(start_session()) << sim_.output();
    // The indicator plays across the matrix; the back shows the timer card.
    EXPECT_TRUE(front_until([](const Frame& f) { return f.bright_front(0, 72, 0x40) > 20; })) << sim_.output();
    EXPECT_TRUE(back_until([](const Frame& f) { return f.bright_back() > 2000; }));
    // The front (which the back's card mirrors) keeps the time label hidden: no white text where
    // a Simple session shows its time, through the whole first seconds of the session.
    for(int i = 0; i < 15; i++) {
        EXPECT_EQ(front().white_front(42, 72), 0) << "a time on the front";
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(sim_.stop(), 0);
}

// With a theme of its own the Work phase shows the theme; the time shows only now and then: not
// at first, for five seconds after Up.
TEST_F(KivoAppSystem, CustomThemeShowsTheTimeOnlyNowAndThen) {
    provision();
    std::string slot = kSimpleSlot;
    slot.replace(slot.find("\"theme_name\":\"kivo\""), std::string("\"theme_name\":\"kivo\"").size(),
                 "\"theme_name\":\"ember\"");
    put_timer_file("settings_kivo.json", slot);
    ASSERT_TRUE(start()) << sim_.output();
    EXPECT_EQ(ask("light 100000"), "OK");
    ASSERT_TRUE(start_session()) << sim_.output();
    // The theme's glow on the matrix, no time text.
    EXPECT_TRUE(front_until([](const Frame& f) { return f.bright_front(0, 72, 0x60) > 20; })) << sim_.output();
    for(int i = 0; i < 5; i++) {
        EXPECT_EQ(front().white_front(42, 72), 0);
        std::this_thread::sleep_for(200ms);
    }
    // Up: the time slides in and stays for five seconds, then goes again.
    EXPECT_EQ(ask("encoder 1"), "OK");
    EXPECT_TRUE(front_until([](const Frame& f) { return f.white_front(42, 72) > 20; }, 2s)) << sim_.output();
    EXPECT_TRUE(front_until([](const Frame& f) { return f.white_front(42, 72) == 0; }, 8s)) << sim_.output();
    EXPECT_EQ(sim_.stop(), 0);
}

// A session the timer resumes at start (as one started remotely): the timer asks the application to
// show it, and the timer shows without a key.
TEST_F(KivoAppSystem, SessionTheTimerBringsShowsTheTimer) {
    provision();
    const std::string state =
        R"({"version":1,"values":{"snapshot":{"snapshot":{"type":"SIMPLE","card_id":"0a1b2c3d-4e5f-6789-abcd-ef0123456789","is_paused":false,"time_left_ms":600000,"quil_bex_settings":{"theme":"kivo","show_work_phase_only":false,"trigger_smart_home":false}},"snapshot_timestamp_ms":)" +
        std::to_string(SimProcess::device_clock_ms(dir_) - 10000) + "}}}";
    put_timer_file("state.json", state);
    ASSERT_TRUE(start()) << sim_.output();
    EXPECT_EQ(ask("light 100000"), "OK");
    ASSERT_TRUE(sim_.wait_for("Showing the timer (theme \"kivo\")", 30s)) << sim_.output();
    EXPECT_TRUE(front_until([](const Frame& f) { return f.white_front(42, 72) > 20; })) << sim_.output();
    EXPECT_TRUE(back_until([](const Frame& f) { return f.bright_back() > 2000; }));
    EXPECT_EQ(sim_.stop(), 0);
}

// A running session given through the API while the first-boot greeting holds the screen: the
// application cannot show the timer yet, and nothing waits for it. The timer's API and every other
// request answer at once; the session shows when the greeting ends.
TEST_F(KivoAppSystem, ARemoteSessionDuringTheGreetingLeavesTheServerAnswering) {
    {
        // Provisioned as a new device: no first-boot marker, so the next start greets.
        SimProcess first;
        SimProcess::Options options;
        options.device_dir = dir_;
        options.first_boot = true;
        ASSERT_TRUE(first.start(options));
        ASSERT_TRUE(first.wait_for("Startup complete", 30s)) << first.output();
        ASSERT_EQ(first.stop(), 0);
    }
    const std::string snapshot =
        R"({"snapshot":{"type":"SIMPLE","card_id":"0a1b2c3d-4e5f-6789-abcd-ef0123456789","is_paused":false,"time_left_ms":600000,"quil_bex_settings":{"theme":"kivo","show_work_phase_only":false,"trigger_smart_home":false}},"snapshot_timestamp_ms":)" +
        std::to_string(SimProcess::device_clock_ms(dir_)) + "}";
    SimProcess::Options options;
    options.device_dir = dir_;
    options.first_boot = true;
    options.extra_args = {"--control", socket_};
    ASSERT_TRUE(sim_.start(options));
    ASSERT_TRUE(sim_.wait_for("First boot: greeting until a key is pressed", 30s)) << sim_.output();
    ASSERT_TRUE(control_.connect_unix(socket_));
    constexpr const char* kUsb = "127.0.2.1";
    ASSERT_TRUE(http_api_test::wait_until_answering(kUsb, sim_.host_port(80))) << sim_.output();
    EXPECT_EQ(ask("light 100000"), "OK");

    // Each answer within a second (a timer that waited for the application took five).
    auto timed = [&](const std::string& path, const std::vector<std::string>& args) {
        const auto begin = std::chrono::steady_clock::now();
        const http_api_test::Reply r = http_api_test::curl(kUsb, sim_.host_port(80), path, args);
        const auto took = std::chrono::steady_clock::now() - begin;
        EXPECT_LT(took, 1s) << path << " took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                            << " ms";
        return r;
    };
    const size_t mark = sim_.output().size();
    EXPECT_EQ(
        timed("/api/kivo/snapshot", {"-X", "PUT", "-H", "Content-Type: application/json", "--data-binary", snapshot}).status,
        200);
    for(int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        const http_api_test::Reply r = timed("/api/kivo/snapshot", {});
        EXPECT_EQ(r.status, 200);
        EXPECT_NE(r.body.find("\"type\":\"SIMPLE\""), std::string::npos) << r.body;
        EXPECT_EQ(timed("/api/version", {}).status, 200);
    }
    // The greeting ends with a key: the application starts and shows the running session.
    EXPECT_EQ(ask("click ok"), "OK");
    ASSERT_TRUE(logged("First boot done", mark)) << sim_.output().substr(mark);
    EXPECT_TRUE(front_until([](const Frame& f) { return f.white_front(42, 72) > 20; }, 20s))
        << sim_.output().substr(mark);
    EXPECT_EQ(sim_.stop(), 0);
}

} // namespace
