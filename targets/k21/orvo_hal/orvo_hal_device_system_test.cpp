// The built device on a device folder of its own: the factory start, the update boot mode, and an
// external reset (SIGHUP), with what NVM keeps across them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sim_process.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "orvo_hal_nvm.h"

namespace {

using quilbex_test::SimProcess;

NvmData read_record(const std::string& dir) {
    NvmData d = {};
    std::ifstream f(dir + "/nvm.bin", std::ios::binary);
    f.read(reinterpret_cast<char*>(&d), sizeof(d));
    return d;
}

void write_record(const std::string& dir, const NvmData& d) {
    std::vector<char> bkp(2048, 0);
    {
        std::ifstream f(dir + "/nvm.bin", std::ios::binary);
        f.read(bkp.data(), (std::streamsize)bkp.size());
    }
    std::memcpy(bkp.data(), &d, sizeof(d));
    std::ofstream(dir + "/nvm.bin", std::ios::binary).write(bkp.data(), (std::streamsize)bkp.size());
}

TEST(BoardDevice, FactoryStartUpdateModeAndExternalReset) {
    const std::string dir = SimProcess::make_temp_dir("quilbex-board-device");
    SimProcess::Options options;
    options.device_dir = dir;

    // Factory start: the option-byte fix-up resets once, then the device comes up
    {
        SimProcess sim;
        ASSERT_TRUE(sim.start(options));
        ASSERT_TRUE(sim.wait_for("Startup complete")) << sim.output();
        const std::string out = sim.output();
        const std::string boot_line = "[MPU] \033[0mInitialization successful";
        EXPECT_EQ(sim.count(boot_line), 2u) << out;
        // The record was invalid at the first start only
        const size_t second_boot = out.find(boot_line, out.find(boot_line) + 1);
        const size_t reset_line = out.find("Data was reset");
        EXPECT_LT(reset_line, second_boot);
        EXPECT_EQ(out.find("Data was reset", second_boot), std::string::npos);
        EXPECT_EQ(sim.stop(), 0);
    }
    for(const char* f : {"nvm.bin", "otp.bin", "rtc.json"}) EXPECT_TRUE(std::filesystem::exists(dir + "/" + f)) << f;
    NvmData d = read_record(dir);
    EXPECT_EQ(d.header.magic, NVM_MAGIC);
    EXPECT_EQ(d.header.version, NVM_VERSION);

    // The updater asked for the update boot mode without preparing anything and a flag is set: the
    // update path finds no pointer file and logs it, the boot mode is Normal again and the device comes back with the flag kept
    d.boot_mode = OrvoHalNvmBootModeUpdate;
    d.flags |= 1u << OrvoHalNvmFlagDetailedFilename;
    write_record(dir, d);
    {
        SimProcess sim;
        ASSERT_TRUE(sim.start(options));
        ASSERT_TRUE(sim.wait_for("Startup complete")) << sim.output();
        const std::string out = sim.output();
        const size_t no_update = out.find("No update started (no usable pointer file): resetting into Normal");
        ASSERT_NE(no_update, std::string::npos) << out;
        EXPECT_NE(out.find("Boot mode 0", no_update), std::string::npos);
        EXPECT_EQ(out.find("Data was reset"), std::string::npos);
        EXPECT_EQ(read_record(dir).boot_mode, OrvoHalNvmBootModeNormal);

        // External reset: the same process comes back, the record untouched. The version record's
        // address is the same for every start of one image (the host loads it elsewhere each
        // time), so the restart has nothing to write and leaves the file as it was.
        const NvmData before_reset = read_record(dir);
        EXPECT_EQ(before_reset.version, d.version);
        struct stat file_before {};
        ASSERT_EQ(::stat((dir + "/nvm.bin").c_str(), &file_before), 0);
        const size_t before = out.size();
        const pid_t pid = sim.pid();
        sim.signal(SIGHUP);
        ASSERT_TRUE(sim.wait_for("Startup complete", std::chrono::seconds(20), before)) << sim.output();
        EXPECT_EQ(sim.pid(), pid);
        EXPECT_TRUE(sim.running());
        EXPECT_EQ(sim.output().find("Data was reset"), std::string::npos);
        NvmData after = read_record(dir);
        EXPECT_NE(after.flags & (1u << OrvoHalNvmFlagDetailedFilename), 0u);
        EXPECT_EQ(std::memcmp(&after, &before_reset, sizeof(after)), 0);
        struct stat file_after {};
        ASSERT_EQ(::stat((dir + "/nvm.bin").c_str(), &file_after), 0);
        EXPECT_EQ(file_after.st_ino, file_before.st_ino);
        EXPECT_EQ(sim.stop(), 0);
    }
    std::filesystem::remove_all(dir);
}

// Starts the device on `dir` and waits for the end of its start; the console so far.
std::string start_on(SimProcess& sim, const std::string& dir) {
    SimProcess::Options options;
    options.device_dir = dir;
    EXPECT_TRUE(sim.start(options));
    EXPECT_TRUE(sim.wait_for("Startup complete")) << sim.output() << sim.error_output();
    return sim.output();
}

std::string file_text(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// A power-off asked for (SIGTERM) while a reset is under way, before or while the new image starts,
// is an orderly power-off of that image (exit status 0), not the end of the process by the signal.
TEST(BoardDevice, APowerOffDuringAResetPowersOffInOrder) {
    const std::string dir = SimProcess::make_temp_dir("quilbex-board-reset-off");
    for(int gap_us : {0, 0, 100, 300, 600, 1000, 2000, 4000}) {
        SimProcess sim;
        start_on(sim, dir);
        const size_t before = sim.output().size();
        sim.signal(SIGHUP);
        if(gap_us) std::this_thread::sleep_for(std::chrono::microseconds(gap_us));
        sim.signal(SIGTERM);
        const std::optional<int> status = sim.wait_exit(std::chrono::seconds(20));
        ASSERT_TRUE(status.has_value()) << "gap " << gap_us << " us: still running\n" << sim.output().substr(before);
        EXPECT_EQ(*status, 0) << "gap " << gap_us << " us\n" << sim.output().substr(before) << sim.error_output();
    }
    std::filesystem::remove_all(dir);
}

// State files that cannot be used are kept aside and made anew, each with a console line (not only
// on stderr), and the device comes up: a card model that is JSON but no card model, an otp.bin or
// nvm.bin that is a folder. The unique id that re-provisioning gives is named.
TEST(BoardDevice, UnusableStateFilesAreKeptAsideAndMadeAnew) {
    const std::string boot_line = "[MPU] \033[0mInitialization successful";
    for(const char* card_text : {"{}", "[]", "{\"block_count\": 1000, \"padding\": \"xxxxxxxxxxxxxxxx\"}"}) {
        const std::string dir = SimProcess::make_temp_dir("quilbex-board-state");
        std::ofstream(dir + "/card.json") << card_text;
        std::filesystem::create_directories(dir + "/otp.bin/inner");
        std::filesystem::create_directories(dir + "/nvm.bin");
        SimProcess sim;
        const std::string out = start_on(sim, dir);
        EXPECT_NE(out.find("board: card.json unreadable, kept as card.json.bad\n"), std::string::npos) << out;
        EXPECT_NE(out.find("board: otp.bin unreadable, kept as otp.bin.bad\n"), std::string::npos) << out;
        EXPECT_NE(out.find("board: nvm.bin unreadable, kept as nvm.bin.bad\n"), std::string::npos) << out;
        EXPECT_NE(out.find("board: otp.bin provisioned anew: unique id "), std::string::npos) << out;
        // One factory reset for the option bytes, no more.
        EXPECT_EQ(sim.count(boot_line), 2u) << out;
        // The card is in service again.
        EXPECT_EQ(sim.count("SD card init failed"), 0u) << out;
        EXPECT_EQ(sim.stop(), 0);
        EXPECT_EQ(file_text(dir + "/card.json.bad"), card_text);
        EXPECT_NE(file_text(dir + "/card.json").find("\"partitions\""), std::string::npos);
        EXPECT_TRUE(std::filesystem::is_directory(dir + "/otp.bin.bad/inner"));
        EXPECT_TRUE(std::filesystem::is_regular_file(dir + "/otp.bin"));
        EXPECT_TRUE(std::filesystem::is_directory(dir + "/nvm.bin.bad"));
        std::filesystem::remove_all(dir);
    }
}

// An otp.bin that cannot be written makes every start a factory start; each comes up after one
// start instead of resetting for ever to reload option bytes that were never saved.
TEST(BoardDevice, AnOtpBlockThatCannotBeSavedDoesNotResetInALoop) {
    const std::string dir = SimProcess::make_temp_dir("quilbex-board-otp");
    std::filesystem::create_directories(dir + "/otp.bin.tmp/inner");
    SimProcess sim;
    const std::string out = start_on(sim, dir);
    EXPECT_NE(out.find("board: otp.bin cannot be written: "), std::string::npos) << out;
    EXPECT_NE(out.find("board: option bytes not saved, no reset for their reload\n"), std::string::npos) << out;
    EXPECT_EQ(sim.count("[MPU] \033[0mInitialization successful"), 1u) << out;
    EXPECT_EQ(sim.stop(), 0);
    std::filesystem::remove_all(dir);
}

} // namespace
