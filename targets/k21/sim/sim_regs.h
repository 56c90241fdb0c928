// Board model: the peripheral registers the hardware layer talks to.
//
// Every register is a 32-bit word addressed by a `SimReg` number. Most are plain storage; some have
// the side effects of the real peripheral (ready flags that follow their enable bits, flags cleared
// by writing ones, the calendar computed from the clock, the random generator's data register, the
// flash programming sequence, NVIC enable/pending words). The board model keeps its own lock, so
// any thread may access registers; interrupts raised by a register write run after that lock is
// released.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- Register numbers -------------------------------------------------------------------------

#define SIM_GPIO_PORT_COUNT 10u // GPIOA .. GPIOJ
#define SIM_GPIO_REG_COUNT 10u // registers per port, see SimGpioReg
#define SIM_NVIC_LINES 160u // device interrupt lines modelled (the device uses 0..131)
#define SIM_NVIC_BANKS 5u // 32-line banks addressable by the enable/pending registers
#define SIM_TAMP_BKP_COUNT 32u
#define SIM_GPDMA_CHANNELS 16u
#define SIM_MPU_REGIONS 8u

typedef enum {
    SimGpioMODER = 0,
    SimGpioOTYPER,
    SimGpioOSPEEDR,
    SimGpioPUPDR,
    SimGpioIDR,
    SimGpioODR,
    SimGpioBSRR, // write only: low half sets, high half resets
    SimGpioAFRL,
    SimGpioAFRH,
    SimGpioBRR, // write only: resets
} SimGpioReg;

