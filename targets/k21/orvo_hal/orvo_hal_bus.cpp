/*
 * Switches peripheral clocks and resets through the RCC registers. A bus number is turned into a
 * bit mask by a table and into a register pair by its position in the enum. APB peripherals follow
 * a strict two-state scheme, either clocked and out of reset or unclocked and held in reset, and a
 * call that finds the wrong state fails a check. The early init establishes that scheme, so it has
 * to run before any APB peripheral is enabled.
 */
#include "orvo_hal_bus.h"

#include <core/check.h>
#include <core/critical.h>

#include <initializer_list>

#include "orvo_hal_regs_internal.h"

#define B(n) (1UL << (n))

// Indexed by OrvoHalBus. A zero mask stands for a group marker or a peripheral this device lacks,
// and enable, reset and disable then do nothing. OTG_HS and USBHS share bit 14, so switching one
// switches the other.
const uint32_t orvo_hal_bus_mask[OrvoHalBusMAX] = {
    // AHB1
    [OrvoHalBusAHB1_GRP1] = 0,
    [OrvoHalBusGPDMA1] = B(0),
    [OrvoHalBusCORDIC] = B(1),
    [OrvoHalBusFMAC] = B(2),
    [OrvoHalBusMDF1] = B(3),
    [OrvoHalBusFLASH] = B(8),
    [OrvoHalBusCRC] = B(12),
    [OrvoHalBusTSC] = B(16),
    [OrvoHalBusRAMCFG] = B(17),
    [OrvoHalBusDMA2D] = B(18),
    [OrvoHalBusGTZC1] = B(24),
    [OrvoHalBusBKPSRAM] = B(28),
    [OrvoHalBusICACHE1] = B(29),
    [OrvoHalBusDCACHE1] = B(30),
    [OrvoHalBusSRAM1] = B(31),
    // AHB2 group 1
    [OrvoHalBusAHB2_GRP1] = 0,
    [OrvoHalBusGPIOA] = B(0),
    [OrvoHalBusGPIOB] = B(1),
    [OrvoHalBusGPIOC] = B(2),
    [OrvoHalBusGPIOD] = B(3),
    [OrvoHalBusGPIOE] = B(4),
    [OrvoHalBusGPIOF] = B(5),
    [OrvoHalBusGPIOG] = B(6),
    [OrvoHalBusGPIOH] = B(7),
    [OrvoHalBusGPIOI] = B(8),
    [OrvoHalBusGPIOJ] = B(9),
    [OrvoHalBusADC12] = B(10),
    [OrvoHalBusDCMI_PSSI] = B(12),
    [OrvoHalBusOTG_HS] = B(14),
    [OrvoHalBusUSBHS] = B(14),
    [OrvoHalBusUSBPHY] = B(15),
    [OrvoHalBusRNG] = B(18),
    [OrvoHalBusPKA] = 0, // not on this device
    [OrvoHalBusOCTOSPIM] = B(21),
    [OrvoHalBusOTFDEC1] = 0, // not on this device
    [OrvoHalBusSDMMC1] = B(27),
    [OrvoHalBusSDMMC2] = B(28),
    [OrvoHalBusSRAM2] = B(30),
    [OrvoHalBusSRAM3] = B(31),
    // AHB3
    [OrvoHalBusAHB3_GRP1] = 0,
    [OrvoHalBusLPGPIO1] = B(0),
    [OrvoHalBusPWR] = B(2),
    [OrvoHalBusADC4] = B(5),
    [OrvoHalBusDAC1] = B(6),
    [OrvoHalBusLPDMA1] = B(9),
    [OrvoHalBusADF1] = B(10),
    [OrvoHalBusGTZC2] = B(12),
    [OrvoHalBusSRAM4] = B(31),
    // AHB2 group 2
    [OrvoHalBusAHB2_GRP2] = 0,
    [OrvoHalBusFSMC] = B(0),
    [OrvoHalBusOCTOSPI1] = B(4),
    [OrvoHalBusOCTOSPI2] = B(8),
    [OrvoHalBusHSPI1] = B(12),
    [OrvoHalBusSRAM5] = B(31),
    // APB1 group 1
    [OrvoHalBusAPB1_GRP1] = 0,
    [OrvoHalBusTIM2] = B(0),
    [OrvoHalBusTIM3] = B(1),
    [OrvoHalBusTIM4] = B(2),
    [OrvoHalBusTIM5] = B(3),
    [OrvoHalBusTIM6] = B(4),
    [OrvoHalBusTIM7] = B(5),
    [OrvoHalBusWWDG] = B(11),
    [OrvoHalBusSPI2] = B(14),
    [OrvoHalBusUSART2] = B(17),
    [OrvoHalBusUSART3] = B(18),
    [OrvoHalBusUART4] = B(19),
    [OrvoHalBusUART5] = B(20),
    [OrvoHalBusI2C1] = B(21),
    [OrvoHalBusI2C2] = B(22),
    [OrvoHalBusCRS] = B(24),
    [OrvoHalBusUSART6] = B(25),
    // APB1 group 2
    [OrvoHalBusAPB1_GRP2] = 0,
    [OrvoHalBusI2C4] = B(1),
    [OrvoHalBusLPTIM2] = B(5),
    [OrvoHalBusFDCAN1] = B(9),
    [OrvoHalBusUCPD1] = B(23),
    [OrvoHalBusI2C5] = B(24),
    [OrvoHalBusI2C6] = B(25),
    // APB2
    [OrvoHalBusAPB2_GRP1] = 0,
    [OrvoHalBusTIM1] = B(11),
    [OrvoHalBusSPI1] = B(12),
    [OrvoHalBusTIM8] = B(13),
    [OrvoHalBusUSART1] = B(14),
    [OrvoHalBusTIM15] = B(16),
    [OrvoHalBusTIM16] = B(17),
    [OrvoHalBusTIM17] = B(18),
    [OrvoHalBusSAI1] = B(21),
    [OrvoHalBusSAI2] = B(22),
    // APB3
    [OrvoHalBusAPB3_GRP1] = 0,
    [OrvoHalBusSYSCFG] = B(1),
    [OrvoHalBusSPI3] = B(5),
    [OrvoHalBusLPUART1] = B(6),
    [OrvoHalBusI2C3] = B(7),
    [OrvoHalBusLPTIM1] = B(11),
    [OrvoHalBusLPTIM3] = B(12),
    [OrvoHalBusLPTIM4] = B(13),
    [OrvoHalBusOPAMP] = B(14),
    [OrvoHalBusCOMP] = B(15),
    [OrvoHalBusVREF] = B(20),
    [OrvoHalBusRTCAPB] = B(21),
};

