// Keeping an unusable entry aside over the storage client API.
#include "keep_aside.h"

#include <string>

extern "C" FS_Error storage_keep_aside(Storage* storage, const char* path, const char* suffix) {
    const std::string aside = std::string(path) + suffix;
    FS_Error error = storage_common_rename(storage, path, aside.c_str());
    if(error != FSE_OK && storage_common_exists(storage, aside.c_str())) {
        // Only the latest unusable entry is kept: an older one of another kind gives way
        storage_simply_remove_recursive(storage, aside.c_str());
        error = storage_common_rename(storage, path, aside.c_str());
    }
    if(error == FSE_OK) return FSE_OK;
    // Nothing the card can move: nothing there, or an entry that cannot go
    return storage_common_exists(storage, path) ? error : static_cast<FS_Error>(FSE_NOT_EXIST);
}
