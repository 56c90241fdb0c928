#include "print/wrappers.h"

#include <core/log_test_support.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

// The assertions below must stay in whatever the build type.
#undef NDEBUG
#include <cassert>

namespace {

class PrintWrappers : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        orvo_test::runtime_init();
    }
};

struct Sink {
    std::vector<std::string> writes;
    static void write(const char* data, size_t size, void* context) {
        static_cast<Sink*>(context)->writes.emplace_back(data, size);
    }
    std::string all() const {
        std::string s;
        for(const auto& w : writes) s += w;
        return s;
    }
};

TEST_F(PrintWrappers, OutputGoesToTheThreadsStdoutLineByLine) {
    Sink sink;
    int printed = 0, put = 0;
    orvo_test::run_in_thread("Printer", [&] {
        orvo_thread_set_stdout_callback(Sink::write, &sink);
        printed = firmware_printf("a=%d %s", 5, "b");
        // Nothing is written before the end of the line.
        const size_t before_newline = sink.writes.size();
        put = firmware_puts("");
        EXPECT_EQ(before_newline, 0u);
        firmware_putchar('x');
        firmware_putc('y', stderr); // the stream is not looked at
        firmware_fflush(stdout);
        orvo_thread_set_stdout_callback(nullptr, nullptr);
    });
    EXPECT_EQ(printed, 5);
    EXPECT_EQ(put, 1);
    EXPECT_EQ(sink.all(), "a=5 b\nxy");
}

TEST_F(PrintWrappers, WithoutRedirectionOutputEndsInTheLogOutputs) {
    orvo_test::LogCapture capture;
    orvo_test::run_in_thread("Printer", [] {
        firmware_printf("%s\n", "to the console");
        const std::string big(1000, 'z');
        firmware_printf("%s\n", big.c_str());
    });
    EXPECT_NE(capture.text().find("to the console\n"), std::string::npos);
    EXPECT_NE(capture.text().find(std::string(1000, 'z') + "\n"), std::string::npos);
}

TEST_F(PrintWrappers, InputComesFromTheThreadsStdin) {
    struct Source {
        std::string data;
        static size_t read(char* buffer, size_t size, uint32_t, void* context) {
            auto* s = static_cast<Source*>(context);
            const size_t n = std::min(size, s->data.size());
            memcpy(buffer, s->data.data(), n);
            s->data.erase(0, n);
            return n;
        }
    } source{"hi"};
    std::vector<int> got;
    orvo_test::run_in_thread("Reader", [&] {
        got.push_back(firmware_fgetc(stdin)); // no stdin source yet: -1 at once
        orvo_thread_set_stdin_callback(Source::read, &source);
        got.push_back(firmware_getchar());
        got.push_back(firmware_fgetc(stdin));
        got.push_back(firmware_fgetc(stdin)); // drained
        got.push_back(firmware_fgetc(stderr)); // not standard input
        orvo_thread_set_stdin_callback(nullptr, nullptr);
    });
    EXPECT_EQ(got, (std::vector<int>{-1, 'h', 'i', -1, -1}));
}

TEST_F(PrintWrappers, BufferFormattingIsBoundedBySize) {
    char buffer[8];
    memset(buffer, '#', sizeof(buffer));
    EXPECT_EQ(firmware_snprintf(buffer, 5, "%s", "abcdefgh"), 8);
    EXPECT_STREQ(buffer, "abcd");
    EXPECT_EQ(buffer[5], '#');
    char big[32];
    EXPECT_EQ(firmware_sprintf(big, "%d-%s", 12, "ab"), 5);
    EXPECT_STREQ(big, "12-ab");
}

using PrintWrappersDeathTest = PrintWrappers;

TEST_F(PrintWrappersDeathTest, FailedAssertionCrashesWithTheExpression) {
    EXPECT_DEATH(firmware_assert_func("f.c", 1, "fn", "count > 0"), "\\[CRASH\\].*count > 0");
}

TEST_F(PrintWrappersDeathTest, AssertInFirmwareCodeCrashesWithTheExpressionNotTheAbortHandler) {
    // The C library's assert, as any firmware source uses it: the crash report names the expression
    // (and the thread), not the abort that the C library's own handler would end in.
    EXPECT_DEATH(orvo_test::run_in_thread("Checker",
                                          [] {
                                              volatile int items = 0;
                                              assert(items > 0);
                                          }),
                 "\\[CRASH\\]\\[Checker\\] items > 0\r\n\tr0 : ");
}

} // namespace
