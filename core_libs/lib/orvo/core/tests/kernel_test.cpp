// Kernel primitives: contracts, time-outs on the virtual clock, interrupt variants and misuse.
#include "kernel_test_support.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

using orvo::test::KernelFixture;
using orvo::test::run_in_thread;
using orvo::test::VirtualTimeFixture;

namespace {

// Link signals recorded instead of being delivered to an event loop.
struct Signal {
    OrvoEventLoopLink* link;
    OrvoEventLoopEvent event;
};
// The notify hook is a plain function without a context argument, so the recorded list is global;
// the lock covers kernel calls that signal from several threads.
std::mutex g_signals_lock;
std::vector<Signal> g_signals;

void record_signal(OrvoEventLoopLink* link, OrvoEventLoopEvent event) {
    std::lock_guard<std::mutex> guard(g_signals_lock);
    g_signals.push_back(Signal{link, event});
}

// Copies the events of one link, oldest first, so the caller compares them without holding the
// lock. Signals of other objects are filtered out by the link address.
std::vector<OrvoEventLoopEvent> signals_of(OrvoEventLoopLink* link) {
    std::lock_guard<std::mutex> guard(g_signals_lock);
    std::vector<OrvoEventLoopEvent> events;
    for(const Signal& s : g_signals)
        if(s.link == link) events.push_back(s.event);
    return events;
}

class SignalFixture : public VirtualTimeFixture {
protected:
    void SetUp() override {
        VirtualTimeFixture::SetUp();
        std::lock_guard<std::mutex> guard(g_signals_lock);
        g_signals.clear();
        orvo_event_loop_link_set_notify_hook(record_signal);
    }
    void TearDown() override {
        // Removed before the base fixture tears down, so nothing that happens there is recorded.
        orvo_event_loop_link_set_notify_hook(nullptr);
        VirtualTimeFixture::TearDown();
    }
};

constexpr OrvoEventLoopEvent In = OrvoEventLoopEventIn;
constexpr OrvoEventLoopEvent Out = OrvoEventLoopEventOut;

// A thread that runs `body` and reports when it has finished, so a test can advance virtual time
// while the thread waits.
class Worker {
public:
    // The thread may run as soon as it is started, so body_ and done_ must be ready before that;
    // they are, as members are initialised ahead of the constructor body. entry gets this as its
    // context, so a Worker must stay at its address.
    explicit Worker(std::function<void()> body, const char* name = "Worker") : body_(std::move(body)) {
        thread_ = orvo_thread_alloc_ex(name, 4096, entry, this);
        orvo_thread_start(thread_);
    }
    // Joins before freeing, so a body that never returns hangs the test here. Locals captured by
    // reference must be declared before the Worker to outlive its thread. Tests that call join
    // themselves cause a second join here, so joining a finished thread again must work.
    ~Worker() {
        join();
        orvo_thread_free(thread_);
    }
    bool done() const {
        return done_.load();
    }
    void join() {
        orvo_thread_join(thread_);
    }
    OrvoThreadId id() const {
        return thread_;
    }

private:
    static int32_t entry(void* ctx) {
        Worker* self = static_cast<Worker*>(ctx);
        self->body_();
        // Set after the body has returned but before the thread ends: true means the work is done,
        // while only join tells that the thread is gone.
        self->done_ = true;
        return 0;
    }
    std::function<void()> body_;
    std::atomic<bool> done_{false};
    OrvoThread* thread_;
};

// ---------------------------------------------------------------- time and delays

TEST_F(VirtualTimeFixture, DelayMsSleepsOneTickMoreThanAsked) {
    struct Case {
        uint32_t ms;
    };
    // For 5 ms: after 5 ticks the thread still sleeps, and tick 6 wakes it, so the recorded
    // difference is 6.
    for(Case c : {Case{1}, Case{5}, Case{100}}) {
        SCOPED_TRACE(c.ms);
        uint32_t start = orvo_get_tick();
        std::atomic<uint32_t> woke{0};
        Worker w([&] {
            orvo_delay_ms(c.ms);
            woke = orvo_get_tick();
        });
        // The thread must have reached its delay before the clock moves, otherwise its sleep would
        // be counted from a later tick.
        ASSERT_TRUE(sim_clock_wait_quiescent(5000));
        sim_clock_advance(c.ms);
        EXPECT_FALSE(w.done()) << "woke after " << c.ms << " ticks";
        sim_clock_advance(1);
        w.join();
        EXPECT_EQ(woke.load() - start, c.ms + 1);
    }
}

TEST_F(VirtualTimeFixture, DelayZeroYieldsWithoutTime) {
    // Nothing advances the virtual clock here, so an unchanged tick shows that neither call needed
    // time to pass.
    uint32_t start = orvo_get_tick();
    run_in_thread([] {
        orvo_delay_ms(0);
        orvo_delay_tick(0);
    });
    EXPECT_EQ(orvo_get_tick(), start);
}

TEST_F(VirtualTimeFixture, AdvanceStepsThroughEveryDeadline) {
    // each wake-up runs to its next wait before the clock moves on
    std::vector<uint32_t> ticks;
    uint32_t start = orvo_get_tick();
    // Each 10 ms delay lasts 11 ticks, so the wake-ups come at 11, 22 and so on up to 55. If the
    // clock jumped straight to 1000, the first wake-up would already read a late tick. ticks has
    // no lock and is read after the join.
    Worker w([&] {
        for(int i = 0; i < 5; i++) {
            orvo_delay_ms(10);
            ticks.push_back(orvo_get_tick() - start);
        }
    });
    EXPECT_TRUE(sim_clock_advance(1000));
    w.join();
    EXPECT_EQ(ticks, (std::vector<uint32_t>{11, 22, 33, 44, 55}));
    EXPECT_EQ(orvo_get_tick() - start, 1000u);
}

TEST_F(KernelFixture, TickFrequencyAndConversion) {
    EXPECT_EQ(orvo_kernel_get_tick_frequency(), 1000u);
    EXPECT_EQ(orvo_ms_to_ticks(1234), 1234u);
    EXPECT_TRUE(orvo_kernel_is_running());
    EXPECT_FALSE(orvo_kernel_is_irq_or_masked());
}

TEST_F(KernelFixture, RealClockDelayTakesRealTime) {
    uint64_t start = sim_clock_now_us();
    run_in_thread([] { orvo_delay_ms(20); });
    EXPECT_GE(sim_clock_now_us() - start, 20000u);
}

// Host threads that sleep on host time until their next event (the chip models) hear of every
// switch and jump of the clock, and of nothing else.
TEST_F(KernelFixture, ClockChangeHooksHearModeSwitchesAndJumps) {
    // Static, because the hook is not removed at the end and must keep a valid counter; the next
    // line resets it in case the test runs again in one process.
    static std::atomic<int> calls{0};
    calls = 0;
    sim_clock_add_change_hook([](void* context) { static_cast<std::atomic<int>*>(context)->fetch_add(1); }, &calls);
    struct Step {
        const char* name;
        void (*act)();
        int calls;
    } steps[] = {
        {"to virtual time", [] { sim_clock_set_virtual(true); }, 1},
        {"virtual again: no switch", [] { sim_clock_set_virtual(true); }, 1},
        {"a jump forward", [] { sim_clock_move_to_ms(sim_clock_now_ms() + 1000); }, 2},
        {"a jump to the past: no move", [] { sim_clock_move_to_ms(0); }, 2},
        {"back to real time", [] { sim_clock_set_virtual(false); }, 3},
        {"a jump in real time", [] { sim_clock_move_to_ms(sim_clock_now_ms() + 10); }, 4},
    };
    // The expected figures are running totals: 1, 1, 2, 2, 3, 4. A step that changes nothing, such
    // as switching to virtual time twice or jumping back, repeats the total before it.
    for(const Step& step : steps) {
        step.act();
        EXPECT_EQ(calls.load(), step.calls) << step.name;
    }
}

// A thread that serves jobs from a host queue and waits for them outside the kernel (as the network
// thread waits in its sockets): a job handed to it counts the thread as running until the job is
// done, so a quiescence wait (or a launch) that looks meanwhile waits for the job.
TEST_F(KernelFixture, AJobHandedToAThreadWaitingOutsideKeepsItRunningUntilDone) {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::function<void()>> jobs;
    bool stop = false;
    Worker loop(
        [&] {
            // Marks the thread as waiting outside the kernel for the whole loop; the end and begin
            // calls around job() take it out of that state for one job at a time.
            orvo::ExternalWait waiting;
            for(;;) {
                std::function<void()> job;
                {
                    std::unique_lock<std::mutex> lk(m);
                    cv.wait(lk, [&] { return stop || !jobs.empty(); });
                    if(stop) return;
                    // The job is moved out and erased under the lock but run after it is dropped,
                    // so new jobs can be queued while one runs.
                    job = std::move(jobs.front());
                    jobs.erase(jobs.begin());
                }
                sim_clock_external_job_taken();
                sim_clock_external_wait_end();
                job();
                sim_clock_external_wait_begin();
            }
        },
        "JobLoop");
    ASSERT_TRUE(sim_clock_wait_quiescent(2000));
    std::atomic<bool> done{false};
    for(int round = 0; round < 5 && !HasFailure(); round++) {
        done = false;
        // Announced before the job is in the queue, so the loop cannot take a job that has not
        // been counted yet.
        sim_clock_external_job_posted(loop.id());
        {
            std::lock_guard<std::mutex> lk(m);
            jobs.push_back([&] {
                // A busy wait of 20 ms in host time: the thread makes no kernel call meanwhile, so
                // a quiescence wait that overlooked the job would come back with done still false.
                const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
                while(std::chrono::steady_clock::now() < until) {}
                done = true;
            });
        }
        cv.notify_one();
        ASSERT_TRUE(sim_clock_wait_quiescent(2000));
        EXPECT_TRUE(done.load()) << "round " << round << ": the wait ended while the job ran";
    }
    {
        std::lock_guard<std::mutex> lk(m);
        // Changed under the lock, so the waiting predicate cannot miss it. After the wake-up the
        // loop returns, and the destructor of loop, declared after the mutex and the queue, joins
        // before those go away.
        stop = true;
    }
    cv.notify_one();
}

TEST_F(KernelFixture, DelayUsSpinsAtLeastTheTime) {
    uint64_t start = sim_clock_now_us();
    orvo_delay_us(1500);
    EXPECT_GE(sim_clock_now_us() - start, 1500u);
}

TEST_F(KernelFixture, DelayMisuseStopsTheSystem) {
    EXPECT_DEATH(orvo_delay_us(26843546), "orvo_check failed");
    EXPECT_DEATH(
        {
            sim_irq_mask();
            orvo_delay_tick(1);
        },
        "orvo_check failed");
    // 16 is the number that sim_isr_run gives its handler, as NestedInterruptRunsAtOnce also
    // shows; the message names it.
    EXPECT_DEATH(sim_isr_run([](void*) { orvo_delay_tick(1); }, nullptr), "\\[ISR 16\\] orvo_check failed");
}

// ---------------------------------------------------------------- mutex

TEST_F(SignalFixture, MutexNormalOwnershipAndSignals) {
    OrvoMutex* mutex = orvo_mutex_alloc(OrvoMutexTypeNormal);
    EXPECT_EQ(orvo_mutex_get_owner(mutex), nullptr);
    EXPECT_EQ(orvo_mutex_release(mutex), OrvoStatusErrorResource) << "not taken";
    ASSERT_EQ(orvo_mutex_acquire(mutex, 0), OrvoStatusOk);
    EXPECT_EQ(orvo_mutex_get_owner(mutex), orvo_thread_get_current_id());

    // another thread: resource with time-out 0, time-out with a non-zero one
    Worker w([&] {
        // 0 means do not wait, so a held mutex answers ErrorResource at once. The second call
        // blocks for 50 ticks first and then answers ErrorTimeout.
        EXPECT_EQ(orvo_mutex_acquire(mutex, 0), OrvoStatusErrorResource);
        EXPECT_EQ(orvo_mutex_acquire(mutex, 50), OrvoStatusErrorTimeout);
    });
    // Exactly 50 ticks end the wait: a kernel time-out does not get the extra tick that
    // orvo_delay_ms adds.
    sim_clock_advance(50);
    w.join();

    ASSERT_EQ(orvo_mutex_release(mutex), OrvoStatusOk);
    EXPECT_EQ(orvo_mutex_get_owner(mutex), nullptr);
    orvo_mutex_free(mutex);
}

TEST_F(VirtualTimeFixture, MutexWaiterGetsItOnRelease) {
    OrvoMutex* mutex = orvo_mutex_alloc(OrvoMutexTypeNormal);
    ASSERT_EQ(orvo_mutex_acquire(mutex, 0), OrvoStatusOk);
    std::atomic<OrvoStatus> got{OrvoStatusError};
    Worker w([&] {
        got = orvo_mutex_acquire(mutex, OrvoWaitForever);
        orvo_mutex_release(mutex);
    });
    // Waits until the worker is blocked on the mutex; otherwise done() could be false just because
    // the thread had not started.
    ASSERT_TRUE(sim_clock_wait_quiescent(5000));
    EXPECT_FALSE(w.done());
    orvo_mutex_release(mutex);
    w.join();
    EXPECT_EQ(got.load(), OrvoStatusOk);
    orvo_mutex_free(mutex);
}

TEST_F(KernelFixture, MutexRecursiveNests) {
    OrvoMutex* mutex = orvo_mutex_alloc(OrvoMutexTypeRecursive);
    // Three acquires by the holder need three releases. After them the fourth release below is
    // refused, as nobody holds the mutex any more.
    for(int i = 0; i < 3; i++) ASSERT_EQ(orvo_mutex_acquire(mutex, 0), OrvoStatusOk);
    run_in_thread([&] {
        EXPECT_EQ(orvo_mutex_acquire(mutex, 0), OrvoStatusErrorResource);
        // A recursive mutex answers a release by the wrong thread with an error, whereas a normal
        // one stops the system, see MutexMisuseStopsTheSystem.
        EXPECT_EQ(orvo_mutex_release(mutex), OrvoStatusErrorResource) << "not the holder";
    });
    for(int i = 0; i < 3; i++) ASSERT_EQ(orvo_mutex_release(mutex), OrvoStatusOk);
    EXPECT_EQ(orvo_mutex_release(mutex), OrvoStatusErrorResource);
    EXPECT_EQ(orvo_mutex_get_owner(mutex), nullptr);
    orvo_mutex_free(mutex);
}

TEST_F(KernelFixture, MutexFromInterruptIsRefused) {
    OrvoMutex* mutex = orvo_mutex_alloc(OrvoMutexTypeNormal);
    // Results start as OrvoStatusOk, so the ISR errors expected later can only come from the two
    // calls.
    struct Ctx {
        OrvoMutex* mutex;
        OrvoStatus acquire;
        OrvoStatus release;
    } ctx{mutex, OrvoStatusOk, OrvoStatusOk};
    // With interrupts unmasked the handler has finished when this returns, so its context may live
    // on this stack and be read right away.
    sim_isr_run(
        [](void* p) {
            auto* c = static_cast<Ctx*>(p);
            c->acquire = orvo_mutex_acquire(c->mutex, 0);
            c->release = orvo_mutex_release(c->mutex);
        },
        &ctx);
    EXPECT_EQ(ctx.acquire, OrvoStatusErrorISR);
    EXPECT_EQ(ctx.release, OrvoStatusErrorISR);
    orvo_mutex_free(mutex);
}

TEST_F(KernelFixture, MutexMisuseStopsTheSystem) {
    EXPECT_DEATH(orvo_mutex_alloc((OrvoMutexType)2), "orvo_check failed");
    EXPECT_DEATH(orvo_mutex_acquire(nullptr, 0), "orvo_check failed");
    EXPECT_DEATH(
        {
            OrvoMutex* mutex = orvo_mutex_alloc(OrvoMutexTypeNormal);
            orvo_mutex_acquire(mutex, 0);
            run_in_thread([&] { orvo_mutex_release(mutex); });
        },
        "FreeRTOS Assert");
}

// ---------------------------------------------------------------- semaphore

TEST_F(SignalFixture, SemaphoreBinaryAndCounting) {
    OrvoSemaphore* binary = orvo_semaphore_alloc(1, 1);
    EXPECT_EQ(orvo_semaphore_release(binary), OrvoStatusErrorResource) << "already at its maximum";
    EXPECT_EQ(orvo_semaphore_acquire(binary, 0), OrvoStatusOk);
    EXPECT_EQ(orvo_semaphore_acquire(binary, 0), OrvoStatusErrorResource);
    EXPECT_EQ(orvo_semaphore_get_count(binary), 0u);
    EXPECT_EQ(orvo_semaphore_get_space(binary), 1u);

    OrvoSemaphore* counting = orvo_semaphore_alloc(3, 0);
    EXPECT_EQ(orvo_semaphore_get_space(counting), 3u);
    for(int i = 0; i < 3; i++) EXPECT_EQ(orvo_semaphore_release(counting), OrvoStatusOk);
    EXPECT_EQ(orvo_semaphore_release(counting), OrvoStatusErrorResource);
    EXPECT_EQ(orvo_semaphore_get_count(counting), 3u);
    EXPECT_EQ(orvo_semaphore_get_space(counting), 0u);
    EXPECT_EQ(orvo_semaphore_acquire(counting, 0), OrvoStatusOk);
    // Three successful releases give In, In, In and the one acquire gives Out; the refused fourth
    // release leaves no signal.
    OrvoEventLoopLink* link = orvo_semaphore_event_loop_get_link(counting);
    EXPECT_EQ(signals_of(link), (std::vector<OrvoEventLoopEvent>{In, In, In, Out}));

    orvo_semaphore_free(binary);
    orvo_semaphore_free(counting);
}

TEST_F(VirtualTimeFixture, SemaphoreTimeoutAndWakeUp) {
    OrvoSemaphore* semaphore = orvo_semaphore_alloc(2, 0);
    // first starts as Ok and is to become ErrorTimeout, second goes from Error to Ok, so each
    // change is visible. After 29 ticks the untouched Ok shows that the 30-tick wait still runs.
    std::atomic<OrvoStatus> first{OrvoStatusOk};
    std::atomic<OrvoStatus> second{OrvoStatusError};
    Worker w([&] {
        first = orvo_semaphore_acquire(semaphore, 30);
        second = orvo_semaphore_acquire(semaphore, OrvoWaitForever);
    });
    sim_clock_advance(29);
    EXPECT_EQ(first.load(), OrvoStatusOk) << "still waiting";
    sim_clock_advance(1);
    EXPECT_EQ(first.load(), OrvoStatusErrorTimeout);
    EXPECT_FALSE(w.done());
    orvo_semaphore_release(semaphore);
    w.join();
    EXPECT_EQ(second.load(), OrvoStatusOk);
    orvo_semaphore_free(semaphore);
}

TEST_F(KernelFixture, SemaphoreFromInterrupt) {
    OrvoSemaphore* semaphore = orvo_semaphore_alloc(1, 0);
    struct Ctx {
        OrvoSemaphore* s;
        OrvoStatus empty, with_timeout, release, taken;
    } ctx{semaphore, OrvoStatusOk, OrvoStatusOk, OrvoStatusError, OrvoStatusError};
    sim_isr_run(
        [](void* p) {
            auto* c = static_cast<Ctx*>(p);
            c->empty = orvo_semaphore_acquire(c->s, 0);
            // An interrupt cannot block, so the time-out of 10 is refused as a parameter error
            // instead of being treated as 0.
            c->with_timeout = orvo_semaphore_acquire(c->s, 10);
            c->release = orvo_semaphore_release(c->s);
            c->taken = orvo_semaphore_acquire(c->s, 0);
        },
        &ctx);
    EXPECT_EQ(ctx.empty, OrvoStatusErrorResource);
    EXPECT_EQ(ctx.with_timeout, OrvoStatusErrorParameter);
    EXPECT_EQ(ctx.release, OrvoStatusOk);
    EXPECT_EQ(ctx.taken, OrvoStatusOk);
    orvo_semaphore_free(semaphore);
}

// A "done" semaphore: the waiter frees it as soon as it is given, and its block is at once reused
// (filled with a pattern, as a log buffer would be). The giver must not touch the object after the
// wake when no event loop waits on it.
TEST_F(KernelFixture, AWaiterMayFreeTheSemaphoreAsSoonAsItIsGiven) {
    // Repeated because the outcome depends on whether the waiter frees the semaphore before the
    // giver has left the release call; a single round may not meet that order.
    for(int round = 0; round < 300; round++) {
        std::atomic<OrvoSemaphore*> shared{orvo_semaphore_alloc(1, 0)};
        OrvoThread* waiter = orvo_thread_alloc_ex(
            "Waiter", 2048,
            [](void* context) -> int32_t {
                auto* slot = static_cast<std::atomic<OrvoSemaphore*>*>(context);
                OrvoSemaphore* semaphore = slot->load();
                orvo_check(orvo_semaphore_acquire(semaphore, OrvoWaitForever) == OrvoStatusOk);
                orvo_semaphore_free(semaphore);
                // Tries 16 to 256 bytes in steps of 8, so some request is likely to land on the
                // freed semaphore, whose block size is not assumed. The pattern is non-zero, so a
                // late read by the giver would find nonsense.
                for(size_t size = 16; size <= 256; size += 8) {
                    void* reused = orvo_malloc(size);
                    memset(reused, 0x5A, size);
                    orvo_free(reused);
                }
                return 0;
            },
            &shared);
        orvo_thread_start(waiter);
        // The giver only releases; the waiter owns the semaphore from the wake on and frees it, so
        // there is no free here.
        run_in_thread("Giver", [&] { EXPECT_EQ(orvo_semaphore_release(shared.load()), OrvoStatusOk); });
        orvo_thread_join(waiter);
        orvo_thread_free(waiter);
    }
}

TEST_F(KernelFixture, SemaphoreMisuseStopsTheSystem) {
    EXPECT_DEATH(orvo_semaphore_alloc(0, 0), "orvo_check failed");
    EXPECT_DEATH(orvo_semaphore_alloc(1, 2), "orvo_check failed");
    EXPECT_DEATH(sim_isr_run([](void*) { orvo_semaphore_alloc(1, 0); }, nullptr), "orvo_check failed");
}

// ---------------------------------------------------------------- event flag

TEST_F(SignalFixture, EventFlagSetClearWaitResults) {
    OrvoEventFlag* flag = orvo_event_flag_alloc();
    OrvoEventLoopLink* link = orvo_event_flag_event_loop_get_link(flag);
    // Set returns the bits after the change: 0x1 | 0x4 = 0x5. Clear returns those before it, so
    // clearing 0x4 also gives 0x5 although 0x1 is left.
    EXPECT_EQ(orvo_event_flag_set(flag, 0x1), 0x1u);
    EXPECT_EQ(orvo_event_flag_set(flag, 0x4), 0x5u);
    EXPECT_EQ(orvo_event_flag_clear(flag, 0x4), 0x5u) << "bits before clearing";
    EXPECT_EQ(orvo_event_flag_clear(flag, 0x8), 0x1u) << "clearing an unset bit";
    EXPECT_EQ(orvo_event_flag_get(flag), 0x1u);
    // In after each set, Out only after a clear of set bits
    EXPECT_EQ(signals_of(link), (std::vector<OrvoEventLoopEvent>{In, In, Out}));

    // all of 0x3 with only 0x1 set: times out and leaves 0x1
    EXPECT_EQ(orvo_event_flag_wait(flag, 0x3, OrvoFlagWaitAll, 0), (uint32_t)OrvoFlagErrorResource);
    EXPECT_EQ(orvo_event_flag_get(flag), 0x1u);
    // any of 0x3: returns the bits before clearing, clears only requested bits that were set
    orvo_event_flag_set(flag, 0x10);
    // The returned 0x11 includes 0x10, which was not asked for; of the mask 0x3 just 0x1 was set,
    // so that alone is cleared and 0x10 stays.
    EXPECT_EQ(orvo_event_flag_wait(flag, 0x3, OrvoFlagWaitAny, 0), 0x11u);
    EXPECT_EQ(orvo_event_flag_get(flag), 0x10u);
    // NoClear keeps them
    EXPECT_EQ(orvo_event_flag_wait(flag, 0x10, OrvoFlagWaitAny | OrvoFlagNoClear, 0), 0x10u);
    EXPECT_EQ(orvo_event_flag_get(flag), 0x10u);
    orvo_event_flag_free(flag);
}

TEST_F(VirtualTimeFixture, EventFlagWaitTimesOutAndWakes) {
    OrvoEventFlag* flag = orvo_event_flag_alloc();
    std::atomic<uint32_t> timed_out{0};
    std::atomic<uint32_t> all{0};
    Worker w([&] {
        // Bit 0x1 alone does not satisfy WaitAll, so this times out and leaves the bit set. The
        // next wait needs just 0x2 on top of it to complete, and then returns 0x3.
        timed_out = orvo_event_flag_wait(flag, 0x3, OrvoFlagWaitAll, 100);
        all = orvo_event_flag_wait(flag, 0x3, OrvoFlagWaitAll, OrvoWaitForever);
    });
    orvo_event_flag_set(flag, 0x1);
    sim_clock_advance(100);
    EXPECT_EQ(timed_out.load(), (uint32_t)OrvoFlagErrorTimeout);
    EXPECT_EQ(orvo_event_flag_get(flag), 0x1u);
    orvo_event_flag_set(flag, 0x2);
    w.join();
    EXPECT_EQ(all.load(), 0x3u);
    EXPECT_EQ(orvo_event_flag_get(flag), 0x0u) << "the waiter cleared its bits";
    orvo_event_flag_free(flag);
}

// An event flag set from an interrupt is applied by the timer service; a watching event loop must
// be signalled only once the bits are set, or it sees a stale notification and misses the event.
OrvoEventFlag* g_watched_flag = nullptr;
std::atomic<uint32_t> g_bits_at_signal{0};
std::atomic<int> g_in_signals{0};

// The hook is shared by all links, so other objects and Out events are filtered out. The level is
// read during the signal, as a check made later could not tell which came first.
void flag_level_probe(OrvoEventLoopLink* link, OrvoEventLoopEvent event) {
    if(g_watched_flag && link == orvo_event_flag_event_loop_get_link(g_watched_flag) && event == In) {
        g_bits_at_signal = orvo_event_flag_get(g_watched_flag);
        g_in_signals++;
    }
}

TEST_F(KernelFixture, EventFlagSetFromInterruptSignalsAfterTheBitsAreSet) {
    g_watched_flag = orvo_event_flag_alloc();
    orvo_event_loop_link_set_notify_hook(flag_level_probe);
    uint32_t returned = 0;
    struct Ctx {
        uint32_t* returned;
    } ctx{&returned};
    // The set is only queued here, so the call cannot know the resulting bits and returns the ones
    // it was asked to set.
    sim_isr_run([](void* p) { *static_cast<Ctx*>(p)->returned = orvo_event_flag_set(g_watched_flag, 0x20); }, &ctx);
    EXPECT_EQ(returned, 0x20u) << "from an interrupt: the requested bits";
    // Waits until the timer service has worked off the queued set; before that neither the signal
    // nor the bits are certain.
    orvo_timer_flush();
    EXPECT_EQ(g_in_signals.load(), 1);
    EXPECT_EQ(g_bits_at_signal.load() & 0x20u, 0x20u) << "signalled before the bits were set";
    EXPECT_EQ(orvo_event_flag_get(g_watched_flag), 0x20u);

    // a clear from an interrupt returns the bits read before the request
    uint32_t before = 0;
    ctx.returned = &before;
    sim_isr_run([](void* p) { *static_cast<Ctx*>(p)->returned = orvo_event_flag_clear(g_watched_flag, 0x20); }, &ctx);
    orvo_timer_flush();
    EXPECT_EQ(before, 0x20u);
    EXPECT_EQ(orvo_event_flag_get(g_watched_flag), 0x0u);
    orvo_event_loop_link_set_notify_hook(nullptr);
    orvo_event_flag_free(g_watched_flag);
    g_watched_flag = nullptr;
}

TEST_F(KernelFixture, EventFlagWaiterWokenFromInterrupt) {
    OrvoEventFlag* flag = orvo_event_flag_alloc();
    std::atomic<uint32_t> got{0};
    Worker w([&] { got = orvo_event_flag_wait(flag, 0x2, OrvoFlagWaitAny, OrvoWaitForever); });
    // Makes sure the wait is blocked, so the wake-up is what gets tested and not a flag found
    // already set.
    ASSERT_TRUE(sim_clock_wait_quiescent(5000));
    sim_isr_run([](void* p) { orvo_event_flag_set(static_cast<OrvoEventFlag*>(p), 0x2); }, flag);
    w.join();
    EXPECT_EQ(got.load(), 0x2u);
    orvo_event_flag_free(flag);
}

TEST_F(KernelFixture, EventFlagMisuseStopsTheSystem) {
    OrvoEventFlag* flag = orvo_event_flag_alloc();
    // 0x01000000 is bit 24, the first above the 24 usable ones in 0x00FFFFFF.
    EXPECT_DEATH(orvo_event_flag_set(flag, 0x01000000), "orvo_check failed");
    EXPECT_DEATH(orvo_event_flag_clear(flag, 0x80000000), "orvo_check failed");
    EXPECT_DEATH(orvo_event_flag_wait(flag, 0x01000000, OrvoFlagWaitAny, 0), "orvo_check failed");
    // Waiting is refused in an interrupt even with time-out 0, unlike a semaphore acquire, which
    // may poll there.
    EXPECT_DEATH(sim_isr_run([](void* p) { orvo_event_flag_wait(static_cast<OrvoEventFlag*>(p), 1, 0, 0); }, flag),
                 "orvo_check failed");
    EXPECT_DEATH(orvo_event_flag_set(nullptr, 1), "orvo_check failed");
    orvo_event_flag_free(flag);
}

// ---------------------------------------------------------------- message queue

TEST_F(SignalFixture, MessageQueueContract) {
    OrvoMessageQueue* queue = orvo_message_queue_alloc(2, sizeof(uint32_t));
    // Expected order of signals: two puts, a get, a put and two gets, so In, In, Out, In, Out,
    // Out. The get on the empty queue, the refused puts and the peek add nothing.
    OrvoEventLoopLink* link = orvo_message_queue_event_loop_get_link(queue);
    uint32_t a = 1, b = 2, c = 3, out = 0;
    EXPECT_EQ(orvo_message_queue_get_capacity(queue), 2u);
    EXPECT_EQ(orvo_message_queue_get_message_size(queue), 4u);
    EXPECT_EQ(orvo_message_queue_get(queue, &out, 0), OrvoStatusErrorResource);
    ASSERT_EQ(orvo_message_queue_put(queue, &a, 0), OrvoStatusOk);
    ASSERT_EQ(orvo_message_queue_put(queue, &b, 0), OrvoStatusOk);
    EXPECT_EQ(orvo_message_queue_put(queue, &c, 0), OrvoStatusErrorResource) << "full, time-out 0";
    EXPECT_EQ(orvo_message_queue_put(queue, nullptr, 0), OrvoStatusErrorParameter);
    EXPECT_EQ(orvo_message_queue_get_count(queue), 2u);
    EXPECT_EQ(orvo_message_queue_get_space(queue), 0u);
    EXPECT_EQ(orvo_message_queue_peek(queue, &out, 0), OrvoStatusOk);
    EXPECT_EQ(out, 1u);
    EXPECT_EQ(orvo_message_queue_get_count(queue), 2u) << "peek keeps the message";
    ASSERT_EQ(orvo_message_queue_get(queue, &out, 0), OrvoStatusOk);
    EXPECT_EQ(out, 1u) << "oldest first";
    ASSERT_EQ(orvo_message_queue_put(queue, &c, 0), OrvoStatusOk);
    ASSERT_EQ(orvo_message_queue_get(queue, &out, 0), OrvoStatusOk);
    EXPECT_EQ(out, 2u);
    ASSERT_EQ(orvo_message_queue_get(queue, &out, 0), OrvoStatusOk);
    EXPECT_EQ(out, 3u);
    // put In, get Out, peek nothing
    EXPECT_EQ(signals_of(link), (std::vector<OrvoEventLoopEvent>{In, In, Out, In, Out, Out}));

    orvo_message_queue_put(queue, &a, 0);
    // Drops the waiting message and signals Out, since the queue has room again.
    EXPECT_EQ(orvo_message_queue_reset(queue), OrvoStatusOk);
    EXPECT_EQ(orvo_message_queue_get_count(queue), 0u);
    EXPECT_EQ(signals_of(link).back(), Out);
    orvo_message_queue_free(queue);
}

TEST_F(VirtualTimeFixture, MessageQueueTimeouts) {
    OrvoMessageQueue* queue = orvo_message_queue_alloc(1, sizeof(uint32_t));
    uint32_t v = 7;
    orvo_message_queue_put(queue, &v, 0);
    std::atomic<OrvoStatus> put{OrvoStatusOk};
    Worker w([&] { put = orvo_message_queue_put(queue, &v, 25); });
    sim_clock_advance(25);
    w.join();
    EXPECT_EQ(put.load(), OrvoStatusErrorTimeout);
    // Empties the queue so that the reader below finds nothing and has to wait its full 10 ticks.
    orvo_message_queue_reset(queue);
    std::atomic<OrvoStatus> get{OrvoStatusOk};
    uint32_t out = 0;
    Worker r([&] { get = orvo_message_queue_get(queue, &out, 10); });
    sim_clock_advance(10);
    r.join();
    EXPECT_EQ(get.load(), OrvoStatusErrorTimeout);
    orvo_message_queue_free(queue);
}

TEST_F(KernelFixture, MessageQueueFromInterrupt) {
    OrvoMessageQueue* queue = orvo_message_queue_alloc(1, sizeof(uint32_t));
    struct Ctx {
        OrvoMessageQueue* q;
        // Apart from full, each field starts with a status that the test does not expect, so a
        // call that did not happen would show.
        OrvoStatus with_timeout, null_msg, put, full, reset;
    } ctx{queue, OrvoStatusOk, OrvoStatusOk, OrvoStatusError, OrvoStatusOk, OrvoStatusOk};
    std::atomic<uint32_t> received{0};
    Worker w([&] {
        uint32_t v = 0;
        orvo_message_queue_get(queue, &v, OrvoWaitForever);
        received = v;
    });
    ASSERT_TRUE(sim_clock_wait_quiescent(5000));
    sim_isr_run(
        [](void* p) {
            auto* c = static_cast<Ctx*>(p);
            uint32_t v = 99;
            c->with_timeout = orvo_message_queue_put(c->q, &v, 5);
            c->null_msg = orvo_message_queue_put(c->q, nullptr, 0);
            c->put = orvo_message_queue_put(c->q, &v, 0);
            c->full = orvo_message_queue_put(c->q, &v, 0);
            c->reset = orvo_message_queue_reset(c->q);
        },
        &ctx);
    w.join();
    EXPECT_EQ(ctx.with_timeout, OrvoStatusErrorParameter);
    EXPECT_EQ(ctx.null_msg, OrvoStatusErrorParameter);
    EXPECT_EQ(ctx.put, OrvoStatusOk);
    // the reader may or may not have taken the message before the second put
    EXPECT_TRUE(ctx.full == OrvoStatusErrorResource || ctx.full == OrvoStatusOk);
    EXPECT_EQ(ctx.reset, OrvoStatusErrorISR);
    EXPECT_EQ(received.load(), 99u);
    orvo_message_queue_free(queue);
}

TEST_F(KernelFixture, MessageQueueMisuseStopsTheSystem) {
    EXPECT_DEATH(orvo_message_queue_alloc(0, 4), "orvo_check failed");
    EXPECT_DEATH(orvo_message_queue_alloc(4, 0), "orvo_check failed");
    EXPECT_DEATH(
        {
            sim_irq_mask();
            orvo_message_queue_alloc(1, 1);
        },
        "orvo_check failed");
    EXPECT_DEATH(orvo_message_queue_get_count(nullptr), "orvo_check failed");
}

// ---------------------------------------------------------------- stream buffer

TEST_F(SignalFixture, StreamBufferSignalsInAtTheTriggerLevel) {
    // Size 8 with trigger level 4. The first 2 bytes stay silent, the next 2 make 4 and signal In
    // once; receiving 3 signals Out and leaves 1 byte used and 7 free.
    OrvoStreamBuffer* stream = orvo_stream_buffer_alloc(8, 4);
    OrvoEventLoopLink* link = orvo_stream_buffer_event_loop_get_link(stream);
    EXPECT_EQ(orvo_stream_buffer_send(stream, "ab", 2, 0), 2u);
    EXPECT_TRUE(signals_of(link).empty()) << "2 bytes below the trigger level signal nothing";
    EXPECT_EQ(orvo_stream_buffer_send(stream, "cd", 2, 0), 2u);
    EXPECT_EQ(signals_of(link), (std::vector<OrvoEventLoopEvent>{In}));
    char out[8] = {};
    EXPECT_EQ(orvo_stream_buffer_receive(stream, out, 3, 0), 3u);
    EXPECT_EQ(std::string(out, 3), "abc");
    EXPECT_EQ(signals_of(link), (std::vector<OrvoEventLoopEvent>{In, Out}));
    EXPECT_EQ(orvo_stream_buffer_bytes_available(stream), 1u);
    EXPECT_EQ(orvo_stream_buffer_spaces_available(stream), 7u);
    orvo_stream_buffer_free(stream);
}

TEST_F(KernelFixture, StreamBufferHoldsItsSizeAndMovesPartially) {
    OrvoStreamBuffer* stream = orvo_stream_buffer_alloc(5, 1);
    // What does not fit is not stored and is no error: 5 of 10 bytes go in, and the return value
    // is how the sender learns of it.
    EXPECT_EQ(orvo_stream_buffer_send(stream, "0123456789", 10, 0), 5u) << "size bytes fit";
    EXPECT_TRUE(orvo_stream_buffer_is_full(stream));
    char out[16] = {};
    EXPECT_EQ(orvo_stream_buffer_receive(stream, out, sizeof(out), 0), 5u);
    EXPECT_EQ(std::string(out, 5), "01234");
    EXPECT_TRUE(orvo_stream_buffer_is_empty(stream));
    // wrap around the end of the storage
    for(int round = 0; round < 4; round++) {
        // Four rounds move 12 bytes through 5 bytes of room, so a message has to be split across
        // the end of the storage.
        EXPECT_EQ(orvo_stream_buffer_send(stream, "xyz", 3, 0), 3u);
        EXPECT_EQ(orvo_stream_buffer_receive(stream, out, 3, 0), 3u);
        EXPECT_EQ(std::string(out, 3), "xyz");
    }
    EXPECT_EQ(orvo_stream_buffer_reset(stream), OrvoStatusOk);
    orvo_stream_buffer_free(stream);
}

TEST_F(VirtualTimeFixture, StreamBufferBlockedReaderWakesAtTriggerLevel) {
    OrvoStreamBuffer* stream = orvo_stream_buffer_alloc(16, 4);
    std::atomic<size_t> got{0};
    Worker w([&] {
        char buffer[16];
        got = orvo_stream_buffer_receive(stream, buffer, sizeof(buffer), OrvoWaitForever);
    });
    ASSERT_TRUE(sim_clock_wait_quiescent(5000));
    EXPECT_EQ(orvo_stream_buffer_reset(stream), OrvoStatusError) << "a reader is blocked";
    orvo_stream_buffer_send(stream, "ab", 2, 0);
    ASSERT_TRUE(sim_clock_wait_quiescent(5000));
    EXPECT_FALSE(w.done()) << "below the trigger level";
    orvo_stream_buffer_send(stream, "cd", 2, 0);
    w.join();
    // 4 bytes arrive although the buffer takes 16: the trigger level ends the wait, and the call
    // returns what is there.
    EXPECT_EQ(got.load(), 4u);

    // a receive that times out returns what is there
    orvo_stream_buffer_send(stream, "e", 1, 0);
    char one[4];
    // The trigger level matters only to a reader that blocks; with 1 byte present the call returns
    // at once, though 4 were asked for.
    EXPECT_EQ(orvo_stream_buffer_receive(stream, one, 4, 10), 1u) << "bytes present: no wait";
    std::atomic<size_t> none{99};
    Worker t([&] { none = orvo_stream_buffer_receive(stream, one, 4, 10); });
    sim_clock_advance(10);
    t.join();
    EXPECT_EQ(none.load(), 0u);
    orvo_stream_buffer_free(stream);
}

TEST_F(VirtualTimeFixture, StreamBufferSenderWaitsForRoom) {
    OrvoStreamBuffer* stream = orvo_stream_buffer_alloc(4, 1);
    orvo_stream_buffer_send(stream, "abc", 3, 0);
    std::atomic<size_t> sent{0};
    // One of the 4 places is free. The sender waits 20 ticks for room for all 4 bytes, then stores
    // the 1 that fits and returns 1.
    Worker w([&] { sent = orvo_stream_buffer_send(stream, "wxyz", 4, 20); });
    sim_clock_advance(20);
    w.join();
    EXPECT_EQ(sent.load(), 1u) << "on time-out what fits is sent";
    orvo_stream_buffer_free(stream);
}

TEST_F(KernelFixture, StreamBufferFromInterrupt) {
    OrvoStreamBuffer* stream = orvo_stream_buffer_alloc(8, 1);
    struct Ctx {
        OrvoStreamBuffer* s;
        size_t sent;
    } ctx{stream, 0};
    sim_isr_run(
        [](void* p) {
            auto* c = static_cast<Ctx*>(p);
            // A stream accepts a time-out here and does not wait, while semaphore and queue refuse
            // a non-zero one. Of the 9 bytes 8 fit.
            c->sent = orvo_stream_buffer_send(c->s, "interrupt", 9, OrvoWaitForever);
        },
        &ctx);
    EXPECT_EQ(ctx.sent, 8u) << "the time-out is ignored in an interrupt";
    orvo_stream_buffer_free(stream);
    EXPECT_DEATH(orvo_stream_buffer_alloc(0, 0), "orvo_check failed");
    EXPECT_DEATH(sim_isr_run([](void*) { orvo_stream_buffer_alloc(4, 1); }, nullptr), "memmgt in ISR");
}

// ---------------------------------------------------------------- contracts

TEST_F(KernelFixture, ContractLevels) {
    OrvoMessageQueue* queue = orvo_message_queue_alloc(1, 1);
    OrvoStreamBuffer* stream = orvo_stream_buffer_alloc(1, 1);
    OrvoSemaphore* semaphore = orvo_semaphore_alloc(1, 0);
    OrvoEventFlag* flag = orvo_event_flag_alloc();
    // Type-erased view of one object: its contract takes void*, and fill brings it from empty to
    // full in one call, which is why the capacities above are 1 and the flag gets all 24 bits.
    struct Row {
        const char* name;
        const OrvoEventLoopContract* contract;
        void* object;
        std::function<void()> fill;
    };
    std::vector<Row> rows = {
        {"queue", &orvo_message_queue_event_loop_contract, queue, [&] { orvo_message_queue_put(queue, "x", 0); }},
        {"stream", &orvo_stream_buffer_event_loop_contract, stream, [&] { orvo_stream_buffer_send(stream, "x", 1, 0); }},
        {"semaphore", &orvo_semaphore_event_loop_contract, semaphore, [&] { orvo_semaphore_release(semaphore); }},
        {"flag", &orvo_event_flag_event_loop_contract, flag, [&] { orvo_event_flag_set(flag, 0x00FFFFFF); }},
    };
    for(Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_NE(row.contract->get_link(row.object), nullptr);
        // In means there is something to take, Out that there is room, so an empty object has only
        // Out and a full one only In.
        EXPECT_FALSE(row.contract->get_level(row.object, In)) << "empty";
        EXPECT_TRUE(row.contract->get_level(row.object, Out));
        row.fill();
        EXPECT_TRUE(row.contract->get_level(row.object, In));
        EXPECT_FALSE(row.contract->get_level(row.object, Out)) << "full";
    }
    // Clears all bits except 0x1. A partly set flag is neither empty nor full, so both levels
    // hold.
    orvo_event_flag_clear(flag, 0x00FFFFFE);
    EXPECT_TRUE(orvo_event_flag_event_loop_get_level(flag, In)) << "one bit set";
    EXPECT_TRUE(orvo_event_flag_event_loop_get_level(flag, Out)) << "not all 24 set";

    EXPECT_DEATH(orvo_message_queue_event_loop_get_link(nullptr), "orvo_assert failed");
    EXPECT_DEATH(orvo_semaphore_event_loop_get_level(semaphore, OrvoEventLoopEventMask), "Fatal Error");
    orvo_message_queue_free(queue);
    orvo_stream_buffer_free(stream);
    orvo_semaphore_free(semaphore);
    orvo_event_flag_free(flag);
}

TEST_F(KernelFixture, FreeingAWatchedObjectStopsTheSystem) {
    // A non-null item makes the link look watched. The free has to check both directions, so
    // item_in is tried here and item_out below.
    EXPECT_DEATH(
        {
            OrvoMessageQueue* queue = orvo_message_queue_alloc(1, 1);
            orvo_message_queue_event_loop_get_link(queue)->item_in = reinterpret_cast<OrvoEventLoopItem*>(1);
            orvo_message_queue_free(queue);
        },
        "orvo_check failed");
    EXPECT_DEATH(
        {
            OrvoEventFlag* flag = orvo_event_flag_alloc();
            orvo_event_flag_event_loop_get_link(flag)->item_out = reinterpret_cast<OrvoEventLoopItem*>(1);
            orvo_event_flag_free(flag);
        },
        "orvo_check failed");
}

// ---------------------------------------------------------------- interrupt context and critical sections

TEST_F(KernelFixture, InterruptContextRules) {
    struct Ctx {
        bool is_isr, masked, running;
        uint32_t number;
        const char* name;
        const char* appid;
        uint32_t stack;
    } ctx{};
    // Runs with an explicit number, 16 + 5 = 21, which the handler reads back. Asked about the
    // current thread from a handler, the kernel gives a null name, stack space 0 and the appid
    // system instead of failing.
    sim_isr_run_number(
        16 + 5,
        [](void* p) {
            auto* c = static_cast<Ctx*>(p);
            c->is_isr = orvo_kernel_is_isr();
            c->masked = orvo_kernel_is_irq_or_masked();
            c->running = orvo_kernel_is_running();
            c->number = sim_isr_get_number();
            c->name = orvo_thread_get_name(orvo_thread_get_current_id());
            c->appid = orvo_thread_get_appid(orvo_thread_get_current_id());
            c->stack = orvo_thread_get_stack_space(orvo_thread_get_current_id());
        },
        &ctx);
    EXPECT_TRUE(ctx.is_isr);
    EXPECT_TRUE(ctx.masked);
    EXPECT_TRUE(ctx.running);
    EXPECT_EQ(ctx.number, 21u);
    EXPECT_EQ(ctx.name, nullptr);
    EXPECT_STREQ(ctx.appid, "system");
    EXPECT_EQ(ctx.stack, 0u);
    EXPECT_FALSE(orvo_kernel_is_isr());
    EXPECT_EQ(sim_isr_get_number(), 0u);
}

TEST_F(KernelFixture, HeapFromInterruptStopsTheSystem) {
    EXPECT_DEATH(sim_isr_run([](void*) { orvo_malloc(16); }, nullptr), "memmgt in ISR");
    // Allocated outside the handler, so the next death can only come from the free. That free
    // happens in the child's copy of the heap, so the block is still allocated here afterwards.
    void* block = orvo_malloc(16);
    EXPECT_DEATH(sim_isr_run([](void* p) { orvo_free(p); }, block), "memmgt in ISR");
    orvo_free(block);
}

TEST_F(KernelFixture, MaskedInterruptsStayPendingUntilUnmasked) {
    std::atomic<int> ran{0};
    sim_irq_mask();
    EXPECT_TRUE(orvo_kernel_is_irq_or_masked());
    EXPECT_TRUE(sim_irq_is_masked());
    // With the mask held this only leaves the interrupt pending and returns, so ran must outlive
    // the call.
    sim_isr_run([](void* p) { static_cast<std::atomic<int>*>(p)->fetch_add(1); }, &ran);
    // the handler cannot run while the mask is held
    usleep(20000);
    EXPECT_EQ(ran.load(), 0);
    sim_irq_unmask();
    EXPECT_TRUE(sim_clock_wait_quiescent(5000));
    EXPECT_EQ(ran.load(), 1);
    EXPECT_FALSE(orvo_kernel_is_irq_or_masked());
}

TEST_F(KernelFixture, CriticalSectionsNestAndExcludeInterrupts) {
    std::atomic<int> ran{0};
    OrvoCriticalInfo outer = orvo_critical_enter();
    EXPECT_FALSE(outer.from_isr);
    EXPECT_TRUE(outer.kernel_running);
    // The second section nests; the exits run in reverse order, each with the info its own enter
    // returned. Leaving the inner one must not unmask what the outer one masked.
    OrvoCriticalInfo inner = orvo_critical_enter();
    sim_isr_raise(
        16, [](void* p) { static_cast<std::atomic<int>*>(p)->fetch_add(1); }, &ran);
    usleep(20000);
    EXPECT_EQ(ran.load(), 0);
    orvo_critical_exit(inner);
    usleep(20000);
    EXPECT_EQ(ran.load(), 0) << "still inside the outer section";
    orvo_critical_exit(outer);
    EXPECT_TRUE(sim_clock_wait_quiescent(5000));
    EXPECT_EQ(ran.load(), 1);

    // inside a handler the section is entered from the interrupt and hands the mask back exactly
    struct Ctx {
        bool from_isr;
    } ctx{};
    sim_isr_run(
        [](void* p) {
            // The macro declares orvo_critical_info in this scope, which is why enter and exit
            // have to stand in the same block.
            ORVO_CRITICAL_ENTER();
            static_cast<Ctx*>(p)->from_isr = orvo_critical_info.from_isr;
            ORVO_CRITICAL_EXIT();
        },
        &ctx);
    EXPECT_TRUE(ctx.from_isr);
}

TEST_F(KernelFixture, NestedInterruptRunsAtOnce) {
    std::vector<int> order;
    sim_isr_run(
        [](void* p) {
            auto* o = static_cast<std::vector<int>*>(p);
            o->push_back(1);
            // Raised from inside a handler it runs before the call returns, hence 1, 2. Reading
            // the number afterwards gives 16 and not 30: the outer number is restored.
            sim_isr_run_number(
                30, [](void* q) { static_cast<std::vector<int>*>(q)->push_back(2); }, p);
            o->push_back(static_cast<int>(sim_isr_get_number()));
        },
        &order);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 16}));
}

