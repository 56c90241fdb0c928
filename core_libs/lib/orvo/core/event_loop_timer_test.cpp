// Event-loop timers and the tick on the virtual clock.
#include "event_loop.h"
#include "event_loop_test_support.h"

#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

using orvo::test::advance;
using orvo::test::CallLog;
using orvo::test::LoopThread;
using orvo::test::settle;

namespace {

/** A loop with one timer; the test steers it through custom-event commands. */
struct TimerScene {
    // Each command is its own bit, so one event word can carry several. The test thread sends
    // these bits instead of calling the timer functions, which check that they run on the loop's
    // owner thread.
    enum Command : uint32_t {
        Restart = 1U << 0,
        Stop = 1U << 1,
        Start50 = 1U << 2,
    };

    OrvoEventLoop* loop = nullptr;
    OrvoEventLoopTimer* timer = nullptr;
    // Tick read during set-up; log entries are counted from it, so expected times don't depend on
    // where the clock stood when the test began.
    uint32_t base = 0;
    CallLog log;
    /** What the timer callback does on its n-th call (1-based); empty: nothing. */
    std::function<void(TimerScene&, int)> on_fire;
    int fired = 0;
    // Must be set by a callback that frees the timer, because teardown would otherwise make a
    // second request on memory the loop may have released.
    bool freed = false;

    uint32_t elapsed() const {
        return orvo_get_tick() - base;
    }

    // Logs the time before calling on_fire, so the entry shows when the timer ran even if on_fire
    // then makes requests. The count is raised first, which makes the first call number 1.
    static void fire(void* context) {
        auto* scene = static_cast<TimerScene*>(context);
        scene->fired++;
        scene->log.add(std::to_string(scene->elapsed()));
        if(scene->on_fire) scene->on_fire(*scene, scene->fired);
    }

    // With several bits set, the requests are made in the order below and the last one wins, since
    // a new request replaces the one still waiting on the same timer.
    static void command(uint32_t events, void* context) {
        auto* scene = static_cast<TimerScene*>(context);
        if(events & Restart) orvo_event_loop_timer_restart(scene->timer);
        if(events & Stop) orvo_event_loop_timer_stop(scene->timer);
        if(events & Start50) orvo_event_loop_timer_start(scene->timer, 50);
    }

    /** Loop-thread set-up: a timer of `type` started with `interval`. */
    void setup(OrvoEventLoop* l, OrvoEventLoopTimerType type, uint32_t interval) {
        loop = l;
        // Read before the start is queued. On the virtual clock the loop takes the start up at
        // this same tick, so a 100-tick timer logs exactly "100".
        base = orvo_get_tick();
        orvo_event_loop_set_custom_event_callback(l, command, this);
        timer = orvo_event_loop_timer_alloc(l, fire, type, this);
        orvo_event_loop_timer_start(timer, interval);
    }

    void teardown(OrvoEventLoop*) {
        if(!freed) orvo_event_loop_timer_free(timer);
    }
};

class EventLoopTimer : public ::testing::Test {
protected:
    void SetUp() override {
        orvo::test::start_kernel_virtual();
    }

