// Helpers for tests of the kernel layer.
#pragma once

#include <core/core.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace orvo::test {

/** Crash reports go to stderr in tests, where death tests read them. */
inline void crash_output_to_stderr(const char* data, size_t size) {
    while(size > 0) {
        ssize_t n = write(STDERR_FILENO, data, size);
        if(n <= 0) return;
        data += n;
        size -= (size_t)n;
    }
}

/** Starts the kernel once per process, with a reaper; crash reports to stderr. */
class KernelFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        orvo_crash_set_output(crash_output_to_stderr);
        sim_kernel_start_for_tests();
    }
    void TearDown() override {
        if(sim_clock_is_virtual()) sim_clock_set_virtual(false);
    }
};

/** As KernelFixture, in virtual time. */
class VirtualTimeFixture : public KernelFixture {
protected:
    void SetUp() override {
        sim_clock_set_virtual(true);
    }
};

/** Runs `body` in an OrvoThread of the given name and waits for its end; returns its return value. */
inline int32_t run_in_thread(const char* name, std::function<int32_t()> body, uint32_t stack_size = 4096) {
    OrvoThread* thread = orvo_thread_alloc_ex(
        name, stack_size, [](void* ctx) -> int32_t { return (*static_cast<std::function<int32_t()>*>(ctx))(); }, &body);
    orvo_thread_start(thread);
    orvo_thread_join(thread);
    int32_t ret = orvo_thread_get_return_code(thread);
    orvo_thread_free(thread);
    return ret;
}

inline void run_in_thread(const char* name, std::function<void()> body) {
    run_in_thread(name, std::function<int32_t()>([&]() -> int32_t {
                      body();
                      return 0;
                  }));
}

inline void run_in_thread(std::function<void()> body) {
    run_in_thread("Test", std::move(body));
}

/** Records link signals of kernel objects (replaces the event loop's notification in tests). */
struct LinkRecord {
    OrvoEventLoopLink* link;
    OrvoEventLoopEvent event;
};

} // namespace orvo::test