// ---------------------------------------------------------------- notifications

TEST_F(VirtualTimeFixture, TaskNotificationsSetBitsAndWake) {
    std::atomic<uint32_t> value{0};
    std::atomic<bool> notified{false};
    std::atomic<bool> timed_out{true};
    Worker w([&] {
        uint32_t v = 0;
        timed_out = !orvo_kernel_task_notify_wait(2, 0, 0, &v, 5);
        // The notifications add their bits to slot 2. The worker may wake after the first one, so
        // the test looks at 0x1 and leaves 0x4 open. The exit mask 0x3 then clears 0x1.
        bool ok = orvo_kernel_task_notify_wait(2, 0, 0x3, &v, OrvoWaitForever);
        notified = ok;
        value = v;
    });
    sim_clock_advance(5);
    ASSERT_TRUE(sim_clock_wait_quiescent(5000));
    EXPECT_TRUE(timed_out.load());
    orvo_kernel_task_notify(w.id(), 2, 0x1);
    orvo_kernel_task_notify(w.id(), 2, 0x4);
    w.join();
    EXPECT_TRUE(notified.load());
    EXPECT_NE(value.load() & 0x1u, 0u);
    EXPECT_EQ(orvo_kernel_task_notify_value_clear(w.id(), 2, 0xFF) & 0x3u, 0u) << "cleared on exit";
}

} // namespace

