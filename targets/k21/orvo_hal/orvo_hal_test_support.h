// Test fixture of the hardware layer: a fresh board on a temporary device folder, the kernel
// running, log lines captured.
#pragma once

#include <core/core.h>
#include <core/isr.h>
#include <core/log.h>
#include <core/sim_clock.h>
#include <core/sim_kernel.h>
#include <gtest/gtest.h>
#include <sim_board.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "orvo_hal.h"
#include "temp_dir.h"

namespace orvo_hal_test {

// Exit status of the board's reset in tests (the reset hook ends the process with it).
constexpr int kResetExit = 77;

inline std::string& captured_log() {
    static std::string log;
    return log;
}
inline std::mutex& captured_log_lock() {
    static std::mutex m;
    return m;
}

inline void capture(const uint8_t* data, size_t size, void*) {
    // Also on stderr: death tests match what the dying process printed there
    ssize_t ignored = ::write(2, data, size);
    (void)ignored;
    std::lock_guard<std::mutex> g(captured_log_lock());
    captured_log().append(reinterpret_cast<const char*>(data), size);
}

inline std::string make_device_dir() {
    std::string tmpl = quilbex_test::temp_path("quilbex-board-XXXXXX");
    const char* dir = mkdtemp(tmpl.data());
    return dir ? dir : "/tmp";
}

class Board : public ::testing::Test {
protected:
    std::string device_dir;

    // Opens the board, starts the log and the kernel. With `early`, runs orvo_hal_init_early too.
    void open_board(bool early, bool kernel = true) {
        sim_board_init(device_dir.c_str(), 0, nullptr);
        sim_board_set_reset_hook([] { _exit(kResetExit); });
        orvo_log_init();
        orvo_log_add_handler(OrvoLogHandler{capture, nullptr});
        if(kernel) sim_kernel_start_for_tests();
        if(early) orvo_hal_init_early();
    }

    // Both start-up stages, with the option bytes already fixed so flash_init does not reset.
    void boot() {
        open_board(false);
        sim_flash_set_option_word(0x0FEFF8AAu);
        orvo_hal_init_early();
        orvo_hal_init();
    }

    std::string log() {
        std::lock_guard<std::mutex> g(captured_log_lock());
        return captured_log();
    }

    void SetUp() override {
        // Crash reports to stderr, where death tests look for them
        orvo_crash_set_output([](const char* data, size_t size) {
            ssize_t ignored = ::write(2, data, size);
            (void)ignored;
        });
        // A death test's child runs the test again from the start: it inherits the folder through
        // the environment, so what it leaves there is what the parent looks at afterwards
        if(const char* inherited = getenv("QUILBEX_BOARD_TEST_DIR")) {
            device_dir = inherited;
            owns_dir = false;
        } else {
            device_dir = make_device_dir();
            setenv("QUILBEX_BOARD_TEST_DIR", device_dir.c_str(), 1);
            owns_dir = true;
        }
    }
    bool owns_dir = false;
    void TearDown() override {
        if(!owns_dir) return;
        unsetenv("QUILBEX_BOARD_TEST_DIR");
        std::error_code ec;
        std::filesystem::remove_all(device_dir, ec);
    }
};

} // namespace orvo_hal_test
