// Software timers on the timer-service thread, on the virtual clock.
#include "kernel_test_support.h"

#include <eventually.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

using orvo::test::KernelFixture;
using orvo::test::run_in_thread;
using orvo::test::VirtualTimeFixture;

namespace {

// Filled by the callback on the timer service's thread and read by the test's own thread, hence
// the mutex. A timer holds a raw pointer to this object, so the object has to outlive the timer.
struct Fired {
    std::mutex lock;
    std::vector<uint32_t> ticks;
    std::vector<std::string> threads;
    // Tick that the recorded values are relative to. A test that compares ticks sets it before
    // starting the timer; left at 0, the absolute tick is recorded.
    uint32_t start = 0;

    static void callback(void* ctx) {
        auto* self = static_cast<Fired*>(ctx);
        std::lock_guard<std::mutex> guard(self->lock);
        // Unsigned subtraction, so the offset stays right even if the tick counter wraps after
        // start.
        self->ticks.push_back(orvo_get_tick() - self->start);
        const char* name = orvo_thread_get_name(orvo_thread_get_current_id());
        // Building a std::string from a null pointer is undefined, so an unnamed thread is stored
        // as "". This also keeps threads and ticks the same length.
        self->threads.push_back(name ? name : "");
    }
    // Returns a copy made under the lock, so callers can compare it while later callbacks append.
    std::vector<uint32_t> get() {
        std::lock_guard<std::mutex> guard(lock);
        return ticks;
    }
};

TEST_F(VirtualTimeFixture, OnceTimerFiresOnceInTheTimerService) {
    Fired fired;
    fired.start = orvo_get_tick();
    OrvoTimer* timer = orvo_timer_alloc(Fired::callback, OrvoTimerTypeOnce, &fired);
    EXPECT_FALSE(orvo_timer_is_running(timer));
    ASSERT_EQ(orvo_timer_start(timer, 100), OrvoStatusOk);
    // The start is only a command queued to the service. The flush waits until it has been
    // handled, so the running check below does not race with it.
    orvo_timer_flush();
    EXPECT_TRUE(orvo_timer_is_running(timer));
    // Stops one tick short of the period: nothing may fire at 99, and the next single tick must
    // fire at exactly 100.
    sim_clock_advance(99);
    EXPECT_TRUE(fired.get().empty());
    sim_clock_advance(1);
    EXPECT_EQ(fired.get(), (std::vector<uint32_t>{100}));
    sim_clock_advance(500);
    EXPECT_EQ(fired.get().size(), 1u);
    EXPECT_FALSE(orvo_timer_is_running(timer));
    EXPECT_EQ(fired.threads.front(), "TimersSrv");
    orvo_timer_free(timer);
}

TEST_F(VirtualTimeFixture, PeriodicTimerKeepsItsPeriod) {
    Fired fired;
    fired.start = orvo_get_tick();
    OrvoTimer* timer = orvo_timer_alloc(Fired::callback, OrvoTimerTypePeriodic, &fired);
    orvo_timer_start(timer, 30);
    sim_clock_advance(100);
    EXPECT_EQ(fired.get(), (std::vector<uint32_t>{30, 60, 90}));
    EXPECT_EQ(orvo_timer_stop(timer), OrvoStatusOk);
    // Without the stop, this stretch to tick 200 would add firings at 120, 150 and 180.
    sim_clock_advance(100);
    EXPECT_EQ(fired.get().size(), 3u);
    orvo_timer_free(timer);
}

TEST_F(VirtualTimeFixture, StartOnARunningTimerRestartsWithTheNewPeriod) {
    Fired fired;
    fired.start = orvo_get_tick();
    OrvoTimer* timer = orvo_timer_alloc(Fired::callback, OrvoTimerTypeOnce, &fired);
    orvo_timer_start(timer, 50);
    sim_clock_advance(40);
    // The second start replaces the deadline at 50 with 40 + 50 = 90, so tick 80 is still silent
    // and tick 90 fires.
    orvo_timer_start(timer, 50);
    sim_clock_advance(40);
    EXPECT_TRUE(fired.get().empty()) << "restarted at 40";
    sim_clock_advance(10);
    EXPECT_EQ(fired.get(), (std::vector<uint32_t>{90}));
    orvo_timer_free(timer);
}

TEST_F(VirtualTimeFixture, CallbacksRunOneAtATimeInDueOrder) {
    Fired fired;
    fired.start = orvo_get_tick();
    OrvoTimer* a = orvo_timer_alloc(Fired::callback, OrvoTimerTypeOnce, &fired);
    OrvoTimer* b = orvo_timer_alloc(Fired::callback, OrvoTimerTypeOnce, &fired);
    // Started in the reverse of their due order, so the result {10, 20} can only come from the
    // deadlines, not from the order of the start calls.
    orvo_timer_start(a, 20);
    orvo_timer_start(b, 10);
    sim_clock_advance(30);
    EXPECT_EQ(fired.get(), (std::vector<uint32_t>{10, 20}));
    orvo_timer_free(a);
    orvo_timer_free(b);
}

TEST_F(VirtualTimeFixture, NoCallbackAfterFreeReturns) {
    Fired fired;
    OrvoTimer* timer = orvo_timer_alloc(Fired::callback, OrvoTimerTypePeriodic, &fired);
    orvo_timer_start(timer, 5);
    // Covers the firings at 5 and 10; the next would be at 15. A timer that survived its free
    // would add 20 more by tick 112.
    sim_clock_advance(12);
    size_t before = fired.get().size();
    EXPECT_EQ(before, 2u);
    orvo_timer_free(timer);
    sim_clock_advance(100);
    EXPECT_EQ(fired.get().size(), before);
}

// Freeing, stopping or restarting a timer from its own callback runs in the timer service itself:
// it must not wait for the service (which would wait for itself).
struct SelfControl {
    OrvoTimer* timer = nullptr;
    std::atomic<int> calls{0};
    // Has no default value, so the test must choose an action before the timer can fire.
    enum class Action {
        Free,
        Stop,
        Restart,
        FreeOther
    } action;
    OrvoTimer* other = nullptr;
};

void self_control(void* ctx) {
    auto* s = static_cast<SelfControl*>(ctx);
    // Counts this call too, so n is 1 on the first firing.
    int n = ++s->calls;
    switch(s->action) {
    case SelfControl::Action::Free:
        orvo_timer_free(s->timer);
        // Reached only once the free has returned. The test takes the null as proof of that, and
        // as the sign not to free the timer again.
        s->timer = nullptr;
        break;
    case SelfControl::Action::Stop:
        // more commands than the queue holds: the service never waits for room in its own queue
        for(int i = 0; i < 40; i++) orvo_timer_stop(s->timer);
        break;
    case SelfControl::Action::Restart:
        // Restarts on calls 1 and 2 only. With a first period of 10 the firings come at 10, 17 and
        // 24, then the timer stays stopped.
        if(n < 3) orvo_timer_start(s->timer, 7);
        break;
    case SelfControl::Action::FreeOther:
        orvo_timer_free(s->other);
        s->other = nullptr;
        orvo_timer_flush();
        break;
    }
}

TEST_F(VirtualTimeFixture, TimerControlledFromItsOwnCallback) {
    struct Case {
        const char* name;
        SelfControl::Action action;
        OrvoTimerType type;
        // A period of 10 would give 20 calls in 200 ticks if the free or stop had no effect, so 1
        // shows it took hold at once.
        int calls_after_200;
    };
    for(Case c : {Case{"free", SelfControl::Action::Free, OrvoTimerTypePeriodic, 1},
                  Case{"stop", SelfControl::Action::Stop, OrvoTimerTypePeriodic, 1},
                  Case{"restart", SelfControl::Action::Restart, OrvoTimerTypeOnce, 3}}) {
        SCOPED_TRACE(c.name);
        SelfControl s;
        s.action = c.action;
        s.timer = orvo_timer_alloc(self_control, c.type, &s);
        orvo_timer_start(s.timer, 10);
        EXPECT_TRUE(sim_clock_advance(200)) << "the timer service got stuck";
        EXPECT_EQ(s.calls.load(), c.calls_after_200);
        if(c.action == SelfControl::Action::Free) {
            EXPECT_EQ(s.timer, nullptr) << "free returned in the callback";
        }
        // Each pass has its own s, which the timer points to, so the timer must be gone before the
        // pass ends.
        if(s.timer) orvo_timer_free(s.timer);
    }
}

TEST_F(VirtualTimeFixture, TimerFreesAnotherTimerWithQueuedCommandsFromItsCallback) {
    Fired fired;
    SelfControl s;
    s.action = SelfControl::Action::FreeOther;
    s.other = orvo_timer_alloc(Fired::callback, OrvoTimerTypePeriodic, &fired);
    s.timer = orvo_timer_alloc(self_control, OrvoTimerTypeOnce, &s);
    orvo_timer_start(s.other, 10);
    // Due at 15, between the other timer's firings at 10 and 20, so exactly one firing precedes
    // the free. The callback frees s.other, which is why only s.timer is freed at the end.
    orvo_timer_start(s.timer, 15);
    EXPECT_TRUE(sim_clock_advance(100));
    EXPECT_EQ(s.calls.load(), 1);
    EXPECT_EQ(fired.get().size(), 1u) << "the other timer ran once, at 10, and never after its free";
    orvo_timer_free(s.timer);
}

TEST_F(KernelFixture, FlushRunsEverythingQueuedBefore) {
    std::atomic<int> ran{0};
    for(int i = 0; i < 40; i++) {
        // more calls than the command queue holds: senders wait for room
        ASSERT_TRUE(orvo_timer_pending_callback(
            [](void* ctx, uint32_t arg) { static_cast<std::atomic<int>*>(ctx)->fetch_add((int)arg); }, &ran, 1,
            OrvoWaitForever));
    }
    // Returns after the calls queued before it have run, which makes the count exact and ensures
    // none is left holding a pointer to the local ran.
    orvo_timer_flush();
    EXPECT_EQ(ran.load(), 40);
}

TEST_F(KernelFixture, PendedCallFromInterruptNeverWaits) {
    // The timer service runs on its own host thread, next to the interrupt thread: it is held in a
    // pended call of its own until the interrupt has sent its calls, so the queue fills whatever
    // the host scheduler does, and the interrupt must not wait for room.
    struct Ctx {
        std::atomic<int> ran{0};
        int queued = 0;
        std::atomic<bool> service_held{false};
        std::mutex gate_lock;
        std::condition_variable gate_cv;
        bool gate_open = false;
    } ctx;
    ASSERT_TRUE(orvo_timer_pending_callback(
        [](void* p, uint32_t) {
            auto* c = static_cast<Ctx*>(p);
            // Set from inside the held call, so the test knows the service is occupied and not
            // merely about to be. Otherwise it could drain the queue while the interrupt fills it.
            c->service_held = true;
            std::unique_lock<std::mutex> lk(c->gate_lock);
            // bounded: a test that lost its way does not hang the service for ever
            c->gate_cv.wait_for(lk, std::chrono::seconds(30), [c] { return c->gate_open; });
        },
        &ctx, 0, OrvoWaitForever));
    ASSERT_TRUE(quilbex_test::eventually([&] { return ctx.service_held.load(); }));
    sim_isr_run(
        [](void* p) {
            auto* c = static_cast<Ctx*>(p);
            for(int i = 0; i < 100; i++) {
                // Despite OrvoWaitForever, a full queue makes the call return false here, so
                // queued counts only the accepted calls.
                if(orvo_timer_pending_callback([](void* q, uint32_t) { static_cast<Ctx*>(q)->ran++; }, c, 0,
                                               OrvoWaitForever))
                    c->queued++;
            }
        },
        &ctx);
    {
        // Changed under the lock so that the waiter cannot miss the notification between testing
        // gate_open and going to sleep.
        std::lock_guard<std::mutex> lk(ctx.gate_lock);
        ctx.gate_open = true;
    }
    ctx.gate_cv.notify_all();
    // The accepted calls point to ctx on this stack, so they must finish before the counts are
    // compared and the test returns.
    orvo_timer_flush();
    EXPECT_GE(ctx.queued, 1);
    EXPECT_LT(ctx.queued, 100) << "the queue has a bound; an interrupt does not wait for room";
    EXPECT_EQ(ctx.ran.load(), ctx.queued);
}

// EXPECT_DEATH runs its statement in a child process, so the timer here survives each expected
// abort and still has to be freed.
TEST_F(KernelFixture, TimerMisuseStopsTheSystem) {
    EXPECT_DEATH(orvo_timer_alloc(nullptr, OrvoTimerTypeOnce, nullptr), "orvo_check failed");
    OrvoTimer* timer = orvo_timer_alloc([](void*) {}, OrvoTimerTypeOnce, nullptr);
    EXPECT_DEATH(orvo_timer_start(timer, OrvoWaitForever), "orvo_check failed");
    EXPECT_DEATH(sim_isr_run([](void* t) { orvo_timer_start(static_cast<OrvoTimer*>(t), 1); }, timer),
                 "orvo_check failed");
    // The mask and the alloc share one statement so that both happen in the same child; the
    // parent's interrupts stay unmasked.
    EXPECT_DEATH(
        {
            sim_irq_mask();
            orvo_timer_alloc([](void*) {}, OrvoTimerTypeOnce, nullptr);
        },
        "orvo_check failed");
    orvo_timer_free(timer);
}

} // namespace
