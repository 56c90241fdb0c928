// Storage client API: requests to the storage thread and the helpers built on them.
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <core/check.h>
#include <core/log.h>

#include "storage_internal.h"

#define TAG "StorageApi"

#define RAM_START 0x20000000u

namespace {

constexpr size_t kMaxTransfer = 65535;
constexpr uint32_t kCloseEventBit = 1u << 0;

// Requests of one read or write in the storage thread's queue at once: the thread goes from one to
// the next without a sleep, and the caller is woken once for all of them.
constexpr size_t kGroupedRequests = 4;

// The locks a thread's requests wait on: made with its first request and kept until the thread
// ends. A thread has one request under way at a time (or the requests of one transfer), and a wait
// leaves its lock locked again, so a request needs no lock of its own (nor the allocations of a
// fresh one).
OrvoApiLock request_lock(size_t index = 0) {
    struct Holder {
        std::array<OrvoApiLock, kGroupedRequests> locks{};
        ~Holder() {
            for(OrvoApiLock lock : locks) {
                if(lock) api_lock_free(lock);
            }
        }
    };
    thread_local Holder holder;
    OrvoApiLock& lock = holder.locks[index];
    if(!lock) lock = api_lock_alloc_locked();
    return lock;
}

void post(Storage* storage, StorageMessage* message) {
    orvo_check(storage);
    orvo_check(orvo_message_queue_put(storage->message_queue, message, OrvoWaitForever) == OrvoStatusOk);
}

// One request: the record on the caller's stack, a wait for the answer.
void send(Storage* storage, StorageCommand command, SAData* data, SAReturn* ret) {
    StorageMessage message = {request_lock(), command, data, ret};
    post(storage, &message);
    api_lock_wait_unlock(message.lock);
}

Storage* storage_of(File* file) {
    orvo_check(file);
    orvo_check(file->storage);
    return file->storage;
}

// Moves `bytes` in requests of at most kMaxTransfer bytes, up to kGroupedRequests of them in the
// storage thread's queue at once; the thread answers them in order, so the last one answered means
// all are. Each one after the first is skipped by the thread when the one before failed, which
// leaves the file as a transfer that stopped there. `fill` gives a request its piece.
template <typename Fill>
size_t transfer(File* file, size_t bytes, StorageCommand first, StorageCommand next, Fill fill) {
    Storage* storage = storage_of(file);
    size_t total = 0;
    while(total < bytes) {
        struct Request {
            SAData data;
            SAReturn ret{};
            StorageMessage message;
            uint16_t chunk;
        };
        std::array<Request, kGroupedRequests> group;
        size_t count = 0;
        for(size_t asked = total; count < kGroupedRequests && asked < bytes; count++) {
            Request& request = group[count];
            request.chunk = static_cast<uint16_t>(std::min(bytes - asked, kMaxTransfer));
            fill(request.data, asked, request.chunk);
            request.message = {request_lock(count), count == 0 ? first : next, &request.data, &request.ret};
            post(storage, &request.message);
            asked += request.chunk;
        }
        api_lock_wait_unlock(group[count - 1].message.lock);
        for(size_t i = 0; i + 1 < count; i++) api_lock_wait_unlock(group[i].message.lock);
        for(size_t i = 0; i < count; i++) {
            total += group[i].ret.uint16_value;
            if(group[i].ret.uint16_value < group[i].chunk) return total;
        }
        if(file->error_id != FSE_OK) break;
    }
    return total;
}

uintptr_t ram_offset(const void* p) {
    return reinterpret_cast<uintptr_t>(p) - RAM_START;
}

void close_event_callback(const void* message, void* context) {
    const StorageEvent* event = static_cast<const StorageEvent*>(message);
    if(event->type == StorageEventTypeFileClose || event->type == StorageEventTypeDirClose) {
        orvo_event_flag_set(static_cast<OrvoEventFlag*>(context), kCloseEventBit);
    }
}

// One open request; `may_wait` is false when the path is held by the caller's own thread, which
// would wait for itself for good.
bool file_open_once(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode,
                    bool* may_wait = nullptr) {
    SAData data;
    data.fopen = {file, path, access_mode, open_mode, orvo_thread_get_current_id(), false};
    SAReturn ret{};
    file->type = FileTypeOpenFile;
    send(storage_of(file), StorageCommandFileOpen, &data, &ret);
    if(may_wait) *may_wait = !data.fopen.held_by_caller;
    return ret.bool_value;
}

bool dir_open_once(File* file, const char* path, bool* may_wait) {
    SAData data;
    data.dopen = {file, path, orvo_thread_get_current_id(), false};
    SAReturn ret{};
    file->type = FileTypeOpenDir;
    send(storage_of(file), StorageCommandDirOpen, &data, &ret);
    *may_wait = !data.dopen.held_by_caller;
    return ret.bool_value;
}

void log_own_conflict(const char* path) {
    ORVO_LOG_W(TAG, "%s is held by this thread: not waiting for it", path);
}

FS_Error path_request(Storage* storage, StorageCommand command, const char* path) {
    SAData data;
    data.path = {path, orvo_thread_get_current_id()};
    SAReturn ret{};
    send(storage, command, &data, &ret);
    return ret.error_value;
}

bool file_request_bool(File* file, StorageCommand command) {
    SAData data;
    data.file = {file};
    SAReturn ret{};
    send(storage_of(file), command, &data, &ret);
    return ret.bool_value;
}

uint64_t file_request_u64(File* file, StorageCommand command) {
    SAData data;
    data.file = {file};
    SAReturn ret{};
    send(storage_of(file), command, &data, &ret);
    return ret.uint64_value;
}

bool equivalent(Storage* storage, const char* path1, const char* path2, bool check_subdir) {
    SAData data;
    data.cequivpath = {path1, path2, check_subdir, orvo_thread_get_current_id()};
    SAReturn ret{};
    send(storage, StorageCommandCommonEquivalentPath, &data, &ret);
    return ret.bool_value;
}

FS_Error rename_request(Storage* storage, const char* old_path, const char* new_path) {
    SAData data;
    data.crename = {old_path, new_path, orvo_thread_get_current_id()};
    SAReturn ret{};
    send(storage, StorageCommandCommonRename, &data, &ret);
    return ret.error_value;
}

FS_Error copy_file(Storage* storage, const char* old_path, const char* new_path) {
    File* src = storage_file_alloc(storage);
    File* dst = storage_file_alloc(storage);
    FS_Error error = FSE_OK;
    if(!storage_file_open(src, old_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        error = storage_file_get_error(src);
    } else if(!storage_file_open(dst, new_path, FSAM_WRITE, FSOM_CREATE_NEW)) {
        error = storage_file_get_error(dst);
    } else {
        uint8_t buffer[512];
        for(;;) {
            const size_t got = storage_file_read(src, buffer, sizeof(buffer));
            if(storage_file_get_error(src) != FSE_OK) {
                error = storage_file_get_error(src);
                break;
            }
            if(got == 0) break;
            const size_t put = storage_file_write(dst, buffer, got);
            if(put != got) {
                error = storage_file_get_error(dst) != FSE_OK ? storage_file_get_error(dst)
                                                              : static_cast<FS_Error>(FSE_INTERNAL);
                break;
            }
        }
    }
    storage_file_free(src);
    storage_file_free(dst);
    return error;
}

FS_Error storage_copy_recursive(Storage* storage, const std::string& old_path, const std::string& new_path) {
    FS_Error error = storage_common_mkdir(storage, new_path.c_str());
    if(error != FSE_OK) return error;
    // Entries of the folder first (the handle is closed before going deeper).
    std::vector<std::pair<std::string, bool>> entries;
    File* dir = storage_file_alloc(storage);
    if(!storage_dir_open(dir, old_path.c_str())) {
        error = storage_file_get_error(dir);
        storage_file_free(dir);
        return error;
    }
    FileInfo info;
    char name[257];
    while(storage_dir_read(dir, &info, name, sizeof(name))) entries.emplace_back(name, file_info_is_dir(&info));
    if(storage_file_get_error(dir) != FSE_NOT_EXIST) error = storage_file_get_error(dir);
    storage_file_free(dir);
    if(error != FSE_OK) return error;
    for(const auto& [entry, is_dir] : entries) {
        const std::string from = old_path + "/" + entry;
        const std::string to = new_path + "/" + entry;
        error = is_dir ? storage_copy_recursive(storage, from, to) : copy_file(storage, from.c_str(), to.c_str());
        if(error != FSE_OK) return error;
    }
    return FSE_OK;
}

// A rename that waits (like an open) while the path is open elsewhere.
FS_Error rename_waiting(Storage* storage, const char* old_path, const char* new_path) {
    OrvoEventFlag* flag = orvo_event_flag_alloc();
    OrvoPubSubSubscription* sub = orvo_pubsub_subscribe(storage->pubsub, close_event_callback, flag);
    FS_Error error;
    for(;;) {
        error = storage_common_rename(storage, old_path, new_path);
        if(error != FSE_ALREADY_OPEN) break;
        orvo_event_flag_wait(flag, kCloseEventBit, OrvoFlagWaitAny, OrvoWaitForever);
    }
    orvo_pubsub_unsubscribe(storage->pubsub, sub);
    orvo_event_flag_free(flag);
    return error;
}

// A handle that is still open (even after a failed open) is closed before it is opened again or
// freed: otherwise its entry would stay with the service and keep the path busy for good.
void close_if_open(File* file) {
    if(!storage_file_is_open(file)) return;
    if(storage_file_is_dir(file)) {
        storage_dir_close(file);
    } else {
        storage_file_close(file);
    }
}

} // namespace

extern "C" {

OrvoPubSub* storage_get_pubsub(Storage* storage) {
    orvo_check(storage);
    return storage->pubsub;
}

// ---- Handles ------------------------------------------------------------------------------------

File* storage_file_alloc(Storage* storage) {
    orvo_check(storage);
    File* file = new File();
    file->type = FileTypeClosed;
    file->storage = storage;
    ORVO_LOG_T(TAG, "File/Dir %p alloc", reinterpret_cast<void*>(ram_offset(file)));
    return file;
}

void storage_file_free(File* file) {
    orvo_check(file);
    close_if_open(file);
    ORVO_LOG_T(TAG, "File/Dir %p free", reinterpret_cast<void*>(ram_offset(file)));
    delete file;
}

bool storage_file_is_open(File* file) {
    orvo_check(file);
    return file->type != FileTypeClosed;
}

bool storage_file_is_dir(File* file) {
    orvo_check(file);
    return file->type == FileTypeOpenDir;
}

FS_Error storage_file_get_error(File* file) {
    orvo_check(file);
    return file->error_id;
}

// ---- Files --------------------------------------------------------------------------------------

bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    Storage* storage = storage_of(file);
    orvo_check(path);
    close_if_open(file);
    bool result;
    if(open_mode & FSOM_NONBLOCKING) {
        result = file_open_once(file, path, access_mode, open_mode);
    } else {
        OrvoEventFlag* flag = orvo_event_flag_alloc();
        OrvoPubSubSubscription* sub = orvo_pubsub_subscribe(storage->pubsub, close_event_callback, flag);
        for(;;) {
            bool may_wait = true;
            result = file_open_once(file, path, access_mode, open_mode, &may_wait);
            if(result || file->error_id != FSE_ALREADY_OPEN) break;
            if(!may_wait) {
                log_own_conflict(path);
                break;
            }
            orvo_event_flag_wait(flag, kCloseEventBit, OrvoFlagWaitAny, OrvoWaitForever);
        }
        orvo_pubsub_unsubscribe(storage->pubsub, sub);
        orvo_event_flag_free(flag);
    }
    ORVO_LOG_T(TAG, "File %p - %p open (%s)", reinterpret_cast<void*>(ram_offset(file)),
               reinterpret_cast<void*>(static_cast<uintptr_t>(file->file_id) - RAM_START), path);
    return result;
}

bool storage_file_close(File* file) {
    const uint32_t file_id = storage_of(file) ? file->file_id : 0; // the close clears it
    const bool result = file_request_bool(file, StorageCommandFileClose);
    // Whatever the answer, the service holds no entry for the handle any more (one it did not know,
    // as after an open refused with FSE_ALREADY_OPEN, is closed as well).
    file->type = FileTypeClosed;
    ORVO_LOG_T(TAG, "File %p - %p closed", reinterpret_cast<void*>(ram_offset(file)),
               reinterpret_cast<void*>(static_cast<uintptr_t>(file_id) - RAM_START));
    return result;
}

size_t storage_file_read(File* file, void* buff, size_t bytes_to_read) {
    uint8_t* out = static_cast<uint8_t*>(buff);
    return transfer(file, bytes_to_read, StorageCommandFileRead, StorageCommandFileReadNext,
                    [&](SAData& data, size_t at, uint16_t chunk) {
                        data.fread = {file, out + at, chunk};
                    });
}

size_t storage_file_write(File* file, const void* buff, size_t bytes_to_write) {
    const uint8_t* in = static_cast<const uint8_t*>(buff);
    // A write the card took only part of is failed by the storage thread, which stops the requests
    // behind it
    return transfer(file, bytes_to_write, StorageCommandFileWrite, StorageCommandFileWriteNext,
                    [&](SAData& data, size_t at, uint16_t chunk) {
                        data.fwrite = {file, in + at, chunk};
                    });
}

bool storage_file_seek(File* file, uint32_t offset, bool from_start) {
    SAData data;
    data.fseek = {file, offset, from_start};
    SAReturn ret{};
    send(storage_of(file), StorageCommandFileSeek, &data, &ret);
    return ret.bool_value;
}

uint64_t storage_file_tell(File* file) {
    return file_request_u64(file, StorageCommandFileTell);
}

bool storage_file_truncate(File* file) {
    return file_request_bool(file, StorageCommandFileTruncate);
}

uint64_t storage_file_size(File* file) {
    return file_request_u64(file, StorageCommandFileSize);
}

bool storage_file_sync(File* file) {
    return file_request_bool(file, StorageCommandFileSync);
}

bool storage_file_eof(File* file) {
    return file_request_bool(file, StorageCommandFileEof);
}

// ---- Directories --------------------------------------------------------------------------------

bool storage_dir_open(File* file, const char* path) {
    Storage* storage = storage_of(file);
    orvo_check(path);
    close_if_open(file);
    OrvoEventFlag* flag = orvo_event_flag_alloc();
    OrvoPubSubSubscription* sub = orvo_pubsub_subscribe(storage->pubsub, close_event_callback, flag);
    bool result;
    for(;;) {
        bool may_wait = true;
        result = dir_open_once(file, path, &may_wait);
        if(result || file->error_id != FSE_ALREADY_OPEN) break;
        if(!may_wait) {
            log_own_conflict(path);
            break;
        }
        orvo_event_flag_wait(flag, kCloseEventBit, OrvoFlagWaitAny, OrvoWaitForever);
    }
    orvo_pubsub_unsubscribe(storage->pubsub, sub);
    orvo_event_flag_free(flag);
    ORVO_LOG_T(TAG, "Dir %p - %p open (%s)", reinterpret_cast<void*>(ram_offset(file)),
               reinterpret_cast<void*>(static_cast<uintptr_t>(file->file_id) - RAM_START), path);
    return result;
}

bool storage_dir_close(File* file) {
    const uint32_t file_id = storage_of(file) ? file->file_id : 0; // the close clears it
    const bool result = file_request_bool(file, StorageCommandDirClose);
    // Whatever the answer, the service holds no entry for the handle any more (one it did not know,
    // as after an open refused with FSE_ALREADY_OPEN, is closed as well).
    file->type = FileTypeClosed;
    ORVO_LOG_T(TAG, "Dir %p - %p closed", reinterpret_cast<void*>(ram_offset(file)),
               reinterpret_cast<void*>(static_cast<uintptr_t>(file_id) - RAM_START));
    return result;
}

bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length) {
    SAData data;
    data.dread = {file, fileinfo, name, name_length};
    SAReturn ret{};
    send(storage_of(file), StorageCommandDirRead, &data, &ret);
    return ret.bool_value;
}

