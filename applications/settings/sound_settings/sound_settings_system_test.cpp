// Sound settings on a running quilbex-sim: the encoder steps the volume by 5 on both sliders, each
// step is stored in the audio service (read back through the HTTP API) and plays the volume sound
// (counted by the panel's speaker); a change made through the API moves both sliders; OK leaves to
// the settings menu.
#include <settings_app_system_test_support.h>

namespace {

using namespace settings_system_test;

/** The front bar: the columns of row 0 lit by the indicator (the bar is the whole background). */
int front_bar(const Frames& f) {
    int lit = 0;
    for(int x = 0; x < kFrontWidth; x++) lit += f.front_pixel(x, 0) != "000000";
    return lit;
}

/** The back bar: the row where the bar lies, and how many of its pixels are white (indicator). */
int back_bar_white(const Frames& f) {
    for(int y = 79; y >= 40; y--) {
        int grey = 0, white = 0;
        for(int x = 0; x < 148; x++) {
            const char p = f.back_pixel(x, y);
            grey += p == '4';
            white += p == 'f';
        }
        if(grey + white > 100) return white;
    }
    return -1;
}

int sounds(panel_test::Stream& control) {
    const std::string answer = control.ask("audio");
    const size_t at = answer.find("sounds=");
    return at == std::string::npos ? -1 : std::atoi(answer.c_str() + at + 7);
}

class SoundSettingsSystemTest : public SettingsAppSystemTest {};

TEST_F(SoundSettingsSystemTest, TheEncoderStepsTheVolumeAndAnOutsideChangeMovesTheSliders) {
    ASSERT_EQ(api("/api/audio/volume?volume=50&silent=1", {"-X", "POST"}).status, 200);
    ASSERT_TRUE(panel_test::full_daylight(control_));
    open("Sound settings");
    Frames f;
    // Half the front bar and half the back bar's indicator.
    ASSERT_TRUE(frames_become([](const Frames& f) { return front_bar(f) >= 34 && front_bar(f) <= 38; }, &f))
        << front_bar(f);
    EXPECT_NEAR(back_bar_white(f), 71, 4);

    struct Step {
        const char* keys;
        const char* volume;
        int front_min, front_max; // lit columns of the front bar
    };
    const Step steps[] = {
        {"encoder 1", "55", 38, 42}, // one step up
        {"encoder -3", "40", 27, 31}, // three steps down
        {"encoder 8", "80", 56, 60},
    };
    for(const Step& step : steps) {
        const int before = sounds(control_);
        key(step.keys);
        EXPECT_TRUE(api_becomes("/api/audio/volume", std::string("{\"volume\":") + step.volume + "}\n")) << last_api_;
        EXPECT_TRUE(frames_become(
            [&](const Frames& f) { return front_bar(f) >= step.front_min && front_bar(f) <= step.front_max; }, &f))
            << step.keys << ": " << front_bar(f);
        // Every step played the confirmation sound.
        EXPECT_TRUE(quilbex_test::eventually([&] { return sounds(control_) > before; }, 5s)) << control_.ask("audio");
    }

    // Changed elsewhere: both sliders follow, nothing is applied back.
    ASSERT_EQ(api("/api/audio/volume?volume=0&silent=1", {"-X", "POST"}).status, 200);
    EXPECT_TRUE(frames_become([](const Frames& f) { return front_bar(f) == 0 && back_bar_white(f) == 0; }, &f))
        << front_bar(f) << " " << back_bar_white(f);
    // Down at 0 stays at 0 but is still applied with its sound.
    const int before = sounds(control_);
    const size_t at = mark();
    key("encoder -1");
    EXPECT_TRUE(logged("Volume set: 0%", at));
    EXPECT_TRUE(quilbex_test::eventually([&] { return sounds(control_) > before; }, 5s)) << control_.ask("audio");

    // OK leaves like Back: the settings menu opens.
    const size_t leave = mark();
    key("click ok");
    EXPECT_TRUE(logged("Starting Settings menu", leave)) << sim_.output().substr(leave);
    EXPECT_EQ(api("/api/audio/volume").body, "{\"volume\":0}\n");
}

} // namespace
