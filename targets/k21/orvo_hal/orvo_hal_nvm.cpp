#include "orvo_hal_nvm.h"

#include <core/check.h>
#include <core/critical.h>
#include <core/log.h>
#include <sim_board.h>
#include <version/version.h>

#include <cstddef>
#include <cstring>

#include "orvo_hal_bus.h"
#include "orvo_hal_cortex.h"
#include "orvo_hal_regs_internal.h"

#define TAG "OrvoHalNvm"

static_assert(sizeof(NvmData) == 28, "the NVM record is 28 bytes");
static_assert(offsetof(NvmData, fault_data) == 16 && offsetof(NvmData, version) == 24, "NVM layout");

extern "C" char __executable_start; // the program image's first byte, from the linker

namespace {

// The fault text follows the record: a word with its length, then the text and a NUL.
constexpr size_t kFaultTextOffset = 32;

bool nvm_was_reset = false;

const NvmMigration nvm_migrations[] = {
    {orvo_hal_nvm_migrate_to_v2, nullptr}, // 1 -> 2
};

NvmData* data() {
    return reinterpret_cast<NvmData*>(sim_bkpsram());
}

char* fault_text_area() {
    return reinterpret_cast<char*>(sim_bkpsram() + kFaultTextOffset);
}

void commit() {
    sim_bkpsram_commit();
}

uint32_t version_address() {
    // On the chip the record's flash address, the same at every start of one image. A host image
    // loads at another address each time: the record's offset in the image from the flash's base
    // is what stays.
    constexpr uintptr_t kFlashBase = 0x08000000u;
    return (uint32_t)(kFlashBase + ((uintptr_t)version_get() - (uintptr_t)&__executable_start));
}

void wait_set(SimReg reg, uint32_t bit) {
    for(uint32_t spins = 0; !(ORVO_REG_READ(reg) & bit); spins++) {
        orvo_check(spins < 1000000u, "NVM: backup domain not ready");
    }
}

} // namespace

extern "C" NvmData* orvo_hal_nvm_data(void) {
    return data();
}

extern "C" bool orvo_hal_nvm_is_valid(void) {
    return data()->header.magic == NVM_MAGIC && data()->header.version != 0;
}

extern "C" void orvo_hal_nvm_reset(void) {
    ORVO_CRITICAL_ENTER();
    std::memset(data(), 0, sizeof(NvmData));
    std::memset(fault_text_area(), 0, NVM_FAULT_TEXT_MAX + 1);
    data()->header.magic = NVM_MAGIC;
    data()->header.version = NVM_VERSION;
    data()->flags = 0;
    data()->boot_mode = OrvoHalNvmBootModeNormal;
    nvm_was_reset = true;
    commit();
    ORVO_CRITICAL_EXIT();
}

extern "C" bool orvo_hal_nvm_was_reset(void) {
    return nvm_was_reset;
}

extern "C" void orvo_hal_nvm_migrate_to_v2(NvmData* record, const void* context) {
    (void)context;
    record->version = version_address();
}

extern "C" void orvo_hal_nvm_migrate(uint32_t source_version) {
    for(uint32_t v = source_version; v >= 1 && v < NVM_VERSION; v++) {
        const NvmMigration& m = nvm_migrations[v - 1];
        if(m.migrate_callback) m.migrate_callback(data(), nullptr);
    }
    data()->header.version = NVM_VERSION;
    commit();
}

extern "C" void orvo_hal_nvm_init_early(void) {
    nvm_was_reset = false; // RAM state of this start
    if(!orvo_hal_bus_is_enabled(OrvoHalBusPWR)) orvo_hal_bus_enable(OrvoHalBusPWR);
    ORVO_REG_SET(SIM_PWR_BDCR1, SIM_PWR_BDCR1_BREN);
    wait_set(SIM_PWR_BDCR1, SIM_PWR_BDCR1_BREN);
    ORVO_REG_SET(SIM_PWR_DBPR, SIM_PWR_DBPR_DBP);
    wait_set(SIM_PWR_DBPR, SIM_PWR_DBPR_DBP);

    if(!orvo_hal_nvm_is_valid()) {
        orvo_hal_nvm_reset();
    } else if(data()->header.version == 1) {
        orvo_hal_nvm_migrate(1);
    }
    data()->version = version_address();
    commit();

    if(orvo_hal_nvm_is_flag_set(OrvoHalNvmFlagDebug)) {
        orvo_hal_debug_enable();
        orvo_log_set_level(OrvoLogLevelDebug);
    } else {
        orvo_hal_debug_disable();
        orvo_log_set_level(OrvoLogLevelDefault);
    }
}

extern "C" void orvo_hal_nvm_init(void) {
    if(nvm_was_reset) ORVO_LOG_W(TAG, "Data was reset");
    ORVO_LOG_I(TAG, "Init OK");
}

extern "C" bool orvo_hal_nvm_is_flag_set(OrvoHalNvmFlag flag) {
    orvo_check(flag < OrvoHalNvmFlagCount);
    return (__atomic_load_n(&data()->flags, __ATOMIC_SEQ_CST) >> flag) & 1u;
}

extern "C" void orvo_hal_nvm_set_flag(OrvoHalNvmFlag flag) {
    orvo_check(flag < OrvoHalNvmFlagCount);
    // One atomic read-modify-write: updates of other bits from other threads are never lost
    __atomic_fetch_or(&data()->flags, 1u << flag, __ATOMIC_SEQ_CST);
    commit();
    orvo_check(orvo_hal_nvm_is_flag_set(flag));
}

extern "C" void orvo_hal_nvm_reset_flag(OrvoHalNvmFlag flag) {
    orvo_check(flag < OrvoHalNvmFlagCount);
    __atomic_fetch_and(&data()->flags, ~(1u << flag), __ATOMIC_SEQ_CST);
    commit();
    orvo_check(!orvo_hal_nvm_is_flag_set(flag));
}

extern "C" OrvoHalNvmBootMode orvo_hal_nvm_get_boot_mode(void) {
    return (OrvoHalNvmBootMode)data()->boot_mode;
}

extern "C" void orvo_hal_nvm_set_boot_mode(OrvoHalNvmBootMode mode) {
    data()->boot_mode = mode;
    commit();
}

extern "C" void orvo_hal_nvm_set_fault_data(uint32_t value) {
    data()->fault_data = value;
    commit();
}

extern "C" uint32_t orvo_hal_nvm_get_fault_data(void) {
    return data()->fault_data;
}

extern "C" uint32_t orvo_hal_nvm_fault_id(const char* message) {
    uint32_t hash = 2166136261u;
    for(const char* p = message ? message : ""; *p; p++) {
        hash ^= (uint8_t)*p;
        hash *= 16777619u;
    }
    return hash;
}

extern "C" void orvo_hal_nvm_set_fault_text(const char* message) {
    const char* text = message ? message : "";
    size_t len = strnlen(text, NVM_FAULT_TEXT_MAX);
    char* area = fault_text_area();
    std::memcpy(area, text, len);
    area[len] = '\0';
    data()->fault_data = orvo_hal_nvm_fault_id(area);
    commit();
}

extern "C" const char* orvo_hal_nvm_get_fault_text(void) {
    char* area = fault_text_area();
    area[NVM_FAULT_TEXT_MAX] = '\0';
    return area;
}
