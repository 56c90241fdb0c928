// Board model: the OLED controller's tearing-effect output (FR, PC5): one rising edge at the start
// of each panel refresh.
#pragma once

#include <cstdint>

#define SIM_SSD1320_TE_PORT 2u // GPIOC
#define SIM_SSD1320_TE_PIN 5u
#define SIM_SSD1320_TE_PERIOD_US 16667u // about 60 refreshes a second

// One refresh now: FR goes high (the edge the firmware waits for), then low again.
void sim_ssd1320_tearing_edge();
// Edges every `period_us` of the one clock in real time, from a host thread (started once). On
// virtual time no edges come by themselves: tests call sim_ssd1320_tearing_edge.
void sim_ssd1320_set_tearing_realtime(bool on, uint32_t period_us = SIM_SSD1320_TE_PERIOD_US);
// Edges since start.
uint32_t sim_ssd1320_tearing_edges();
