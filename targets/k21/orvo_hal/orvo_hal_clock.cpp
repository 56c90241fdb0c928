/*
 * Takes the chip from its 4 MHz reset clock to 160 MHz and records the speed for code that turns
 * time into cycles. The early start records 4 MHz and runs SysTick without an interrupt; the full
 * start then walks the tree in a fixed order, waiting on ready flags before later steps rely on
 * them, and a wait that runs out crashes with its own message. The frequency query measures
 * nothing: it checks that the registers still hold the expected settings and returns a constant.
 */
#include "orvo_hal_clock.h"

#include <core/check.h>
#include <core/log.h>

#include "orvo_hal_bus.h"
#include "orvo_hal_regs_internal.h"
#include "toolbox/timers.h"

#define TAG "OrvoHalClock"

namespace {

// A record, not a measurement: code that changes the system clock must update it too, since cycles
// per microsecond are derived from it (4 at 4 MHz, 160 at 160 MHz).
volatile uint32_t g_core_clock_hz = 4000000;

// The oscillators and the PLL report ready within microseconds; a part that never does is a dead
// board. Waits are bounded so that shows as a crash naming the part instead of a silent hang.
constexpr uint32_t kReadyTimeoutUs = 100000;

void wait_set(SimReg reg, uint32_t bits, const char* message) {
    PreciseTimer t = precise_timer_create(kReadyTimeoutUs);
    while((ORVO_REG_READ(reg) & bits) != bits) {
        if(precise_timer_is_expired(t)) orvo_crash(message);
    }
}

// Compares the field in place, so value must already be shifted to the mask's position; a value
// bit outside the mask could never match and would end in the crash.
void wait_value(SimReg reg, uint32_t mask, uint32_t value, const char* message) {
    PreciseTimer t = precise_timer_create(kReadyTimeoutUs);
    while((ORVO_REG_READ(reg) & mask) != value) {
        if(precise_timer_is_expired(t)) orvo_crash(message);
    }
}

void systick_start(uint32_t core_hz, bool with_interrupt) {
    // SysTick counts from the reload value down through 0, so a period is one cycle longer than
    // the reload: 3,999 for 1 ms at 4 MHz, 159,999 at 160 MHz.
    ORVO_REG_WRITE(SIM_SYSTICK_LOAD, core_hz / 1000u - 1u);
    ORVO_REG_WRITE(SIM_SYSTICK_VAL, 0);
    ORVO_REG_WRITE(SIM_SYSTICK_CTRL, SIM_SYSTICK_CTRL_CLKSOURCE | SIM_SYSTICK_CTRL_ENABLE);
    if(with_interrupt) ORVO_REG_SET(SIM_SYSTICK_CTRL, SIM_SYSTICK_CTRL_TICKINT);
}

} // namespace

extern "C" uint32_t orvo_hal_clock_get_core_clock(void) {
    return g_core_clock_hz;
}

extern "C" void orvo_hal_clock_init_early(void) {
    g_core_clock_hz = 4000000;
    systick_start(g_core_clock_hz, false);
}

extern "C" void orvo_hal_clock_deinit_early(void) {}

