// Peripheral clock and reset gating.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** One value per peripheral clock, in register groups; each group starts with its marker. */
typedef enum : uint8_t {
    OrvoHalBusAHB1_GRP1 = 0,
    OrvoHalBusGPDMA1,
    OrvoHalBusCORDIC,
    OrvoHalBusFMAC,
    OrvoHalBusMDF1,
    OrvoHalBusFLASH,
    OrvoHalBusCRC,
    OrvoHalBusTSC,
    OrvoHalBusRAMCFG,
    OrvoHalBusDMA2D,
    OrvoHalBusGTZC1,
    OrvoHalBusBKPSRAM,
    OrvoHalBusICACHE1,
    OrvoHalBusDCACHE1,
    OrvoHalBusSRAM1, // 14

    OrvoHalBusAHB2_GRP1 = 15,
    OrvoHalBusGPIOA,
    OrvoHalBusGPIOB,
    OrvoHalBusGPIOC,
    OrvoHalBusGPIOD,
    OrvoHalBusGPIOE,
    OrvoHalBusGPIOF,
    OrvoHalBusGPIOG,
    OrvoHalBusGPIOH,
    OrvoHalBusGPIOI,
    OrvoHalBusGPIOJ, // 25
    OrvoHalBusADC12,
    OrvoHalBusDCMI_PSSI,
    OrvoHalBusOTG_HS,
    OrvoHalBusUSBHS, // the same bit as OTG_HS
    OrvoHalBusUSBPHY,
    OrvoHalBusRNG,
    OrvoHalBusPKA,
    OrvoHalBusOCTOSPIM,
    OrvoHalBusOTFDEC1,
    OrvoHalBusSDMMC1,
    OrvoHalBusSDMMC2,
    OrvoHalBusSRAM2,
    OrvoHalBusSRAM3, // 38

    OrvoHalBusAHB3_GRP1 = 39,
    OrvoHalBusLPGPIO1,
    OrvoHalBusPWR,
    OrvoHalBusADC4,
    OrvoHalBusDAC1,
    OrvoHalBusLPDMA1,
    OrvoHalBusADF1,
    OrvoHalBusGTZC2,
    OrvoHalBusSRAM4, // 47

    OrvoHalBusAHB2_GRP2 = 48,
    OrvoHalBusFSMC,
    OrvoHalBusOCTOSPI1,
    OrvoHalBusOCTOSPI2,
    OrvoHalBusHSPI1,
    OrvoHalBusSRAM5, // 53

    OrvoHalBusAPB1_GRP1 = 54,
    OrvoHalBusTIM2,
    OrvoHalBusTIM3,
    OrvoHalBusTIM4,
    OrvoHalBusTIM5,
    OrvoHalBusTIM6,
    OrvoHalBusTIM7,
    OrvoHalBusWWDG,
    OrvoHalBusSPI2,
    OrvoHalBusUSART2,
    OrvoHalBusUSART3,
    OrvoHalBusUART4,
    OrvoHalBusUART5,
    OrvoHalBusI2C1,
    OrvoHalBusI2C2,
    OrvoHalBusCRS,
    OrvoHalBusUSART6, // 70

    OrvoHalBusAPB1_GRP2 = 71,
    OrvoHalBusI2C4,
    OrvoHalBusLPTIM2,
    OrvoHalBusFDCAN1,
    OrvoHalBusUCPD1,
    OrvoHalBusI2C5,
    OrvoHalBusI2C6, // 77

    OrvoHalBusAPB2_GRP1 = 78,
    OrvoHalBusTIM1,
    OrvoHalBusSPI1,
    OrvoHalBusTIM8,
    OrvoHalBusUSART1,
    OrvoHalBusTIM15,
    OrvoHalBusTIM16,
    OrvoHalBusTIM17,
    OrvoHalBusSAI1,
    OrvoHalBusSAI2, // 87

    OrvoHalBusAPB3_GRP1 = 88,
    OrvoHalBusSYSCFG,
    OrvoHalBusSPI3,
    OrvoHalBusLPUART1,
    OrvoHalBusI2C3,
    OrvoHalBusLPTIM1,
    OrvoHalBusLPTIM3,
    OrvoHalBusLPTIM4,
    OrvoHalBusOPAMP,
    OrvoHalBusCOMP,
    OrvoHalBusVREF,
    OrvoHalBusRTCAPB, // 99

    OrvoHalBusMAX = 100,
} OrvoHalBus;

/** Each peripheral's bit in its group's enable and reset registers, indexed by OrvoHalBus. */
extern const uint32_t orvo_hal_bus_mask[OrvoHalBusMAX];

/** Gates every APB peripheral off and holds it in reset. */
void orvo_hal_bus_init_early(void);
/** Leaves every APB peripheral clocked and out of reset for the next image. */
void orvo_hal_bus_deinit_early(void);

/** Sets the enable bit, then releases the reset bit. APB: must be disabled and held in reset. */
void orvo_hal_bus_enable(OrvoHalBus bus);
/** Reset pulse. APB: must be enabled and out of reset. */
void orvo_hal_bus_reset(OrvoHalBus bus);
/** Sets the reset bit, then clears the enable bit. APB: must be enabled and out of reset. */
void orvo_hal_bus_disable(OrvoHalBus bus);
/** True when the peripheral's enable bit is set (and it has a bit at all). */
bool orvo_hal_bus_is_enabled(OrvoHalBus bus);

#ifdef __cplusplus
}
#endif
