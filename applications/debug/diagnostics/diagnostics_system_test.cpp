// The diagnostics of the debug list on a running quilbex-sim, started from the list and driven on
// the control socket: the input test's counters and the pinned mode switch, the GUI test's items,
// the light sensor test following the light, and the animation test ending on the loader's stop.
#include <settings_app_system_test_support.h>

namespace {

using namespace settings_system_test;

class DiagnosticsSystemTest : public SettingsAppSystemTest {
protected:
    void start_from_list(int row, const std::string& name) {
        run("sysctl debug 1");
        open("Debug app list", "Debug apps listed");
        const size_t at = mark();
        if(row) key("encoder " + std::to_string(row));
        key("click ok");
        ASSERT_TRUE(logged("Starting " + name, at)) << sim_.output().substr(at);
        std::this_thread::sleep_for(200ms); // the application builds its screen
    }
    void expect_after(const std::string& line, const std::string& text) {
        const size_t at = mark();
        key(line);
        EXPECT_TRUE(logged(text, at)) << line << "\n" << sim_.output().substr(at);
    }
};

TEST_F(DiagnosticsSystemTest, InputTestCountsKeysAndKeepsTheSwitch) {
    start_from_list(1, "Input Test");
    expect_after("encoder 3", "Encoder 3,");
    expect_after("click ok", "OK 1, Start 0, Encoder 3");
    expect_after("click start", "OK 1, Start 1, Encoder 3, Switch --");
    // The switch is pinned: its keys reach the test instead of starting another application.
    size_t at = mark();
    expect_after("switch apps", "Switch InputKeyApps");
    EXPECT_EQ(sim_.output().find("Starting AppsMenu", at), std::string::npos);
    // A short Back clears the counters; only a long one ends the test.
    expect_after("click back", "OK 0, Start 0, Encoder 0, Switch --");
    at = mark();
    key("press back");
    std::this_thread::sleep_for(500ms);
    key("release back");
    EXPECT_TRUE(logged("App returned: 0", at)) << sim_.output().substr(at);
}

TEST_F(DiagnosticsSystemTest, GuiTestLogsItsItems) {
    start_from_list(2, "Gui Test");
    // "Power" (third row): 0 to 6 in steps of 2.
    key("encoder 2");
    key("click ok");
    expect_after("encoder 1", "Power set: 2");
    expect_after("encoder 5", "Power set: 6");
    key("click ok");
    // "Time" (fifth row): steps of 5 minutes.
    key("encoder 2");
    key("click ok");
    expect_after("encoder 13", "Time set: 1:05");
    key("click ok");
    size_t at = mark();
    key("click back");
    EXPECT_TRUE(logged("App returned: 0", at)) << sim_.output().substr(at);
}

TEST_F(DiagnosticsSystemTest, LightSensorTestFollowsTheLight) {
    ASSERT_EQ(control_.ask("light 0"), "OK");
    start_from_list(3, "LightSensorTest");
    size_t at = mark();
    ASSERT_EQ(control_.ask("light 100000"), "OK");
    EXPECT_TRUE(logged("Light level 15", at, 20s)) << sim_.output().substr(at);
    Frames f;
    EXPECT_TRUE(frames_become([](const Frames& f) { return f.back_lit(0, 0, 148, 80) > 100; }, &f));
    at = mark();
    key("click back");
    EXPECT_TRUE(logged("App returned: 0", at)) << sim_.output().substr(at);
}

TEST_F(DiagnosticsSystemTest, AnimTestMovesTheTrainAndEndsOnTheLoadersStop) {
    start_from_list(0, "AnimTest");
    for(int i = 1; i <= 5; i++) expect_after("encoder 1", "Train at " + std::to_string(-1900 + i) + "/10, step 1");
    expect_after("click ok", "step 10");
    for(int i = 1; i <= 5; i++)
        expect_after("encoder 1", "Train at " + std::to_string(-1895 + 10 * i) + "/10, step 10");
    expect_after("click ok", "Train at -1845/10, step 1");
    // The mode switch makes the desktop stop it through the loader.
    const size_t at = mark();
    key("switch apps");
    EXPECT_TRUE(logged("App returned: 0", at)) << sim_.output().substr(at);
    EXPECT_TRUE(logged("Starting AppsMenu", at)) << sim_.output().substr(at);
}

} // namespace