    /** Runs a scene: set-up on the loop thread, then `steps` on the test thread. */
    void run(TimerScene& scene, OrvoEventLoopTimerType type, uint32_t interval,
             const std::function<void(LoopThread&)>& steps) {
        // The lambdas hold the scene by reference, which works because the thread is joined before
        // this method returns.
        LoopThread thread([&](OrvoEventLoop* loop) { scene.setup(loop, type, interval); },
                          [&](OrvoEventLoop* loop) { scene.teardown(loop); });
        thread.start();
        steps(thread);
        // Waits for the loop thread to end, teardown included, so callers can read the scene's log
        // after run() without racing a callback.
        thread.stop_and_join();
    }
};

using Times = std::vector<std::string>;

TEST_F(EventLoopTimer, OnceRunsOnceAtItsInterval) {
    TimerScene scene;
    run(scene, OrvoEventLoopTimerTypeOnce, 100, [&](LoopThread&) {
        EXPECT_TRUE(orvo_event_loop_timer_is_running(scene.timer));
        EXPECT_EQ(orvo_event_loop_timer_get_interval(scene.timer), 100U);
        // Stops one tick short: 99 elapsed of 100 leaves 1 and must not run the callback.
        advance(99);
        EXPECT_EQ(scene.log.entries(), Times{});
        EXPECT_EQ(orvo_event_loop_timer_get_remaining_time(scene.timer), 1U);
        advance(1);
        EXPECT_EQ(scene.log.entries(), Times{"100"});
        EXPECT_FALSE(orvo_event_loop_timer_is_running(scene.timer));
        // Expiry leaves the start time and interval in place, so the remaining time is worked out
        // as 0 and not reset.
        EXPECT_EQ(orvo_event_loop_timer_get_remaining_time(scene.timer), 0U);
        advance(500);
        EXPECT_EQ(scene.log.entries(), Times{"100"});
    });
}

TEST_F(EventLoopTimer, PeriodicRunsEveryInterval) {
    TimerScene scene;
    run(scene, OrvoEventLoopTimerTypePeriodic, 100, [&](LoopThread&) {
        advance(350);
        EXPECT_EQ(scene.log.entries(), (Times{"100", "200", "300"}));
        // The third run moved the start time to 300, so at 350 there are 100 - 50 = 50 ticks left.
        EXPECT_EQ(orvo_event_loop_timer_get_remaining_time(scene.timer), 50U);
        EXPECT_TRUE(orvo_event_loop_timer_is_running(scene.timer));
    });
}

// A loop blocked for 350 ticks runs the periodic callback once and keeps the phase of the first start.
TEST_F(EventLoopTimer, PeriodicSkipsMissedPeriodsAndKeepsPhase) {
    TimerScene scene;
    LoopThread thread(
        [&](OrvoEventLoop* loop) {
            scene.setup(loop, OrvoEventLoopTimerTypePeriodic, 100);
            // Runs in the same pass as the start request: the loop is busy for 350 ticks.
            orvo_event_loop_pend_callback(
                loop, [](void*) { orvo_delay_tick(350); }, nullptr);
        },
        [&](OrvoEventLoop* loop) { scene.teardown(loop); });
    thread.start();
    advance(600);
    // The first entry is 350, so the start was taken up before the pended callback blocked the
    // loop. At 350 the start time moves by 100 * (350 / 100) = 300, which makes the next run due
    // at 400, not 450.
    EXPECT_EQ(scene.log.entries(), (Times{"350", "400", "500", "600"}));
    thread.stop_and_join();
}

TEST_F(EventLoopTimer, RestartCountsFromTheRequest) {
    TimerScene scene;
    run(scene, OrvoEventLoopTimerTypePeriodic, 100, [&](LoopThread& thread) {
        advance(50);
        orvo_event_loop_set_custom_event(thread.loop(), TimerScene::Restart);
        // Lets the loop take up the restart while the clock still reads 50; the new period counts
        // from the moment of handling, not from the call.
        settle();
        advance(260);
        // Restarted at 50, the timer runs at 150 and 250. The clock ends at 310, before the next
        // run at 350.
        EXPECT_EQ(scene.log.entries(), (Times{"150", "250"}));
        EXPECT_EQ(orvo_event_loop_timer_get_interval(scene.timer), 100U);
    });
}

// A restart that comes before the loop has taken up the start counts with the start's interval.
TEST_F(EventLoopTimer, RestartRightAfterStartKeepsTheStartsInterval) {
    TimerScene scene;
    LoopThread thread(
        [&](OrvoEventLoop* loop) {
            scene.setup(loop, OrvoEventLoopTimerTypeOnce, 100);
            // The loop hasn't run yet, so the timer's interval is still 0 and only next_interval
            // holds 100. Copying the interval here would make the timer due at once, which the
            // empty log below rules out.
            orvo_event_loop_timer_restart(scene.timer);
        },
        [&](OrvoEventLoop* loop) { scene.teardown(loop); });
    thread.start();
    settle();
    EXPECT_EQ(scene.log.entries(), Times{});
    EXPECT_EQ(orvo_event_loop_timer_get_interval(scene.timer), 100U);
    advance(200);
    EXPECT_EQ(scene.log.entries(), Times{"100"});
    thread.stop_and_join();
}

TEST_F(EventLoopTimer, StartWithNewIntervalReplacesTheRunningOne) {
    TimerScene scene;
    run(scene, OrvoEventLoopTimerTypePeriodic, 100, [&](LoopThread& thread) {
        advance(10);
        orvo_event_loop_set_custom_event(thread.loop(), TimerScene::Start50);
        settle();
        advance(200);
        // The start taken up at 10 drops the run due at 100; the periods then end at 60, 110, 160
        // and 210, the last exactly where the clock stops.
        EXPECT_EQ(scene.log.entries(), (Times{"60", "110", "160", "210"}));
        EXPECT_EQ(orvo_event_loop_timer_get_interval(scene.timer), 50U);
    });
}

TEST_F(EventLoopTimer, StopFromOutsideTheCallback) {
    TimerScene scene;
    run(scene, OrvoEventLoopTimerTypePeriodic, 100, [&](LoopThread& thread) {
        advance(150);
        orvo_event_loop_set_custom_event(thread.loop(), TimerScene::Stop);
        settle();
        EXPECT_FALSE(orvo_event_loop_timer_is_running(scene.timer));
        advance(500);
        EXPECT_EQ(scene.log.entries(), Times{"100"});
        // Restart after a stop uses the interval that was in effect.
        orvo_event_loop_set_custom_event(thread.loop(), TimerScene::Restart);
        settle();
        advance(100);
        // The clock stood at 150 + 500 = 650 when the restart was taken up, so the next run comes
        // at 750. The phase of the first start is not resumed.
        EXPECT_EQ(scene.log.entries(), (Times{"100", "750"}));
    });
}

struct InCallbackCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    OrvoEventLoopTimerType type;
    std::function<void(TimerScene&, int)> on_fire;
    Times expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// InCallbackCase. Failures then show the case's name instead of the raw bytes of the struct.
void PrintTo(const InCallbackCase& c, std::ostream* os) {
    *os << c.name;
}

class EventLoopTimerInCallback : public EventLoopTimer, public ::testing::WithParamInterface<InCallbackCase> {};

// Requests made by a timer's own callback: stop, free, restart and start.
TEST_P(EventLoopTimerInCallback, AppliesTheRequest) {
    const InCallbackCase& c = GetParam();
    TimerScene scene;
    scene.on_fire = c.on_fire;
    // The clock runs past the last expected entry of each case, so a request that failed to take
    // effect would show up as an extra entry.
    run(scene, c.type, 100, [&](LoopThread&) { advance(1000); });
    EXPECT_EQ(scene.log.entries(), c.expected);
}

const InCallbackCase kInCallbackCases[] = {
    {"PeriodicStopsItselfOnThirdCall",
     OrvoEventLoopTimerTypePeriodic,
     [](TimerScene& s, int n) {
         // By now the timer is already back in the list, due at 400; the stop request takes it out
         // again.
         if(n == 3) orvo_event_loop_timer_stop(s.timer);
     },
     {"100", "200", "300"}},
    {"PeriodicFreesItselfOnSecondCall",
     OrvoEventLoopTimerTypePeriodic,
     [](TimerScene& s, int n) {
         if(n == 2) {
             // Only queues the request: the timer stays allocated until the loop next handles its
             // queue, so the running callback doesn't lose it midway.
             orvo_event_loop_timer_free(s.timer);
             s.freed = true;
         }
     },
     {"100", "200"}},
    {"OnceFreesItself",
     OrvoEventLoopTimerTypeOnce,
     [](TimerScene& s, int) {
         // A one-shot timer has left the active list before its callback runs, so the Free request
         // has only the memory to release.
         orvo_event_loop_timer_free(s.timer);
         s.freed = true;
     },
     {"100"}},
    {"OnceRestartsItselfTwice",
     OrvoEventLoopTimerTypeOnce,
     [](TimerScene& s, int n) {
         // Calls 1 and 2 restart the timer with the unchanged interval of 100; call 3 makes no
         // request, so it stays stopped.
         if(n < 3) orvo_event_loop_timer_restart(s.timer);
     },
     {"100", "200", "300"}},
    {"OnceStartsItselfWithLongerIntervals",
     OrvoEventLoopTimerTypeOnce,
     [](TimerScene& s, int n) {
         // Call 1 asks for 200 and call 2 for 300, each counted from the current run: 100 + 200 =
         // 300, then 300 + 300 = 600.
         if(n < 3) orvo_event_loop_timer_start(s.timer, 100U * (n + 1));
     },
     {"100", "300", "600"}},
    {"PeriodicRestartsItselfFromTheCallback",
     OrvoEventLoopTimerTypePeriodic,
     [](TimerScene& s, int n) {
         // The timer was already listed again for 200. The start replaces that, so the next runs
         // are at 100 + 400 = 500 and, with the new interval kept, at 900.
         if(n == 1) orvo_event_loop_timer_start(s.timer, 400);
     },
     {"100", "500", "900"}},
};

INSTANTIATE_TEST_SUITE_P(Table, EventLoopTimerInCallback, ::testing::ValuesIn(kInCallbackCases),
                         [](const ::testing::TestParamInfo<InCallbackCase>& info) {
                             return std::string(info.param.name);
                         });

// A periodic timer with interval 0 runs once per pass (no division by its zero period).
TEST_F(EventLoopTimer, PeriodicWithZeroIntervalRunsEveryPass) {
    TimerScene scene;
    // The stop on the third call is what lets the loop block: with interval 0 the timer is due
    // again as soon as it has run, so the wait time would stay 0 and start() would see no blocked
    // thread.
    scene.on_fire = [](TimerScene& s, int n) {
        if(n == 3) orvo_event_loop_timer_stop(s.timer);
    };
    run(scene, OrvoEventLoopTimerTypePeriodic, 0, [&](LoopThread&) { advance(10); });
    // The clock doesn't move between the passes, so the three runs share tick 0.
    EXPECT_EQ(scene.log.entries(), (Times{"0", "0", "0"}));
}

// The tick keeps its phase: after a blocked stretch it catches up one interval per pass.
TEST_F(EventLoopTimer, TickRunsEveryIntervalAndCatchesUp) {
    // Declared before the thread, so it is destroyed after the thread has been joined.
    struct Context {
        uint32_t base = 0;
        CallLog log;
    } context;
    LoopThread thread([&](OrvoEventLoop* loop) {
        context.base = orvo_get_tick();
        orvo_event_loop_tick_set(
            loop, 100,
            [](void* c) {
                auto* ctx = static_cast<Context*>(c);
                const uint32_t elapsed = orvo_get_tick() - ctx->base;
                ctx->log.add(std::to_string(elapsed));
                // Only the run at 200 blocks; the catch-up runs at 450 return at once.
                if(elapsed == 200) orvo_delay_tick(250); // busy until 450
            },
            &context);
    });
    thread.start();
    advance(520);
    // At 450 the previous time is 200, so two periods are owed. One pass moves it to 300 and the
    // next to 400, each logging 450; then 50 ticks remain until 500.
    EXPECT_EQ(context.log.entries(), (Times{"100", "200", "450", "450", "500"}));
    thread.stop_and_join();
}

TEST_F(EventLoopTimer, TickSetRestartsThePhaseAndNullDisables) {
    struct Context {
        OrvoEventLoop* loop = nullptr;
        uint32_t base = 0;
        CallLog log;
    } context;
    // Static so that the event lambda below can name it without a capture; a lambda with captures
    // wouldn't convert to a plain function pointer.
    static const OrvoEventLoopTickCallback tick = [](void* c) {
        auto* ctx = static_cast<Context*>(c);
        ctx->log.add("tick@" + std::to_string(orvo_get_tick() - ctx->base));
    };
    LoopThread thread([&](OrvoEventLoop* loop) {
        context.loop = loop;
        context.base = orvo_get_tick();
        orvo_event_loop_tick_set(loop, 100, tick, &context);
        orvo_event_loop_set_custom_event_callback(
            loop,
            [](uint32_t events, void* c) {
                auto* ctx = static_cast<Context*>(c);
                if(events & 1) orvo_event_loop_tick_set(ctx->loop, 100, tick, ctx);
                // Interval 0 is accepted here because the check on it applies only when a callback
                // is given.
                if(events & 2) orvo_event_loop_tick_set(ctx->loop, 0, nullptr, nullptr);
            },
            &context);
    });
    thread.start();
    advance(150);
    orvo_event_loop_set_custom_event(thread.loop(), 1); // phase from 150 now
    settle();
    advance(100);
    orvo_event_loop_set_custom_event(thread.loop(), 2);
    settle();
    advance(300);
    // Without the new phase the second entry would be 200. The tick was disabled at 250, so the
    // last 300 ticks add nothing.
    EXPECT_EQ(context.log.entries(), (Times{"tick@100", "tick@250"}));
    thread.stop_and_join();
}

// Time arithmetic is unsigned 32-bit: timers and the tick keep working across the counter's wrap.
TEST_F(EventLoopTimer, SurvivesTheTickCounterWrap) {
    const uint32_t now = orvo_get_tick();
    // Sets the clock to 0xFFFFFF6A, so the first run falls before the wrap and the second, 200
    // ticks after the start, at tick 50.
    ASSERT_TRUE(sim_clock_advance(0xFFFFFFFFU - now - 149U)); // 150 ticks before the wrap
    TimerScene scene;
    run(scene, OrvoEventLoopTimerTypePeriodic, 100, [&](LoopThread&) {
        advance(350);
        EXPECT_EQ(scene.log.entries(), (Times{"100", "200", "300"}));
        // Proves that the counter did wrap during the test: 350 ticks from the start point it
        // reads 200.
        EXPECT_LT(orvo_get_tick(), 1000U);
        EXPECT_EQ(orvo_event_loop_timer_get_remaining_time(scene.timer), 50U);
    });
}

} // namespace