typedef enum {
    // RCC: oscillators, clock selection and peripheral gating
    SIM_RCC_CR = 0,
    SIM_RCC_ICSCR1,
    SIM_RCC_ICSCR3,
    SIM_RCC_CFGR1,
    SIM_RCC_CFGR2,
    SIM_RCC_CFGR3,
    SIM_RCC_PLL1CFGR,
    SIM_RCC_PLL1DIVR,
    SIM_RCC_CIFR,
    SIM_RCC_CICR,
    SIM_RCC_CCIPR1,
    SIM_RCC_CCIPR2,
    SIM_RCC_CCIPR3,
    SIM_RCC_BDCR,
    SIM_RCC_CRRCR,
    // Enable registers, in the order of the bus groups of the hardware layer
    SIM_RCC_AHB1ENR,
    SIM_RCC_AHB2ENR1,
    SIM_RCC_AHB3ENR,
    SIM_RCC_AHB2ENR2,
    SIM_RCC_APB1ENR1,
    SIM_RCC_APB1ENR2,
    SIM_RCC_APB2ENR,
    SIM_RCC_APB3ENR,
    // Reset registers, same order
    SIM_RCC_AHB1RSTR,
    SIM_RCC_AHB2RSTR1,
    SIM_RCC_AHB3RSTR,
    SIM_RCC_AHB2RSTR2,
    SIM_RCC_APB1RSTR1,
    SIM_RCC_APB1RSTR2,
    SIM_RCC_APB2RSTR,
    SIM_RCC_APB3RSTR,
    SIM_RCC_APB3SMENR,

    // PWR
    SIM_PWR_VOSR,
    SIM_PWR_SVMCR,
    SIM_PWR_BDCR1,
    SIM_PWR_DBPR,
    SIM_PWR_UCPDR,
    SIM_PWR_PUCR_FIRST, // PUCRA .. PUCRJ
    SIM_PWR_PDCR_FIRST = SIM_PWR_PUCR_FIRST + SIM_GPIO_PORT_COUNT, // PDCRA .. PDCRJ

    // FLASH
    SIM_FLASH_ACR = SIM_PWR_PDCR_FIRST + SIM_GPIO_PORT_COUNT,
    SIM_FLASH_NSKEYR,
    SIM_FLASH_OPTKEYR,
    SIM_FLASH_NSSR,
    SIM_FLASH_NSCR,
    SIM_FLASH_OPTR,

    // GPIO ports: SIM_GPIO_FIRST + port * SIM_GPIO_REG_COUNT + SimGpioReg
    SIM_GPIO_FIRST,

    // EXTI
    SIM_EXTI_RTSR1 = SIM_GPIO_FIRST + SIM_GPIO_PORT_COUNT * SIM_GPIO_REG_COUNT,
    SIM_EXTI_FTSR1,
    SIM_EXTI_RPR1,
    SIM_EXTI_FPR1,
    SIM_EXTI_EXTICR1, // .. EXTICR4: 8 bits per line, 4 lines per register
    SIM_EXTI_EXTICR2,
    SIM_EXTI_EXTICR3,
    SIM_EXTI_EXTICR4,
    SIM_EXTI_IMR1,
    SIM_EXTI_EMR1,

    // NVIC: enable/pending banks (set/clear views of the same state), priorities per line
    SIM_NVIC_ISER0,
    SIM_NVIC_ICER0 = SIM_NVIC_ISER0 + SIM_NVIC_BANKS,
    SIM_NVIC_ISPR0 = SIM_NVIC_ICER0 + SIM_NVIC_BANKS,
    SIM_NVIC_ICPR0 = SIM_NVIC_ISPR0 + SIM_NVIC_BANKS,
    SIM_NVIC_IPR0 = SIM_NVIC_ICPR0 + SIM_NVIC_BANKS, // one register per line (priority in bits 4-7)

    // System control block, core debug, DWT, SysTick, MPU, caches
    SIM_SCB_AIRCR = SIM_NVIC_IPR0 + SIM_NVIC_LINES,
    SIM_SCB_SHCSR,
    SIM_SCB_SHPR3,
    SIM_SCB_VTOR,
    SIM_SCB_CFSR,
    SIM_SCB_MMFAR,
    SIM_SCB_BFAR,
    SIM_DCB_DHCSR,
    SIM_DCB_DEMCR,
    SIM_DWT_CTRL,
    SIM_DWT_CYCCNT,
    SIM_SYSTICK_CTRL,
    SIM_SYSTICK_LOAD,
    SIM_SYSTICK_VAL,
    SIM_MPU_CTRL,
    SIM_MPU_RNR,
    SIM_MPU_RBAR,
    SIM_MPU_RLAR,
    SIM_MPU_MAIR0,
    SIM_ICACHE_CR,
    SIM_DBGMCU_CR,
    SIM_SYSCFG_FPUIMR,

    // RTC and TAMP
    SIM_RTC_TR,
    SIM_RTC_DR,
    SIM_RTC_SSR,
    SIM_RTC_ICSR,
    SIM_RTC_PRER,
    SIM_RTC_CR,
    SIM_RTC_WPR,
    SIM_RTC_SHIFTR,
    SIM_RTC_PRIVCFGR,
    SIM_RTC_SECCFGR,
    SIM_TAMP_PRIVCFGR,
    SIM_TAMP_SECCFGR,
    SIM_TAMP_BKP0R,
    SIM_TAMP_BKP_LAST = SIM_TAMP_BKP0R + SIM_TAMP_BKP_COUNT - 1,

    // RNG
    SIM_RNG_CR,
    SIM_RNG_SR,
    SIM_RNG_DR,

    // GPDMA1 channel control registers
    SIM_GPDMA_CCR0,
    SIM_GPDMA_CCR_LAST = SIM_GPDMA_CCR0 + SIM_GPDMA_CHANNELS - 1,

    SIM_REG_COUNT
} SimReg;

#define SIM_GPIO_REG(port, reg) ((SimReg)(SIM_GPIO_FIRST + (port)*SIM_GPIO_REG_COUNT + (reg)))

// ---- Bits -------------------------------------------------------------------------------------

