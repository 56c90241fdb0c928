// ListGallery on a running quilbex-sim: every list widget driven by the encoder and the buttons on
// the control socket, its choices read from the log and its pictures from both displays.
#include "list_gallery_app.h"

#include <sim_panel_test_client.h>
#include <sim_process.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using quilbex_test::SimProcess;

std::string frame(panel_test::Stream& control, const char* which) {
    const std::string answer = control.ask(std::string("frame ") + which);
    return answer.rfind("OK ", 0) == 0 ? answer.substr(3) : std::string();
}

/** Waits until both displays differ from the given pictures. */
bool both_change(panel_test::Stream& control, const std::string& front, const std::string& back) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    do {
        if(frame(control, "front") != front && frame(control, "back") != back) return true;
        std::this_thread::sleep_for(20ms);
    } while(std::chrono::steady_clock::now() < deadline);
    return false;
}

TEST(ListGallerySystem, KeysAndEncoderDriveEveryListWidget) {
    SimProcess sim;
    const std::string dir = SimProcess::make_temp_dir("list_gallery");
    const std::string socket_path = dir + "/control.sock";
    SimProcess::Options options;
    options.extra_args = {"--control", socket_path};
    ASSERT_TRUE(sim.start(options));
    ASSERT_TRUE(sim.wait_for("Startup complete", 30s)) << sim.output();
    ASSERT_TRUE(sim.wait_for("Starting Kivo")) << sim.output();
    panel_test::Stream control;
    ASSERT_TRUE(control.connect_unix(socket_path));
    panel_test::Stream shell;
    ASSERT_TRUE(shell.connect_tcp("127.0.2.1", sim.host_port(23)));
    ASSERT_TRUE(shell.wait_for(">: ")) << shell.received();

    size_t mark = sim.output().size();
    ASSERT_TRUE(shell.send_text("loader open ListGallery\r\n"));
    ASSERT_TRUE(sim.wait_for("Page 1 entered", 10s, mark)) << sim.output();
    auto settle = [&] {
        std::this_thread::sleep_for(150ms);
        return std::make_pair(frame(control, "front"), frame(control, "back"));
    };

    // Menus: the encoder moves both lists' focus; Ok chooses the second entry.
    auto [front, back] = settle();
    EXPECT_EQ(control.ask("encoder 1"), "OK");
    EXPECT_TRUE(both_change(control, front, back));
    mark = sim.output().size();
    EXPECT_EQ(control.ask("click ok"), "OK");
    EXPECT_TRUE(sim.wait_for("Chosen 1", 5s, mark)) << sim.output();

    // Item lists: Ok opens the editor, the encoder steps the time box, Ok closes.
    EXPECT_EQ(control.ask("click back"), "OK");
    ASSERT_TRUE(sim.wait_for("Page 2 entered", 10s, mark)) << sim.output();
    mark = sim.output().size();
    EXPECT_EQ(control.ask("click ok"), "OK");
    EXPECT_EQ(control.ask("encoder 1"), "OK");
    EXPECT_TRUE(sim.wait_for("Value 30", 5s, mark)) << sim.output();
    EXPECT_EQ(control.ask("click ok"), "OK");

    // Settings menu: the encoder moves to the switch, Ok edits, the encoder turns it on.
    EXPECT_EQ(control.ask("click back"), "OK");
    ASSERT_TRUE(sim.wait_for("Page 3 entered", 10s, mark)) << sim.output();
    std::tie(front, back) = settle();
    EXPECT_EQ(control.ask("encoder 1"), "OK");
    EXPECT_EQ(control.ask("click ok"), "OK");
    EXPECT_EQ(control.ask("encoder 1"), "OK");
    EXPECT_TRUE(both_change(control, front, back));
    EXPECT_EQ(control.ask("click ok"), "OK");

    // Dialog: the encoder focuses the second option; Ok reports it.
    mark = sim.output().size();
    EXPECT_EQ(control.ask("click back"), "OK");
    ASSERT_TRUE(sim.wait_for("Page 4 entered", 10s, mark)) << sim.output();
    EXPECT_EQ(control.ask("encoder 1"), "OK");
    EXPECT_EQ(control.ask("click ok"), "OK");
    EXPECT_TRUE(sim.wait_for("Dialog 1", 5s, mark)) << sim.output();

    mark = sim.output().size();
    EXPECT_EQ(control.ask("click back"), "OK");
    ASSERT_TRUE(sim.wait_for("App returned: 0", 10s, mark)) << sim.output();
    EXPECT_EQ(sim.stop(), 0);
}

} // namespace
