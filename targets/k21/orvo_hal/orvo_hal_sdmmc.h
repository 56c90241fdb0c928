// SD/MMC block driver of the hardware layer, over the board's card slot.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    OrvoHalSdVersion1 = 0,
    OrvoHalSdVersion2 = 1,
} OrvoHalSdVersion;

typedef enum {
    OrvoHalSdTypeSC = 0,
    OrvoHalSdTypeHCXC = 1,
    OrvoHalSdTypeMMCLowCapacity = 2,
    OrvoHalSdTypeMMCHighCapacity = 3,
} OrvoHalSdType;

typedef enum {
    OrvoHalSdSpeedNormal = 0,
    OrvoHalSdSpeedHigh = 1,
    OrvoHalSdSpeedUltraHigh = 2,
} OrvoHalSdSpeed;

typedef enum {
    OrvoHalSdErrorNone = 0,
    OrvoHalSdErrorDataCrcFail = 1,
    OrvoHalSdErrorDataTimeout = 2,
    OrvoHalSdErrorTxUnderrun = 3,
    OrvoHalSdErrorRxOverrun = 4,
    OrvoHalSdErrorAddrMisaligned = 5,
    OrvoHalSdErrorBlockLenErr = 6,
    OrvoHalSdErrorEraseSeqErr = 7,
    OrvoHalSdErrorBadEraseParam = 8,
    OrvoHalSdErrorWriteProtViolation = 9,
    OrvoHalSdErrorLockUnlockFailed = 10,
    OrvoHalSdErrorComCrcFailed = 11,
    OrvoHalSdErrorIllegalCmd = 12,
    OrvoHalSdErrorCardEccFailed = 13,
    OrvoHalSdErrorCcErr = 14,
    OrvoHalSdErrorGeneralUnknownErr = 15,
    OrvoHalSdErrorStreamReadUnderrun = 16,
    OrvoHalSdErrorStreamWriteOverrun = 17,
    OrvoHalSdErrorCidCsdOverwrite = 18,
    OrvoHalSdErrorWpEraseSkip = 19,
    OrvoHalSdErrorCardEccDisabled = 20,
    OrvoHalSdErrorEraseReset = 21,
    OrvoHalSdErrorAkeSeqErr = 22,
    OrvoHalSdErrorInvalidVoltRange = 23,
    OrvoHalSdErrorAddrOutOfRange = 24,
    OrvoHalSdErrorRequestNotApplicable = 25,
    OrvoHalSdErrorParam = 26,
    OrvoHalSdErrorUnsupportedFeature = 27,
    OrvoHalSdErrorBusy = 28,
    OrvoHalSdErrorDma = 29,
    OrvoHalSdErrorTimeout = 30,
    OrvoHalSdErrorCardAbsent = 31,
    OrvoHalSdErrorOther = 32,
} OrvoHalSdError;

typedef struct {
    uint32_t logical_block_count;
    uint32_t logical_block_size; /**< always 512 */
    OrvoHalSdVersion version;
    OrvoHalSdType type;
    OrvoHalSdSpeed speed;
    uint8_t manufacturer_id;
    char oem_id[3];
    char product_name[6];
    uint8_t product_revision_major;
    uint8_t product_revision_minor;
    uint32_t product_serial_number;
    uint8_t manufacturing_month;
    uint16_t manufacturing_year;
} OrvoHalSdInfo;

/** Maps a peripheral error bit (ST's SDMMC error-code order) to OrvoHalSdError. */
OrvoHalSdError translate_sd_error(uint32_t hal_error);

/** Driver start-up (both the normal start and the update boot path pass false: completion is
 * polled). Marks the card not alive; the card itself is brought up by orvo_hal_sdmmc_init_card. */
void orvo_hal_sdmmc_init(bool have_rtos);

/** Brings the card up (MMC first, then SD); on success the card is alive. */
OrvoHalSdError orvo_hal_sdmmc_init_card(void);

/** True while the card is in service. */
bool orvo_hal_sd_alive(void);

/** Card information; CardAbsent while the card is not alive. */
OrvoHalSdError orvo_hal_sdmmc_get_card_info(OrvoHalSdInfo* info);

/** 512-byte block transfers. A 4-byte aligned buffer moves in one multiple-block transfer, any
 * other one block at a time through a bounce buffer. Count 0 answers None at once. A failed
 * transfer takes the card out of service until the next successful orvo_hal_sdmmc_init_card; an
 * out-of-range request answers Param and leaves it alive. */
OrvoHalSdError orvo_hal_sdmmc_read_blocks(uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms);
OrvoHalSdError orvo_hal_sdmmc_write_blocks(const uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms);

/** Card transfers issued by block reads and writes so far (tests). */
uint32_t orvo_hal_sdmmc_transfer_count(void);

#ifdef __cplusplus
}
#endif
