// Board model: register storage and the side effects of the peripherals behind them.
#include <sys/random.h>

#include <cstring>

#include <core/sim_clock.h>

#include "sim_internal.h"

namespace sim {
namespace {

// The same bit position serves the enable register and the reset register.
constexpr uint32_t kRngBusBit = 1u << 18; // AHB2 group 1 RNG enable bit

// Half-open range: first + count is already outside.
bool in_range(SimReg reg, uint32_t first, uint32_t count) {
    return (uint32_t)reg >= first && (uint32_t)reg < first + count;
}

// Oscillator ready flags follow their enable bits at once; PLL1 locks only with its source running.
uint32_t rcc_cr_settle(uint32_t cr, uint32_t pll1cfgr) {
    // The ready bit is derived from the enable bit each time, so whatever software writes into a
    // ready bit is overridden.
    auto follow = [&cr](uint32_t on, uint32_t rdy, bool can_run) {
        if((cr & on) && can_run) {
            cr |= rdy;
        } else {
            cr &= ~rdy;
        }
    };
    follow(SIM_RCC_CR_MSIKON, SIM_RCC_CR_MSIKRDY, true);
    follow(SIM_RCC_CR_HSION, SIM_RCC_CR_HSIRDY, true);
    follow(SIM_RCC_CR_HSI48ON, SIM_RCC_CR_HSI48RDY, true);
    follow(SIM_RCC_CR_HSEON, SIM_RCC_CR_HSERDY, true);
    // The oscillators above are settled first because the PLL check reads their ready bits from
    // the updated value.
    bool source_ready = false;
    switch(pll1cfgr & SIM_RCC_PLL1CFGR_SRC_MASK) {
    case SIM_RCC_PLL1_SRC_HSE:
        source_ready = (cr & SIM_RCC_CR_HSERDY) != 0;
        break;
    case SIM_RCC_PLL1_SRC_HSI16:
        source_ready = (cr & SIM_RCC_CR_HSIRDY) != 0;
        break;
    case SIM_RCC_PLL1_SRC_MSIS:
        source_ready = (cr & SIM_RCC_CR_MSISON) != 0;
        break;
    // With no source selected, PLL1 never reports ready.
    default:
        break;
    }
    follow(SIM_RCC_CR_PLL1ON, SIM_RCC_CR_PLL1RDY, source_ready);
    return cr;
}

// Derives the core clock from the RCC registers: selected source, then PLL1 factors, then the bus
// prescaler. For example, HSE at 16 MHz with M field 0, N field 19 and R field 1 gives 16 / 1 * 20
// / 2 = 160 MHz.
uint32_t core_clock_from_tree(Board& b) {
    uint32_t sw = b.regs[SIM_RCC_CFGR1] & SIM_RCC_CFGR1_SW_MASK;
    uint32_t sysclk = 4000000;
    switch(sw) {
    case SIM_RCC_SW_HSI16:
        sysclk = 16000000;
        break;
    case SIM_RCC_SW_HSE:
        sysclk = 16000000;
        break;
    case SIM_RCC_SW_PLL1: {
        uint32_t cfg = b.regs[SIM_RCC_PLL1CFGR];
        uint32_t divr = b.regs[SIM_RCC_PLL1DIVR];
        uint32_t src = cfg & SIM_RCC_PLL1CFGR_SRC_MASK;
        uint32_t in = src == SIM_RCC_PLL1_SRC_HSE ? 16000000 : src == SIM_RCC_PLL1_SRC_HSI16 ? 16000000 : 4000000;
        // The M, N and R fields hold the factor minus one, so a field of 0 means 1 and no division
        // by zero can occur.
        uint32_t m = ((cfg & SIM_RCC_PLL1CFGR_M_MASK) >> SIM_RCC_PLL1CFGR_M_SHIFT) + 1;
        uint32_t n = (divr & SIM_RCC_PLL1DIVR_N_MASK) + 1;
        uint32_t r = ((divr & SIM_RCC_PLL1DIVR_R_MASK) >> SIM_RCC_PLL1DIVR_R_SHIFT) + 1;
        // Computed in 64 bits because the product can pass 32 bits before R divides it: 16 MHz
        // times 300 is already 4.8 billion.
        sysclk = (uint32_t)((uint64_t)in / m * n / r);
        break;
    }
    default:
        break;
    }
    uint32_t hpre = b.regs[SIM_RCC_CFGR2] & SIM_RCC_CFGR2_HPRE_MASK;
    if(hpre & 0x8u) {
        // Bit 3 turns the divider on and the low three bits index the shift. The table skips 5
        // because there is no division by 32: 0xB shifts by 4 (/16) and 0xC by 6 (/64).
        static const uint32_t shifts[8] = {1, 2, 3, 4, 6, 7, 8, 9};
        sysclk >>= shifts[hpre & 0x7u];
    }
    return sysclk;
}

// Builds the status on each read: the two interrupt flags are stored, while the current-error and
// data-ready bits follow from the error state and clocks.
uint32_t rng_sr(Board& b) {
    uint32_t sr = b.regs[SIM_RNG_SR] & (SIM_RNG_SR_CEIS | SIM_RNG_SR_SEIS);
    if(b.rng_clock_error_pending) sr |= SIM_RNG_SR_CECS;
    if(b.rng_seed_error_pending || b.rng_seed_error_reads) sr |= SIM_RNG_SR_SECS;
    // The generator counts as clocked when its bus clock is on, it is not held in reset, and its
    // kernel clock runs. Selection 0 stands for HSI48, so only that choice needs the HSI48 ready
    // flag.
    bool clocked =
        (b.regs[SIM_RCC_AHB2ENR1] & kRngBusBit) && !(b.regs[SIM_RCC_AHB2RSTR1] & kRngBusBit) &&
        ((b.regs[SIM_RCC_CCIPR2] & SIM_RCC_CCIPR2_RNGSEL_MASK) != 0 || (b.regs[SIM_RCC_CR] & SIM_RCC_CR_HSI48RDY));
    // Data is ready only without a current error, so a driver polling DRDY has to clear the error
    // first.
    if(clocked && (b.regs[SIM_RNG_CR] & SIM_RNG_CR_RNGEN) && !(sr & (SIM_RNG_SR_CECS | SIM_RNG_SR_SECS))) {
        sr |= SIM_RNG_SR_DRDY;
    }
    return sr;
}

uint32_t rng_read_data(Board& b) {
    if(b.rng_seed_error_reads) {
        // The reads after a seed error flush the pipeline
        b.rng_seed_error_reads--;
        return 0;
    }
    // Without DRDY the register reads 0, so a caller that skips the status check gets no random
    // data.
    if(!(rng_sr(b) & SIM_RNG_SR_DRDY)) return 0;
    uint32_t word = 0;
    size_t got = 0;
    while(got < sizeof(word)) {
        // getrandom may deliver fewer bytes than asked or be interrupted, so the loop goes on from
        // the offset reached.
        ssize_t n = getrandom(reinterpret_cast<uint8_t*>(&word) + got, sizeof(word) - got, 0);
        if(n > 0) got += (size_t)n;
    }
    return word;
}

// Commits the four collected words to the information block as one unit. The outcome appears only
// in the status flags: EOP on success, otherwise an error flag with the block unchanged.
void flash_program_quad(Board& b) {
    uint32_t addr = b.flash_qw_address;
    uint32_t off = addr - SIM_INFO_BLOCK_ADDRESS;
    // Cleared before the checks, so a refused quad word does not leave the next one starting with
    // a full buffer.
    b.flash_qw_count = 0;
    // The lower bound needs its own test because `off` is unsigned: an address 16 bytes below the
    // block gives 0xFFFFFFF0, and adding 16 wraps to 0, which would pass the size test.
    if(addr < SIM_INFO_BLOCK_ADDRESS || off + 16 > SIM_OTP_SIZE || (addr & 15u)) {
        b.regs[SIM_FLASH_NSSR] |= SIM_FLASH_SR_PGAERR;
        return;
    }
    // All four words are checked before any is copied, so a partly used quad word is refused as a
    // whole.
    for(unsigned i = 0; i < 4; i++) {
        uint32_t cur;
        std::memcpy(&cur, &b.info[off + i * 4], 4);
        if(cur != 0xFFFFFFFFu) {
            // OTP words can be programmed once only
            b.regs[SIM_FLASH_NSSR] |= SIM_FLASH_SR_PROGERR;
            return;
        }
    }
    std::memcpy(&b.info[off], b.flash_qw.data(), 16);
    info_commit(b);
    b.regs[SIM_FLASH_NSSR] |= SIM_FLASH_SR_EOP;
}

} // namespace

// Brings registers and controller state to their reset values; the caller holds the lock. The
// information block must be filled beforehand, since the option register is taken from it.
void regs_reset(Board& b) {
    // Keep the backup domain registers (RCC BDCR, RTC, TAMP): they come from rtc.json.
    std::array<uint32_t, SIM_REG_COUNT> keep = b.regs;
    b.regs.fill(0);
    b.regs[SIM_RCC_BDCR] = keep[SIM_RCC_BDCR];
    // Relies on the RTC and TAMP registers lying next to each other in the register numbering.
    for(uint32_t r = SIM_RTC_TR; r <= SIM_TAMP_BKP_LAST; r++) b.regs[r] = keep[r];

    b.regs[SIM_RCC_CR] = rcc_cr_settle(SIM_RCC_CR_MSISON, 0);
    b.regs[SIM_RCC_ICSCR1] = 4u << 28; // MSIS range after reset (4 MHz)
    b.regs[SIM_RCC_ICSCR3] = 16u;
    b.regs[SIM_PWR_VOSR] = SIM_PWR_VOSR_VOSRDY | (1u << SIM_PWR_VOSR_VOS_SHIFT);
    b.regs[SIM_FLASH_NSCR] = SIM_FLASH_CR_LOCK | SIM_FLASH_CR_OPTLOCK;
    uint32_t optr;
    // Option bytes live in the information block, so a newly programmed word takes effect through
    // this copy. memcpy avoids reading a byte array through a word pointer.
    std::memcpy(&optr, &b.info[SIM_INFO_OPTION_OFFSET], 4);
    b.regs[SIM_FLASH_OPTR] = optr;
    b.regs[SIM_FLASH_ACR] = 0;
    for(uint32_t port = 0; port < SIM_GPIO_PORT_COUNT; port++) {
        // Analog mode everywhere after reset
        b.regs[SIM_GPIO_REG(port, SimGpioMODER)] = 0xFFFFFFFFu;
    }
    // The status field is the complement of the key: 0x05FA in the upper half reads back as
    // 0xFA05.
    b.regs[SIM_SCB_AIRCR] = SIM_SCB_AIRCR_VECTKEY ^ 0xFFFF0000u; // reads back as VECTKEYSTAT
    b.regs[SIM_SCB_VTOR] = 0x08000000u;
    b.regs[SIM_RTC_PRER] = (127u << SIM_RTC_PRER_PREDIV_A_SHIFT) | 255u;
    // Requests raised before the reset are dropped and do not fire after it.
    b.nvic_enabled.fill(false);
    b.nvic_pending.fill(false);
    b.nvic_active.fill(false);
    b.core_clock_hz = 4000000;
    b.cycles_base = 0;
    b.cycles_base_us = sim_board_now_us();
    b.flash_key_state = b.flash_optkey_state = 0;
    b.flash_qw_count = 0;
    // Outside levels are forgotten as well, so whatever drives a pin has to drive it again after a
    // reset.
    b.driven.fill(0);
    b.external.fill(0);
}

// The caller holds the lock; an unknown register reads 0. Reading is not always passive: the RNG
// data register uses up flush reads, and the cycle counter moves on under a virtual clock.
uint32_t regs_read_locked(Board& b, SimReg reg) {
    if(reg >= SIM_REG_COUNT) return 0;
    if(in_range(reg, SIM_NVIC_ISER0, SIM_NVIC_BANKS) || in_range(reg, SIM_NVIC_ICER0, SIM_NVIC_BANKS)) {
        // The set and clear registers both show the enabled lines. The remainder maps either one
        // to its bank, which needs the ICER group to follow the ISER group directly.
        uint32_t bank = (reg - SIM_NVIC_ISER0) % SIM_NVIC_BANKS;
        uint32_t v = 0;
        for(uint32_t i = 0; i < 32; i++)
            if(b.nvic_enabled[bank * 32 + i]) v |= 1u << i;
        return v;
    }
    if(in_range(reg, SIM_NVIC_ISPR0, SIM_NVIC_BANKS) || in_range(reg, SIM_NVIC_ICPR0, SIM_NVIC_BANKS)) {
        uint32_t bank = (reg - SIM_NVIC_ISPR0) % SIM_NVIC_BANKS;
        uint32_t v = 0;
        for(uint32_t i = 0; i < 32; i++)
            if(b.nvic_pending[bank * 32 + i]) v |= 1u << i;
        return v;
    }
    switch(reg) {
    case SIM_DWT_CYCCNT:
        return cycles_now_locked(b);
    case SIM_RNG_SR:
        return rng_sr(b);
    case SIM_RNG_DR:
        return rng_read_data(b);
    case SIM_RTC_TR:
    case SIM_RTC_DR:
    case SIM_RTC_SSR:
    case SIM_RTC_ICSR:
        return rtc_read_locked(b, reg);
    case SIM_FLASH_NSSR:
        return b.regs[reg];
    default:
        break;
    }
    if(in_range(reg, SIM_GPIO_FIRST, SIM_GPIO_PORT_COUNT * SIM_GPIO_REG_COUNT)) {
        uint32_t r = (reg - SIM_GPIO_FIRST) % SIM_GPIO_REG_COUNT;
        // The set and reset registers are write-only; their effect is visible in ODR.
        if(r == SimGpioBSRR || r == SimGpioBRR) return 0;
    }
    return b.regs[reg];
}

// Stores the value and carries out its side effects at once. The caller holds the lock and
// dispatches the collected lines after releasing it, since handlers must not run under it.
void regs_write_locked(Board& b, SimReg reg, uint32_t value, std::vector<uint32_t>& to_dispatch) {
    if(reg >= SIM_REG_COUNT) return;

    // NVIC enable / pending words
    if(in_range(reg, SIM_NVIC_ISER0, SIM_NVIC_BANKS * 4)) {
        uint32_t kind = (reg - SIM_NVIC_ISER0) / SIM_NVIC_BANKS;
        uint32_t bank = (reg - SIM_NVIC_ISER0) % SIM_NVIC_BANKS;
        for(uint32_t i = 0; i < 32; i++) {
            // Zero bits have no effect, so a write touches only the lines it names.
            if(!(value & (1u << i))) continue;
            uint32_t line = bank * 32 + i;
            switch(kind) {
            case 0:
                b.nvic_enabled[line] = true;
                // An interrupt raised while the line was disabled is delivered now.
                if(b.nvic_pending[line]) to_dispatch.push_back(line);
                break;
            case 1:
                b.nvic_enabled[line] = false;
                break;
            case 2:
                b.nvic_pending[line] = true;
                if(b.nvic_enabled[line]) to_dispatch.push_back(line);
                break;
            default:
                b.nvic_pending[line] = false;
                break;
            }
        }
        return;
    }

    // GPIO ports
    if(in_range(reg, SIM_GPIO_FIRST, SIM_GPIO_PORT_COUNT * SIM_GPIO_REG_COUNT)) {
        uint32_t port = (reg - SIM_GPIO_FIRST) / SIM_GPIO_REG_COUNT;
        uint32_t r = (reg - SIM_GPIO_FIRST) % SIM_GPIO_REG_COUNT;
        SimReg odr = SIM_GPIO_REG(port, SimGpioODR);
        switch(r) {
        case SimGpioIDR:
            return; // read only
        case SimGpioBSRR:
            b.regs[odr] = (b.regs[odr] | (value & 0xFFFFu)) & ~(value >> 16);
            break;
        case SimGpioBRR:
            b.regs[odr] &= ~(value & 0xFFFFu);
            break;
        default:
            b.regs[reg] = value;
            break;
        }
        // Mode, pull and output type affect the pin level as much as ODR does, so any write that
        // gets here recomputes the port and may produce edges.
        gpio_update_inputs_locked(b, port, to_dispatch);
        return;
    }

    switch(reg) {
    case SIM_RCC_CR:
        // Ready bits settle within the write, so a loop polling them ends on its first read. The
        // PLL source is judged at this moment, so PLL1CFGR has to be written before PLL1 is turned
        // on.
        b.regs[reg] = rcc_cr_settle(value, b.regs[SIM_RCC_PLL1CFGR]);
        return;
    case SIM_RCC_CFGR1: {
        uint32_t sw = value & SIM_RCC_CFGR1_SW_MASK;
        bool ok = true;
        if(sw == SIM_RCC_SW_PLL1) ok = (b.regs[SIM_RCC_CR] & SIM_RCC_CR_PLL1RDY) != 0;
        if(sw == SIM_RCC_SW_HSE) ok = (b.regs[SIM_RCC_CR] & SIM_RCC_CR_HSERDY) != 0;
        // The status field shows the new source only if it is ready; otherwise it keeps the old
        // one. Selecting PLL1 before it has locked therefore leaves SWS unchanged, and SWS bits in
        // the written value are ignored.
        uint32_t sws = ok ? sw : ((b.regs[reg] & SIM_RCC_CFGR1_SWS_MASK) >> SIM_RCC_CFGR1_SWS_SHIFT);
        b.regs[reg] = (value & ~SIM_RCC_CFGR1_SWS_MASK) | (sws << SIM_RCC_CFGR1_SWS_SHIFT);
        return;
    }
    case SIM_RCC_CICR:
        b.regs[SIM_RCC_CIFR] &= ~value;
        return;
    case SIM_RCC_BDCR: {
        uint32_t v = value;
        if(v & SIM_RCC_BDCR_BDRST) {
            // Backup domain reset: RTC, its registers and the TAMP backup registers are lost
            for(uint32_t r = SIM_RTC_TR; r <= SIM_TAMP_BKP_LAST; r++) b.regs[r] = 0;
            b.regs[SIM_RTC_PRER] = (127u << SIM_RTC_PRER_PREDIV_A_SHIFT) | 255u;
            b.rtc_offset_us = 0;
            // Everything else in a write that sets the reset bit is dropped, so LSE has to be
            // enabled by a later write.
            v &= SIM_RCC_BDCR_BDRST;
        }
        if(v & SIM_RCC_BDCR_LSEON) {
            v |= SIM_RCC_BDCR_LSERDY;
        } else {
            v &= ~SIM_RCC_BDCR_LSERDY;
        }
        b.regs[reg] = v;
        // The backup domain outlasts a reset, so each change of this register is saved.
        rtc_save(b);
        return;
    }
    case SIM_PWR_VOSR: {
        // The EPOD booster (BOOSTEN, bit 18) and the USB booster (USBBOOSTEN, bit 20) report ready
        // (BOOSTRDY bit 14, USBBOOSTRDY bit 13) as soon as they are enabled
        uint32_t v = (value | SIM_PWR_VOSR_VOSRDY) & ~((1u << 14) | (1u << 13));
        if(v & (1u << 18)) v |= 1u << 14;
        if(v & (1u << 20)) v |= 1u << 13;
        b.regs[reg] = v;
        return;
    }
    case SIM_DWT_CYCCNT:
        // The written value becomes the new origin. Spin credit is cleared too, or it would be
        // added on top of that value.
        b.cycles_base = value;
        b.cycles_base_us = sim_board_now_us();
        b.spin_us = 0;
        return;
    case SIM_DWT_CTRL:
        // Only the step from off to on restarts the time base, so time spent disabled is not
        // counted and setting the bit again does not disturb a running count.
        if((value & SIM_DWT_CTRL_CYCCNTENA) && !(b.regs[reg] & SIM_DWT_CTRL_CYCCNTENA)) {
            b.cycles_base_us = sim_board_now_us();
            b.spin_us = 0;
        }
        b.regs[reg] = value;
        return;
    case SIM_SYSTICK_LOAD:
        // The reload value is 24 bits wide.
        b.regs[reg] = value & 0xFFFFFFu;
        return;
    case SIM_SCB_AIRCR:
        // A write without the key is ignored whole, including a reset request.
        if((value & SIM_SCB_AIRCR_VECTKEY_MASK) != SIM_SCB_AIRCR_VECTKEY) return;
        b.regs[reg] = (b.regs[reg] & SIM_SCB_AIRCR_VECTKEY_MASK) | (value & SIM_SCB_AIRCR_PRIGROUP_MASK);
        if(value & SIM_SCB_AIRCR_SYSRESETREQ) {
            sim_board_reset();
        }
        return;
    case SIM_MPU_RBAR:
    case SIM_MPU_RLAR:
        b.regs[reg] = value;
        return;
    case SIM_ICACHE_CR:
        // Invalidation is finished as soon as it is asked for, so the bit never reads back as set.
        b.regs[reg] = value & ~SIM_ICACHE_CR_CACHEINV;
        return;
    case SIM_FLASH_NSKEYR:
        // The two keys must arrive in order, one write each. After a wrong one the state matches
        // neither step, so even correct keys do nothing until regs_reset clears it.
        if(b.flash_key_state == 0 && value == SIM_FLASH_KEY1) {
            b.flash_key_state = 1;
        } else if(b.flash_key_state == 1 && value == SIM_FLASH_KEY2) {
            b.regs[SIM_FLASH_NSCR] &= ~SIM_FLASH_CR_LOCK;
            b.flash_key_state = 0;
        } else {
            // A wrong key sequence locks the controller until the next reset
            b.flash_key_state = 0xFFFFFFFFu;
        }
        return;
    case SIM_FLASH_OPTKEYR:
        // The option keys count only once the controller itself is unlocked.
        if(b.regs[SIM_FLASH_NSCR] & SIM_FLASH_CR_LOCK) return;
        if(b.flash_optkey_state == 0 && value == SIM_FLASH_OPTKEY1) {
            b.flash_optkey_state = 1;
        } else if(b.flash_optkey_state == 1 && value == SIM_FLASH_OPTKEY2) {
            b.regs[SIM_FLASH_NSCR] &= ~SIM_FLASH_CR_OPTLOCK;
            b.flash_optkey_state = 0;
        } else {
            b.flash_optkey_state = 0;
        }
        return;
    case SIM_FLASH_NSSR:
        // Status flags clear by writing ones
        b.regs[reg] &= ~(value & (SIM_FLASH_SR_EOP | SIM_FLASH_SR_ERRORS));
        return;
    case SIM_FLASH_OPTR:
        // The word is only staged here: OPTR keeps reading the old value until OPTSTRT applies it.
        // While the option lock is set, the write is dropped without an error flag.
        if(!(b.regs[SIM_FLASH_NSCR] & SIM_FLASH_CR_OPTLOCK)) b.flash_pending_optr = value;
        return;
    case SIM_FLASH_NSCR: {
        uint32_t old = b.regs[reg];
        // The lock bit cannot be cleared through this register; that takes the key sequence in
        // SIM_FLASH_NSKEYR.
        if(old & SIM_FLASH_CR_LOCK) {
            // Locked: only stays locked
            return;
        }
        uint32_t v = value;
        // Locking the controller locks the option bytes with it, so both key sequences are needed
        // again.
        if(v & SIM_FLASH_CR_LOCK) v |= SIM_FLASH_CR_OPTLOCK;
        // The lock state before this write decides. The staged word goes into both the register
        // and the information block, so it is also there after a reset.
        if((v & SIM_FLASH_CR_OPTSTRT) && !(old & SIM_FLASH_CR_OPTLOCK)) {
            b.regs[SIM_FLASH_OPTR] = b.flash_pending_optr;
            std::memcpy(&b.info[SIM_INFO_OPTION_OFFSET], &b.flash_pending_optr, 4);
            info_commit(b);
            b.regs[SIM_FLASH_NSSR] |= SIM_FLASH_SR_EOP;
        } else if(v & SIM_FLASH_CR_OPTSTRT) {
            b.regs[SIM_FLASH_NSSR] |= SIM_FLASH_SR_PGSERR;
        }
        // The operation is complete by now, so the start bit reads back as 0 and a wait for it
        // ends at once.
        v &= ~SIM_FLASH_CR_OPTSTRT;
        // Leaving programming mode discards a quad word that is only partly written.
        if(!(v & SIM_FLASH_CR_PG)) b.flash_qw_count = 0;
        b.regs[reg] = v;
        if(v & SIM_FLASH_CR_OBL_LAUNCH) {
            // Option-byte reload resets the chip. When otp.bin could not take the new option word,
            // a reset would start from the old one and reset again for ever: the chip goes on with
            // the word it holds until power-off instead.
            if(!b.info_unsaved) sim_board_reset();
            sim_board_notice("board: option bytes not saved, no reset for their reload");
        }
        return;
    }
    case SIM_EXTI_IMR1:
        b.regs[reg] = value;
        // Called under the lock with the complete new mask, after it has been stored.
        if(b.exti_mask_hook) b.exti_mask_hook(value, b.exti_mask_hook_context);
        return;
    case SIM_EXTI_RPR1:
    case SIM_EXTI_FPR1:
        // Clears the edge flag only; an NVIC request already pending for the line stays pending.
        b.regs[reg] &= ~value;
        return;
    case SIM_RNG_SR:
        // Interrupt flags clear by writing zero; clearing SEIS restarts the seed and the next 12
        // reads flush the generator
        if((b.regs[reg] & SIM_RNG_SR_SEIS) || b.rng_seed_error_pending) {
            // Recovery from a seed error: writing SEIS as 0 ends the pending error and starts 12
            // flush reads. SECS stays set and the data register returns 0 during them; after the
            // twelfth, DRDY can come back.
            if(!(value & SIM_RNG_SR_SEIS) && b.rng_seed_error_pending) {
                b.rng_seed_error_pending = false;
                b.rng_seed_error_reads = 12;
            }
        }
        if(!(value & SIM_RNG_SR_CEIS)) b.rng_clock_error_pending = false;
        // The AND lets software clear these flags but never set them.
        b.regs[reg] &= value & (SIM_RNG_SR_CEIS | SIM_RNG_SR_SEIS);
        return;
    case SIM_RNG_DR:
        return;
    default:
        break;
    }
    if(in_range(reg, SIM_RTC_TR, SIM_TAMP_BKP_LAST - SIM_RTC_TR + 1)) {
        rtc_write_locked(b, reg, value);
        return;
    }
    b.regs[reg] = value;
}

// Flash words are written by address (the programming sequence of the flash controller).
void flash_write_word_locked(Board& b, uint32_t address, uint32_t value) {
    // Words are accepted only with programming mode on and the controller unlocked; otherwise the
    // write is dropped and flagged as a sequence error.
    if(!(b.regs[SIM_FLASH_NSCR] & SIM_FLASH_CR_PG) || (b.regs[SIM_FLASH_NSCR] & SIM_FLASH_CR_LOCK)) {
        b.regs[SIM_FLASH_NSSR] |= SIM_FLASH_SR_PGSERR;
        return;
    }
    if(b.flash_qw_count == 0) {
        b.flash_qw_address = address;
    } else if(address != b.flash_qw_address + b.flash_qw_count * 4) {
        b.regs[SIM_FLASH_NSSR] |= SIM_FLASH_SR_PGSERR;
        b.flash_qw_count = 0;
        return;
    }
    b.flash_qw[b.flash_qw_count++] = value;
    // Range and alignment are checked when the fourth word arrives, so a bad address shows no
    // error before that.
    if(b.flash_qw_count == 4) flash_program_quad(b);
}

uint32_t cycles_now_locked(Board& b) {
    // While the counter is off it stands still at its base value.
    if(!(b.regs[SIM_DWT_CTRL] & SIM_DWT_CTRL_CYCCNTENA)) return (uint32_t)b.cycles_base;
    uint64_t now = sim_board_now_us();
    // Virtual time moves only when a test advances it; a busy wait on the cycle counter would then
    // never end. Each read credits one microsecond of spinning, so busy waits and their time-outs
    // still run their course.
    if(sim_clock_is_virtual()) b.spin_us += 1;
    uint64_t us = now - b.cycles_base_us + b.spin_us;
    // Elapsed microseconds times cycles per microsecond: 250 us at 4 MHz adds 1000. The cast lets
    // the count wrap at 32 bits, as the hardware counter does.
    return (uint32_t)(b.cycles_base + us * (b.core_clock_hz / 1000000u));
}

void cycles_rebase_locked(Board& b, uint32_t new_hz) {
    // The count is taken at the old rate before the new one applies. Without that, 1000 us spent
    // at 4 MHz (4000 cycles) would suddenly count as 160000 after a switch to 160 MHz.
    uint32_t now_cycles = cycles_now_locked(b);
    b.cycles_base = now_cycles;
    b.cycles_base_us = sim_board_now_us();
    b.spin_us = 0;
    b.core_clock_hz = new_hz;
}

} // namespace sim

