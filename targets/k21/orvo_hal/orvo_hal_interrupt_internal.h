// Interrupt lines served straight from their vector, outside the dispatch table. Private to the
// hardware layer (its timer module installs TIM5's handler through it).
#pragma once

#include <stdint.h>

/** Installs `handler` on the vector of NVIC line `line` and enables the line at `nvic_priority`
 * (0 most urgent); NULL disables the line and removes the handler. */
void orvo_hal_interrupt_set_line_handler(uint32_t line, void (*handler)(void), uint8_t nvic_priority);
