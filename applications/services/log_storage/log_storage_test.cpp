// Log storage over the storage stand-in and the board's USART2: the dump file's layout, lines from
// many threads at once, the co-processor's console with suspend nesting, a dump that cannot be
// written, and the "log_dump" command.
#include "log_storage.h"
#include "log_storage_test_support.h"

#include <cli_command_test_support.h>
#include <device_info.h>
#include <storage_test_fixture.h>

#include <core/event_loop_test_support.h>
#include <core/log.h>
#include <core/record.h>
#include <core/thread.h>
#include <orvo_hal.h>
#include <orvo_hal_serial_control.h>
#include <sim_board.h>
#include <sim_usart_far_end.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"

namespace {

constexpr uint32_t kUsart2 = 1;

class LogStorageTest : public storage_test::StorageTest {
protected:
    void SetUp() override {
        storage_test::StorageTest::SetUp();
        sim_board_init((root_ + "/device").c_str(), 0, nullptr);
        orvo_hal_init_early();
        orvo_hal_serial_control_init();
        DeviceInfo* info = device_info_alloc();
        device_info_register_segment(
            info,
            [](PropertyValueCallback out, char, void*, void* context) {
                out("u5_test_fact", "42", false, context);
                out("name", "Desk", true, context);
            },
            nullptr);
        orvo_record_create(RECORD_DEVICE_INFO, info);
        log_storage_test::start_service();
        storage_ = static_cast<LogStorage*>(orvo_record_open(RECORD_LOG_STORAGE));
    }