using sim::board;

extern "C" uint32_t sim_reg_read(SimReg reg) {
    auto& b = board();
    std::lock_guard<std::recursive_mutex> g(b.lock);
    return sim::regs_read_locked(b, reg);
}

extern "C" void sim_reg_write(SimReg reg, uint32_t value) {
    auto& b = board();
    std::vector<uint32_t> dispatch;
    {
        std::lock_guard<std::recursive_mutex> g(b.lock);
        sim::regs_write_locked(b, reg, value, dispatch);
        // The core clock is derived again only on writes to these two registers, so the PLL1
        // factors must be in place before the switch to PLL1.
        if(reg == SIM_RCC_CFGR1 || reg == SIM_RCC_CFGR2) {
            uint32_t hz = sim::core_clock_from_tree(b);
            if(hz != b.core_clock_hz) sim::cycles_rebase_locked(b, hz);
        }
    }
    // The lock is released by now, as nvic_dispatch requires.
    if(!dispatch.empty()) sim::nvic_dispatch(dispatch);
}

// Reads and writes under one hold of the lock, so no other thread's write can fall in between; a
// bit in both masks ends up set. On registers whose flags clear by writing ones, such as
// SIM_EXTI_RPR1, flags read as set are written back and thereby cleared unless clear_mask covers
// them.
extern "C" void sim_reg_modify(SimReg reg, uint32_t clear_mask, uint32_t set_mask) {
    auto& b = board();
    std::vector<uint32_t> dispatch;
    {
        std::lock_guard<std::recursive_mutex> g(b.lock);
        uint32_t v = sim::regs_read_locked(b, reg);
        sim::regs_write_locked(b, reg, (v & ~clear_mask) | set_mask, dispatch);
        if(reg == SIM_RCC_CFGR1 || reg == SIM_RCC_CFGR2) {
            uint32_t hz = sim::core_clock_from_tree(b);
            if(hz != b.core_clock_hz) sim::cycles_rebase_locked(b, hz);
        }
    }
    if(!dispatch.empty()) sim::nvic_dispatch(dispatch);
}

