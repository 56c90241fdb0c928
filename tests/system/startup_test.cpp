// The device boots on a fresh device folder and reports its start-up on the console.
#include "sim_process.h"

#include "eventually.h"

#include <version/version.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <regex>
#include <string>
#include <vector>

namespace {

using quilbex_test::SimProcess;

// One log line as the console shows it: tick, colour, level letter, tag, reset, message, CR LF.
std::string info_line_pattern(const std::string& tag, const std::string& message_regex) {
    return "([0-9]+) \033\\[0;32m\\[I\\]\\[" + tag + "\\] \033\\[0m" + message_regex + "\r\n";
}

std::string expected_banner() {
    const Version* v = version_get();
    return std::string("\r\n\tFirmware version:\t") + version_get_version(v) + "\r\n\tBuild date:\t\t" +
           version_get_builddate(v) + "\r\n\tGit Commit:\t\t" + version_get_githash(v) + " (0)" +
           (version_get_dirty_flag(v) ? " (dirty)" : "") + "\r\n\tGit Branch:\t\t" + version_get_gitbranch(v);
}

TEST(Startup, BootsToStartupCompleteWithBannerAndLinesInOrder) {
    SimProcess sim;
    ASSERT_TRUE(sim.start());
    ASSERT_TRUE(sim.wait_for("Startup complete\r\n")) << sim.output() << sim.error_output();
    const std::string out = sim.output();

    // The banner, byte for byte, as one Info line of the tag "Tandrel".
    const std::string banner_line = "[I][Tandrel] \033[0m" + expected_banner() + "\r\n";
    const size_t banner = out.find(banner_line);
    ASSERT_NE(banner, std::string::npos) << out;

    const std::vector<std::pair<std::string, std::string>> sequence = {
        {"Tandrel", "Boot mode 0"},
        {"SvcStartup", "Starting [0-9]+ services"},
        {"SvcStartup", "Running [0-9]+ startup hooks"},
        {"Tandrel", "Startup complete"},
    };
    size_t pos = banner;
    unsigned long last_tick = 0;
    for(const auto& [tag, message] : sequence) {
        std::smatch m;
        const std::string rest = out.substr(pos);
        ASSERT_TRUE(std::regex_search(rest, m, std::regex(info_line_pattern(tag, message)))) << message << "\n" << out;
        const unsigned long tick = std::stoul(m[1].str());
        EXPECT_GE(tick, last_tick) << message;
        last_tick = tick;
        pos += static_cast<size_t>(m.position(0) + m.length(0));
    }
    EXPECT_EQ(sim.count("Startup complete\r\n"), 1u);
    EXPECT_TRUE(sim.wait_for_regex(info_line_pattern("Tandrel", "Boot mode [0-9]+")).has_value());
    // The device folder was made and the device keeps running until it is powered off.
    EXPECT_TRUE(std::filesystem::is_directory(sim.device_dir()));
    EXPECT_TRUE(sim.running());
    EXPECT_EQ(sim.stop(), 0) << sim.error_output();
}

// Every host thread carries its own name (what `top -H` shows): none is left with the program's.
// Threads that start after "Startup complete" (the LED scan follows the front display's start) and
// a thread between its creation and naming itself are waited for, within a bound.
TEST(Startup, EveryHostThreadCarriesAName) {
    SimProcess sim;
    ASSERT_TRUE(sim.start());
    ASSERT_TRUE(sim.wait_for("Startup complete\r\n")) << sim.output();
    const std::string tasks = "/proc/" + std::to_string(sim.pid()) + "/task";
    const std::vector<std::string> models = {"SimLedScan", "SimOledTE", "CoprocChip", "ISR", "PowerSignals", "SimUsbHost"};
    std::string main_name;
    std::vector<std::string> unnamed;
    std::vector<std::string> names;
    const auto all_named = [&] {
        main_name.clear();
        unnamed.clear();
        names.clear();
        std::error_code ec;
        for(const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
            std::ifstream in(task.path() / "comm");
            std::string name;
            if(!std::getline(in, name)) continue; // the thread ended meanwhile
            if(task.path().filename() == std::to_string(sim.pid())) {
                main_name = name;
                continue;
            }
            if(name == "quilbex-sim" || name == "exe") unnamed.push_back(task.path().filename().string());
            names.push_back(name);
        }
        for(const auto& model : models)
            if(std::find(names.begin(), names.end(), model) == names.end()) return false;
        return unnamed.empty();
    };
    const bool named = quilbex_test::eventually(all_named, std::chrono::seconds(5));
    EXPECT_EQ(main_name, "quilbex-sim");
    for(const auto& tid : unnamed) ADD_FAILURE() << "thread " << tid << " has no name of its own";
    for(const auto& model : models) EXPECT_NE(std::find(names.begin(), names.end(), model), names.end()) << model;
    EXPECT_TRUE(named);
    EXPECT_EQ(sim.stop(), 0);
}

TEST(Startup, SigintAndSigtermPowerOffCleanly) {
    for(int sig : {SIGINT, SIGTERM}) {
        SimProcess sim;
        ASSERT_TRUE(sim.start());
        ASSERT_TRUE(sim.wait_for("Startup complete\r\n")) << sim.output();
        sim.signal(sig);
        const auto status = sim.wait_exit();
        ASSERT_TRUE(status.has_value()) << "signal " << sig;
        EXPECT_EQ(*status, 0) << "signal " << sig << "\n" << sim.error_output();
    }
}

// Closing the console's reading end does not stop the device: it keeps running until powered off.
TEST(Startup, ConsoleReaderGoingAwayDoesNotStopTheDevice) {
    const std::string dir = SimProcess::make_temp_dir("quilbex-pipe");
    ASSERT_FALSE(dir.empty());
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if(pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        const std::string program = SimProcess::program();
        execl(program.c_str(), program.c_str(), "--device", dir.c_str(), "--port-offset",
              std::to_string(SimProcess::pick_port_offset()).c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string seen;
    char buffer[512];
    while(seen.find("Startup complete") == std::string::npos) {
        const ssize_t n = read(out[0], buffer, sizeof(buffer));
        if(n <= 0) break;
        seen.append(buffer, static_cast<size_t>(n));
    }
    ASSERT_NE(seen.find("Startup complete"), std::string::npos) << seen;
    close(out[0]); // the console has no reader from here on
    // The device is still there and answers the power-off like before.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0);
    kill(pid, SIGTERM);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::filesystem::remove_all(dir);
}

TEST(Startup, MissingDeviceFolderIsCreated) {
    const std::string base = SimProcess::make_temp_dir("quilbex-parent");
    ASSERT_FALSE(base.empty());
    const std::string nested = base + "/a/b/device";
    {
        SimProcess sim;
        SimProcess::Options options;
        options.device_dir = nested;
        ASSERT_TRUE(sim.start(options));
        ASSERT_TRUE(sim.wait_for("Startup complete\r\n")) << sim.output() << sim.error_output();
        EXPECT_TRUE(std::filesystem::is_directory(nested));
        EXPECT_EQ(sim.stop(), 0);
    }
    std::filesystem::remove_all(base);
}

TEST(Startup, ConsoleCanGoToAFile) {
    SimProcess sim;
    const std::string dir = SimProcess::make_temp_dir("quilbex-console");
    ASSERT_FALSE(dir.empty());
    const std::string file = dir + "/console.log";
    SimProcess::Options options;
    options.extra_args = {"--console", file};
    ASSERT_TRUE(sim.start(options));
    std::string text;
    for(int i = 0; i < 400 && text.find("Startup complete\r\n") == std::string::npos; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ifstream in(file, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    EXPECT_NE(text.find("Startup complete\r\n"), std::string::npos) << text;
    EXPECT_EQ(sim.output().find("Startup complete"), std::string::npos);
    EXPECT_EQ(sim.stop(), 0);
    std::filesystem::remove_all(dir);
}

// The C library's abort stops the system through the crash path: a report on the console, the
// message kept as fault data in the NVM, and a reboot (the program re-executed in place) that boots
// again, since no debugger is attached and the NVM Debug flag is clear on a new device.
TEST(Crash, AbortReportsKeepsTheFaultAndReboots) {
    SimProcess sim;
    ASSERT_TRUE(sim.start());
    ASSERT_TRUE(sim.wait_for("Startup complete\r\n")) << sim.output();
    const size_t booted = sim.find("Startup complete\r\n");
    sim.signal(SIGABRT);
    // The report ends with the reset of the colour, written after the reboot line.
    ASSERT_TRUE(sim.wait_for("Rebooting system.\r\n\033[0m\r\n", std::chrono::seconds(20), booted)) << sim.output();
    const std::string out = sim.output();
    const size_t report = out.find("\r\n\033[0;31m[CRASH][", booted);
    ASSERT_NE(report, std::string::npos) << out;
    const std::vector<std::string> in_order = {
        "] AbortHandler\r\n\tr0 : ", "\r\n\tlr : ",
        "\r\n\t     heap total: ",   "\r\n\t      heap free: ",
        "\r\n\t heap watermark: ",   "\r\nRebooting system.\r\n\033[0m\r\n",
    };
    size_t pos = report;
    for(const auto& piece : in_order) {
        const size_t found = out.find(piece, pos);
        ASSERT_NE(found, std::string::npos) << piece << "\n" << out;
        pos = found + piece.size();
    }
    // The same process boots again.
    ASSERT_TRUE(sim.wait_for("Startup complete\r\n", std::chrono::seconds(20), pos)) << sim.output();
    EXPECT_EQ(sim.stop(), 0);

    std::ifstream nvm(sim.device_dir() + "/nvm.bin", std::ios::binary);
    const std::string nvm_bytes((std::istreambuf_iterator<char>(nvm)), std::istreambuf_iterator<char>());
    EXPECT_NE(nvm_bytes.find("AbortHandler"), std::string::npos);
}

// With the boot mode Update in the NVM, main takes the update boot path instead of starting the
// kernel: Init never runs (no banner), the boot mode is Normal again, and the chip resets into a
// normal start.
TEST(Boot, UpdateBootModeTakesTheUpdatePathThenStartsNormally) {
    const std::string dir = SimProcess::make_temp_dir("quilbex-update");
    ASSERT_FALSE(dir.empty());
    {
        SimProcess first;
        SimProcess::Options options;
        options.device_dir = dir;
        ASSERT_TRUE(first.start(options));
        ASSERT_TRUE(first.wait_for("Startup complete\r\n")) << first.output();
        ASSERT_EQ(first.stop(), 0);
    }
    // The NVM record: magic, version, flags, then the boot mode byte.
    {
        std::fstream nvm(dir + "/nvm.bin", std::ios::in | std::ios::out | std::ios::binary);
        ASSERT_TRUE(nvm.good());
        nvm.seekp(12);
        nvm.put(1);
    }
    SimProcess sim;
    SimProcess::Options options;
    options.device_dir = dir;
    ASSERT_TRUE(sim.start(options));
    ASSERT_TRUE(sim.wait_for("Startup complete\r\n")) << sim.output();
    const std::string out = sim.output();
    const size_t banner = out.find("Firmware version:");
    const size_t update = out.find("[UpdateBoot]");
    ASSERT_NE(update, std::string::npos) << out;
    EXPECT_LT(update, banner);
    EXPECT_NE(out.find("[I][Tandrel] \033[0mBoot mode 0\r\n", banner), std::string::npos) << out;
    EXPECT_EQ(sim.count("Firmware version:"), 1u);
    EXPECT_EQ(sim.stop(), 0);
    std::filesystem::remove_all(dir);
}

TEST(CommandLine, HelpListsEveryOptionAndExitsZero) {
    SimProcess sim;
    SimProcess::Options options;
    options.pass_device = false;
    options.pass_port_offset = false;
    options.extra_args = {"--help"};
    ASSERT_TRUE(sim.start(options));
    const auto status = sim.wait_exit();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    const std::string out = sim.output();
    for(const char* option : {"--device DIR", "--port-offset N", "--wifi-address ADDR", "--panel", "--console FILE",
                              "--control PATH", "--snapshot-dir DIR", "--coprocessor-socket PATH"}) {
        EXPECT_NE(out.find(option), std::string::npos) << option;
    }
}

TEST(CommandLine, BadOptionIsRefusedBeforeTheDeviceStarts) {
    SimProcess sim;
    SimProcess::Options options;
    options.extra_args = {"--port-offset", "lots"};
    ASSERT_TRUE(sim.start(options));
    const auto status = sim.wait_exit();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 2);
    EXPECT_NE(sim.error_output().find("--port-offset"), std::string::npos) << sim.error_output();
    EXPECT_EQ(sim.output().find("Startup complete"), std::string::npos);
}

} // namespace
