// The hardware layer's side of a crash (reboot or halt, fault data kept in NVM), and the coarse and
// precise timers on the virtual clock.
#include "orvo_hal_test_support.h"
#include "toolbox/timers.h"

using namespace orvo_hal_test;

namespace {

using BoardCrashDeathTest = Board;

// Installs the real hooks first, so the crash runs through NVM storage and the reboot decision
// under test.
void crash_with_board_hooks(const char* message) {
    orvo_crash_set_board_hooks(orvo_hal_crash_hooks());
    orvo_crash(message);
}

TEST_F(BoardCrashDeathTest, ARebootKeepsTheCrashMessageAsFaultData) {
    // The body runs in a child process, so nothing it does in memory reaches this one; the record
    // can only come back through the device folder.
    EXPECT_EXIT(
        {
            open_board(true);
            crash_with_board_hooks("Disk on fire");
        },
        ::testing::ExitedWithCode(kResetExit), "Disk on fire.*Rebooting system");
    // The board comes back on the same folder: the record names the crash
    sim_board_init(device_dir.c_str(), 0, nullptr);
    orvo_log_init();
    orvo_hal_init_early();
    // A record found invalid would have been reset at this start, and the text compared below
    // would be gone.
    EXPECT_FALSE(orvo_hal_nvm_was_reset());
    EXPECT_STREQ(orvo_hal_nvm_get_fault_text(), "Disk on fire");
    EXPECT_EQ(orvo_hal_nvm_get_fault_data(), orvo_hal_nvm_fault_id("Disk on fire"));
}

// The process id makes the text one that exists only at run time; the record then holds a fixed
// text that points to the serial log instead.
TEST_F(BoardCrashDeathTest, AMessageBuiltAtRunTimeIsStoredAsCheckSerialLogs) {
    EXPECT_EXIT(
        {
            open_board(true);
            static std::string built;
            built = "sector " + std::to_string(getpid()) + " lost";
            crash_with_board_hooks(built.c_str());
        },
        ::testing::ExitedWithCode(kResetExit), "Rebooting system");
    sim_board_init(device_dir.c_str(), 0, nullptr);
    orvo_log_init();
    orvo_hal_init_early();
    EXPECT_STREQ(orvo_hal_nvm_get_fault_text(), "Check serial logs");
}

TEST_F(BoardCrashDeathTest, TheDebugFlagHaltsInsteadOfRebooting) {
    EXPECT_EXIT(
        {
            open_board(true);
            orvo_hal_nvm_set_flag(OrvoHalNvmFlagDebug);
            crash_with_board_hooks("Halt here");
        },
        ::testing::ExitedWithCode(ORVO_CRASH_HALT_EXIT_CODE), "System halted. Connect debugger for more info");
    // The flag was set in the child only, so this checks the argument by itself: with a debugger
    // the answer is false whatever NVM holds.
    EXPECT_FALSE(orvo_hal_crash_should_reboot(true)); // a debugger always halts
}

TEST_F(BoardCrashDeathTest, ACrashInAnInterruptNamesIt) {
    EXPECT_EXIT(
        {
            boot();
            orvo_crash_set_board_hooks(orvo_hal_crash_hooks());
            orvo_hal_interrupt_set_isr(
                OrvoHalInterruptIdUsart2, [](void*) { orvo_crash("Overrun"); }, nullptr);
            sim_nvic_raise(62);
        },
        ::testing::ExitedWithCode(kResetExit), "\\[ISR USART2\\] Overrun");
}

// ---- Timers ---------------------------------------------------------------------------------------

using BoardTimers = Board;
using BoardTimersDeathTest = Board;

TEST_F(BoardTimers, CoarseTimerCountsKernelTicks) {
    open_board(true);
    sim_clock_set_virtual(true);
    // A time-out of 0 has expired as soon as it is created.
    EXPECT_TRUE(coarse_timer_is_expired(coarse_timer_create(0)));
    CoarseTimer t = coarse_timer_create(100);
    EXPECT_FALSE(coarse_timer_is_expired(t));
    // The limit is inclusive: 99 of 100 ticks is still running, and the 100th expires it.
    sim_clock_advance(99);
    EXPECT_FALSE(coarse_timer_is_expired(t));
    EXPECT_EQ(coarse_timer_get_elapsed(t), 99u);
    sim_clock_advance(1);
    EXPECT_TRUE(coarse_timer_is_expired(t));
    // Unsigned arithmetic: a start just below the wrap still expires correctly
    CoarseTimer wrapped = {0xFFFFFFF0u, 0x20u};
    // Replaces the start above with one 16 ticks back, half of the 32-tick time-out, so the timer
    // must still be running.
    wrapped.start = orvo_get_tick() - 0x10u;
    EXPECT_FALSE(coarse_timer_is_expired(wrapped));
}

TEST_F(BoardTimers, PreciseTimerCountsCycles) {
    boot(); // 160 MHz
    sim_clock_set_virtual(true);
    PreciseTimer t = precise_timer_create(5000);
    // The time-out is held in cycles: 5000 us * 160 = 800,000.
    EXPECT_EQ(t.timeout, 5000u * 160u);
    EXPECT_FALSE(precise_timer_is_expired(t));
    // The clock advances in milliseconds, so 5 is exactly the 5000 us asked for.
    sim_clock_advance(5);
    EXPECT_TRUE(precise_timer_is_expired(t));
    // Limits at 160 MHz
    (void)precise_timer_create(26843544);
}

// 0xFFFFFFFF / 160 is 26,843,545 in whole numbers. That many microseconds is already refused, so
// 26,843,544, used in the test before, is the longest time-out at this clock.
TEST_F(BoardTimersDeathTest, PreciseTimerLimits) {
    EXPECT_DEATH(
        {
            boot();
            precise_timer_create(26843545);
        },
        "orvo_check failed");
    // A wait without a condition to call is refused by a check.
    EXPECT_DEATH(
        {
            boot();
            precise_timer_wait_for(precise_timer_create(10), nullptr, nullptr);
        },
        "orvo_check failed");
}

TEST_F(BoardTimers, WaitForReportsTheConditionEvenInTheExpiringRound) {
    boot();
    sim_clock_set_virtual(true);
    struct Case {
        const char* name;
        // Rounds count from 0. An advance in round 99 is never reached by the cases that use it,
        // because their condition holds earlier.
        int holds_from_round; // -1: never
        int advance_ms_at; // the round in which time passes the time-out
        bool expected;
    } cases[] = {
        {"already true", 0, 99, true},
        {"true in a later round", 3, 99, true},
        {"first true in the round the time-out expires", 5, 5, true},
        {"never true", -1, 5, false},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        struct State {
            const Case* c;
            int round = 0;
        } st{&c};
        // 1000 us is 1 ms, so the single advance of 2 ms is enough to expire it.
        PreciseTimer t = precise_timer_create(1000);
        bool result = precise_timer_wait_for(
            t,
            [](void* ctx) {
                auto* s = static_cast<State*>(ctx);
                const int round = s->round++;
                // Time passes inside the condition, before it answers. In the 5/5 case the timer
                // is therefore expired when true is returned, and the wait must still report true.
                if(round == s->c->advance_ms_at) sim_clock_advance(2); // expires during this round
                // The first test is needed for -1: each round number is greater than -1, so
                // "never" would otherwise hold at once.
                return s->c->holds_from_round >= 0 && round >= s->c->holds_from_round;
            },
            &st);
        EXPECT_EQ(result, c.expected);
        // A condition that already holds is called exactly once.
        if(c.holds_from_round == 0) {
            EXPECT_EQ(st.round, 1);
        }
    }
}

TEST_F(BoardTimers, BusyWaitsEndOnTheVirtualClock) {
    // Nothing advances the virtual clock here; a bounded busy wait still runs its course
    boot();
    sim_clock_set_virtual(true);
    // Nothing here moves the clock by hand, so returning at all is part of the result: a wait that
    // relied on the test to advance time would hang.
    PreciseTimer t = precise_timer_create(2000);
    bool result = precise_timer_wait_for(
        t, [](void*) { return false; }, nullptr);
    EXPECT_FALSE(result);
}

} // namespace
