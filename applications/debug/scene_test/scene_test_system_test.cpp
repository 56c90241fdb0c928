// SceneTest on a running quilbex-sim: started through the loader on the TCP shell, driven with keys
// on the control socket, and both displays read back there after each scene change.
#include "scene_test_app.h"

#include <sim_panel_test_client.h>
#include <sim_process.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using quilbex_test::SimProcess;

constexpr const char* kUsb = "127.0.2.1";

/** The answer to "frame <which>" without its "OK ". */
std::string frame(panel_test::Stream& control, const char* which) {
    const std::string answer = control.ask(std::string("frame ") + which);
    return answer.rfind("OK ", 0) == 0 ? answer.substr(3) : std::string();
}

/** Front pixel (x, y) as "rrggbb". */
std::string front_pixel(const std::string& hex, int x, int y) {
    const size_t at = size_t(y * 72 + x) * 6;
    return hex.size() >= at + 6 ? hex.substr(at, 6) : std::string("?");
}

/** Back pixel (x, y) as one hex digit (4-bit grey; the left pixel of a byte is its high nibble). */
char back_pixel(const std::string& hex, int x, int y) {
    const size_t at = size_t(y * 160 + x);
    return hex.size() > at ? hex[at] : '?';
}

/** Asks for frames until `ok` holds for both of them, for at most `timeout` (frames follow the GUI's
 * 16 ms refresh and the displays' own pacing). */
bool frames_become(panel_test::Stream& control, const std::function<bool(const std::string&, const std::string&)>& ok,
                   std::string* front_out, std::string* back_out, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        *front_out = frame(control, "front");
        *back_out = frame(control, "back");
        if(ok(*front_out, *back_out)) return true;
        std::this_thread::sleep_for(20ms);
    } while(std::chrono::steady_clock::now() < deadline);
    return false;
}

std::string hex6(uint32_t rgb) {
    char text[8];
    snprintf(text, sizeof(text), "%06x", rgb);
    return text;
}

char hex1(uint32_t grey) {
    return "0123456789abcdef"[grey >> 4];
}

TEST(SceneTestSystem, ScenesRunOnBothDisplaysThroughTheLoader) {
    SimProcess sim;
    const std::string dir = SimProcess::make_temp_dir("scene_test_control");
    const std::string socket_path = dir + "/control.sock";
    SimProcess::Options options;
    options.extra_args = {"--control", socket_path};
    ASSERT_TRUE(sim.start(options));
    ASSERT_TRUE(sim.wait_for("Startup complete", 30s)) << sim.output();
    // The desktop has put the switch position's application in front (else that start would
    // replace SceneTest).
    ASSERT_TRUE(sim.wait_for("Starting Kivo")) << sim.output();

    panel_test::Stream control;
    ASSERT_TRUE(control.connect_unix(socket_path));
    // The scenes' colours are read as drawn, so the front matrix at full brightness
    ASSERT_TRUE(panel_test::full_daylight(control)) << control.ask("lights");
    panel_test::Stream shell;
    ASSERT_TRUE(shell.connect_tcp(kUsb, sim.host_port(23)));
    ASSERT_TRUE(shell.wait_for(">: ")) << shell.received();

    ASSERT_TRUE(shell.send_text("loader open SceneTest\r\n"));
    ASSERT_TRUE(sim.wait_for("Scene 1 entered")) << sim.output();
    std::string front, back;
    EXPECT_TRUE(frames_become(
        control,
        [](const std::string& f, const std::string& b) {
            return front_pixel(f, 0, 0) == hex6(SCENE_TEST_FIRST_FRONT_COLOR) &&
                   back_pixel(b, 0, 0) == hex1(SCENE_TEST_FIRST_BACK_GREY);
        },
        &front, &back))
        << "front " << front_pixel(front, 0, 0) << " back " << back_pixel(back, 0, 0);
    EXPECT_EQ(front_pixel(front, 71, 15), hex6(SCENE_TEST_FIRST_FRONT_COLOR));
    EXPECT_EQ(back_pixel(back, 147, 79), hex1(SCENE_TEST_FIRST_BACK_GREY));
    // The status-bar column right of the back Main layer stays dark.
    EXPECT_EQ(back_pixel(back, 148, 0), '0');
    EXPECT_EQ(back_pixel(back, 159, 79), '0');

    // Ok: the next scene.
    size_t mark = sim.output().size();
    EXPECT_EQ(control.ask("click ok"), "OK");
    ASSERT_TRUE(sim.wait_for("Scene 2 entered", 10s, mark)) << sim.output();
    EXPECT_TRUE(frames_become(
        control,
        [](const std::string& f, const std::string& b) {
            return front_pixel(f, 0, 0) == hex6(SCENE_TEST_SECOND_FRONT_COLOR) &&
                   back_pixel(b, 0, 0) == hex1(SCENE_TEST_SECOND_BACK_GREY);
        },
        &front, &back))
        << "front " << front_pixel(front, 0, 0) << " back " << back_pixel(back, 0, 0);

    // Back returns to the first scene, Back again ends the application and clears both displays.
    mark = sim.output().size();
    EXPECT_EQ(control.ask("click back"), "OK");
    ASSERT_TRUE(sim.wait_for("Scene 1 entered", 10s, mark)) << sim.output();
    mark = sim.output().size();
    EXPECT_EQ(control.ask("click back"), "OK");
    ASSERT_TRUE(sim.wait_for("App returned: 0", 10s, mark)) << sim.output();
    EXPECT_TRUE(frames_become(
        control,
        [](const std::string& f, const std::string& b) {
            return front_pixel(f, 0, 0) == "000000" && back_pixel(b, 0, 0) == '0';
        },
        &front, &back))
        << "front " << front_pixel(front, 0, 0) << " back " << back_pixel(back, 0, 0);

    // Started again, the loader's stop ends it just as well.
    mark = sim.output().size();
    ASSERT_TRUE(shell.send_text("loader open SceneTest\r\n"));
    ASSERT_TRUE(sim.wait_for("Scene 1 entered", 10s, mark)) << sim.output();
    ASSERT_TRUE(shell.send_text("loader kill\r\n"));
    ASSERT_TRUE(sim.wait_for("App returned: 0", 10s, mark)) << sim.output();

    EXPECT_EQ(sim.stop(), 0);
    EXPECT_EQ(sim.output().find("Gui: Callback already registered"), std::string::npos);
}

