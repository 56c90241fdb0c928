// Private to the chip models: the wake-up of a model's host thread. The thread sleeps until its next
// event or until a register write (or a switch of mode) kicks it. Keep one for the life of the
// program (allocate it and never free it): the thread may still wait on it while the program exits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class SimModelWake {
public:
    // Wakes the waiting thread (any thread, no lock of the model held).
    void kick() {
        {
            std::lock_guard<std::mutex> g(lock_);
            count_++;
        }
        cv_.notify_all();
    }
    // Waits until a kick after `seen` (a count this returned before) or until `timeout` has
    // passed; returns the count of kicks so far.
    uint64_t wait_for(uint64_t seen, std::chrono::microseconds timeout) {
        std::unique_lock<std::mutex> g(lock_);
        cv_.wait_for(g, timeout, [&] { return count_ != seen; });
        return count_;
    }
    // As wait_for, without a time limit.
    uint64_t wait(uint64_t seen) {
        std::unique_lock<std::mutex> g(lock_);
        cv_.wait(g, [&] { return count_ != seen; });
        return count_;
    }

private:
    std::mutex lock_;
    std::condition_variable cv_;
    uint64_t count_ = 0;
};
