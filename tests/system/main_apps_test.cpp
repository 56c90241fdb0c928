// The main applications on a running quilbex-sim, driven through the control socket: a new device
// greets until a key other than a direction, then starts the switch position's application; and
// the switch moved through every position starts each position's application on the displays.
#include <eventually.h>
#include <sim_panel_test_client.h>
#include <sim_process.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using quilbex_test::SimProcess;

std::string frame(panel_test::Stream& control, const char* which) {
    const std::string answer = control.ask(std::string("frame ") + which);
    return answer.rfind("OK ", 0) == 0 ? answer.substr(3) : std::string();
}

bool lit(const std::string& hex) {
    return !hex.empty() && hex.find_first_not_of('0') != std::string::npos;
}

// Both displays show something (bounded: slow sanitizer builds; the outcome is the picture).
bool both_lit(panel_test::Stream& control) {
    return quilbex_test::eventually([&] { return lit(frame(control, "front")) && lit(frame(control, "back")); }, 20s);
}

class MainAppsSystem : public ::testing::Test {
protected:
    void start(bool first_boot) {
        const std::string dir = SimProcess::make_temp_dir("main_apps");
        socket_path_ = dir + "/control.sock";
        SimProcess::Options options;
        options.extra_args = {"--control", socket_path_};
        options.first_boot = first_boot;
        ASSERT_TRUE(sim_.start(options));
        ASSERT_TRUE(sim_.wait_for("Startup complete", 30s)) << sim_.output();
        ASSERT_TRUE(control_.connect_unix(socket_path_));
    }
    SimProcess sim_;
    std::string socket_path_;
    panel_test::Stream control_;
};

TEST_F(MainAppsSystem, ANewDeviceGreetsUntilAKeyThenStartsTheSwitchPositionsApplication) {
    start(true);
    ASSERT_TRUE(sim_.wait_for("First boot: greeting until a key is pressed", 30s)) << sim_.output();
    EXPECT_TRUE(both_lit(control_));
    // The desktop has asked for Kivo already; a direction does not end the greeting.
    EXPECT_EQ(control_.ask("encoder 1"), "OK");
    EXPECT_EQ(control_.ask("encoder -1"), "OK");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(sim_.find("Starting Kivo"), std::string::npos) << sim_.output();
    const size_t mark = sim_.output().size();
    EXPECT_EQ(control_.ask("click ok"), "OK");
    ASSERT_TRUE(sim_.wait_for("First boot done", 20s, mark)) << sim_.output();
    ASSERT_TRUE(sim_.wait_for("Starting Kivo", 20s, mark)) << sim_.output();
    EXPECT_TRUE(std::filesystem::exists(sim_.device_dir() + "/card/ext/apps_data/power_on/done.txt"));
    EXPECT_EQ(sim_.stop(), 0);
}

TEST_F(MainAppsSystem, EverySwitchPositionStartsItsApplication) {
    start(false);
    ASSERT_TRUE(sim_.wait_for("Starting Kivo", 30s)) << sim_.output();
    EXPECT_EQ(sim_.find("First boot"), std::string::npos) << "the marker is there: no greeting";
    struct Step {
        const char* position;
        const char* started; // the loader's line
        const char* shows; // the application's own line
    };
    const Step steps[] = {
        {"status", "Starting Kivo", nullptr},
        {"off", "Starting Software Power Off", "Turned off: the displays may sleep"},
        {"apps", "Starting AppsMenu", "Apps menu open"},
        {"settings", "Starting Settings menu", "Settings menu open"},
        {"kivo", "Starting Kivo", nullptr},
    };
    for(const Step& step : steps) {
        SCOPED_TRACE(step.position);
        const size_t mark = sim_.output().size();
        EXPECT_EQ(control_.ask(std::string("switch ") + step.position), "OK");
        ASSERT_TRUE(sim_.wait_for(step.started, 30s, mark)) << sim_.output().substr(mark);
        if(step.shows) {
            ASSERT_TRUE(sim_.wait_for(step.shows, 30s, mark)) << sim_.output().substr(mark);
        }
        if(std::string(step.position) == "off") {
            EXPECT_TRUE(quilbex_test::eventually([&] { return !lit(frame(control_, "front")); }, 20s));
        } else {
            EXPECT_TRUE(both_lit(control_)) << sim_.output().substr(mark);
        }
    }
    // The settings menu's list and one settings application, and back to the menu with its row.
    size_t mark = sim_.output().size();
    EXPECT_EQ(control_.ask("switch settings"), "OK");
    ASSERT_TRUE(sim_.wait_for("Settings menu open", 30s, mark)) << sim_.output().substr(mark);
    mark = sim_.output().size();
    EXPECT_EQ(control_.ask("click ok"), "OK");
    // The list is there before the encoder moves in it; without the debug switch, ten rows.
    ASSERT_TRUE(sim_.wait_for("10 settings listed", 20s, mark)) << sim_.output().substr(mark);
    EXPECT_EQ(control_.ask("encoder 1"), "OK");
    EXPECT_EQ(control_.ask("click ok"), "OK");
    ASSERT_TRUE(sim_.wait_for("Opening Wifi settings", 20s, mark)) << sim_.output().substr(mark);
    ASSERT_TRUE(sim_.wait_for("Not connected shown", 20s, mark)) << sim_.output().substr(mark); // no network saved
    mark = sim_.output().size();
    EXPECT_EQ(control_.ask("click back"), "OK");
    ASSERT_TRUE(sim_.wait_for("Settings menu open at wifi_settings", 20s, mark)) << sim_.output().substr(mark);
    EXPECT_EQ(sim_.stop(), 0);
}

} // namespace
