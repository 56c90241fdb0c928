// The crash report, the board's reboot-or-halt decision and the fault data it keeps.
#include "kernel_test_support.h"
#include <core/sim_kernel.h>

#include <gmock/gmock.h>

#include <thread>
#include <chrono>
#include <unistd.h>
#include <atomic>
#include <cstdio>
#include <string>

using orvo::test::KernelFixture;
using orvo::test::run_in_thread;
using ::testing::AllOf;
using ::testing::ContainsRegex;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const std::string kRegisters = [] {
    std::string text;
    for(int i = 0; i < 12; i++) text += "\r\n\tr" + std::to_string(i) + " : 0";
    return text + "\r\n\tlr : ";
}();

const std::string kHalted = "\r\nSystem halted. Connect debugger for more info\r\n\033[0m\r\n";

const char* kFigures =
    "\tlr : [0-9a-f]+\r\n\tstack watermark: [0-9]+\r\n\t     heap total: [0-9]+\r\n\t      heap free: "
    "[0-9]+\r\n\t heap watermark: [0-9]+\r\n\n";

using CrashReport = KernelFixture;

TEST_F(CrashReport, FailedCheckInANamedThread) {
    EXPECT_EXIT(run_in_thread("Gui", [] { orvo_check(1 == 2); }), ExitedWithCode(ORVO_CRASH_HALT_EXIT_CODE),
                AllOf(HasSubstr("\r\n\033[0;31m[CRASH][Gui] orvo_check failed" + kRegisters), ContainsRegex(kFigures),
                      HasSubstr("heap total: " + std::to_string(ORVO_HEAP_REGION_SIZE) + "\r\n"), HasSubstr(kHalted)));
}

TEST_F(CrashReport, MessagesOfTheThreeChecks) {
    struct Case {
        const char* expected;
        void (*crash)();
    };
    for(Case c :
        {Case{"] orvo_assert failed\r\n", [] { orvo_assert(false); }},
         Case{"] orvo_check failed\r\n", [] { orvo_check(false); }}, Case{"] Fatal Error\r\n", [] { orvo_crash(); }},
         Case{"] custom text\r\n", [] { orvo_check(false, "custom text"); }},
         Case{"] assert text\r\n", [] { orvo_assert(false, "assert text"); }},
         Case{"] crash text\r\n", [] { orvo_crash("crash text"); }},
         Case{"] FreeRTOS Assert\r\n", [] { orvo_kernel_assert(false); }}}) {
        SCOPED_TRACE(c.expected);
        EXPECT_EXIT(c.crash(), ExitedWithCode(ORVO_CRASH_HALT_EXIT_CODE), HasSubstr(c.expected));
    }
    // passing checks do nothing
    orvo_check(true);
    orvo_assert(true, "never");
}

TEST_F(CrashReport, OutsideAnyThreadTheContextIsMain) {
    EXPECT_EXIT(orvo_crash("from main"), ExitedWithCode(ORVO_CRASH_HALT_EXIT_CODE),
                HasSubstr("[CRASH][main] from main\r\n"));
}

// While a reset replaces the image, a thread whose work fails is parked, not reported: the process
// goes on to its replacement (here: its own exit) and no crash report reaches the console.
TEST_F(CrashReport, DuringAResetAFailingThreadIsParkedNotReported) {
    EXPECT_EXIT(
        {
            sim_kernel_begin_reset();
            std::thread([] { orvo_check(false); }).detach();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            fputs("image replaced\n", stderr);
            _exit(7);
        },
        ExitedWithCode(7), AllOf(HasSubstr("image replaced"), Not(HasSubstr("[CRASH]"))));
}

const char* interrupt_name(uint32_t irq) {
    return irq == 16 + 50 ? "TIM5" : nullptr;
}

const OrvoCrashBoardHooks kNamingHooks = {
    .crash_handler = nullptr,
    .set_fault_data = nullptr,
    .reset = nullptr,
    .interrupt_get_name = interrupt_name,
    .debug_enable = nullptr,
};

TEST_F(CrashReport, InAnInterruptNamesItAndOmitsTheStackWatermark) {
    orvo_crash_set_board_hooks(&kNamingHooks);
    EXPECT_EXIT(sim_isr_run_number(
                    16 + 50, [](void*) { orvo_check(false); }, nullptr),
                ExitedWithCode(ORVO_CRASH_HALT_EXIT_CODE),
                AllOf(HasSubstr("[CRASH][ISR TIM5] orvo_check failed"), Not(HasSubstr("stack watermark")),
                      HasSubstr("\r\n\t     heap total: "), HasSubstr(kHalted)));
    EXPECT_EXIT(sim_isr_run_number(
                    16 + 3, [](void*) { orvo_crash(); }, nullptr),
                ExitedWithCode(ORVO_CRASH_HALT_EXIT_CODE), HasSubstr("[CRASH][ISR 19] Fatal Error"))
        << "without a name: the exception number";
    orvo_crash_set_board_hooks(nullptr);
}

