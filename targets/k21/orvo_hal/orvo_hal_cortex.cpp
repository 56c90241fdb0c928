/*
 * Prepares the processor core at start, offers the cycle counter as a time base, and ends the
 * running image by a reset or a jump. A jump turns its type into an address, silences interrupt
 * sources, the tick and the cache, points the vector table at the target and branches; coming back
 * from that branch is a crash.
 */
#include <sim_update_stage.h>
#include "orvo_hal_cortex.h"

#include <core/check.h>
#include <core/isr.h>
#include <sim_board.h>

#include "orvo_hal_clock.h"
#include "orvo_hal_regs_internal.h"

extern "C" void orvo_hal_cortex_init_early(void) {
    // TRCENA powers the trace unit that holds the cycle counter, so it has to come before the
    // counter is cleared and started.
    ORVO_REG_SET(SIM_DCB_DEMCR, SIM_DCB_DEMCR_TRCENA | SIM_DCB_DEMCR_MON_EN);
    ORVO_REG_WRITE(SIM_DWT_CYCCNT, 0);
    ORVO_REG_SET(SIM_DWT_CTRL, SIM_DWT_CTRL_CYCCNTENA);
    ORVO_REG_SET(SIM_FLASH_ACR, SIM_FLASH_ACR_PRFTEN);
    // Direct-mapped (one way), then on
    ORVO_REG_CLEAR(SIM_ICACHE_CR, SIM_ICACHE_CR_WAYSEL);
    ORVO_REG_SET(SIM_ICACHE_CR, SIM_ICACHE_CR_EN);
}

extern "C" uint32_t orvo_hal_cpu_get_cycle_count(void) {
    // The 32-bit count wraps after about 26.8 s at 160 MHz, so only differences between two
    // readings mean anything.
    return ORVO_REG_READ(SIM_DWT_CYCCNT);
}

extern "C" uint32_t orvo_hal_cpu_get_cycles_per_us(void) {
    return orvo_hal_clock_get_core_clock() / 1000000u;
}

extern "C" void orvo_hal_cortex_system_reset(void) {
    ORVO_HAL_BARRIER(); // data barrier
    // AIRCR accepts a write only with the key in its upper half, and the write replaces the
    // priority grouping, so that is read first and put back.
    uint32_t prigroup = ORVO_REG_READ(SIM_SCB_AIRCR) & SIM_SCB_AIRCR_PRIGROUP_MASK;
    ORVO_REG_WRITE(SIM_SCB_AIRCR, SIM_SCB_AIRCR_VECTKEY | prigroup | SIM_SCB_AIRCR_SYSRESETREQ);
    // The request resets the chip; the board model does not come back
    sim_board_reset();
}

extern "C" uint32_t orvo_hal_cortex_resolve_jump_address(OrvoHalCortexJumpType type) {
    switch(type) {
    case OrvoHalCortexJumpDFU:
        return 0x0BF90000u;
    case OrvoHalCortexJumpSRAM:
        return 0x20000000u;
    case OrvoHalCortexJumpFlash:
        return 0x08000000u;
    }
    orvo_crash("Invalid parameter");
}

extern "C" void orvo_hal_cortex_switch(uint32_t vector_table_address) {
    // BASEPRI and CONTROL cleared, MSP from word 0, branch to word 1: the board model runs the
    // image behind that vector table
    ORVO_HAL_BARRIER();
    sim_board_branch(vector_table_address);
}

extern "C" void orvo_hal_cortex_jump(OrvoHalCortexJumpType type) {
    // Resolved before anything is shut down, so an invalid type crashes while interrupts and the
    // tick still work.
    uint32_t address = orvo_hal_cortex_resolve_jump_address(type);
    sim_irq_mask();
    ORVO_REG_WRITE(SIM_SYSTICK_CTRL, 0);
    for(uint32_t bank = 0; bank < 5; bank++) {
        // Writing ones disables 32 lines per bank, 160 in all; disabling comes before the pending
        // bits are cleared, so no old request reaches the next image.
        ORVO_REG_WRITE((SimReg)(SIM_NVIC_ICER0 + bank), 0xFFFFFFFFu);
        ORVO_REG_WRITE((SimReg)(SIM_NVIC_ICPR0 + bank), 0xFFFFFFFFu);
    }
    // USB-C dead-battery behaviour of the UCPD pins back on for the next image
    ORVO_REG_CLEAR(SIM_PWR_UCPDR, SIM_PWR_UCPDR_UCPD_DBDIS);
    ORVO_REG_SET(SIM_ICACHE_CR, SIM_ICACHE_CR_CACHEINV);
    ORVO_REG_CLEAR(SIM_ICACHE_CR, SIM_ICACHE_CR_EN);
    ORVO_REG_WRITE(SIM_SCB_VTOR, address);
    orvo_hal_cortex_switch(address);
    sim_irq_unmask();
    orvo_crash("Jump failed");
}

extern "C" void orvo_hal_debug_enable(void) {
    ORVO_REG_SET(SIM_DBGMCU_CR, SIM_DBGMCU_CR_DBG_STOP | SIM_DBGMCU_CR_DBG_STANDBY);
}

extern "C" void orvo_hal_debug_disable(void) {
    ORVO_REG_CLEAR(SIM_DBGMCU_CR, SIM_DBGMCU_CR_DBG_STOP | SIM_DBGMCU_CR_DBG_STANDBY);
}

extern "C" void orvo_hal_cortex_load_sram(const void* image, size_t size) {
    orvo_check(image && size);
    sim_irq_mask();
    sim_board_sram_load(image, size);
    sim_irq_unmask();
}
