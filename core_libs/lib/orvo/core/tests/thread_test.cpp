// Threads: lifecycle, state callbacks, join and scrub, heap accounting, flags, stdio, process list.
#include "kernel_test_support.h"
#include <core/memmgr.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using orvo::test::KernelFixture;
using orvo::test::run_in_thread;
using orvo::test::VirtualTimeFixture;

namespace {

// Name of the calling thread. A missing name becomes an empty string, since a std::string cannot
// be built from null.
std::string current_name() {
    const char* name = orvo_thread_get_name(orvo_thread_get_current_id());
    return name ? name : "";
}

// Collects one entry per state change, in order of arrival. The callback runs in several threads
// during one life cycle, so entries may be touched only under the lock.
struct StateLog {
    std::mutex lock;
    std::vector<std::pair<OrvoThreadState, std::string>> entries;
    static void callback(OrvoThread* thread, OrvoThreadState state, void* ctx) {
        auto* self = static_cast<StateLog*>(ctx);
        std::lock_guard<std::mutex> guard(self->lock);
        // Stores who made the call along with the state; a caller that is no OrvoThread is entered
        // as "foreign" without asking for its name.
        self->entries.emplace_back(state, orvo_thread_get_current() ? current_name() : "foreign");
    }
};

TEST_F(KernelFixture, LifecycleStatesRunInTheirThreads) {
    StateLog log;
    OrvoThread* thread = orvo_thread_alloc_ex(
        "Worker", 2048, [](void*) -> int32_t { return 7; }, nullptr);
    // Callback and context go in before the start, because setters are refused on a running thread
    // and the Starting state would otherwise go unrecorded.
    orvo_thread_set_state_callback(thread, StateLog::callback);
    orvo_thread_set_state_context(thread, &log);
    EXPECT_EQ(orvo_thread_get_state(thread), OrvoThreadStateStopped);
    orvo_thread_start(thread);
    ASSERT_TRUE(orvo_thread_join(thread));
    EXPECT_EQ(orvo_thread_get_state(thread), OrvoThreadStateStopped);
    EXPECT_EQ(orvo_thread_get_return_code(thread), 7);
    // The Stopped entry is written by another thread than the one joined. Without this wait the
    // comparison could find three entries, and log could go out of scope while the callback still
    // uses it.
    ASSERT_TRUE(sim_clock_wait_quiescent(5000)) << "the reaper has finished the Stopped callback";
    {
        std::lock_guard<std::mutex> guard(log.lock);
        using P = std::pair<OrvoThreadState, std::string>;
        // Starting is reported by the caller of the start, here the test's main thread. Running
        // and Stopping come from the worker itself, and Stopped comes from the Init thread once
        // the worker is gone.
        EXPECT_EQ(log.entries, (std::vector<P>{{OrvoThreadStateStarting, "foreign"},
                                               {OrvoThreadStateRunning, "Worker"},
                                               {OrvoThreadStateStopping, "Worker"},
                                               {OrvoThreadStateStopped, "Init"}}));
    }
    orvo_thread_free(thread);
}

TEST_F(KernelFixture, JoinAfterScrubAndRestart) {
    OrvoThread* thread = orvo_thread_alloc_ex(
        "Worker", 2048, [](void*) -> int32_t { return 7; }, nullptr);
    orvo_thread_start(thread);
    orvo_thread_join(thread);
    // joining a scrubbed thread returns at once; the object can be started again
    EXPECT_TRUE(orvo_thread_join(thread));
    // Allowed again because the thread is stopped. The new return value 8 tells the second run
    // from a leftover 7 of the first.
    orvo_thread_set_callback(thread, [](void*) -> int32_t { return 8; });
    orvo_thread_start(thread);
    orvo_thread_join(thread);
    EXPECT_EQ(orvo_thread_get_return_code(thread), 8);
    orvo_thread_free(thread);
}

TEST_F(KernelFixture, ThreadObjectAndNamesAreWhatTheyWereGiven) {
    std::atomic<OrvoThreadId> seen{nullptr};
    OrvoThread* thread = orvo_thread_alloc_ex(
        "Named", 1024,
        [](void* ctx) -> int32_t {
            // The thread stores the id it sees for itself, so that the test can compare it with
            // the id seen from outside after the join.
            static_cast<std::atomic<OrvoThreadId>*>(ctx)->store(orvo_thread_get_current_id());
            return orvo_thread_get_current() == orvo_thread_get_current_id() ? 0 : 1;
        },
        &seen);
    orvo_thread_start(thread);
    orvo_thread_join(thread);
    EXPECT_EQ(orvo_thread_get_return_code(thread), 0) << "the task handle is the thread object";
    EXPECT_EQ(seen.load(), orvo_thread_get_id(thread));
    EXPECT_EQ(orvo_thread_get_stack_size(thread), 1024u);
    orvo_thread_free(thread);
    EXPECT_EQ(orvo_thread_get_current(), nullptr) << "the test's main thread is no OrvoThread";
    EXPECT_STREQ(orvo_thread_get_appid(orvo_thread_get_current_id()), "system");
    // A null id is a valid argument for these three getters: no name, "system" as the owner and 0
    // bytes of stack. orvo_thread_get_state(), in contrast, stops the system on null.
    EXPECT_EQ(orvo_thread_get_name(nullptr), nullptr);
    EXPECT_STREQ(orvo_thread_get_appid(nullptr), "system");
    EXPECT_EQ(orvo_thread_get_stack_space(nullptr), 0u);
}

// Thread body shared by the inheritance checks. The context is a std::string owned by the test; it
// has to outlive the thread and may be read only after a join.
int32_t report_appid(void* ctx) {
    *static_cast<std::string*>(ctx) = orvo_thread_get_appid(orvo_thread_get_current_id());
    return 0;
}

TEST_F(KernelFixture, AppIdIsInheritedFromTheCreator) {
    std::string inner_appid;
    OrvoThread* outer = orvo_thread_alloc_ex(
        "Outer", 4096,
        [](void* ctx) -> int32_t {
            // Passes on its own context, so the inner thread writes straight into inner_appid.
            // What counts is that this allocation happens inside the outer thread, whose id is
            // then inherited.
            OrvoThread* inner = orvo_thread_alloc_ex("Inner", 2048, report_appid, ctx);
            orvo_thread_start(inner);
            // The outer thread ends only after the inner one, so joining the outer one is enough
            // to make inner_appid readable.
            orvo_thread_join(inner);
            orvo_thread_free(inner);
            return 0;
        },
        &inner_appid);
    orvo_thread_set_appid(outer, "clock_app");
    orvo_thread_start(outer);
    orvo_thread_join(outer);
    EXPECT_EQ(inner_appid, "clock_app");
    orvo_thread_free(outer);

    // created by a thread that is no OrvoThread
    std::string from_foreign;
    OrvoThread* plain = orvo_thread_alloc_ex("Plain", 1024, report_appid, &from_foreign);
    orvo_thread_start(plain);
    orvo_thread_join(plain);
    EXPECT_EQ(from_foreign, "unknown");
    orvo_thread_free(plain);
}

TEST_F(KernelFixture, StackSizeLimits) {
    OrvoThread* thread = orvo_thread_alloc();
    // 262140 is accepted and 262144, only 4 more, is refused. Below the limit 1026, which is no
    // multiple of 4, and 0 are refused as well.
    orvo_thread_set_stack_size(thread, 262140);
    EXPECT_EQ(orvo_thread_get_stack_size(thread), 262140u);
    for(size_t bad : {size_t(262144), size_t(1026), size_t(0)}) {
        SCOPED_TRACE(bad);
        EXPECT_DEATH(orvo_thread_set_stack_size(thread, bad), "orvo_check failed");
    }
    orvo_thread_free(thread);
}

TEST_F(KernelFixture, MisuseStopsTheSystem) {
    // Each EXPECT_DEATH statement runs in a child process that is expected to die. The threads
    // allocated inside therefore need no free, and the state of the test itself does not change.
    EXPECT_DEATH(orvo_thread_start(orvo_thread_alloc()), "orvo_check failed") << "no callback";
    EXPECT_DEATH(
        {
            OrvoThread* t = orvo_thread_alloc();
            orvo_thread_set_callback(t, [](void*) -> int32_t { return 0; });
            orvo_thread_start(t);
        },
        "orvo_check failed")
        << "no stack";
    EXPECT_DEATH(orvo_thread_set_priority(orvo_thread_alloc(), (OrvoThreadPriority)32), "orvo_check failed");
    EXPECT_DEATH(orvo_thread_local_storage_pointer_get(1), "orvo_check failed");
    EXPECT_DEATH(orvo_thread_get_state(nullptr), "orvo_check failed");
    EXPECT_DEATH(
        {
            OrvoThread* t = orvo_thread_alloc_ex(
                "Runner", 1024,
                [](void*) -> int32_t {
                    // Keeps the thread alive for a second, so that the rename meets a running
                    // thread and not one that has already stopped.
                    orvo_delay_ms(1000);
                    return 0;
                },
                nullptr);
            orvo_thread_start(t);
            orvo_thread_set_name(t, "Renamed");
        },
        "orvo_check failed")
        << "setters belong to a stopped thread";
    EXPECT_DEATH(
        {
            OrvoThread* t = orvo_thread_alloc_ex(
                "Runner", 1024,
                [](void*) -> int32_t {
                    // The same second of life, this time for the free: it must be refused while
                    // the body still runs.
                    orvo_delay_ms(1000);
                    return 0;
                },
                nullptr);
            orvo_thread_start(t);
            orvo_thread_free(t);
        },
        "orvo_check failed");
    // A thread that joined itself would wait for its own end for ever, so the check has to stop
    // it.
    EXPECT_DEATH(run_in_thread([] { orvo_thread_join(orvo_thread_get_current()); }), "orvo_check failed");
}

TEST_F(KernelFixture, ServiceThreadsNeverReturnNorFree) {
    // The body returns at once, which a service thread may not do. The long delay in the caller
    // leaves time for that to be noticed, and the brackets are escaped because the expected text
    // is a regular expression.
    EXPECT_DEATH(
        {
            OrvoThread* service = orvo_thread_alloc_service(
                "Svc", 1024, [](void*) -> int32_t { return 0; }, nullptr);
            orvo_thread_start(service);
            orvo_delay_ms(5000);
        },
        "\\[Svc\\] Service threads MUST NOT return");
    // This service is never started. The allocation accepts 1022, a size the setter would refuse
    // for its remainder of 2, and the setter below refuses even 2048 because the thread is a
    // service. As free is refused too, the object stays allocated until the process ends.
    OrvoThread* service = orvo_thread_alloc_service(
        "Svc", 1022, [](void*) -> int32_t { return 0; }, nullptr);
    EXPECT_EQ(orvo_thread_get_stack_size(service), 1022u) << "stored unchecked";
    EXPECT_DEATH(orvo_thread_free(service), "orvo_check failed");
    EXPECT_DEATH(orvo_thread_join(service), "orvo_check failed");
    EXPECT_DEATH(orvo_thread_set_stack_size(service, 2048), "orvo_check failed");
}

// heap accounting and its balance line
struct LogLines {
    // Guards lines, since the log hook runs in whichever thread writes the log.
    std::mutex lock;
    std::vector<std::tuple<uint8_t, std::string, std::string>> lines;
};
// Global because the hook is a plain function without a context pointer through which a local
// object could reach it.
LogLines g_log;

void capture_log(uint8_t level, const char* tag, const char* text) {
    std::lock_guard<std::mutex> guard(g_log.lock);
    g_log.lines.emplace_back(level, tag, text);
}

TEST_F(KernelFixture, HeapTraceReportsTheBalance) {
    // The hook stays in place for the whole process until the last line of this test takes it out
    // again. Left in, it would go on collecting the lines of later tests.
    orvo_kernel_set_log_hook(capture_log);
    struct Case {
        const char* name;
        size_t leak;
        uint8_t level;
        const char* text;
    };
    // A leak of 16 bytes is reported as 24, at level 2; a balance of zero is reported at level 4.
    // A thread without a name appears as "Thread".
    for(Case c : {Case{"Leaky", 16, 2, "Leaky allocation balance: 24"}, Case{"Tidy", 0, 4, "Tidy allocation balance: 0"},
                  Case{nullptr, 0, 4, "Thread allocation balance: 0"}}) {
        SCOPED_TRACE(c.text);
        g_log.lines.clear();
        OrvoThread* thread = orvo_thread_alloc();
        if(c.name) orvo_thread_set_name(thread, c.name);
        orvo_thread_set_stack_size(thread, 2048);
        orvo_thread_set_callback(thread, [](void* ctx) -> int32_t {
            size_t leak = *static_cast<size_t*>(ctx);
            // With a leak size of 0 nothing is kept. The 100 bytes are allocated and freed within
            // the body, so they must cancel out and leave only this block in the balance.
            void* kept = leak ? orvo_malloc(leak) : nullptr;
            void* freed = orvo_malloc(100);
            orvo_free(freed);
            (void)kept;
            return 0;
        });
        // Points into the loop variable, which stays valid because the thread is joined and freed
        // before the next round.
        orvo_thread_set_context(thread, &c.leak);
        orvo_thread_enable_heap_trace(thread);
        orvo_thread_start(thread);
        orvo_thread_join(thread);
        // The block counts with 8 bytes more than was asked for: 16 + 8 = 24. Without a leak there
        // is no block and nothing to add, so the value is 0.
        EXPECT_EQ(orvo_thread_get_heap_size(thread), c.leak ? c.leak + 8 : 0);
        ASSERT_EQ(g_log.lines.size(), 1u);
        EXPECT_EQ(std::get<0>(g_log.lines[0]), c.level);
        EXPECT_EQ(std::get<1>(g_log.lines[0]), "OrvoThread");
        EXPECT_EQ(std::get<2>(g_log.lines[0]), c.text);
        orvo_thread_free(thread);
    }
    orvo_kernel_set_log_hook(nullptr);
}

TEST_F(KernelFixture, HeapAccountingPerThread) {
    OrvoThreadId id = nullptr;
    run_in_thread([&] {
        id = orvo_thread_get_current_id();
        // An untraced thread has the special value MEMMGR_HEAP_UNKNOWN, which is different from a
        // traced thread that holds 0 bytes.
        EXPECT_EQ(memmgr_heap_get_thread_memory(id), (size_t)MEMMGR_HEAP_UNKNOWN);
        memmgr_heap_enable_thread_trace(id);
        void* a = orvo_malloc(8);
        void* b = orvo_malloc(9);
        // 8 bytes count as 8 + 8 = 16. For 9 bytes the sum of 17 goes up to the next multiple of
        // 8, which is 24, so both together make 40.
        EXPECT_EQ(memmgr_heap_get_thread_memory(id), 16u + 24u);
        orvo_free(a);
        EXPECT_EQ(memmgr_heap_get_thread_memory(id), 24u);
        orvo_free(b);
        EXPECT_EQ(memmgr_heap_get_thread_memory(id), 0u);
        // Tracing ends before the thread does. The pair must match: enabling twice, or disabling
        // what was never enabled, stops the system as the checks below show.
        memmgr_heap_disable_thread_trace(id);
    });
    EXPECT_DEATH(run_in_thread([] {
                     memmgr_heap_enable_thread_trace(orvo_thread_get_current_id());
                     memmgr_heap_enable_thread_trace(orvo_thread_get_current_id());
                 }),
                 "orvo_check failed");
    EXPECT_DEATH(memmgr_heap_disable_thread_trace(orvo_thread_get_current_id()), "orvo_check failed");
}

// thread flags
TEST_F(KernelFixture, ThreadFlagsSetAndWait) {
    EXPECT_EQ(orvo_thread_flags_set(nullptr, 1), (uint32_t)OrvoFlagErrorParameter);
    run_in_thread([] {
        OrvoThreadId self = orvo_thread_get_current_id();
        // The top bit is no usable flag, neither for setting nor for waiting. Results and error
        // codes share one uint32_t, so callers must be able to tell them apart.
        EXPECT_EQ(orvo_thread_flags_set(self, 0x80000000), (uint32_t)OrvoFlagErrorParameter);
        EXPECT_EQ(orvo_thread_flags_wait(0x80000000, OrvoFlagWaitAny, 0), (uint32_t)OrvoFlagErrorParameter);
        EXPECT_EQ(orvo_thread_flags_wait(0x1, OrvoFlagWaitAny, 0), (uint32_t)OrvoFlagErrorResource)
            << "no flag, time-out 0: at once";
        EXPECT_EQ(orvo_thread_flags_set(self, 0x5), 0x5u) << "the value read back";
        // The wait returns all flags as they were before clearing, 0x5, and not just the matching
        // 0x1. Only 0x1 is then removed, which leaves 0x4.
        EXPECT_EQ(orvo_thread_flags_wait(0x1, OrvoFlagWaitAny, 0), 0x5u);
        EXPECT_EQ(orvo_thread_flags_get(), 0x4u) << "only the requested bit is cleared";
        // Adds to the 0x4 left over, so the flags are 0x6 from here on.
        orvo_thread_flags_set(self, 0x2);
        EXPECT_EQ(orvo_thread_flags_wait(0x2, OrvoFlagWaitAny | OrvoFlagNoClear, 0), 0x6u);
        EXPECT_EQ(orvo_thread_flags_get(), 0x6u) << "NoClear keeps the bits";
        orvo_thread_flags_clear(0x2);
        // After 0x2 was cleared only 0x4 is set, one of the two bits asked for. The failed wait
        // must not consume it, which the next line shows.
        EXPECT_EQ(orvo_thread_flags_wait(0x6, OrvoFlagWaitAll, 0), (uint32_t)OrvoFlagErrorResource);
        // Returns the flags from before the clearing, hence 0x4 and not 0.
        EXPECT_EQ(orvo_thread_flags_clear(0x4), 0x4u);
        EXPECT_EQ(orvo_thread_flags_get(), 0x0u);
    });
}

TEST_F(VirtualTimeFixture, ThreadFlagsWaitAllAccumulatesWithinTheTimeout) {
    std::atomic<uint32_t> all{0};
    std::atomic<uint32_t> timed_out{0};
    OrvoThread* waiter = orvo_thread_alloc_ex(
        "Waiter", 2048,
        [](void* ctx) -> int32_t {
            // The body cannot capture anything, so both result slots arrive as a pair of pointers.
            // That pair lives in the test function until after the join.
            auto* r = static_cast<std::pair<std::atomic<uint32_t>*, std::atomic<uint32_t>*>*>(ctx);
            r->first->store(orvo_thread_flags_wait(0x3, OrvoFlagWaitAll, 100));
            r->second->store(orvo_thread_flags_wait(0x8, OrvoFlagWaitAny, 50));
            return 0;
        },
        nullptr);
    std::pair<std::atomic<uint32_t>*, std::atomic<uint32_t>*> results{&all, &timed_out};
    orvo_thread_set_context(waiter, &results);
    orvo_thread_start(waiter);
    // The waiter has to be blocked in its first wait before flags are set and time moves, so that
    // its time-out of 100 counts from the present moment.
    ASSERT_TRUE(sim_clock_wait_quiescent(5000));
    orvo_thread_flags_set(waiter, 0x1);
    // Uses up 60 of the 100, so the second bit still arrives in time.
    sim_clock_advance(60);
    EXPECT_EQ(all.load(), 0u) << "one of two bits: still waiting";
    orvo_thread_flags_set(waiter, 0x2);
    // The waiter must have left the first wait and entered the second before the clock moves
    // again. If time advanced earlier, the time-out of 50 would begin afterwards and never run
    // out, and the join would hang.
    ASSERT_TRUE(sim_clock_wait_quiescent(5000));
    EXPECT_EQ(all.load(), 0x3u);
    // Exactly the 50 of the second wait; flag 0x8 is never set, so the wait ends with a time-out.
    sim_clock_advance(50);
    orvo_thread_join(waiter);
    EXPECT_EQ(timed_out.load(), (uint32_t)OrvoFlagErrorTimeout);
    orvo_thread_free(waiter);
}

TEST_F(KernelFixture, ThreadFlagsFromInterrupt) {
    std::atomic<uint32_t> got{0};
    std::atomic<bool> ready{false};
    OrvoThread* waiter = orvo_thread_alloc_ex(
        "Waiter", 2048,
        [](void* ctx) -> int32_t {
            static_cast<std::atomic<uint32_t>*>(ctx)->store(
                orvo_thread_flags_wait(0x10, OrvoFlagWaitAny, OrvoWaitForever));
            return 0;
        },
        &got);
    orvo_thread_start(waiter);
    (void)ready;
    // Lets the waiter reach its endless wait first, so that the flag set by the interrupt has to
    // wake it.
    ASSERT_TRUE(sim_clock_wait_quiescent(5000));
    // The function runs in interrupt context and gets the waiter through its argument. Setting a
    // flag is allowed there. Waiting is refused with an error even at time-out 0.
    sim_isr_run(
        [](void* t) {
            orvo_thread_flags_set(t, 0x10);
            orvo_check(orvo_thread_flags_wait(1, 0, 0) == OrvoFlagErrorISR);
        },
        waiter);
    orvo_thread_join(waiter);
    EXPECT_EQ(got.load(), 0x10u);
    orvo_thread_free(waiter);
}

// standard output and input
struct Output {
    // One entry per call of the callback, not joined text, so the tests can see how the output was
    // divided. There is no lock: the printing thread fills it, and the test reads it after the
    // join.
    std::vector<std::string> writes;
    static void write(const char* data, size_t size, void* ctx) {
        static_cast<Output*>(ctx)->writes.emplace_back(data, size);
    }
};

TEST_F(KernelFixture, StdoutBuffersUntilNewlineFlushOrEnd) {
    Output out;
    OrvoThread* thread = orvo_thread_alloc_ex(
        "Printer", 4096,
        [](void* ctx) -> int32_t {
            auto* o = static_cast<Output*>(ctx);
            orvo_thread_set_stdout_callback(Output::write, o);
            orvo_thread_stdout_write("ab", 2);
            orvo_check(o->writes.empty());
            orvo_thread_stdout_write("c\nde", 4); // flushes after the newline, "de" waits
            orvo_thread_stdout_write("f\n", 2); // buffered text first, then this write as it is
            orvo_thread_stdout_write("gh", 2);
            orvo_thread_stdout_flush();
            orvo_thread_stdout_write("tail", 4); // flushed at the end of the body
            return 0;
        },
        &out);
    orvo_thread_start(thread);
    orvo_thread_join(thread);
    // The text "ab" is completed by "c\n" to the first entry. "de" and "f\n" stay two entries
    // because the held text goes out before the new line. "gh" comes from the explicit flush and
    // "tail" from the end of the thread.
    EXPECT_EQ(out.writes, (std::vector<std::string>{"abc\n", "de", "f\n", "gh", "tail"}));
    orvo_thread_free(thread);
}

// Text without a newline is held back only up to a bound: a long run of bytes written one at a time
// goes out in pieces instead of piling up in the heap.
TEST_F(KernelFixture, StdoutHoldsBackABoundedPartOfALineThatDoesNotEnd) {
    struct Probe {
        Output out;
        // Starts at the largest value so that the first sample always replaces it. During the loop
        // it holds the lowest free heap seen, afterwards the number of bytes by which the heap was
        // drawn down.
        size_t heap_low = SIZE_MAX;
    } probe;
    OrvoThread* thread = orvo_thread_alloc_ex(
        "Printer", 4096,
        [](void* ctx) -> int32_t {
            auto* p = static_cast<Probe*>(ctx);
            orvo_thread_set_stdout_callback(Output::write, &p->out);
            const size_t heap_before = memmgr_get_free_heap();
            for(int i = 0; i < 256 * 1024; i++) {
                orvo_thread_stdout_write("z", 1);
                // Samples once in 1024 writes, beginning with the very first.
                if(i % 1024 == 0) p->heap_low = std::min(p->heap_low, memmgr_get_free_heap());
            }
            // The inner minimum keeps the unsigned subtraction from wrapping if the free heap
            // never fell below its start. For example, 100000 free before and 97000 at the lowest
            // give 3000.
            p->heap_low = heap_before - std::min(heap_before, p->heap_low); // the most the heap grew
            return 0;
        },
        &probe);
    orvo_thread_start(thread);
    orvo_thread_join(thread);
    orvo_thread_free(thread);
    // The pieces together must have all 262144 bytes, so nothing is lost, while no single piece
    // may exceed 4096.
    size_t total = 0, largest = 0;
    for(const std::string& w : probe.out.writes) {
        EXPECT_EQ(w.find_first_not_of('z'), std::string::npos);
        total += w.size();
        largest = std::max(largest, w.size());
    }
    EXPECT_EQ(total, 256u * 1024u);
    EXPECT_LE(largest, 4096u);
    EXPECT_LT(probe.heap_low, 8192u);
}

TEST_F(KernelFixture, StdoutRedirectionChangeFlushesFirst) {
    Output first, second;
    std::pair<Output*, Output*> both{&first, &second};
    OrvoThread* thread = orvo_thread_alloc_ex(
        "Printer", 4096,
        [](void* ctx) -> int32_t {
            auto* b = static_cast<std::pair<Output*, Output*>*>(ctx);
            orvo_thread_set_stdout_callback(Output::write, b->first);
            orvo_thread_stdout_write("one", 3);
            // "one" has no newline and is still held back here. The change has to send it to the
            // first receiver, or it would turn up in the second one together with "two".
            orvo_thread_set_stdout_callback(Output::write, b->second);
            orvo_thread_stdout_write("two\n", 4);
            // Null is accepted when the size is 0 and adds no entry to the second receiver.
            orvo_check(orvo_thread_stdout_write(nullptr, 0) == 0);
            return 0;
        },
        &both);
    orvo_thread_start(thread);
    orvo_thread_join(thread);
    EXPECT_EQ(first.writes, (std::vector<std::string>{"one"}));
    EXPECT_EQ(second.writes, (std::vector<std::string>{"two\n"}));
    orvo_thread_free(thread);
    EXPECT_DEATH(orvo_thread_stdout_write("x", 1), "orvo_check failed") << "not an OrvoThread";
}

TEST_F(KernelFixture, StdinTakesPushedBackTextFirst) {
    struct Source {
        std::string data = "world";
        std::vector<size_t> asked;
        // Hands out the stored text piece by piece and notes every requested size. A request of 0
        // is noted as well and copies nothing.
        static size_t read(char* buffer, size_t size, uint32_t timeout, void* ctx) {
            auto* s = static_cast<Source*>(ctx);
            s->asked.push_back(size);
            size_t n = std::min(size, s->data.size());
            memcpy(buffer, s->data.data(), n);
            s->data.erase(0, n);
            return n;
        }
    } source;
    std::string got;
    run_in_thread([&] {
        char buffer[16] = {};
        // No callback is set yet, so the read returns 0 instead of blocking or failing.
        EXPECT_EQ(orvo_thread_stdin_read(buffer, 4, 0), 0u) << "nothing set: 0 bytes";
        orvo_thread_set_stdin_callback(Source::read, &source);
        orvo_thread_stdin_unread("hello ", 6);
        // Takes "hell" from the pushed-back text, which leaves "o ". The request is filled, so the
        // source is asked for 0 more bytes.
        size_t n = orvo_thread_stdin_read(buffer, 4, 0);
        got.assign(buffer, n);
        // The remaining "o " takes 2 of the 16 bytes, so the source is asked for 14 and delivers
        // the 5 bytes of "world".
        n = orvo_thread_stdin_read(buffer, sizeof(buffer), 0);
        got.append(buffer, n);
    });
    EXPECT_EQ(got, "hello world");
    // asked for the rest even when the pushed-back text filled the request
    EXPECT_EQ(source.asked, (std::vector<size_t>{0, 14}));
}

// signals, local storage, priorities, suspension
TEST_F(KernelFixture, SignalRunsTheHandlerInTheCaller) {
    OrvoThread* thread = orvo_thread_alloc_ex(
        "Target", 1024, [](void*) -> int32_t { return 0; }, nullptr);
    // The thread is never started in this test; signalling needs only the object, since the
    // handler is called directly by the sender.
    EXPECT_FALSE(orvo_thread_signal(thread, OrvoSignalExit, nullptr)) << "no handler";
    struct Seen {
        uint32_t signal = 0;
        void* arg = nullptr;
        std::string thread;
    } seen;
    orvo_thread_set_signal_callback(
        thread,
        [](uint32_t signal, void* arg, void* ctx) -> bool {
            auto* s = static_cast<Seen*>(ctx);
            s->signal = signal;
            s->arg = arg;
            // Shows in whose context the handler ran: the test's main thread sends the signal, so
            // the name "Target" must not appear.
            s->thread = orvo_thread_get_current() ? current_name() : "foreign";
            // The answer of the handler becomes the result of orvo_thread_signal(), true for the
            // custom signal and false for any other.
            return signal == OrvoSignalCustom;
        },
        &seen);
    EXPECT_NE(orvo_thread_get_signal_callback(thread), nullptr);
    int marker = 0;
    EXPECT_TRUE(orvo_thread_signal(thread, OrvoSignalCustom, &marker));
    EXPECT_EQ(seen.signal, (uint32_t)OrvoSignalCustom);
    EXPECT_EQ(seen.arg, &marker);
    EXPECT_EQ(seen.thread, "foreign");
    // False although a handler is installed: here it is the handler that declines, unlike the
    // first call, which found none.
    EXPECT_FALSE(orvo_thread_signal(thread, OrvoSignalAboutToExit, nullptr));
    orvo_thread_free(thread);
}

TEST_F(KernelFixture, LocalStorageAndPriority) {
    run_in_thread([] {
        // A fresh thread starts with an empty slot, so a reader can take null to mean that nothing
        // was stored yet.
        EXPECT_EQ(orvo_thread_local_storage_pointer_get(0), nullptr);
        int value = 0;
        orvo_thread_local_storage_pointer_set(0, &value);
        EXPECT_EQ(orvo_thread_local_storage_pointer_get(0), &value);
        EXPECT_EQ(orvo_thread_get_current_priority(), OrvoThreadPriorityNormal);
        orvo_thread_set_current_priority(OrvoThreadPriorityHighest);
        EXPECT_EQ(orvo_thread_get_current_priority(), OrvoThreadPriorityHighest);
        EXPECT_GT(orvo_thread_get_stack_space(orvo_thread_get_current_id()), 0u);
        EXPECT_LE(orvo_thread_get_stack_space(orvo_thread_get_current_id()), 4096u);
    });
}

TEST_F(KernelFixture, StartAndWaitUntilFirstBlock) {
    // the launcher continues only once the new thread has run to its first wait
    std::atomic<int> progress{0};
    // A count of 0 makes the first acquire block until the test releases the gate.
    OrvoSemaphore* gate = orvo_semaphore_alloc(1, 0);
    std::pair<std::atomic<int>*, OrvoSemaphore*> ctx{&progress, gate};
    OrvoThread* thread = orvo_thread_alloc_ex(
        "Service", 2048,
        [](void* p) -> int32_t {
            auto* c = static_cast<std::pair<std::atomic<int>*, OrvoSemaphore*>*>(p);
            // A run of visible steps before the wait. A launch call that returned too early would
            // most likely find fewer than 1000.
            for(int i = 0; i < 1000; i++) c->first->fetch_add(1);
            orvo_semaphore_acquire(c->second, OrvoWaitForever);
            return 0;
        },
        &ctx);
    ASSERT_TRUE(orvo_thread_start_and_wait_blocked(thread, 5000));
    EXPECT_EQ(progress.load(), 1000);
    // Only now can the service end; the gate may be freed once the join has shown that nobody
    // waits on it.
    orvo_semaphore_release(gate);
    orvo_thread_join(thread);
    orvo_thread_free(thread);
    orvo_semaphore_free(gate);

    // a thread that ends without blocking counts as well
    OrvoThread* quick = orvo_thread_alloc_ex(
        "Quick", 1024, [](void*) -> int32_t { return 0; }, nullptr);
    EXPECT_TRUE(orvo_thread_start_and_wait_blocked(quick, 5000));
    orvo_thread_join(quick);
    orvo_thread_free(quick);
}

// What the new thread wakes runs too, when it outranks the launcher.
struct Chain {
    // A releases this one to wake B, which waits on it right after its start.
    OrvoSemaphore* wake_b;
    // Shared by A and B, so it can hold two permits and needs two releases at the end.
    OrvoSemaphore* park;
    std::atomic<int> b_progress{0};
};

TEST_F(KernelFixture, StartAndWaitAlsoWaitsForThreadsTheNewOneWakes) {
    // A wrong order would show only with some timings, so the launch is repeated, each time with
    // fresh threads and semaphores.
    for(int round = 0; round < 20; round++) {
        Chain chain{orvo_semaphore_alloc(1, 0), orvo_semaphore_alloc(2, 0)};
        OrvoThread* b = orvo_thread_alloc_ex(
            "B", 2048,
            [](void* p) -> int32_t {
                auto* c = static_cast<Chain*>(p);
                orvo_semaphore_acquire(c->wake_b, OrvoWaitForever);
                // Long enough that a launcher going on too early reads a count below 100000.
                for(int i = 0; i < 100000; i++) c->b_progress.fetch_add(1);
                orvo_semaphore_acquire(c->park, OrvoWaitForever);
                return 0;
            },
            &chain);
        OrvoThread* a = orvo_thread_alloc_ex(
            "A", 2048,
            [](void* p) -> int32_t {
                auto* c = static_cast<Chain*>(p);
                orvo_semaphore_release(c->wake_b);
                orvo_semaphore_acquire(c->park, OrvoWaitForever);
                return 0;
            },
            &chain);
        std::atomic<int> seen{-1};
        // Bundles what the launcher needs: first the threads A and B, then the chain and the place
        // for the count it saw.
        std::pair<std::pair<OrvoThread*, OrvoThread*>, std::pair<Chain*, std::atomic<int>*>> ctx{{a, b}, {&chain, &seen}};
        OrvoThread* launcher = orvo_thread_alloc_ex(
            "Launcher", 4096,
            [](void* p) -> int32_t {
                auto* c = static_cast<decltype(ctx)*>(p);
                // The launcher has to rank below A and B, because a thread woken by the new one
                // holds up the launch only if it outranks the launcher.
                orvo_thread_set_current_priority(OrvoThreadPriorityInit);
                // B goes first and must be blocked on wake_b. Only then does the start of A, the
                // launch under test, wake it.
                orvo_check(orvo_thread_start_and_wait_blocked(c->first.second, 5000));
                orvo_check(orvo_thread_start_and_wait_blocked(c->first.first, 5000));
                // Read straight after the launch returns. A later look from the test function
                // would find the full count even if the launcher had not waited for B.
                c->second.second->store(c->second.first->b_progress.load());
                return 0;
            },
            &ctx);
        orvo_thread_start(launcher);
        orvo_thread_join(launcher);
        EXPECT_EQ(seen.load(), 100000) << "round " << round << ": the launcher went on while B still ran";
        orvo_semaphore_release(chain.park);
        orvo_semaphore_release(chain.park);
        orvo_thread_join(a);
        orvo_thread_join(b);
        orvo_thread_free(a);
        orvo_thread_free(b);
        orvo_thread_free(launcher);
        orvo_semaphore_free(chain.wake_b);
        orvo_semaphore_free(chain.park);
    }
}

// Two threads that hand the processor to each other for ever: at every moment one of them is
// ready, but each blocks again and again, so neither holds up a launch.
struct PingPong {
    // One semaphore per player. A player waits on its own and releases that of the other.
    OrvoSemaphore* turn[2];
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
};

TEST_F(KernelFixture, StartAndWaitIsNotHeldUpByBusyThreadsThatKeepBlocking) {
    // Exactly one of the two starts with a permit, the second, so Pong moves first and the pair
    // never holds two turns while it plays.
    PingPong pp{{orvo_semaphore_alloc(1, 0), orvo_semaphore_alloc(1, 1)}};
    std::pair<PingPong*, int> seats[2] = {{&pp, 0}, {&pp, 1}};
    OrvoThread* players[2];
    for(int i = 0; i < 2; i++) {
        players[i] = orvo_thread_alloc_ex(
            i ? "Pong" : "Ping", 2048,
            [](void* p) -> int32_t {
                auto* seat = static_cast<std::pair<PingPong*, int>*>(p);
                PingPong* pp = seat->first;
                const int me = seat->second;
                // The flag is looked at once per turn, so a player blocked in the acquire sees it
                // only after one more permit.
                while(!pp->stop.load()) {
                    orvo_semaphore_acquire(pp->turn[me], OrvoWaitForever);
                    pp->rounds++;
                    orvo_semaphore_release(pp->turn[1 - me]);
                }
                return 0;
            },
            &seats[i]);
        orvo_thread_start(players[i]);
    }
    while(pp.rounds.load() < 100) std::this_thread::yield();

    OrvoThread* service = orvo_thread_alloc_ex(
        "Service", 1024, [](void*) -> int32_t { return 0; }, nullptr);
    run_in_thread([&] {
        orvo_thread_set_current_priority(OrvoThreadPriorityInit);
        auto start = std::chrono::steady_clock::now();
        // The time allowed is far longer than the 2 seconds checked next. A launch that returned
        // only because its time ran out would therefore fail.
        EXPECT_TRUE(orvo_thread_start_and_wait_blocked(service, 10000));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    });
    orvo_thread_join(service);
    orvo_thread_free(service);

    // The flag is set before the releases. In the opposite order a woken player could read the old
    // value, go round again and block with nobody left to wake it.
    pp.stop = true;
    orvo_semaphore_release(pp.turn[0]);
    orvo_semaphore_release(pp.turn[1]);
    for(OrvoThread* t : players) {
        orvo_thread_join(t);
        orvo_thread_free(t);
    }
    orvo_semaphore_free(pp.turn[0]);
    orvo_semaphore_free(pp.turn[1]);
}

// A thread woken from outside again and again (bytes fed one by one from a host thread, each the
// moment the one before was taken) is ready at almost every moment the launcher looks. A launch
// beside it still waits for the new thread to block, and ends well inside a bound shorter than the
// launcher's wait for a moment of rest.
TEST_F(KernelFixture, StartAndWaitIsNotHeldUpByAThreadWokenFromOutside) {
    OrvoSemaphore* bytes = orvo_semaphore_alloc(1000000, 0);
    std::atomic<bool> stop{false};
    std::atomic<int> taken{0};
    std::pair<OrvoSemaphore*, std::pair<std::atomic<bool>*, std::atomic<int>*>> ctx{bytes, {&stop, &taken}};
    OrvoThread* reader = orvo_thread_alloc_ex(
        "Reader", 2048,
        [](void* p) -> int32_t {
            // The context has the semaphore first, then the stop flag and the counter.
            auto* c = static_cast<decltype(ctx)*>(p);
            while(!c->second.first->load()) {
                orvo_semaphore_acquire(c->first, OrvoWaitForever);
                c->second.second->fetch_add(1);
            }
            return 0;
        },
        &ctx);
    // Ranks above the launcher, so its constant wake-ups compete with the launch under test.
    orvo_thread_set_priority(reader, OrvoThreadPriorityHigh);
    orvo_thread_start(reader);
    // Each byte is fed the moment the reader has taken the one before: it is blocked only in the
    // short gaps between.
    std::thread feeder([&] {
        // Runs in a plain host thread. It releases one byte and then spins until the counter
        // moves, so at most one byte is under way.
        while(!stop.load()) {
            const int before = taken.load();
            orvo_semaphore_release(bytes);
            // Also leaves on stop; otherwise the join of the feeder could hang once the reader no
            // longer takes anything.
            while(taken.load() == before && !stop.load()) {}
        }
    });
    while(taken.load() < 100) std::this_thread::yield();

    std::atomic<bool> service_blocked{false};
    OrvoSemaphore* park = orvo_semaphore_alloc(1, 0);
    std::pair<OrvoSemaphore*, std::atomic<bool>*> service_ctx{park, &service_blocked};
    OrvoThread* service = orvo_thread_alloc_ex(
        "Service", 2048,
        [](void* p) -> int32_t {
            auto* c = static_cast<decltype(service_ctx)*>(p);
            // Set immediately before the wait, so a launch that returns while this is still false
            // did not let the new thread reach its blocking point.
            c->second->store(true);
            orvo_semaphore_acquire(c->first, OrvoWaitForever);
            return 0;
        },
        &service_ctx);
    // Stops at the first failed round, so one broken launch does not fill the output with repeats.
    for(int round = 0; round < 20 && !HasFailure(); round++) {
        run_in_thread([&] {
            orvo_thread_set_current_priority(OrvoThreadPriorityInit);
            EXPECT_TRUE(orvo_thread_start_and_wait_blocked(service, 200)) << "round " << round;
            EXPECT_TRUE(service_blocked.load()) << "the launch went on before the new thread blocked";
            // A blocked thread counts as running. The check shows that the service is parked and
            // has not ended, which would also have let the launch return.
            EXPECT_EQ(orvo_thread_get_state(service), OrvoThreadStateRunning);
        });
        // Lets the service end, so that the same thread object can be started again in the next
        // round.
        orvo_semaphore_release(park);
        orvo_thread_join(service);
        // Without the reset the next round would find the value of this one and prove nothing.
        service_blocked = false;
    }
    orvo_thread_free(service);
    orvo_semaphore_free(park);

    // The feeder must be gone first, as it releases the semaphore that is freed below. The reader
    // may then sit in an acquire nobody feeds, so one more release wakes it to see the flag.
    stop = true;
    feeder.join();
    orvo_semaphore_release(bytes);
    orvo_thread_join(reader);
    orvo_thread_free(reader);
    orvo_semaphore_free(bytes);
}

// A new thread that calls a server task twice and goes on with its start once the answers are there
// (as a service that registers a listener on the network thread does) holds the launch until it has
// finished and blocked for good: the answer from another task is no wake-up from outside.
TEST_F(KernelFixture, StartAndWaitWaitsForANewThreadWokenByAnotherTasksAnswer) {
    struct Call {
        // The new thread asks through request, the server replies through answer, and park is
        // where the new thread finally stays.
        OrvoSemaphore* request = orvo_semaphore_alloc(1, 0);
        OrvoSemaphore* answer = orvo_semaphore_alloc(1, 0);
        OrvoSemaphore* park = orvo_semaphore_alloc(1, 0);
        std::atomic<bool> stop{false};
        std::atomic<bool> started{false};
    } call;
    // Work on the processor, without a wait
    static constexpr auto spin_for = [](std::chrono::milliseconds how_long) {
        // Keeps the thread busy for real time without a blocking call, so to the kernel it is
        // running all the while.
        const auto until = std::chrono::steady_clock::now() + how_long;
        while(std::chrono::steady_clock::now() < until) {}
    };
    OrvoThread* server = orvo_thread_alloc_ex(
        "Server", 2048,
        [](void* p) -> int32_t {
            auto* c = static_cast<Call*>(p);
            for(;;) {
                orvo_semaphore_acquire(c->request, OrvoWaitForever);
                // Checked after the acquire, so ending the server takes the flag and one more
                // request, in that order.
                if(c->stop.load()) return 0;
                // Makes the service stay blocked on its answer for about 2 ms. A launch that took
                // the first block for the end of the start would return in this gap.
                spin_for(std::chrono::milliseconds(2));
                orvo_semaphore_release(c->answer);
            }
        },
        &call);
    orvo_thread_set_priority(server, OrvoThreadPriorityHigh);
    orvo_thread_start(server);
    OrvoThread* service = orvo_thread_alloc_ex(
        "Service", 2048,
        [](void* p) -> int32_t {
            auto* c = static_cast<Call*>(p);
            for(int i = 0; i < 2; i++) {
                orvo_semaphore_release(c->request);
                orvo_semaphore_acquire(c->answer, OrvoWaitForever);
            }
            // The last stretch of the start comes after the second answer. Together with two calls
            // of 2 ms the start takes roughly 24 ms, well inside the 2000 allowed.
            spin_for(std::chrono::milliseconds(20));
            // Stored after all the work and just before the final wait, so it is true only for a
            // launch that waited for the whole start.
            c->started.store(true);
            orvo_semaphore_acquire(c->park, OrvoWaitForever);
            return 0;
        },
        &call);
    for(int round = 0; round < 5 && !HasFailure(); round++) {
        run_in_thread([&] {
            orvo_thread_set_current_priority(OrvoThreadPriorityInit);
            EXPECT_TRUE(orvo_thread_start_and_wait_blocked(service, 2000)) << "round " << round;
            EXPECT_TRUE(call.started.load()) << "round " << round << ": the launch went on mid-start";
        });
        orvo_semaphore_release(call.park);
        orvo_thread_join(service);
        // The thread object and the Call are reused, so the mark has to be false again before the
        // next launch.
        call.started = false;
    }
    orvo_thread_free(service);
    call.stop = true;
    orvo_semaphore_release(call.request);
    orvo_thread_join(server);
    orvo_thread_free(server);
    orvo_semaphore_free(call.request);
    orvo_semaphore_free(call.answer);
    orvo_semaphore_free(call.park);
}

TEST_F(KernelFixture, StartAndWaitForAThreadFreedWhenItStops) {
    // a start-up hook: ends at once and is freed by its own Stopped callback in the reaper
    static std::atomic<int> freed{0};
    for(int round = 0; round < 20; round++) {
        OrvoThread* hook = orvo_thread_alloc_ex(
            "Hook thread", 1024, [](void*) -> int32_t { return 0; }, nullptr);
        // From this callback on the object may be gone at any moment after the start. The test
        // therefore never joins, frees or asks the hook again. The counter is static because the
        // callback captures nothing.
        orvo_thread_set_state_callback(hook, [](OrvoThread* thread, OrvoThreadState state, void*) {
            if(state == OrvoThreadStateStopped) {
                orvo_thread_free(thread);
                freed++;
            }
        });
        run_in_thread([&] {
            orvo_thread_set_current_priority(OrvoThreadPriorityInit);
            auto start = std::chrono::steady_clock::now();
            // The call has to notice the end of a thread whose object may be freed while it waits.
            // Well under the 10000 allowed, it must return true.
            EXPECT_TRUE(orvo_thread_start_and_wait_blocked(hook, 10000));
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        });
    }
    // The last callback may still be running when the loop ends; the count is final only after the
    // system has come to rest.
    ASSERT_TRUE(sim_clock_wait_quiescent(5000));
    EXPECT_EQ(freed.load(), 20);
}

TEST_F(KernelFixture, LargeHostStackForDeepCallers) {
    // 2 MiB of locals: far beyond 16 x the nominal stack
    OrvoThread* thread = orvo_thread_alloc_ex(
        "Deep", 2048,
        [](void*) -> int32_t {
            // Volatile, so that the writes and reads really happen. Touching both ends makes the
            // thread use the full 2 MiB span of its stack.
            volatile uint8_t big[2 * 1024 * 1024];
            big[0] = 1;
            big[sizeof(big) - 1] = 2;
            return big[0] + big[sizeof(big) - 1];
        },
        nullptr);
    // Nominal size 2048 would not be enough for the frame, so the host stack is set on its own,
    // before the start. The nominal size is not affected.
    orvo_thread_set_host_stack_size(thread, 8 * 1024 * 1024);
    orvo_thread_start(thread);
    orvo_thread_join(thread);
    // 1 + 2, the two bytes read back from both ends of the frame.
    EXPECT_EQ(orvo_thread_get_return_code(thread), 3);
    EXPECT_EQ(orvo_thread_get_stack_size(thread), 2048u) << "the nominal size is what is reported";
    orvo_thread_free(thread);
}

TEST_F(KernelFixture, SuspendAndResume) {
    std::atomic<int> stage{0};
    OrvoThread* thread = orvo_thread_alloc_ex(
        "Sleeper", 2048,
        [](void* p) -> int32_t {
            auto* s = static_cast<std::atomic<int>*>(p);
            s->store(1);
            orvo_thread_suspend(orvo_thread_get_current_id());
            s->store(2);
            return 0;
        },
        &stage);
    orvo_thread_start(thread);
    // Waits until the thread has suspended itself. Without it the checks could look before the
    // thread got there, and the resume could come too early.
    ASSERT_TRUE(sim_clock_wait_quiescent(5000));
    EXPECT_EQ(stage.load(), 1);
    EXPECT_TRUE(orvo_thread_is_suspended(thread));
    orvo_thread_resume(thread);
    orvo_thread_join(thread);
    // The second value is stored only behind the suspend call, so it proves that the resume let
    // the thread go on.
    EXPECT_EQ(stage.load(), 2);
    orvo_thread_free(thread);
}

// process list
const OrvoThreadListItem* find_item(OrvoThreadList* list, const char* name) {
    // Returns the first item with exactly this name, or null. The pointer leads into the list, so
    // it must not be used after the list is freed.
    for(size_t i = 0; i < orvo_thread_list_size(list); i++) {
        OrvoThreadListItem* item = orvo_thread_list_get_at(list, i);
        // Items may have no name; those are passed over, since a std::string cannot be made from
        // null.
        if(item->name && std::string(item->name) == name) return item;
    }
    return nullptr;
}

// Threads that run through a frame of a given size of their host stack, then wait until released:
// the stack watermark's probes. Each returns 7.
struct StackProbe {
    const char* name;
    uint32_t stack_size;
    // With 0 the thread allocates no extra frame and uses only what its body needs.
    size_t host_bytes_used; // of the host stack
};

// Runs a set of probes for the length of a scope. Construction only allocates, start() launches
// the threads and leaves them blocked, and destruction releases, joins and frees them. Stack
// readings have to be taken between start() and the end of the scope.
class StackProbes {
public:
    explicit StackProbes(std::initializer_list<StackProbe> probes) : probes_(probes) {
        // Room for one permit per probe, because the destructor releases once for each thread
        // before it joins any.
        park_ = orvo_semaphore_alloc(static_cast<uint32_t>(probes_.size()), 0);
    }
    ~StackProbes() {
        // All permits go out before the first join. The threads share one semaphore, and any of
        // them may take any permit, so joining after a single release could wait for the wrong
        // one.
        for(size_t i = 0; i < threads_.size(); i++) orvo_semaphore_release(park_);
        for(OrvoThread* thread : threads_) {
            EXPECT_TRUE(orvo_thread_join(thread));
            EXPECT_EQ(orvo_thread_get_return_code(thread), 7);
            orvo_thread_free(thread);
        }
        orvo_semaphore_free(park_);
    }
    // Starts every probe and waits until each has come to its wait; false when one did not.
    bool start() {
        for(const StackProbe& probe : probes_) {
            OrvoThread* thread = orvo_thread_alloc_ex(
                probe.name, probe.stack_size,
                [](void* p) -> int32_t {
                    auto* self = static_cast<Started*>(p);
                    if(self->probe->host_bytes_used) {
                        // The memory belongs to the thread body and stays on its stack until the
                        // body returns, so it is still in place during the wait below.
                        volatile uint8_t* frame = static_cast<uint8_t*>(alloca(self->probe->host_bytes_used));
                        // One write in every 64 bytes is enough to leave a mark over the whole
                        // frame. Volatile keeps the compiler from dropping writes that nobody
                        // reads.
                        for(size_t i = 0; i < self->probe->host_bytes_used; i += 64) frame[i] = 0x5A;
                    }
                    orvo_semaphore_acquire(self->park, OrvoWaitForever);
                    return 7;
                },
                &started_.emplace_back(Started{&probe, park_}));
            // Probes start one after the other, each blocked before the next begins. Only a thread
            // that got that far is recorded for the destructor.
            if(!orvo_thread_start_and_wait_blocked(thread, 5000)) return false;
            threads_.push_back(thread);
        }
        return true;
    }

private:
    struct Started {
        const StackProbe* probe;
        OrvoSemaphore* park;
    };
    // Not changed after construction, because each Started points to an element in here.
    std::vector<StackProbe> probes_;
    std::deque<Started> started_; // stays in place while the threads read it
    OrvoSemaphore* park_;
    // In order of starting. Its length also tells the destructor how many permits to release.
    std::vector<OrvoThread*> threads_;
};

// The process list's watermarks of a probe that used three quarters of its host stack (at most a
// quarter of the nominal `stack_size` left, and not nothing) and of one that hardly used it.
void expect_watermarks(const char* deep_name, const char* shallow_name, uint32_t stack_size) {
    OrvoThreadList* list = orvo_thread_list_alloc();
    // A failed assertion leaves only this helper, not the test that called it.
    ASSERT_TRUE(orvo_thread_enumerate(list));
    const OrvoThreadListItem* deep = find_item(list, deep_name);
    const OrvoThreadListItem* shallow = find_item(list, shallow_name);
    ASSERT_NE(deep, nullptr);
    ASSERT_NE(shallow, nullptr);
    // For a nominal size of 2048 the deep probe may have at most 512 bytes left but more than 0,
    // and the shallow one must have between 1536 and 2048.
    EXPECT_LE(deep->stack_min_free, stack_size / 4);
    EXPECT_GT(deep->stack_min_free, 0u);
    EXPECT_GE(shallow->stack_min_free, stack_size / 4 * 3);
    EXPECT_LE(shallow->stack_min_free, stack_size);
    orvo_thread_list_free(list);
}

// The stack watermark follows what the thread really used: a thread that runs through a deep
// frame reports less never-used stack than one that hardly uses its stack, both in nominal bytes.
TEST_F(KernelFixture, StackWatermarkFollowsTheDeepestUse) {
    // The host stack of a 2048-byte thread: 64 KiB, or 4 MiB where the sanitizers keep their state
    // on it
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr size_t kHostStack = 4 * 1024 * 1024;
#else
    constexpr size_t kHostStack = 64 * 1024;
#endif
    // With 64 KiB behind 2048 nominal bytes, one nominal byte stands for 32 of the host. The deep
    // frame of 48 KiB thus counts as 1536 and leaves at most 512.
    StackProbes probes({{"Shallow", 2048, 0}, {"Deep", 2048, kHostStack / 4 * 3}});
    ASSERT_TRUE(probes.start());
    expect_watermarks("Deep", "Shallow", 2048);
}

// Host threads made ahead of their tasks: a thread of one of the prestarted stack sizes runs on a
// waiting one (which then carries its name), another size gets a new one; both run, block, end and
// are joined as usual, and the watermark of a thread on a prestarted stack follows its use.
size_t host_threads_named(const std::string& wanted) {
    // Counts the threads of this process by the name in their comm entry. If the directory cannot
    // be opened, ec takes the error and the result is 0. A thread that ends during the walk fails
    // the read and is not counted.
    size_t n = 0;
    std::error_code ec;
    for(const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream in(task.path() / "comm");
        std::string name;
        if(std::getline(in, name) && name == wanted) n++;
    }
    return n;
}

// Polls about once a millisecond. The condition is evaluated once more after the loop, so a state
// reached just at the deadline still counts.
bool within_five_seconds(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while(!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

TEST_F(KernelFixture, ThreadsRunOnHostThreadsMadeAheadOfThem) {
    // A stack size no other thread here uses: 96 KiB of host stack (4 MiB under the sanitizers)
    constexpr uint32_t kPooled = 6144;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr size_t kHostStack = 4 * 1024 * 1024;
    // With a single host stack size the 5120-byte thread fits a waiting thread too, so it takes
    // the third one instead of getting a new one.
    constexpr size_t kFreshTakesOne = 1; // every host stack has the one size there
#else
    // 6144 * 16 = 98304 bytes, the 96 KiB named above; the deep probe runs through 72 KiB of it.
    constexpr size_t kHostStack = kPooled * 16;
    constexpr size_t kFreshTakesOne = 0;
#endif
    // Idle host threads may be left from earlier, so the counts below are taken relative to this
    // number.
    const size_t before = host_threads_named("HostPool");
    const uint32_t sizes[] = {kPooled, kPooled, kPooled};
    orvo_thread_prestart_host_threads(sizes, 3);
    // The host threads take some time to appear under their waiting name. Starting probes before
    // that would make the count after the start meaningless.
    ASSERT_TRUE(within_five_seconds([&] { return host_threads_named("HostPool") == before + 3; }));
    {
        // Two probes have the prestarted size and the third, with 5120, has none waiting for it
        // where sizes differ.
        StackProbes probes(
            {{"PooledDeep", kPooled, kHostStack / 4 * 3}, {"PooledShallow", kPooled, 0}, {"Fresh", 5120, 0}});
        ASSERT_TRUE(probes.start());
        // Two of the three waiting threads were taken (the third as well where all host stacks have
        // one size), and they carry their tasks' names
        EXPECT_EQ(host_threads_named("HostPool"), before + 1 - kFreshTakesOne);
        for(const char* name : {"PooledDeep", "PooledShallow", "Fresh"})
            EXPECT_EQ(host_threads_named(name), 1u) << name;

        // Read inside this scope, while the probes are still blocked; at its end they are released
        // and joined.
        expect_watermarks("PooledDeep", "PooledShallow", kPooled);
    }
    // The host threads ended with their tasks
    EXPECT_TRUE(within_five_seconds([] { return host_threads_named("PooledDeep") + host_threads_named("Fresh") == 0; }));
}

// A launcher that knows its next thread tells the kernel ahead: the waiting host thread that thread
// will take watches for it awake for a moment. Whether the thread comes while it watches or only
// after it went back to sleep, the thread runs on it; an expectation no waiting thread matches does
// nothing.
TEST_F(KernelFixture, ExpectedThreadsRunOnTheirHostThreadWhetherTheyComeSoonOrLate) {
    // A stack size no other thread here uses (all host stacks have one size under the sanitizers)
    constexpr uint32_t kPooled = 7168;
    // Baseline for both counts: three more once the host threads wait, and this number again after
    // all three were taken.
    const size_t before = host_threads_named("HostPool");
    const uint32_t sizes[] = {kPooled, kPooled, kPooled};
    orvo_thread_prestart_host_threads(sizes, 3);
    ASSERT_TRUE(within_five_seconds([&] { return host_threads_named("HostPool") == before + 3; }));
    // Must use up none of the waiting threads, otherwise the last of the three cases would have to
    // run on a new one.
    orvo_thread_expect_start(3584); // no waiting thread has this size

    // One permit for each of the three cases.
    OrvoSemaphore* gate = orvo_semaphore_alloc(3, 0);
    auto body = [](void* p) -> int32_t {
        orvo_semaphore_acquire(static_cast<OrvoSemaphore*>(p), OrvoWaitForever);
        return 0;
    };
    struct Case {
        const char* name;
        std::chrono::microseconds after_expectation;
    };
    // at once (before the waiting thread is awake), while it watches, after it slept again
    const Case cases[] = {{"AtOnce", std::chrono::microseconds(0)},
                          {"WhileWatched", std::chrono::microseconds(500)},
                          {"Late", std::chrono::microseconds(20000)}};
    std::vector<OrvoThread*> threads;
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        orvo_thread_expect_start(kPooled);
        // Decides which situation the start meets. The pauses are 0, 500 and 20000 microseconds
        // after the announcement.
        std::this_thread::sleep_for(c.after_expectation);
        OrvoThread* thread = orvo_thread_alloc_ex(c.name, kPooled, body, gate);
        orvo_thread_set_priority(thread, OrvoThreadPriorityHigh);
        threads.push_back(thread);
        // The thread stays blocked at the gate while the other cases run. Each case therefore
        // needs a waiting host thread of its own and cannot reuse that of a finished one.
        EXPECT_TRUE(orvo_thread_start_and_wait_blocked(thread, 5000));
        EXPECT_EQ(host_threads_named(c.name), 1u);
    }
    // Three were added and three threads started, so the count is back at the baseline. A start
    // that missed its waiting thread would leave one over.
    EXPECT_EQ(host_threads_named("HostPool"), before) << "all ran on the waiting threads";
    for(size_t i = 0; i < threads.size(); i++) orvo_semaphore_release(gate);
    for(OrvoThread* thread : threads) {
        EXPECT_TRUE(orvo_thread_join(thread));
        orvo_thread_free(thread);
    }
    orvo_semaphore_free(gate);
}

TEST_F(KernelFixture, ProcessListFollowsTheTasks) {
    OrvoSemaphore* gate = orvo_semaphore_alloc(1, 0);
    OrvoThread* thread = orvo_thread_alloc_ex(
        "Listed", 3072,
        [](void* p) -> int32_t {
            // Volatile keeps the loop from being removed. It gives the thread real running time,
            // so the 0 in the first enumeration does not come from a thread that never ran.
            volatile uint64_t spin = 0;
            for(int i = 0; i < 2000000; i++) spin = spin + i;
            orvo_semaphore_acquire(static_cast<OrvoSemaphore*>(p), OrvoWaitForever);
            return 0;
        },
        gate);
    orvo_thread_set_appid(thread, "lister");
    orvo_thread_set_priority(thread, OrvoThreadPriorityHigh);
    ASSERT_TRUE(orvo_thread_start_and_wait_blocked(thread, 5000));

    OrvoThreadList* list = orvo_thread_list_alloc();
    ASSERT_TRUE(orvo_thread_enumerate(list));
    // A share needs an earlier reading to compare with. The first enumeration has none, so every
    // item reports 0 however much its thread has run.
    for(size_t i = 0; i < orvo_thread_list_size(list); i++) {
        EXPECT_EQ(orvo_thread_list_get_at(list, i)->cpu, 0.0f) << "first enumeration";
    }
    const OrvoThreadListItem* item = find_item(list, "Listed");
    ASSERT_NE(item, nullptr);
    EXPECT_STREQ(item->app_id, "lister");
    EXPECT_EQ(item->priority, OrvoThreadPriorityHigh);
    EXPECT_EQ(item->stack_size, 3072u);
    EXPECT_LE(item->stack_min_free, 3072u);
    EXPECT_STREQ(item->state, "Blocked");
    EXPECT_EQ(item->heap, 0u) << "untraced";
    // Tasks that the test did not create, the timer service, the idle task and Init, have to be in
    // the list as well, with their own sizes.
    const OrvoThreadListItem* timers = find_item(list, "TimersSrv");
    ASSERT_NE(timers, nullptr);
    EXPECT_EQ(timers->priority, 2);
    EXPECT_EQ(timers->stack_size, 1024u);
    EXPECT_STREQ(timers->app_id, "system");
    const OrvoThreadListItem* idle = find_item(list, "IDLE");
    ASSERT_NE(idle, nullptr);
    EXPECT_EQ(idle->stack_size, 512u);
    EXPECT_NE(find_item(list, "Init"), nullptr);
    // Valid positions end at size - 1; the size itself is refused instead of returning null.
    EXPECT_DEATH(orvo_thread_list_get_at(list, orvo_thread_list_size(list)), "orvo_check failed");

    // after the thread ends its item is dropped
    orvo_semaphore_release(gate);
    orvo_thread_join(thread);
    // Fills the same list a second time. The item found earlier must not be used after this, since
    // ended threads are dropped.
    ASSERT_TRUE(orvo_thread_enumerate(list));
    EXPECT_EQ(find_item(list, "Listed"), nullptr);
    EXPECT_GE(orvo_thread_list_get_isr_time(list), 0.0f);
    orvo_thread_list_free(list);
    orvo_thread_free(thread);
    orvo_semaphore_free(gate);
}

TEST_F(KernelFixture, CpuShareBetweenEnumerations) {
    std::atomic<bool> stop{false};
    OrvoThread* busy = orvo_thread_alloc_ex(
        "Busy", 2048,
        [](void* p) -> int32_t {
            auto* s = static_cast<std::atomic<bool>*>(p);
            // Spins without a blocking call, so the thread uses processor time in every interval
            // that is measured.
            while(!s->load()) {}
            return 0;
        },
        &stop);
    OrvoSemaphore* gate = orvo_semaphore_alloc(1, 0);
    OrvoThread* idle = orvo_thread_alloc_ex(
        "Waiting", 2048,
        [](void* p) -> int32_t {
            orvo_semaphore_acquire(static_cast<OrvoSemaphore*>(p), OrvoWaitForever);
            return 0;
        },
        gate);
    orvo_thread_start(busy);
    // The waiting thread must be blocked before the first reading. Running time from its start
    // would otherwise fall into an interval and spoil the exact 0 expected below.
    ASSERT_TRUE(orvo_thread_start_and_wait_blocked(idle, 5000));
    OrvoThreadList* list = orvo_thread_list_alloc();
    // Sets the starting point for the shares; its own values are not looked at.
    orvo_thread_enumerate(list);
    for(int i = 0; i < 2; i++) {
        // Gives the busy thread 30 ms to run between two readings. The values checked afterwards
        // belong to the last enumeration.
        usleep(30000);
        orvo_thread_enumerate(list);
    }
    // Looked up only after the last enumeration, so the pointer belongs to the current contents of
    // the list.
    const OrvoThreadListItem* item = find_item(list, "Busy");
    ASSERT_NE(item, nullptr);
    EXPECT_GT(item->cpu, 0.0f) << "spinning all the time";
    EXPECT_LE(item->cpu, 200.0f);
    const OrvoThreadListItem* waiting = find_item(list, "Waiting");
    ASSERT_NE(waiting, nullptr);
    EXPECT_EQ(waiting->cpu, 0.0f) << "blocked all the time";
    // The busy thread ends through the flag it polls, the waiting one through the gate. Both have
    // to be told before the joins, or these would wait for ever.
    stop = true;
    orvo_semaphore_release(gate);
    orvo_thread_join(busy);
    orvo_thread_join(idle);
    orvo_thread_list_free(list);
    orvo_thread_free(busy);
    orvo_thread_free(idle);
    orvo_semaphore_free(gate);
}

} // namespace
