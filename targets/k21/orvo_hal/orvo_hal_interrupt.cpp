#include "orvo_hal_interrupt.h"
#include "orvo_hal_interrupt_internal.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <sim_board.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <utility>

#include "orvo_hal_cortex.h"
#include "orvo_hal_gpio.h"
#include "orvo_hal_os.h"
#include "orvo_hal_regs_internal.h"

#define TAG "OrvoHalInterrupt"

namespace {

OrvoHalInterrupt orvo_hal_interrupt = {};

constexpr int kNoLine = -1;
constexpr int kTampLine = 4;
constexpr int kFpuLine = 95;
constexpr int kExti0Line = 11;

constexpr int interrupt_lines[OrvoHalInterruptIdMax] = {
    78, // SDMMC1
    29,      30,      31,  32,  33,  34, 35, 36, // GPDMA1 channel 0-7
    80,      81,      82,  83,  84,  85, 86, 87, // GPDMA1 channel 8-15
    114,     115,     116, 117, // LPDMA1 channel 0-3
    118, // DMA2D
    kNoLine, kNoLine, // GPU2D, GPU2D error: no line on this device
    61,      62,      63,  126, 64,  65, // USART1, USART2, USART3, USART6, UART4, UART5
    9, // RCC
    66,      67,      68,  98,  110, // LPUART1, LPTIM1-4
    106, // UCPD1
    73, // OTG_HS
};

// Exception 0..147; device lines 0..131 start at 16.
const char* const interrupt_names[148] = {
    nullptr,
    nullptr,
    "NMI",
    "HardFault",
    "MemMgmt",
    "BusFault",
    "UsageFault",
    "SecureFault",
    nullptr,
    nullptr,
    nullptr,
    "SVC",
    "DebugMon",
    nullptr,
    "PendSV",
    "SysTick",
    "WWDG",
    "PVD_PVM",
    "RTC",
    "RTC_S",
    "TAMP",
    "RAMCFG",
    "FLASH",
    "FLASH_S",
    "GTZC",
    "RCC",
    "RCC_S",
    "EXTI0",
    "EXTI1",
    "EXTI2",
    "EXTI3",
    "EXTI4",
    "EXTI5",
    "EXTI6",
    "EXTI7",
    "EXTI8",
    "EXTI9",
    "EXTI10",
    "EXTI11",
    "EXTI12",
    "EXTI13",
    "EXTI14",
    "EXTI15",
    "IWDG",
    "SAES",
    "GPDMA1_Channel0",
    "GPDMA1_Channel1",
    "GPDMA1_Channel2",
    "GPDMA1_Channel3",
    "GPDMA1_Channel4",
    "GPDMA1_Channel5",
    "GPDMA1_Channel6",
    "GPDMA1_Channel7",
    "ADC1_2",
    "DAC1",
    "FDCAN1_IT0",
    "FDCAN1_IT1",
    "TIM1_BRK",
    "TIM1_UP",
    "TIM1_TRG_COM",
    "TIM1_CC",
    "TIM2",
    "TIM3",
    "TIM4",
    "TIM5",
    "TIM6",
    "TIM7",
    "TIM8_BRK",
    "TIM8_UP",
    "TIM8_TRG_COM",
    "TIM8_CC",
    "I2C1_EV",
    "I2C1_ER",
    "I2C2_EV",
    "I2C2_ER",
    "SPI1",
    "SPI2",
    "USART1",
    "USART2",
    "USART3",
    "UART4",
    "UART5",
    "LPUART1",
    "LPTIM1",
    "LPTIM2",
    "TIM15",
    "TIM16",
    "TIM17",
    "COMP",
    "OTG_HS",
    "CRS",
    "FMC",
    "OCTOSPI1",
    "PWR_S3WU",
    "SDMMC1",
    "SDMMC2",
    "GPDMA1_Channel8",
    "GPDMA1_Channel9",
    "GPDMA1_Channel10",
    "GPDMA1_Channel11",
    "GPDMA1_Channel12",
    "GPDMA1_Channel13",
    "GPDMA1_Channel14",
    "GPDMA1_Channel15",
    "I2C3_EV",
    "I2C3_ER",
    "SAI1",
    "SAI2",
    "TSC",
    "AES",
    "RNG",
    "FPU",
    "HASH",
    "PKA",
    "LPTIM3",
    "SPI3",
    "I2C4_ER",
    "I2C4_EV",
    "MDF1_FLT0",
    "MDF1_FLT1",
    "MDF1_FLT2",
    "MDF1_FLT3",
    "UCPD1",
    "ICACHE",
    "OTFDEC1",
    "OTFDEC2",
    "LPTIM4",
    "DCACHE1",
    "ADF1",
    "ADC4",
    "LPDMA1_Channel0",
    "LPDMA1_Channel1",
    "LPDMA1_Channel2",
    "LPDMA1_Channel3",
    "DMA2D",
    "DCMI_PSSI",
    "OCTOSPI2",
    "MDF1_FLT4",
    "MDF1_FLT5",
    "CORDIC",
    "FMAC",
    "LSECSSD",
    "USART6",
    "I2C5_ER",
    "I2C5_EV",
    "I2C6_ER",
    "I2C6_EV",
    "HSPI1",
};

void set_line_priority(int line, uint8_t nvic_priority) {
    ORVO_REG_WRITE((SimReg)(SIM_NVIC_IPR0 + line), (uint32_t)(nvic_priority & 0xFu) << 4);
}
void enable_line(int line) {
    ORVO_REG_WRITE((SimReg)(SIM_NVIC_ISER0 + line / 32), 1u << (line % 32));
}
void disable_line(int line) {
    ORVO_REG_WRITE((SimReg)(SIM_NVIC_ICER0 + line / 32), 1u << (line % 32));
}
void clear_pending(int line) {
    ORVO_REG_WRITE((SimReg)(SIM_NVIC_ICPR0 + line / 32), 1u << (line % 32));
}

void dispatch(OrvoHalInterruptId id) {
    const uint32_t start = orvo_hal_cpu_get_cycle_count();
    OrvoHalInterruptISR isr = orvo_hal_interrupt.isr[id].isr;
    orvo_check(isr);
    isr(orvo_hal_interrupt.isr[id].context);
    orvo_hal_interrupt.counter_time_in_isr_total =
        orvo_hal_interrupt.counter_time_in_isr_total + (orvo_hal_cpu_get_cycle_count() - start);
}

template <uint8_t Id>
void dispatched_handler() {
    dispatch((OrvoHalInterruptId)Id);
}

template <uint32_t Line>
void exti_handler() {
    orvo_hal_gpio_exti_handler(Line);
}

template <size_t... I>
constexpr std::array<SimVector, sizeof...(I)> make_dispatch(std::index_sequence<I...>) {
    return {&dispatched_handler<(uint8_t)I>...};
}
template <size_t... I>
constexpr std::array<SimVector, sizeof...(I)> make_exti(std::index_sequence<I...>) {
    return {&exti_handler<(uint32_t)I>...};
}

// An Error line from a handler. The leveled log takes its lock and so drops lines in interrupt
// context; the reason for a reset must not be lost, so there the same line goes out raw.
void log_error(const char* text) {
    if(!orvo_kernel_is_isr()) {
        ORVO_LOG_E(TAG, "%s", text);
        return;
    }
    char line[128];
    snprintf(line, sizeof(line), "%lu \033[0;31m[E][%s] \033[0m%s\r\n", (unsigned long)orvo_get_tick(), TAG, text);
    orvo_log_puts(line);
}

void print_fault_address(uint32_t address) {
    orvo_log_puts(" -- at 0x");
    char hex[9];
    for(int i = 0; i < 8; i++) hex[i] = "0123456789abcdef"[(address >> (28 - 4 * i)) & 0xF];
    hex[8] = 0;
    orvo_log_puts(hex);
    orvo_log_puts("\r\n");
}

} // namespace