bool storage_dir_rewind(File* file) {
    return file_request_bool(file, StorageCommandDirRewind);
}

// ---- Paths --------------------------------------------------------------------------------------

FS_Error storage_common_timestamp(Storage* storage, const char* path, uint32_t* timestamp) {
    SAData data;
    data.ctimestamp = {path, timestamp, orvo_thread_get_current_id()};
    SAReturn ret{};
    send(storage, StorageCommandCommonTimestamp, &data, &ret);
    return ret.error_value;
}

FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo) {
    SAData data;
    data.cstat = {path, fileinfo, orvo_thread_get_current_id()};
    SAReturn ret{};
    send(storage, StorageCommandCommonStat, &data, &ret);
    return ret.error_value;
}

FS_Error storage_common_remove(Storage* storage, const char* path) {
    return path_request(storage, StorageCommandCommonRemove, path);
}

FS_Error storage_common_mkdir(Storage* storage, const char* path) {
    return path_request(storage, StorageCommandCommonMkDir, path);
}

FS_Error storage_common_fs_info(Storage* storage, const char* fs_path, uint64_t* total_space, uint64_t* free_space,
                                bool* read_only) {
    orvo_check(read_only);
    SAData data;
    data.cfsinfo = {fs_path, total_space, free_space, read_only, orvo_thread_get_current_id()};
    SAReturn ret{};
    send(storage, StorageCommandCommonFSInfo, &data, &ret);
    return ret.error_value;
}