// the board side: reboot keeps the fault data, halt keeps nothing
bool g_reboot = true;
bool reboot_decision(bool debugger_attached) {
    fprintf(stderr, "debugger:%d\n", debugger_attached ? 1 : 0);
    return g_reboot;
}
void store_fault(const char* message) {
    fprintf(stderr, "FAULT[%s] site:%s\n", message, orvo_check_registers[12] != 0 ? "kept" : "lost");
}
void reset_chip() {
    fprintf(stderr, "RESET\n");
    fflush(stderr);
    _exit(77);
}
const OrvoCrashBoardHooks kBoardHooks = {
    .crash_handler = reboot_decision,
    .set_fault_data = store_fault,
    .reset = reset_chip,
    .interrupt_get_name = nullptr,
    .debug_enable = nullptr,
};

TEST_F(CrashReport, RebootStoresConstantMessagesOnly) {
    orvo_crash_set_board_hooks(&kBoardHooks);
    g_reboot = true;
    EXPECT_EXIT(orvo_crash("Radio lost"), ExitedWithCode(77),
                AllOf(HasSubstr("debugger:0"), HasSubstr("FAULT[Radio lost] site:kept"),
                      HasSubstr("\r\nRebooting system.\r\n\033[0m\r\n"), HasSubstr("RESET"),
                      Not(HasSubstr("System halted"))));
    EXPECT_EXIT(
        {
            char* built = orvo_strdup("built at run time");
            orvo_crash(built);
        },
        ExitedWithCode(77), AllOf(HasSubstr("] built at run time\r\n"), HasSubstr("FAULT[Check serial logs]")));
    EXPECT_EXIT(orvo_check(false), ExitedWithCode(77), HasSubstr("FAULT[orvo_check failed]"));
    orvo_crash_set_board_hooks(nullptr);
}

TEST_F(CrashReport, HaltWhenTheBoardSaysSo) {
    orvo_crash_set_board_hooks(&kBoardHooks);
    g_reboot = false; // for example with the NVM Debug flag set
    EXPECT_EXIT(orvo_crash("stop here"), ExitedWithCode(ORVO_CRASH_HALT_EXIT_CODE),
                AllOf(HasSubstr(kHalted), Not(HasSubstr("RESET")), Not(HasSubstr("FAULT["))));
    orvo_crash_set_board_hooks(nullptr);
}

TEST(CrashMessages, ConstantTextsAreRecognised) {
    static const char literal[] = "in the image";
    EXPECT_TRUE(orvo_crash_message_is_constant("literal text"));
    EXPECT_TRUE(orvo_crash_message_is_constant(literal));
    std::string on_stack = "copied";
    EXPECT_FALSE(orvo_crash_message_is_constant(on_stack.c_str()));
    char* heap = orvo_strdup("heap");
    EXPECT_FALSE(orvo_crash_message_is_constant(heap));
    orvo_free(heap);
    EXPECT_FALSE(orvo_crash_message_is_constant(nullptr));
    EXPECT_FALSE(orvo_crash_debugger_attached());
}

// The report gets out while other threads hold the locks a normal writer would need: the
// critical section, a log-style recursive mutex and the console's stdio lock.
struct Holder {
    OrvoMutex* log_lock;
    std::atomic<int> holding{0};
};

int32_t hold_everything(void* p) {
    auto* h = static_cast<Holder*>(p);
    orvo_mutex_acquire(h->log_lock, OrvoWaitForever);
    flockfile(stdout);
    ORVO_CRITICAL_ENTER();
    h->holding = 1;
    for(;;) usleep(1000);
    ORVO_CRITICAL_EXIT();
    return 0;
}

void crash_while_locked() {
    static Holder holder;
    holder.log_lock = orvo_mutex_alloc(OrvoMutexTypeRecursive);
    OrvoThread* thread = orvo_thread_alloc_ex("Holder", 2048, hold_everything, &holder);
    orvo_thread_start(thread);
    while(!holder.holding.load()) usleep(1000);
    run_in_thread("Victim", [] { orvo_crash("while locked"); });
}

TEST_F(CrashReport, WrittenWhileOtherThreadsHoldTheLocks) {
    EXPECT_EXIT(crash_while_locked(), ExitedWithCode(ORVO_CRASH_HALT_EXIT_CODE),
                AllOf(HasSubstr("[CRASH][Victim] while locked"), HasSubstr(kHalted)));
}