extern "C" void sim_flash_write_word(uint32_t address, uint32_t value) {
    auto& b = board();
    std::lock_guard<std::recursive_mutex> g(b.lock);
    sim::flash_write_word_locked(b, address, value);
}

// Sets the option word directly: no key sequence, no staging, no status flag and no reset.
extern "C" void sim_flash_set_option_word(uint32_t optr) {
    auto& b = board();
    std::lock_guard<std::recursive_mutex> g(b.lock);
    std::memcpy(&b.info[SIM_INFO_OPTION_OFFSET], &optr, 4);
    b.regs[SIM_FLASH_OPTR] = optr;
    sim::info_commit(b);
}

extern "C" uint64_t sim_board_core_time_us(void) {
    auto& b = board();
    std::lock_guard<std::recursive_mutex> g(b.lock);
    // Includes the time credited to cycle counter reads, so under a virtual clock it can be ahead
    // of sim_board_now_us.
    return sim_board_now_us() + b.spin_us;
}

extern "C" uint32_t sim_board_core_clock_hz(void) {
    auto& b = board();
    std::lock_guard<std::recursive_mutex> g(b.lock);
    return b.core_clock_hz;
}

extern "C" void sim_rng_inject_seed_error(void) {
    auto& b = board();
    std::lock_guard<std::recursive_mutex> g(b.lock);
    // From now on SECS is set and DRDY withheld, until the driver clears SEIS and reads through
    // the flush.
    b.rng_seed_error_pending = true;
    b.regs[SIM_RNG_SR] |= SIM_RNG_SR_SEIS;
}

extern "C" void sim_rng_inject_clock_error(void) {
    auto& b = board();
    std::lock_guard<std::recursive_mutex> g(b.lock);
    // Lasts until SIM_RNG_SR is written with CEIS as 0; unlike a seed error, no flush reads
    // follow.
    b.rng_clock_error_pending = true;
    b.regs[SIM_RNG_SR] |= SIM_RNG_SR_CEIS;
}
