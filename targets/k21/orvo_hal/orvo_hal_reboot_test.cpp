// Reboots for real: the probe image re-executes itself in place on a device folder (reset, and
// SIGHUP from outside), and what the board keeps across a reset is there afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "temp_dir.h"

extern char** environ;

namespace {

struct Child {
    pid_t pid = -1;
    int out = -1;
    std::string text;

    // Reads until `needle` shows up or the time runs out.
    bool read_until(const std::string& needle, int timeout_ms = 20000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while(text.find(needle) == std::string::npos) {
            if(std::chrono::steady_clock::now() > end) return false;
            char buf[4096];
            ssize_t n = read(out, buf, sizeof(buf));
            if(n == 0) return text.find(needle) != std::string::npos;
            if(n < 0) {
                if(errno == EAGAIN || errno == EINTR) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    continue;
                }
                return false;
            }
            text.append(buf, (size_t)n);
        }
        return true;
    }
};

Child spawn_probe(const std::string& dir) {
    Child c;
    int p[2];
    EXPECT_EQ(pipe2(p, O_CLOEXEC | O_NONBLOCK), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    const char* argv[] = {ORVO_HAL_REBOOT_PROBE, dir.c_str(), nullptr};
    EXPECT_EQ(posix_spawn(&c.pid, ORVO_HAL_REBOOT_PROBE, &fa, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(p[1]);
    c.out = p[0];
    return c;
}

TEST(BoardReboot, StateSurvivesResetsAndAnExternalReset) {
    std::string tmpl = quilbex_test::temp_path("quilbex-reboot-XXXXXX");
    const std::string dir = mkdtemp(tmpl.data());
    Child c = spawn_probe(dir);

    ASSERT_TRUE(c.read_until("start 3: waiting for reset")) << c.text;
    // The factory start reset itself once (option bytes); nothing was kept from before it
    EXPECT_NE(c.text.find("start 1: begin"), std::string::npos);
    EXPECT_EQ(c.text.find("start 1: no option-byte reset"), std::string::npos) << c.text;
    EXPECT_NE(c.text.find("Data was reset"), std::string::npos);
    EXPECT_NE(c.text.find("start 2: shipping=0 debug=0 boot_mode=0 fault=\"\" rtc=2026-01-01 00:00"), std::string::npos)
        << c.text;
    // After the reset of start 2: flag, fault text and clock kept; the old image's descriptor gone
    EXPECT_NE(c.text.find("start 3: shipping=1 debug=0 boot_mode=0 fault=\"probe fault\" rtc=2030-05-05 10:00"),
              std::string::npos)
        << c.text;
    EXPECT_NE(c.text.find("start 3: inherited descriptor"), std::string::npos);
    EXPECT_NE(c.text.find("closed"), std::string::npos) << c.text;
    // The record was valid at the later starts
    EXPECT_EQ(c.text.find("Data was reset", c.text.find("start 2: begin")), std::string::npos);

    // An external reset: SIGHUP
    ASSERT_EQ(kill(c.pid, SIGHUP), 0);
    ASSERT_TRUE(c.read_until("start 4: power off")) << c.text;
    EXPECT_NE(c.text.find("start 4: shipping=1 debug=0 boot_mode=0 fault=\"probe fault\" rtc=2030-05-05 10:00"),
              std::string::npos)
        << c.text;
    int status = 0;
    ASSERT_EQ(waitpid(c.pid, &status, 0), c.pid); // the same process all along
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for(const char* f : {"nvm.bin", "otp.bin", "rtc.json"}) EXPECT_TRUE(std::filesystem::exists(dir + "/" + f)) << f;
    close(c.out);
    std::filesystem::remove_all(dir);
}

} // namespace
