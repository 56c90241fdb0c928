// SD/MMC block driver over the card model. The card model plays the card; the driver keeps the
// driver's own rules: bring-up, the card-alive state, the range check and error reporting.
#include "orvo_hal_sdmmc.h"

#include <atomic>
#include <cstring>

#include <core/check.h>
#include <core/log.h>

#include "sim_card.h"

#define TAG "OrvoHalSDMMC"

namespace {
std::atomic<bool> card_alive{false};
std::atomic<bool> completion_by_event{false}; // as on the board: only bookkeeping here
std::atomic<uint32_t> transfers{0}; // card commands issued by block transfers

// The requested range lies on the card; written so that address + count cannot wrap.
bool in_range(uint32_t address, uint32_t count) {
    const uint32_t total = sim_card_block_count();
    return address <= total && count <= total - address;
}

// One transfer of `count` blocks between word-aligned memory and the card.
OrvoHalSdError transfer(bool write, uint8_t* memory, uint32_t address, uint32_t count) {
    if(write) {
        if(sim_card_write_blocks(memory, address, count)) return OrvoHalSdErrorNone;
        ORVO_LOG_E(TAG, "DMA operation error 0x%08lx for %lu blocks at 0x%08lx", 0x8ul, (unsigned long)count,
                   (unsigned long)address);
        return OrvoHalSdErrorDataTimeout;
    }
    if(sim_card_read_blocks(memory, address, count)) return OrvoHalSdErrorNone;
    ORVO_LOG_E(TAG, "DMA operation timeout for %lu blocks at 0x%08lx", (unsigned long)count, (unsigned long)address);
    return OrvoHalSdErrorTimeout;
}

// Block read or write: an aligned buffer in one multiple-block transfer, any other one block at a
// time through a bounce buffer. A failed transfer takes the card out of service.
OrvoHalSdError transfer_blocks(bool write, uint8_t* buffer, uint32_t address, uint32_t count) {
    if(count == 0) return OrvoHalSdErrorNone;
    orvo_check(buffer);
    if(!in_range(address, count)) {
        ORVO_LOG_E(TAG, "Address out of range");
        return OrvoHalSdErrorParam;
    }
    if(!card_alive) return OrvoHalSdErrorCardAbsent;
    alignas(4) uint8_t bounce[SIM_CARD_BLOCK_SIZE];
    while(count > 0) {
        const bool aligned = (reinterpret_cast<uintptr_t>(buffer) & 3u) == 0;
        const uint32_t blocks = aligned ? count : 1u;
        uint8_t* memory = aligned ? buffer : bounce;
        if(!aligned && write) std::memcpy(bounce, buffer, SIM_CARD_BLOCK_SIZE);
        const OrvoHalSdError error = transfer(write, memory, address, blocks);
        if(error != OrvoHalSdErrorNone) {
            card_alive = false;
            return error;
        }
        if(!aligned && !write) std::memcpy(buffer, bounce, SIM_CARD_BLOCK_SIZE);
        buffer += static_cast<size_t>(blocks) * SIM_CARD_BLOCK_SIZE;
        address += blocks;
        count -= blocks;
        transfers++;
    }
    return OrvoHalSdErrorNone;
}
} // namespace

