// Test helpers for code running on an event loop: a thread that owns a loop, a shared call log and
// virtual-clock set-up. Private to tests.
#pragma once

#include "check.h"
#include "event_loop.h"
#include "kernel.h"
#include "sim_clock.h"
#include "sim_kernel.h"
#include "thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace orvo::test {

/** Crash reports go to stderr in tests so that death tests can match the message. */
inline void crash_output_to_stderr(const char* data, size_t size) {
    ssize_t written = ::write(2, data, size);
    (void)written;
}

/** Starts the kernel layer for a test on the virtual clock. */
inline void start_kernel_virtual() {
    orvo_crash_set_output(crash_output_to_stderr);
    sim_kernel_start_for_tests();
    sim_clock_set_virtual(true);
}

/** Waits until every firmware thread is blocked. */
inline void settle() {
    ASSERT_TRUE(sim_clock_wait_quiescent(5000));
}

/** Moves the virtual clock on and lets every thread run to its next wait. */
inline void advance(uint32_t ms) {
    ASSERT_TRUE(sim_clock_advance(ms));
    settle();
}

/** Waits (in host time, polling) until the thread is Stopped. */
inline void wait_stopped(OrvoThread* thread) {
    for(int i = 0; i < 10000 && orvo_thread_get_state(thread) != OrvoThreadStateStopped; i++) {
        sim_clock_wait_quiescent(50);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(orvo_thread_get_state(thread), OrvoThreadStateStopped);
}

/** Thread-safe list of what callbacks did, in order. */
class CallLog {
public:
    void add(std::string entry) {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    std::vector<std::string> entries() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

/** A firmware thread running one call, so kernel waits happen where the firmware's would; done()
 * once it has returned; the destructor joins it. `appid` (may be NULL) sets the thread's
 * application id (its "/data" folder). */
class Call {
public:
    explicit Call(std::function<void()> body, const char* name = "TestCall", uint32_t stack = 32 * 1024,
                  const char* appid = nullptr)
        : body_(std::move(body)) {
        thread_ = orvo_thread_alloc_ex(name, stack, run, this);
        if(appid) orvo_thread_set_appid(thread_, appid);
        orvo_thread_start(thread_);
    }
    ~Call() {
        orvo_thread_join(thread_);
        orvo_thread_free(thread_);
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    bool done() const {
        return done_;
    }

private:
    static int32_t run(void* context) {
        auto* self = static_cast<Call*>(context);
        self->body_();
        self->done_ = true;
        return 0;
    }
    std::function<void()> body_;
    std::atomic<bool> done_{false};
    OrvoThread* thread_ = nullptr;
};

/** A thread that allocates a loop, runs `setup` on it, runs the loop until stopped (`runs` times, with
 * `between` called between runs), then runs `teardown` and frees the loop. */
class LoopThread {
public:
    using Step = std::function<void(OrvoEventLoop*)>;

    explicit LoopThread(Step setup, Step teardown = {}, const char* name = "LoopTest")
        : setup_(std::move(setup)), teardown_(std::move(teardown)) {
        thread_ = orvo_thread_alloc_ex(name, 4096, &LoopThread::body, this);
    }

    ~LoopThread() {
        if(thread_) {
            if(orvo_thread_get_state(thread_) != OrvoThreadStateStopped) {
                stop_and_join();
            }
            orvo_thread_free(thread_);
        }
    }

    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;

    /** Runs the loop this many times in a row before tearing down. */
    void set_runs(int runs, Step between = {}) {
        runs_ = runs;
        between_ = std::move(between);
    }

    /** Starts the thread and waits until its loop first blocks. */
    void start() {
        ASSERT_TRUE(orvo_thread_start_and_wait_blocked(thread_, 5000));
        settle();
    }

    void stop_and_join() {
        if(loop_) orvo_event_loop_stop(loop_);
        wait_stopped(thread_);
    }

    void join() {
        wait_stopped(thread_);
    }

    OrvoEventLoop* loop() const {
        return loop_;
    }
    OrvoThread* thread() const {
        return thread_;
    }

private:
    static int32_t body(void* context) {
        auto* self = static_cast<LoopThread*>(context);
        OrvoEventLoop* loop = orvo_event_loop_alloc();
        self->loop_ = loop;
        if(self->setup_) self->setup_(loop);
        for(int run = 0; run < self->runs_; run++) {
            if(run > 0 && self->between_) self->between_(loop);
            orvo_event_loop_run(loop);
        }
        if(self->teardown_) self->teardown_(loop);
        orvo_event_loop_free(loop);
        return 0;
    }

    Step setup_;
    Step teardown_;
    Step between_;
    int runs_ = 1;
    OrvoThread* thread_ = nullptr;
    OrvoEventLoop* volatile loop_ = nullptr;
};

} // namespace orvo::test
