// Texts and path rules of the storage client API (one table for every implementation).
#include "storage.h"
#include "storage_paths.h"

#include <cstring>
#include <string>

extern "C" const char* storage_error_get_desc(FS_Error error_id) {
    switch(error_id) {
    case FSE_OK:
        return "OK";
    case FSE_NOT_READY:
        return "filesystem not ready";
    case FSE_EXIST:
        return "file/dir already exist";
    case FSE_NOT_EXIST:
        return "file/dir not exist";
    case FSE_INVALID_PARAMETER:
        return "invalid parameter";
    case FSE_DENIED:
        return "access denied";
    case FSE_INVALID_NAME:
        return "invalid name/path";
    case FSE_INTERNAL:
        return "internal error";
    case FSE_NOT_IMPLEMENTED:
        return "function not implemented";
    case FSE_ALREADY_OPEN:
        return "file is already open";
    default:
        return "unknown error";
    }
}

extern "C" const char* storage_file_get_error_desc(File* file) {
    return storage_error_get_desc(storage_file_get_error(file));
}

extern "C" const char* sd_api_get_fs_type_text(SDFsType fs_type) {
    switch(fs_type) {
    case FST_FAT12:
        return "FAT12";
    case FST_FAT16:
        return "FAT16";
    case FST_FAT32:
        return "FAT32";
    case FST_EXFAT:
        return "EXFAT";
    default:
        return "UNKNOWN";
    }
}

bool storage_path_has_prefix(const char* path, const char* prefix) {
    const size_t n = std::strlen(prefix);
    return std::strncmp(path, prefix, n) == 0 && (path[n] == '\0' || path[n] == '/');
}

bool storage_canonicalize_path(const char* path, OrvoString* out) {
    orvo_string_reset(out);
    if(!path || path[0] != '/') return false;
    const char* p = path;
    while(*p) {
        while(*p == '/') p++;
        if(!*p) break;
        const char* start = p;
        while(*p && *p != '/') p++;
        const size_t len = static_cast<size_t>(p - start);
        if(len == 1 && start[0] == '.') continue;
        if(len == 2 && start[0] == '.' && start[1] == '.') return false;
        orvo_string_push_back(out, '/');
        for(const char* c = start; c < p; c++) orvo_string_push_back(out, *c);
    }
    if(orvo_string_empty(out)) orvo_string_push_back(out, '/');
    return true;
}

void storage_alias_path(OrvoString* path, const char* appid) {
    const char* p = orvo_string_get_cstr(path);
    if(storage_path_has_prefix(p, STORAGE_APP_DATA_PATH_PREFIX)) {
        OrvoString* r = orvo_string_alloc_printf("/ext/apps_data/%s%s", appid, p + 5);
        orvo_string_set(path, r);
        orvo_string_free(r);
    } else if(storage_path_has_prefix(p, STORAGE_APP_ASSETS_PATH_PREFIX)) {
        OrvoString* r = orvo_string_alloc_printf("/ext/apps_assets/%s%s", appid, p + 7);
        orvo_string_set(path, r);
        orvo_string_free(r);
    }
}

void storage_path_fold(const char* path, OrvoString* out) {
    orvo_string_reset(out);
    std::string segment;
    auto flush = [&]() {
        while(!segment.empty() && (segment.back() == '.' || segment.back() == ' ')) segment.pop_back();
        if(segment.empty()) return;
        orvo_string_push_back(out, '/');
        for(char c : segment) orvo_string_push_back(out, c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
        segment.clear();
    };
    for(const char* p = path; *p; p++) {
        if(*p == '/' || *p == '\\') {
            flush();
        } else {
            segment.push_back(*p);
        }
    }
    flush();
    if(orvo_string_empty(out)) orvo_string_push_back(out, '/');
}
