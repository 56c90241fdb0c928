// Bluetooth settings on a running quilbex-sim with the phone stand-in of the co-processor: the
// pairing window switches BLE on (blue blinking status lights), the phone bonds and "Connected"
// shows until the settings menu comes back with BLE still on; opened again, the application offers
// to forget the phone, Cancel keeps the bond and Forget erases it; leaving pairing mode without a
// phone switches BLE off again.
#include <settings_app_system_test_support.h>

namespace {

using namespace settings_system_test;

class BleSettingsSystemTest : public SettingsAppSystemTest {
protected:
    std::string ble_status() {
        return control_.ask("ble status");
    }
    bool ble_status_becomes(const std::string& text) {
        return panel_test::answer_becomes(control_, "ble status", text);
    }
    /** The screen differs from `before` on both displays. */
    bool screen_changes(const Frames& before, Frames* now) {
        return frames_become([&](const Frames& f) { return f.front != before.front && f.back != before.back; }, now);
    }
};

TEST_F(BleSettingsSystemTest, PairingModeBondsAPhoneAndForgetErasesTheBond) {
    ASSERT_TRUE(panel_test::full_daylight(control_));
    EXPECT_EQ(control_.ask("ble connect"), "ERR the device is not advertising");

    // Pairing mode: BLE on, the device's name on the back, the status lights blinking blue.
    open("Ble settings", "Pairing mode: Device name: Quilbex");
    EXPECT_TRUE(ble_status_becomes("OK advertising bonds=0")) << ble_status();
    EXPECT_TRUE(panel_test::answer_becomes(control_, "lights", "preset=Blink color=0000ff")) << control_.ask("lights");
    Frames pairing;
    ASSERT_TRUE(frames_become(
        [](const Frames& f) { return f.front_lit(0, 0, 72, 16) > 10 && f.back_lit(0, 16, 160, 80) > 40; }, &pairing));

    // The phone bonds: "Connected", then after 3 s the settings menu; BLE stays on.
    size_t at = mark();
    ASSERT_EQ(control_.ask("ble connect"), "OK ok");
    ASSERT_TRUE(logged("Connected: ", at)) << sim_.output().substr(at);
    Frames connected;
    EXPECT_TRUE(screen_changes(pairing, &connected));
    EXPECT_TRUE(logged("Starting Settings menu", at, 10s)) << sim_.output().substr(at);
    EXPECT_TRUE(ble_status_becomes("OK connected bonds=1")) << ble_status();
    EXPECT_TRUE(panel_test::answer_becomes(control_, "lights", "preset=Off")) << control_.ask("lights");

    // With a phone paired: "Forget device"; Cancel in the question keeps the bond.
    open("Ble settings", "A phone is paired: offering to forget it");
    at = mark();
    key("click ok");
    ASSERT_TRUE(logged("Asking: Forget device?", at));
    key("encoder 1"); // to "Cancel"
    key("click ok");
    ASSERT_TRUE(logged("A phone is paired: offering to forget it", at)) << sim_.output().substr(at);
    EXPECT_EQ(sim_.output().find("Pairing forgotten", at), std::string::npos);
    EXPECT_NE(ble_status().find("bonds=1"), std::string::npos) << ble_status();

    // Forget (the first option has the focus): the bond is erased, BLE off, the settings menu.
    at = mark();
    key("click ok");
    ASSERT_TRUE(logged("Asking: Forget device?", at));
    key("click ok");
    ASSERT_TRUE(logged("Pairing forgotten", at)) << sim_.output().substr(at);
    EXPECT_TRUE(logged("Starting Settings menu", at));
    EXPECT_TRUE(ble_status_becomes("OK ready bonds=0")) << ble_status();
}

TEST_F(BleSettingsSystemTest, LeavingPairingModeWithoutAPhoneSwitchesBleOff) {
    open("Ble settings", "Pairing mode: Device name: Quilbex");
    EXPECT_TRUE(ble_status_becomes("OK advertising")) << ble_status();
    const size_t at = mark();
    key("click back");
    EXPECT_TRUE(logged("Starting Settings menu", at)) << sim_.output().substr(at);
    EXPECT_TRUE(ble_status_becomes("OK ready bonds=0")) << ble_status();
    EXPECT_EQ(control_.ask("ble connect"), "ERR the device is not advertising");
    EXPECT_TRUE(panel_test::answer_becomes(control_, "lights", "preset=Off")) << control_.ask("lights");
}

} // namespace
