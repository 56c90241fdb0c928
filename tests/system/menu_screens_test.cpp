// Menus and lists of the main applications on a running quilbex-sim, read from the front display:
// the encoder turned at a normal pace (six detents 60 ms apart) leaves the focused row centred on
// the settings menu's list, the kivo set-up and its timer list (with the debug switch, down to
// "Demo mode"); the apps and settings menus show their icon again when their start screen comes
// back.
#include <eventually.h>
#include <sim_panel_test_client.h>
#include <sim_process.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using quilbex_test::SimProcess;

struct Front : panel_test::FrontFrame {
    // Rows that hold a pure white pixel (the focused row's text; the scrollbar's thumb in the
    // right-most columns left out), as a bit set; 0 for none.
    uint32_t white_rows() const {
        uint32_t rows = 0;
        for(int y = 0; complete() && y < 16; y++) {
            for(int x = 0; x < 68; x++) {
                if(at(x, y) == 0xFFFFFF) rows |= 1u << y;
            }
        }
        return rows;
    }
    // Lit pixels that are not white: the start screens' icon beside the white title.
    int icon() const {
        int n = 0;
        for(int y = 0; complete() && y < 16; y++) {
            for(int x = 0; x < 72; x++) n += at(x, y) != 0 && at(x, y) != 0xFFFFFF;
        }
        return n;
    }
};

class MenuScreensSystem : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string dir = SimProcess::make_temp_dir("menu_screens");
        socket_ = dir + "/control.sock";
        SimProcess::Options options;
        options.extra_args = {"--control", socket_};
        ASSERT_TRUE(sim_.start(options));
        ASSERT_TRUE(sim_.wait_for("Startup complete", 60s)) << sim_.output();
        ASSERT_TRUE(control_.connect_unix(socket_));
        ASSERT_TRUE(sim_.wait_for("Starting Kivo", 30s)) << sim_.output();
        ASSERT_TRUE(panel_test::full_daylight(control_)) << control_.ask("lights");
    }
    void TearDown() override {
        EXPECT_EQ(sim_.stop(), 0);
    }
    Front front() {
        const std::string answer = control_.ask("frame front");
        return Front{{panel_test::frame_hex(answer)}};
    }
    bool logged(const std::string& text, std::chrono::milliseconds limit = 20s) {
        const bool seen = sim_.wait_for(text, limit, mark_);
        mark_ = sim_.output().size();
        return seen;
    }
    void key(const char* line, std::chrono::milliseconds after = 150ms) {
        EXPECT_EQ(control_.ask(line), "OK") << line;
        std::this_thread::sleep_for(after);
    }
    // Six detents up, 60 ms apart; then the focused row (white) sits around the middle rows of
    // the display, at once and still a second later.
    void six_quick_detents(const char* where) {
        SCOPED_TRACE(where);
        for(int i = 0; i < 6; i++) key("encoder 1", 60ms);
        const uint32_t middle = 0x1FF8u; // rows 3 to 12
        Front f;
        EXPECT_TRUE(quilbex_test::eventually(
            [&] {
                f = front();
                return f.white_rows() != 0 && (f.white_rows() & ~middle) == 0;
            },
            2s))
            << std::hex << f.white_rows() << "\n"
            << f.hex;
        std::this_thread::sleep_for(1s);
        f = front();
        EXPECT_NE(f.white_rows(), 0u) << "the front list went blank\n" << f.hex;
        EXPECT_EQ(f.white_rows() & ~middle, 0u) << std::hex << f.white_rows();
    }

    SimProcess sim_;
    std::string socket_;
    panel_test::Stream control_;
    size_t mark_ = 0;
};

TEST_F(MenuScreensSystem, QuickDetentsKeepTheFocusedRowOnEveryList) {
    // The settings menu's list.
    mark_ = sim_.output().size();
    key("switch settings");
    ASSERT_TRUE(logged("Settings menu open", 30s)) << sim_.output();
    key("click ok");
    ASSERT_TRUE(logged("10 settings listed")) << sim_.output();
    six_quick_detents("settings menu");

    // The kivo set-up and its timer list, with the debug switch (the list then ends in "Demo mode").
    panel_test::Stream shell;
    ASSERT_TRUE(shell.connect_tcp("127.0.2.1", sim_.host_port(23)));
    ASSERT_TRUE(shell.wait_for(">: ")) << shell.received();
    ASSERT_TRUE(shell.send_text("sysctl debug 1\r\n"));
    key("switch kivo");
    ASSERT_TRUE(logged("Scene Start", 30s)) << sim_.output();
    key("encoder 1");
    key("click ok");
    ASSERT_TRUE(logged("Scene Setup")) << sim_.output();
    six_quick_detents("kivo set-up");
    for(int i = 0; i < 6; i++) key("encoder -1");
    key("click ok");
    ASSERT_TRUE(logged("Scene SetupTimer")) << sim_.output();
    six_quick_detents("timer list down to Demo mode");
}

TEST_F(MenuScreensSystem, TheStartScreensShowTheirIconAgainWhenTheyComeBack) {
    struct Menu {
        const char* position;
        const char* open; // the start screen is shown
        const char* listed; // Ok showed the list
    };
    for(const Menu& menu :
        {Menu{"apps", "Apps menu open", "apps listed"}, Menu{"settings", "Settings menu open", "settings listed"}}) {
        SCOPED_TRACE(menu.position);
        mark_ = sim_.output().size();
        key((std::string("switch ") + menu.position).c_str(), 0ms);
        ASSERT_TRUE(logged(menu.open, 30s)) << sim_.output();
        // The first entry plays the icon's "enter" section, which ends on its resting picture
        // (read when two frames agree: the card's background animation also passes now and then).
        int resting = 0;
        ASSERT_TRUE(quilbex_test::eventually(
            [&] {
                const int a = front().icon();
                std::this_thread::sleep_for(200ms);
                resting = front().icon();
                return resting >= 20 && a == resting;
            },
            10s))
            << resting;
        key("click ok");
        ASSERT_TRUE(logged(menu.listed)) << sim_.output();
        key("click back", 0ms);
        // The second entry starts the icon at its "steady" section: the same resting picture.
        Front again;
        EXPECT_TRUE(quilbex_test::eventually(
            [&] {
                again = front();
                return again.icon() == resting;
            },
            5s))
            << again.icon() << " icon pixels, first " << resting << "\n"
            << again.hex;
    }
}

} // namespace