// RCC_CR
#define SIM_RCC_CR_MSISON (1u << 0)
#define SIM_RCC_CR_MSIKON (1u << 4)
#define SIM_RCC_CR_MSIKRDY (1u << 5)
#define SIM_RCC_CR_HSION (1u << 8)
#define SIM_RCC_CR_HSIRDY (1u << 10)
#define SIM_RCC_CR_HSI48ON (1u << 12)
#define SIM_RCC_CR_HSI48RDY (1u << 13)
#define SIM_RCC_CR_HSEON (1u << 16)
#define SIM_RCC_CR_HSERDY (1u << 17)
#define SIM_RCC_CR_CSSON (1u << 19)
#define SIM_RCC_CR_PLL1ON (1u << 24)
#define SIM_RCC_CR_PLL1RDY (1u << 25)
// RCC_ICSCR1
#define SIM_RCC_ICSCR1_MSIKRANGE_SHIFT 24u
#define SIM_RCC_ICSCR1_MSIKRANGE_MASK (0xFu << 24)
#define SIM_RCC_ICSCR1_MSIRGSEL (1u << 23)
// RCC_ICSCR3
#define SIM_RCC_ICSCR3_MSITRIM3_SHIFT 0u
#define SIM_RCC_ICSCR3_MSITRIM3_MASK (0x1Fu << 0)
// RCC_CFGR1: system clock switch and its status
#define SIM_RCC_CFGR1_SW_MASK 0x3u
#define SIM_RCC_CFGR1_SWS_SHIFT 2u
#define SIM_RCC_CFGR1_SWS_MASK (0x3u << 2)
#define SIM_RCC_SW_MSIS 0u
#define SIM_RCC_SW_HSI16 1u
#define SIM_RCC_SW_HSE 2u
#define SIM_RCC_SW_PLL1 3u
// RCC_CFGR2: HPRE bits 0-3, PPRE1 bits 4-6, PPRE2 bits 8-10; CFGR3: PPRE3 bits 4-6
#define SIM_RCC_CFGR2_HPRE_MASK 0xFu
#define SIM_RCC_HPRE_DIV1 0x0u
#define SIM_RCC_HPRE_DIV2 0x8u
#define SIM_RCC_CFGR2_PPRE1_MASK (0x7u << 4)
#define SIM_RCC_CFGR2_PPRE2_MASK (0x7u << 8)
#define SIM_RCC_CFGR3_PPRE3_MASK (0x7u << 4)
// RCC_PLL1CFGR
#define SIM_RCC_PLL1CFGR_SRC_MASK 0x3u
#define SIM_RCC_PLL1_SRC_NONE 0u
#define SIM_RCC_PLL1_SRC_MSIS 1u
#define SIM_RCC_PLL1_SRC_HSI16 2u
#define SIM_RCC_PLL1_SRC_HSE 3u
#define SIM_RCC_PLL1CFGR_RGE_SHIFT 2u
#define SIM_RCC_PLL1CFGR_RGE_MASK (0x3u << 2)
#define SIM_RCC_PLL1_RGE_8_16 0x3u
#define SIM_RCC_PLL1CFGR_M_SHIFT 8u // M - 1
#define SIM_RCC_PLL1CFGR_M_MASK (0xFu << 8)
#define SIM_RCC_PLL1CFGR_MBOOST_SHIFT 12u
#define SIM_RCC_PLL1CFGR_MBOOST_MASK (0xFu << 12)
#define SIM_RCC_PLL1CFGR_PEN (1u << 16)
#define SIM_RCC_PLL1CFGR_QEN (1u << 17)
#define SIM_RCC_PLL1CFGR_REN (1u << 18)
// RCC_PLL1DIVR: N - 1 bits 0-8, P - 1 bits 9-15, Q - 1 bits 16-22, R - 1 bits 24-30
#define SIM_RCC_PLL1DIVR_N_MASK 0x1FFu
#define SIM_RCC_PLL1DIVR_P_SHIFT 9u
#define SIM_RCC_PLL1DIVR_P_MASK (0x7Fu << 9)
#define SIM_RCC_PLL1DIVR_R_SHIFT 24u
#define SIM_RCC_PLL1DIVR_R_MASK (0x7Fu << 24)
// RCC_CIFR / CICR
#define SIM_RCC_CIFR_HSECSSF (1u << 10)
#define SIM_RCC_CICR_HSECSSC (1u << 10)
// RCC_CCIPR1: SDMMCSEL bit 14 (0 = PLL1 Q / 48 MHz, 1 = PLL1 P)
#define SIM_RCC_CCIPR1_SDMMCSEL (1u << 14)
// RCC_CCIPR2: SAI1SEL bits 5-7 (0 = PLL2 P, 1 = PLL3 P, 2 = PLL1 P); RNGSEL bits 12-13 (0 = HSI48)
#define SIM_RCC_CCIPR2_SAI1SEL_SHIFT 5u
#define SIM_RCC_CCIPR2_SAI1SEL_MASK (0x7u << 5)
#define SIM_RCC_SAI1SEL_PLL1P 2u
#define SIM_RCC_CCIPR2_RNGSEL_SHIFT 12u
#define SIM_RCC_CCIPR2_RNGSEL_MASK (0x3u << 12)
// RCC_BDCR (backup domain: survives a reset, kept in the RTC file of the device folder)
#define SIM_RCC_BDCR_LSEON (1u << 0)
#define SIM_RCC_BDCR_LSERDY (1u << 1)
#define SIM_RCC_BDCR_LSEDRV_MASK (0x3u << 3)
#define SIM_RCC_BDCR_LSECSSON (1u << 5)
#define SIM_RCC_BDCR_LSECSSD (1u << 6)
#define SIM_RCC_BDCR_LSESYSEN (1u << 7)
#define SIM_RCC_BDCR_RTCSEL_SHIFT 8u
#define SIM_RCC_BDCR_RTCSEL_MASK (0x3u << 8)
#define SIM_RCC_RTCSEL_LSE 1u
#define SIM_RCC_BDCR_RTCEN (1u << 15)
#define SIM_RCC_BDCR_BDRST (1u << 16)
// RCC_APB3SMENR
#define SIM_RCC_APB3SMENR_RTCAPBSMEN (1u << 21)