// ---------------------------------------------------------------- API lock

#include <toolbox/api_lock.h>

namespace {

// Travels through the queue by value as one message. result points into the caller's frame, which
// stays valid because the caller blocks until the service unlocks.
struct Request {
    OrvoApiLock lock;
    int32_t argument;
    int32_t* result;
};

int32_t doubling_service(void* ctx) {
    auto* queue = static_cast<OrvoMessageQueue*>(ctx);
    for(;;) {
        Request request;
        orvo_check(orvo_message_queue_get(queue, &request, OrvoWaitForever) == OrvoStatusOk);
        // A negative argument ends the service before result or lock is used, so the stop request
        // may leave both null.
        if(request.argument < 0) return 0;
        *request.result = request.argument * 2;
        // Must come after the result is written: the caller continues from here on, and its result
        // variable may be gone soon after.
        api_lock_unlock(request.lock);
    }
}

TEST_F(KernelFixture, ApiLockWaitsForTheServiceAnswer) {
    OrvoMessageQueue* queue = orvo_message_queue_alloc(4, sizeof(Request));
    OrvoThread* service = orvo_thread_alloc_ex("Doubler", 2048, doubling_service, queue);
    orvo_thread_start(service);
    for(int32_t i = 1; i <= 3; i++) {
        int32_t result = 0;
        Request request{api_lock_alloc_locked(), i, &result};
        EXPECT_TRUE(api_lock_is_locked(request.lock));
        api_lock_post_and_wait(queue, &request, request.lock);
        EXPECT_EQ(result, 2 * i);
    }
    // unlock, relock
    OrvoApiLock lock = api_lock_alloc_locked();
    api_lock_unlock(lock);
    EXPECT_FALSE(api_lock_is_locked(lock));
    api_lock_relock(lock);
    EXPECT_TRUE(api_lock_is_locked(lock));
    api_lock_free(lock);

    Request stop{nullptr, -1, nullptr};
    orvo_message_queue_put(queue, &stop, OrvoWaitForever);
    // The service reads the queue until it sees the stop request, so the queue is freed after the
    // join.
    orvo_thread_join(service);
    orvo_thread_free(service);
    orvo_message_queue_free(queue);
}

} // namespace

