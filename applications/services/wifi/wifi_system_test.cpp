// The Wi-Fi service on the running device against the co-processor stand-in: the HTTP API's rows
// through curl, the networks changed on the control socket, what the Wi-Fi interface answers.
#include <http_api_test_client.h>
#include <sim_device_test_client.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace {

using http_api_test::curl;
using http_api_test::Reply;
using panel_test::RunningDevice;

// API calls go in through this address and kWifi is used just to probe the Wi-Fi interface, so the
// status can still be read while the network is down.
constexpr const char* kUsb = "127.0.2.1";
constexpr const char* kWifi = "127.0.1.1";

// GoogleTest builds a new fixture for each test, so each one starts its own device and joins a
// network itself when it needs one.
class WifiSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(device_.start("wifi_system", error)) << error;
        // The Wi-Fi service comes up after the card; the API answers 503 until then
        ASSERT_TRUE(http_api_test::wait_until_answering(kUsb, port(), std::chrono::seconds(20), "/api/wifi/status"))
            << device_.sim.output();
    }
    uint16_t port() const {
        return device_.sim.host_port(80);
    }
    Reply api(const std::string& path, const std::vector<std::string>& args = {}) {
        return curl(kUsb, port(), "/api/wifi/" + path, args);
    }
    // The request blocks until the join has ended. The 70 s limit leaves room for the 30 s that a
    // network without a DHCP answer takes, so curl does not give up first.
    Reply connect(const std::string& body) {
        return api("connect", {"-X", "POST", "--max-time", "70", "--data-binary", body});
    }
    // The values are pasted in without JSON escaping, so a quote or backslash in one of them would
    // break the body. The address method is always DHCP; the static cases write their bodies out.
    static std::string join_body(const std::string& ssid, const std::string& password, const std::string& security) {
        return "{\"ssid\":\"" + ssid + "\",\"password\":\"" + password + "\",\"security\":\"" + security +
               "\",\"ip_config\":{\"ip_method\":\"dhcp\"}}";
    }
    // Waits until GET status holds `text`.
    bool status_becomes(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(20)) {
        // Polls every 50 ms and looks for raw text in the body, so callers pass the API's own
        // spacing. The quotes in "connected" matter: without them the text would also match
        // disconnected.
        const auto until = std::chrono::steady_clock::now() + limit;
        while(std::chrono::steady_clock::now() < until) {
            if(api("status").body.find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    bool wifi_answers() {
        return curl(kWifi, port(), "/api/version", {"--max-time", "2"}).status == 200;
    }

    RunningDevice device_;
};

TEST_F(WifiSystemTest, ConnectRequestsAgainstTheStandInsNetworks) {
    ASSERT_EQ(device_.control.ask("wifi add Quilbex%20Shed open lease=none"), "OK");
    struct Case {
        const char* what;
        std::string body;
        int status;
        const char* reply;
    };
    // A wrong passphrase and a wrong security mode share one reply. The length rows sit one byte
    // over the limit: 33 bytes against 32 for the name, and 64 against 63 for the passphrase,
    // which with its terminator fills the 64-byte field of WifiCredentials.
    const Case cases[] = {
        {"wrong passphrase", join_body("Quilbex Home", "not it", "WPA2"), 400, "Authentication failed"},
        {"wrong security", join_body("Quilbex Home", "correct horse battery", "WPA3"), 400, "Authentication failed"},
        {"out of range", join_body("Quilbex Attic", "far away upstairs", "WPA2"), 400, "Access point not found"},
        {"unknown", join_body("Nowhere", "", "Open"), 400, "Access point not found"},
        {"unsupported security", join_body("Quilbex Home", "x", "Unsupported"), 400, "is not valid security mode"},
        {"empty name", join_body("", "", "Open"), 400, "ssid must not be empty"},
        {"name over 32 bytes", join_body(std::string(33, 'n'), "", "Open"), 400, "ssid is longer than 32 bytes"},
        {"passphrase over 63 bytes", join_body("Quilbex Home", std::string(64, 'p'), "WPA2"), 400,
         "password is longer than 63 bytes"},
        {"no ip_config", "{\"ssid\":\"a\",\"password\":\"\",\"security\":\"Open\"}", 400, "ip_config is missing"},
        {"static without address",
         "{\"ssid\":\"a\",\"password\":\"\",\"security\":\"Open\",\"ip_config\":{\"ip_method\":\"static\"}}", 400,
         "Key address is missing"},
        {"static with an IPv6 address", "{\"ssid\":\"a\",\"password\":\"\",\"security\":\"Open\",\"ip_config\":{\"ip_method\":\"static\",\"address\":\"::1\"}}",
         400, "Address address is not IPv4"},
        {"not JSON", "ssid=a", 400, "Body is not a JSON object"},
    };
    // The checks are non-fatal, so later rows still run after one fails. A row that reaches the
    // service needs the earlier ones to have left it disconnected, or it would be told it is
    // already connected.
    for(const Case& c : cases) {
        const Reply r = connect(c.body);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
        EXPECT_NE(r.body.find(c.reply), std::string::npos) << c.what << ": " << r.body;
    }
    // Compares the whole body, so it also shows that a disconnected status carries no other
    // fields, such as the name of the last network tried.
    EXPECT_EQ(api("status").body, "{\n\t\"state\":\t\"disconnected\"\n}\n");
    EXPECT_FALSE(wifi_answers());

    // The right passphrase joins, and the Wi-Fi interface answers at its host address
    const Reply joined = connect(join_body("Quilbex Home", "correct horse battery", "WPA2"));
    EXPECT_EQ(joined.status, 200) << joined.body;
    const std::string status = api("status").body;
    for(const char* part : {"\"state\":\t\"connected\"", "\"ssid\":\t\"Quilbex Home\"", "\"security\":\t\"WPA2\"",
                            "\"ip_method\":\t\"dhcp\"", "\"address\":\t\"192.168.50.20\"", "\"channel\":\t6",
                            "\"rssi\":\t-41", "\"bssid\":\t\"02:51:"}) {
        EXPECT_NE(status.find(part), std::string::npos) << part << " in " << status;
    }
    EXPECT_TRUE(wifi_answers());
    // While joined: no second connect, no scan
    EXPECT_NE(connect(join_body("Quilbex Cafe", "", "Open")).body.find("Already connected"), std::string::npos);
    EXPECT_NE(api("networks").body.find("Scan not possible when connected"), std::string::npos);
    // The passphrase never reaches the log
    EXPECT_EQ(device_.sim.output().find("correct horse battery"), std::string::npos);
    // Nor the storage API
    EXPECT_EQ(curl(kUsb, port(), "/api/storage/read?path=/ext/apps_data/wifi/settings.json").status, 400);

    // Disconnect drops the saved network; a second one finds nothing to disconnect
    EXPECT_EQ(api("disconnect", {"-X", "POST"}).status, 200);
    EXPECT_FALSE(wifi_answers());
    const Reply again = api("disconnect", {"-X", "POST"});
    EXPECT_EQ(again.status, 400);
    EXPECT_NE(again.body.find("Already disconnected"), std::string::npos);
}

TEST_F(WifiSystemTest, LossAndReturnOfTheNetworkReconnects) {
    ASSERT_EQ(connect(join_body("Quilbex Cafe", "", "Open")).status, 200);
    ASSERT_TRUE(wifi_answers());
    EXPECT_EQ(device_.control.ask("wifi status"), "OK Quilbex%20Cafe joined");

    EXPECT_EQ(device_.control.ask("wifi drop Quilbex%20Cafe"), "OK");
    EXPECT_TRUE(status_becomes("\"reconnecting\"")) << api("status").body;
    EXPECT_FALSE(wifi_answers());
    EXPECT_TRUE(device_.sim.wait_for("Disconnected from \"Quilbex Cafe\", trying to reconnect"));

    EXPECT_EQ(device_.control.ask("wifi return Quilbex%20Cafe"), "OK");
    // No connect request is sent after the network returns; the service has to rejoin by itself.
    EXPECT_TRUE(status_becomes("\"connected\"")) << api("status").body;
    EXPECT_TRUE(wifi_answers());
    EXPECT_TRUE(device_.sim.wait_for("Reconnected to \"Quilbex Cafe\""));
}

TEST_F(WifiSystemTest, ScanListsWhatIsInRangeUpToTheApisSlots) {
    const Reply few = api("networks");
    EXPECT_EQ(few.status, 200);
    EXPECT_NE(few.body.find("\"count\":\t2"), std::string::npos) << few.body;
    EXPECT_EQ(few.body.find("Quilbex Attic"), std::string::npos) << few.body; // out of range
    EXPECT_NE(few.body.find("\"rssi\":\t-41"), std::string::npos) << few.body;
    // A name with percent signs is listed as it is
    ASSERT_EQ(device_.control.ask("wifi add 100%25%20Free open rssi=-60"), "OK");
    EXPECT_NE(api("networks").body.find("\"ssid\":\t\"100% Free\""), std::string::npos);
    // More networks than one scan answer holds (28) and than the API's 20 slots
    for(int i = 0; i < 30; i++) {
        // Signal levels run from -70 down to -99 dBm, weaker than Quilbex Home at -41, so the cuts
        // to 28 and then to 20 must drop crowd networks and keep that one.
        ASSERT_EQ(device_.control.ask("wifi add Crowd" + std::to_string(i) + " wpa2 passphrase=x rssi=-" +
                                      std::to_string(70 + i)),
                  "OK");
    }
    const Reply many = api("networks");
    EXPECT_EQ(many.status, 200);
    EXPECT_NE(many.body.find("\"count\":\t20"), std::string::npos) << many.body;
    EXPECT_NE(many.body.find("Quilbex Home"), std::string::npos); // the strongest come first
}

TEST_F(WifiSystemTest, SavedNetworkIsJoinedAgainAfterAReset) {
    ASSERT_EQ(connect(join_body("Quilbex Home", "correct horse battery", "WPA2")).status, 200);
    // The log from before the reboot stays in the output, so a second join shows only as a higher
    // count.
    const size_t before = device_.sim.count("Connection success");
    EXPECT_EQ(device_.control.ask("reboot"), "OK");
    // The search starts at the first join, so a "Startup complete" logged before that join cannot
    // satisfy it.
    ASSERT_TRUE(
        device_.sim.wait_for("Startup complete", std::chrono::seconds(30), device_.sim.find("Connection success")));
    EXPECT_TRUE(status_becomes("\"ssid\":\t\"Quilbex Home\"")) << api("status").body;
    EXPECT_GT(device_.sim.count("Connection success"), before);
    EXPECT_TRUE(wifi_answers());
}

// A network whose DHCP server never answers: 30 s, then "DHCP error". A power-off while such a
// connect is under way disconnects at once: it does not wait behind the connect.
TEST_F(WifiSystemTest, NoAddressEndsInDhcpErrorAndPowerOffCutsTheWaitShort) {
    ASSERT_EQ(device_.control.ask("wifi add Quilbex%20Shed open lease=none"), "OK");
    const auto started = std::chrono::steady_clock::now();
    const Reply failed = connect(join_body("Quilbex Shed", "", "Open"));
    // The lower bound shows that the DHCP wait really took place and the failure was not an early
    // refusal; it leaves one second of slack below the 30 s.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(29));
    EXPECT_EQ(failed.status, 400) << failed.body;
    EXPECT_NE(failed.body.find("DHCP error"), std::string::npos) << failed.body;
    EXPECT_TRUE(status_becomes("\"disconnected\""));
    EXPECT_TRUE(device_.sim.wait_for("Failed to receive IP configuration"));

    // Marks the end of the log so far, because the first attempt has already written the same
    // messages that are searched for below.
    const size_t from = device_.sim.output().size();
    // The request blocks, so it runs on its own thread while this one sends the power-off.
    auto pending = std::async(std::launch::async, [this] { return connect(join_body("Quilbex Shed", "", "Open")); });
    ASSERT_TRUE(device_.sim.wait_for("Waiting for IP configuration", std::chrono::seconds(10), from));
    const auto cut = std::chrono::steady_clock::now();
    EXPECT_EQ(device_.control.ask("poweroff"), "OK");
    // The limit of 20 s is shorter than the 30 s DHCP wait, so a power-off queued behind the
    // connect would miss it.
    EXPECT_TRUE(device_.sim.wait_exit(std::chrono::seconds(20)).has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - cut, std::chrono::seconds(20));
    // The timeout message must be absent after the mark: the wait was cut by the disconnect, not
    // by running out.
    EXPECT_EQ(device_.sim.output().find("Failed to receive IP configuration", from), std::string::npos);
    // Waits for the thread, which uses this fixture, before the fixture is torn down. The reply is
    // not checked, since the device may exit before it answers.
    pending.get();
}

} // namespace
