// Interrupt dispatch table, priorities, fault handlers and interrupt names.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    OrvoHalInterruptIdSdMmc1 = 0,
    OrvoHalInterruptIdGPDMA1Channel0,
    OrvoHalInterruptIdGPDMA1Channel1,
    OrvoHalInterruptIdGPDMA1Channel2,
    OrvoHalInterruptIdGPDMA1Channel3,
    OrvoHalInterruptIdGPDMA1Channel4,
    OrvoHalInterruptIdGPDMA1Channel5,
    OrvoHalInterruptIdGPDMA1Channel6,
    OrvoHalInterruptIdGPDMA1Channel7,
    OrvoHalInterruptIdGPDMA1Channel8,
    OrvoHalInterruptIdGPDMA1Channel9,
    OrvoHalInterruptIdGPDMA1Channel10,
    OrvoHalInterruptIdGPDMA1Channel11,
    OrvoHalInterruptIdGPDMA1Channel12,
    OrvoHalInterruptIdGPDMA1Channel13,
    OrvoHalInterruptIdGPDMA1Channel14,
    OrvoHalInterruptIdGPDMA1Channel15,
    OrvoHalInterruptIdLPDMA1Channel0,
    OrvoHalInterruptIdLPDMA1Channel1,
    OrvoHalInterruptIdLPDMA1Channel2,
    OrvoHalInterruptIdLPDMA1Channel3,
    OrvoHalInterruptIdDMA2D,
    OrvoHalInterruptIdGPU2D,
    OrvoHalInterruptIdGPU2DError,
    OrvoHalInterruptIdUsart1,
    OrvoHalInterruptIdUsart2,
    OrvoHalInterruptIdUsart3,
    OrvoHalInterruptIdUsart6,
    OrvoHalInterruptIdUart4,
    OrvoHalInterruptIdUart5,
    OrvoHalInterruptIdRcc,
    OrvoHalInterruptIdLPUART1,
    OrvoHalInterruptIdLPTIM1,
    OrvoHalInterruptIdLPTIM2,
    OrvoHalInterruptIdLPTIM3,
    OrvoHalInterruptIdLPTIM4,
    OrvoHalInterruptIdUCPD1,
    OrvoHalInterruptIdUSBHS,
    OrvoHalInterruptIdMax = 38,
} OrvoHalInterruptId;

typedef enum : int8_t {
    OrvoHalInterruptPriorityLowest = -3,
    OrvoHalInterruptPriorityLower = -2,
    OrvoHalInterruptPriorityLow = -1,
    OrvoHalInterruptPriorityNormal = 0,
    OrvoHalInterruptPriorityHigh = 1,
    OrvoHalInterruptPriorityHigher = 2,
    OrvoHalInterruptPriorityHighest = 3,
    OrvoHalInterruptPriorityKamiSama = 6,
} OrvoHalInterruptPriority;

typedef void (*OrvoHalInterruptISR)(void* context);

typedef struct {
    OrvoHalInterruptISR isr;
    void* context;
} OrvoHalInterruptISRPair;

typedef struct {
    volatile OrvoHalInterruptISRPair isr[OrvoHalInterruptIdMax];
    volatile uint32_t counter_time_in_isr_total;
} OrvoHalInterrupt;

/** TAMP, PendSV, FPU line priorities; fault exceptions on; installs the vector table. */
void orvo_hal_interrupt_init(void);

void orvo_hal_interrupt_set_isr_ex(OrvoHalInterruptId index, OrvoHalInterruptPriority priority, OrvoHalInterruptISR isr,
                                   void* context);
/** KamiSama before the scheduler runs, Normal once it runs. */
void orvo_hal_interrupt_set_isr(OrvoHalInterruptId index, OrvoHalInterruptISR isr, void* context);

/** Cycles spent in dispatched handlers since start (wraps). */
uint32_t orvo_hal_interrupt_get_time_in_isr_total(void);

/** Name of exception number n (2 = NMI, 16 + line) as the device header gives it; NULL if none. */
const char* orvo_hal_interrupt_get_name(uint8_t exception_number);

/** The NVIC line of an id; -1 for ids without one. */
int orvo_hal_interrupt_get_line(OrvoHalInterruptId index);

/** Installs the vector table in the board model (also done by orvo_hal_interrupt_init; the early
 * start-up calls it so the EXTI lines are served from the start). */
void orvo_hal_interrupt_install_vectors(void);

/** Fault and system exception handlers. */
void NMI_Handler(void);
void HardFault_Handler(void);
void MemManage_Handler(void);
void BusFault_Handler(void);
void UsageFault_Handler(void);
void DebugMon_Handler(void);
void TAMP_IRQHandler(void);
void FPU_IRQHandler(void);
void OrvoSysTick_Handler(void);

#ifdef __cplusplus
}
#endif
