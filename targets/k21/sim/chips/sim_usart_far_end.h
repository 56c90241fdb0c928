// For tests that play a port's far end: bytes fed in as a wire brings them.
#pragma once

#include "sim_usart.h"

#include <chrono>
#include <string>
#include <thread>

// Feeds `text` into the port a byte at a time while its receiver has room (the line's own rate is far
// slower than the receive interrupt that empties the FIFO, which a feed as fast as the host can go
// would outrun: an overrun loses bytes for good). Waits up to `bound` for a receiver that is off or
// full; the number of bytes taken.
inline size_t sim_usart_feed_at_line_pace(uint32_t port, const std::string& text,
                                          std::chrono::milliseconds bound = std::chrono::seconds(2)) {
    size_t taken = 0;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while(taken < text.size() && std::chrono::steady_clock::now() < deadline) {
        const size_t n = sim_usart_rx_ready(port)
                             ? sim_usart_feed(port, reinterpret_cast<const uint8_t*>(text.data()) + taken, 1)
                             : 0;
        taken += n;
        if(n == 0) std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    return taken;
}
