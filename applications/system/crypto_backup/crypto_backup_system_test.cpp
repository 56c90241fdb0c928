// "crypto_backup" on a running quilbex-sim through the TCP shell, with the co-processor stand-in's
// user-data area: the backup volume's lock, the round trip create / verify / restore / remove, an
// over-full delivery, and the link failing in the middle of a restore (the stand-in keeps its area,
// the system goes on, and after a reset the restore works).
#include <sim_panel_test_client.h>
#include <sim_process.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace {

using quilbex_test::SimProcess;
using namespace std::chrono_literals;

constexpr const char* kUsb = "127.0.2.1";

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class CryptoBackupSystem : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = SimProcess::make_temp_dir("crypto_backup_system");
        SimProcess::Options options;
        options.extra_args = {"--control", dir_ + "/control.sock"};
        ASSERT_TRUE(sim_.start(options));
        ASSERT_TRUE(sim_.wait_for("Startup complete\r\n")) << sim_.output() << sim_.error_output();
        connect();
    }
    void TearDown() override {
        if(sim_.running()) sim_.stop();
        std::filesystem::remove_all(dir_);
    }

    void connect() {
        ASSERT_TRUE(control_.connect_unix(dir_ + "/control.sock"));
        ASSERT_TRUE(panel_test::answer_becomes(control_, "link", "OK up"));
        ASSERT_TRUE(shell_.connect_tcp(kUsb, sim_.host_port(23)));
        ASSERT_TRUE(shell_.wait_for(">: "));
    }

    // Runs one shell line and returns what it printed up to its "RET: n" line.
    std::string run(const std::string& line, std::chrono::seconds timeout = 90s) {
        const size_t from = shell_.received().size();
        if(!shell_.send_text(line + "\r")) return "<not sent>";
        if(!shell_.wait_for("RET: ", timeout) || !shell_.wait_for("\r\n", 5s)) {
            return "<no end>" + shell_.received().substr(from);
        }
        const std::string text = shell_.received().substr(from);
        shell_.wait_for(">: ", 5s);
        return text;
    }
    void shell_line(const std::string& line, const std::string& answer) {
        ASSERT_TRUE(shell_.send_text(line + "\r"));
        ASSERT_TRUE(shell_.wait_for(answer)) << shell_.received();
        if(answer != ">: ") {
            ASSERT_TRUE(shell_.wait_for(">: "));
        }
    }

    std::string area() const {
        return read_file(sim_.device_dir() + "/coprocessor/user_data");
    }
    std::string backup() const {
        return read_file(sim_.device_dir() + "/card/bkp/crypto_backup.bin");
    }

    std::string dir_;
    SimProcess sim_;
    panel_test::Stream control_;
    panel_test::Stream shell_;
};

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST_F(CryptoBackupSystem, RoundTripThroughTheBackupVolume) {
    const std::string factory = area();
    ASSERT_EQ(factory.size(), 20480u);
    // The backup volume is read-only until unlocked
    std::string out = run("crypto_backup create");
    EXPECT_TRUE(has(out, "Error: Failed to create to /bkp/crypto_backup.bin\r\n\033[0mRET: 1\r\n")) << out;
    EXPECT_FALSE(std::filesystem::exists(sim_.device_dir() + "/card/bkp/crypto_backup.bin"));
    shell_line("sysctl debug 1", ">: ");
    shell_line("sysctl storage_bkp_unlock 1", "Backup storage unlocked.");

    out = run("crypto_backup create");
    EXPECT_TRUE(has(out, "\rProgress: 100% \r\n\033[32mData successfully created to /bkp/crypto_backup.bin\r\n\033[0m"
                         "RET: 0\r\n"))
        << out;
    EXPECT_EQ(backup(), factory);
    out = run("crypto_backup create");
    EXPECT_TRUE(has(out, "RET: 1\r\n")) << out;
    EXPECT_EQ(backup(), factory);
    EXPECT_TRUE(has(run("crypto_backup verify"), "Data verification successful to /bkp/crypto_backup.bin")) << out;

    // The area changes on the co-processor: verify sees it, restore brings the backup back
    EXPECT_EQ(control_.ask("backup change"), "OK");
    EXPECT_NE(area(), factory);
    out = run("crypto_backup verify");
    EXPECT_TRUE(has(out, "Error: Data verification failed to /bkp/crypto_backup.bin\r\n\033[0mRET: 1\r\n")) << out;
    out = run("crypto_backup restore");
    EXPECT_TRUE(has(out, "\rProgress: 100%, write: 20480 bytes\r\n\033[32mData successfully restored to "
                         "/bkp/crypto_backup.bin\r\n\033[0mRET: 0\r\n"))
        << out;
    EXPECT_EQ(area(), factory);
    EXPECT_TRUE(has(control_.ask("backup status"), "access=off staged=0 replaced=1"));
    EXPECT_TRUE(has(run("crypto_backup verify"), "RET: 0\r\n"));

    // More than the area: the device ends the transfer and makes no file
    EXPECT_TRUE(has(run("crypto_backup remove yes"), "may result in the device not functioning properly"));
    EXPECT_TRUE(has(run("crypto_backup remove Yes"), "File /bkp/crypto_backup.bin removed successfully"));
    EXPECT_EQ(control_.ask("backup extra 2048"), "OK");
    out = run("crypto_backup create");
    EXPECT_TRUE(has(out, "Error: Received more than 20480 bytes of user data\r\n\033[0mRET: 1\r\n")) << out;
    EXPECT_FALSE(std::filesystem::exists(sim_.device_dir() + "/card/bkp/crypto_backup.bin"));
    EXPECT_EQ(control_.ask("backup normal"), "OK");
    EXPECT_TRUE(has(run("crypto_backup create"), "RET: 0\r\n"));
    EXPECT_EQ(backup(), factory);

    // One run at a time: a second shell is refused while a run waits for the rest of a short area
    EXPECT_EQ(control_.ask("backup short 20000"), "OK");
    ASSERT_TRUE(shell_.send_text("crypto_backup verify\r"));
    ASSERT_TRUE(shell_.wait_for("\rProgress: ", 10s)) << shell_.received();
    panel_test::Stream other;
    ASSERT_TRUE(other.connect_tcp(kUsb, sim_.host_port(23)));
    ASSERT_TRUE(other.wait_for(">: "));
    ASSERT_TRUE(other.send_text("crypto_backup verify\r"));
    EXPECT_TRUE(other.wait_for("command `crypto_backup` can only be run once")) << other.received();
    EXPECT_TRUE(shell_.wait_for("Error: Failed to receive all data, received only 20000 bytes\r\n", 30s))
        << shell_.received();
    EXPECT_TRUE(shell_.wait_for("RET: 1\r\n", 5s));
    EXPECT_EQ(control_.ask("backup normal"), "OK");
}