extern "C" {

OrvoHalSdError translate_sd_error(uint32_t hal_error) {
    if(hal_error == 0) return OrvoHalSdErrorNone;
    if(hal_error & (hal_error - 1)) return OrvoHalSdErrorOther; // more than one bit
    // Bit 1 (data CRC) upward to bit 31 (time-out) map in order; bit 0 and bit 2 (command CRC and
    // command response time-out) have no value of their own.
    if(hal_error == 0x1u || hal_error == 0x4u) return OrvoHalSdErrorOther;
    static const OrvoHalSdError by_bit[32] = {
        OrvoHalSdErrorOther, // 0x1 command CRC
        OrvoHalSdErrorDataCrcFail, // 0x2
        OrvoHalSdErrorOther, // 0x4 command response time-out
        OrvoHalSdErrorDataTimeout, // 0x8
        OrvoHalSdErrorTxUnderrun,
        OrvoHalSdErrorRxOverrun,
        OrvoHalSdErrorAddrMisaligned,
        OrvoHalSdErrorBlockLenErr,
        OrvoHalSdErrorEraseSeqErr,
        OrvoHalSdErrorBadEraseParam,
        OrvoHalSdErrorWriteProtViolation,
        OrvoHalSdErrorLockUnlockFailed,
        OrvoHalSdErrorComCrcFailed,
        OrvoHalSdErrorIllegalCmd,
        OrvoHalSdErrorCardEccFailed,
        OrvoHalSdErrorCcErr,
        OrvoHalSdErrorGeneralUnknownErr,
        OrvoHalSdErrorStreamReadUnderrun,
        OrvoHalSdErrorStreamWriteOverrun,
        OrvoHalSdErrorCidCsdOverwrite,
        OrvoHalSdErrorWpEraseSkip,
        OrvoHalSdErrorCardEccDisabled,
        OrvoHalSdErrorEraseReset,
        OrvoHalSdErrorAkeSeqErr,
        OrvoHalSdErrorInvalidVoltRange,
        OrvoHalSdErrorAddrOutOfRange,
        OrvoHalSdErrorRequestNotApplicable,
        OrvoHalSdErrorParam,
        OrvoHalSdErrorUnsupportedFeature,
        OrvoHalSdErrorBusy,
        OrvoHalSdErrorDma,
        OrvoHalSdErrorTimeout, // 0x80000000
    };
    return by_bit[__builtin_ctz(hal_error)];
}

void orvo_hal_sdmmc_init(bool have_rtos) {
    completion_by_event = have_rtos;
    card_alive = false;
    ORVO_LOG_I(TAG, "Init OK");
}

uint32_t orvo_hal_sdmmc_transfer_count(void) {
    return transfers;
}

OrvoHalSdError orvo_hal_sdmmc_init_card(void) {
    card_alive = false;
    if(!sim_card_ensure_open() || (sim_card_get_faults() & SimCardFaultDead)) {
        ORVO_LOG_I(TAG, "MMC init failed, trying SD card");
        ORVO_LOG_E(TAG, "SD card init failed");
        return OrvoHalSdErrorTimeout;
    }
    // The slot holds an SD card: no answer to the MMC bring-up, so the SD path is the one taken.
    ORVO_LOG_I(TAG, "MMC init failed, trying SD card");
    ORVO_LOG_D(TAG, "Response to CMD8, assume SD card v2.x");
    card_alive = true;
    return OrvoHalSdErrorNone;
}

bool orvo_hal_sd_alive(void) {
    return card_alive;
}

OrvoHalSdError orvo_hal_sdmmc_get_card_info(OrvoHalSdInfo* info) {
    orvo_check(info);
    if(!card_alive) return OrvoHalSdErrorCardAbsent;
    SimCardCid cid{};
    sim_card_get_cid(&cid);
    std::memset(info, 0, sizeof(*info));
    info->logical_block_count = sim_card_block_count();
    info->logical_block_size = SIM_CARD_BLOCK_SIZE;
    info->version = OrvoHalSdVersion2;
    info->type = OrvoHalSdTypeHCXC;
    info->speed = OrvoHalSdSpeedHigh;
    info->manufacturer_id = cid.manufacturer_id;
    std::memcpy(info->oem_id, cid.oem_id, sizeof(info->oem_id));
    info->oem_id[2] = '\0';
    std::memcpy(info->product_name, cid.product_name, sizeof(info->product_name));
    info->product_name[5] = '\0';
    info->product_revision_major = cid.product_revision_major;
    info->product_revision_minor = cid.product_revision_minor;
    info->product_serial_number = cid.product_serial_number;
    info->manufacturing_month = cid.manufacturing_month;
    info->manufacturing_year = cid.manufacturing_year;
    return OrvoHalSdErrorNone;
}

OrvoHalSdError orvo_hal_sdmmc_read_blocks(uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms) {
    (void)timeout_ms; // the card model answers at once
    return transfer_blocks(false, buffer, address, count);
}

OrvoHalSdError orvo_hal_sdmmc_write_blocks(const uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms) {
    (void)timeout_ms;
    // The write path only reads the caller's memory.
    return transfer_blocks(true, const_cast<uint8_t*>(buffer), address, count);
}

} // extern "C"
