/*
 * Checks the log as its outputs see it: line format, level filter, handler list, locking,
 * interrupt use and crash output. Most tests register a handler, write through the log calls and
 * compare the bytes that arrive, usually in a LogCapture that stays registered for its scope. The
 * level and the handler list are global, so the fixture resets the level around each test and a
 * test removes the handlers it adds. The locking tests park a firmware thread inside a handler,
 * which keeps the log lock held while an interrupt, an unlocked write or a crash is tried.
 */
#include "log.h"

#include "check.h"
#include "isr.h"
#include "log_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

using orvo_test::LogCapture;

class Log : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Also registers a handler that copies log output to stderr, so these tests do not start
        // with an empty handler list and the death tests can match the crash text.
        orvo_test::runtime_init();
    }
    void SetUp() override {
        orvo_log_set_level(OrvoLogLevelInfo);
    }
    void TearDown() override {
        orvo_log_set_level(OrvoLogLevelInfo);
    }
};

TEST_F(Log, LineHasTickColourLetterTagMessageAndCrLf) {
    struct Case {
        OrvoLogLevel level;
        const char* colour;
        const char* letter;
    };
    const std::vector<Case> cases = {
        {OrvoLogLevelError, "\033[0;31m", "E"}, {OrvoLogLevelWarn, "\033[0;33m", "W"},
        {OrvoLogLevelInfo, "\033[0;32m", "I"},  {OrvoLogLevelDebug, "\033[0;34m", "D"},
        {OrvoLogLevelTrace, "\033[0;35m", "T"}, {OrvoLogLevelNone, "\033[0m", " "},
    };
    orvo_log_set_level(OrvoLogLevelTrace);
    for(const Case& c : cases) {
        LogCapture capture;
        orvo_log_print_format(c.level, "Tag", "value %d of %s", 7, "x");
        const std::string text = capture.text();
        // The tick varies, so the line is checked from its end: the fixed tail begins with the
        // space after the tick, and what is left in front must be digits only. The ASSERT_GT keeps
        // the length subtraction from wrapping on a line that is too short.
        const std::string tail = std::string(" ") + c.colour + "[" + c.letter + "][Tag] \033[0mvalue 7 of x\r\n";
        ASSERT_GT(text.size(), tail.size()) << c.letter;
        EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << c.letter;
        const std::string tick = text.substr(0, text.size() - tail.size());
        EXPECT_TRUE(std::regex_match(tick, std::regex("[0-9]+"))) << tick;
    }
}

TEST_F(Log, TickIsTheKernelTickInMilliseconds) {
    sim_clock_set_virtual(true);
    ASSERT_TRUE(sim_clock_advance(1234));
    LogCapture capture;
    // The exact match needs a tick that holds still between this read and the log call, hence the
    // virtual clock. rfind with position 0 can match only at the start of the text.
    const uint32_t tick = orvo_get_tick();
    ORVO_LOG_I("Clock", "now");
    EXPECT_EQ(capture.text().rfind(std::to_string(tick) + " ", 0), 0u) << capture.text();
}

TEST_F(Log, LinesAboveTheLevelAreDropped) {
    LogCapture capture;
    ORVO_LOG_D("Tag", "hidden");
    ORVO_LOG_T("Tag", "hidden");
    EXPECT_EQ(capture.text(), "");
    ORVO_LOG_W("Tag", "shown");
    EXPECT_NE(capture.text().find("shown"), std::string::npos);

    capture.clear();
    orvo_log_set_level(OrvoLogLevelError);
    ORVO_LOG_W("Tag", "hidden");
    EXPECT_EQ(capture.text(), "");
    orvo_log_set_level(OrvoLogLevelNone);
    ORVO_LOG_E("Tag", "hidden");
    EXPECT_EQ(capture.text(), "");
}

TEST_F(Log, DefaultLevelMeansInfo) {
    // The fixture has already set Info, so the level is moved away first; otherwise the check
    // would pass even if setting Default did nothing.
    orvo_log_set_level(OrvoLogLevelDebug);
    orvo_log_set_level(OrvoLogLevelDefault);
    EXPECT_EQ(orvo_log_get_level(), OrvoLogLevelInfo);
}

TEST_F(Log, LongMessagesAreWrittenWhole) {
    LogCapture capture;
    const std::string big(5000, 'q');
    ORVO_LOG_I("Big", "%s|", big.c_str());
    EXPECT_NE(capture.text().find(big + "|\r\n"), std::string::npos);
}

