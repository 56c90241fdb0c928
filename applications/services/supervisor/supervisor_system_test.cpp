// The supervisor on the running device: a critical battery set through the control socket counts
// down to the switch-off, and a card whose external volume cannot be mounted brings the repair
// screen, whose OK formats the volume and restarts the device.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "sim_panel_test_client.h"
#include "sim_process.h"

namespace {

using namespace std::chrono_literals;
using panel_test::Stream;
using quilbex_test::SimProcess;

// Whether the front picture ("frame front" answer, RGB in hex) is the warning's: its only red is
// the 8 x 8 error mark at the left edge (the applications' pictures have theirs elsewhere).
bool front_shows_the_error_mark(const std::string& answer) {
    if(answer.rfind("OK ", 0) != 0 || answer.size() != 3 + 72 * 16 * 6) return false;
    size_t red = 0;
    for(size_t at = 3, pixel = 0; at + 6 <= answer.size(); at += 6, pixel++) {
        const int r = std::stoi(answer.substr(at, 2), nullptr, 16);
        const int g = std::stoi(answer.substr(at + 2, 2), nullptr, 16);
        const int b = std::stoi(answer.substr(at + 4, 2), nullptr, 16);
        if(r < 0x40 || 2 * g >= r || 2 * b >= r) continue;
        if(pixel % 72 >= 8) return false;
        red++;
    }
    return red > 0;
}

// A device folder and control socket in a temporary folder of the case.
class SupervisorSystem : public ::testing::Test {
protected:
    void SetUp() override {
        dir = SimProcess::make_temp_dir("supervisor_system");
        socket_path = dir + "/control.sock";
        options.device_dir = dir + "/device";
        options.extra_args = {"--control", socket_path};
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string dir, socket_path;
    SimProcess::Options options;
};

TEST_F(SupervisorSystem, ACriticalBatteryCountsDownToPowerOff) {
    SimProcess sim;
    ASSERT_TRUE(sim.start(options));
    ASSERT_TRUE(sim.wait_for("Startup complete", 30s)) << sim.output();
    ASSERT_TRUE(sim.wait_for("All partitions are OK", 10s)) << sim.output();
    Stream control;
    ASSERT_TRUE(control.connect_unix(socket_path));
    // On battery power, the cell nearly empty: the power service finds the battery critical
    EXPECT_EQ(control.ask("usb unplug"), "OK unplugged");
    EXPECT_EQ(control.ask("battery level 0").rfind("OK", 0), 0u);
    // The power service's charge follows the cell through a low-pass filter (0.95 a second) once it
    // has its first reading: set before that reading the warning comes at once, set after it (a slow
    // start) the charge takes about 80 s to fall from full to the critical level.
    ASSERT_TRUE(sim.wait_for("Battery critical warning received", 120s)) << sim.output();
    const size_t warned = sim.output().find("Battery critical warning received");
    // Thirty seconds later the device switches itself off (ship mode on battery: the program ends)
    ASSERT_TRUE(sim.wait_for("Battery critical timeout reached", 40s, warned)) << sim.output().substr(warned);
    const std::optional<int> status = sim.wait_exit(20s);
    ASSERT_TRUE(status.has_value()) << sim.output().substr(warned);
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(sim.output().find("Power off failed"), std::string::npos);
}

TEST_F(SupervisorSystem, AnUnmountableCardBringsTheRepairScreen) {
    {
        SimProcess first; // provisions the device folder and its card
        ASSERT_TRUE(first.start(options));
        ASSERT_TRUE(first.wait_for("Startup complete", 30s)) << first.output();
        EXPECT_EQ(first.stop(), 0);
    }
    // The external volume's file system is gone, as on a card whose volume cannot be mounted
    const std::string card_json = options.device_dir + "/card.json";
    std::stringstream text;
    text << std::ifstream(card_json).rdbuf();
    const std::string broken =
        std::regex_replace(text.str(), std::regex("(\"ext\"\\s*:\\s*\\{\\s*\"fs_type\"\\s*:\\s*)[0-9]+"), "$010");
    ASSERT_NE(broken, text.str());
    std::ofstream(card_json, std::ios::trunc) << broken;

    SimProcess sim;
    ASSERT_TRUE(sim.start(options));
    ASSERT_TRUE(sim.wait_for("External partition not found", 30s)) << sim.output();
    ASSERT_TRUE(sim.wait_for("Startup complete", 30s)) << sim.output();
    Stream control;
    ASSERT_TRUE(control.connect_unix(socket_path));
    // The repair screen is in front of the application: the error mark shows on the LED matrix
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    bool red = false;
    while(!red && std::chrono::steady_clock::now() < deadline) {
        red = front_shows_the_error_mark(control.ask("frame front"));
        if(!red) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(red);
    // Other keys are swallowed by the repair screen; OK formats "/ext" and restarts the device
    EXPECT_EQ(panel_test::ask_input(control, "click back"), "OK");
    EXPECT_EQ(control.ask("press ok"), "OK");
    ASSERT_TRUE(sim.wait_for("Partition /ext formatted successfully", 20s)) << sim.output();
    const size_t formatted = sim.output().find("Partition /ext formatted successfully");
    ASSERT_TRUE(sim.wait_for("Rebooting...", 10s, formatted)) << sim.output().substr(formatted);
    ASSERT_TRUE(sim.wait_for("All partitions are OK", 40s, formatted)) << sim.output().substr(formatted);
    EXPECT_EQ(sim.output().find("External partition not found", formatted), std::string::npos);
    EXPECT_EQ(sim.stop(), 0);
}

} // namespace
