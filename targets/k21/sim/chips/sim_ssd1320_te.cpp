#include "sim_ssd1320_te.h"

#include <core/sim_clock.h>
#include <sim_board.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {
std::atomic<bool> running{false};
std::atomic<uint32_t> period{SIM_SSD1320_TE_PERIOD_US};
std::atomic<uint32_t> edges{0};
std::once_flag started;
// Wakes the edge thread when the edges are switched on or off or their period changes.
// Never destroyed: the thread may still wait on it while the program exits.
struct Wake {
    std::mutex lock;
    std::condition_variable cv;
    uint64_t count = 0;
};
Wake& wake_state() {
    static Wake* w = new Wake();
    return *w;
}

// Longest sleep while no edges are due: the clock may come back from virtual time meanwhile.
constexpr auto kIdleCheck = std::chrono::milliseconds(250);

void edge_thread() {
    pthread_setname_np(pthread_self(), "SimOledTE");
    uint64_t next = sim_clock_now_us() + period;
    uint64_t seen = 0;
    for(;;) {
        {
            Wake& w = wake_state();
            std::unique_lock<std::mutex> g(w.lock);
            const bool active = running && !sim_clock_is_virtual();
            const uint64_t now = sim_clock_now_us();
            if(active && now < next) {
                // Sleep until the edge is due, not in short steps.
                w.cv.wait_for(g, std::chrono::microseconds(next - now), [&] { return w.count != seen; });
            } else if(!active) {
                w.cv.wait_for(g, kIdleCheck, [&] { return w.count != seen; });
            }
            if(w.count != seen) {
                seen = w.count;
                next = sim_clock_now_us() + period;
                continue;
            }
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
    {
        std::lock_guard<std::mutex> g(wake_state().lock);
        wake_state().count++;
    }
    wake_state().cv.notify_all();
    if(!on) return;
    std::call_once(started, [] { std::thread(edge_thread).detach(); });
}

uint32_t sim_ssd1320_tearing_edges() {
    return edges;
}