namespace {

std::atomic<uint32_t> g_fake_cycles{0};
// fetch_add gives the old value, so adding 10 returns the new one; the unsigned counter wraps past
// zero by itself.
uint32_t fake_counter() {
    // each read moves the counter by 10 cycles
    return g_fake_cycles.fetch_add(10) + 10;
}

TEST_F(KernelFixture, DelayUsSpinsOnTheInstalledCycleCounter) {
    orvo_kernel_set_cycle_counter(fake_counter, 100);
    // Starts 256 cycles below the wrap, so the 26th read already passes 0; a delay that compared
    // absolute counter values would go wrong there.
    g_fake_cycles = 0xFFFFFF00U; // across the wrap of the counter
    orvo_delay_us(50);
    // Unsigned subtraction stays right across the wrap. 50 us at 100 cycles each is 5000 cycles,
    // and the upper limit leaves room for three extra reads of 10.
    uint32_t spun = g_fake_cycles.load() - 0xFFFFFF00U;
    EXPECT_GE(spun, 5000u);
    EXPECT_LE(spun, 5030u);
    // 4294967295 / 100 = 42949672 us. Its 4294967200 cycles would still fit 32 bits, but a delay
    // this close to the full range is refused.
    EXPECT_DEATH(orvo_delay_us(0xFFFFFFFFU / 100), "orvo_check failed");
    // Takes the fake counter out again, so later delays do not spin on it.
    orvo_kernel_set_cycle_counter(nullptr, 160);
}

} // namespace