TEST_F(CryptoBackupSystem, LinkLossMidRestoreKeepsTheOldArea) {
    shell_line("sysctl debug 1", ">: ");
    shell_line("sysctl storage_bkp_unlock 1", "Backup storage unlocked.");
    ASSERT_TRUE(has(run("crypto_backup create"), "RET: 0\r\n"));
    const std::string saved = backup();
    ASSERT_EQ(control_.ask("backup change"), "OK");
    const std::string changed = area();
    ASSERT_NE(changed, saved);

    // The link fails after ten pieces of the new area
    ASSERT_EQ(control_.ask("backup fail-after 10"), "OK");
    const std::string out = run("crypto_backup restore", 120s);
    EXPECT_TRUE(has(out, "\rProgress: 25%, write: 4608 bytes \033[31mError: User data write timeout\r\n")) << out;
    EXPECT_TRUE(has(out, "Error: Failed to restore data to /bkp/crypto_backup.bin\r\n\033[0mRET: 1\r\n")) << out;
    // The device saw the link go
    EXPECT_TRUE(sim_.wait_for("Other side is not responding", 5s)) << sim_.output();
    // The co-processor keeps the area it had; the shell goes on
    EXPECT_EQ(area(), changed);
    shell_line("uptime", ">: ");
    EXPECT_TRUE(has(run("crypto_backup verify"), "RET: 1\r\n"));

    // After a reset the link is back and the restore goes through
    const size_t first = sim_.find("Startup complete");
    EXPECT_EQ(control_.ask("reboot"), "OK");
    ASSERT_TRUE(sim_.wait_for("Startup complete", 40s, first)) << sim_.output();
    connect();
    shell_line("sysctl debug 1", ">: ");
    shell_line("sysctl storage_bkp_unlock 1", "Backup storage unlocked.");
    EXPECT_TRUE(has(run("crypto_backup restore"), "RET: 0\r\n"));
    EXPECT_EQ(area(), saved);
    EXPECT_TRUE(has(run("crypto_backup verify"), "RET: 0\r\n"));
}

} // namespace
