// The log before the scheduler runs: lines go out at once, without waiting for the lock.
#include "log.h"

#include "kernel.h"
#include "log_test_support.h"

#include <gtest/gtest.h>

namespace {

// Needs a process in which runtime_init has not run, because that helper starts the kernel; the
// ASSERT_FALSE ends the test if it has.
TEST(LogBeforeScheduler, LinesAreWrittenWithoutTheScheduler) {
    ASSERT_FALSE(orvo_kernel_is_running());
    orvo_log_init();
    orvo_test::LogCapture capture;
    ORVO_LOG_I("Early", "before the kernel %d", 1);
    EXPECT_NE(capture.text().find("[I][Early] \033[0mbefore the kernel 1\r\n"), std::string::npos) << capture.text();
}

TEST(LogBeforeScheduler, BootConsoleCarriesTheFirstLinesOnly) {
    orvo_log_init();
    struct Sink {
        std::string text;
        static void write(const uint8_t* data, size_t size, void* context) {
            static_cast<Sink*>(context)->text.append(reinterpret_cast<const char*>(data), size);
        }
    } boot, serial;
    // Both sinks share one callback and differ only in context. With no handler added, "one" goes
    // to boot alone; adding serial ends the boot console's turn, so "two" goes to serial alone.
    orvo_log_set_boot_console(Sink::write, &boot);
    ORVO_LOG_I("Early", "one");
    orvo_log_add_handler({Sink::write, &serial});
    ORVO_LOG_I("Early", "two");
    EXPECT_NE(boot.text.find("one\r\n"), std::string::npos);
    EXPECT_EQ(boot.text.find("two"), std::string::npos);
    EXPECT_EQ(serial.text.find("one"), std::string::npos);
    EXPECT_NE(serial.text.find("two\r\n"), std::string::npos);
    orvo_log_remove_handler({Sink::write, &serial});
}

} // namespace
