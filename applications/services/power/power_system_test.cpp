// The "power" command on the running device: the charger, battery and USB PD state it reports,
// what it changes, the USB cable pulled and put back through the control socket, switching off
// and reboots.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "property_lines.h"
#include "sim_panel_test_client.h"
#include "sim_process.h"

namespace {

using namespace std::chrono_literals;
using panel_test::Stream;
using quilbex_test::SimProcess;

constexpr const char* kUsb = "127.0.2.1";

class PowerSystem : public ::testing::Test {
protected:
    SimProcess sim;
    Stream control;
    Stream shell;
    std::string socket_path;

    void SetUp() override {
        const std::string dir = SimProcess::make_temp_dir("power_system");
        socket_path = dir + "/control.sock";
        SimProcess::Options options;
        options.extra_args = {"--control", socket_path};
        ASSERT_TRUE(sim.start(options));
        ASSERT_TRUE(sim.wait_for("Startup complete", 30s)) << sim.output();
        ASSERT_TRUE(control.connect_unix(socket_path));
        connect_shell();
    }

    void connect_shell() {
        ASSERT_TRUE(shell.connect_tcp(kUsb, sim.host_port(23)));
        ASSERT_TRUE(shell.wait_for(">: ")) << shell.received();
    }

    // One command and what it printed up to the next prompt.
    std::string run(const std::string& command, std::chrono::milliseconds timeout = 10s) {
        const size_t start = shell.received().size();
        if(!shell.send_text(command + "\r\n")) return "<not sent>";
        if(!shell.wait_for("\r\n>: ", timeout)) return "<no prompt> " + shell.received().substr(start);
        return shell.received().substr(start);
    }

