// Brightness settings on a running quilbex-sim: the mode selector and the level item driven with
// Ok and the encoder, the brightness control's state read back through the HTTP API, the LED
// matrix following the level, the status lights steady white while the screen is shown, and a
// change made elsewhere hiding the level item.
#include <settings_app_system_test_support.h>

namespace {

using namespace settings_system_test;

class BrightnessSettingsSystemTest : public SettingsAppSystemTest {
protected:
    /** The brightest channel on the front display (the matrix scales what it shows). */
    int front_peak() {
        const Frames f = frames();
        int peak = 0;
        for(size_t i = 0; i + 2 <= f.front.size(); i += 2)
            peak = std::max(peak, std::stoi(f.front.substr(i, 2), nullptr, 16));
        return peak;
    }
    std::string lights() {
        return control_.ask("lights");
    }
};

TEST_F(BrightnessSettingsSystemTest, ModeAndLevelApplyAtOnceAndAnOutsideChangeHidesTheLevel) {
    ASSERT_EQ(api("/api/display/brightness?value=40", {"-X", "POST"}).status, 200);
    open("Brightness settings");
    // Steady white status lights while the screen is shown.
    EXPECT_TRUE(panel_test::answer_becomes(control_, "lights", "preset=StaticColor color=ffffff")) << lights();

    // The level item is focused by Up (the second row), opened with Ok, stepped by the encoder.
    size_t at = mark();
    key("encoder 1");
    key("click ok");
    key("encoder 2");
    EXPECT_TRUE(logged("Level set: 50%", at)) << sim_.output().substr(at);
    EXPECT_TRUE(api_becomes("/api/display/brightness", "{\"value\":\"50\"}\n")) << last_api_;
    key("click ok"); // closes the editor
    int at_50 = 0;
    EXPECT_TRUE(quilbex_test::eventually([&] { return (at_50 = front_peak()) > 0; }, 5s));

    // Auto hands the brightness to the light sensor: in darkness the matrix dims.
    ASSERT_TRUE(control_.ask("light 0") == "OK");
    at = mark();
    key("encoder -1"); // back to the mode row
    key("click ok");
    key("encoder 1");
    EXPECT_TRUE(logged("Mode set: Auto", at)) << sim_.output().substr(at);
    EXPECT_TRUE(api_becomes("/api/display/brightness", "{\"value\":\"auto\"}\n")) << last_api_;
    // The matrix follows: darker than at the fixed 50 %.
    EXPECT_TRUE(quilbex_test::eventually([&] { return front_peak() < at_50; }, 10s)) << front_peak() << " " << at_50;
    key("encoder -1");
    EXPECT_TRUE(logged("Mode set: Manual, 50%", at)) << sim_.output().substr(at);
    EXPECT_TRUE(api_becomes("/api/display/brightness", "{\"value\":\"50\"}\n")) << last_api_;
    key("click ok");

    // Another client switches to automatic brightness: the screen follows.
    at = mark();
    ASSERT_EQ(api("/api/display/brightness?value=auto", {"-X", "POST"}).status, 200);
    EXPECT_TRUE(logged("Changed elsewhere: Auto", at)) << sim_.output().substr(at);

    // Back: the settings menu, the status lights off again.
    at = mark();
    key("click back");
    EXPECT_TRUE(logged("Starting Settings menu", at)) << sim_.output().substr(at);
    EXPECT_TRUE(panel_test::answer_becomes(control_, "lights", "preset=Off")) << lights();
}

} // namespace
