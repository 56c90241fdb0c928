// Register access of the hardware layer. Private to targets/k21/orvo_hal.
//
// On this board the peripherals are the board model's registers; every access goes through it, so
// their side effects (ready flags, write-one-to-clear, the calendar, the random generator) hold.
#pragma once

#include <sim_regs.h>

#define ORVO_REG_READ(reg) sim_reg_read(reg)
#define ORVO_REG_WRITE(reg, value) sim_reg_write((reg), (uint32_t)(value))
#define ORVO_REG_SET(reg, bits) sim_reg_modify((reg), 0u, (uint32_t)(bits))
#define ORVO_REG_CLEAR(reg, bits) sim_reg_modify((reg), (uint32_t)(bits), 0u)
#define ORVO_REG_MODIFY(reg, clear, set) sim_reg_modify((reg), (uint32_t)(clear), (uint32_t)(set))
#define ORVO_REG_IS_SET(reg, bits) ((sim_reg_read(reg) & (uint32_t)(bits)) == (uint32_t)(bits))

// Data/instruction barrier. Every register access goes through the board model's lock, which
// orders memory between threads; what is left is keeping the compiler from moving accesses across.
#define ORVO_HAL_BARRIER() __asm__ volatile("" ::: "memory")
