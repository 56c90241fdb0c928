// Disk glue between the file-system layer and the SD/MMC block driver.
#include "fatfs.h"

#include <cstdio>
#include <cstring>

#include <core/check.h>

#include "orvo_hal_sdmmc.h"

namespace {

constexpr uint32_t kTimeoutMs = 10000;

DSTATUS driver_status(uint8_t pdrv) {
    if(pdrv != 0) return STA_NOINIT | STA_NODISK;
    return orvo_hal_sd_alive() ? 0 : STA_NOINIT;
}

DSTATUS driver_initialize(uint8_t pdrv) {
    if(pdrv != 0) return STA_NOINIT | STA_NODISK;
    if(!orvo_hal_sd_alive()) orvo_hal_sdmmc_init_card();
    return driver_status(pdrv);
}

DRESULT driver_read(uint8_t pdrv, uint8_t* buff, uint32_t sector, uint32_t count) {
    if(pdrv != 0 || !buff || count == 0) return RES_PARERR;
    if(!orvo_hal_sd_alive()) return RES_NOTRDY;
    // The driver transfers word-aligned buffers directly and others one block at a time.
    if((reinterpret_cast<uintptr_t>(buff) & 3u) == 0) {
        return orvo_hal_sdmmc_read_blocks(reinterpret_cast<uint32_t*>(buff), sector, count, kTimeoutMs) == OrvoHalSdErrorNone ? RES_OK : RES_ERROR;
    }
    uint32_t bounce[128];
    for(uint32_t i = 0; i < count; i++) {
        if(orvo_hal_sdmmc_read_blocks(bounce, sector + i, 1, kTimeoutMs) != OrvoHalSdErrorNone) return RES_ERROR;
        std::memcpy(buff + static_cast<size_t>(i) * 512, bounce, 512);
    }
    return RES_OK;
}

DRESULT driver_write(uint8_t pdrv, const uint8_t* buff, uint32_t sector, uint32_t count) {
    if(pdrv != 0 || !buff || count == 0) return RES_PARERR;
    if(!orvo_hal_sd_alive()) return RES_NOTRDY;
    if((reinterpret_cast<uintptr_t>(buff) & 3u) == 0) {
        return orvo_hal_sdmmc_write_blocks(reinterpret_cast<const uint32_t*>(buff), sector, count, kTimeoutMs) == OrvoHalSdErrorNone ? RES_OK : RES_ERROR;
    }
    uint32_t bounce[128];
    for(uint32_t i = 0; i < count; i++) {
        std::memcpy(bounce, buff + static_cast<size_t>(i) * 512, 512);
        if(orvo_hal_sdmmc_write_blocks(bounce, sector + i, 1, kTimeoutMs) != OrvoHalSdErrorNone) return RES_ERROR;
    }
    return RES_OK;
}

DRESULT driver_ioctl(uint8_t pdrv, uint8_t cmd, void* buff) {
    if(pdrv != 0) return RES_PARERR;
    if(!orvo_hal_sd_alive()) return RES_NOTRDY;
    OrvoHalSdInfo info{};
    switch(cmd) {
    case CTRL_SYNC: return RES_OK;
    case GET_SECTOR_COUNT:
        if(!buff || orvo_hal_sdmmc_get_card_info(&info) != OrvoHalSdErrorNone) return RES_ERROR;
        *static_cast<uint32_t*>(buff) = info.logical_block_count;
        return RES_OK;
    case GET_SECTOR_SIZE: {
        if(!buff || orvo_hal_sdmmc_get_card_info(&info) != OrvoHalSdErrorNone) return RES_ERROR;
        const uint16_t size = static_cast<uint16_t>(info.logical_block_size);
        std::memcpy(buff, &size, sizeof(size)); // exactly two bytes
        return RES_OK;
    }
    case GET_BLOCK_SIZE:
        if(!buff) return RES_PARERR;
        *static_cast<uint32_t*>(buff) = 1; // erase block in sectors: unknown
        return RES_OK;
    default: return RES_PARERR;
    }
}

} // namespace

extern "C" {

const DiskDriver sd_fatfs_driver = {driver_initialize, driver_status, driver_read, driver_write, driver_ioctl};

const PARTITION VolToPart[2] = {{0, 1}, {0, 2}};

void fatfs_init(uint8_t lun, char path[4]) {
    orvo_check(lun < 2 && path);
    path[0] = static_cast<char>('0' + lun);
    path[1] = ':';
    path[2] = '/';
    path[3] = '\0';
}

} // extern "C"
