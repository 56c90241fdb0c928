// The control socket's keys, encoder, switch and status lights through the co-processor link of a
// running quilbex-sim: what the input service publishes is read with the shell's "input dump".
#include "sim_panel_test_client.h"
#include "sim_process.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace {

using panel_test::Clock;
using panel_test::Stream;
using quilbex_test::SimProcess;

class PanelLinkSystem : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = SimProcess::make_temp_dir("quilbex-panel-link");
        ASSERT_FALSE(dir_.empty());
        SimProcess::Options options;
        options.extra_args = {"--control", dir_ + "/control"};
        ASSERT_TRUE(sim_.start(options));
        ASSERT_TRUE(sim_.wait_for("Startup complete")) << sim_.output() << sim_.error_output();
        ASSERT_TRUE(control_.connect_unix(dir_ + "/control"));
        // The link comes up after the handshake
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        std::string link;
        while((link = control_.ask("link")) != "OK up" && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_EQ(link, "OK up") << sim_.output();
        ASSERT_TRUE(shell_.connect_tcp("127.0.2.1", sim_.host_port(23)));
        ASSERT_TRUE(shell_.wait_for(">: ")) << shell_.received();
    }
    void TearDown() override {
        if(sim_.running()) sim_.stop();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // Waits for the dump lines of `key`, in this order.
    void expect_events(const std::string& key, std::initializer_list<const char*> types) {
        for(const char* type : types) {
            const std::string line = "key: " + key + " type: " + type + "\r\n";
            EXPECT_TRUE(shell_.wait_for(line)) << line << "\n" << shell_.received();
        }
    }

    SimProcess sim_;
    Stream control_;
    Stream shell_;
    std::string dir_;
};

TEST_F(PanelLinkSystem, KeysEncoderAndSwitchReachTheInputService) {
    ASSERT_TRUE(shell_.send_text("input dump\r"));
    ASSERT_TRUE(shell_.wait_for("Press CTRL+C to stop")) << shell_.received();

    EXPECT_EQ(panel_test::ask_input(control_, "click ok"), "OK");
    expect_events("InputKeyOk", {"InputTypePress", "InputTypeShort", "InputTypeRelease"});
    EXPECT_EQ(control_.ask("encoder -1"), "OK");
    expect_events("InputKeyDown", {"InputTypePress", "InputTypeShort", "InputTypeRelease"});
    EXPECT_EQ(control_.ask("encoder 1"), "OK");
    expect_events("InputKeyUp", {"InputTypePress", "InputTypeShort", "InputTypeRelease"});
    EXPECT_EQ(control_.ask("switch"), "OK kivo"); // where the factory left it
    EXPECT_EQ(control_.ask("switch apps"), "OK");
    expect_events("InputKeyApps", {"InputTypePress", "InputTypeShort", "InputTypeRelease"});
    EXPECT_EQ(control_.ask("switch"), "OK apps");
    // A held key: Long comes while it is down, the release follows without Short
    EXPECT_EQ(control_.ask("press back"), "OK");
    expect_events("InputKeyBack", {"InputTypePress", "InputTypeLong"});
    EXPECT_EQ(control_.ask("release back"), "OK");
    expect_events("InputKeyBack", {"InputTypeRelease"});
    EXPECT_EQ(control_.ask("input 00000200"), "OK"); // Start pressed, as a raw message
    expect_events("InputKeyStart", {"InputTypePress"});
    EXPECT_EQ(control_.ask("release start"), "OK");
    expect_events("InputKeyStart", {"InputTypeRelease"});
    shell_.send_text("\x03");
}

TEST_F(PanelLinkSystem, StatusLightsCommandShowsOnTheControlSocket) {
    ASSERT_TRUE(shell_.send_text("status_lights 255 0 10\r"));
    ASSERT_TRUE(shell_.wait_for(">: ")) << shell_.received();
    // The command reaches the co-processor on the link thread; wait until it has
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    std::string lights;
    while((lights = control_.ask("lights")).find("last=00010a00ffff") == std::string::npos && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(lights.rfind("OK preset=StaticColor color=ff000a alpha=255 brightness=", 0), 0u) << lights;
    EXPECT_NE(lights.find("last=00010a00ffff"), std::string::npos) << lights;
}

// The switch is a part of the device: it stays where it was put across a reboot and an external
// reset, and the co-processor reports it after every link start, so the firmware never has to
// assume a position and the control socket knows it from the start.
TEST_F(PanelLinkSystem, TheSwitchStaysWhereItWasPutAcrossResets) {
    EXPECT_EQ(sim_.count("No switch position reported"), 0u) << sim_.output();
    EXPECT_EQ(panel_test::ask_input(control_, "switch settings"), "OK");
    struct Reset {
        const char* name;
        std::function<void()> act;
    };
    const Reset resets[] = {
        {"reboot", [this] { EXPECT_EQ(control_.ask("reboot"), "OK"); }},
        {"SIGHUP", [this] { sim_.signal(SIGHUP); }},
    };
    for(const Reset& reset : resets) {
        const size_t before = sim_.output().size();
        reset.act();
        ASSERT_TRUE(sim_.wait_for("Startup complete", std::chrono::seconds(20), before)) << reset.name << sim_.output();
        Stream control;
        ASSERT_TRUE(control.connect_unix(dir_ + "/control")) << reset.name;
        EXPECT_EQ(control.ask("switch"), "OK settings") << reset.name;
        // The firmware heard the position: it does not fall back to Kivo 1.5 s after its start.
        const auto deadline = Clock::now() + std::chrono::seconds(2);
        while(Clock::now() < deadline && sim_.find("No switch position reported", before) == std::string::npos) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_EQ(sim_.find("No switch position reported", before), std::string::npos) << reset.name << sim_.output();
    }
    EXPECT_EQ(sim_.count("No switch position reported"), 0u);
}

} // namespace
