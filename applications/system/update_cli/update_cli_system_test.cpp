// The "update" and "factory_reset" commands on the running device over the TCP shell: usage,
// refused arguments, crafted bundles whose entries would leave the staging folder (links,
// absolute names, ".."), an unreachable URL, and an install from an archive on the card through
// the reset and the update stage; the factory reset, which wipes the card and reinstalls the
// recovery bundle of "/bkp/recovery/" through the reset, coming back in a first-boot state with
// the same version.
#include <network_test_support.h>
#include <sim_device_setup.h>
#include <sim_process.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <http_api_test_client.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using quilbex_test::SimProcess;
constexpr const char* kUsb = "127.0.2.1";
constexpr const char* kPrompt = "\r\n>: ";

void sh(const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

class UpdateCommands : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = SimProcess::make_temp_dir("quilbex-update-cli");
        const std::string device = dir_ + "/device";
        ASSERT_TRUE(quilbex_test::provision_device(device));
        ASSERT_TRUE(quilbex_test::allow_update_sessions(device));
        make_crafted_bundles(device + "/card/ext/crafted");
        make_coprocessor_images(device + "/card/ext/images");
        sim_ = new SimProcess();
        SimProcess::Options options;
        options.device_dir = device;
        ASSERT_TRUE(sim_->start(options));
        ASSERT_TRUE(sim_->wait_for("Startup complete\r\n")) << sim_->output();
    }
    static void TearDownTestSuite() {
        if(sim_) sim_->stop();
        delete sim_;
        sim_ = nullptr;
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // Archives made with GNU tar: each has a valid manifest and one entry that must be refused.
    static void make_crafted_bundles(const std::string& out) {
        const std::string src = dir_ + "/src";
        fs::create_directories(src + "/sub");
        std::ofstream(src + "/update.json") << R"({"version":1})";
        std::ofstream(src + "/sub/x.txt") << "x";
        fs::create_directories(out);
        sh("cd " + src + " && ln -sf /etc/passwd link && tar -cf " + out + "/symlink.tar update.json link");
        sh("cd " + src + " && tar -cf " + out +
           "/dotdot.tar --transform='s,^sub/x.txt,../escape.txt,' update.json sub/x.txt");
        sh("cd " + src + " && tar -cf " + out + "/absolute.tar -P --transform='s,^sub/x.txt,/ext/.sys_update.txt,' " +
           "update.json sub/x.txt");
        sh("cd " + src + " && tar -cf " + out + "/fifo.tar update.json && mkfifo pipe && tar -rf " + out +
           "/fifo.tar pipe && rm pipe");
    }
    // Images for the co-processor's boot loader: the stand-in takes those that begin with their
    // version line, and records the version
    static void make_coprocessor_images(const std::string& out) {
        fs::create_directories(out);
        std::string filler;
        for(int i = 0; i < 40000; i++) filler += static_cast<char>((i * 131) ^ (i >> 5));
        std::ofstream(out + "/m4.rps", std::ios::binary) << "QBXRPS 2.9.1\n" << filler;
        std::ofstream(out + "/nwp.rps", std::ios::binary) << "QBXRPS 1.4.7\n" << filler;
        std::ofstream(out + "/foreign.rps", std::ios::binary) << filler;
    }
    void SetUp() override {
        shell_ = std::make_unique<network_test::RawClient>(kUsb, sim_->host_port(23));
        ASSERT_TRUE(shell_->connected());
        shell_->read_until(kPrompt);
    }
    std::string run(const std::string& line) {
        return shell_->run(line, kPrompt);
    }

    static std::string dir_;
    static SimProcess* sim_;
    std::unique_ptr<network_test::RawClient> shell_;
};

std::string UpdateCommands::dir_;
SimProcess* UpdateCommands::sim_ = nullptr;