void storage_common_resolve_path_and_ensure_app_directory(Storage* storage, OrvoString* path) {
    orvo_check(path);
    SAData data;
    data.cresolvepath = {path, orvo_thread_get_current_id()};
    SAReturn ret{};
    send(storage, StorageCommandCommonResolvePath, &data, &ret);
}

bool storage_common_equivalent_path(Storage* storage, const char* path1, const char* path2) {
    return equivalent(storage, path1, path2, false);
}

bool storage_common_is_subdir(Storage* storage, const char* path1, const char* path2) {
    return equivalent(storage, path1, path2, true);
}

bool storage_common_exists(Storage* storage, const char* path) {
    orvo_check(path);
    return storage_common_stat(storage, path, nullptr) == FSE_OK;
}

bool storage_file_exists(Storage* storage, const char* path) {
    orvo_check(path);
    FileInfo info;
    return storage_common_stat(storage, path, &info) == FSE_OK && !file_info_is_dir(&info);
}

bool storage_dir_exists(Storage* storage, const char* path) {
    orvo_check(path);
    FileInfo info;
    return storage_common_stat(storage, path, &info) == FSE_OK && file_info_is_dir(&info);
}

FS_Error storage_common_copy(Storage* storage, const char* old_path, const char* new_path) {
    orvo_check(storage && old_path && new_path);
    FileInfo info;
    const FS_Error error = storage_common_stat(storage, old_path, &info);
    if(error != FSE_OK) return error;
    if(file_info_is_dir(&info)) {
        // A folder cannot be copied into itself (the copy would never end).
        if(storage_common_is_subdir(storage, old_path, new_path)) return FSE_INVALID_NAME;
        std::string from = old_path, to = new_path;
        while(from.size() > 1 && from.back() == '/') from.pop_back();
        while(to.size() > 1 && to.back() == '/') to.pop_back();
        return storage_copy_recursive(storage, from, to);
    }
    // A file onto itself: the destination already exists (and opening it would wait on ourselves).
    if(storage_common_equivalent_path(storage, old_path, new_path)) return FSE_EXIST;
    return copy_file(storage, old_path, new_path);
}

