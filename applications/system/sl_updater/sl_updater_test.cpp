// The co-processor image upload over the board's USART2 against the stand-in boot loader at its
// far end: the menu, the rate change and the Kermit transfer, with the boot loader's answers
// either paced as on the wire while the updater reads, or each Kermit answer arriving whole before
// the updater looks at the port (the boot loader's result then comes in the same read as the last
// acknowledgement).
#include "sl_updater.h"

#include <device_info.h>
#include <log_storage.h>
#include <log_storage_test_support.h>
#include <sim_coprocessor_boot_loader_internal.h>
#include <storage_test_fixture.h>

#include <core/event_loop_test_support.h>
#include <core/record.h>
#include <core/thread.h>
#include <orvo_hal.h>
#include <orvo_hal_serial_control.h>
#include <sim_board.h>
#include <sim_usart_far_end.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr uint32_t kUsart2 = 1;
constexpr uint8_t kKermitMark = 0x01;

// The stand-in boot loader on USART2's far end. Its menu answers go out from a thread of its own
// (with the leader it repeats after a rate change); with `whole_kermit_answers` each Kermit answer
// is fed in full from within the transmission of the packet's last byte, so the updater's thread
// finds all of it at once when it comes back to its loop.
class BootLoaderPeer {
public:
    BootLoaderPeer(const std::string& state_dir, bool whole_kermit_answers)
        : boot_loader_(state_dir), whole_kermit_answers_(whole_kermit_answers) {
        sim_usart_set_sink(kUsart2, [this](const uint8_t* data, size_t size) { take(data, size); });
        sender_ = std::thread([this] { send_loop(); });
    }
    ~BootLoaderPeer() {
        running_ = false;
        sender_.join();
        sim_usart_set_sink(kUsart2, nullptr);
    }

private:
    void take(const uint8_t* data, size_t size) {
        std::string answer;
        {
            std::lock_guard<std::mutex> g(lock_);
            if(!started_) answer = boot_loader_.start(), started_ = true;
            answer += boot_loader_.feed(data, size);
            sim_usart_set_peer_baud(kUsart2, boot_loader_.baud_rate());
            if(!whole_kermit_answers_ || answer.empty() || static_cast<uint8_t>(answer[0]) != kKermitMark) {
                pending_ += answer;
                return;
            }
        }
        sim_usart_feed_at_line_pace(kUsart2, answer);
    }
    void send_loop() {
        while(running_) {
            std::string out;
            {
                std::lock_guard<std::mutex> g(lock_);
                if(started_) out = pending_ + boot_loader_.poll();
                pending_.clear();
            }
            if(out.empty()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            } else {
                sim_usart_feed_at_line_pace(kUsart2, out);
            }
        }
    }

    std::mutex lock_;
    sim_coprocessor::BootLoader boot_loader_;
    const bool whole_kermit_answers_;
    bool started_ = false;
    std::string pending_;
    std::atomic<bool> running_{true};
    std::thread sender_;
};

class SlUpdaterTest : public storage_test::StorageTest {
protected:
    void SetUp() override {
        storage_test::StorageTest::SetUp();
        sim_board_init((root_ + "/device").c_str(), 0, nullptr);
        orvo_hal_init_early();
        orvo_hal_serial_control_init();
        orvo_record_create(RECORD_DEVICE_INFO, device_info_alloc());
        log_storage_test::start_service();
        orvo_record_open(RECORD_LOG_STORAGE);
        orvo_record_close(RECORD_LOG_STORAGE);
    }

    SlUpdaterStatus upload(const char* path, bool is_stack_image) {
        SlUpdaterStatus status = SlUpdaterStatusFailure;
        orvo_test::TestThread caller("Caller", [&] {
            SlUpdater* updater = sl_updater_alloc();
            status = sl_updater_run(updater, path, is_stack_image, 1, 0);
            sl_updater_free(updater);
        });
        caller.start();
        caller.wait_stopped();
        return status;
    }
};

TEST_F(SlUpdaterTest, ImagesInstallWhetherTheAnswersComePacedOrWhole) {
    std::string filler;
    for(int i = 0; i < 20000; i++) filler += static_cast<char>((i * 131) ^ (i >> 5));
    put("/ext/m4.rps", "QBXRPS 2.9.1\n" + filler);
    put("/ext/nwp.rps", "QBXRPS 1.4.7\n" + filler);
    put("/ext/foreign.rps", filler);
    struct Case {
        bool whole_kermit_answers;
        const char* path;
        bool is_stack_image;
        SlUpdaterStatus status;
        const char* version_file;
        const char* version;
    };
    const Case cases[] = {
        {false, "/ext/m4.rps", false, SlUpdaterStatusOk, "boot_loader_m4_version", "2.9.1\n"},
        {true, "/ext/m4.rps", false, SlUpdaterStatusOk, "boot_loader_m4_version", "2.9.1\n"},
        {true, "/ext/nwp.rps", true, SlUpdaterStatusOk, "boot_loader_nwp_version", "1.4.7\n"},
        {true, "/ext/foreign.rps", false, SlUpdaterStatusFailure, "boot_loader_m4_version", ""},
        {false, "/ext/missing.rps", false, SlUpdaterStatusFileNotFound, "boot_loader_m4_version", ""},
    };
    for(const Case& c : cases) {
        const std::string state_dir = root_ + "/coprocessor";
        std::filesystem::remove_all(state_dir);
        clear_log();
        BootLoaderPeer peer(state_dir, c.whole_kermit_answers);
        const auto begun = std::chrono::steady_clock::now();
        EXPECT_EQ(static_cast<int>(upload(c.path, c.is_stack_image)), static_cast<int>(c.status))
            << c.path << " whole: " << c.whole_kermit_answers;
        // The result is taken as it comes, not when the watchdog ends the run
        EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(2)) << c.path;
        std::ifstream in(state_dir + "/" + c.version_file);
        const std::string version((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(version, c.version) << c.path;
        EXPECT_EQ(log().find("Watchdog expired"), std::string::npos) << c.path << "\n" << log();
    }
}

} // namespace