TEST_F(UpdateCommands, UsageAndRefusedArguments) {
    const std::string usage = "Usage:\r\nupdate <917|917_ta|917_probe|install|install_tar|install_web> path\r\n";
    EXPECT_NE(run("update").find(usage), std::string::npos);
    EXPECT_NE(run("update install").find(usage), std::string::npos);
    EXPECT_NE(run("update bogus /x").find(usage), std::string::npos);
    const std::string help = run("factory_reset -x");
    EXPECT_NE(help.find("Unknown argument: -x\r\n"), std::string::npos) << help;
    EXPECT_NE(help.find("Usage: factory_reset [options]\r\n"), std::string::npos) << help;
    EXPECT_EQ(help.find("Warning!"), std::string::npos) << help;
}

TEST_F(UpdateCommands, CraftedBundlesNeverLeaveTheStagingFolder) {
    for(const char* name : {"symlink", "dotdot", "absolute", "fifo"}) {
        const std::string out = run(std::string("update install_tar /ext/crafted/") + name + ".tar");
        EXPECT_NE(out.find("Update unpack TAR failed: Failed to unpack tar file\r\n"), std::string::npos)
            << name << ": " << out;
    }
    EXPECT_FALSE(fs::exists(dir_ + "/device/card/ext/.sys_update.txt"));
    EXPECT_FALSE(fs::exists(dir_ + "/device/card/ext/escape.txt"));
    EXPECT_FALSE(fs::exists(dir_ + "/device/card/ext/update/escape.txt"));
    EXPECT_FALSE(fs::is_symlink(dir_ + "/device/card/ext/update/staging/link"));
}

// Images go to the co-processor through its boot loader on the second serial port (the menu, the
// raised rate, the Kermit transfer); the co-processor is reset into its normal start after each.
TEST_F(UpdateCommands, CoprocessorImagesThroughTheBootLoader) {
    struct Case {
        const char* line;
        std::vector<const char*> holds;
        std::vector<const char*> lacks;
    };
    const Case cases[] = {
        {"update 917 /ext/images/m4.rps",
         {"Starting update...\r\n", "Uploading: ", "Awaiting installation... ", "Update installed successfully.\r\n"},
         {"retrying"}},
        {"update 917_ta /ext/images/nwp.rps", {"Update installed successfully.\r\n"}, {"retrying"}},
        {"update 917 /ext/images/missing.rps",
         {"Firmware file not found: /ext/images/missing.rps.\r\n"},
         {"retrying", "Uploading"}},
        {"update 917 /ext/images/foreign.rps",
         {"Update installation failed, retrying: 1/3...\r\n", "Update installation failed, retrying: 2/3...\r\n",
          "Update installation failed.\r\n"},
         {"installed successfully"}},
        {"update 917_probe", {"Probing...\r\n", "Success\r\nBootLoader Version 1.0.4"}, {"Probe failed"}},
    };
    for(const Case& c : cases) {
        const std::string out = run(c.line);
        for(const char* text : c.holds) EXPECT_NE(out.find(text), std::string::npos) << c.line << ": " << out;
        for(const char* text : c.lacks) EXPECT_EQ(out.find(text), std::string::npos) << c.line << ": " << out;
    }
    const auto version = [](const char* name) {
        return quilbex_test::shell_output("cat " + dir_ + "/device/coprocessor/" + name);
    };
    EXPECT_EQ(version("boot_loader_m4_version"), "2.9.1");
    EXPECT_EQ(version("boot_loader_nwp_version"), "1.4.7");
}

TEST_F(UpdateCommands, FailuresNameTheirStep) {
    std::string out = run("update install_web https://127.0.3.1:1/none.tar");
    EXPECT_NE(out.find("Installing update bundle from: https://127.0.3.1:1/none.tar\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Download failed: Failed to download update bundle\r\n"), std::string::npos) << out;
    out = run("update install /ext/update/nothing/update.json");
    EXPECT_NE(out.find("Update preparation failed: Manifest not found\r\n"), std::string::npos) << out;
    // The sessions were stopped: a next one starts
    out = run("update install_tar /ext/missing.tar");
    EXPECT_NE(out.find("Update unpack TAR failed: Failed to open tar file\r\n"), std::string::npos) << out;
}

} // namespace

