// Matter on a running quilbex-sim with the smart-home controller of the co-processor stand-in
// (driven on the control socket): a pairing window from the HTTP API, commissioning with the
// manual code, the switch from the smart-home side starting the focus timer and a paused Work
// phase turning it off, fabrics kept in the device folder, and the "matter" sub-shell.
#include "http_api_suite_device_test_support.h"

#include <sim_panel_test_client.h>
#include <sim_process.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using http_api_test::Reply;
using quilbex_test::SimProcess;
using namespace std::chrono_literals;

constexpr const char* kUsb = "127.0.2.1";
const std::vector<std::string> kPost = {"-X", "POST"};

class MatterSystemTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = SimProcess::make_temp_dir("matter_system");
        sim_ = new SimProcess();
        http_api_test::start_suite_device(*sim_, dir_);
    }
    static void TearDownTestSuite() {
        if(sim_->running()) {
            EXPECT_EQ(sim_->stop(), 0) << sim_->output();
        }
        delete sim_;
        sim_ = nullptr;
        std::filesystem::remove_all(dir_);
    }
    void SetUp() override {
        ASSERT_TRUE(sim_ && sim_->running());
        ASSERT_TRUE(control_.connect_unix(dir_ + "/control.sock"));
        ASSERT_TRUE(panel_test::answer_becomes(control_, "matter status", "backend=ready"));
    }

    static Reply api(const std::string& path, const std::vector<std::string>& args = {}) {
        return http_api_test::curl(kUsb, sim_->host_port(80), "/api" + path, args);
    }
    // Polls the API path until its body holds `text`.
    static bool body_becomes(const std::string& path, const std::string& text, std::chrono::milliseconds timeout = 15s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        do {
            if(api(path).body.find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(100ms);
        } while(std::chrono::steady_clock::now() < deadline);
        return false;
    }
    // Opens a window over the API and commissions with its manual code, as the owner would.
    void commission() {
        const Reply window = api("/smart_home/pairing", kPost);
        ASSERT_EQ(window.status, 200) << window.body;
        const size_t at = window.body.find("\"manual_code\":\"");
        ASSERT_NE(at, std::string::npos) << window.body;
        const std::string manual = window.body.substr(at + 15, 11);
        EXPECT_EQ(control_.ask("matter commission " + manual).rfind("OK fabric=", 0), 0u);
    }

    panel_test::Stream control_;
    static SimProcess* sim_;
    static std::string dir_;
};

SimProcess* MatterSystemTest::sim_ = nullptr;
std::string MatterSystemTest::dir_;

TEST_F(MatterSystemTest, CommissionedSwitchStartsTheFocusTimerAndAPauseTurnsItOff) {
    EXPECT_EQ(control_.ask("matter switch on"), "ERR not commissioned");
    EXPECT_EQ(control_.ask("matter commission 00000000000"), "ERR no commissioning window");
    commission();
    EXPECT_TRUE(body_becomes("/smart_home/pairing", "\"fabric_count\":1"));
    EXPECT_TRUE(body_becomes("/smart_home/pairing", "\"value\":\"completed_successfully\""));
    // The fabric is kept in the device folder's co-processor state
    std::ifstream kept(sim_->device_dir() + "/coprocessor/matter");
    std::stringstream text;
    text << kept.rdbuf();
    EXPECT_NE(text.str().find("fabrics 1"), std::string::npos) << text.str();

    // From the smart-home app: the focus timer starts a smart-home session and shows it
    EXPECT_EQ(control_.ask("matter switch on"), "OK switch=on");
    EXPECT_TRUE(body_becomes("/smart_home/switch", "{\"state\":true}"));
    EXPECT_TRUE(body_becomes("/kivo/snapshot", "\"is_paused\":false")) << api("/kivo/snapshot").body;
    EXPECT_TRUE(body_becomes("/kivo/snapshot", "\"trigger_smart_home\":true")) << api("/kivo/snapshot").body;
    // Pausing the Work phase (here from the API, as the phone app does) turns the switch off at
    // the smart-home side
    std::string snapshot = api("/kivo/snapshot").body;
    const size_t paused_at = snapshot.find("\"is_paused\":false");
    const size_t stamp_at = snapshot.find("\"snapshot_timestamp_ms\":");
    ASSERT_NE(paused_at, std::string::npos) << snapshot;
    ASSERT_NE(stamp_at, std::string::npos) << snapshot;
    const long long stamp = std::stoll(snapshot.substr(stamp_at + 24));
    snapshot = snapshot.substr(0, stamp_at + 24) + std::to_string(stamp + 2000) + "}";
    snapshot.replace(paused_at, 17, "\"is_paused\":true");
    const Reply put = api("/kivo/snapshot", {"-X", "PUT", "-H", "Content-Type: application/json", "--data", snapshot});
    EXPECT_EQ(put.status, 200) << put.body;
    EXPECT_TRUE(body_becomes("/kivo/snapshot", "\"is_paused\":true")) << api("/kivo/snapshot").body;
    EXPECT_TRUE(panel_test::answer_becomes(control_, "matter status", "switch=off")) << control_.ask("matter status");
    // Off from the smart-home side ends the session
    EXPECT_EQ(control_.ask("matter switch on"), "OK switch=on");
    EXPECT_TRUE(body_becomes("/kivo/snapshot", "\"is_paused\":false")) << api("/kivo/snapshot").body;
    EXPECT_EQ(control_.ask("matter switch off"), "OK switch=off");
    EXPECT_TRUE(body_becomes("/smart_home/switch", "{\"state\":false}"));
    EXPECT_FALSE(body_becomes("/kivo/snapshot", "\"is_paused\":false", 1s)) << api("/kivo/snapshot").body;
    // The smart-home side forgets the device
    EXPECT_EQ(control_.ask("matter remove-fabric"), "OK fabrics=0");
    EXPECT_TRUE(body_becomes("/smart_home/pairing", "\"fabric_count\":0"));
}