// Log to stderr through `handler`, run `body` in the thread "Writer" until it sets `ready`, then
// crash in the thread "Victim" with `message`.
void crash_while_another_thread_writes(OrvoLogHandlerCallback handler, OrvoThreadCallback body,
                                       const std::atomic<bool>& ready, const char* message) {
    orvo_log_init();
    orvo_log_add_handler(OrvoLogHandler{handler, nullptr});
    orvo_thread_start(orvo_thread_alloc_ex("Writer", 2048, body, nullptr));
    while(!ready) usleep(1000);
    run_in_thread("Victim", [message] { orvo_crash(message); });
}

void to_stderr(const uint8_t* data, size_t size, void*) {
    (void)!fwrite(data, 1, size, stderr);
}

bool is_text(const uint8_t* data, size_t size, const char* text) {
    return std::string(reinterpret_cast<const char*>(data), size) == text;
}

// Another thread keeps logging while one crashes: once the report has started, nothing else
// reaches the console, so the report comes out in one piece.
std::atomic<bool> g_chatter_started{false};

TEST_F(CrashReport, OtherThreadsLogNothingOnceTheReportHasStarted) {
    auto chatter = [](void*) -> int32_t {
        for(;;) {
            ORVO_LOG_I("Chatter", "noise noise noise");
            g_chatter_started = true;
        }
        return 0;
    };
    EXPECT_EXIT(crash_while_another_thread_writes(to_stderr, chatter, g_chatter_started, "while others log"),
                ExitedWithCode(ORVO_CRASH_HALT_EXIT_CODE), ::testing::Truly([](const std::string& text) {
                    const size_t report = text.find("[CRASH][Victim] while others log");
                    return report != std::string::npos && text.find(kHalted, report) != std::string::npos &&
                           text.find("noise", report) == std::string::npos;
                }));
}

// A line that another thread is in the middle of writing when the crash begins is finished before
// the report starts, never inside it.
std::atomic<bool> g_inside_slow_write{false};

TEST_F(CrashReport, ALineBegunBeforeTheCrashEndsBeforeTheReport) {
    auto slow = [](const uint8_t* data, size_t size, void*) {
        const size_t cut = std::string(reinterpret_cast<const char*>(data), size).find("slow part");
        if(cut == std::string::npos) {
            to_stderr(data, size, nullptr);
            return;
        }
        // The line up to "slow", then a pause in which the crash begins, then the rest of the line
        to_stderr(data, cut + 4, nullptr);
        g_inside_slow_write = true;
        usleep(20000);
        to_stderr(data + cut + 4, size - cut - 4, nullptr);
    };
    auto writer = [](void*) -> int32_t {
        ORVO_LOG_I("Writer", "slow part");
        ORVO_LOG_I("Writer", "next line");
        return 0;
    };
    EXPECT_EXIT(crash_while_another_thread_writes(slow, writer, g_inside_slow_write, "during a write"),
                ExitedWithCode(ORVO_CRASH_HALT_EXIT_CODE), ::testing::Truly([](const std::string& text) {
                    const size_t line = text.find("slow part\r\n");
                    const size_t report = text.find("[CRASH][Victim] during a write" + kRegisters);
                    return line != std::string::npos && report != std::string::npos && line < report &&
                           text.find("next line") == std::string::npos &&
                           text.find(kHalted, report) != std::string::npos;
                }));
}

// A handler that never returns in another thread delays the report only for a bounded time.
std::atomic<bool> g_handler_stuck{false};

TEST_F(CrashReport, AStuckHandlerInAnotherThreadDelaysTheReportOnlyBriefly) {
    auto stuck = [](const uint8_t* data, size_t size, void*) {
        if(is_text(data, size, "stuck")) {
            g_handler_stuck = true;
            for(;;) usleep(1000);
        }
        to_stderr(data, size, nullptr);
    };
    auto writer = [](void*) -> int32_t {
        orvo_log_puts("stuck");
        return 0;
    };
    EXPECT_EXIT(crash_while_another_thread_writes(stuck, writer, g_handler_stuck, "behind a stuck handler"),
                ExitedWithCode(ORVO_CRASH_HALT_EXIT_CODE),
                AllOf(HasSubstr("[CRASH][Victim] behind a stuck handler" + kRegisters), HasSubstr(kHalted)));
}

void crashing_hook(const char*) {
    orvo_crash("again");
}
const OrvoCrashBoardHooks kBrokenHooks = {
    .crash_handler = [](bool) { return true; },
    .set_fault_data = crashing_hook,
    .reset = nullptr,
    .interrupt_get_name = nullptr,
    .debug_enable = nullptr,
};

TEST_F(CrashReport, ACrashInsideTheCrashRoutineStillStops) {
    orvo_crash_set_board_hooks(&kBrokenHooks);
    EXPECT_EXIT(orvo_crash("first"), ExitedWithCode(ORVO_CRASH_HALT_EXIT_CODE),
                AllOf(HasSubstr("] first\r\n"), HasSubstr("crash while crashing")));
    orvo_crash_set_board_hooks(nullptr);
}

} // namespace