namespace {

// The values are register offsets: enable_reg and reset_reg add them to the first AHB1 register,
// so the order must match both register runs in SimReg. The APB groups must also stay last,
// because is_apb is a single comparison.
enum class Group : uint8_t {
    Ahb1,
    Ahb2Grp1,
    Ahb3,
    Ahb2Grp2,
    Apb1Grp1,
    Apb1Grp2,
    Apb2,
    Apb3
};

// Relies on the enum listing each group's marker before its members and the groups in this order.
// SAI1 lies between the APB2 and APB3 markers, so it yields Apb2; a new entry placed in the wrong
// section would address the wrong register.
Group group_of(OrvoHalBus bus) {
    if(bus < OrvoHalBusAHB2_GRP1) return Group::Ahb1;
    if(bus < OrvoHalBusAHB3_GRP1) return Group::Ahb2Grp1;
    if(bus < OrvoHalBusAHB2_GRP2) return Group::Ahb3;
    if(bus < OrvoHalBusAPB1_GRP1) return Group::Ahb2Grp2;
    if(bus < OrvoHalBusAPB1_GRP2) return Group::Apb1Grp1;
    if(bus < OrvoHalBusAPB2_GRP1) return Group::Apb1Grp2;
    if(bus < OrvoHalBusAPB3_GRP1) return Group::Apb2;
    return Group::Apb3;
}

SimReg enable_reg(Group g) {
    return (SimReg)(SIM_RCC_AHB1ENR + (unsigned)g);
}
SimReg reset_reg(Group g) {
    return (SimReg)(SIM_RCC_AHB1RSTR + (unsigned)g);
}
bool is_apb(Group g) {
    return g >= Group::Apb1Grp1;
}

// For the APB groups: enabled and out of reset / disabled and held in reset.
bool apb_is_on(Group g, uint32_t mask) {
    // With a peripheral clocked but still in reset, both this test and apb_is_off are false, so
    // enable, reset and disable would all stop at their check.
    return (ORVO_REG_READ(enable_reg(g)) & mask) == mask && (ORVO_REG_READ(reset_reg(g)) & mask) == 0;
}
bool apb_is_off(Group g, uint32_t mask) {
    return (ORVO_REG_READ(enable_reg(g)) & mask) == 0 && (ORVO_REG_READ(reset_reg(g)) & mask) == mask;
}

} // namespace

