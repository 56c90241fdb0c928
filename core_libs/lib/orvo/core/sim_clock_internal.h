// Private to the kernel layer: conversions between the one clock and host time.
#pragma once

#include <chrono>
#include <cstdint>

namespace orvo::kernel {

/** Host time point at which the clock reads `clock_us` (real mode only). */
std::chrono::steady_clock::time_point clock_to_host(uint64_t clock_us);

/** Host monotonic nanoseconds. */
uint64_t host_now_ns();

} // namespace orvo::kernel
