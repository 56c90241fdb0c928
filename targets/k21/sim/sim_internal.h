// Board model internals shared by its files. Private to targets/k21/sim.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sim_board.h"

namespace sim {

// Everything of one board. Guarded by `lock` (recursive: register hooks call each other).
struct Board {
    std::recursive_mutex lock;
    std::array<uint32_t, SIM_REG_COUNT> regs{};

    // Process and device folder
    bool open = false;
    std::string device_dir;
    std::vector<std::string> argv;

    // Backup SRAM and the flash information block
    alignas(4) std::array<uint8_t, SIM_BKPSRAM_SIZE> bkpsram{};
    std::array<uint8_t, SIM_BKPSRAM_SIZE> bkpsram_file{}; // what nvm.bin holds (as read or last written)
    bool bkpsram_file_known = false;
    std::array<uint8_t, SIM_INFO_BLOCK_SIZE> info{};
    bool info_unsaved = false; // otp.bin could not be written: a reset would lose the block

    // Processor: cycle counter and clock
    uint32_t core_clock_hz = 4000000;
    uint64_t cycles_base = 0; // cycle count at cycles_base_us
    uint64_t cycles_base_us = 0; // clock time of the last frequency change / counter start
    uint64_t spin_us = 0; // virtual clock: time credited to busy waits (see cycle counter)

    // RTC: calendar = wall time + offset, in 1/(PREDIV_S + 1) s steps
    int64_t rtc_offset_us = 0;
    std::vector<int64_t> rtc_file_values; // what rtc.json holds (as read or last written; empty: not known)
    bool rtc_snapshot = false;
    uint32_t rtc_snap_tr = 0, rtc_snap_dr = 0, rtc_snap_ssr = 0;
    int64_t rtc_carry_until = 0; // calendar step below which a shift's carried second shows
    uint32_t rtc_wpr_state = 0; // write-protection key sequence
    bool rtc_unlocked = false;
    bool rtc_stalled = false;

    // GPIO: pins driven from outside
    std::array<uint16_t, SIM_GPIO_PORT_COUNT> driven{};
    std::array<uint16_t, SIM_GPIO_PORT_COUNT> external{};

    // EXTI: a chip watching the interrupt mask (see sim_exti_set_mask_hook)
    SimExtiMaskHook exti_mask_hook = nullptr;
    void* exti_mask_hook_context = nullptr;

    // NVIC
    std::array<bool, SIM_NVIC_LINES> nvic_enabled{};
    std::array<bool, SIM_NVIC_LINES> nvic_pending{};
    std::array<bool, SIM_NVIC_LINES> nvic_active{};
    std::vector<SimVector> vectors;

    // Flash controller
    uint32_t flash_key_state = 0, flash_optkey_state = 0;
    uint32_t flash_pending_optr = 0;
    uint32_t flash_qw_address = 0;
    std::array<uint32_t, 4> flash_qw{};
    uint32_t flash_qw_count = 0;

    // RNG
    uint32_t rng_seed_error_reads = 0;
    bool rng_seed_error_pending = false;
    bool rng_clock_error_pending = false;
};

Board& board();

// Registers: reset values and hooks
void regs_reset(Board& b);
uint32_t regs_read_locked(Board& b, SimReg reg);
// Writes a register; returns the interrupt lines the write made pending and enabled (to dispatch
// once the lock is released).
void regs_write_locked(Board& b, SimReg reg, uint32_t value, std::vector<uint32_t>& to_dispatch);

// Interrupt dispatch, called without the board lock held
void nvic_dispatch(const std::vector<uint32_t>& lines);

// GPIO: recompute inputs of a port after a change and note EXTI edges
void gpio_update_inputs_locked(Board& b, uint32_t port, std::vector<uint32_t>& to_dispatch);

// Cycle counter
uint32_t cycles_now_locked(Board& b);
void cycles_rebase_locked(Board& b, uint32_t new_hz);

// RTC
void rtc_load(Board& b);
void rtc_save(Board& b);
uint32_t rtc_read_locked(Board& b, SimReg reg);
void rtc_write_locked(Board& b, SimReg reg, uint32_t value);

// Persistence
bool write_file_atomic(const std::string& path, const void* data, size_t size);
// False when the file is missing or cannot be read (a folder, no permission, a read error).
bool read_file(const std::string& path, std::vector<uint8_t>& out);
bool path_exists(const std::string& path);
bool info_commit(Board& b);
void provision_info_block(Board& b);

// Civil calendar of the RTC model (days since 1970-01-01)
void civil_from_days(int64_t days, int& year, unsigned& month, unsigned& day);
int64_t days_from_civil(int year, unsigned month, unsigned day);

} // namespace sim
