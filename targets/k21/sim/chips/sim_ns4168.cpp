#include "sim_ns4168.h"

#include <core/sim_clock.h>
#include <sim_board.h>

#include <atomic>

namespace {

constexpr uint32_t kPort = 7, kPin = 3; // PH3

// Written in the port hook (board lock held), read anywhere
std::atomic<bool> high{false};
std::atomic<uint64_t> rose_us{0}; // last rising edge
std::atomic<uint64_t> fell_us{0}; // last falling edge
std::atomic<uint32_t> pulses{0};
std::atomic<uint32_t> power_ups{0};

void on_port(uint32_t port, void*) {
    const bool level = sim_gpio_level(port, kPin);
    if(level == high.load()) return;
    const uint64_t now = sim_clock_now_us();
    high = level;
    if(!level) {
        fell_us = now;
        return;
    }
    // A short low phase is one more pulse of the train; a long one was a power-down
    if(pulses.load() != 0 && now - fell_us.load() < SIM_NS4168_PULSE_GAP_US) {
        pulses++;
    } else {
        pulses = 1;
        power_ups++;
    }
    rose_us = now;
}

} // namespace

void sim_ns4168_attach() {
    high = false;
    pulses = 0;
    sim_gpio_set_port_hook(kPort, on_port, nullptr);
    on_port(kPort, nullptr);
}

SimNs4168State sim_ns4168_state() {
    // The pin is the truth (a board reset clears it without an edge)
    if(sim_gpio_level(kPort, kPin) != high.load()) on_port(kPort, nullptr);
    const uint64_t now = sim_clock_now_us();
    if(!high.load()) {
        // A low phase counts as a power-down once it is longer than a pulse gap
        if(pulses.load() != 0 && now - fell_us.load() >= SIM_NS4168_PULSE_GAP_US) pulses = 0;
        return SimNs4168State::Off;
    }
    return now - rose_us.load() >= SIM_NS4168_SETTLE_US ? SimNs4168State::On : SimNs4168State::Settling;
}

uint32_t sim_ns4168_pulses() {
    (void)sim_ns4168_state();
    return pulses.load();
}

uint32_t sim_ns4168_power_ups() {
    return power_ups.load();
}