    static std::string value(const std::string& output, const std::string& key) {
        return quilbex_test::property_value(output, key);
    }
    // Polls a command until the property has the value (the poll runs once a second).
    bool wait_value(const std::string& command, const std::string& key, const std::string& expected,
                    std::chrono::seconds timeout = 10s) {
        return quilbex_test::wait_property([&] { return run(command); }, key, expected, timeout);
    }
};

TEST_F(PowerSystem, CommandsReportAndChangeTheChargerBatteryAndPd) {
    // The cable is plugged: the sink negotiates 5 V, then 9 V with the source
    ASSERT_TRUE(sim.wait_for("USB PD Mode: 9.000V 3.000A", 20s)) << sim.output();
    std::string pd = run("power pd_info");
    EXPECT_EQ(value(pd, "PD.cc_line"), "1");
    EXPECT_EQ(value(pd, "PD.passive_current_limit"), "3000 mA");
    EXPECT_EQ(value(pd, "PD.voltage"), "9000 mV");
    EXPECT_EQ(value(pd, "PD.current"), "3000 mA");
    EXPECT_EQ(value(pd, "PD.mode_id"), "2");
    EXPECT_EQ(value(pd, "PD.capabilities_number"), "2");
    EXPECT_EQ(value(pd, "PD.cap_1"), "FIX 5000 mV 3000 mA");
    EXPECT_EQ(value(pd, "PD.cap_2"), "FIX 9000 mV 3000 mA");

    ASSERT_TRUE(wait_value("power info", "USB.voltage", "9000 mV"));
    std::string info = run("power info");
    EXPECT_EQ(value(info, "state"), "charging");
    EXPECT_EQ(value(info, "USB.current_limit"), "3000 mA");
    EXPECT_EQ(value(info, "charger.enabled"), "1");
    EXPECT_EQ(value(info, "charger.level_limit"), "100%");
    EXPECT_EQ(value(info, "charger.current_limit"), "1500 mA");
    EXPECT_EQ(value(info, "charger.fault_raw"), "00, 00");
    EXPECT_TRUE(std::regex_match(value(info, "BAT.level"), std::regex("(5[5-9]|6[0-5])%"))) << info;
    EXPECT_TRUE(std::regex_match(value(info, "BAT.NTC"), std::regex("2[45]\\.[0-9]C"))) << info;
    EXPECT_TRUE(std::regex_match(value(info, "BAT.current"), std::regex("[1-9][0-9]* mA"))) << info;
    EXPECT_EQ(value(info, "charger.fault.THERM_SHUT"), "0");

    // Bad arguments print the usage and change nothing
    EXPECT_NE(run("power ch 2").find("usage: power ch <1|0>"), std::string::npos);
    EXPECT_NE(run("power ch x").find("usage: power ch <1|0>"), std::string::npos);
    const std::string limit = run("power ch_limit 40");
    EXPECT_NE(
        limit.find("usage: power ch_limit <percentage>\r\n    percentage: 50..100 (enable debug to extend range)"),
        std::string::npos)
        << limit;
    EXPECT_NE(run("power ch_current 1501").find("usage: power ch_current <ma>"), std::string::npos);
    EXPECT_NE(run("power pd_set 0").find("usage: power pd_set <mv>"), std::string::npos);
    EXPECT_NE(run("power pd_set 20001").find("usage: power pd_set <mv>"), std::string::npos);
    EXPECT_NE(run("power boot").find("usage: power boot <u5|917>"), std::string::npos);
    EXPECT_NE(run("power reboot now").find("usage: power reboot <sw|hw|u5|917>"), std::string::npos);
    EXPECT_NE(run("power").find("\tpd_set\t - Request USB PD profile\r\n"), std::string::npos);
    EXPECT_EQ(run("power pd_list").find("Usage:"), std::string::npos);
    info = run("power info");
    EXPECT_EQ(value(info, "charger.level_limit"), "100%");
    EXPECT_EQ(value(info, "charger.enabled"), "1");

    // Charging off and on, the limit and the current
    run("power ch 0");
    EXPECT_TRUE(wait_value("power info", "charger.enabled", "0")); // the snapshot of the next poll
    ASSERT_TRUE(wait_value("power info", "state", "discharging"));
    run("power ch 1");
    ASSERT_TRUE(wait_value("power info", "state", "charging"));
    run("power ch_limit 80");
    run("power ch_current 1000");
    ASSERT_TRUE(wait_value("power info", "charger.level_limit", "80%"));
    // Each change shows in the snapshot of the poll after it: the limit's may come first.
    EXPECT_TRUE(wait_value("power info", "charger.current_limit", "1000 mA"));
    // A voltage no capability has: the command returns at once, the contract stays
    EXPECT_EQ(run("power pd_set 12000", 3s).find("<no prompt>"), std::string::npos);
    EXPECT_EQ(value(run("power pd_info"), "PD.voltage"), "9000 mV");

    // The cable pulled: on battery, the sink detached; put back: charging at 9 V again
    size_t mark = sim.output().size();
    EXPECT_EQ(control.ask("usb unplug"), "OK unplugged");
    ASSERT_TRUE(wait_value("power info", "state", "discharging"));
    info = run("power info");
    EXPECT_EQ(value(info, "USB.voltage"), "0 mV");
    EXPECT_TRUE(std::regex_match(value(info, "BAT.current"), std::regex("-[1-9][0-9]* mA"))) << info;
    ASSERT_TRUE(wait_value("power pd_info", "PD.cc_line", "0"));
    pd = run("power pd_info");
    EXPECT_EQ(value(pd, "PD.voltage"), "5000 mV");
    EXPECT_EQ(value(pd, "PD.current"), "500 mA");
    EXPECT_EQ(control.ask("usb plug"), "OK plugged");
    ASSERT_TRUE(sim.wait_for("USB PD Mode: 9.000V 3.000A", 20s, mark)) << sim.output();
    ASSERT_TRUE(wait_value("power info", "state", "charging"));
    EXPECT_EQ(sim.output().find("[CRASH]"), std::string::npos) << sim.output();
}

TEST_F(PowerSystem, OffWaitsForTheCableThenTheDeviceSwitchesOff) {
    ASSERT_TRUE(shell.send_text("power off\r\n"));
    ASSERT_TRUE(shell.wait_for("Disconnect USB for shutdown", 10s)) << shell.received();
    std::this_thread::sleep_for(2500ms);
    EXPECT_TRUE(sim.running()) << "USB power keeps it on";
    EXPECT_EQ(control.ask("usb unplug"), "OK unplugged");
    const std::optional<int> status = sim.wait_exit(20s);
    ASSERT_TRUE(status.has_value()) << sim.output();
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(sim.output().find("[CRASH]"), std::string::npos) << sim.output();
}

TEST_F(PowerSystem, RebootsRestartTheProgramInPlace) {
    const pid_t pid = sim.pid();
    for(const char* mode : {"power reboot", "power reboot hw"}) {
        const size_t mark = sim.output().size();
        ASSERT_TRUE(shell.send_text(std::string(mode) + "\r\n"));
        ASSERT_TRUE(sim.wait_for("Startup complete", 30s, mark)) << mode << ": " << sim.output().substr(mark);
        EXPECT_EQ(sim.pid(), pid) << mode;
        EXPECT_TRUE(sim.running());
        connect_shell();
    }
    // The co-processor alone: the call returns, the device runs on
    EXPECT_EQ(run("power reboot 917").find("<no prompt>"), std::string::npos);
    EXPECT_TRUE(sim.running());
    EXPECT_EQ(sim.output().find("Should never happen"), std::string::npos) << sim.output();
}

} // namespace
