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

// The panel's edges are worth a wake-up only while their interrupt is unmasked: the driver drops
// an edge seen while masked (it clears the pending bits as it masks the line), so a masked line
// costs nothing and the edges go on, on their grid, once it is unmasked.
bool edge_line_unmasked() {
    return (sim_reg_read(SIM_EXTI_IMR1) & (1u << SIM_SSD1320_TE_PIN)) != 0;
}

void mask_changed(uint32_t imr, void* context) {
    (void)context;
    static std::atomic<bool> was_unmasked{false};
    const bool unmasked = (imr & (1u << SIM_SSD1320_TE_PIN)) != 0;
    if(was_unmasked.exchange(unmasked) != unmasked) wake_state().kick();
}

// The first point of the edges' grid after `now`.
uint64_t next_on_grid(uint64_t next, uint64_t now) {
    return next > now ? next : next + ((now - next) / period + 1) * period;
}

void edge_thread() {
    pthread_setname_np(pthread_self(), "SimOledTE");
    uint64_t next = sim_clock_now_us() + period;
    uint64_t seen = 0;
    for(;;) {
        const uint64_t now = sim_clock_now_us();
        if(!running || sim_clock_is_virtual() || !edge_line_unmasked()) {
            // Each of the three kicks the thread when it changes.
            seen = wake_state().wait(seen);
            next = next_on_grid(next, sim_clock_now_us());
            continue;
        }
        if(now < next) {
            // Sleep until the edge is due, not in short steps; a kick looks again.
            seen = wake_state().wait_for(seen, std::chrono::microseconds(next - now));
            continue;
        }
        sim_ssd1320_tearing_edge();
        next = next_on_grid(next + period, now); // fell behind: no burst of edges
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
    std::call_once(started, [] {
        sim_exti_set_mask_hook(mask_changed, nullptr);
        sim_clock_add_change_hook([](void*) { wake_state().kick(); }, nullptr);
        std::thread(edge_thread).detach();
    });
}

uint32_t sim_ssd1320_tearing_edges() {
    return edges;
}