// Asserts every APB reset and then stops the clocks, which is the state orvo_hal_bus_enable
// expects. The AHB groups are left alone: they hold the flash and SRAM the running code needs.
extern "C" void orvo_hal_bus_init_early(void) {
    ORVO_CRITICAL_ENTER();
    for(Group g : {Group::Apb1Grp1, Group::Apb1Grp2, Group::Apb2, Group::Apb3}) {
        ORVO_REG_WRITE(reset_reg(g), 0xFFFFFFFFu);
        ORVO_REG_WRITE(enable_reg(g), 0u);
    }
    ORVO_CRITICAL_EXIT();
}

// Leaves all APB peripherals clocked and out of reset, the opposite of the early init. Clocks come
// on first, so each block is already clocked when its reset is released.
extern "C" void orvo_hal_bus_deinit_early(void) {
    ORVO_CRITICAL_ENTER();
    for(Group g : {Group::Apb1Grp1, Group::Apb1Grp2, Group::Apb2, Group::Apb3}) {
        ORVO_REG_WRITE(enable_reg(g), 0xFFFFFFFFu);
        (void)ORVO_REG_READ(enable_reg(g)); // read back: the write has reached the bus
        ORVO_REG_WRITE(reset_reg(g), 0u);
    }
    ORVO_CRITICAL_EXIT();
}

// Enabling an APB peripheral twice is fatal, so callers that may run again ask
// orvo_hal_bus_is_enabled first. AHB peripherals may be enabled repeatedly.
extern "C" void orvo_hal_bus_enable(OrvoHalBus bus) {
    orvo_check(bus < OrvoHalBusMAX);
    const uint32_t mask = orvo_hal_bus_mask[bus];
    if(!mask) return;
    Group g = group_of(bus);
    // Many peripherals share one register, so an interrupt changing a neighbour's bit between the
    // read and the write would have its change lost.
    ORVO_CRITICAL_ENTER();
    if(is_apb(g)) orvo_check(apb_is_off(g, mask));
    ORVO_REG_SET(enable_reg(g), mask);
    ORVO_REG_CLEAR(reset_reg(g), mask);
    ORVO_CRITICAL_EXIT();
}

extern "C" void orvo_hal_bus_reset(OrvoHalBus bus) {
    orvo_check(bus < OrvoHalBusMAX);
    const uint32_t mask = orvo_hal_bus_mask[bus];
    if(!mask) return;
    Group g = group_of(bus);
    ORVO_CRITICAL_ENTER();
    // A reset pulse is accepted only for a running APB peripheral; its clock stays on throughout
    // and its registers return to their defaults.
    if(is_apb(g)) orvo_check(apb_is_on(g, mask));
    ORVO_REG_SET(reset_reg(g), mask);
    ORVO_REG_CLEAR(reset_reg(g), mask);
    ORVO_CRITICAL_EXIT();
}

extern "C" void orvo_hal_bus_disable(OrvoHalBus bus) {
    orvo_check(bus < OrvoHalBusMAX);
    const uint32_t mask = orvo_hal_bus_mask[bus];
    if(!mask) return;
    Group g = group_of(bus);
    ORVO_CRITICAL_ENTER();
    if(is_apb(g)) orvo_check(apb_is_on(g, mask));
    // Reset goes on while the clock still runs, and stays on. That is what the next enable checks
    // for on APB; for AHB, enable simply clears it again.
    ORVO_REG_SET(reset_reg(g), mask);
    ORVO_REG_CLEAR(enable_reg(g), mask);
    ORVO_CRITICAL_EXIT();
}

// Looks at the clock bit only, not at the reset. An entry with a zero mask reads as disabled even
// after orvo_hal_bus_enable.
extern "C" bool orvo_hal_bus_is_enabled(OrvoHalBus bus) {
    orvo_check(bus < OrvoHalBusMAX);
    const uint32_t mask = orvo_hal_bus_mask[bus];
    if(!mask) return false;
    return (ORVO_REG_READ(enable_reg(group_of(bus))) & mask) == mask;
}
