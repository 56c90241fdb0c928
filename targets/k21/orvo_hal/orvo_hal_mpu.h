// Memory protection unit: null-pointer guard, stack guards, backup SRAM.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    OrvoHalMpuRegionNull = 0,
    OrvoHalMpuRegionStack = 1,
    OrvoHalMpuRegionBkpSram = 2,
} OrvoHalMpuRegion;

/** Memory attributes, the null guard over the first 1 MiB and the backup SRAM region. */
void orvo_hal_mpu_init_early(void);

void orvo_hal_mpu_enable(void);
void orvo_hal_mpu_disable(void);

void orvo_hal_mpu_protect_read_only(OrvoHalMpuRegion region, uint32_t address, uint32_t size);
void orvo_hal_mpu_protect_no_access(OrvoHalMpuRegion region, uint32_t address, uint32_t size);
void orvo_hal_mpu_configure_bkpsram(OrvoHalMpuRegion region, uint32_t address, uint32_t size);

/** Guards the 32 bytes at the stack's lowest address rounded up to a multiple of 32. */
void orvo_hal_mpu_set_stack_protection(uint32_t* stack_pointer);

/** A region as programmed (for the fault report and tests). */
typedef struct {
    uint32_t rbar;
    uint32_t rlar;
} OrvoHalMpuRegionState;
OrvoHalMpuRegionState orvo_hal_mpu_get_region(OrvoHalMpuRegion region);

#ifdef __cplusplus
}
#endif
