// SD card volume backend: the service's file, directory and volume operations on the card's file
// system.
#include "storage_ext_internal.h"

#include <cstring>
#include <strings.h>

#include <core/check.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <toolbox/utf8_cut.h>

#include "fatfs.h"
#include "ff_host.h"
#include "orvo_hal_sdmmc.h"

#define TAG "StorageExt"

namespace {

constexpr uint32_t kBackupSectors = 524288u;
constexpr const char* kLabel = "Tandrel SD";

struct SDData {
    FATFS fs;
    char path[4];
};

SDData* sd(void* ctx) {
    return static_cast<SDData*>(static_cast<StorageData*>(ctx)->data);
}

StorageFile* entry_of(void* ctx, File* file) {
    StorageData* storage = static_cast<StorageData*>(ctx);
    for(auto& e : *storage->files)
        if(e.file == file) return &e;
    return nullptr;
}

void set_result(File* file, FRESULT res) {
    file->internal_error_id = res;
    file->error_id = storage_ext_parse_error(res);
}

FIL* fil_of(void* ctx, File* file) {
    StorageFile* e = entry_of(ctx, file);
    return e ? static_cast<FIL*>(e->file_data) : nullptr;
}

FF_DIR* dir_of(void* ctx, File* file) {
    StorageFile* e = entry_of(ctx, file);
    return e ? static_cast<FF_DIR*>(e->file_data) : nullptr;
}

void fill_info(FileInfo* info, const FILINFO& fno) {
    if(!info) return;
    info->flags = (fno.fattrib & AM_DIR) ? FSF_DIRECTORY : 0;
    info->size = fno.fsize;
}

// ---- Files --------------------------------------------------------------------------------------

bool storage_ext_file_open(void* ctx, File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    uint8_t mode = 0;
    if(access_mode & FSAM_READ) mode |= FA_READ;
    if(access_mode & FSAM_WRITE) mode |= FA_WRITE;
    if(open_mode & FSOM_OPEN_ALWAYS) mode |= FA_OPEN_ALWAYS;
    if(open_mode & FSOM_OPEN_APPEND) mode |= FA_OPEN_APPEND;
    if(open_mode & FSOM_CREATE_NEW) mode |= FA_CREATE_NEW;
    if(open_mode & FSOM_CREATE_ALWAYS) mode |= FA_CREATE_ALWAYS;
    StorageFile* e = entry_of(ctx, file);
    orvo_check(e);
    FIL* fil = new FIL();
    e->file_data = fil;
    set_result(file, f_open(fil, path, mode));
    return file->error_id == FSE_OK;
}

bool storage_ext_file_close(void* ctx, File* file) {
    StorageFile* e = entry_of(ctx, file);
    FIL* fil = e ? static_cast<FIL*>(e->file_data) : nullptr;
    if(!fil) {
        set_result(file, FR_INVALID_OBJECT);
        return false;
    }
    set_result(file, f_close(fil));
    delete fil;
    e->file_data = nullptr;
    return file->error_id == FSE_OK;
}

uint32_t storage_ext_file_read(void* ctx, File* file, void* buff, uint32_t count) {
    FIL* fil = fil_of(ctx, file);
    uint32_t done = 0;
    set_result(file, fil ? f_read(fil, buff, count, &done) : FR_INVALID_OBJECT);
    return done;
}

uint32_t storage_ext_file_write(void* ctx, File* file, const void* buff, uint32_t count) {
    FIL* fil = fil_of(ctx, file);
    uint32_t done = 0;
    set_result(file, fil ? f_write(fil, buff, count, &done) : FR_INVALID_OBJECT);
    return done;
}

bool storage_ext_file_seek(void* ctx, File* file, uint32_t offset, bool from_start) {
    FIL* fil = fil_of(ctx, file);
    if(!fil) {
        set_result(file, FR_INVALID_OBJECT);
        return false;
    }
    const uint64_t target = from_start ? offset : f_tell(fil) + static_cast<uint64_t>(offset);
    set_result(file, f_lseek(fil, target));
    return file->error_id == FSE_OK;
}

uint64_t storage_ext_file_tell(void* ctx, File* file) {
    FIL* fil = fil_of(ctx, file);
    set_result(file, fil ? FR_OK : FR_INVALID_OBJECT);
    return fil ? f_tell(fil) : 0;
}

bool storage_ext_file_truncate(void* ctx, File* file) {
    FIL* fil = fil_of(ctx, file);
    set_result(file, fil ? f_truncate(fil) : FR_INVALID_OBJECT);
    return file->error_id == FSE_OK;
}

uint64_t storage_ext_file_size(void* ctx, File* file) {
    FIL* fil = fil_of(ctx, file);
    set_result(file, fil ? FR_OK : FR_INVALID_OBJECT);
    return fil ? f_size(fil) : 0;
}

bool storage_ext_file_sync(void* ctx, File* file) {
    FIL* fil = fil_of(ctx, file);
    set_result(file, fil ? f_sync(fil) : FR_INVALID_OBJECT);
    return file->error_id == FSE_OK;
}

bool storage_ext_file_eof(void* ctx, File* file) {
    FIL* fil = fil_of(ctx, file);
    set_result(file, fil ? FR_OK : FR_INVALID_OBJECT);
    return fil ? f_tell(fil) == f_size(fil) : true;
}

// ---- Directories --------------------------------------------------------------------------------

bool storage_ext_dir_open(void* ctx, File* file, const char* path) {
    StorageFile* e = entry_of(ctx, file);
    orvo_check(e);
    FF_DIR* dir = new FF_DIR();
    e->file_data = dir;
    set_result(file, f_opendir(dir, path));
    return file->error_id == FSE_OK;
}

bool storage_ext_dir_close(void* ctx, File* file) {
    StorageFile* e = entry_of(ctx, file);
    FF_DIR* dir = e ? static_cast<FF_DIR*>(e->file_data) : nullptr;
    if(!dir) {
        set_result(file, FR_INVALID_OBJECT);
        return false;
    }
    set_result(file, f_closedir(dir));
    delete dir;
    e->file_data = nullptr;
    return file->error_id == FSE_OK;
}

bool storage_ext_dir_read(void* ctx, File* file, FileInfo* fileinfo, char* name, uint16_t name_length) {
    FF_DIR* dir = dir_of(ctx, file);
    FILINFO fno;
    set_result(file, dir ? f_readdir(dir, &fno) : FR_INVALID_OBJECT);
    if(file->error_id != FSE_OK) return false;
    if(fno.fname[0] == '\0') {
        file->error_id = FSE_NOT_EXIST;
        return false;
    }
    fill_info(fileinfo, fno);
    if(name && name_length > 0) {
        utf8_copy_cut(name, name_length, fno.fname);
    }
    return true;
}

bool storage_ext_dir_rewind(void* ctx, File* file) {
    FF_DIR* dir = dir_of(ctx, file);
    set_result(file, dir ? f_readdir(dir, nullptr) : FR_INVALID_OBJECT);
    return file->error_id == FSE_OK;
}

// ---- Paths --------------------------------------------------------------------------------------

FS_Error storage_ext_common_stat(void* ctx, const char* path, FileInfo* fileinfo) {
    FILINFO fno;
    const FRESULT res = f_stat(path, &fno);
    if(res == FR_OK) fill_info(fileinfo, fno);
    return storage_ext_parse_error(res);
}

FS_Error storage_ext_common_remove(void* ctx, const char* path) {
    return storage_ext_parse_error(f_unlink(path));
}

FS_Error storage_ext_common_mkdir(void* ctx, const char* path) {
    return storage_ext_parse_error(f_mkdir(path));
}

FS_Error storage_ext_common_fs_info(void* ctx, const char* fs_path, uint64_t* total_space, uint64_t* free_space) {
    uint32_t free_clusters = 0;
    FATFS* fs = nullptr;
    const FRESULT res = f_getfree(sd(ctx)->path, &free_clusters, &fs);
    if(res == FR_OK) {
        if(total_space) *total_space = static_cast<uint64_t>(fs->n_fatent - 2) * fs->csize * 512u;
        if(free_space) *free_space = static_cast<uint64_t>(free_clusters) * fs->csize * 512u;
    }
    return storage_ext_parse_error(res);
}

bool storage_ext_common_equivalent_path(const char* path1, const char* path2) {
    return strcasecmp(path1, path2) == 0;
}

FS_Error storage_ext_common_rename(void* ctx, const char* old_path, const char* new_path) {
    return storage_ext_parse_error(f_rename(old_path, new_path));
}

// ---- Volume -------------------------------------------------------------------------------------

FS_Error storage_ext_mount_proxy(void* ctx) {
    return storage_ext_mount(static_cast<StorageData*>(ctx));
}

FS_Error storage_ext_unmount_proxy(void* ctx) {
    return storage_ext_unmount(static_cast<StorageData*>(ctx));
}

FS_Error sd_format_card(StorageData* storage) {
    SDData* data = static_cast<SDData*>(storage->data);
    uint8_t* work = static_cast<uint8_t*>(orvo_malloc(512));
    MKFS_PARM parm;
    parm.fmt = FM_ANY;
    FRESULT res = f_mkfs(data->path, &parm, work, 512);
    orvo_free(work);
    storage->status = StorageStatusNotAccessible;
    if(res == FR_OK) {
        storage->status = StorageStatusNoFS;
        // The label goes on the volume just formatted.
        char label[16];
        std::snprintf(label, sizeof(label), "%c:%s", data->path[0], kLabel);
        res = f_setlabel(label);
    }
    if(res == FR_OK) {
        storage->status = StorageStatusNotMounted;
        res = f_mount(&data->fs, data->path, 1);
        if(res == FR_OK) storage->status = StorageStatusOK;
    }
    return storage_ext_parse_error(res);
}

FS_Error storage_ext_format(void* ctx) {
    return sd_format_card(static_cast<StorageData*>(ctx));
}

FS_Error sd_card_info(StorageData* storage, SDInfo* info) {
    SDData* data = static_cast<SDData*>(storage->data);
    std::memset(info, 0, sizeof(*info));
    char label[34] = {};
    FRESULT res = f_getlabel(data->path, label, nullptr);
    if(res == FR_OK) {
        std::memcpy(info->label, label, sizeof(info->label) - 1);
        uint32_t free_clusters = 0;
        FATFS* fs = nullptr;
        res = f_getfree(data->path, &free_clusters, &fs);
        if(res == FR_OK) {
            switch(fs->fs_type) {
            case FS_FAT12:
                info->fs_type = FST_FAT12;
                break;
            case FS_FAT16:
                info->fs_type = FST_FAT16;
                break;
            case FS_FAT32:
                info->fs_type = FST_FAT32;
                break;
            case FS_EXFAT:
                info->fs_type = FST_EXFAT;
                break;
            default:
                info->fs_type = FST_UNKNOWN;
                break;
            }
            info->kb_total = static_cast<uint32_t>((static_cast<uint64_t>(fs->n_fatent - 2) * fs->csize / 1024u) * 512u);
            info->kb_free = static_cast<uint32_t>((static_cast<uint64_t>(free_clusters) * fs->csize / 1024u) * 512u);
            info->cluster_size = fs->csize;
            info->sector_size = 512;
        }
    }
    OrvoHalSdInfo card{};
    if(orvo_hal_sdmmc_get_card_info(&card) == OrvoHalSdErrorNone) {
        info->manufacturer_id = card.manufacturer_id;
        std::memcpy(info->oem_id, card.oem_id, sizeof(info->oem_id));
        std::memcpy(info->product_name, card.product_name, sizeof(info->product_name));
        info->product_revision_major = card.product_revision_major;
        info->product_revision_minor = card.product_revision_minor;
        info->product_serial_number = card.product_serial_number;
        info->manufacturing_month = card.manufacturing_month;
        info->manufacturing_year = card.manufacturing_year;
    }
    return storage_ext_parse_error(res);
}

FS_Error storage_ext_info(void* ctx, SDInfo* info) {
    return sd_card_info(static_cast<StorageData*>(ctx), info);
}

const char* storage_ext_prefix(void* ctx) {
    return sd(ctx)->path;
}

const FS_Api fs_api = {
    .file =
        {
            .open = storage_ext_file_open,
            .close = storage_ext_file_close,
            .read = storage_ext_file_read,
            .write = storage_ext_file_write,
            .seek = storage_ext_file_seek,
            .tell = storage_ext_file_tell,
            .truncate = storage_ext_file_truncate,
            .size = storage_ext_file_size,
            .sync = storage_ext_file_sync,
            .eof = storage_ext_file_eof,
        },
    .dir =
        {
            .open = storage_ext_dir_open,
            .close = storage_ext_dir_close,
            .read = storage_ext_dir_read,
            .rewind = storage_ext_dir_rewind,
        },
    .common =
        {
            .stat = storage_ext_common_stat,
            .remove = storage_ext_common_remove,
            .mkdir = storage_ext_common_mkdir,
            .fs_info = storage_ext_common_fs_info,
            .equivalent_path = storage_ext_common_equivalent_path,
            .rename = storage_ext_common_rename,
        },
    .storage =
        {
            .mount = storage_ext_mount_proxy,
            .unmount = storage_ext_unmount_proxy,
            .format = storage_ext_format,
            .info = storage_ext_info,
            .prefix = storage_ext_prefix,
        },
};

} // namespace