// Handlers a driver installs by vector rather than through the dispatch table
// (orvo_hal_interrupt_set_line_handler). TIM5 (line 48) paces the front display's row scan.
constexpr int kTim5Line = 48;
static std::atomic<void (*)(void)> tim5_handler{nullptr};

static void tim5_vector(void) {
    if(void (*handler)(void) = tim5_handler.load()) handler();
}

void orvo_hal_interrupt_set_line_handler(uint32_t line, void (*handler)(void), uint8_t nvic_priority) {
    orvo_check(line == (uint32_t)kTim5Line, "No vector handler on this line");
    if(handler) {
        tim5_handler = handler;
        clear_pending((int)line);
        set_line_priority((int)line, nvic_priority);
        enable_line((int)line);
    } else {
        clear_pending((int)line);
        set_line_priority((int)line, nvic_priority);
        disable_line((int)line);
        tim5_handler = nullptr;
    }
}

extern "C" void orvo_hal_interrupt_install_vectors(void) {
    std::array<SimVector, SIM_VECTOR_COUNT> vectors{};
    vectors[2] = NMI_Handler;
    vectors[3] = HardFault_Handler;
    vectors[4] = MemManage_Handler;
    vectors[5] = BusFault_Handler;
    vectors[6] = UsageFault_Handler;
    vectors[12] = DebugMon_Handler;
    vectors[15] = OrvoSysTick_Handler;
    vectors[16 + kTampLine] = TAMP_IRQHandler;
    vectors[16 + kFpuLine] = FPU_IRQHandler;
    auto exti = make_exti(std::make_index_sequence<16>{});
    for(int i = 0; i < 16; i++) vectors[16 + kExti0Line + i] = exti[i];
    auto handlers = make_dispatch(std::make_index_sequence<OrvoHalInterruptIdMax>{});
    for(int id = 0; id < OrvoHalInterruptIdMax; id++) {
        if(interrupt_lines[id] != kNoLine) vectors[16 + interrupt_lines[id]] = handlers[id];
    }
    vectors[16 + kTim5Line] = tim5_vector;
    sim_nvic_set_vectors(vectors.data(), vectors.size());
}

