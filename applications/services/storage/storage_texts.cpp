// Texts of the storage client API.
#include "storage.h"

// Returns string literals, so the caller must not free the result. A value outside the listed
// codes falls to "unknown error", so the result is never null and can go straight into a log
// line's %s.
extern "C" const char* storage_error_get_desc(FS_Error error_id) {
    switch(error_id) {
    case FSE_OK: return "OK";
    case FSE_NOT_READY: return "filesystem not ready";
    case FSE_EXIST: return "file/dir already exist";
    case FSE_NOT_EXIST: return "file/dir not exist";
    case FSE_INVALID_PARAMETER: return "invalid parameter";
    case FSE_DENIED: return "access denied";
    case FSE_INVALID_NAME: return "invalid name/path";
    case FSE_INTERNAL: return "internal error";
    case FSE_NOT_IMPLEMENTED: return "function not implemented";
    case FSE_ALREADY_OPEN: return "file is already open";
    default: return "unknown error";
    }
}

// Like the error texts, this never returns null: an unlisted type gives "UNKNOWN".
extern "C" const char* sd_api_get_fs_type_text(SDFsType fs_type) {
    switch(fs_type) {
    case FST_FAT12: return "FAT12";
    case FST_FAT16: return "FAT16";
    case FST_FAT32: return "FAT32";
    case FST_EXFAT: return "EXFAT";
    default: return "UNKNOWN";
    }
}
