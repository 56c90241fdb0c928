// Firmware settings on a running quilbex-sim against the local update server (Debian's nginx over
// TLS with a test CA on 127.0.3.1): a check that finds an update opens the dialog (Cancel: the
// menu), the application then opens on that dialog, Install goes through the boot path and the
// device comes back with the new version, where a check finds it up to date; a server that never
// answers is tried again after pauses and shows "Unable to check"; the settings reach the updater.
#include <fetch_peers_test_support.h>
#include <settings_app_system_test_support.h>
#include <update_device_test_support.h>

#include <filesystem>
#include <fstream>
#include <regex>

namespace {

using namespace settings_system_test;
namespace fs = std::filesystem;

size_t count(const std::string& text, const std::string& what, size_t from) {
    size_t n = 0;
    for(size_t at = text.find(what, from); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

class FirmwareSettingsSystemTest : public SettingsAppSystemTest {
protected:
    void prepare(quilbex_test::SimProcess::Options& options) override {
        dir_ = quilbex_test::SimProcess::make_temp_dir("firmware_settings_sys");
        ASSERT_TRUE(peers_.start(dir_ + "/peers"));
        device_ = dir_ + "/device";
        update_test::prepare_device(device_, peers_.ca_pem(), check_url());
        options.device_dir = device_;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    virtual std::string check_url() {
        return url("/directory.json");
    }
    std::string url(const std::string& path) const {
        return peers_.url(peers_.https_port, path, true);
    }
    std::string bundle_tool() const {
        return std::string("/usr/bin/python3 ") + QUILBEX_BUNDLE_TOOL;
    }
    // Publishes a bundle of `version` with one resource file.
    void publish(const std::string& version) {
        const std::string www = peers_.dir() + "/www";
        const std::string resources = dir_ + "/res";
        fs::create_directories(resources + "/firmware_test");
        std::ofstream(resources + "/firmware_test/hello.txt") << "installed by " << version << "\n";
        const std::string sha = update_test::run(bundle_tool() + " bundle --version " + version + " --out " + www +
                                                 "/b --image-size 4096 --resources " + resources);
        ASSERT_EQ(sha.size(), 64u) << sha;
        update_test::run(bundle_tool() + " directory --out " + www + "/directory.json --entry " + version + " " +
                         url("/b/bundle.tar.gz") + " " + sha);
    }
    void open_firmware(const std::string& ready) {
        open("Firmware Settings", ready);
    }

    std::string dir_;
    std::string device_;
    fetch_test::Peers peers_;
};

TEST_F(FirmwareSettingsSystemTest, CheckFindsTheUpdateThenInstallsIt) {
    publish("9.8.7");
    open_firmware("Firmware menu shown");
    Frames menu;
    ASSERT_TRUE(frames_become([](const Frames& f) { return f.back_lit(0, 18, 160, 80) > 50; }, &menu));

    // Check for update: the dialog with the version; Cancel (the second option) shows the menu.
    size_t at = mark();
    key("click ok");
    ASSERT_TRUE(logged("Checking for update", at)) << sim_.output().substr(at);
    ASSERT_TRUE(logged("Update dialog shown: 9.8.7", at, 30s)) << sim_.output().substr(at);
    key("encoder 1");
    key("click ok");
    ASSERT_TRUE(logged("Firmware menu shown", at)) << sim_.output().substr(at);
    EXPECT_NE(api("/api/update/status").body.find("9.8.7"), std::string::npos);

    // Back leaves; opened again it starts on the dialog, whose Back leaves too.
    at = mark();
    key("click back");
    ASSERT_TRUE(logged("Starting Settings menu", at)) << sim_.output().substr(at);
    open_firmware("Update dialog shown: 9.8.7");
    at = mark();
    key("click back");
    ASSERT_TRUE(logged("Starting Settings menu", at)) << sim_.output().substr(at);

    // Install: the session starts, the device resets through the update path and comes back.
    open_firmware("Update dialog shown: 9.8.7");
    at = mark();
    key("click ok");
    ASSERT_TRUE(logged("Install: ", at)) << sim_.output().substr(at);
    EXPECT_TRUE(logged("Install: Success", at, 1s)) << sim_.output().substr(at);
    ASSERT_TRUE(logged("Firmware version:\t9.8.7", at, 90s)) << sim_.output().substr(at);
    ASSERT_TRUE(logged("Startup complete", at, 30s)) << sim_.output().substr(at);
    EXPECT_EQ(update_test::run("cat " + device_ + "/card/ext/firmware_test/hello.txt"), "installed by 9.8.7");

    // The running build is the server's: "Up to date", back to the menu by itself.
    reconnect();
    open_firmware("Firmware menu shown");
    at = mark();
    key("click ok");
    ASSERT_TRUE(logged("Check result shown: Up to date", at, 30s)) << sim_.output().substr(at);
    const size_t shown = mark();
    ASSERT_TRUE(logged("Firmware menu shown", shown, 10s)) << sim_.output().substr(shown);
}

// Install with too little charge: the low-battery screen follows the cable, and returns to the
// dialog once the charge allows a session.
TEST_F(FirmwareSettingsSystemTest, InstallWaitsForTheCharge) {
    publish("9.8.7");
    key("battery level 20");
    open_firmware("Firmware menu shown");
    size_t at = mark();
    key("click ok");
    ASSERT_TRUE(logged("Update dialog shown: 9.8.7", at, 30s)) << sim_.output().substr(at);
    // Without USB power the developer mode does not lift the 40 % rule.
    EXPECT_EQ(control_.ask("usb unplug"), "OK unplugged");
    at = mark();
    key("click ok");
    ASSERT_TRUE(logged("Low battery shown: Charge your Quilbex", at)) << sim_.output().substr(at);
    at = mark();
    EXPECT_EQ(control_.ask("usb plug"), "OK plugged");
    ASSERT_TRUE(logged("Low battery shown: Battery charging...", at)) << sim_.output().substr(at);
    at = mark();
    key("battery level 80");
    ASSERT_TRUE(logged("Update dialog shown: 9.8.7", at, 20s)) << sim_.output().substr(at);
    EXPECT_EQ(sim_.output().find("Downloading update bundle"), std::string::npos);
}

// Every screen's entry and its way back (the menu opens on its first row each time); Back at the
// first screen returns to the settings menu.
TEST_F(FirmwareSettingsSystemTest, EveryScreenAndItsWayBack) {
    open_firmware("Firmware menu shown");
    walk({
        {{"encoder 1", "click ok"}, "Version info shown"},
        {{"click back"}, "Firmware menu shown"},
        {{"encoder 2", "click ok"}, "Settings shown: auto-update on"},
        {{"click back"}, "Firmware menu shown"},
        {{"click back"}, "Starting Settings menu"},
    });
    EXPECT_EQ(sim_.output().find("Checking for update"), std::string::npos);
}

TEST_F(FirmwareSettingsSystemTest, SettingsReachTheUpdater) {
    open_firmware("Firmware menu shown");
    size_t at = mark();
    key("encoder 2");
    key("click ok");
    // Developer mode on: the channel row is there, showing the built-in channel
    ASSERT_TRUE(logged("Settings shown: auto-update on, channel Rel", at)) << sim_.output().substr(at);
    // The switch: Ok opens its editor, a step down switches it off (reported at once), Ok closes it.
    key("click ok");
    key("encoder -1");
    key("click ok");
    ASSERT_TRUE(logged("Settings set: auto-update off", at)) << sim_.output().substr(at);
    EXPECT_TRUE(quilbex_test::eventually(
        [&] { return api("/api/update/autoupdate").body.find("\"is_enabled\":\tfalse") != std::string::npos; }, 5s))
        << api("/api/update/autoupdate").body;
    // The channel: the second row; one step down from "Rel" is "RC".
    key("encoder 1");
    key("click ok");
    key("encoder -1");
    key("click ok");
    ASSERT_TRUE(logged("channel release-candidate", at)) << sim_.output().substr(at);
    at = mark();
    key("click back");
    ASSERT_TRUE(logged("Firmware menu shown", at)) << sim_.output().substr(at);
    // Version info: the second row (the menu opens on its first); Back returns to the menu.
    at = mark();
    key("encoder 1");
    key("click ok");
    ASSERT_TRUE(logged("Version info shown", at)) << sim_.output().substr(at);
    Frames f;
    EXPECT_TRUE(frames_become([](const Frames& fr) { return fr.back_lit(0, 18, 160, 80) > 100; }, &f));
    key("click back");
    ASSERT_TRUE(logged("Firmware menu shown", at)) << sim_.output().substr(at);
}

class FirmwareSettingsUnreachableServer : public FirmwareSettingsSystemTest {
protected:
    std::string check_url() override {
        return "https://127.0.3.1:1/directory.json"; // nothing listens there
    }
};

TEST_F(FirmwareSettingsUnreachableServer, FailedChecksPauseThenUnableToCheck) {
    open_firmware("Firmware menu shown");
    const size_t at = mark();
    key("click ok");
    ASSERT_TRUE(logged("Check result shown: Unable to check", at, 40s)) << sim_.output().substr(at);
    // Tried again after pauses inside the window, not at once: a few tries, not hundreds.
    const std::string out = sim_.output();
    const size_t tries = count(out, "Checking again", at);
    EXPECT_GE(tries, 2u) << out.substr(at);
    EXPECT_LE(tries, 6u) << out.substr(at);
    EXPECT_EQ(count(out, "Check failed, trying again in", at), tries) << out.substr(at);
    // The result screen returns to the menu by itself.
    const size_t shown = mark();
    ASSERT_TRUE(logged("Firmware menu shown", shown, 10s)) << sim_.output().substr(shown);
}

} // namespace