extern "C" void orvo_hal_interrupt_init(void) {
    orvo_hal_interrupt_install_vectors();
    set_line_priority(kTampLine, 0);
    enable_line(kTampLine);
    // PendSV at 15 (SHPR3 bits 16-23)
    ORVO_REG_MODIFY(SIM_SCB_SHPR3, 0xFFu << 16, (15u << 4) << 16);
    // FPU line enabled at 15 with every FPU exception source masked, so it never fires
    ORVO_REG_WRITE(SIM_SYSCFG_FPUIMR, 0);
    set_line_priority(kFpuLine, 15);
    enable_line(kFpuLine);
    ORVO_REG_SET(SIM_SCB_SHCSR, SIM_SCB_SHCSR_MEMFAULTENA | SIM_SCB_SHCSR_BUSFAULTENA | SIM_SCB_SHCSR_USGFAULTENA);
    ORVO_LOG_I(TAG, "Init OK");
}

extern "C" int orvo_hal_interrupt_get_line(OrvoHalInterruptId index) {
    orvo_check(index < OrvoHalInterruptIdMax);
    return interrupt_lines[index];
}

extern "C" void orvo_hal_interrupt_set_isr_ex(OrvoHalInterruptId index, OrvoHalInterruptPriority priority,
                                              OrvoHalInterruptISR isr, void* context) {
    orvo_check(index < OrvoHalInterruptIdMax);
    orvo_check((priority >= OrvoHalInterruptPriorityLowest && priority <= OrvoHalInterruptPriorityHighest) ||
               priority == OrvoHalInterruptPriorityKamiSama);
    const int line = interrupt_lines[index];
    if(isr) {
        // An id without an interrupt line would never be served
        orvo_check(line != kNoLine, "Interrupt has no line");
        orvo_check(orvo_hal_interrupt.isr[index].isr == NULL);
        orvo_hal_interrupt.isr[index].isr = isr;
        orvo_hal_interrupt.isr[index].context = context;
        ORVO_HAL_BARRIER();
        clear_pending(line);
        set_line_priority(line, (uint8_t)(10 - priority));
        enable_line(line);
    } else {
        if(line != kNoLine) {
            disable_line(line);
            clear_pending(line);
        }
        ORVO_HAL_BARRIER();
        orvo_hal_interrupt.isr[index].isr = NULL;
        orvo_hal_interrupt.isr[index].context = NULL;
    }
}

extern "C" void orvo_hal_interrupt_set_isr(OrvoHalInterruptId index, OrvoHalInterruptISR isr, void* context) {
    orvo_hal_interrupt_set_isr_ex(
        index, orvo_kernel_is_running() ? OrvoHalInterruptPriorityNormal : OrvoHalInterruptPriorityKamiSama, isr,
        context);
}

extern "C" uint32_t orvo_hal_interrupt_get_time_in_isr_total(void) {
    return orvo_hal_interrupt.counter_time_in_isr_total;
}

extern "C" const char* orvo_hal_interrupt_get_name(uint8_t exception_number) {
    if(exception_number >= 148) return NULL;
    return interrupt_names[exception_number];
}

// ---- Fault and system handlers ------------------------------------------------------------------

namespace {
// Status bits of the configurable fault status register
constexpr uint32_t kIaccviol = 1u << 0, kDaccviol = 1u << 1, kMunstkerr = 1u << 3, kMstkerr = 1u << 4,
                   kMlsperr = 1u << 5, kMmarvalid = 1u << 7;
constexpr uint32_t kIbuserr = 1u << 8, kPreciserr = 1u << 9, kImpreciserr = 1u << 10, kUnstkerr = 1u << 11,
                   kStkerr = 1u << 12, kLsperr = 1u << 13, kBfarvalid = 1u << 15;
constexpr uint32_t kUndefinstr = 1u << 16, kInvstate = 1u << 17, kInvpc = 1u << 18, kNocp = 1u << 19, kStkof = 1u << 20,
                   kUnaligned = 1u << 24, kDivbyzero = 1u << 25;
} // namespace