TEST_F(Log, LevelNamesConvertBothWays) {
    struct Case {
        const char* text;
        OrvoLogLevel level;
    };
    const std::vector<Case> cases = {
        {"default", OrvoLogLevelDefault}, {"none", OrvoLogLevelNone}, {"error", OrvoLogLevelError},
        {"warn", OrvoLogLevelWarn},       {"info", OrvoLogLevelInfo}, {"debug", OrvoLogLevelDebug},
        {"trace", OrvoLogLevelTrace},
    };
    for(const Case& c : cases) {
        OrvoLogLevel level = OrvoLogLevelDefault;
        EXPECT_TRUE(orvo_log_level_from_string(c.text, &level)) << c.text;
        EXPECT_EQ(level, c.level);
        const char* name = nullptr;
        EXPECT_TRUE(orvo_log_level_to_string(c.level, &name));
        EXPECT_STREQ(name, c.text);
    }
    OrvoLogLevel level = OrvoLogLevelDefault;
    // Names match in exact lower case. A level outside the enumeration gives false here, whereas
    // orvo_log_set_level stops the system on one.
    EXPECT_FALSE(orvo_log_level_from_string("WARN", &level));
    EXPECT_FALSE(orvo_log_level_from_string("", &level));
    const char* name = nullptr;
    EXPECT_FALSE(orvo_log_level_to_string(static_cast<OrvoLogLevel>(9), &name));
}

void count_calls(const uint8_t*, size_t, void* context) {
    ++*static_cast<int*>(context);
}

TEST_F(Log, HandlersAreUniqueCalledOncePerTextAndNewestFirst) {
    int calls = 0;
    // A handler is identified by callback and context together, and the boolean results tell
    // whether the list changed. calls goes to 1 with "x" and 2 with "y", then stays there because
    // h is gone before "z"; other_calls goes to 1 with "y" and 2 with "z".
    const OrvoLogHandler h{count_calls, &calls};
    EXPECT_TRUE(orvo_log_add_handler(h));
    EXPECT_FALSE(orvo_log_add_handler(h));
    orvo_log_puts("x");
    EXPECT_EQ(calls, 1);
    // Same callback, other context: a different handler.
    int other_calls = 0;
    const OrvoLogHandler other{count_calls, &other_calls};
    EXPECT_TRUE(orvo_log_add_handler(other));
    orvo_log_puts("y");
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(other_calls, 1);
    EXPECT_TRUE(orvo_log_remove_handler(h));
    EXPECT_FALSE(orvo_log_remove_handler(h));
    orvo_log_puts("z");
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(other_calls, 2);
    EXPECT_TRUE(orvo_log_remove_handler(other));

    std::vector<int> order;
    struct Tagged {
        int id;
        std::vector<int>* order;
    } first{1, &order}, second{2, &order};
    auto cb = [](const uint8_t*, size_t, void* context) {
        auto* t = static_cast<Tagged*>(context);
        t->order->push_back(t->id);
    };
    orvo_log_add_handler({cb, &first});
    orvo_log_add_handler({cb, &second});
    orvo_log_puts("o");
    EXPECT_EQ(order, (std::vector<int>{2, 1}));
    orvo_log_remove_handler({cb, &first});
    orvo_log_remove_handler({cb, &second});
}

// A line goes to each output in one piece (a serial transfer, one wake-up of a stream's reader), and
// a formatted NUL still ends its text.
TEST_F(Log, ALineReachesEachHandlerInOnePiece) {
    std::vector<std::string> pieces;
    auto collect = [](const uint8_t* data, size_t size, void* context) {
        static_cast<std::vector<std::string>*>(context)->emplace_back(reinterpret_cast<const char*>(data), size);
    };
    ASSERT_TRUE(orvo_log_add_handler({collect, &pieces}));
    orvo_log_print_format(OrvoLogLevelInfo, "Tag", "value %d", 7);
    // The %c puts a NUL after "cut", so "here" is lost, yet the CR LF must still follow. The
    // vector gains one entry per handler call, so a line sent as separate prefix and message would
    // raise its size above 2.
    orvo_log_print_format(OrvoLogLevelInfo, "Tag", "cut%chere", 0);
    EXPECT_TRUE(orvo_log_remove_handler({collect, &pieces}));
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_TRUE(pieces[0].ends_with("[I][Tag] \033[0mvalue 7\r\n")) << pieces[0];
    EXPECT_TRUE(pieces[1].ends_with("[I][Tag] \033[0mcut\r\n")) << pieces[1];
}

