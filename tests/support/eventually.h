// Tests: polls a condition in host time, with a bound, for what other threads finish on their own.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace quilbex_test {

/** Polls every millisecond until done() holds; false once `limit` has passed. */
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while(!done()) {
        if(std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace quilbex_test
