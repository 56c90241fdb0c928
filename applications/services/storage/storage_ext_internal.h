// SD card volume backend of the storage service. Private to the storage module.
#pragma once

#include "storage_internal.h"

/** Gives the volume the SD backend on logical unit lun (0: "/bkp", 1: "/ext"). */
void storage_ext_init(StorageData* storage, uint8_t lun);
/** Brings the card up; true means failure. */
bool storage_ext_init_bsp(void);
FS_Error storage_ext_mount(StorageData* storage);
FS_Error storage_ext_unmount(StorageData* storage);
/** Partitions the whole card (MBR: 524288 sectors for "/bkp", the rest for "/ext") and formats both. */
FS_Error storage_ext_mk_partititons(void);
/** Releases the volume's backend data (tests). */
void storage_ext_deinit(StorageData* storage);

/** Library result to FS_Error. */
FS_Error storage_ext_parse_error(int result);
