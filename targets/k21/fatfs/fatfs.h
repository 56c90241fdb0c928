// Disk glue: the SD/MMC block driver registered as the file-system layer's disk, with two logical
// volumes on two partitions of the one physical drive (volume 0 = partition 1, "/bkp"; volume 1 =
// partition 2, "/ext").
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t DSTATUS;
#define STA_NOINIT 0x01
#define STA_NODISK 0x02
#define STA_PROTECT 0x04

typedef enum {
    RES_OK = 0,
    RES_ERROR = 1,
    RES_WRPRT = 2,
    RES_NOTRDY = 3,
    RES_PARERR = 4,
} DRESULT;

// Disk control commands.
#define CTRL_SYNC 0
#define GET_SECTOR_COUNT 1
#define GET_SECTOR_SIZE 2
#define GET_BLOCK_SIZE 3

typedef struct {
    DSTATUS (*disk_initialize)(uint8_t pdrv);
    DSTATUS (*disk_status)(uint8_t pdrv);
    DRESULT (*disk_read)(uint8_t pdrv, uint8_t* buff, uint32_t sector, uint32_t count);
    DRESULT (*disk_write)(uint8_t pdrv, const uint8_t* buff, uint32_t sector, uint32_t count);
    DRESULT (*disk_ioctl)(uint8_t pdrv, uint8_t cmd, void* buff);
} DiskDriver;

/** The SD card as disk 0. */
extern const DiskDriver sd_fatfs_driver;

/** Volume-to-partition table: {physical drive, partition (1-based)} per logical volume. */
typedef struct {
    uint8_t pd;
    uint8_t pt;
} PARTITION;
extern const PARTITION VolToPart[2];

/** Registers the disk for logical volume `logical_unit_number` (0 or 1) and writes its root path
 * ("0:/" or "1:/") into path (4 characters with the terminator). */
void fatfs_init(char* path, size_t logical_unit_number);

#ifdef __cplusplus
}
#endif
