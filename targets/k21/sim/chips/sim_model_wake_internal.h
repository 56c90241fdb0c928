// Private to the chip models: the wake-up of a model's host thread. The thread sleeps until its next
// event or until a register write (or a switch of mode) kicks it. Keep one for the life of the
// program (allocate it and never free it): the thread may still wait on it while the program exits.
//
// The count of kicks is itself the futex word the thread sleeps on: a timed-out sleep costs one
// system call, and a kick costs none while the thread is awake.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <ctime>

class SimModelWake {
public:
    // Wakes the waiting thread (any thread, no lock of the model held).
    void kick() {
        // Sequentially consistent on both sides: either the sleeper sees the new count (and does
        // not sleep) or this sees the sleeper (and wakes it).
        count_.fetch_add(1);
        if(sleepers_.load() != 0) syscall(SYS_futex, &count_, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    }
    // Waits until a kick after `seen` (a count this returned before) or until `timeout` has
    // passed; returns the count of kicks so far.
    uint64_t wait_for(uint64_t seen, std::chrono::microseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
        struct timespec at;
        at.tv_sec = static_cast<time_t>(ns / 1000000000);
        at.tv_nsec = static_cast<long>(ns % 1000000000);
        return sleep(seen, &at, deadline);
    }
    // As wait_for, without a time limit.
    uint64_t wait(uint64_t seen) {
        return sleep(seen, nullptr, std::chrono::steady_clock::time_point::max());
    }

private:
    uint64_t sleep(uint64_t seen, const struct timespec* at, std::chrono::steady_clock::time_point deadline) {
        for(;;) {
            sleepers_.fetch_add(1);
            const uint32_t count = count_.load();
            if(count != static_cast<uint32_t>(seen)) {
                sleepers_.fetch_sub(1);
                return count;
            }
            // steady_clock is CLOCK_MONOTONIC, the clock of an absolute FUTEX_WAIT_BITSET deadline.
            syscall(SYS_futex, &count_, FUTEX_WAIT_BITSET_PRIVATE, count, at, nullptr, FUTEX_BITSET_MATCH_ANY);
            sleepers_.fetch_sub(1);
            if(at && std::chrono::steady_clock::now() >= deadline) return count_.load();
        }
    }

    std::atomic<uint32_t> count_{0};
    std::atomic<uint32_t> sleepers_{0};
};
