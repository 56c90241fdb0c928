// The kivo application on a running quilbex-sim, driven through the control socket as its owner
// would: set-up of the profile (the cycles changed, the off-grid durations kept, a theme picked,
// the smart-home switch on), then a short
// Interval session in demo mode through every flow scene, with both displays read at each phase.
#include <eventually.h>
#include <sim_panel_test_client.h>
#include <sim_process.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using quilbex_test::SimProcess;
namespace fs = std::filesystem;

// Interval, 20 s of work and rest (not on the set-up list's 5-minute grid), 3 cycles, demo mode.
const std::string kKivoSlot =
    R"({"version":1,"values":{"profile":{"app_config":{"theme_name":"kivo","is_smart_home_enabled":false,"is_show_work_only_enabled":false},"timer_config":{"type":"INTERVAL","interval_work_ms":20000,"interval_rest_ms":20000,"interval_work_cycles_count":3,"is_autostart_enabled":false},"metadata":{"sort_order":-1,"title":"KIVO","id":"00000000-0000-0000-0000-000000000000"},"timestamp_ms":"1735689600000"},"is_demo_mode_enabled":true}})";

// Simple, 20 s, demo mode.
const std::string kSimpleSlot =
    R"({"version":1,"values":{"profile":{"app_config":{"theme_name":"kivo","is_smart_home_enabled":false,"is_show_work_only_enabled":false},"timer_config":{"type":"SIMPLE","total_time_ms":20000},"metadata":{"sort_order":-1,"title":"KIVO","id":"00000000-0000-0000-0000-000000000000"},"timestamp_ms":"1735689600000"},"is_demo_mode_enabled":true}})";

// A paused Rest phase of an Interval session saved before the device went off.
const std::string kPausedRest =
    R"({"version":1,"values":{"snapshot":{"snapshot":{"type":"INTERVAL","card_id":"0a1b2c3d-4e5f-6789-abcd-ef0123456789","is_paused":true,"current_interval":1,"current_interval_time_total_ms":300000,"current_interval_time_left_ms":120000,"interval_settings":{"type":"INTERVAL","interval_work_ms":1200000,"interval_rest_ms":300000,"interval_work_cycles_count":3,"is_autostart_enabled":false},"quil_bex_settings":{"theme":"kivo","show_work_phase_only":false,"trigger_smart_home":false}},"snapshot_timestamp_ms":1735689600000}}})";

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

/** Pixels of a front frame ("frame front" answer without "OK "). */
struct Front {
    std::string hex;
    uint32_t at(int x, int y) const {
        const size_t i = size_t(y * 72 + x) * 6;
        return hex.size() >= i + 6 ? uint32_t(std::stoul(hex.substr(i, 6), nullptr, 16)) : 0xFFFFFFFFu;
    }
    /** Pixels in the columns [x0, x1) for which `match` holds. */
    int count(const std::function<bool(uint32_t)>& match, int x0 = 0, int x1 = 72) const {
        if(hex.size() < 72 * 16 * 6) return 0;
        int n = 0;
        for(int y = 0; y < 16; y++) {
            for(int x = x0; x < x1; x++) n += match(at(x, y)) ? 1 : 0;
        }
        return n;
    }
};

std::function<bool(uint32_t)> exactly(uint32_t rgb) {
    return [rgb](uint32_t c) { return c == rgb; };
}

bool reddish(uint32_t c) {
    return (c >> 16) > 0xC0 && ((c >> 8) & 0xFF) < 0x40 && (c & 0xFF) < 0x40;
}