namespace {

// On the real clock the loop sleeps until the timer is due and no longer.
TEST(EventLoopTimerRealClock, FiresAfterItsInterval) {
    // Set up by hand, since the shared helper would switch to the virtual clock.
    orvo_crash_set_output(orvo::test::crash_output_to_stderr);
    sim_kernel_start_for_tests();
    sim_clock_set_virtual(false);
    TimerScene scene;
    LoopThread thread([&](OrvoEventLoop* loop) { scene.setup(loop, OrvoEventLoopTimerTypeOnce, 20); },
                      [&](OrvoEventLoop* loop) { scene.teardown(loop); });
    ASSERT_TRUE(orvo_thread_start_and_wait_blocked(thread.thread(), 5000));
    // Polls in host time and leaves at the first entry; the bound of 5000 rounds keeps a timer
    // that never runs from hanging the test.
    for(int i = 0; i < 5000 && scene.log.entries().empty(); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::vector<std::string> entries = scene.log.entries();
    ASSERT_EQ(entries.size(), 1U);
    // Only a lower bound is checked, because the host may wake the thread late. The base is read
    // before the start is taken up, so the logged time can't be under 20.
    EXPECT_GE(std::stoul(entries[0]), 20UL);
    orvo_event_loop_stop(thread.loop());
    thread.join();
}

} // namespace
