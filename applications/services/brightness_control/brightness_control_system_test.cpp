// The "display" and "light_sensor" commands on the running device, and automatic brightness
// following the light that the control socket sets (seen at the status lights).
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "sim_device_test_client.h"

namespace {

using namespace std::chrono_literals;
using panel_test::Stream;
using quilbex_test::SimProcess;

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(BrightnessSystem, CommandsAndAutomaticBrightness) {
    panel_test::RunningDevice device;
    std::string error;
    ASSERT_TRUE(device.start("brightness_system", error)) << error;
    SimProcess& sim = device.sim;
    Stream& control = device.control;
    auto run = [&](const std::string& command) { return device.run(command); };

    // A fresh board sits in office light (300 lux, level 9): the status lights at 5 + 85 x 9 / 15
    EXPECT_TRUE(panel_test::answer_becomes(control, "lights", "brightness=56")) << control.ask("lights");
    const std::string office = run("light_sensor");
    EXPECT_TRUE(std::regex_search(office, std::regex("lux  : (29[0-9]|30[0-9])\\.[0-9]{2}\r\n"))) << office;

    // Bright light: in automatic mode (the default) the status lights go to the top of their curve
    EXPECT_TRUE(panel_test::full_daylight(control)) << control.ask("lights");
    const std::string sensor = run("light_sensor");
    EXPECT_TRUE(std::regex_search(
        sensor, std::regex("data0: [1-9][0-9]*\r\ndata1: [0-9]+\r\nlux  : [1-9][0-9]*\\.[0-9]{2}\r\n")))
        << sensor;

    // Manual brightness: written to the settings file, the status lights at 5 + 85 x 0.3
    EXPECT_EQ(run("display brightness 30").find("Error"), std::string::npos);
    EXPECT_TRUE(panel_test::answer_becomes(control, "lights", "brightness=31")) << control.ask("lights");
    const std::string config_path = sim.device_dir() + "/card/ext/apps_data/brightness_control/config.json";
    // The file is written right after the outputs are set
    auto config_has = [&](const std::string& text) {
        for(int i = 0; i < 100; i++) {
            if(read_file(config_path).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    };
    EXPECT_TRUE(config_has("\"mode\":\t\"manual\"")) << read_file(config_path);
    EXPECT_TRUE(config_has("\"brightness\":\t30")) << read_file(config_path);
    run("display brightness auto");
    EXPECT_TRUE(config_has("\"mode\":\t\"auto\"")) << read_file(config_path);

    // Outputs and refusals
    EXPECT_NE(run("display brightness abc").find("Error! Unable to parse 'abc' as brightness value "), std::string::npos);
    EXPECT_NE(run("display gamma back 63 220")
                  .find("New gamma table: 0x01, 0x01, 0x02, 0x04, 0x06, 0x09, 0x0C, 0x10, 0x15, 0x1A, 0x20, 0x27, "
                        "0x2E, 0x37, 0x3F, \r\n"),
              std::string::npos);
    EXPECT_NE(run("display gamma front 1 1").find("Front display gamma setting is not implemented"), std::string::npos);
    EXPECT_NE(run("display gamma back 64 100").find("Error: maximum value is out of range"), std::string::npos);
    EXPECT_NE(run("display gamma back 10").find("Error: missing gamma value"), std::string::npos);
    EXPECT_NE(run("display gamma back 10 0").find("Error: gamma value is out of range"), std::string::npos);
    EXPECT_NE(run("display show back /ext/none.png").find("Error! File not found '/ext/none.png'"), std::string::npos);
    const std::string usage = run("display sideways");
    EXPECT_NE(usage.find("Incorect arguments\r\nUsage: display <action> <action_args>\r\nActions:\r\n"), std::string::npos)
        << usage;
    EXPECT_EQ(sim.output().find("[CRASH]"), std::string::npos) << sim.output();
}

} // namespace
