// Processor core: cycle counter, reset, jumps to other images, debug in low-power modes.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    OrvoHalCortexJumpDFU = 0, /**< the chip's system boot loader at 0x0BF90000 */
    OrvoHalCortexJumpSRAM = 1, /**< 0x20000000 */
    OrvoHalCortexJumpFlash = 2, /**< 0x08000000 */
} OrvoHalCortexJumpType;

/** Trace and debug monitor on, cycle counter from 0, flash prefetch, direct-mapped instruction cache. */
void orvo_hal_cortex_init_early(void);

uint32_t orvo_hal_cpu_get_cycle_count(void);
/** Core clock / 1,000,000. */
uint32_t orvo_hal_cpu_get_cycles_per_us(void);

/** Requests a system reset; never returns. */
[[noreturn]] void orvo_hal_cortex_system_reset(void);

uint32_t orvo_hal_cortex_resolve_jump_address(OrvoHalCortexJumpType type);
/** Hands the chip to the image at the jump target; crashes with "Jump failed" should it return. */
void orvo_hal_cortex_jump(OrvoHalCortexJumpType type);
/** Main stack, privileged, no base priority; branches to the image whose vector table is at address. */
void orvo_hal_cortex_switch(uint32_t vector_table_address);

/** Keep / stop keeping the debugger connected in Stop and Standby. */
void orvo_hal_debug_enable(void);
void orvo_hal_debug_disable(void);

/** Copies an image to the first byte of SRAM (interrupts masked while it copies); the copy may
 * overlap the source. A jump to OrvoHalCortexJumpSRAM then runs it. */
void orvo_hal_cortex_load_sram(const void* image, size_t size);

#ifdef __cplusplus
}
#endif
