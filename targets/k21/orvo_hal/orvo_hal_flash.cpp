/*
 * Drives the flash controller to program one-time records and to clear one option bit, and reports
 * where main flash begins and ends. Programming goes from the block number to an address, checks
 * that the target is erased, then unlocks, writes 16-byte steps and locks again. The controller's
 * lock bit is the state shared by these calls: unlocking demands that it is set, and the
 * option-byte unlock demands that it has already been cleared. Hardware waits are bounded by a
 * timer and stop the system when it expires.
 */
#include "orvo_hal_flash.h"

#include <core/check.h>
#include <core/critical.h>
#include <sim_board.h>

#include <cstring>

#include "orvo_hal_regs_internal.h"
#include "toolbox/timers.h"

namespace {

constexpr uint32_t kTimeoutUs = 1000000;

// The flag may be a mask, in which case the wait lasts until all of its bits are clear. The timer
// is passed in, so several waits can share one deadline.
void wait_clear(PreciseTimer timer, uint32_t flag, const char* message) {
    while(ORVO_REG_READ(SIM_FLASH_NSSR) & flag) {
        if(precise_timer_is_expired(timer)) orvo_crash(message);
    }
}

void clear_errors() {
    ORVO_REG_WRITE(SIM_FLASH_NSSR, SIM_FLASH_SR_ERRORS);
}

// Copies through memcpy so that the byte pointer needs no word alignment.
uint32_t read_word(uint32_t address) {
    const uint8_t* p = sim_info_block_ptr(address);
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void program_quad_words(uint32_t address, const uint8_t* data, uint16_t length) {
    // For 26 bytes the loop runs twice: the first pass copies 16, the second copies 10 and leaves
    // 6 bytes of 0xFF. A length of 0 writes nothing.
    for(uint32_t done = 0; done < length; done += 16, address += 16) {
        uint32_t words[4];
        uint8_t bytes[16];
        std::memset(bytes, 0xFF, sizeof(bytes)); // a short tail is padded with erased bytes
        std::memcpy(bytes, data + done, (length - done) < 16 ? (length - done) : 16);
        std::memcpy(words, bytes, sizeof(words));

        wait_clear(precise_timer_create(kTimeoutUs), SIM_FLASH_SR_BSY, "BSY timeout: QW pre-write");
        // Data still waiting in the write buffer would mix with the new quad-word, so it has to
        // drain first.
        if(ORVO_REG_READ(SIM_FLASH_NSSR) & SIM_FLASH_SR_WDW) {
            clear_errors();
            wait_clear(precise_timer_create(kTimeoutUs), SIM_FLASH_SR_WDW, "WDW timeout: QW pre-write");
        }
        // Old error flags are cleared here so that the check after the write reports only this
        // quad-word.
        clear_errors();
        ORVO_REG_SET(SIM_FLASH_NSCR, SIM_FLASH_CR_PG);
        // The controller programs a quad-word as a unit, so all four words are written one after
        // the other in address order.
        for(int i = 0; i < 4; i++) sim_flash_write_word(address + 4u * (uint32_t)i, words[i]);
        wait_clear(precise_timer_create(kTimeoutUs), SIM_FLASH_SR_WDW, "WDW timeout: QW write");
        wait_clear(precise_timer_create(kTimeoutUs), SIM_FLASH_SR_BSY, "BSY clear timeout: QW write");
        if(ORVO_REG_READ(SIM_FLASH_NSSR) & SIM_FLASH_SR_EOP) ORVO_REG_WRITE(SIM_FLASH_NSSR, SIM_FLASH_SR_EOP);
        if(ORVO_REG_READ(SIM_FLASH_NSSR) & SIM_FLASH_SR_ERRORS) orvo_crash("error: QW write");
        ORVO_REG_CLEAR(SIM_FLASH_NSCR, SIM_FLASH_CR_PG);
    }
}

} // namespace

extern "C" void orvo_hal_flash_unlock(void) {
    // Unlocking twice without a lock in between stops the system here. The two keys must then be
    // written in this order.
    orvo_check(ORVO_REG_READ(SIM_FLASH_NSCR) & SIM_FLASH_CR_LOCK);
    ORVO_REG_WRITE(SIM_FLASH_NSKEYR, SIM_FLASH_KEY1);
    ORVO_REG_WRITE(SIM_FLASH_NSKEYR, SIM_FLASH_KEY2);
    orvo_check(!(ORVO_REG_READ(SIM_FLASH_NSCR) & SIM_FLASH_CR_LOCK));
}

extern "C" void orvo_hal_flash_lock(void) {
    ORVO_REG_SET(SIM_FLASH_NSCR, SIM_FLASH_CR_LOCK);
}

extern "C" void orvo_hal_flash_ob_unlock(void) {
    orvo_check(!(ORVO_REG_READ(SIM_FLASH_NSCR) & SIM_FLASH_CR_LOCK));
    orvo_check(ORVO_REG_READ(SIM_FLASH_NSCR) & SIM_FLASH_CR_OPTLOCK);
    ORVO_REG_WRITE(SIM_FLASH_OPTKEYR, SIM_FLASH_OPTKEY1);
    ORVO_REG_WRITE(SIM_FLASH_OPTKEYR, SIM_FLASH_OPTKEY2);
    orvo_check(!(ORVO_REG_READ(SIM_FLASH_NSCR) & SIM_FLASH_CR_OPTLOCK));
}

extern "C" void orvo_hal_flash_init(void) {
    // Once the bit is clear, each later start returns here without unlocking anything.
    if(!(ORVO_REG_READ(SIM_FLASH_OPTR) & SIM_FLASH_OPTR_PA15_PUPEN)) return;
    // No pull-up on PA15 (the USB-C CC1 line): dead-battery behaviour of USB-PD enabled
    ORVO_CRITICAL_ENTER();
    // One timer covers both waits, so they share a single second.
    PreciseTimer timer = precise_timer_create(kTimeoutUs);
    wait_clear(timer, SIM_FLASH_SR_BSY, "BSY timeout");
    orvo_hal_flash_unlock();
    orvo_hal_flash_ob_unlock();
    // Read-modify-write, so the other option bits keep their values. The start bit below commits
    // the change.
    ORVO_REG_WRITE(SIM_FLASH_OPTR, ORVO_REG_READ(SIM_FLASH_OPTR) & ~SIM_FLASH_OPTR_PA15_PUPEN);
    ORVO_REG_SET(SIM_FLASH_NSCR, SIM_FLASH_CR_OPTSTRT);
    wait_clear(timer, SIM_FLASH_SR_BSY, "BSY timeout: programming option bytes");
    orvo_check(!(ORVO_REG_READ(SIM_FLASH_NSSR) & (SIM_FLASH_SR_OPTWERR | SIM_FLASH_SR_PGSERR)));
    // Reloading the option bytes resets the chip
    ORVO_REG_SET(SIM_FLASH_NSCR, SIM_FLASH_CR_OBL_LAUNCH);
    orvo_hal_flash_lock();
    ORVO_CRITICAL_EXIT();
    // Reached only if the reload did not reset the chip; the bit must then read as cleared.
    orvo_check(!(ORVO_REG_READ(SIM_FLASH_OPTR) & SIM_FLASH_OPTR_PA15_PUPEN));
}

extern "C" uint32_t orvo_hal_flash_otp_get_block_address(OrvoHalFlashOtpBlock block) {
    switch(block) {
    case OrvoHalOtpBlockOtp1:
    case OrvoHalOtpBlockOtp2:
    case OrvoHalOtpBlockOtp3:
    case OrvoHalOtpBlockOtp4:
        // Block numbers start at 1: block 3 gives 0x0BFA0000 + 2 * 128 = 0x0BFA0100. A value cast
        // from outside the enum matches no case and reaches the crash below.
        return ORVO_HAL_FLASH_OTP_START + ((uint32_t)block - 1u) * ORVO_HAL_FLASH_OTP_BLOCK_SIZE;
    }
    orvo_crash("Invalid OTP block");
}

extern "C" void orvo_hal_flash_otp_read(OrvoHalFlashOtpBlock block, uint8_t* data) {
    // The OTP area is memory-mapped on the chip.
    std::memcpy(data, sim_info_block_ptr(orvo_hal_flash_otp_get_block_address(block)), ORVO_HAL_FLASH_OTP_BLOCK_SIZE);
}

extern "C" bool orvo_hal_flash_otp_program(OrvoHalFlashOtpBlock block, const uint8_t* data, uint16_t length) {
    return orvo_hal_flash_program_otp_block(orvo_hal_flash_otp_get_block_address(block), data, length);
}

extern "C" bool orvo_hal_flash_program_otp_block(uint32_t address, const uint8_t* data, uint16_t length) {
    orvo_assert(address >= ORVO_HAL_FLASH_OTP_START && address < ORVO_HAL_FLASH_OTP_END);
    orvo_assert((uint32_t)address + length <= ORVO_HAL_FLASH_OTP_END);
    // Quad-words start on 16-byte boundaries. As the area's end is aligned too, rounding the
    // length up below cannot run past it.
    orvo_assert(address % 16 == 0);
    orvo_assert(data);
    // Only erased words can be programmed; the padded quad-words cover whole 16-byte steps
    const uint32_t end = address + ((length + 15u) & ~15u);
    for(uint32_t a = address; a < end; a += 4) {
        // A refusal leaves before the unlock, so the lock state and the contents stay as they
        // were. The padding is checked as well, because it is programmed along with the data.
        if(read_word(a) != 0xFFFFFFFFu) return false;
    }
    ORVO_CRITICAL_ENTER();
    orvo_hal_flash_unlock();
    ORVO_REG_CLEAR(SIM_FLASH_NSCR, SIM_FLASH_CR_BWR);
    program_quad_words(address, data, length);
    ORVO_REG_CLEAR(SIM_FLASH_NSCR, SIM_FLASH_CR_PG | SIM_FLASH_CR_BWR);
    orvo_hal_flash_lock();
    // Drops lines cached before the programming, so that later reads see the new contents.
    ORVO_REG_SET(SIM_ICACHE_CR, SIM_ICACHE_CR_CACHEINV);
    ORVO_CRITICAL_EXIT();
    return true;
}

extern "C" uint32_t orvo_hal_flash_get_base(void) {
    return 0x08000000u;
}

extern "C" const void* orvo_hal_flash_get_free_end_address(void) {
    const uint8_t* p = sim_info_block_ptr(SIM_INFO_BLOCK_ADDRESS + SIM_INFO_FLASH_SIZE_OFFSET);
    uint16_t kib = (uint16_t)(p[0] | (p[1] << 8));
    // An empty or erased size field falls back to 4 MiB above the flash base.
    if(kib == 0 || kib == 0xFFFF) return (const void*)(uintptr_t)0x08400000u;
    // The size is rounded down to a multiple of 16 KiB. The result is the first address past the
    // flash: 2048 KiB gives 0x08200000.
    return (const void*)(uintptr_t)(0x08000000u + (uint32_t)(kib & ~15u) * 1024u);
}
