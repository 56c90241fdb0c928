// Hardware layer: start-up of the board.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// First stage: clocks, buses, core and the modules needed before the kernel starts.
void orvo_hal_init_early(void);

// Second stage: the modules that need the kernel (interrupts, NVM, RTC, RNG, ...).
void orvo_hal_init(void);

#ifdef __cplusplus
}
#endif