// PWR
#define SIM_PWR_VOSR_VOSRDY (1u << 15)
#define SIM_PWR_VOSR_VOS_SHIFT 16u
#define SIM_PWR_VOSR_VOS_MASK (0x3u << 16)
#define SIM_PWR_SVMCR_IO2SV (1u << 29)
#define SIM_PWR_BDCR1_BREN (1u << 0)
#define SIM_PWR_DBPR_DBP (1u << 0)
#define SIM_PWR_UCPDR_UCPD_DBDIS (1u << 0)

// FLASH
#define SIM_FLASH_ACR_LATENCY_MASK 0xFu
#define SIM_FLASH_ACR_PRFTEN (1u << 8)
#define SIM_FLASH_KEY1 0x45670123u
#define SIM_FLASH_KEY2 0xCDEF89ABu
#define SIM_FLASH_OPTKEY1 0x08192A3Bu
#define SIM_FLASH_OPTKEY2 0x4C5D6E7Fu
#define SIM_FLASH_SR_EOP (1u << 0)
#define SIM_FLASH_SR_OPERR (1u << 1)
#define SIM_FLASH_SR_PROGERR (1u << 3)
#define SIM_FLASH_SR_WRPERR (1u << 4)
#define SIM_FLASH_SR_PGAERR (1u << 5)
#define SIM_FLASH_SR_SIZERR (1u << 6)
#define SIM_FLASH_SR_PGSERR (1u << 7)
#define SIM_FLASH_SR_OPTWERR (1u << 13)
#define SIM_FLASH_SR_BSY (1u << 16)
#define SIM_FLASH_SR_WDW (1u << 17)
#define SIM_FLASH_SR_ERRORS                                                                                        \
    (SIM_FLASH_SR_OPERR | SIM_FLASH_SR_PROGERR | SIM_FLASH_SR_WRPERR | SIM_FLASH_SR_PGAERR | SIM_FLASH_SR_SIZERR | \
     SIM_FLASH_SR_PGSERR | SIM_FLASH_SR_OPTWERR)
#define SIM_FLASH_CR_PG (1u << 0)
#define SIM_FLASH_CR_BWR (1u << 14)
#define SIM_FLASH_CR_STRT (1u << 16)
#define SIM_FLASH_CR_OPTSTRT (1u << 17)
#define SIM_FLASH_CR_OBL_LAUNCH (1u << 27)
#define SIM_FLASH_CR_OPTLOCK (1u << 30)
#define SIM_FLASH_CR_LOCK (1u << 31)
#define SIM_FLASH_OPTR_PA15_PUPEN (1u << 28)

