// Account settings on a running quilbex-sim against the cloud stand-in (test broker and account
// site on 127.0.3.1): "Get pairing code" shows the PIN the cloud issued, the code entered at the
// stand-in links the device, the linked info shows the account's e-mail in short form, and
// unlinking from the application ends the link.
#include <settings_app_system_test_support.h>

#include <cloud_standin.h>

#include <filesystem>
#include <fstream>

namespace {

using namespace settings_system_test;
using quilbex_test::CloudStandin;

class AccountSettingsSystemTest : public SettingsAppSystemTest {
protected:
    void TearDown() override {
        cloud_.stop();
    }
    // The device trusts the stand-in's CA, connects to its broker and has joined Wi-Fi; the CA
    // bundle is read at start, so the device restarts once.
    void connect_to_the_cloud() {
        // The broker runs as its own user: its folder and the device's root certificate (a copy) must
        // be readable to it.
        const std::string dir = quilbex_test::SimProcess::make_temp_dir("account_cloud");
        namespace fs = std::filesystem;
        fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
        const std::string device_ca = dir + "/device_root.pem";
        fs::copy_file(sim_.device_dir() + "/coprocessor/keystore/root.pem", device_ca);
        fs::permissions(device_ca, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                       fs::perms::others_read);
        ASSERT_TRUE(cloud_.start(device_ca, dir)) << standin_log();
        {
            std::ofstream bundle(sim_.device_dir() + "/card/ext/apps_assets/shared/ca/cacert.pem", std::ios::app);
            bundle << "\n" << cloud_.ca_pem();
        }
        const auto backend = api("/api/account/backend", {"-X", "PUT", "--data-binary",
                                                          "{\"server_url\":\"" + cloud_.broker_url() +
                                                              "\",\"client_cert_type\":\"default\","
                                                              "\"ignore_server_cert\":false}"});
        ASSERT_EQ(backend.status, 200) << backend.body;
        const auto joined =
            api("/api/wifi/connect", {"-X", "POST", "--max-time", "70", "--data-binary",
                                      "{\"ssid\":\"Quilbex Home\",\"password\":\"correct horse battery\",\"security\":"
                                      "\"WPA2\",\"ip_config\":{\"ip_method\":\"dhcp\"}}"});
        ASSERT_EQ(joined.status, 200) << joined.body;
        const size_t at = mark();
        ASSERT_EQ(control_.ask("reboot"), "OK");
        ASSERT_TRUE(logged("Startup complete", at, 60s)) << sim_.output().substr(at);
        control_.close();
        shell_.close();
        ASSERT_TRUE(control_.connect_unix(control_path()));
        ASSERT_TRUE(shell_.connect_tcp(kUsb, sim_.host_port(23)));
        ASSERT_TRUE(shell_.wait_for(">: ")) << shell_.received();
        ASSERT_TRUE(api_becomes("/api/account/status", "{\"status\":\"connected\"}\n", 60s))
            << last_api_ << sim_.output().substr(at);
    }
    std::string standin_log() const {
        std::ifstream in(cloud_.log_path());
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    CloudStandin cloud_;
};

TEST_F(AccountSettingsSystemTest, ThePinShownLinksTheDeviceAndTheApplicationUnlinksIt) {
    ASSERT_NO_FATAL_FAILURE(connect_to_the_cloud());
    open("Account settings", "Menu: Get pairing code");

    // The PIN on both displays is the code the cloud issued.
    size_t at = mark();
    key("click ok");
    ASSERT_TRUE(logged("Link PIN shown: ", at, 15s)) << sim_.output().substr(at) << standin_log();
    const std::string code = CloudStandin::field(cloud_.command("code"), "code");
    ASSERT_FALSE(code.empty());
    EXPECT_TRUE(logged("Link PIN shown: " + code.substr(0, 4) + ",", at)) << code << sim_.output().substr(at);
    Frames pin;
    EXPECT_TRUE(frames_become([](const Frames& f) { return f.front_lit(0, 0, 72, 16) > 20; }, &pin));

    // Entered at the account site: the device links; the linked info shows the short e-mail.
    at = mark();
    const std::string entered = cloud_.command("enter " + code + " grace.hopper@navy.example");
    ASSERT_NE(CloudStandin::field(entered, "session_id"), "") << entered;
    EXPECT_TRUE(logged("Linked to g...@navy.example", at, 30s)) << sim_.output().substr(at);
    EXPECT_NE(api("/api/account/info").body.find("\"linked\":true"), std::string::npos) << api("/api/account/info").body;

    // OK, "Unlink account", then "Unlink" in the question ("Cancel" is preselected).
    at = mark();
    key("click ok");
    ASSERT_TRUE(logged("Menu: Unlink account", at));
    key("click ok");
    ASSERT_TRUE(logged("Asking: Unlink", at));
    key("encoder -1");
    key("click ok");
    EXPECT_TRUE(logged("Unlinked", at, 15s)) << sim_.output().substr(at);
    EXPECT_TRUE(logged("Starting Settings menu", at)) << sim_.output().substr(at);
    EXPECT_NE(api("/api/account/info").body.find("\"linked\":false"), std::string::npos) << api("/api/account/info").body;
}

} // namespace
