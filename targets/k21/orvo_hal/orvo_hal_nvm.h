// The NVM record in backup SRAM: boot mode, persistent flags, the last crash's fault data.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NVM_MAGIC 0xB00B0005u
#define NVM_VERSION 2u

typedef struct {
    uint32_t magic;
    uint32_t version;
} NvmHeader;

/** Stored at the start of backup SRAM, little-endian, 28 bytes. */
typedef struct {
    NvmHeader header;
    uint32_t flags;
    uint8_t boot_mode;
    uint8_t padding[3];
    uint32_t fault_data; /**< stable id of the last crash message (its text follows the record) */
    uint32_t switch_pos;
    uint32_t version; /**< the version record's flash address (on the host: the flash base plus its offset in the image) */
} NvmData;

typedef enum : uint8_t {
    OrvoHalNvmFlagDebug = 0,
    OrvoHalNvmFlagDetailedFilename = 1,
    OrvoHalNvmFlagStorageFormatInternal = 2,
    OrvoHalNvmFlagRebootIntoShippingMode = 3,
    OrvoHalNvmFlagCount = 4,
} OrvoHalNvmFlag;

typedef enum : uint8_t {
    OrvoHalNvmBootModeNormal = 0,
    OrvoHalNvmBootModeUpdate = 1,
} OrvoHalNvmBootMode;

typedef struct {
    void (*migrate_callback)(NvmData* data, const void* context);
    const void* context;
} NvmMigration;

/** Longest fault text kept (the text follows the record in backup SRAM). */
#define NVM_FAULT_TEXT_MAX 127u

void orvo_hal_nvm_init_early(void);
void orvo_hal_nvm_init(void);

bool orvo_hal_nvm_is_valid(void);
void orvo_hal_nvm_reset(void);
void orvo_hal_nvm_migrate(uint32_t source_version);
void orvo_hal_nvm_migrate_to_v2(NvmData* data, const void* context);
/** True once the record was reset in this run. */
bool orvo_hal_nvm_was_reset(void);

bool orvo_hal_nvm_is_flag_set(OrvoHalNvmFlag flag);
void orvo_hal_nvm_set_flag(OrvoHalNvmFlag flag);
void orvo_hal_nvm_reset_flag(OrvoHalNvmFlag flag);

OrvoHalNvmBootMode orvo_hal_nvm_get_boot_mode(void);
void orvo_hal_nvm_set_boot_mode(OrvoHalNvmBootMode mode);

void orvo_hal_nvm_set_fault_data(uint32_t value);
uint32_t orvo_hal_nvm_get_fault_data(void);
/** Stores the crash message itself (cut to NVM_FAULT_TEXT_MAX) and its stable id as fault data. */
void orvo_hal_nvm_set_fault_text(const char* message);
/** The stored crash message ("" when none). */
const char* orvo_hal_nvm_get_fault_text(void);
/** Stable id of a message text (FNV-1a), as stored in fault_data. */
uint32_t orvo_hal_nvm_fault_id(const char* message);

/** The record in backup SRAM (for the debug commands and tests). */
NvmData* orvo_hal_nvm_data(void);

/** Same as orvo_hal_nvm_is_flag_set. */
static inline bool orvo_hal_nvm_get_flag(OrvoHalNvmFlag flag) {
    return orvo_hal_nvm_is_flag_set(flag);
}

#ifdef __cplusplus
}

/** The crash path's form: stores the message text itself, with its stable id as fault data. */
inline void orvo_hal_nvm_set_fault_data(const char* message) {
    orvo_hal_nvm_set_fault_text(message);
}
#endif