extern "C" void orvo_hal_clock_init(void) {
    // 1. Tick interrupt off while the clock changes; SYSCFG; VDDIO2 valid
    ORVO_REG_CLEAR(SIM_SYSTICK_CTRL, SIM_SYSTICK_CTRL_TICKINT);
    // Enabling an APB peripheral requires it to be disabled and held in reset, so one that is
    // already clocked has to be skipped.
    if(!orvo_hal_bus_is_enabled(OrvoHalBusSYSCFG)) orvo_hal_bus_enable(OrvoHalBusSYSCFG);
    ORVO_REG_SET(SIM_PWR_SVMCR, SIM_PWR_SVMCR_IO2SV);

    // 2. Flash latency 4 wait states
    ORVO_REG_MODIFY(SIM_FLASH_ACR, SIM_FLASH_ACR_LATENCY_MASK, 4u);
    // The wait states must be in effect before the clock rises, or reads at 160 MHz would outrun
    // the flash.
    wait_value(SIM_FLASH_ACR, SIM_FLASH_ACR_LATENCY_MASK, 4u, "Clock: flash latency not applied");

    // 3. Voltage scaling range 1
    ORVO_REG_MODIFY(SIM_PWR_VOSR, SIM_PWR_VOSR_VOS_MASK, 3u << SIM_PWR_VOSR_VOS_SHIFT);
    wait_set(SIM_PWR_VOSR, SIM_PWR_VOSR_VOSRDY, "Clock: VOS not ready");

    // 4. Crystal
    ORVO_REG_SET(SIM_RCC_CR, SIM_RCC_CR_HSEON);
    wait_set(SIM_RCC_CR, SIM_RCC_CR_HSERDY, "Clock: HSE not ready");

    // 5. LSE: low drive, system propagation, on
    ORVO_REG_CLEAR(SIM_RCC_BDCR, SIM_RCC_BDCR_LSEDRV_MASK);
    ORVO_REG_SET(SIM_RCC_BDCR, SIM_RCC_BDCR_LSESYSEN);
    ORVO_REG_SET(SIM_RCC_BDCR, SIM_RCC_BDCR_LSEON);
    wait_set(SIM_RCC_BDCR, SIM_RCC_BDCR_LSERDY, "Clock: LSE not ready");

    // 6. PLL1 from HSE: M 1, N 10, R 1 (system) and P 1 (SDMMC, SAI1); 8-16 MHz input; on
    uint32_t cfg = ORVO_REG_READ(SIM_RCC_PLL1CFGR);
    cfg &= ~(SIM_RCC_PLL1CFGR_SRC_MASK | SIM_RCC_PLL1CFGR_M_MASK | SIM_RCC_PLL1CFGR_MBOOST_MASK |
             SIM_RCC_PLL1CFGR_RGE_MASK);
    cfg |= SIM_RCC_PLL1_SRC_HSE | (0u << SIM_RCC_PLL1CFGR_M_SHIFT) | (0u << SIM_RCC_PLL1CFGR_MBOOST_SHIFT) |
           (SIM_RCC_PLL1_RGE_8_16 << SIM_RCC_PLL1CFGR_RGE_SHIFT);
    ORVO_REG_WRITE(SIM_RCC_PLL1CFGR, cfg);
    // Fields hold the factor minus one, so N 10 is stored as 9 and the /1 dividers as 0: 16 MHz /
    // 1 * 10 / 1 = 160 MHz.
    ORVO_REG_WRITE(SIM_RCC_PLL1DIVR,
                   (10u - 1u) | ((1u - 1u) << SIM_RCC_PLL1DIVR_P_SHIFT) | ((1u - 1u) << SIM_RCC_PLL1DIVR_R_SHIFT));
    ORVO_REG_SET(SIM_RCC_PLL1CFGR, SIM_RCC_PLL1CFGR_REN | SIM_RCC_PLL1CFGR_PEN);
    ORVO_REG_SET(SIM_RCC_CR, SIM_RCC_CR_PLL1ON);
    wait_set(SIM_RCC_CR, SIM_RCC_CR_PLL1RDY, "Clock: PLL1 not ready");
    // SDMMC and SAI1 take their kernel clock from PLL1 P
    ORVO_REG_SET(SIM_RCC_CCIPR1, SIM_RCC_CCIPR1_SDMMCSEL);
    ORVO_REG_MODIFY(SIM_RCC_CCIPR2, SIM_RCC_CCIPR2_SAI1SEL_MASK, SIM_RCC_SAI1SEL_PLL1P << SIM_RCC_CCIPR2_SAI1SEL_SHIFT);

    // 7. AHB /2 across the switch, SYSCLK = PLL1, then all prescalers /1
    ORVO_REG_MODIFY(SIM_RCC_CFGR2, SIM_RCC_CFGR2_HPRE_MASK, SIM_RCC_HPRE_DIV2);
    // With AHB halved, the bus runs at 80 MHz first and reaches 160 MHz only after the spin below,
    // which splits the jump in two.
    ORVO_REG_MODIFY(SIM_RCC_CFGR1, SIM_RCC_CFGR1_SW_MASK, SIM_RCC_SW_PLL1);
    wait_value(SIM_RCC_CFGR1, SIM_RCC_CFGR1_SWS_MASK, SIM_RCC_SW_PLL1 << SIM_RCC_CFGR1_SWS_SHIFT,
               "Clock: switch to PLL1 failed");
    for(uint32_t spin = 0; spin < 80; spin++) {
        // The empty statement with its memory clobber keeps the compiler from dropping the loop.
        __asm__ volatile("" ::: "memory");
    }
    ORVO_REG_MODIFY(SIM_RCC_CFGR2, SIM_RCC_CFGR2_HPRE_MASK | SIM_RCC_CFGR2_PPRE1_MASK | SIM_RCC_CFGR2_PPRE2_MASK, 0);
    ORVO_REG_MODIFY(SIM_RCC_CFGR3, SIM_RCC_CFGR3_PPRE3_MASK, 0);

    // 8. 160 MHz; 1 ms tick with its interrupt
    g_core_clock_hz = 160000000;
    // The reload has to follow the clock: the old 3,999 would give a tick every 25 us at 160 MHz.
    systick_start(g_core_clock_hz, true);

    // 9. HSI16; MSIK range 15 with MSI oscillator 3 trimmed to 16
    ORVO_REG_SET(SIM_RCC_CR, SIM_RCC_CR_HSION);
    wait_set(SIM_RCC_CR, SIM_RCC_CR_HSIRDY, "Clock: HSI16 not ready");
    ORVO_REG_SET(SIM_RCC_ICSCR1, SIM_RCC_ICSCR1_MSIRGSEL);
    ORVO_REG_MODIFY(SIM_RCC_ICSCR3, SIM_RCC_ICSCR3_MSITRIM3_MASK, 16u << SIM_RCC_ICSCR3_MSITRIM3_SHIFT);
    ORVO_REG_MODIFY(SIM_RCC_ICSCR1, SIM_RCC_ICSCR1_MSIKRANGE_MASK, 15u << SIM_RCC_ICSCR1_MSIKRANGE_SHIFT);
    ORVO_REG_SET(SIM_RCC_CR, SIM_RCC_CR_MSIKON);
    wait_set(SIM_RCC_CR, SIM_RCC_CR_MSIKRDY, "Clock: MSIK not ready");

    ORVO_LOG_I(TAG, "Init OK");
}

