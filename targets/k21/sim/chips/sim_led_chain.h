// Board model: the front matrix (72 x 16 RGB LEDs): the chain of three LED driver chips fed by
// OCTOSPI1 (data on D0, latch enable on D1) and the 595-type row-scan chain fed by SPI2.
#pragma once

#include <cstdint>

#define SIM_LED_CHAIN_WIDTH 72u
#define SIM_LED_CHAIN_HEIGHT 16u

// The picture the matrix shows now, decoded from what the chips were sent, as 8-bit R, G, B per
// pixel (row y, column x). Black while the display supply is off, the chips are not operating or
// the row scan is off. Thread-safe. Returns false when nothing has been shown yet (the picture is
// then all black).
bool sim_led_chain_picture(uint8_t rgb[SIM_LED_CHAIN_HEIGHT][SIM_LED_CHAIN_WIDTH][3]);
