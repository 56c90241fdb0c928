// About on a running quilbex-sim: the menu, a text screen, the library list and a library's screen
// with its QR code on the back display, driven with the encoder and the buttons.
#include "about.h"

#include <settings_app_system_test_support.h>

namespace {

using namespace settings_system_test;

class AboutSystemTest : public SettingsAppSystemTest {};

TEST_F(AboutSystemTest, TheScreensAndALibraryWithItsQrCode) {
    ASSERT_TRUE(panel_test::full_daylight(control_));
    open("About", "Main menu shown");
    Frames before;
    ASSERT_TRUE(frames_become([](const Frames& f) { return f.back_lit(0, 16, 148, 80) > 0; }, &before));

    // General: text on both displays.
    size_t at = mark();
    key("click ok");
    ASSERT_TRUE(logged("Showing GENERAL", at)) << sim_.output().substr(at);
    Frames f;
    EXPECT_TRUE(frames_become(
        [&](const Frames& f) {
            return f.back != before.back && f.back_lit(0, 16, 148, 80) > 200 && f.front_lit(0, 0, 72, 16) > 20;
        },
        &f))
        << f.back_lit(0, 16, 148, 80) << " " << f.front_lit(0, 0, 72, 16);
    at = mark();
    key("click back");
    ASSERT_TRUE(logged("Main menu shown", at)) << sim_.output().substr(at);

    // Open-Source Libs (the fourth row) starts at the first library; Ok opens its screen.
    at = mark();
    key("encoder 3");
    key("click ok");
    ASSERT_TRUE(logged("Showing OPEN-SOURCE LIBS", at)) << sim_.output().substr(at);
    std::this_thread::sleep_for(200ms);
    key("encoder 1");
    key("click ok");
    const AboutLibInfo* second = about_get_lib_info(1);
    ASSERT_TRUE(logged(std::string("Library ") + second->name, at)) << sim_.output().substr(at);
    // The QR code on the right of the back display: dark modules on a light square.
    EXPECT_TRUE(frames_become(
        [](const Frames& f) {
            int white = 0, black = 0;
            for(int y = 20; y < 60; y++)
                for(int x = 100; x < 148; x++) (f.back_pixel(x, y) == 'f' ? white : black) += f.back_pixel(x, y) != '?';
            return white > 300 && black > 300;
        },
        &f));

    // Back to the list, Back to the menu, Back to the settings menu.
    at = mark();
    key("click back");
    std::this_thread::sleep_for(200ms);
    key("click back");
    ASSERT_TRUE(logged("Main menu shown", at)) << sim_.output().substr(at);
    key("click back");
    EXPECT_TRUE(logged("Starting Settings menu", at)) << sim_.output().substr(at);
}

} // namespace