// Changing the PLL factors or the kernel clock selection in orvo_hal_clock_init means changing
// these checks and the constant as well, or callers crash here. PLL1 R is not checked because it
// feeds the system clock, not these two peripherals.
extern "C" uint32_t orvo_hal_clock_get_freq(OrvoHalClockHW hw) {
    uint32_t ccipr1 = ORVO_REG_READ(SIM_RCC_CCIPR1);
    uint32_t ccipr2 = ORVO_REG_READ(SIM_RCC_CCIPR2);
    switch(hw) {
    case OrvoHalClockHwSdMmc12:
        orvo_check(ccipr1 & SIM_RCC_CCIPR1_SDMMCSEL);
        break;
    case OrvoHalClockHwSAI1:
        orvo_check(((ccipr2 & SIM_RCC_CCIPR2_SAI1SEL_MASK) >> SIM_RCC_CCIPR2_SAI1SEL_SHIFT) == SIM_RCC_SAI1SEL_PLL1P);
        break;
    default:
        orvo_crash("Unknown hardware");
    }
    uint32_t cfg = ORVO_REG_READ(SIM_RCC_PLL1CFGR);
    uint32_t divr = ORVO_REG_READ(SIM_RCC_PLL1DIVR);
    orvo_check((cfg & SIM_RCC_PLL1CFGR_SRC_MASK) == SIM_RCC_PLL1_SRC_HSE);
    orvo_check(((cfg & SIM_RCC_PLL1CFGR_M_MASK) >> SIM_RCC_PLL1CFGR_M_SHIFT) + 1 == 1);
    orvo_check((divr & SIM_RCC_PLL1DIVR_N_MASK) + 1 == 10);
    orvo_check(((divr & SIM_RCC_PLL1DIVR_P_MASK) >> SIM_RCC_PLL1DIVR_P_SHIFT) + 1 == 1);
    return 160000000;
}