// GPIO modes in MODER (2 bits per pin)
#define SIM_GPIO_MODE_INPUT 0u
#define SIM_GPIO_MODE_OUTPUT 1u
#define SIM_GPIO_MODE_ALTERNATE 2u
#define SIM_GPIO_MODE_ANALOG 3u

// SCB / core debug
#define SIM_SCB_AIRCR_VECTKEY 0x05FA0000u
#define SIM_SCB_AIRCR_VECTKEY_MASK 0xFFFF0000u
#define SIM_SCB_AIRCR_PRIGROUP_MASK (0x7u << 8)
#define SIM_SCB_AIRCR_SYSRESETREQ (1u << 2)
#define SIM_SCB_SHCSR_MEMFAULTENA (1u << 16)
#define SIM_SCB_SHCSR_BUSFAULTENA (1u << 17)
#define SIM_SCB_SHCSR_USGFAULTENA (1u << 18)
#define SIM_DCB_DHCSR_C_DEBUGEN (1u << 0)
#define SIM_DCB_DEMCR_MON_EN (1u << 16)
#define SIM_DCB_DEMCR_TRCENA (1u << 24)
#define SIM_DWT_CTRL_CYCCNTENA (1u << 0)
#define SIM_SYSTICK_CTRL_ENABLE (1u << 0)
#define SIM_SYSTICK_CTRL_TICKINT (1u << 1)
#define SIM_SYSTICK_CTRL_CLKSOURCE (1u << 2)
#define SIM_MPU_CTRL_ENABLE (1u << 0)
#define SIM_MPU_CTRL_PRIVDEFENA (1u << 2)
#define SIM_MPU_RLAR_EN (1u << 0)
#define SIM_ICACHE_CR_EN (1u << 0)
#define SIM_ICACHE_CR_CACHEINV (1u << 1)
#define SIM_ICACHE_CR_WAYSEL (1u << 2)
#define SIM_DBGMCU_CR_DBG_STOP (1u << 1)
#define SIM_DBGMCU_CR_DBG_STANDBY (1u << 2)

// RTC
#define SIM_RTC_ICSR_INITS (1u << 4)
#define SIM_RTC_ICSR_RSF (1u << 5)
#define SIM_RTC_ICSR_INITF (1u << 6)
#define SIM_RTC_ICSR_INIT (1u << 7)
#define SIM_RTC_CR_FMT (1u << 6)
#define SIM_RTC_SHIFTR_ADD1S (1u << 31)
#define SIM_RTC_SHIFTR_SUBFS_MASK 0x7FFFu
#define SIM_RTC_PRER_PREDIV_S_MASK 0x7FFFu
#define SIM_RTC_PRER_PREDIV_A_SHIFT 16u
#define SIM_RTC_PRER_PREDIV_A_MASK (0x7Fu << 16)
#define SIM_RTC_TR_PM (1u << 22)
#define SIM_RTC_TR_RESERVED 0xFF808080u
#define SIM_RTC_DR_RESERVED 0xFF0000C0u

// RNG
#define SIM_RNG_CR_RNGEN (1u << 2)
#define SIM_RNG_CR_CED (1u << 5)
#define SIM_RNG_SR_DRDY (1u << 0)
#define SIM_RNG_SR_CECS (1u << 1)
#define SIM_RNG_SR_SECS (1u << 2)
#define SIM_RNG_SR_CEIS (1u << 5)
#define SIM_RNG_SR_SEIS (1u << 6)

// ---- Access -----------------------------------------------------------------------------------

uint32_t sim_reg_read(SimReg reg);
void sim_reg_write(SimReg reg, uint32_t value);

// Read-modify-write under the board model's lock (no interrupt can slip in between).
void sim_reg_modify(SimReg reg, uint32_t clear_mask, uint32_t set_mask);

#ifdef __cplusplus
}
#endif
