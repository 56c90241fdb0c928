// ToolboxFs over a folder of the host: device paths ("/ext/a.txt") are files
// below the root folder. For host tools and tests; the device itself uses the
// storage service.
#pragma once

#include "file_ops.h"

#ifdef __cplusplus
extern "C" {
#endif

/** A file system rooted at `root_dir` (which must exist). Free with toolbox_host_fs_free. */
ToolboxFs* toolbox_host_fs_alloc(const char* root_dir);
void toolbox_host_fs_free(ToolboxFs* fs);

#ifdef __cplusplus
}
#endif
