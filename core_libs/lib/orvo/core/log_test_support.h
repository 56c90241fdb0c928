// Test helpers for the records, publish/subscribe, state and log modules and for modules above them:
// the core runtime brought up once per test process, a log capture, and firmware threads driven from
// a test.
#pragma once

#include "kernel.h"
#include "log.h"
#include "record.h"
#include "sim_clock.h"
#include "sim_kernel.h"
#include "thread.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace orvo_test {

// Crash reports and log lines also go to stderr, where death tests look for them.
inline void stderr_handler(const uint8_t* data, size_t size, void*) {
    while(size > 0) {
        const ssize_t n = write(STDERR_FILENO, data, size);
        if(n <= 0) return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

// Kernel with a reaper, log and record registry; once per process.
inline void runtime_init() {
    static std::once_flag once;
    std::call_once(once, [] {
        sim_kernel_start_for_tests();
        orvo_log_init();
        orvo_record_init();
        orvo_log_add_handler(OrvoLogHandler{stderr_handler, nullptr});
    });
}

// Collects everything written to the log outputs while it lives.
class LogCapture {
public:
    LogCapture() {
        orvo_log_add_handler(handler());
    }
    ~LogCapture() {
        orvo_log_remove_handler(handler());
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        text_.clear();
    }
    OrvoLogHandler handler() {
        return OrvoLogHandler{&LogCapture::on_data, this};
    }

private:
    static void on_data(const uint8_t* data, size_t size, void* context) {
        auto* self = static_cast<LogCapture*>(context);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->text_.append(reinterpret_cast<const char*>(data), size);
    }
    mutable std::mutex mutex_;
    std::string text_;
};

// A firmware thread running a test's function; waits without the kernel clock, so it works on the
// virtual clock too.
class TestThread {
public:
    explicit TestThread(const char* name, std::function<void()> body, uint32_t stack_size = 4096)
        : body_(std::move(body)) {
        thread_ = orvo_thread_alloc_ex(name, stack_size, &TestThread::entry, this);
    }
    ~TestThread() {
        if(started_) wait_stopped();
        orvo_thread_free(thread_);
    }
    TestThread(const TestThread&) = delete;
    TestThread& operator=(const TestThread&) = delete;

    // Priority of the thread (before it starts).
    void set_priority(OrvoThreadPriority priority) {
        orvo_thread_set_priority(thread_, priority);
    }
    // Starts the thread and returns once it has first blocked or ended.
    void start() {
        started_ = true;
        orvo_thread_start_and_wait_blocked(thread_, 10000);
    }
    // Starts the thread without waiting: for bodies that spin instead of blocking.
    void start_spinning() {
        started_ = true;
        orvo_thread_start(thread_);
    }
    // True once the body has returned.
    bool done() const {
        return done_.load();
    }
    // Waits (host time, bounded) until the body returned; false on the bound.
    bool wait_done(int host_ms = 10000) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(host_ms);
        while(!done_.load()) {
            if(std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }
    bool wait_stopped(int host_ms = 10000) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(host_ms);
        while(orvo_thread_get_state(thread_) != OrvoThreadStateStopped) {
            if(std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }
    OrvoThread* get() const {
        return thread_;
    }

private:
    static int32_t entry(void* context) {
        auto* self = static_cast<TestThread*>(context);
        self->body_();
        self->done_.store(true);
        return 0;
    }
    std::function<void()> body_;
    OrvoThread* thread_ = nullptr;
    std::atomic<bool> done_{false};
    bool started_ = false;
};

// Runs `body` in a firmware thread and waits for it.
inline void run_in_thread(const char* name, std::function<void()> body,
                          OrvoThreadPriority priority = OrvoThreadPriorityNormal) {
    TestThread thread(name, std::move(body));
    thread.set_priority(priority);
    thread.start();
    thread.wait_done();
}

// Every firmware thread blocked: what a test checks before it asserts that a wait has not ended.
inline bool settle() {
    return sim_clock_wait_quiescent(5000);
}

} // namespace orvo_test