TEST_F(MatterSystemTest, SubShellCommandsOverTheTcpShell) {
    panel_test::Stream shell;
    ASSERT_TRUE(shell.connect_tcp(kUsb, sim_->host_port(23)));
    ASSERT_TRUE(shell.wait_for(">: "));
    ASSERT_TRUE(shell.send_text("matter\r"));
    ASSERT_TRUE(shell.wait_for("Matter  ")) << shell.received();
    ASSERT_TRUE(shell.wait_for("Switch: ")) << shell.received();
    struct Row {
        const char* line;
        const char* answer;
    };
    const Row rows[] = {
        {"switch toggle", "Usage: switch <state>\r\n  state: on|off\r\n"},
        {"startup sometimes", "Usage: startup <mode>\r\n  mode: off|on|toggle|last\r\n"},
        {"fabrics", "device is not commissioned to any fabric\r\n"},
        {"cd dev", "configured CD : (not set)\r\neffective  CD : production\r\n"},
        {"cd development", "Done. Please do a manual hardware reset of both chips.\r\n"},
        {"comm", "Manual pairing code : "},
    };
    for(const Row& row : rows) {
        SCOPED_TRACE(row.line);
        ASSERT_TRUE(shell.send_text(std::string(row.line) + "\r"));
        EXPECT_TRUE(shell.wait_for(row.answer)) << shell.received();
    }
    std::ifstream selection(sim_->device_dir() + "/card/ext/apps_data/matter/cd_selection.txt");
    std::string word;
    std::getline(selection, word, '\0');
    EXPECT_EQ(word, "dev");
    // The switch from the sub-shell reaches the co-processor; its report comes back as a notice
    ASSERT_TRUE(shell.send_text("switch ON\r"));
    EXPECT_TRUE(panel_test::answer_becomes(control_, "matter status", "switch=on"));
    EXPECT_TRUE(shell.wait_for("Switch: \033[32mON")) << shell.received();
    ASSERT_TRUE(shell.send_text("switch off\r"));
    EXPECT_TRUE(panel_test::answer_becomes(control_, "matter status", "switch=off"));
    // A commissioning from the controller is announced in the sub-shell
    const std::string codes = control_.ask("matter codes");
    EXPECT_EQ(control_.ask("matter commission " + codes.substr(codes.find("manual=") + 7, 11)).rfind("OK", 0), 0u);
    EXPECT_TRUE(shell.wait_for("Commissioning status: complete")) << shell.received();
    ASSERT_TRUE(shell.send_text("fabrics\r"));
    EXPECT_TRUE(shell.wait_for("device is commissioned to 1 fabrics\r\n")) << shell.received();
    EXPECT_EQ(control_.ask("matter remove-fabric"), "OK fabrics=0");
    EXPECT_TRUE(shell.wait_for("Fabrics count: 0")) << shell.received();
    ASSERT_TRUE(shell.send_text("exit\r"));
    EXPECT_TRUE(shell.wait_for(">: ")) << shell.received();
}

} // namespace
