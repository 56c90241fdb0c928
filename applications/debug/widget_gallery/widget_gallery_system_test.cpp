// WidgetGallery on a running quilbex-sim: started through the loader on the TCP shell, every page
// shown on both displays (read back on the control socket and written by --snapshot-dir), then
// ended with Back.
#include "widget_gallery_app.h"

#include <eventually.h>
#include <sim_panel_test_client.h>
#include <sim_process.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using quilbex_test::SimProcess;

constexpr const char* kUsb = "127.0.2.1";

std::string frame(panel_test::Stream& control, const char* which) {
    const std::string answer = control.ask(std::string("frame ") + which);
    return answer.rfind("OK ", 0) == 0 ? answer.substr(3) : std::string();
}

/** Lit pixels: front "rrggbb" groups other than black; back hex digits other than '0' (only the
 * Main layer's 148 columns). */
size_t lit_front(const std::string& hex) {
    size_t n = 0;
    for(size_t i = 0; i + 6 <= hex.size(); i += 6) n += hex.compare(i, 6, "000000") != 0;
    return n;
}
size_t lit_back(const std::string& hex) {
    size_t n = 0;
    for(size_t i = 0; i < hex.size(); i++) n += (i % 160) < 148 && hex[i] != '0';
    return n;
}

/** Polls the frames until both displays show at least `front_min` and `back_min` lit pixels and
 * differ from `not_front`/`not_back` (the previous page); twenty seconds bound it (sanitizer builds
 * on a loaded machine), the outcome is what the frames show. */
bool page_shows(panel_test::Stream& control, size_t front_min, size_t back_min, const std::string& not_front,
                const std::string& not_back, std::string* front, std::string* back) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    do {
        *front = frame(control, "front");
        *back = frame(control, "back");
        if(lit_front(*front) >= front_min && lit_back(*back) >= back_min && *front != not_front && *back != not_back) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    } while(std::chrono::steady_clock::now() < deadline);
    return false;
}

TEST(WidgetGallerySystem, EveryPageShowsOnBothDisplaysAndBackEndsIt) {
    SimProcess sim;
    const std::string dir = SimProcess::make_temp_dir("widget_gallery");
    const std::string socket_path = dir + "/control.sock";
    const std::string frames_dir = dir + "/frames";
    std::filesystem::create_directories(frames_dir);
    SimProcess::Options options;
    options.extra_args = {"--control", socket_path, "--snapshot-dir", frames_dir};
    ASSERT_TRUE(sim.start(options));
    ASSERT_TRUE(sim.wait_for("Startup complete", 30s)) << sim.output();
    ASSERT_TRUE(sim.wait_for("Starting Kivo")) << sim.output();

    panel_test::Stream control;
    ASSERT_TRUE(control.connect_unix(socket_path));
    panel_test::Stream shell;
    ASSERT_TRUE(shell.connect_tcp(kUsb, sim.host_port(23)));
    ASSERT_TRUE(shell.wait_for(">: ")) << shell.received();
    size_t mark = sim.output().size();
    ASSERT_TRUE(shell.send_text("loader open WidgetGallery\r\n"));
    ASSERT_TRUE(sim.wait_for("Page 1 entered", 30s, mark)) << sim.output();

    // Page 1: the ripple fills the back display; the title card and the wave show on the front,
    // and the animations move: a later pair of frames differs from the first.
    std::string front, back, previous_front, previous_back;
    ASSERT_TRUE(page_shows(control, 20, 2000, "", "", &front, &back)) << lit_front(front) << " " << lit_back(back);
    EXPECT_TRUE(page_shows(control, 20, 2000, front, back, &previous_front, &previous_back));
    const auto png_time = std::filesystem::last_write_time(frames_dir + "/back.png");

    // Pages 2 to 5, each different from the one before on both displays.
    const size_t back_min[] = {20, 20, 200, 20};
    for(int page = 2; page <= WidgetGalleryPageCount; page++) {
        mark = sim.output().size();
        EXPECT_EQ(control.ask("click ok"), "OK");
        ASSERT_TRUE(sim.wait_for("Page " + std::to_string(page) + " entered", 30s, mark)) << sim.output();
        EXPECT_TRUE(page_shows(control, 10, back_min[page - 2], previous_front, previous_back, &front, &back))
            << "page " << page << ": " << lit_front(front) << " " << lit_back(back);
        previous_front = front;
        previous_back = back;
    }
    EXPECT_TRUE(std::filesystem::exists(frames_dir + "/front.png"));
    // The snapshots follow the pictures (checked ten times a second).
    EXPECT_TRUE(quilbex_test::eventually(
        [&] { return std::filesystem::last_write_time(frames_dir + "/back.png") != png_time; }, 20s));

    // Ok on the last page runs the colour fade over the front: blue shows for a moment. The fade is
    // an animation in the device's real time (800 ms); a host that stalls the device for longer skips
    // it, so a fade that went by unseen is run again with another Ok, within a bound of twenty
    // seconds. A fade that never shows blue fails.
    const auto shows_blue = [&] {
        const std::string f = frame(control, "front");
        if(f.size() < 6 * 72 * 16) return false;
        const unsigned long px = std::stoul(f.substr(6 * (8 * 72 + 60), 6), nullptr, 16);
        const unsigned long r = px >> 16, b = px & 0xFF;
        return b >= 0x30 && b > 2 * r; // the fade's colour (0x2040C0) over the picture
    };
    bool blue = false;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while(!blue && std::chrono::steady_clock::now() < deadline) {
        mark = sim.output().size();
        EXPECT_EQ(control.ask("click ok"), "OK");
        ASSERT_TRUE(sim.wait_for("Colour fade started", 30s, mark)) << sim.output();
        const auto fade_over = std::chrono::steady_clock::now() + 2s;
        while(!blue && std::chrono::steady_clock::now() < fade_over) blue = shows_blue();
    }
    EXPECT_TRUE(blue) << sim.output().substr(mark);

    // Back through every page to the end.
    for(int page = WidgetGalleryPageCount - 1; page >= 1; page--) {
        mark = sim.output().size();
        EXPECT_EQ(control.ask("click back"), "OK");
        ASSERT_TRUE(sim.wait_for("Page " + std::to_string(page) + " entered", 30s, mark)) << sim.output();
    }
    mark = sim.output().size();
    EXPECT_EQ(control.ask("click back"), "OK");
    ASSERT_TRUE(sim.wait_for("App returned: 0", 30s, mark)) << sim.output();
    // What the device printed while it ran: once stopped, its storage shuts down under the
    // application that follows the gallery, whose loads then fail as they should.
    const std::string running = sim.output();
    EXPECT_EQ(sim.stop(), 0);
    const size_t anim_error = running.find("AnimFile");
    EXPECT_EQ(anim_error, std::string::npos)
        << "no animation failed to load or decode:\n"
        << running.substr(anim_error == std::string::npos ? 0 : anim_error - std::min<size_t>(anim_error, 3000), 3500);
}

} // namespace