FS_Error storage_ext_parse_error(int result) {
    switch(result) {
    case FR_OK:
        return FSE_OK;
    case FR_NOT_READY:
        return FSE_NOT_READY;
    case FR_NO_FILE:
    case FR_NO_PATH:
    case FR_NO_FILESYSTEM:
        return FSE_NOT_EXIST;
    case FR_INVALID_NAME:
        return FSE_INVALID_NAME;
    case FR_DENIED:
        return FSE_DENIED;
    case FR_EXIST:
        return FSE_EXIST;
    case FR_INVALID_OBJECT:
    case FR_INVALID_PARAMETER:
        return FSE_INVALID_PARAMETER;
    default:
        return FSE_INTERNAL;
    }
}

void storage_ext_init(StorageData* storage, uint8_t lun) {
    SDData* data = new SDData();
    storage->data = data;
    storage->fs_api = &fs_api;
    fatfs_init(data->path, lun);
}

void storage_ext_deinit(StorageData* storage) {
    SDData* data = static_cast<SDData*>(storage->data);
    if(data) {
        f_mount(nullptr, data->path, 0);
        delete data;
    }
    storage->data = nullptr;
}

bool storage_ext_init_bsp(void) {
    return orvo_hal_sdmmc_init_card() != OrvoHalSdErrorNone;
}