FS_Error storage_common_rename(Storage* storage, const char* old_path, const char* new_path) {
    orvo_check(storage && old_path && new_path);
    FileInfo info;
    if(storage_common_stat(storage, old_path, &info) != FSE_OK) {
        // An entry the card does not show (a link placed in the card's folder from the host) can
        // still be moved aside within its volume, never followed or copied.
        return rename_request(storage, old_path, new_path) == FSE_OK ? FSE_OK : FSE_INVALID_NAME;
    }
    const bool same = storage_common_equivalent_path(storage, old_path, new_path);
    if(file_info_is_dir(&info)) {
        FileInfo target;
        if(storage_common_stat(storage, new_path, &target) == FSE_OK && !file_info_is_dir(&target))
            return FSE_INVALID_NAME;
        if(same) return FSE_INVALID_NAME;
        if(storage_common_is_subdir(storage, old_path, new_path)) return FSE_INVALID_NAME;
    } else if(same) {
        return FSE_OK;
    }
    // Within one volume: a real rename (a file replaces a file in one step).
    const FS_Error moved = rename_request(storage, old_path, new_path);
    if(moved != FSE_INVALID_PARAMETER) return moved;
    // Across volumes: copy, then remove the source.
    if(storage_file_exists(storage, new_path)) storage_simply_remove(storage, new_path);
    const FS_Error error = storage_common_copy(storage, old_path, new_path);
    if(error != FSE_OK) return error;
    return storage_simply_remove_recursive(storage, old_path) ? FSE_OK : FSE_INTERNAL;
}

