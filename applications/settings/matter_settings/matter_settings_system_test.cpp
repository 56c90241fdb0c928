// Smart home settings on a running quilbex-sim with the Matter controller stand-in of the
// co-processor: "Pair device" without Wi-Fi opens the Wi-Fi settings; with Wi-Fi the pairing card
// shows the codes the controller commissions with, the progress and "Connected" follow, the main
// menu then offers "Forget all pairings", which asks first: Cancel keeps the fabric, Forget resets
// Matter and the device reboots without it.
#include <settings_app_system_test_support.h>

namespace {

using namespace settings_system_test;

class MatterSettingsSystemTest : public SettingsAppSystemTest {
protected:
    void join_wifi() {
        const auto reply =
            api("/api/wifi/connect", {"-X", "POST", "--max-time", "70", "--data-binary",
                                      "{\"ssid\":\"Quilbex Home\",\"password\":\"correct horse battery\",\"security\":"
                                      "\"WPA2\",\"ip_config\":{\"ip_method\":\"dhcp\"}}"});
        ASSERT_EQ(reply.status, 200) << reply.body;
    }
    std::string codes_field(const std::string& name) {
        const std::string codes = control_.ask("matter codes");
        const size_t at = codes.find(name + "=");
        if(at == std::string::npos) return "";
        const size_t end = codes.find(' ', at);
        return codes.substr(at + name.size() + 1,
                            end == std::string::npos ? std::string::npos : end - at - name.size() - 1);
    }
    /** The back display's white pixels in the card's area. */
    static int white(const Frames& f) {
        int n = 0;
        for(int y = 0; y < 80; y++)
            for(int x = 0; x < kBackWidth; x++) n += f.back_pixel(x, y) == 'f';
        return n;
    }
};

TEST_F(MatterSettingsSystemTest, WithoutWifiPairDeviceOpensTheWifiSettings) {
    open("Matter settings", "Main menu: 0 fabrics");
    const size_t at = mark();
    key("click ok"); // "Pair device"
    EXPECT_TRUE(logged("Wi-Fi is not connected: opening the Wi-Fi settings", at)) << sim_.output().substr(at);
    EXPECT_TRUE(logged("Starting Wifi settings", at)) << sim_.output().substr(at);
    EXPECT_NE(control_.ask("matter status").find("window=closed"), std::string::npos) << control_.ask("matter status");
}

TEST_F(MatterSettingsSystemTest, TheCodesShownCommissionAndForgettingAsksFirst) {
    join_wifi();
    ASSERT_TRUE(panel_test::answer_becomes(control_, "matter status", "backend=ready"));
    open("Matter settings", "Main menu: 0 fabrics");
    Frames menu = frames();

    // "Pair device": the card with the codes covers the back display; the lights blink white.
    size_t at = mark();
    key("click ok");
    ASSERT_TRUE(logged("Pairing codes shown: manual ", at)) << sim_.output().substr(at);
    const std::string manual = codes_field("manual");
    ASSERT_EQ(manual.size(), 11u) << control_.ask("matter codes");
    EXPECT_TRUE(logged("Pairing codes shown: manual " + manual + ",", at)) << sim_.output().substr(at);
    Frames card;
    EXPECT_TRUE(frames_become([&](const Frames& f) { return white(f) > 3000 && white(menu) < 3000; }, &card))
        << white(card);
    EXPECT_TRUE(panel_test::answer_becomes(control_, "lights", "preset=Blink color=ffffff")) << control_.ask("lights");

    // The controller commissions with the code shown: progress, then "Connected".
    at = mark();
    const std::string commissioned = control_.ask("matter commission " + manual);
    ASSERT_EQ(commissioned.rfind("OK fabric=", 0), 0u) << commissioned;
    EXPECT_TRUE(logged("Shown: Connected", at, 20s)) << sim_.output().substr(at);
    EXPECT_TRUE(panel_test::answer_becomes(control_, "lights", "preset=Off")) << control_.ask("lights");
    Frames done;
    EXPECT_TRUE(frames_become([&](const Frames& f) { return white(f) < 3000; }, &done)) << white(done);

    // Back: the main menu, now with "Forget all pairings"; Cancel (preselected) changes nothing.
    at = mark();
    key("click back");
    ASSERT_TRUE(logged("Main menu: 1 fabrics", at)) << sim_.output().substr(at);
    key("encoder 1");
    key("click ok");
    ASSERT_TRUE(logged("Asking: Forget pairings?", at)) << sim_.output().substr(at);
    key("click ok");
    ASSERT_TRUE(logged("Main menu: 1 fabrics", sim_.output().find("Asking: Forget pairings?", at)))
        << sim_.output().substr(at);
    EXPECT_NE(control_.ask("matter status").find("fabrics=1"), std::string::npos) << control_.ask("matter status");

    // Forget: Matter is reset and the device reboots without the fabric.
    at = mark();
    key("encoder 1");
    key("click ok");
    ASSERT_TRUE(logged("Asking: Forget pairings?", at));
    key("encoder -1"); // to "Forget"
    key("click ok");
    ASSERT_TRUE(logged("Every pairing forgotten: the device reboots", at)) << sim_.output().substr(at);
    ASSERT_TRUE(logged("Startup complete", at, 60s)) << sim_.output().substr(at);
    control_.close();
    ASSERT_TRUE(control_.connect_unix(control_path()));
    EXPECT_TRUE(panel_test::answer_becomes(control_, "matter status", "fabrics=0")) << control_.ask("matter status");
}

} // namespace
