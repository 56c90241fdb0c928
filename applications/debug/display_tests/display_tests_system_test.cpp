// The debug app list and the display tests on a running quilbex-sim: with the debug switch on the
// list starts the tests; the fixed patterns are checked pixel by pixel on the frames of the control
// socket, the random and noise patterns by their properties.
#include <settings_app_system_test_support.h>

namespace {

using namespace settings_system_test;

constexpr int kBackHeight = 80;

char grey_digit(int index) {
    return "0123456789abcdef"[15 - index];
}

class DisplayTestsSystemTest : public SettingsAppSystemTest {
protected:
    /** Starts row `row` of the debug list through the list itself. */
    void start_from_list(int row, const std::string& name) {
        run("sysctl debug 1");
        open("Debug app list", "Debug apps listed");
        const size_t at = mark();
        key("encoder " + std::to_string(row));
        key("click ok");
        ASSERT_TRUE(logged("Starting " + name, at)) << sim_.output().substr(at);
        ASSERT_TRUE(logged(name + "] \x1b[0mStarted", at)) << sim_.output().substr(at);
    }
    /** A key, then the test's log line for the pattern it leads to. */
    void step(const std::string& line, const std::string& logged_text) {
        const size_t at = mark();
        key(line);
        ASSERT_TRUE(logged(logged_text, at)) << sim_.output().substr(at);
    }
    bool back_is(const std::function<bool(const Frames&)>& ok, Frames* f) {
        return frames_become(ok, f);
    }
};

bool all_back(const Frames& f, char digit) {
    if(f.back.size() < size_t(kBackWidth * kBackHeight)) return false;
    for(int i = 0; i < kBackWidth * kBackHeight; i++)
        if(f.back[size_t(i)] != digit) return false;
    return true;
}

TEST_F(DisplayTestsSystemTest, BackDisplayPatterns) {
    start_from_list(5, "BackDisplayTest");
    Frames f;
    // Fill at level 15: the whole back display white, status-bar column included.
    EXPECT_TRUE(back_is([](const Frames& f) { return all_back(f, 'f'); }, &f)) << f.back.substr(0, 32);
    // Up at level 15 wraps to level 0: black.
    step("encoder 1", "Pattern Fill, level 0");
    EXPECT_TRUE(back_is([](const Frames& f) { return all_back(f, '0'); }, &f));
    // Fill inverted at level 0 is white; Down wraps back to level 15, inverted: black.
    step("click ok", "Pattern Fill inverted, level 0");
    EXPECT_TRUE(back_is([](const Frames& f) { return all_back(f, 'f'); }, &f));
    step("encoder -1", "Pattern Fill inverted, level 15");
    EXPECT_TRUE(back_is([](const Frames& f) { return all_back(f, '0'); }, &f));

    // Checker: 16-pixel squares where x/16 + y/16 is even.
    step("click ok", "Pattern Checker, level 15");
    EXPECT_TRUE(back_is(
        [](const Frames& f) {
            for(int y = 0; y < kBackHeight; y++)
                for(int x = 0; x < kBackWidth; x++)
                    if(f.back_pixel(x, y) != (((x / 16 + y / 16) % 2 == 0) ? 'f' : '0')) return false;
            return true;
        },
        &f));

    // Gradient H at level 12 (index 3): band i (10 pixels) in the grey of index i, the 3 leftmost black.
    step("encoder -3", "Pattern Checker, level 12");
    step("click ok", "Pattern Gradient H, level 12");
    EXPECT_TRUE(back_is(
        [](const Frames& f) {
            for(int y = 0; y < kBackHeight; y += 7)
                for(int x = 0; x < kBackWidth; x++)
                    if(f.back_pixel(x, y) != (x / 10 < 3 ? '0' : grey_digit(x / 10))) return false;
            return true;
        },
        &f))
        << f.back.substr(0, 160);
    // Gradient V: the same in rows of 5 pixels.
    step("click ok", "Pattern Gradient V, level 12");
    EXPECT_TRUE(back_is(
        [](const Frames& f) {
            for(int y = 0; y < kBackHeight; y++)
                if(f.back_pixel(77, y) != (y / 5 < 3 ? '0' : grey_digit(y / 5))) return false;
            return true;
        },
        &f));
    // Gradient HR: the bands drawn are those with 15 - i > 3, so the 4 rightmost stay black.
    step("click ok", "Pattern Gradient HR, level 12");
    EXPECT_TRUE(back_is(
        [](const Frames& f) {
            for(int x = 0; x < kBackWidth; x++)
                if(f.back_pixel(x, 40) != (x / 10 >= 12 ? '0' : grey_digit(x / 10))) return false;
            return true;
        },
        &f));
    step("click ok", "Pattern Gradient VR, level 12");

    // Rand: about a tenth of the pixels, every one in the level's grey.
    step("click ok", "Pattern Rand, level 12");
    EXPECT_TRUE(back_is(
        [](const Frames& f) {
            int lit = 0;
            for(char p : f.back) {
                if(p != '0' && p != 'c') return false;
                lit += p == 'c';
            }
            return lit > 900 && lit <= 1280;
        },
        &f));
    // Rand Gr: random greys below the level's.
    step("click ok", "Pattern Rand Gr, level 12");
    EXPECT_TRUE(back_is(
        [](const Frames& f) {
            int lit = 0;
            for(char p : f.back) {
                if(p > 'c') return false;
                lit += p != '0';
            }
            return lit > 500 && lit <= 1280;
        },
        &f));
    // At level 0 it draws black only, and keeps running.
    step("encoder -12", "Pattern Rand Gr, level 0");
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(back_is([](const Frames& f) { return all_back(f, '0'); }, &f));

    // Ok at "Tearing H" wraps to "Fill".
    step("encoder 15", "Pattern Rand Gr, level 15");
    for(const char* name : {"Rand Lines", "Rand Squares", "Tearing V", "Tearing H", "Fill,"})
        step("click ok", std::string("Pattern ") + name);
    EXPECT_TRUE(back_is([](const Frames& f) { return all_back(f, 'f'); }, &f));

    const size_t at = mark();
    key("click back");
    EXPECT_TRUE(logged("App returned: 0", at)) << sim_.output().substr(at);
}

TEST_F(DisplayTestsSystemTest, FrontDisplayPatterns) {
    // The colours are read as drawn: a fixed full brightness first.
    ASSERT_EQ(api("/api/display/brightness?value=100", {"-X", "POST"}).status, 200);
    start_from_list(4, "FrontDisplayTest");
    Frames f;
    const auto front_is = [&](const std::function<std::string(int, int)>& expected) {
        return frames_become(
            [&](const Frames& f) {
                for(int y = 0; y < 16; y++)
                    for(int x = 0; x < 72; x++)
                        if(f.front_pixel(x, y) != expected(x, y)) return false;
                return true;
            },
            &f);
    };
    const std::string red = "ff0000", green = "00ff00", black = "000000";
    EXPECT_TRUE(front_is([&](int x, int y) { return (x / 4 + y / 4) % 2 == 0 ? red : black; })) << f.front.substr(0, 60);
    step("click ok", "Pattern Horizontal Lines, color Red");
    EXPECT_TRUE(front_is([&](int, int y) { return y % 2 == 0 ? red : black; }));
    step("click start", "Pattern Vertical Lines, color Red");
    EXPECT_TRUE(front_is([&](int x, int) { return x % 2 == 0 ? red : black; }));
    step("encoder -1", "Pattern Vertical Lines, color Green");
    step("click ok", "Pattern Full Fill, color Green");
    EXPECT_TRUE(front_is([&](int, int) { return green; }));
    step("click ok", "Pattern Rectangulars, color Green");
    EXPECT_TRUE(front_is([&](int x, int) { return (x / 12) % 2 == 0 ? green : black; }));
    step("click ok", "Pattern Cross, color Green");
    step("click ok", "Pattern Frame, color Green");
    EXPECT_TRUE(front_is([&](int x, int y) { return x == 0 || y == 0 || x == 71 || y == 15 ? green : black; }));
    step("click ok", "Pattern Gradient, color Green");
    // Lit channel 1 + 255 x / 72 (column 71: 252); the matrix lifts the three dimmest columns to its
    // lowest visible steps, so those are checked for order only.
    EXPECT_TRUE(frames_become(
        [&](const Frames& f) {
            int previous = 0;
            for(int y = 0; y < 16; y++)
                for(int x = 0; x < 72; x++) {
                    const std::string p = f.front_pixel(x, y);
                    if(p.size() != 6 || p.substr(0, 2) != "00" || p.substr(4, 2) != "00") return false;
                    const int g = std::stoi(p.substr(2, 2), nullptr, 16);
                    if(x >= 3 && g != 1 + 255 * x / 72) return false;
                    if(x < 3 && (g == 0 || (x > 0 && g < previous))) return false;
                    previous = g;
                }
            return true;
        },
        &f))
        << f.front.substr(0, 72 * 6);
    for(int i = 0; i < 5; i++) step("click ok", "color Green");
    step("click ok", "Pattern Animated Fill 50% Noise, color Green");
    // Half of the pixels, about, every one green.
    EXPECT_TRUE(frames_become(
        [&](const Frames& f) {
            int lit = 0;
            for(int y = 0; y < 16; y++)
                for(int x = 0; x < 72; x++) {
                    const std::string p = f.front_pixel(x, y);
                    if(p != green && p != black) return false;
                    lit += p == green;
                }
            return lit > 450 && lit < 700;
        },
        &f));
    // A long Start puts the display to sleep and the next wakes it.
    size_t at = mark();
    key("press start");
    std::this_thread::sleep_for(500ms);
    key("release start");
    EXPECT_TRUE(logged("Display asleep", at)) << sim_.output().substr(at);
    at = mark();
    key("press start");
    std::this_thread::sleep_for(500ms);
    key("release start");
    EXPECT_TRUE(logged("Display awake", at)) << sim_.output().substr(at);

    at = mark();
    key("click back");
    EXPECT_TRUE(logged("App returned: 0", at)) << sim_.output().substr(at);
}

TEST_F(DisplayTestsSystemTest, TheListFollowsTheDebugSwitchAndBackReturnsToTheSettingsMenu) {
    run("sysctl debug 1");
    open("Debug app list", "Debug apps listed");
    size_t at = mark();
    key("click back");
    EXPECT_TRUE(logged("Starting Settings menu", at)) << sim_.output().substr(at);
    // The Dummy row starts the dummy without an argument: "Hello There", ended by Back.
    open("Debug app list", "Debug apps listed");
    at = mark();
    key("encoder 6");
    key("click ok");
    EXPECT_TRUE(logged("Starting Dummy", at)) << sim_.output().substr(at);
    Frames f;
    EXPECT_TRUE(frames_become([](const Frames& f) { return f.back_lit(0, 0, 148, 80) > 50; }, &f));
    at = mark();
    key("click back");
    EXPECT_TRUE(logged("App returned: 0", at)) << sim_.output().substr(at);
}

} // namespace
