// Board model: the NS4168 amplifier behind the audio interface, on its control pin PH3.
//
// A rising edge on the pin powers it up; rising edges that follow a short low phase (under 1 ms)
// are the pulses that select its high-pass filter, counted from the first. It plays once the pin has
// been high for the settle time (10 ms) after the last pulse, and stops at once when the pin goes
// low for longer than a pulse gap. Until settled it lets nothing through.
#pragma once

#include <cstdint>

enum class SimNs4168State : uint8_t {
    Off = 0,
    Settling = 1, // powered, within the settle time after its last pulse
    On = 2, // plays what the audio interface sends
};

#define SIM_NS4168_SETTLE_US 10000u
#define SIM_NS4168_PULSE_GAP_US 1000u

// Starts watching the pin (idempotent); the state follows the pin from then on.
void sim_ns4168_attach();
SimNs4168State sim_ns4168_state();
// Rising edges of the last power-up's pulse train (4: the 65 Hz high-pass filter); 0 while off.
uint32_t sim_ns4168_pulses();
// Power-ups since the board started.
uint32_t sim_ns4168_power_ups();
