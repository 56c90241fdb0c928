// System settings on a running quilbex-sim: the power figures refreshing from the board's battery,
// the developer mode stored by the system switches, the restart, the shut-down refused with the
// USB cable in ("Unplug USB cable\nto continue") and done once it is out, and the factory reset:
// its confirmation, the low-battery screen until the charge allows it, the retries while another
// update session runs (the application still stops when asked), and the failed preparation (this
// board has no recovery bundle) shown before the main screen returns.
#include <property_lines.h>
#include <settings_app_system_test_support.h>

#include <filesystem>

namespace {

using namespace settings_system_test;

class SystemSettingsSystemTest : public SettingsAppSystemTest {
protected:
    /** The back display below the navigation bar, left of the status bar's column. */
    static std::string scene_area(const Frames& f) {
        std::string area;
        for(int y = 18; y < 80; y++)
            for(int x = 0; x < 140; x++) area += f.back_pixel(x, y);
        return area;
    }
    void open_system() {
        open("System Settings", "System menu shown");
    }
    /** Sets the battery's charge and waits until the power service reads it (it polls the gauge). */
    bool battery_level(int percent) {
        key("battery level " + std::to_string(percent));
        return quilbex_test::wait_property([&] { return run("power info"); }, "BAT.level", std::to_string(percent) + "%");
    }
    /** From the main menu: the n-th row (0 Power, 1 Debug, 2 Factory reset). */
    void choose(int row, const std::string& shown) {
        const size_t at = mark();
        if(row) key("encoder " + std::to_string(row));
        key("click ok");
        ASSERT_TRUE(logged(shown, at)) << sim_.output().substr(at);
    }
};

// Every screen's entry and its way back; the main menu preselects the row chosen last, the power
// menu forgets its row when it is left.
TEST_F(SystemSettingsSystemTest, EveryScreenAndItsWayBack) {
    open_system();
    walk({
        {{"click ok"}, "Power menu shown"},
        {{"encoder 1", "click ok"}, "Restart dialog shown"},
        {{"click back"}, "Power menu shown"},
        {{"encoder 1", "click ok"}, "Power info shown"}, // the restart row kept: one down is Info
        {{"click back"}, "Power menu shown"},
        {{"click ok"}, "Power info shown"},
        {{"click back"}, "Power menu shown"},
        {{"click back"}, "System menu shown"},
        {{"click ok"}, "Power menu shown"},
        {{"click ok"}, "Unplug USB shown"}, // the row forgotten: Shut down, with the cable in
        {{"click back"}, "Power menu shown"},
        {{"click back"}, "System menu shown"},
        {{"encoder 1", "click ok"}, "Dev mode shown: Off"},
        {{"click back"}, "System menu shown"},
        {{"click ok"}, "Dev mode shown: Off"}, // Debug preselected
        {{"click back"}, "System menu shown"},
        {{"encoder 1", "click ok"}, "Factory reset dialog shown"},
        {{"click ok"}, "System menu shown"}, // Cancel preselected
        {{"click ok"}, "Factory reset dialog shown"},
        {{"click back"}, "System menu shown"},
        {{"click back"}, "Starting Settings menu"},
    });
    EXPECT_EQ(sim_.output().find("Shutting down"), std::string::npos);
    EXPECT_EQ(sim_.output().find("Restarting"), std::string::npos);
}

TEST_F(SystemSettingsSystemTest, PowerInfoRefreshesWhileShown) {
    key("battery level 63");
    open_system();
    choose(0, "Power menu shown");
    choose(2, "Power info shown");
    Frames before;
    ASSERT_TRUE(frames_become([](const Frames& f) { return f.back_lit(0, 18, 160, 80) > 200; }, &before));
    // Another charge: the figures on both displays change within a refresh or two.
    key("battery level 21");
    Frames after;
    EXPECT_TRUE(frames_become(
        [&](const Frames& f) { return scene_area(f) != scene_area(before) && f.front != before.front; }, &after, 5s));
    // Back: the power menu; Back again: the main menu, with the power menu's item reset.
    size_t at = mark();
    key("click back");
    ASSERT_TRUE(logged("Power menu shown", at)) << sim_.output().substr(at);
    at = mark();
    key("click back");
    ASSERT_TRUE(logged("System menu shown", at)) << sim_.output().substr(at);
    // Left: no refresh changes the screen any more.
    Frames settled;
    frames_become([](const Frames&) { return false; }, &settled, 600ms);
    key("battery level 90");
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(scene_area(frames()) == scene_area(settled));
}

TEST_F(SystemSettingsSystemTest, DevModeIsStoredAtOnce) {
    open_system();
    choose(1, "Dev mode shown: Off");
    size_t at = mark();
    key("click ok");
    key("encoder 1");
    key("click ok");
    ASSERT_TRUE(logged("Dev mode set: On", at)) << sim_.output().substr(at);
    EXPECT_TRUE(quilbex_test::eventually(
        [&] {
            return run("storage read /ext/apps_data/sysctl/settings.json").find("\"debug_enabled\":\ttrue") !=
                       std::string::npos ||
                   run("storage read /ext/apps_data/sysctl/settings.json").find("\"debug_enabled\":true") !=
                       std::string::npos;
        },
        5s))
        << run("storage read /ext/apps_data/sysctl/settings.json");
    // Shown again: the flag as it stands now.
    at = mark();
    key("click back");
    ASSERT_TRUE(logged("System menu shown", at)) << sim_.output().substr(at);
    key("click ok");
    ASSERT_TRUE(logged("Dev mode shown: On", at)) << sim_.output().substr(at);
}

TEST_F(SystemSettingsSystemTest, RestartAsksThenRestarts) {
    open_system();
    choose(0, "Power menu shown");
    choose(1, "Restart dialog shown");
    // Back and Cancel (preselected) return to the power menu.
    size_t at = mark();
    key("click back");
    ASSERT_TRUE(logged("Power menu shown", at)) << sim_.output().substr(at);
    key("click ok");
    ASSERT_TRUE(logged("Restart dialog shown", at)) << sim_.output().substr(at);
    at = mark();
    key("click ok");
    ASSERT_TRUE(logged("Power menu shown", at)) << sim_.output().substr(at);
    EXPECT_EQ(sim_.output().find("Restarting", at), std::string::npos);
    // "Restart": the screen says so, then the device starts again.
    key("click ok");
    ASSERT_TRUE(logged("Restart dialog shown", at)) << sim_.output().substr(at);
    at = mark();
    key("encoder -1");
    key("click ok");
    ASSERT_TRUE(logged("Restarting", at, 10s)) << sim_.output().substr(at);
    ASSERT_TRUE(logged("Startup complete", at, 60s)) << sim_.output().substr(at);
}

TEST_F(SystemSettingsSystemTest, ShutDownWaitsForTheUsbCable) {
    open_system();
    choose(0, "Power menu shown");
    // The cable is in: the unplug screen first, on both displays.
    choose(0, "Unplug USB shown");
    Frames f;
    EXPECT_TRUE(frames_become(
        [](const Frames& fr) { return fr.back_lit(0, 18, 160, 80) > 50 && fr.front_lit(0, 0, 72, 16) > 10; }, &f));
    // Out: the question; in again: the unplug screen; out: the question.
    size_t at = mark();
    EXPECT_EQ(control_.ask("usb unplug"), "OK unplugged");
    ASSERT_TRUE(logged("Shut down dialog shown", at)) << sim_.output().substr(at);
    at = mark();
    EXPECT_EQ(control_.ask("usb plug"), "OK plugged");
    ASSERT_TRUE(logged("Unplug USB shown", at)) << sim_.output().substr(at);
    at = mark();
    EXPECT_EQ(control_.ask("usb unplug"), "OK unplugged");
    ASSERT_TRUE(logged("Shut down dialog shown", at)) << sim_.output().substr(at);
    // "Yes" (Cancel is preselected, "Yes" one step back): the device switches off.
    key("encoder -1");
    key("click ok");
    ASSERT_TRUE(logged("Shutting down", at)) << sim_.output().substr(at);
    const std::optional<int> status = sim_.wait_exit(20s);
    ASSERT_TRUE(status.has_value()) << sim_.output().substr(at);
    EXPECT_EQ(*status, 0);
}

TEST_F(SystemSettingsSystemTest, FactoryResetConfirmedWaitsForChargeAndSessionThenReportsTheFailedPreparation) {
    // Without the card's recovery bundle the reset's last step, the preparation, fails
    std::filesystem::remove_all(sim_.device_dir() + "/card/bkp/recovery");
    ASSERT_TRUE(battery_level(20));
    open_system();
    choose(2, "Factory reset dialog shown");
    // Back and Cancel: the main menu.
    size_t at = mark();
    key("click back");
    ASSERT_TRUE(logged("System menu shown", at)) << sim_.output().substr(at);
    key("click ok");
    ASSERT_TRUE(logged("Factory reset dialog shown", at)) << sim_.output().substr(at);

    // "Reset" at 20 %: the low-battery screen, following the cable; 80 %: the question again.
    at = mark();
    key("encoder -1");
    key("click ok");
    ASSERT_TRUE(logged("Low battery shown: Battery charging...", at)) << sim_.output().substr(at);
    key("battery level 80");
    ASSERT_TRUE(logged("Factory reset dialog shown", at, 20s)) << sim_.output().substr(at);

    // Another update session holds the slot (the shell's factory_reset waiting for its answer):
    // the reset waits and tries again, and the loader's stop is still taken meanwhile.
    ASSERT_TRUE(shell_.send_text("factory_reset\r\n"));
    ASSERT_TRUE(shell_.wait_for("y/n", 10s)) << shell_.received();
    at = mark();
    key("encoder -1");
    key("click ok");
    ASSERT_TRUE(logged("Another update session runs, factory reset retried in 5000 ms", at)) << sim_.output().substr(at);
    panel_test::Stream second; // the first shell waits in factory_reset
    ASSERT_TRUE(second.connect_tcp(kUsb, sim_.host_port(23)));
    ASSERT_TRUE(second.wait_for(">: ", 20s)) << second.received();
    auto open_on_second = [&](const std::string& name, const std::string& ready) {
        const size_t from = mark();
        ASSERT_TRUE(second.send_text("loader open \"" + name + "\"\r\n"));
        ASSERT_TRUE(logged(ready, from)) << sim_.output().substr(from);
        EXPECT_TRUE(second.wait_for(">: ", 20s));
    };
    open_on_second("Settings menu", "Starting Settings menu");
    EXPECT_EQ(sim_.output().find("Factory reset\r\n", at), std::string::npos) << sim_.output().substr(at);

    // Again, and the session ends while it waits: the reset runs after the next try.
    open_on_second("System Settings", "System menu shown");
    choose(2, "Factory reset dialog shown");
    at = mark();
    key("encoder -1");
    key("click ok");
    ASSERT_TRUE(logged("Another update session runs", at)) << sim_.output().substr(at);
    ASSERT_TRUE(shell_.send_text("n"));
    ASSERT_TRUE(shell_.wait_for("Cancelled", 10s)) << shell_.received();
    ASSERT_TRUE(logged("Factory reset failed: ", at, 30s)) << sim_.output().substr(at);
    Frames failed = frames();
    ASSERT_TRUE(logged("System menu shown", at, 10s)) << sim_.output().substr(at);
    EXPECT_TRUE(scene_area(frames()) != scene_area(failed));
    // The sequence ran to its end: the pairings reset, the card formatted and the recovery
    // manifest looked for.
    EXPECT_TRUE(logged("EMMC was successfully formatted", at, 1s)) << sim_.output().substr(at);
    EXPECT_TRUE(logged("Resetting firmware to factory default...", at, 1s)) << sim_.output().substr(at);
}

} // namespace