bool storage_simply_remove(Storage* storage, const char* path) {
    orvo_check(path);
    const FS_Error error = storage_common_remove(storage, path);
    return error == FSE_OK || error == FSE_NOT_EXIST;
}

bool storage_simply_remove_recursive(Storage* storage, const char* path) {
    orvo_check(storage && path);
    if(storage_simply_remove(storage, path)) return true;
    std::string start = path;
    while(start.size() > 1 && start.back() == '/') start.pop_back();
    std::string cur = start;
    File* dir = storage_file_alloc(storage);
    char name[257];
    bool result = false;
    for(;;) {
        if(!storage_dir_open(dir, cur.c_str())) {
            storage_dir_close(dir);
            break;
        }
        bool descended = false;
        bool failed = false;
        FileInfo info;
        while(storage_dir_read(dir, &info, name, 256)) {
            if(file_info_is_dir(&info)) {
                storage_dir_close(dir);
                cur += "/";
                cur += name;
                descended = true;
                break;
            }
            const std::string file_path = cur + "/" + name;
            if(!storage_simply_remove(storage, file_path.c_str())) {
                failed = true;
                break;
            }
        }
        if(descended) continue;
        storage_dir_close(dir);
        if(failed) break;
        if(!storage_simply_remove(storage, cur.c_str())) break;
        if(cur == start) {
            result = true;
            break;
        }
        cur.erase(cur.rfind('/'));
    }
    storage_file_free(dir);
    return result;
}