class KivoFlowSystem : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = SimProcess::make_temp_dir("kivo_flow");
        socket_ = dir_ + "/control.sock";
        device_ = dir_ + "/device";
    }
    void TearDown() override {
        if(sim_holder_ && sim().running()) sim().stop();
        fs::remove_all(dir_);
    }
    /** Starts once to provision the device, stops, puts a file of the focus timer, starts again. */
    void start_with_timer_file(const std::string& name, const std::string& text) {
        ASSERT_TRUE(start());
        ASSERT_TRUE(sim().wait_for("Startup complete", 30s)) << sim().output();
        ASSERT_EQ(sim().stop(), 0);
        const std::string settings_dir = device_ + "/card/ext/apps_data/kivo_timer/";
        fs::create_directories(settings_dir);
        std::ofstream(settings_dir + name, std::ios::binary) << text;
        ASSERT_TRUE(start());
        ASSERT_TRUE(control_.connect_unix(socket_));
    }
    bool start() {
        sim_holder_ = std::make_unique<SimProcess>();
        mark_ = 0;
        SimProcess::Options options;
        options.device_dir = device_;
        options.extra_args = {"--control", socket_};
        return sim().start(options);
    }
    Front front() {
        const std::string answer = control_.ask("frame front");
        return Front{answer.rfind("OK ", 0) == 0 ? answer.substr(3) : std::string()};
    }
    /** Reads front frames until `ok` holds (at most `limit`). */
    bool front_becomes(const std::function<bool(const Front&)>& ok, std::chrono::milliseconds limit = 5s) {
        return quilbex_test::eventually([&] { return ok(front()); }, limit);
    }
    std::string back_hex() {
        const std::string answer = control_.ask("frame back");
        return answer.rfind("OK ", 0) == 0 ? answer.substr(3) : std::string();
    }
    // The Start scene is built and on the front: the red logo on the left, the white menu on the
    // right (colours as drawn: full daylight). Its log line comes as it begins to build, so a key
    // sent at that line could come before the menu that takes it.
    bool start_shown() {
        return panel_test::full_daylight(control_) && front_becomes([](const Front& f) {
                   return f.count([](uint32_t c) { return (c >> 16) > 0x80 && ((c >> 8) & 0xFF) < 0x50; }, 0, 41) > 10 &&
                          f.count(exactly(0xFFFFFF), 41, 72) > 10;
               });
    }
    bool scene(const char* name, std::chrono::milliseconds limit = 10s) {
        const bool seen = sim().wait_for(std::string("[Kivo] \x1b[0mScene ") + name + "\r\n", limit, mark_);
        mark_ = sim().output().size();
        return seen;
    }
    void keys(std::initializer_list<const char*> lines) {
        for(const char* line : lines) {
            EXPECT_EQ(control_.ask(line), "OK") << line;
            std::this_thread::sleep_for(150ms); // one key after the other, as a hand does
        }
    }
    std::string settings() {
        return read_file(device_ + "/card/ext/apps_data/kivo_timer/settings_kivo.json");
    }

    std::unique_ptr<SimProcess> sim_holder_;
    SimProcess& sim() {
        return *sim_holder_;
    }
    panel_test::Stream control_;
    std::string dir_, socket_, device_;
    size_t mark_ = 0;
};

TEST_F(KivoFlowSystem, SetUpAndRunAShortIntervalSessionThroughEveryScene) {
    // The profile is put in place as the cloud would store it.
    ASSERT_NO_FATAL_FAILURE(start_with_timer_file("settings_kivo.json", kKivoSlot));
    ASSERT_TRUE(scene("Start", 30s)) << sim().output();
    // Start: the red logo on the left, the white menu on the right; the back lists both options.
    ASSERT_TRUE(start_shown()) << control_.ask("lights");
    EXPECT_NE(back_hex().find_first_not_of('0'), std::string::npos);

    // Set-up: opening and closing the timer list changes nothing.
    keys({"encoder 1", "click ok"});
    ASSERT_TRUE(scene("Setup")) << sim().output();
    keys({"click ok"});
    ASSERT_TRUE(scene("SetupTimer")) << sim().output();
    keys({"click back"});
    ASSERT_TRUE(scene("Setup")) << sim().output();
    EXPECT_EQ(settings(), kKivoSlot);
    // Cycles 3 -> 2: only the cycles change; the 20 s durations stay as they were.
    keys({"click ok"});
    ASSERT_TRUE(scene("SetupTimer")) << sim().output();
    keys({"encoder 3", "click ok", "encoder -1", "click ok", "click back"});
    ASSERT_TRUE(scene("Setup")) << sim().output();
    EXPECT_TRUE(quilbex_test::eventually(
        [&] { return settings().find("\"interval_work_cycles_count\":\t2") != std::string::npos; }, 5s))
        << settings();
    EXPECT_NE(settings().find("\"interval_work_ms\":\t20000,"), std::string::npos) << settings();
    EXPECT_NE(settings().find("\"interval_rest_ms\":\t20000,"), std::string::npos) << settings();
    // Theme: the picker starts on the profile's "kivo"; Up shows the next one, Ok takes it.
    keys({"encoder 1", "click ok"});
    ASSERT_TRUE(scene("SetupTheme")) << sim().output();
    keys({"encoder 1", "click ok"});
    ASSERT_TRUE(scene("Setup")) << sim().output();
    EXPECT_TRUE(
        quilbex_test::eventually([&] { return settings().find("\"theme_name\":\t\"ember\"") != std::string::npos; }, 5s))
        << settings();
    // Smart home: the switch on.
    keys({"encoder 1", "click ok"});
    ASSERT_TRUE(scene("SetupSmartHome")) << sim().output();
    keys({"click ok", "encoder 1", "click ok", "click back"});
    ASSERT_TRUE(scene("Setup")) << sim().output();
    EXPECT_TRUE(quilbex_test::eventually(
        [&] { return settings().find("\"is_smart_home_enabled\":\ttrue") != std::string::npos; }, 5s))
        << settings();
    EXPECT_NE(settings().find("\"interval_work_cycles_count\":\t2"), std::string::npos) << settings();
    keys({"click back"});
    ASSERT_TRUE(scene("Start")) << sim().output();
    ASSERT_TRUE(start_shown());

    // Start: the Overview shows both durations, flashing red and green, then the Timer runs.
    keys({"click start"});
    ASSERT_TRUE(scene("Overview")) << sim().output();
    EXPECT_TRUE(front_becomes(
        [](const Front& f) { return f.count(exactly(0xFF0000), 0, 36) > 5 && f.count(exactly(0x13F562), 36, 72) > 5; },
        3s));
    ASSERT_TRUE(sim().wait_for("[KivoTimer] \x1b[0mStarted", 10s, mark_)) << sim().output();

    // First Work phase ends: Progress, then Next with the green arrow and "REST".
    ASSERT_TRUE(scene("Progress", 30s)) << sim().output();
    EXPECT_TRUE(front_becomes([](const Front& f) { return f.count(exactly(0xFFFFFF)) > 10; }, 2s));
    ASSERT_TRUE(scene("Next")) << sim().output();
    EXPECT_TRUE(front_becomes([](const Front& f) { return f.count(exactly(0x0AE974)) > 8; }));
    keys({"click start"});
    ASSERT_TRUE(sim().wait_for("[KivoTimer] \x1b[0mResumed", 10s, mark_)) << sim().output();

    // The Rest ends: Progress and Next with the red arrow and "KIVO".
    ASSERT_TRUE(scene("Progress", 30s)) << sim().output();
    ASSERT_TRUE(scene("Next")) << sim().output();
    EXPECT_TRUE(front_becomes([](const Front& f) { return f.count(exactly(0xFF3C4A)) > 8; }));
    keys({"click start"});

    // The last Work phase ends the session: Ending with its red elements, then Finish with the tick.
    ASSERT_TRUE(scene("Ending", 30s)) << sim().output();
    EXPECT_TRUE(front_becomes([](const Front& f) { return f.count(reddish) > 20; }));
    ASSERT_TRUE(scene("Finish", 15s)) << sim().output();
    EXPECT_TRUE(front_becomes([](const Front& f) { return f.count(exactly(0xFF0000)) >= 6; }));
    keys({"click back"});
    ASSERT_TRUE(sim().wait_for("[KivoTimer] \x1b[0mFinalized", 10s, mark_)) << sim().output();
    ASSERT_TRUE(scene("Start")) << sim().output();
    // The whole way, in order, with no scene left out.
    const std::string out = sim().output();
    size_t at = 0;
    for(const char* name :
        {"Start", "Setup", "SetupTimer", "Setup", "SetupTimer", "Setup", "SetupTheme", "Setup", "SetupSmartHome",
         "Setup", "Start", "Overview", "Progress", "Next", "Progress", "Next", "Ending", "Finish", "Start"}) {
        at = out.find(std::string("Scene ") + name + "\r\n", at);
        ASSERT_NE(at, std::string::npos) << name << "\n" << out;
        at += 1;
    }
    EXPECT_EQ(sim().stop(), 0);
}