extern "C" void NMI_Handler(void) {
    if(ORVO_REG_READ(SIM_RCC_CIFR) & SIM_RCC_CIFR_HSECSSF) {
        ORVO_REG_WRITE(SIM_RCC_CICR, SIM_RCC_CICR_HSECSSC);
        log_error("HSE CSS fired: resetting system");
        orvo_hal_cortex_system_reset();
    }
}

extern "C" void TAMP_IRQHandler(void) {
    if(ORVO_REG_READ(SIM_RCC_BDCR) & SIM_RCC_BDCR_LSECSSD) {
        ORVO_REG_CLEAR(SIM_RCC_BDCR, SIM_RCC_BDCR_LSECSSON);
        if(ORVO_REG_READ(SIM_RCC_BDCR) & SIM_RCC_BDCR_LSERDY) {
            log_error("LSE CSS fired: but LSE is alive");
            ORVO_REG_SET(SIM_RCC_BDCR, SIM_RCC_BDCR_LSECSSON);
        } else {
            log_error("LSE CSS fired: resetting system");
            orvo_hal_cortex_system_reset();
        }
    }
}

extern "C" void HardFault_Handler(void) {
    orvo_crash("HardFault");
}

extern "C" void FPU_IRQHandler(void) {
    orvo_crash("FpuFault");
}

extern "C" void DebugMon_Handler(void) {}

extern "C" void OrvoSysTick_Handler(void) {
    orvo_hal_os_tick();
}

extern "C" void MemManage_Handler(void) {
    const uint32_t cfsr = ORVO_REG_READ(SIM_SCB_CFSR);
    orvo_log_puts("\r\n\033[0;31mMem fault:\r\n");
    if(cfsr & kMlsperr) orvo_log_puts(" - lazy stacking for exception entry\r\n");
    if(cfsr & kMstkerr) orvo_log_puts(" - stacking for exception entry\r\n");
    if(cfsr & kMunstkerr) orvo_log_puts(" - unstacking for exception return\r\n");
    if(cfsr & kDaccviol) orvo_log_puts(" - data access violation\r\n");
    if(cfsr & kIaccviol) orvo_log_puts(" - instruction access violation\r\n");
    if(cfsr & kMmarvalid) {
        const uint32_t address = ORVO_REG_READ(SIM_SCB_MMFAR);
        print_fault_address(address);
        if(address < 0x100000u) {
            orvo_log_puts(" -- NULL pointer dereference");
        } else {
            orvo_log_puts(" -- MPU fault, possibly stack overflow");
        }
    }
    orvo_log_puts("\033[0m\r\n");
    orvo_crash("MemManage");
}

extern "C" void BusFault_Handler(void) {
    const uint32_t cfsr = ORVO_REG_READ(SIM_SCB_CFSR);
    orvo_log_puts("\r\n\033[0;31mBus fault:\r\n");
    if(cfsr & kLsperr) orvo_log_puts(" - lazy stacking for exception entry\r\n");
    if(cfsr & kStkerr) orvo_log_puts(" - stacking for exception entry\r\n");
    if(cfsr & kUnstkerr) orvo_log_puts(" - unstacking for exception return\r\n");
    if(cfsr & kImpreciserr) orvo_log_puts(" - imprecise data access\r\n");
    if(cfsr & kPreciserr) orvo_log_puts(" - precise data access\r\n");
    if(cfsr & kIbuserr) orvo_log_puts(" - instruction\r\n");
    if(cfsr & kBfarvalid) {
        const uint32_t address = ORVO_REG_READ(SIM_SCB_BFAR);
        print_fault_address(address);
        if(address == 0) orvo_log_puts(" -- NULL pointer dereference");
    }
    orvo_log_puts("\033[0m\r\n");
    orvo_crash("BusFault");
}

extern "C" void UsageFault_Handler(void) {
    const uint32_t cfsr = ORVO_REG_READ(SIM_SCB_CFSR);
    orvo_log_puts("\r\n\033[0;31mUsage fault\r\n");
    if(cfsr & kDivbyzero) orvo_log_puts(" - division by zero\r\n");
    if(cfsr & kUnaligned) orvo_log_puts(" - unaligned access\r\n");
    if(cfsr & kStkof) orvo_log_puts(" - stack overflow\r\n");
    if(cfsr & kNocp) orvo_log_puts(" - no coprocessor\r\n");
    if(cfsr & kInvpc) orvo_log_puts(" - invalid PC\r\n");
    if(cfsr & kInvstate) orvo_log_puts(" - invalid state\r\n");
    if(cfsr & kUndefinstr) orvo_log_puts(" - undefined instruction\r\n");
    orvo_log_puts("\033[0m");
    orvo_crash("UsageFault");
}
