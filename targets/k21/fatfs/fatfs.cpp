// Disk glue between the file-system layer and the SD/MMC block driver.
#include "fatfs.h"

#include <cstdio>
#include <cstring>

#include <core/check.h>

#include "orvo_hal_sdmmc.h"

namespace {

constexpr uint32_t kTimeoutMs = 10000;

// Drive 0 is the one drive served; other numbers report both flags.
DSTATUS driver_status(uint8_t pdrv) {
    if(pdrv != 0) return STA_NOINIT | STA_NODISK;
    return orvo_hal_sd_alive() ? 0 : STA_NOINIT;
}

DSTATUS driver_initialize(uint8_t pdrv) {
    if(pdrv != 0) return STA_NOINIT | STA_NODISK;
    // The result of the start-up is not taken from this call: driver_status asks the card again,
    // so a card that stays dead yields STA_NOINIT.
    if(!orvo_hal_sd_alive()) orvo_hal_sdmmc_init_card();
    return driver_status(pdrv);
}

DRESULT driver_read(uint8_t pdrv, uint8_t* buff, uint32_t sector, uint32_t count) {
    if(pdrv != 0 || !buff) return RES_PARERR;
    return orvo_hal_sdmmc_read_blocks(buff, sector, count, kTimeoutMs) == OrvoHalSdErrorNone ? RES_OK : RES_ERROR;
}

DRESULT driver_write(uint8_t pdrv, const uint8_t* buff, uint32_t sector, uint32_t count) {
    if(pdrv != 0 || !buff) return RES_PARERR;
    return orvo_hal_sdmmc_write_blocks(buff, sector, count, kTimeoutMs) == OrvoHalSdErrorNone ? RES_OK : RES_ERROR;
}

DRESULT driver_ioctl(uint8_t pdrv, uint8_t cmd, void* buff) {
    if(pdrv != 0) return RES_PARERR;
    // Tested before the command is looked at, so even CTRL_SYNC answers RES_NOTRDY on a dead card.
    if(!orvo_hal_sd_alive()) return RES_NOTRDY;
    if(cmd == CTRL_SYNC) return RES_OK;
    // Lets just 1 to 3 through, which is why the default branch below can stand for
    // GET_BLOCK_SIZE.
    if(cmd < GET_SECTOR_COUNT || cmd > GET_BLOCK_SIZE) return RES_PARERR;
    if(!buff) return RES_PARERR;
    OrvoHalSdInfo info{};
    if(orvo_hal_sdmmc_get_card_info(&info) != OrvoHalSdErrorNone) return RES_NOTRDY;
    switch(cmd) {
    case GET_SECTOR_COUNT:
        *static_cast<uint32_t*>(buff) = info.logical_block_count;
        break;
    case GET_SECTOR_SIZE: {
        // The caller may pass a 16-bit variable; a four-byte store would overwrite what lies
        // behind it.
        const uint16_t size = static_cast<uint16_t>(info.logical_block_size);
        std::memcpy(buff, &size, sizeof(size)); // exactly two bytes
        break;
    }
    default:
        *static_cast<uint32_t*>(buff) = info.logical_block_size;
        break; // GET_BLOCK_SIZE
    }
    return RES_OK;
}

} // namespace

extern "C" {

// Filled by position, so the order must match the fields of DiskDriver: initialize comes before
// status.
const DiskDriver sd_fatfs_driver = {driver_initialize, driver_status, driver_read, driver_write, driver_ioctl};

const PARTITION VolToPart[2] = {{0, 1}, {0, 2}};

void fatfs_init(char* path, size_t logical_unit_number) {
    // Unit 1 gives "1:/". The bound keeps the number to one digit and within VolToPart.
    orvo_check(logical_unit_number < 2 && path);
    const size_t lun = logical_unit_number;
    path[0] = static_cast<char>('0' + lun);
    path[1] = ':';
    path[2] = '/';
    path[3] = '\0';
}

} // extern "C"
