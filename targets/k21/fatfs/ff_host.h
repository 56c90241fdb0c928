// The file system of the card's volumes, kept in host folders (one per volume) with the rules of
// the card's exFAT/FAT file systems: case-insensitive lookup that keeps the case a name was
// created with, exFAT name rules, results as the file-system library reports them, cluster-based
// free and total figures from the card model, labels, formatting and MBR partitioning.
//
// Paths are "N:/a/b" with N the logical volume (0 or 1); without a drive, volume 0.
// One thread (the storage service) calls this layer.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <string>
#include <vector>

typedef enum {
    FR_OK = 0,
    FR_DISK_ERR = 1,
    FR_INT_ERR = 2,
    FR_NOT_READY = 3,
    FR_NO_FILE = 4,
    FR_NO_PATH = 5,
    FR_INVALID_NAME = 6,
    FR_DENIED = 7,
    FR_EXIST = 8,
    FR_INVALID_OBJECT = 9,
    FR_WRITE_PROTECTED = 10,
    FR_INVALID_DRIVE = 11,
    FR_NOT_ENABLED = 12,
    FR_NO_FILESYSTEM = 13,
    FR_MKFS_ABORTED = 14,
    FR_TIMEOUT = 15,
    FR_LOCKED = 16,
    FR_NOT_ENOUGH_CORE = 17,
    FR_TOO_MANY_OPEN_FILES = 18,
    FR_INVALID_PARAMETER = 19,
} FRESULT;

// Open mode bits.
#define FA_READ 0x01
#define FA_WRITE 0x02
#define FA_OPEN_EXISTING 0x00
#define FA_CREATE_NEW 0x04
#define FA_CREATE_ALWAYS 0x08
#define FA_OPEN_ALWAYS 0x10
#define FA_OPEN_APPEND 0x30

// Attribute bits.
#define AM_RDO 0x01
#define AM_DIR 0x10
#define AM_ARC 0x20

// File-system types.
#define FS_FAT12 1
#define FS_FAT16 2
#define FS_FAT32 3
#define FS_EXFAT 4

// Format options.
#define FM_FAT 0x01
#define FM_FAT32 0x02
#define FM_EXFAT 0x04
#define FM_ANY 0x07

#define FF_MAX_LFN 255

/** One volume's file-system object. */
struct FATFS {
    uint8_t fs_type = 0; // 0: not mounted
    uint8_t pdrv = 0;
    uint8_t vol = 0;
    uint16_t csize = 0; // sectors per cluster
    uint32_t n_fatent = 0; // clusters + 2
    uint64_t used_clusters = 0;
};

struct FIL {
    FATFS* fs = nullptr; // NULL: not open
    int fd = -1;
    uint8_t flag = 0;
    uint64_t fptr = 0;
    uint64_t objsize = 0;
};

struct FILINFO {
    uint64_t fsize = 0;
    uint8_t fattrib = 0;
    char fname[FF_MAX_LFN * 4 + 1] = {};
};

struct DIR_ENTRY {
    std::string name;
    uint64_t size;
    bool is_dir;
};

struct FF_DIR {
    FATFS* fs = nullptr; // NULL: not open
    std::string host_path;
    std::vector<DIR_ENTRY> entries;
    size_t index = 0;
};

struct MKFS_PARM {
    uint8_t fmt = FM_ANY;
    uint8_t n_fat = 1;
    uint32_t align = 0;
    uint32_t n_root = 0;
    uint32_t au_size = 0; // bytes per cluster, 0: default
};

/** Registers (opt 1: and mounts at once) or, with fs NULL, unregisters the volume of path. */
FRESULT f_mount(FATFS* fs, const char* path, uint8_t opt);
FRESULT f_open(FIL* fp, const char* path, uint8_t mode);
FRESULT f_close(FIL* fp);
FRESULT f_read(FIL* fp, void* buff, uint32_t btr, uint32_t* br);
FRESULT f_write(FIL* fp, const void* buff, uint32_t btw, uint32_t* bw);
FRESULT f_lseek(FIL* fp, uint64_t ofs);
FRESULT f_truncate(FIL* fp);
FRESULT f_sync(FIL* fp);
static inline uint64_t f_tell(const FIL* fp) {
    return fp->fptr;
}
static inline uint64_t f_size(const FIL* fp) {
    return fp->objsize;
}
FRESULT f_opendir(FF_DIR* dp, const char* path);
FRESULT f_closedir(FF_DIR* dp);
/** Next entry; an empty name at the end. fno NULL rewinds. */
FRESULT f_readdir(FF_DIR* dp, FILINFO* fno);
FRESULT f_stat(const char* path, FILINFO* fno);
FRESULT f_unlink(const char* path);
FRESULT f_mkdir(const char* path);
/** Renames or moves within one volume; an existing file at the new path is replaced at once. */
FRESULT f_rename(const char* path_old, const char* path_new);
FRESULT f_getfree(const char* path, uint32_t* nclst, FATFS** fatfs);
FRESULT f_getlabel(const char* path, char* label, uint32_t* vsn);
/** "N:label" or "label" (volume 0). */
FRESULT f_setlabel(const char* label);
FRESULT f_mkfs(const char* path, const MKFS_PARM* opt, void* work, uint32_t len);
FRESULT f_fdisk(uint8_t pdrv, const uint32_t ptbl[4], void* work);
