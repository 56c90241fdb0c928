// The log before the scheduler runs: lines go out at once, without waiting for the lock.
#include "log.h"

#include "kernel.h"
#include "log_test_support.h"

#include <gtest/gtest.h>

namespace {

TEST(LogBeforeScheduler, LinesAreWrittenWithoutTheScheduler) {
    ASSERT_FALSE(orvo_kernel_is_running());
    orvo_log_init();
    orvo_test::LogCapture capture;
    ORVO_LOG_I("Early", "before the kernel %d", 1);
    EXPECT_NE(capture.text().find("[I][Early] \033[0mbefore the kernel 1\r\n"), std::string::npos) << capture.text();
}

}  // namespace
