// On this board the MPU is programmed as on the chip; the board model keeps the regions (host
// memory itself is not guarded by them).
#include "orvo_hal_mpu.h"

#include <core/check.h>
#include <core/log.h>

#include <array>

#include <sim_board.h>

#include "orvo_hal_regs_internal.h"

#define TAG "MPU"

namespace {

// RBAR: base (bits 5-31), shareability SH bits 3-4, access permission AP bits 1-2, execute-never XN
// bit 0. RLAR: limit (bits 5-31), attribute index bits 1-3, enable bit 0.
constexpr uint32_t kApReadWritePrivileged = 0u << 1;
constexpr uint32_t kApReadWriteAny = 1u << 1;
constexpr uint32_t kApReadOnlyPrivileged = 2u << 1;
constexpr uint32_t kApReadOnlyAny = 3u << 1;
constexpr uint32_t kXn = 1u << 0;

std::array<OrvoHalMpuRegionState, SIM_MPU_REGIONS> g_regions{};

void barrier() {
    ORVO_HAL_BARRIER();
}

void program(OrvoHalMpuRegion region, uint32_t address, uint32_t size, uint32_t access, uint32_t attr) {
    orvo_assert(address % 32 == 0);
    orvo_assert(size != 0 && size % 32 == 0);
    orvo_hal_mpu_disable();
    uint32_t rbar = (address & ~31u) | access;
    uint32_t rlar = ((address + size - 1) & ~31u) | (attr << 1) | SIM_MPU_RLAR_EN;
    ORVO_REG_WRITE(SIM_MPU_RNR, region);
    ORVO_REG_WRITE(SIM_MPU_RBAR, rbar);
    ORVO_REG_WRITE(SIM_MPU_RLAR, rlar);
    if(region < g_regions.size()) g_regions[region] = {rbar, rlar};
    orvo_hal_mpu_enable();
}

} // namespace

extern "C" void orvo_hal_mpu_enable(void) {
    ORVO_REG_WRITE(SIM_MPU_CTRL, SIM_MPU_CTRL_PRIVDEFENA | SIM_MPU_CTRL_ENABLE);
    barrier();
}

extern "C" void orvo_hal_mpu_disable(void) {
    barrier();
    ORVO_REG_WRITE(SIM_MPU_CTRL, 0);
}

extern "C" void orvo_hal_mpu_protect_read_only(OrvoHalMpuRegion region, uint32_t address, uint32_t size) {
    program(region, address, size, kApReadOnlyAny, 1);
}

extern "C" void orvo_hal_mpu_protect_no_access(OrvoHalMpuRegion region, uint32_t address, uint32_t size) {
    program(region, address, size, kApReadOnlyPrivileged | kXn, 0);
}

extern "C" void orvo_hal_mpu_configure_bkpsram(OrvoHalMpuRegion region, uint32_t address, uint32_t size) {
    program(region, address, size, kApReadWriteAny | kXn, 2);
}

extern "C" void orvo_hal_mpu_set_stack_protection(uint32_t* stack_pointer) {
    // Host stacks live above 4 GiB; the region takes the address's low 32 bits as the chip would
    uint32_t base = (uint32_t)((uintptr_t)stack_pointer + 31u) & ~31u;
    orvo_hal_mpu_protect_read_only(OrvoHalMpuRegionStack, base, 32);
}

extern "C" OrvoHalMpuRegionState orvo_hal_mpu_get_region(OrvoHalMpuRegion region) {
    orvo_check(region < SIM_MPU_REGIONS);
    return g_regions[region];
}

extern "C" void orvo_hal_mpu_init_early(void) {
    // Attribute 0: device nGnRnE; 1: 0x00; 2: normal memory, inner and outer non-cacheable
    ORVO_REG_WRITE(SIM_MPU_MAIR0, (0x00u << 0) | (0x00u << 8) | (0x44u << 16));
    orvo_hal_mpu_protect_no_access(OrvoHalMpuRegionNull, 0x00000000u, 1024u * 1024u);
    orvo_hal_mpu_configure_bkpsram(OrvoHalMpuRegionBkpSram, SIM_BKPSRAM_ADDRESS, SIM_BKPSRAM_SIZE);
    ORVO_LOG_I(TAG, "Initialization successful");
}
