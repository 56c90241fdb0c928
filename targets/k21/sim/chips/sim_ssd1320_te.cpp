#include "sim_ssd1320_te.h"

#include <core/sim_clock.h>
#include <sim_board.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "sim_model_wake_internal.h"

namespace {
std::atomic<bool> running{false};
std::atomic<uint32_t> period{SIM_SSD1320_TE_PERIOD_US};
std::atomic<uint32_t> edges{0};
std::once_flag started;
// Wakes the edge thread when the edges are switched on or off or their period changes.
SimModelWake& wake_state() {
    static SimModelWake* w = new SimModelWake(); // never freed: see SimModelWake
    return *w;
}

// Longest sleep while no edges are due: the clock may come back from virtual time meanwhile.
constexpr auto kIdleCheck = std::chrono::milliseconds(250);

void edge_thread() {
    pthread_setname_np(pthread_self(), "SimOledTE");
    uint64_t next = sim_clock_now_us() + period;
    uint64_t seen = 0;
    for(;;) {
        const bool active = running && !sim_clock_is_virtual();
        const uint64_t before = sim_clock_now_us();
        uint64_t count = seen;
        if(active && before < next) {
            // Sleep until the edge is due, not in short steps.
            count = wake_state().wait_for(seen, std::chrono::microseconds(next - before));
        } else if(!active) {
            count = wake_state().wait_for(seen, kIdleCheck);
        }
        if(count != seen) {
            seen = count;
            next = sim_clock_now_us() + period;
            continue;
        }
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
}
} // namespace

void sim_ssd1320_tearing_edge() {
    sim_gpio_drive(SIM_SSD1320_TE_PORT, SIM_SSD1320_TE_PIN, true);
    sim_gpio_drive(SIM_SSD1320_TE_PORT, SIM_SSD1320_TE_PIN, false);
    edges++;
}

void sim_ssd1320_set_tearing_realtime(bool on, uint32_t period_us) {
    period = period_us ? period_us : SIM_SSD1320_TE_PERIOD_US;
    running = on;
    wake_state().kick();
    if(!on) return;
    std::call_once(started, [] { std::thread(edge_thread).detach(); });
}

uint32_t sim_ssd1320_tearing_edges() {
    return edges;
}