    // Calls the service from a firmware thread.
    bool dump(const char* path) {
        bool ok = false;
        on_thread([&] { ok = log_storage_dump(storage_, path); });
        return ok;
    }
    void on_thread(std::function<void()> body) {
        orvo_test::TestThread caller("Caller", std::move(body));
        caller.start();
        caller.wait_stopped();
    }
    // What the co-processor writes on its console, fed in as the far end of USART2.
    void coprocessor_says(const std::string& text) {
        sim_usart_feed_at_line_pace(kUsart2, text);
    }
    std::string section(const std::string& file, const std::string& header) {
        const size_t at = file.find(header);
        if(at == std::string::npos) return "<no section>";
        const size_t from = at + header.size();
        const size_t next = file.find("\r\n[------ ", from);
        return file.substr(from, next == std::string::npos ? std::string::npos : next - from);
    }
    LogStorage* storage_ = nullptr;
};

constexpr const char* kLocalHeader = "\r\n[------ STM32U5 ------]\r\n";
constexpr const char* kRemoteHeader = "\r\n[------ SiWG917 ------]\r\n";

TEST_F(LogStorageTest, DumpHoldsDeviceInfoAndBothLogs) {
    ORVO_LOG_I("Test", "a line of the main chip");
    coprocessor_says("co-processor line one\r\nco-processor line two\r\npartial");
    ASSERT_TRUE(dump(nullptr));
    const std::string file = get("/ext/log.txt");
    EXPECT_EQ(
        file.rfind("[------ Device Info ------]\r\nu5_test_fact: 42\r\nname: Desk\r\n\r\n[------ STM32U5 ------]\r\n", 0),
        0u)
        << file;
    const std::string local = section(file, kLocalHeader);
    EXPECT_NE(local.find("a line of the main chip"), std::string::npos) << local;
    EXPECT_EQ(local.back(), '\n');
    EXPECT_EQ(section(file, kRemoteHeader), "co-processor line one\r\nco-processor line two\r\n");
    EXPECT_NE(log_->text().find("Log dump saved to /ext/log.txt"), std::string::npos);
}

// Eight threads log at once: every line in the dump is one writer's line, whole or (when the stream
// buffer was full) cut short before its line end, never two mixed; any loss is reported.
TEST_F(LogStorageTest, LinesFromManyThreadsStayWhole) {
    constexpr int kThreads = 8, kLines = 20;
    std::vector<std::unique_ptr<orvo_test::TestThread>> threads;
    for(int t = 0; t < kThreads; t++) {
        threads.push_back(std::make_unique<orvo_test::TestThread>("Writer", [t] {
            for(int i = 0; i < kLines; i++) ORVO_LOG_I("Writer", "thread %d line %d end", t, i);
        }));
    }
    for(auto& t : threads) t->start();
    for(auto& t : threads) t->wait_stopped();
    ASSERT_TRUE(dump("/ext/many.txt"));
    const std::string local = section(get("/ext/many.txt"), kLocalHeader);
    std::set<std::string> whole;
    size_t cut = 0;
    for(size_t at = 0, next; (next = local.find("\r\n", at)) != std::string::npos; at = next + 2) {
        const std::string line = local.substr(at, next - at);
        const size_t text = line.find("[Writer] \033[0m");
        if(text == std::string::npos) continue;
        const std::string body = line.substr(text + strlen("[Writer] \033[0m"));
        EXPECT_EQ(line.find("[Writer]", text + 1), std::string::npos) << "two lines mixed: " << line;
        int t = -1, i = -1;
        char rest[8] = {};
        if(sscanf(body.c_str(), "thread %d line %d %7s", &t, &i, rest) == 3 && std::string(rest) == "end") {
            EXPECT_EQ(body, "thread " + std::to_string(t) + " line " + std::to_string(i) + " end");
            whole.insert(body);
        } else {
            // A cut line: the beginning of one writer's line and nothing else
            bool prefix = false;
            for(int w = 0; w < kThreads && !prefix; w++) {
                for(int n = 0; n < kLines && !prefix; n++) {
                    const std::string full = "thread " + std::to_string(w) + " line " + std::to_string(n) + " end";
                    prefix = body.size() < full.size() && full.compare(0, body.size(), body) == 0;
                }
            }
            EXPECT_TRUE(prefix) << "not the beginning of a line: " << line;
            cut++;
        }
    }
    ASSERT_FALSE(whole.empty());
    if(whole.size() < static_cast<size_t>(kThreads * kLines) || cut > 0) {
        EXPECT_NE(log_->text().find("Local log overrun occurred"), std::string::npos);
    }
}

// A message longer than the stream buffer is kept cut, with its header, ending its line; that is no
// overrun, and the lines after it are whole (no blank line, nothing of the cut text).
TEST_F(LogStorageTest, AMessageLongerThanTheStreamBufferIsKeptCut) {
    std::string text;
    for(int i = 0; text.size() < 600; i++) text += "w" + std::to_string(i) + " ";
    // Each dump drains the stream buffer: the long message finds it (nearly) empty, and the line
    // after it finds room again (the cut message filled it).
    ASSERT_TRUE(dump("/ext/before.txt"));
    ORVO_LOG_I("Long", "%s", text.c_str());
    ASSERT_TRUE(dump("/ext/between.txt"));
    ORVO_LOG_I("Test", "the line after");
    ASSERT_TRUE(dump("/ext/long.txt"));
    const std::string local = section(get("/ext/long.txt"), kLocalHeader);
    const size_t at = local.find("[Long] ");
    ASSERT_NE(at, std::string::npos) << local;
    const size_t from = local.find("\033[0m", at) + 4;
    const size_t end = local.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    const std::string kept = local.substr(from, end - from);
    EXPECT_GE(kept.size(), 100u) << local;
    EXPECT_LT(kept.size(), text.size());
    EXPECT_EQ(text.compare(0, kept.size(), kept), 0) << kept;
    const std::string next = local.substr(end + 2);
    EXPECT_NE(next.find("[Test] \033[0mthe line after\r\n"), std::string::npos) << next;
    EXPECT_EQ(next.find("\r\n\r\n"), std::string::npos) << next;
    EXPECT_EQ(log_->text().find("Local log overrun occurred"), std::string::npos);
}

TEST_F(LogStorageTest, SuspendNesting) {
    auto remote_after_saying = [&](const std::string& text) {
        coprocessor_says(text);
        EXPECT_TRUE(dump("/ext/r.txt"));
        return section(get("/ext/r.txt"), kRemoteHeader);
    };
    on_thread([&] { log_storage_resume_remote(storage_); }); // without a suspend: nothing
    EXPECT_EQ(remote_after_saying("first\r\n"), "first\r\n");
    on_thread([&] {
        log_storage_suspend_remote(storage_);
        log_storage_suspend_remote(storage_);
        log_storage_resume_remote(storage_);
    });
    EXPECT_TRUE(orvo_hal_serial_control_is_busy(OrvoHalSerialIdUsart2) == false);
    EXPECT_EQ(remote_after_saying("while stopped\r\n"), "first\r\n");
    on_thread([&] { log_storage_resume_remote(storage_); });
    EXPECT_EQ(remote_after_saying("again\r\n"), "first\r\nagain\r\n");
}

TEST_F(LogStorageTest, DumpThatCannotBeWrittenFails) {
    EXPECT_FALSE(dump("/ext/no/such/folder/log.txt"));
    EXPECT_NE(log_->text().find("Failed to open file /ext/no/such/folder/log.txt"), std::string::npos) << log_->text();
}

TEST_F(LogStorageTest, LogDumpCommand) {
    const std::string help =
        "Usage: log_dump [-h] [path]\r\nDump captured logs to <path>, or /ext/log.txt if omitted.\r\n"
        "  -h, --help    Show this help message\r\n";
    EXPECT_EQ(cli_test::command(log_storage_cli_command_entry, "-h"), help);
    EXPECT_EQ(cli_test::command(log_storage_cli_command_entry, "--help"), help);
    EXPECT_EQ(cli_test::command(log_storage_cli_command_entry, "/ext/a.txt /ext/b.txt"),
              "Unexpected argument: /ext/b.txt\r\n" + help);
    EXPECT_EQ(cli_test::command(log_storage_cli_command_entry, ""), "Log successfully saved to /ext/log.txt.\r\n");
    EXPECT_NE(get("/ext/log.txt").find("[------ SiWG917 ------]"), std::string::npos);
    EXPECT_EQ(cli_test::command(log_storage_cli_command_entry, "/ext/mine.txt"),
              "Log successfully saved to /ext/mine.txt.\r\n");
    EXPECT_FALSE(get("/ext/mine.txt").empty());
    EXPECT_EQ(cli_test::command(log_storage_cli_command_entry, "/ext/none/x.txt"), "Failed to save log.\r\n");
}

// Both logs are captured from the service's start, before the card's service is up (its start can
// wait for the card's bring-up): what the co-processor says meanwhile reaches the receiver and is in
// the dump once the card is there. Its serial line has no flow control, so bytes that find the
// receiver off are lost for good.
TEST(LogStorageBeforeTheCard, LinesSentBeforeTheCardIsUpAreKept) {
    orvo_test::runtime_init();
    if(orvo_record_exists(RECORD_STORAGE))
        GTEST_SKIP() << "needs a process without the card's service (ctest runs each case alone)";
    std::string tmpl = quilbex_test::temp_path("quilbex-logstorage-XXXXXX");
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    const std::string root = tmpl;
    sim_board_init((root + "/device").c_str(), 0, nullptr);
    orvo_hal_init_early();
    orvo_hal_serial_control_init();
    orvo_record_create(RECORD_DEVICE_INFO, device_info_alloc());
    log_storage_test::start_service();

    // The service's record stands once its receiver is set up (a byte that comes while the port's
    // set-up clears its FIFO is lost, as it is on the chip)
    const auto set_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while(!orvo_record_exists(RECORD_LOG_STORAGE) && std::chrono::steady_clock::now() < set_up) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    const std::string text = "[I] co-processor: boot\r\n[I] co-processor: host link up\r\n";
    EXPECT_EQ(sim_usart_feed_at_line_pace(kUsart2, text), text.size())
        << "the co-processor's log port is not receiving before the card is up";

    storage_host_double_start(root);
    auto* log_storage = static_cast<LogStorage*>(orvo_record_open(RECORD_LOG_STORAGE));
    bool ok = false;
    orvo_test::TestThread caller("Caller", [&] { ok = log_storage_dump(log_storage, "/ext/early.txt"); });
    caller.start();
    caller.wait_stopped();
    orvo_record_close(RECORD_LOG_STORAGE);
    EXPECT_TRUE(ok);
    std::ifstream in(storage_host_double_host_path("/ext/early.txt"), std::ios::binary);
    std::stringstream file;
    file << in.rdbuf();
    EXPECT_NE(file.str().find(std::string(kRemoteHeader) + text), std::string::npos) << file.str();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

} // namespace
