// The kernel layer before the scheduler starts (the start-up path of main).
#include "kernel_test_support.h"

#include <atomic>
#include <chrono>

namespace {

// Asserts, rather than skips, that the scheduler is stopped, so this test has to run in a process
// where nothing has started it yet.
TEST(BeforeTheScheduler, DelaysSpinAndMaskingDoesNotCount) {
    EXPECT_FALSE(orvo_kernel_is_running());
    auto start = std::chrono::steady_clock::now();
    orvo_delay_ms(200);
    auto spun = std::chrono::steady_clock::now() - start;
    EXPECT_GE(spun, std::chrono::milliseconds(200));
    orvo_delay_ms(0);

    // The two queries differ here: sim_irq_is_masked() sees the raw mask, while the kernel's own
    // query ignores it until the scheduler runs. The returned info has to go back to
    // orvo_critical_exit(), which then lifts the mask.
    OrvoCriticalInfo info = orvo_critical_enter();
    EXPECT_FALSE(info.kernel_running);
    EXPECT_FALSE(info.from_isr);
    EXPECT_TRUE(sim_irq_is_masked()) << "PRIMASK set";
    EXPECT_FALSE(orvo_kernel_is_irq_or_masked()) << "masking before the scheduler does not count";
    orvo_critical_exit(info);
    EXPECT_FALSE(sim_irq_is_masked());
}

TEST(BeforeTheScheduler, ThreadsWaitForTheSchedulerAndAreDrivers) {
    orvo_crash_set_output(orvo::test::crash_output_to_stderr);
    orvo_thread_init();
    std::atomic<int> ran{0};
    OrvoThread* thread = orvo_thread_alloc_ex(
        "Early", 2048,
        [](void* p) -> int32_t {
            static_cast<std::atomic<int>*>(p)->store(1);
            return 0;
        },
        &ran);
    orvo_thread_start(thread);
    // Thirty milliseconds of host time give a thread that started too early the chance to set ran
    // before the next check looks at it.
    usleep(30000);
    EXPECT_EQ(ran.load(), 0) << "no thread runs before the scheduler";

    sim_kernel_start_for_tests();
    EXPECT_TRUE(orvo_kernel_is_running());
    orvo_thread_join(thread);
    EXPECT_EQ(ran.load(), 1);
    orvo_thread_free(thread);

    std::string appid;
    orvo::test::run_in_thread([&] {
        // the early thread had been created before the scheduler: "driver"; this one by a foreign task
        appid = orvo_thread_get_appid(orvo_thread_get_current_id());
    });
    EXPECT_EQ(appid, "unknown");
}

TEST(BeforeTheScheduler, TimerStartedEarlyRunsOnceTheSchedulerRuns) {
    if(orvo_kernel_is_running()) GTEST_SKIP() << "scheduler already started by an earlier test";
    std::atomic<int> fired{0};
    OrvoTimer* timer =
        orvo_timer_alloc([](void* p) { static_cast<std::atomic<int>*>(p)->fetch_add(1); }, OrvoTimerTypeOnce, &fired);
    // The timer is set to 5 while no scheduler is there to serve it. Virtual time starts only
    // after the scheduler, and the advance of 10 passes the 5, so the one-shot callback counts
    // exactly one run.
    EXPECT_EQ(orvo_timer_start(timer, 5), OrvoStatusOk) << "queued for the timer service";
    sim_kernel_start_for_tests();
    sim_clock_set_virtual(true);
    sim_clock_advance(10);
    EXPECT_EQ(fired.load(), 1);
    orvo_timer_free(timer);
    // Goes back to real time, so a later test in the same process does not find a clock that
    // stands still.
    sim_clock_set_virtual(false);
}

TEST(BeforeTheScheduler, AppIdOfThreadsCreatedEarlyIsDriver) {
    // runs in its own process under ctest; in a shared run the scheduler may already run
    if(orvo_kernel_is_running()) GTEST_SKIP() << "scheduler already started by an earlier test";
    // The thread writes this string through its context pointer, so it is read only after the
    // join.
    std::string appid;
    OrvoThread* thread = orvo_thread_alloc_ex(
        "Early", 2048,
        [](void* p) -> int32_t {
            *static_cast<std::string*>(p) = orvo_thread_get_appid(orvo_thread_get_current_id());
            return 0;
        },
        &appid);
    orvo_thread_start(thread);
    sim_kernel_start_for_tests();
    orvo_thread_join(thread);
    EXPECT_EQ(appid, "driver");
    orvo_thread_free(thread);
}

} // namespace