TEST_F(Log, NumbersAreWrittenWithoutAllocation) {
    struct Case {
        uint32_t value;
        const char* decimal;
        const char* hex;
    };
    // Zero must still give one digit, and 0xFFFFFFFF needs all ten decimal digits. Hex is lower
    // case with no prefix or padding: 255 gives "255/ff".
    const std::vector<Case> cases = {
        {0, "0", "0"},
        {9, "9", "9"},
        {10, "10", "a"},
        {255, "255", "ff"},
        {0xDEADBEEF, "3735928559", "deadbeef"},
        {0xFFFFFFFF, "4294967295", "ffffffff"},
    };
    for(const Case& c : cases) {
        LogCapture capture;
        orvo_log_putu32(c.value);
        orvo_log_puts("/");
        orvo_log_puthex32(c.value);
        EXPECT_EQ(capture.text(), std::string(c.decimal) + "/" + c.hex);
    }
}

TEST_F(Log, LinesFromManyThreadsNeverInterleave) {
    LogCapture capture;
    constexpr int kThreads = 6;
    constexpr int kLines = 50;
    std::vector<std::unique_ptr<orvo_test::TestThread>> threads;
    for(int t = 0; t < kThreads; t++) {
        threads.push_back(std::make_unique<orvo_test::TestThread>("Logger", [t] {
            for(int i = 0; i < kLines; i++) ORVO_LOG_I("Par", "thread %d line %d end", t, i);
        }));
        threads.back()->start();
    }
    for(auto& t : threads) ASSERT_TRUE(t->wait_done());
    const std::string text = capture.text();
    const std::regex line("[0-9]+ \033\\[0;32m\\[I\\]\\[Par\\] \033\\[0mthread [0-9] line [0-9]+ end\r\n");
    size_t count = 0;
    for(auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) count++;
    // The two checks work together: 6 * 50 = 300 whole lines must match, and removing them must
    // leave nothing, so a piece of a torn line shows up as leftover text.
    EXPECT_EQ(count, static_cast<size_t>(kThreads * kLines));
    EXPECT_EQ(std::regex_replace(text, line, ""), "");
}

TEST_F(Log, HandlerMayLogAgainWithoutDeadlock) {
    LogCapture capture;
    struct Nested {
        bool inside = false;
    } nested;
    auto cb = [](const uint8_t*, size_t, void* context) {
        auto* n = static_cast<Nested*>(context);
        // The nested text comes back to this handler too, and the flag ends the recursion after
        // one level. The inner call is made by the thread that already holds the log lock, so the
        // lock must admit its owner again.
        if(n->inside) return;
        n->inside = true;
        orvo_log_puts("[nested]");
        n->inside = false;
    };
    orvo_log_add_handler({cb, &nested});
    orvo_test::run_in_thread("Logger", [] { orvo_log_puts("outer"); });
    orvo_log_remove_handler({cb, &nested});
    EXPECT_NE(capture.text().find("[nested]"), std::string::npos);
}

TEST_F(Log, InterruptTextGoesOutOnlyBetweenLines) {
    LogCapture capture;
    sim_isr_run([](void*) { orvo_log_puts("from-isr"); }, nullptr);
    EXPECT_EQ(capture.text(), "from-isr");

    // While a thread holds the log lock (inside a handler), text from an interrupt is dropped.
    capture.clear();
    struct Gate {
        std::atomic<bool> holding{false};
        std::atomic<bool> release{false};
    } gate;
    // Blocks only on the exact text "hold". As the newest handler it runs before the capture,
    // which therefore sees "hold" only after the release.
    auto blocking = [](const uint8_t* data, size_t size, void* context) {
        auto* g = static_cast<Gate*>(context);
        if(std::string(reinterpret_cast<const char*>(data), size) != "hold") return;
        g->holding = true;
        while(!g->release) std::this_thread::yield();
    };
    orvo_log_add_handler({blocking, &gate});
    orvo_test::TestThread holder("Holder", [] { orvo_log_puts("hold"); });
    // start() would wait for the thread to block or end, but this body spins until the gate opens.
    // The holding flag shows when the thread is inside the handler with the lock taken.
    holder.start_spinning();
    while(!gate.holding) std::this_thread::yield();
    sim_isr_run([](void*) { orvo_log_puts("dropped"); }, nullptr);
    gate.release = true;
    ASSERT_TRUE(holder.wait_done());
    orvo_log_remove_handler({blocking, &gate});
    EXPECT_EQ(capture.text(), "hold");
}

