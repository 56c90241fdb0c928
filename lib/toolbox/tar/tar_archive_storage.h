// Tar archives in files of the storage service.
#pragma once

#include "tar_archive.h"

#include <storage.h>

#ifdef __cplusplus
extern "C" {
#endif

/** An archive with an unopened file of that storage and no filter. */
TarArchive* tar_archive_alloc(Storage* storage);

#ifdef __cplusplus
}
#endif