TEST_F(KivoFlowSystem, ASimpleSessionGoesStraightToTheTimerAndEndsOnTheFinishScene) {
    ASSERT_NO_FATAL_FAILURE(start_with_timer_file("settings_kivo.json", kSimpleSlot));
    ASSERT_TRUE(scene("Start", 30s)) << sim().output();
    ASSERT_TRUE(start_shown());
    keys({"click start"});
    ASSERT_TRUE(sim().wait_for("[KivoTimer] \x1b[0mStarted", 10s, mark_)) << sim().output();
    ASSERT_TRUE(scene("Finish", 30s)) << sim().output();
    // No Overview and no Ending on the way: those are the Interval mode's.
    const std::string out = sim().output();
    EXPECT_EQ(out.find("Scene Overview"), std::string::npos) << out;
    EXPECT_EQ(out.find("Scene Ending"), std::string::npos) << out;
    // Start leaves the end screen and finalizes the session.
    keys({"click start"});
    ASSERT_TRUE(sim().wait_for("[KivoTimer] \x1b[0mFinalized", 10s, mark_)) << sim().output();
    ASSERT_TRUE(scene("Start")) << sim().output();
    EXPECT_EQ(sim().stop(), 0);
}

TEST_F(KivoFlowSystem, ASessionTheTimerBringsBackIsShownThroughTheShowTimerScene) {
    ASSERT_NO_FATAL_FAILURE(start_with_timer_file("state.json", kPausedRest));
    // The saved session comes back: the timer asks the application to show it.
    ASSERT_TRUE(scene("ShowTimer", 30s)) << sim().output();
    ASSERT_TRUE(sim().wait_for("Showing the timer", 10s)) << sim().output();
    // ShowTimer gave way to the Timer scene at once: the paused session shows, the home does not.
    ASSERT_TRUE(panel_test::full_daylight(control_)) << control_.ask("lights");
    EXPECT_TRUE(front_becomes([](const Front& f) { return f.count(exactly(0xFFFFFF)) > 10; }));
    EXPECT_EQ(sim().output().find("Scene Start", mark_), std::string::npos) << sim().output();
    EXPECT_EQ(sim().stop(), 0);
}

} // namespace
