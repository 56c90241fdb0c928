// The graphics library's file-system driver over the storage service: drive letter 'C', also the
// library's default drive, so plain storage paths ("/ext/apps_assets/...") reach the card as they
// are. Each open file gets the library's own 5120-byte read cache.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/** Drive letter of the storage driver. */
#define LV_STORAGE_FS_LETTER 'C'
/** Read cache per open file, in bytes. */
#define LV_STORAGE_FS_CACHE_SIZE 5120U

/** Opens the record "storage", keeps it as the driver's user data and registers the driver. */
void lv_storage_driver_init(void);

#ifdef __cplusplus
}
#endif