TEST_F(Log, LinesFromAnInterruptAreDropped) {
    LogCapture capture;
    // A formatted line is refused in an interrupt even when the lock is free, unlike the plain
    // orvo_log_puts text in the test above.
    sim_isr_run([](void*) { ORVO_LOG_I("Isr", "line"); }, nullptr);
    EXPECT_EQ(capture.text(), "");
}

TEST_F(Log, UnlockedWriteReachesHandlersWhileTheLockIsHeld) {
    struct Gate {
        std::atomic<bool> holding{false};
        std::atomic<bool> release{false};
    } gate;
    auto blocking = [](const uint8_t* data, size_t size, void* context) {
        auto* g = static_cast<Gate*>(context);
        if(std::string(reinterpret_cast<const char*>(data), size) != "hold") return;
        g->holding = true;
        while(!g->release) std::this_thread::yield();
    };
    LogCapture capture;
    orvo_log_add_handler({blocking, &gate});
    orvo_test::TestThread holder("Holder", [] { orvo_log_puts("hold"); });
    holder.start_spinning();
    while(!gate.holding) std::this_thread::yield();
    const std::string text = "crash text";
    // Runs on the test thread while the holder is still parked: a write that took the lock would
    // wait for a release that comes only afterwards. The text is not "hold", so the blocking
    // handler returns at once.
    orvo_log_tx_unlocked(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    EXPECT_NE(capture.text().find("crash text"), std::string::npos);
    gate.release = true;
    ASSERT_TRUE(holder.wait_done());
    orvo_log_remove_handler({blocking, &gate});
}

// The boot console carries the text until the first handler is added, then never again.
TEST_F(Log, BootConsoleServesOnlyUntilTheFirstHandler) {
    int boot_calls = 0;
    // Only "early" is counted. The add below detaches this console, which also ends the log's use
    // of a pointer to a local variable, and removing that handler later does not bring the console
    // back.
    orvo_log_set_boot_console(count_calls, &boot_calls);
    orvo_log_puts("early");
    // The test process has handlers already: a new boot console is dropped by the next add.
    EXPECT_EQ(boot_calls, 1);
    int calls = 0;
    orvo_log_add_handler({count_calls, &calls});
    orvo_log_puts("late");
    EXPECT_EQ(boot_calls, 1);
    EXPECT_EQ(calls, 1);
    orvo_log_remove_handler({count_calls, &calls});
    orvo_log_puts("after removal");
    EXPECT_EQ(boot_calls, 1);
}

using LogDeathTest = Log;

// EXPECT_DEATH runs its statement in a child process, so the stop does not end the test run.
// GoogleTest runs suites whose names end in DeathTest before the others.
TEST_F(LogDeathTest, MisuseStopsTheSystem) {
    EXPECT_DEATH(orvo_log_set_level(static_cast<OrvoLogLevel>(7)), "orvo_check failed");
    EXPECT_DEATH(orvo_log_add_handler(OrvoLogHandler{nullptr, nullptr}), "orvo_check failed");
    EXPECT_DEATH(orvo_log_puts(nullptr), "orvo_check failed");
}

// The crash report gets out even while another thread is stuck inside the log lock.
TEST_F(LogDeathTest, CrashReportIsWrittenWhileAnotherThreadHoldsTheLogLock) {
    EXPECT_DEATH(
        {
            static std::atomic<bool> holding{false};
            static OrvoThreadId holder_id = nullptr;
            auto blocking = [](const uint8_t*, size_t, void*) {
                // Traps the holder alone. The crashing thread must get past this handler for its
                // report to reach the older ones, among them the one that writes to stderr.
                if(orvo_thread_get_current_id() != holder_id) return;
                holding = true;
                while(true) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            };
            orvo_log_add_handler({blocking, nullptr});
            orvo_test::TestThread holder("Holder", [] {
                // Set before the log call because the handler compares against it; otherwise the
                // holder would pass through and the wait for holding would not end.
                holder_id = orvo_thread_get_current_id();
                ORVO_LOG_I("Hold", "forever");
            });
            holder.start_spinning();
            while(!holding) std::this_thread::yield();
            orvo_test::run_in_thread("Crasher", [] { orvo_crash("crash while the log is held"); });
        },
        "\\[CRASH\\].*crash while the log is held");
}

} // namespace