TEST(SceneTestSystem, UiDebugModeSetOnTheShellOutlinesTheScenesObjectsAfterARestart) {
    SimProcess sim;
    const std::string dir = SimProcess::make_temp_dir("scene_test_debug");
    const std::string socket_path = dir + "/control.sock";
    SimProcess::Options options;
    options.extra_args = {"--control", socket_path};
    ASSERT_TRUE(sim.start(options));
    ASSERT_TRUE(sim.wait_for("Startup complete", 30s)) << sim.output();
    {
        panel_test::Stream shell;
        ASSERT_TRUE(shell.connect_tcp(kUsb, sim.host_port(23)));
        ASSERT_TRUE(shell.wait_for(">: "));
        ASSERT_TRUE(shell.send_text("sysctl ui_debug 2\r\n"));
        ASSERT_TRUE(shell.wait_for("UI debug overlay enabled for all layers.")) << shell.received();
    }
    size_t mark = sim.output().size();
    {
        panel_test::Stream control;
        ASSERT_TRUE(control.connect_unix(socket_path));
        EXPECT_EQ(control.ask("reboot"), "OK");
    }
    ASSERT_TRUE(sim.wait_for("Startup complete", 30s, mark)) << sim.output();
    ASSERT_TRUE(sim.wait_for("Starting Kivo", 20s, mark)) << sim.output();

    panel_test::Stream control;
    ASSERT_TRUE(control.connect_unix(socket_path));
    // The scenes' colours are read as drawn, so the front matrix at full brightness
    ASSERT_TRUE(panel_test::full_daylight(control)) << control.ask("lights");
    panel_test::Stream shell;
    ASSERT_TRUE(shell.connect_tcp(kUsb, sim.host_port(23)));
    ASSERT_TRUE(shell.wait_for(">: "));
    mark = sim.output().size();
    ASSERT_TRUE(shell.send_text("loader open SceneTest\r\n"));
    ASSERT_TRUE(sim.wait_for("Scene 1 entered", 10s, mark)) << sim.output();
    // The scene's full-size view carries a dark red outline at its edge; inside, its own colour.
    std::string front, back;
    EXPECT_TRUE(frames_become(
        control,
        [](const std::string& f, const std::string&) {
            return front_pixel(f, 5, 2) == hex6(SCENE_TEST_FIRST_FRONT_COLOR) &&
                   front_pixel(f, 0, 5) != hex6(SCENE_TEST_FIRST_FRONT_COLOR) && front_pixel(f, 0, 5) != "000000";
        },
        &front, &back))
        << "edge " << front_pixel(front, 0, 5) << " inside " << front_pixel(front, 5, 2);
    EXPECT_EQ(sim.stop(), 0);
}

} // namespace
