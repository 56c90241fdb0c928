// The graphics library's file-system driver over the storage client API.
//
// Every call is one or more requests to the storage service, made from whichever thread the
// library runs in (an application building widgets, the GUI thread). Storage failures reach the
// library as a hardware error; reads and writes report the bytes actually moved.
#include "lv_fs.h"

#include <core/check.h>
#include <core/record.h>
#include <storage.h>

#include <algorithm>
#include <cstdint>

#include "lvgl.h"

namespace {

lv_fs_drv_t lv_storage_fs_driver;

Storage* driver_storage(lv_fs_drv_t* drv) {
    return static_cast<Storage*>(drv->user_data);
}

lv_fs_res_t result_of(bool ok) {
    return ok ? LV_FS_RES_OK : LV_FS_RES_HW_ERR;
}

// A handle on the driver's storage opened by `open`, or NULL (the handle freed) when that fails.
template <typename Open>
void* open_handle(lv_fs_drv_t* drv, Open open) {
    File* file = storage_file_alloc(driver_storage(drv));
    if(!open(file)) {
        storage_file_free(file);
        return nullptr;
    }
    return file;
}

void* fs_open(lv_fs_drv_t* drv, const char* path, lv_fs_mode_t mode) {
    const bool writing = (mode & LV_FS_MODE_WR) != 0;
    const FS_AccessMode access = writing ? FSAM_READ_WRITE : FSAM_READ;
    // A write-mode open makes the file when it is missing; existing content stays.
    const FS_OpenMode open_mode = writing ? FSOM_OPEN_ALWAYS : FSOM_OPEN_EXISTING;
    return open_handle(drv, [&](File* file) { return storage_file_open(file, path, access, open_mode); });
}

lv_fs_res_t fs_close(lv_fs_drv_t* drv, void* file_p) {
    (void)drv;
    File* file = static_cast<File*>(file_p);
    const bool ok = storage_file_close(file);
    storage_file_free(file);
    return result_of(ok);
}

lv_fs_res_t fs_read(lv_fs_drv_t* drv, void* file_p, void* buf, uint32_t btr, uint32_t* br) {
    (void)drv;
    File* file = static_cast<File*>(file_p);
    const size_t got = storage_file_read(file, buf, btr);
    if(br) *br = static_cast<uint32_t>(got);
    return result_of(storage_file_get_error(file) == FSE_OK);
}

lv_fs_res_t fs_write(lv_fs_drv_t* drv, void* file_p, const void* buf, uint32_t btw, uint32_t* bw) {
    (void)drv;
    File* file = static_cast<File*>(file_p);
    const size_t put = storage_file_write(file, buf, btw);
    if(bw) *bw = static_cast<uint32_t>(put);
    return result_of(put == btw && storage_file_get_error(file) == FSE_OK);
}

lv_fs_res_t fs_seek(lv_fs_drv_t* drv, void* file_p, uint32_t pos, lv_fs_whence_t whence) {
    (void)drv;
    File* file = static_cast<File*>(file_p);
    uint64_t offset = 0;
    switch(whence) {
    case LV_FS_SEEK_SET:
        offset = pos;
        break;
    case LV_FS_SEEK_CUR:
        offset = storage_file_tell(file) + pos;
        break;
    case LV_FS_SEEK_END: {
        const uint64_t size = storage_file_size(file);
        offset = size >= pos ? size - pos : 0;
        break;
    }
    default:
        return LV_FS_RES_INV_PARAM;
    }
    // Positions are 32-bit on the storage API.
    if(offset > UINT32_MAX) return LV_FS_RES_INV_PARAM;
    return result_of(storage_file_seek(file, static_cast<uint32_t>(offset), true));
}

lv_fs_res_t fs_tell(lv_fs_drv_t* drv, void* file_p, uint32_t* pos_p) {
    (void)drv;
    *pos_p = static_cast<uint32_t>(storage_file_tell(static_cast<File*>(file_p)));
    return LV_FS_RES_OK;
}

void* fs_dir_open(lv_fs_drv_t* drv, const char* path) {
    return open_handle(drv, [&](File* dir) { return storage_dir_open(dir, path); });
}

lv_fs_res_t fs_dir_read(lv_fs_drv_t* drv, void* rddir_p, char* fn, uint32_t fn_len) {
    (void)drv;
    if(!fn || fn_len == 0) return LV_FS_RES_INV_PARAM;
    const uint16_t length = static_cast<uint16_t>(std::min<uint32_t>(fn_len, UINT16_MAX));
    // The end of the directory is an error too: the name is then empty.
    if(!storage_dir_read(static_cast<File*>(rddir_p), nullptr, fn, length)) {
        fn[0] = '\0';
        return LV_FS_RES_HW_ERR;
    }
    return LV_FS_RES_OK;
}

lv_fs_res_t fs_dir_close(lv_fs_drv_t* drv, void* rddir_p) {
    (void)drv;
    File* dir = static_cast<File*>(rddir_p);
    const bool ok = storage_dir_close(dir);
    storage_file_free(dir);
    return result_of(ok);
}

} // namespace

extern "C" void lv_storage_driver_init(void) {
    Storage* storage = static_cast<Storage*>(orvo_record_open(RECORD_STORAGE));
    lv_fs_drv_init(&lv_storage_fs_driver);
    lv_storage_fs_driver.letter = LV_STORAGE_FS_LETTER;
    lv_storage_fs_driver.cache_size = LV_STORAGE_FS_CACHE_SIZE;
    lv_storage_fs_driver.ready_cb = nullptr;
    lv_storage_fs_driver.open_cb = fs_open;
    lv_storage_fs_driver.close_cb = fs_close;
    lv_storage_fs_driver.read_cb = fs_read;
    lv_storage_fs_driver.write_cb = fs_write;
    lv_storage_fs_driver.seek_cb = fs_seek;
    lv_storage_fs_driver.tell_cb = fs_tell;
    lv_storage_fs_driver.dir_open_cb = fs_dir_open;
    lv_storage_fs_driver.dir_read_cb = fs_dir_read;
    lv_storage_fs_driver.dir_close_cb = fs_dir_close;
    lv_storage_fs_driver.user_data = storage;
    lv_fs_drv_register(&lv_storage_fs_driver);
}
