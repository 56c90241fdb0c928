// Wi-Fi settings on a running quilbex-sim against the co-processor stand-in's networks: the
// not-connected card with its QR code, the state screen following the service (joined, lost,
// back), the address screen, the forget dialog's Cancel and Back, and Forget, which leaves the
// service with no network and hands the screen back to the settings menu.
#include <settings_app_system_test_support.h>

#include <regex>

namespace {

using namespace settings_system_test;

class WifiSettingsSystemTest : public SettingsAppSystemTest {
protected:
    http_api_test::Reply wifi(const std::string& path, const std::vector<std::string>& args = {}) {
        return api("/api/wifi/" + path, args);
    }
    void join_cafe() {
        const auto r = wifi(
            "connect", {"-X", "POST", "--max-time", "70", "--data-binary",
                        R"({"ssid":"Quilbex Cafe","password":"","security":"Open","ip_config":{"ip_method":"dhcp"}})"});
        ASSERT_EQ(r.status, 200) << r.body;
    }
    std::string address() {
        std::smatch m;
        const std::string body = wifi("status").body;
        return std::regex_search(body, m, std::regex("\"address\":\\s*\"([0-9.]+)\"")) ? m[1].str() : body;
    }
    /** Opens the application and waits for the screen it logs. */
    void open_wifi(const std::string& ready) {
        open("Wifi settings", ready);
    }
    /** The back display's card row under the navigation bar: white where the state row is. */
    static int state_row_lit(const Frames& f) {
        return f.back_lit(4, 19, 140, 34);
    }
};

TEST_F(WifiSettingsSystemTest, NotConnectedCardThenTheJoinedNetworkAndItsAddress) {
    open_wifi("Not connected shown");
    Frames f;
    // The card covers the whole back screen: black where the navigation bar was, the QR code's
    // white square (66 pixels) at the right.
    ASSERT_TRUE(frames_become(
        [](const Frames& fr) { return fr.back_lit(90, 7, 158, 73) > 2000 && fr.front_lit(0, 0, 72, 16) > 50; }, &f))
        << f.back_lit(90, 7, 158, 73) << " " << f.front_lit(0, 0, 72, 16);
    EXPECT_LT(f.back_lit(0, 0, 80, 2), 5);

    // Joined elsewhere (the HTTP API) while the card is shown: the state screen replaces it.
    size_t at = mark();
    join_cafe();
    ASSERT_TRUE(logged("Wi-Fi state shown: Connected \"Quilbex Cafe\"", at)) << sim_.output().substr(at);
    ASSERT_TRUE(frames_become([](const Frames& fr) { return state_row_lit(fr) > 600; }, &f)) << state_row_lit(f);

    // The network lost and back: Offline, then Connected again.
    at = mark();
    key("wifi drop Quilbex%20Cafe");
    ASSERT_TRUE(logged("Wi-Fi state shown: Offline \"Quilbex Cafe\"", at, 20s)) << sim_.output().substr(at);
    at = mark();
    key("wifi return Quilbex%20Cafe");
    ASSERT_TRUE(logged("Wi-Fi state shown: Connected \"Quilbex Cafe\"", at, 30s)) << sim_.output().substr(at);

    // Ok: the menu; Ok on its first row: the address the service has; Ok leaves it again.
    const std::string ip = address();
    ASSERT_TRUE(std::regex_match(ip, std::regex("[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+"))) << ip;
    at = mark();
    key("click ok");
    ASSERT_TRUE(logged("Wi-Fi menu shown", at)) << sim_.output().substr(at);
    key("click ok");
    ASSERT_TRUE(logged("Address shown: " + ip, at)) << sim_.output().substr(at);
    at = mark();
    key("click ok");
    ASSERT_TRUE(logged("Wi-Fi menu shown", at)) << sim_.output().substr(at);
    // Back from the menu: the state screen; Back there: the settings menu, the network kept.
    at = mark();
    key("click back");
    ASSERT_TRUE(logged("Wi-Fi state shown: Connected", at)) << sim_.output().substr(at);
    key("click back");
    ASSERT_TRUE(logged("Starting Settings menu", at)) << sim_.output().substr(at);
    EXPECT_EQ(control_.ask("wifi status"), "OK Quilbex%20Cafe joined");
}

// The network dropped elsewhere (the HTTP API) while the menu or the address is shown: the
// not-connected card replaces it, and Back there leaves the application.
TEST_F(WifiSettingsSystemTest, ForgottenElsewhereShowsTheNotConnectedCard) {
    for(const std::vector<std::string>& keys :
        {std::vector<std::string>{"click ok"}, std::vector<std::string>{"click ok", "click ok"}}) {
        join_cafe();
        open_wifi("Wi-Fi state shown: Connected \"Quilbex Cafe\"");
        walk({{keys, keys.size() == 1 ? "Wi-Fi menu shown" : "Address shown: "}});
        size_t at = mark();
        ASSERT_EQ(wifi("disconnect", {"-X", "POST"}).status, 200);
        ASSERT_TRUE(logged("Not connected shown", at)) << sim_.output().substr(at);
        at = mark();
        key("click back");
        ASSERT_TRUE(logged("Starting Settings menu", at)) << sim_.output().substr(at);
    }
}

// Every screen's entry and its way back while joined; the address screen leaves with Ok or Back.
TEST_F(WifiSettingsSystemTest, EveryScreenAndItsWayBack) {
    join_cafe();
    open_wifi("Wi-Fi state shown: Connected \"Quilbex Cafe\"");
    walk({
        {{"click start"}, "Wi-Fi menu shown"},
        {{"click ok"}, "Address shown: "},
        {{"click back"}, "Wi-Fi menu shown"},
        {{"click start"}, "Address shown: "},
        {{"click start"}, "Wi-Fi menu shown"},
        {{"encoder 1", "click ok"}, "Forget dialog shown"},
        {{"click back"}, "Wi-Fi menu shown"},
        {{"click back"}, "Wi-Fi state shown: Connected"},
        {{"click back"}, "Starting Settings menu"},
    });
    EXPECT_EQ(control_.ask("wifi status"), "OK Quilbex%20Cafe joined");
}

TEST_F(WifiSettingsSystemTest, ForgetAsksFirstAndThenLeavesNoNetwork) {
    join_cafe();
    open_wifi("Wi-Fi state shown: Connected \"Quilbex Cafe\"");
    size_t at = mark();
    key("click ok");
    ASSERT_TRUE(logged("Wi-Fi menu shown", at)) << sim_.output().substr(at);

    // The menu opens on its first row each time: "Forget network" is one step down. Cancel (the second option) and Back both return to the menu and forget nothing.
    struct Way {
        const char* name;
        std::vector<std::string> keys;
    };
    const Way ways[] = {{"cancel", {"encoder 1", "click ok"}}, {"back", {"click back"}}};
    for(const Way& way : ways) {
        at = mark();
        key("encoder 1");
        key("click ok");
        ASSERT_TRUE(logged("Forget dialog shown", at)) << way.name << sim_.output().substr(at);
        for(const std::string& k : way.keys) key(k);
        ASSERT_TRUE(logged("Wi-Fi menu shown", at)) << way.name << sim_.output().substr(at);
        EXPECT_EQ(sim_.output().find("Forgetting the network", at), std::string::npos) << way.name;
        EXPECT_EQ(control_.ask("wifi status"), "OK Quilbex%20Cafe joined") << way.name;
    }

    // Forget: the service disconnects and drops the network, then the settings menu returns.
    at = mark();
    key("encoder 1");
    key("click ok");
    ASSERT_TRUE(logged("Forget dialog shown", at)) << sim_.output().substr(at);
    key("click ok");
    ASSERT_TRUE(logged("Forgetting the network", at)) << sim_.output().substr(at);
    ASSERT_TRUE(logged("Network forgotten", at, 45s)) << sim_.output().substr(at);
    ASSERT_TRUE(logged("Starting Settings menu", at)) << sim_.output().substr(at);
    EXPECT_EQ(control_.ask("wifi status"), "OK none");
    EXPECT_NE(wifi("status").body.find("\"state\":\t\"disconnected\""), std::string::npos) << wifi("status").body;
    // Started again: the not-connected card.
    open_wifi("Not connected shown");
}

} // namespace