FS_Error storage_ext_mount(StorageData* storage) {
    SDData* data = static_cast<SDData*>(storage->data);
    const FRESULT res = f_mount(&data->fs, data->path, 1);
    if(res == FR_OK) storage->status = StorageStatusOK;
    return storage_ext_parse_error(res);
}

FS_Error storage_ext_unmount(StorageData* storage) {
    SDData* data = static_cast<SDData*>(storage->data);
    const FRESULT res = f_mount(nullptr, data->path, 0);
    if(res == FR_OK) storage->status = StorageStatusNotReady;
    return storage_ext_parse_error(res);
}

FS_Error storage_ext_mk_partititons(void) {
    uint32_t count = 0;
    const DRESULT dres = static_cast<DRESULT>(sd_fatfs_driver.disk_ioctl(0, GET_SECTOR_COUNT, &count));
    if(dres != RES_OK) {
        ORVO_LOG_E(TAG, "disk_ioctl failed: %d", dres);
        return FSE_INTERNAL;
    }
    uint8_t* work = static_cast<uint8_t*>(orvo_malloc(512));
    const uint32_t sizes[4] = {kBackupSectors, count - kBackupSectors, 0, 0};
    FRESULT res = f_fdisk(0, sizes, work);
    if(res != FR_OK) {
        ORVO_LOG_E(TAG, "f_fdisk failed: %d", res);
    }
    MKFS_PARM parm;
    parm.fmt = FM_EXFAT;
    if(res == FR_OK) {
        res = f_mkfs("0:/", &parm, work, 512);
        if(res != FR_OK) ORVO_LOG_E(TAG, "f_mkfs \"0:/\" failed: %d", res);
    }
    if(res == FR_OK) {
        res = f_mkfs("1:/", &parm, work, 512);
        if(res != FR_OK) ORVO_LOG_E(TAG, "f_mkfs \"1:/\" failed: %d", res);
    }
    orvo_free(work);
    return storage_ext_parse_error(res);
}