bool storage_simply_mkdir(Storage* storage, const char* path) {
    orvo_check(path);
    const FS_Error error = storage_common_mkdir(storage, path);
    return error == FSE_OK || error == FSE_EXIST;
}

bool storage_simply_mkpath(Storage* storage, const char* path) {
    orvo_check(storage && path);
    if(storage_simply_mkdir(storage, path)) return true;
    const std::string p = path;
    for(size_t i = 1; i < p.size(); i++) {
        if(p[i] != '/') continue;
        if(!storage_simply_mkdir(storage, p.substr(0, i).c_str())) return false;
    }
    return storage_simply_mkdir(storage, path);
}

size_t storage_simply_read_entire_file(Storage* storage, const char* path, void* buffer, size_t buf_sz) {
    orvo_check(storage && path && buffer && buf_sz >= 1);
    std::memset(buffer, 0, buf_sz);
    File* file = storage_file_alloc(storage);
    size_t got = 0;
    if(storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) got = storage_file_read(file, buffer, buf_sz - 1);
    storage_file_free(file);
    return got;
}

OrvoString* storage_simply_read_entire_file_to_string(Storage* storage, const char* path, size_t size_limit) {
    orvo_check(storage && path);
    File* file = storage_file_alloc(storage);
    OrvoString* text = nullptr;
    if(storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        text = orvo_string_alloc();
        uint64_t left = std::min<uint64_t>(size_limit, storage_file_size(file));
        char chunk[129];
        while(left > 0) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(left, 128));
            const size_t got = storage_file_read(file, chunk, want);
            chunk[got] = '\0';
            orvo_string_cat_str(text, chunk);
            left -= got;
            if(got < want) break;
        }
    }
    storage_file_free(file);
    return text;
}

bool storage_simply_write_entire_file(Storage* storage, const char* path, const void* buffer, size_t length) {
    orvo_check(storage && path && buffer);
    // Written beside the file and moved over it, so an interrupted write leaves the old content.
    OrvoString* canonical = orvo_string_alloc_set_str(path);
    std::string target = orvo_string_get_cstr(canonical);
    orvo_string_free(canonical);
    while(target.size() > 1 && target.back() == '/') target.pop_back();
    const size_t slash = target.rfind('/');
    const std::string temp = target.substr(0, slash + 1) + "." + target.substr(slash + 1) + ".tmp";
    File* file = storage_file_alloc(storage);
    bool ok = storage_file_open(file, temp.c_str(), FSAM_WRITE, FSOM_CREATE_ALWAYS);
    size_t put = 0;
    if(ok) put = storage_file_write(file, buffer, length);
    ok = ok && put == length && length > 0;
    if(ok) ok = storage_file_sync(file);
    const bool opened = storage_file_is_open(file);
    storage_file_free(file);
    if(!ok) {
        if(opened) storage_simply_remove(storage, temp.c_str());
        return false;
    }
    if(rename_waiting(storage, temp.c_str(), target.c_str()) != FSE_OK) {
        storage_simply_remove(storage, temp.c_str());
        return false;
    }
    return true;
}