namespace {

// The factory reset on a device of its own: everything of "/ext" goes, the NVM record is reset
// (the debug flag with it), and the recovery bundle made at build time installs the running build
// and the card's assets again.
TEST(FactoryReset, WipesAndComesBackInAFirstBootStateWithTheSameVersion) {
    const std::string dir = SimProcess::make_temp_dir("quilbex-factory-reset");
    const std::string device = dir + "/device";
    SimProcess::Options options;
    options.device_dir = device;
    ASSERT_TRUE(quilbex_test::provision_device(device));
    ASSERT_TRUE(fs::exists(device + "/card/bkp/recovery/update.json"));
    ASSERT_TRUE(quilbex_test::allow_update_sessions(device));
    fs::create_directories(device + "/card/ext/apps_data/power_on");
    std::ofstream(device + "/card/ext/apps_data/power_on/done.txt") << "1";
    std::ofstream(device + "/card/ext/owner_notes.txt") << "mine";

    SimProcess sim;
    ASSERT_TRUE(sim.start(options));
    ASSERT_TRUE(sim.wait_for("Startup complete\r\n")) << sim.output();
    const std::optional<std::string> version = sim.wait_for_regex("Firmware version:\t[^\r\n]*");
    ASSERT_TRUE(version.has_value());
    ASSERT_TRUE(http_api_test::wait_until_answering(kUsb, sim.host_port(80)));
    const std::string api_version = http_api_test::curl(kUsb, sim.host_port(80), "/api/version").body;
    ASSERT_FALSE(api_version.empty());
    EXPECT_EQ(sim.output().find("First boot: greeting"), std::string::npos);

    network_test::RawClient shell(kUsb, sim.host_port(23));
    ASSERT_TRUE(shell.connected());
    shell.read_until(kPrompt);
    shell.send("factory_reset\r");
    const std::string question = shell.read_until("y/n\r\n");
    ASSERT_NE(question.find("Warning! This will wipe all the data from the device! Are you sure? y/n"), std::string::npos)
        << question;
    const size_t before = sim.output().size();
    shell.send("y");
    bool closed = false;
    const std::string steps = shell.read_to_close(&closed, std::chrono::seconds(30));
    for(const char* line : {"Performing factory reset...\r\n", "EMMC was successfully formatted\r\n",
                            "Resetting firmware to factory default...\r\n",
                            "Preparation for the installation is complete, device will reboot...\r\n"}) {
        EXPECT_NE(steps.find(line), std::string::npos) << line << " in " << steps;
    }
    // Back through the reset, the update boot path and the stage
    ASSERT_TRUE(sim.wait_for("Startup complete\r\n", std::chrono::seconds(60), before)) << sim.output().substr(before);
    const size_t restarted = sim.output().rfind("Firmware version:\t");
    ASSERT_NE(restarted, std::string::npos);
    EXPECT_EQ(sim.output().substr(restarted, version->size()), *version);
    EXPECT_TRUE(sim.wait_for("First boot: greeting until a key is pressed", std::chrono::seconds(30), before));
    ASSERT_TRUE(http_api_test::wait_until_answering(kUsb, sim.host_port(80)));
    EXPECT_EQ(http_api_test::curl(kUsb, sim.host_port(80), "/api/version").body, api_version);
    // The owner's files are gone, the assets are back, the session and pointer files are used up
    EXPECT_FALSE(fs::exists(device + "/card/ext/owner_notes.txt"));
    EXPECT_FALSE(fs::exists(device + "/card/ext/apps_data/power_on/done.txt"));
    EXPECT_TRUE(fs::exists(device + "/card/ext/apps_assets/shared/fonts/kivo_regular_5.font"));
    EXPECT_FALSE(fs::exists(device + "/card/ext/.sys_update.txt"));
    EXPECT_FALSE(fs::exists(device + "/card/ext/.update_session.json"));
    // The debug flag went with the NVM record: the probe sub-command is not offered
    network_test::RawClient again(kUsb, sim.host_port(23));
    ASSERT_TRUE(again.connected());
    again.read_until(kPrompt);
    EXPECT_NE(again.run("update", kPrompt).find("update <917|917_ta|install|install_tar|install_web> path"),
              std::string::npos);
    EXPECT_EQ(sim.stop(), 0);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

} // namespace
