#include "sim_ssd1320_te.h"

#include <core/sim_clock.h>
#include <sim_board.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {
std::atomic<bool> running{false};
std::atomic<uint32_t> period{SIM_SSD1320_TE_PERIOD_US};
std::atomic<uint32_t> edges{0};
std::once_flag started;
} // namespace

void sim_ssd1320_tearing_edge() {
    sim_gpio_drive(SIM_SSD1320_TE_PORT, SIM_SSD1320_TE_PIN, true);
    sim_gpio_drive(SIM_SSD1320_TE_PORT, SIM_SSD1320_TE_PIN, false);
    edges++;
}

void sim_ssd1320_set_tearing_realtime(bool on, uint32_t period_us) {
    period = period_us ? period_us : SIM_SSD1320_TE_PERIOD_US;
    running = on;
    if(!on) return;
    std::call_once(started, [] {
        std::thread([] {
            uint64_t next = sim_clock_now_us() + period;
            for(;;) {
                std::this_thread::sleep_for(std::chrono::microseconds(1000));
                if(!running || sim_clock_is_virtual()) {
                    next = sim_clock_now_us() + period;
                    continue;
                }
                const uint64_t now = sim_clock_now_us();
                if(now < next) continue;
                sim_ssd1320_tearing_edge();
                next += period;
                if(next <= now) next = now + period; // fell behind: no burst of edges
            }
        }).detach();
    });
}

uint32_t sim_ssd1320_tearing_edges() {
    return edges;
}