void storage_get_next_filename(Storage* storage, const char* dirname, const char* filename, const char* fileextension,
                               OrvoString* nextfilename, uint8_t max_len) {
    orvo_check(storage && dirname && filename && fileextension && nextfilename);
    OrvoString* candidate = orvo_string_alloc_printf("%s/%s%s", dirname, filename, fileextension);
    if(!storage_common_exists(storage, orvo_string_get_cstr(candidate))) {
        orvo_string_set_str(nextfilename, filename);
        orvo_string_free(candidate);
        return;
    }
    // A numbered name that does not exist yet; the base is shortened when the number would not
    // fit in max_len. Nothing (an empty name) when no free name is left.
    orvo_string_reset(nextfilename);
    const size_t base_len = std::strlen(filename);
    for(uint32_t num = 1; num <= UINT16_MAX; num++) {
        const std::string digits = std::to_string(num);
        if(digits.size() >= max_len && max_len > 0) break;
        size_t keep = base_len;
        if(max_len > 0 && keep + digits.size() > max_len) keep = max_len - digits.size();
        const std::string name = std::string(filename, keep) + digits;
        orvo_string_printf(candidate, "%s/%s%s", dirname, name.c_str(), fileextension);
        if(!storage_common_exists(storage, orvo_string_get_cstr(candidate))) {
            orvo_string_set_str(nextfilename, name.c_str());
            break;
        }
    }
    orvo_string_free(candidate);
}

// ---- Volumes ------------------------------------------------------------------------------------

void storage_backup_set_readonly(Storage* storage, bool readonly) {
    SAData data;
    data.readonly = {readonly};
    SAReturn ret{};
    send(storage, StorageCommandBackupReadOnly, &data, &ret);
}

FS_Error storage_sd_format(Storage* storage, const char* path) {
    return path_request(storage, StorageCommandSDFormat, path);
}

FS_Error storage_sd_make_filesystem(Storage* storage, const char* path) {
    return path_request(storage, StorageCommandSDMakePartitions, path);
}

FS_Error storage_sd_mount(Storage* storage, const char* path) {
    return path_request(storage, StorageCommandSDMount, path);
}

FS_Error storage_sd_unmount(Storage* storage, const char* path) {
    return path_request(storage, StorageCommandSDUnmount, path);
}

FS_Error storage_sd_info(Storage* storage, const char* path, SDInfo* info) {
    orvo_check(info);
    SAData data;
    data.sdinfo = {path, info, orvo_thread_get_current_id()};
    SAReturn ret{};
    send(storage, StorageCommandSDInfo, &data, &ret);
    return ret.error_value;
}

FS_Error storage_sd_status(Storage* storage, const char* path) {
    return path_request(storage, StorageCommandSDStatus, path);
}

void storage_common_shutdown(Storage* storage) {
    orvo_check(storage);
    // Sent from another service's callback: bounded. The request carries no data, and on a time-out
    // its lock is left to the storage thread (not freed), so nothing dangles.
    StorageMessage message = {api_lock_alloc_locked(), StorageCommandCommonShutdown, nullptr, nullptr};
    if(orvo_message_queue_put(storage->message_queue, &message, STORAGE_SHUTDOWN_TIMEOUT_MS) != OrvoStatusOk) {
        ORVO_LOG_E("StorageProcessing", "Shutdown request not queued");
        return;
    }
    const uint32_t got = orvo_event_flag_wait(message.lock, API_LOCK_EVENT, OrvoFlagWaitAny, STORAGE_SHUTDOWN_TIMEOUT_MS);
    if(got & OrvoFlagError) {
        ORVO_LOG_E("StorageProcessing", "Shutdown not confirmed in time");
        return;
    }
    api_lock_free(message.lock);
}

} // extern "C"
