// Keeping an unusable entry aside: what is in the place of a settings or state file (a file that
// cannot be used, a folder, a link placed in the card's folder from the host) is moved to a name
// beside it, so that a regular file can be written in its place and nothing is lost.
#pragma once

#include <storage.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Moves what is at `path` to `path` followed by `suffix` (an older entry of that name, of any
 * kind, gives way). FSE_OK when something was moved, FSE_NOT_EXIST when nothing is there, else
 * the error of the move. */
FS_Error storage_keep_aside(Storage* storage, const char* path, const char* suffix);

#ifdef __cplusplus
}
#endif
