// "sl_cli" on a running quilbex-sim through the TCP shell: the co-processor stand-in's console
// answers, a long output reaches the terminal whole, "exit" on the co-processor's side returns to
// the main shell, and a second console is refused while one is open.
#include <sim_panel_test_client.h>
#include <sim_process.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using quilbex_test::SimProcess;
using namespace std::chrono_literals;

constexpr const char* kUsb = "127.0.2.1";

TEST(CliIntercomSystem, TheCoProcessorConsoleThroughTheShell) {
    SimProcess sim;
    ASSERT_TRUE(sim.start());
    ASSERT_TRUE(sim.wait_for("Startup complete\r\n")) << sim.output() << sim.error_output();
    panel_test::Stream shell;
    ASSERT_TRUE(shell.connect_tcp(kUsb, sim.host_port(23)));
    ASSERT_TRUE(shell.wait_for(">: "));
    // The console opens once the co-processor link is up; until then "sl_cli" says so and ends
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for(;;) {
        ASSERT_TRUE(shell.send_text("sl_cli\r"));
        if(shell.wait_for("Quilbex network co-processor console", 2s)) break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << shell.received();
        ASSERT_NE(shell.received().find("Co-processor console unavailable"), std::string::npos) << shell.received();
    }
    ASSERT_TRUE(shell.wait_for("nwp> ")) << shell.received();
    struct Row {
        const char* line;
        const char* answer;
    };
    const Row rows[] = {
        {"version", "nwp firmware 1.0.0-sim-"},
        {"wifi status", "wifi: station idle, not connected\r\n"},
        {"help", "commands: help, version, wifi status, dump <bytes>, exit\r\n"},
        {"nonsense", "unknown command: nonsense\r\n"},
    };
    for(const Row& row : rows) {
        SCOPED_TRACE(row.line);
        ASSERT_TRUE(shell.send_text(std::string(row.line) + "\r"));
        EXPECT_TRUE(shell.wait_for(row.answer)) << shell.received();
        EXPECT_TRUE(shell.wait_for("nwp> ")) << shell.received();
    }
    // 200 characters typed at once go out in several transfers and come back as one echo
    const std::string long_line(200, 'x');
    ASSERT_TRUE(shell.send_text(long_line + "\r"));
    EXPECT_TRUE(shell.wait_for("unknown command: " + long_line + "\r\n")) << shell.received();
    // More than the 4096-byte buffer in one go: the terminal reads along and gets it all
    ASSERT_TRUE(shell.send_text("dump 10000\r"));
    EXPECT_TRUE(shell.wait_for("end of dump\r\n")) << shell.received().size();
    std::string expected;
    for(int i = 0; i < 10000; i++) expected += static_cast<char>('a' + i % 26);
    EXPECT_NE(shell.received().find(expected + "\r\nend of dump"), std::string::npos);
    // A second console while this one is open is refused
    panel_test::Stream other;
    ASSERT_TRUE(other.connect_tcp(kUsb, sim.host_port(23)));
    ASSERT_TRUE(other.wait_for(">: "));
    ASSERT_TRUE(other.send_text("sl_cli\r"));
    EXPECT_FALSE(other.wait_for("Quilbex network co-processor console", 2s)) << other.received();
    // The co-processor ends the console: back at the main shell
    ASSERT_TRUE(shell.send_text("exit\r"));
    EXPECT_TRUE(shell.wait_for("bye\r\n")) << shell.received();
    EXPECT_TRUE(shell.wait_for(">: ")) << shell.received();
    ASSERT_TRUE(shell.send_text("sl_cli\r"));
    EXPECT_TRUE(shell.wait_for("nwp> ")) << shell.received();
    ASSERT_TRUE(shell.send_text("exit\r"));
    EXPECT_TRUE(shell.wait_for("bye\r\n")) << shell.received();
}

} // namespace
