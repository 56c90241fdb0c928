// Storage service: the one thread that touches the file system. Path rules, open-file rules and
// request processing.
#include "storage_internal.h"

#include <cstring>
#include <strings.h>

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>

#include <orvo_hal_rtc.h>

#include "power.h"
#include "storage_ext_internal.h"

#define TAG "Storage"
#define TAG_PROCESSING "StorageProcessing"

namespace {

constexpr uint64_t kBackupMaxSize = 0x200FFFFFull;

uint32_t now_seconds() {
    return orvo_hal_rtc_get_timestamp();
}

void stamp(StorageData* storage) {
    storage->timestamp = now_seconds();
}

const char* appid_of(OrvoThreadId thread_id) {
    const char* appid = thread_id ? orvo_thread_get_appid(thread_id) : nullptr;
    return (appid && appid[0]) ? appid : "unknown";
}

// Canonical, case-folded comparison key of the open-file rule.
bool same_object(const char* a, const char* b) {
    return strcasecmp(a, b) == 0;
}

// True when b equals a or lies inside it (both canonical), ignoring case.
bool inside(const char* outer, const char* inner) {
    const size_t n = std::strlen(outer);
    if(strncasecmp(outer, inner, n) != 0) return false;
    return inner[n] == '\0' || inner[n] == '/' || (n > 0 && outer[n - 1] == '/');
}

// ---- Path resolution -----------------------------------------------------------------------------

// Canonical path through the aliases into app->path_aliased, with the volume. FSE_OK or the error.
FS_Error resolve(Storage* app, const char* path, OrvoThreadId thread_id, bool create_dirs, StorageData** volume);

void ensure_app_directory(Storage* app, const char* appid) {
    // The folder of the application's data: "/ext/apps_data" and then "/ext/apps_data/<appid>".
    StorageData* ext = &app->storage[ST_EXT];
    if(ext->status != StorageStatusOK) return;
    OrvoString* dir = orvo_string_alloc_printf("%s/apps_data/%s", ext->fs_api->storage.prefix(ext), appid);
    FileInfo info;
    if(ext->fs_api->common.stat(ext, orvo_string_get_cstr(dir), &info) != FSE_OK) {
        OrvoString* parent = orvo_string_alloc_printf("%s/apps_data", ext->fs_api->storage.prefix(ext));
        stamp(ext);
        ext->fs_api->common.mkdir(ext, orvo_string_get_cstr(parent));
        ext->fs_api->common.mkdir(ext, orvo_string_get_cstr(dir));
        orvo_string_free(parent);
    }
    orvo_string_free(dir);
}

bool storage_process_alias(Storage* app, OrvoString* path, OrvoThreadId thread_id, bool create_folders) {
    const char* appid = appid_of(thread_id);
    const char* p = orvo_string_get_cstr(path);
    const bool is_data = storage_path_has_prefix(p, STORAGE_APP_DATA_PATH_PREFIX);
    storage_alias_path(path, appid);
    if(is_data && create_folders) ensure_app_directory(app, appid);
    return true;
}

FS_Error resolve(Storage* app, const char* path, OrvoThreadId thread_id, bool create_dirs, StorageData** volume) {
    *volume = nullptr;
    if(!path || !storage_canonicalize_path(path, app->path_aliased)) return FSE_INVALID_NAME;
    storage_process_alias(app, app->path_aliased, thread_id, create_dirs);
    const StorageType type = storage_get_type_by_path(orvo_string_get_cstr(app->path_aliased));
    if(type == ST_MAX) return FSE_INVALID_NAME;
    StorageData* storage = &app->storage[type];
    if(storage->status != StorageStatusOK) return FSE_NOT_READY;
    // Backend path: the volume's prefix and the path after "/ext" or "/bkp".
    const char* rest = orvo_string_get_cstr(app->path_aliased) + 4;
    orvo_string_set_str(app->path_storage, storage->fs_api->storage.prefix(storage));
    orvo_string_cat_str(app->path_storage, rest[0] == '/' ? rest + 1 : rest);
    *volume = storage;
    return FSE_OK;
}

// ---- Open entries --------------------------------------------------------------------------------

// A conflicting open of the path; `held_by_caller` tells whether one of them is the caller's own
// (waiting for it would never end).
bool storage_path_already_open(const char* path, FS_AccessMode mode, StorageData* storage, OrvoThreadId caller,
                               bool* held_by_caller) {
    bool open = false;
    *held_by_caller = false;
    for(const auto& e : *storage->files) {
        if(!same_object(orvo_string_get_cstr(e.path), path)) continue;
        if(mode == FSAM_READ && e.access_mode == FSAM_READ) continue;
        open = true;
        if(e.owner == caller) *held_by_caller = true;
    }
    return open;
}

// Any open entry at or below the path (a folder that is moved or removed takes them along).
bool storage_path_in_use(const char* path, StorageData* storage) {
    for(const auto& e : *storage->files)
        if(inside(path, orvo_string_get_cstr(e.path))) return true;
    return false;
}

uint32_t new_file_id(Storage* app) {
    for(;;) {
        uint32_t id = ++app->next_file_id;
        if(id == 0) continue;
        bool used = false;
        for(auto& volume : app->storage)
            for(auto& e : *volume.files)
                if(e.file->file_id == id) used = true;
        if(!used) return id;
    }
}

StorageFile* add_entry(Storage* app, StorageData* storage, File* file, const char* path, FS_AccessMode mode,
                       OrvoThreadId owner) {
    file->file_id = new_file_id(app);
    storage->files->push_front(StorageFile{file, nullptr, orvo_string_alloc_set_str(path), mode, owner});
    return &storage->files->front();
}

// The volume and entry of a handle by its id.
StorageData* find_by_file(Storage* app, File* file, std::list<StorageFile>::iterator* it) {
    if(!file || file->file_id == 0) return nullptr;
    for(auto& volume : app->storage) {
        for(auto i = volume.files->begin(); i != volume.files->end(); ++i) {
            if(i->file == file && file->file_id == i->file->file_id) {
                if(it) *it = i;
                return &volume;
            }
        }
    }
    return nullptr;
}

// ---- Commands ------------------------------------------------------------------------------------

FS_AccessMode effective_access(FS_AccessMode access_mode, FS_OpenMode open_mode) {
    // Opens that may create or cut a file change it, whatever the access asked for.
    if(open_mode & (FSOM_OPEN_ALWAYS | FSOM_OPEN_APPEND | FSOM_CREATE_NEW | FSOM_CREATE_ALWAYS)) {
        return static_cast<FS_AccessMode>(access_mode | FSAM_WRITE);
    }
    return access_mode;
}

bool process_file_open(Storage* app, SAData* d) {
    File* file = d->fopen.file;
    StorageData* storage = nullptr;
    FS_Error error = resolve(app, d->fopen.path, d->fopen.thread_id, true, &storage);
    if(error != FSE_OK) {
        file->error_id = error;
        return false;
    }
    const char* path = orvo_string_get_cstr(app->path_aliased);
    const FS_AccessMode rule_mode = effective_access(d->fopen.access_mode, d->fopen.open_mode);
    if(storage_path_already_open(path, rule_mode, storage, d->fopen.thread_id, &d->fopen.held_by_caller)) {
        file->error_id = FSE_ALREADY_OPEN;
        return false;
    }
    if(rule_mode & FSAM_WRITE) {
        if(storage->read_only) {
            file->error_id = FSE_DENIED;
            return false;
        }
        stamp(storage);
    }
    add_entry(app, storage, file, path, rule_mode, d->fopen.thread_id);
    return storage->fs_api->file.open(storage, file, orvo_string_get_cstr(app->path_storage), d->fopen.access_mode,
                                      d->fopen.open_mode);
}

bool process_dir_open(Storage* app, SAData* d) {
    File* file = d->dopen.file;
    StorageData* storage = nullptr;
    FS_Error error = resolve(app, d->dopen.path, d->dopen.thread_id, true, &storage);
    if(error != FSE_OK) {
        file->error_id = error;
        return false;
    }
    const char* path = orvo_string_get_cstr(app->path_aliased);
    if(storage_path_already_open(path, 0, storage, d->dopen.thread_id, &d->dopen.held_by_caller)) {
        file->error_id = FSE_ALREADY_OPEN;
        return false;
    }
    add_entry(app, storage, file, path, 0, d->dopen.thread_id);
    return storage->fs_api->dir.open(storage, file, orvo_string_get_cstr(app->path_storage));
}

bool process_close(Storage* app, File* file) {
    std::list<StorageFile>::iterator it;
    StorageData* storage = find_by_file(app, file, &it);
    if(!storage) {
        file->error_id = FSE_INVALID_PARAMETER;
        return false;
    }
    bool result;
    StorageEvent event;
    if(file->type == FileTypeOpenDir) {
        result = storage->fs_api->dir.close(storage, file);
        event.type = StorageEventTypeDirClose;
    } else if(file->type == FileTypeOpenFile) {
        result = storage->fs_api->file.close(storage, file);
        event.type = StorageEventTypeFileClose;
    } else {
        file->error_id = FSE_INVALID_PARAMETER;
        return false;
    }
    orvo_string_free(it->path);
    storage->files->erase(it);
    file->type = FileTypeClosed;
    file->file_id = 0;
    orvo_pubsub_publish(app->pubsub, &event);
    return result;
}

// A handle request: the volume of the handle or FSE_INVALID_PARAMETER in it.
StorageData* handle_volume(Storage* app, File* file, bool changes) {
    StorageData* storage = find_by_file(app, file, nullptr);
    if(!storage) {
        file->error_id = FSE_INVALID_PARAMETER;
        return nullptr;
    }
    if(changes) {
        if(storage->read_only) {
            file->error_id = FSE_DENIED;
            return nullptr;
        }
        stamp(storage);
    }
    return storage;
}

FS_Error process_remove(Storage* app, SAData* d) {
    StorageData* storage = nullptr;
    FS_Error error = resolve(app, d->path.path, d->path.thread_id, false, &storage);
    if(error != FSE_OK) return error;
    if(storage_path_in_use(orvo_string_get_cstr(app->path_aliased), storage)) return FSE_ALREADY_OPEN;
    if(storage->read_only) return FSE_DENIED;
    stamp(storage);
    return storage->fs_api->common.remove(storage, orvo_string_get_cstr(app->path_storage));
}

FS_Error process_mkdir(Storage* app, SAData* d) {
    StorageData* storage = nullptr;
    FS_Error error = resolve(app, d->path.path, d->path.thread_id, true, &storage);
    if(error != FSE_OK) return error;
    if(storage->read_only) return FSE_DENIED;
    stamp(storage);
    return storage->fs_api->common.mkdir(storage, orvo_string_get_cstr(app->path_storage));
}

FS_Error process_rename(Storage* app, SAData* d) {
    StorageData* storage = nullptr;
    FS_Error error = resolve(app, d->crename.new_path, d->crename.thread_id, true, &storage);
    if(error != FSE_OK) return error;
    OrvoString* new_aliased = orvo_string_alloc_set(app->path_aliased);
    OrvoString* new_backend = orvo_string_alloc_set(app->path_storage);
    StorageData* old_storage = nullptr;
    error = resolve(app, d->crename.old_path, d->crename.thread_id, false, &old_storage);
    if(error == FSE_OK && old_storage != storage) error = FSE_INVALID_PARAMETER;
    if(error == FSE_OK) {
        const char* old_path = orvo_string_get_cstr(app->path_aliased);
        const char* new_path = orvo_string_get_cstr(new_aliased);
        if(storage_path_in_use(old_path, storage) || storage_path_in_use(new_path, storage)) {
            error = FSE_ALREADY_OPEN;
        } else if(storage->read_only) {
            error = FSE_DENIED;
        } else if(!same_object(old_path, new_path) && inside(old_path, new_path)) {
            error = FSE_INVALID_NAME; // a folder into its own subtree
        } else {
            stamp(storage);
            error = storage->fs_api->common.rename(storage, orvo_string_get_cstr(app->path_storage),
                                                   orvo_string_get_cstr(new_backend));
        }
    }
    orvo_string_free(new_aliased);
    orvo_string_free(new_backend);
    return error;
}

FS_Error process_fs_info(Storage* app, SAData* d) {
    StorageData* storage = nullptr;
    FS_Error error = resolve(app, d->cfsinfo.fs_path, d->cfsinfo.thread_id, false, &storage);
    if(error != FSE_OK) return error;
    orvo_check(d->cfsinfo.is_read_only);
    *d->cfsinfo.is_read_only = storage->read_only;
    return storage->fs_api->common.fs_info(storage, orvo_string_get_cstr(app->path_storage), d->cfsinfo.total_space,
                                           d->cfsinfo.free_space);
}

// Volume of a path for the volume commands. `mounted`: the volume must be mounted.
FS_Error volume_of(Storage* app, const char* path, OrvoThreadId thread_id, bool mounted, StorageData** volume) {
    *volume = nullptr;
    if(!path || !storage_canonicalize_path(path, app->path_aliased)) return FSE_INVALID_NAME;
    storage_process_alias(app, app->path_aliased, thread_id, false);
    const StorageType type = storage_get_type_by_path(orvo_string_get_cstr(app->path_aliased));
    if(type == ST_MAX) return FSE_INVALID_NAME;
    *volume = &app->storage[type];
    if(mounted && (*volume)->status != StorageStatusOK) return FSE_NOT_READY;
    return FSE_OK;
}

FS_Error process_format(Storage* app, SAData* d) {
    StorageData* storage = nullptr;
    // A volume that failed to mount can still be formatted (and is mounted again by it).
    FS_Error error = volume_of(app, d->path.path, d->path.thread_id, false, &storage);
    if(error != FSE_OK) return error;
    if(storage->read_only) return FSE_DENIED;
    // Files still open on the volume do not hold the format up (a factory reset formats while
    // applications show their animations): their handles stay valid to read on and to close.
    error = storage->fs_api->storage.format(storage);
    stamp(storage);
    return error;
}

FS_Error process_mount(Storage* app, SAData* d, bool mount) {
    StorageData* storage = nullptr;
    FS_Error error = volume_of(app, d->path.path, d->path.thread_id, mount ? false : true, &storage);
    if(error != FSE_OK) return error;
    if(storage->read_only) return FSE_DENIED;
    if(!mount && !storage->files->empty()) return FSE_ALREADY_OPEN;
    error = mount ? storage->fs_api->storage.mount(storage) : storage->fs_api->storage.unmount(storage);
    stamp(storage);
    return error;
}

FS_Error process_make_partitions(Storage* app, SAData* d) {
    if(!d->path.path || std::strcmp(d->path.path, "/") != 0) return FSE_INVALID_NAME;
    if(app->storage[ST_BKP].read_only || app->storage[ST_EXT].read_only) return FSE_DENIED;
    for(auto& volume : app->storage)
        if(!volume.files->empty()) return FSE_ALREADY_OPEN;
    for(auto& volume : app->storage)
        if(volume.status == StorageStatusOK) storage_ext_unmount(&volume);
    const FS_Error error = storage_ext_mk_partititons();
    for(auto& volume : app->storage) stamp(&volume);
    return error;
}

bool process_equivalent(Storage* app, SAData* d) {
    OrvoString* p1 = orvo_string_alloc();
    OrvoString* p2 = orvo_string_alloc();
    bool result = false;
    if(d->cequivpath.path1 && d->cequivpath.path2 && storage_canonicalize_path(d->cequivpath.path1, p1) &&
       storage_canonicalize_path(d->cequivpath.path2, p2)) {
        storage_process_alias(app, p1, d->cequivpath.thread_id, false);
        storage_process_alias(app, p2, d->cequivpath.thread_id, false);
        const StorageType t1 = storage_get_type_by_path(orvo_string_get_cstr(p1));
        const StorageType t2 = storage_get_type_by_path(orvo_string_get_cstr(p2));
        if(t1 != ST_MAX && t1 == t2 && app->storage[t1].status == StorageStatusOK) {
            if(d->cequivpath.check_subdir) {
                orvo_string_push_back(p1, '/');
                orvo_string_push_back(p2, '/');
                if(orvo_string_size(p2) > orvo_string_size(p1)) orvo_string_left(p2, orvo_string_size(p1));
            }
            result = app->storage[t1].fs_api->common.equivalent_path(orvo_string_get_cstr(p1), orvo_string_get_cstr(p2));
        }
    }
    orvo_string_free(p1);
    orvo_string_free(p2);
    return result;
}

void storage_process_shutdown(Storage* app) {
    for(auto& volume : app->storage) {
        if(volume.read_only) continue;
        for(auto& e : *volume.files) {
            if(e.access_mode & FSAM_WRITE && e.file->type == FileTypeOpenFile) {
                stamp(&volume);
                volume.fs_api->file.sync(&volume, e.file);
            }
        }
    }
    app->shut_down = true;
    orvo_event_flag_clear(app->shutdown_gate, STORAGE_GATE_SERVING);
    ORVO_LOG_I(TAG_PROCESSING, "Storage shutdown done");
}

// After shutdown: every request answers "not ready" at once.
void answer_not_ready(StorageMessage* m) {
    SAData* d = m->data;
    SAReturn* r = m->return_data;
    File* file = nullptr;
    switch(m->command) {
    case StorageCommandFileOpen:
        file = d->fopen.file;
        break;
    case StorageCommandDirOpen:
        file = d->dopen.file;
        break;
    case StorageCommandFileRead:
    case StorageCommandFileReadNext:
        file = d->fread.file;
        break;
    case StorageCommandFileWrite:
    case StorageCommandFileWriteNext:
        file = d->fwrite.file;
        break;
    case StorageCommandFileSeek:
        file = d->fseek.file;
        break;
    case StorageCommandDirRead:
        file = d->dread.file;
        break;
    case StorageCommandFileClose:
    case StorageCommandDirClose:
    case StorageCommandFileTell:
    case StorageCommandFileTruncate:
    case StorageCommandFileSize:
    case StorageCommandFileSync:
    case StorageCommandFileEof:
    case StorageCommandDirRewind:
        file = d->file.file;
        break;
    default:
        break;
    }
    if(file) file->error_id = FSE_NOT_READY;
    if(r) {
        std::memset(r, 0, sizeof(*r));
        switch(m->command) {
        case StorageCommandFileEof:
            r->bool_value = true;
            break;
        case StorageCommandCommonTimestamp:
        case StorageCommandCommonStat:
        case StorageCommandCommonRemove:
        case StorageCommandCommonMkDir:
        case StorageCommandCommonFSInfo:
        case StorageCommandSDFormat:
        case StorageCommandSDMakePartitions:
        case StorageCommandSDUnmount:
        case StorageCommandSDInfo:
        case StorageCommandSDStatus:
        case StorageCommandSDMount:
        case StorageCommandCommonRename:
            r->error_value = FSE_NOT_READY;
            break;
        default:
            break;
        }
    }
}

void storage_power_callback(const void* message, void* context) {
    orvo_check(message && context);
    const PowerEvent* event = static_cast<const PowerEvent*>(message);
    if(event->type == PowerEventShutdown) storage_common_shutdown(static_cast<Storage*>(context));
}

} // namespace

// ---- Public to the module ------------------------------------------------------------------------

const char* storage_data_status_text(StorageStatus status) {
    switch(status) {
    case StorageStatusOK:
        return "ok";
    case StorageStatusNotReady:
        return "not ready";
    case StorageStatusNotMounted:
        return "not mounted";
    case StorageStatusNoFS:
        return "no filesystem";
    case StorageStatusNotAccessible:
        return "not accessible";
    case StorageStatusErrorInternal:
        return "internal";
    default:
        return "unknown";
    }
}

StorageType storage_get_type_by_path(const char* path) {
    const size_t n = std::strlen(path);
    if(n > 4 && path[4] != '/') return ST_MAX;
    if(std::strncmp(path, STORAGE_EXT_PATH_PREFIX, 4) == 0) return ST_EXT;
    if(std::strncmp(path, STORAGE_BKP_PATH_PREFIX, 4) == 0) return ST_BKP;
    return ST_MAX;
}

Storage* storage_app_alloc(void) {
    Storage* app = new Storage();
    app->message_queue = orvo_message_queue_alloc(STORAGE_MESSAGE_QUEUE_SIZE, sizeof(StorageMessage));
    app->shutdown_gate = orvo_event_flag_alloc();
    orvo_event_flag_set(app->shutdown_gate, STORAGE_GATE_SERVING);
    app->pubsub = orvo_pubsub_alloc();
    app->path_aliased = orvo_string_alloc();
    app->path_storage = orvo_string_alloc();
    orvo_string_reserve(app->path_aliased, 256);
    orvo_string_reserve(app->path_storage, 256);

    Power* power = static_cast<Power*>(orvo_record_open(RECORD_POWER));
    orvo_pubsub_subscribe(power_get_pubsub(power), storage_power_callback, app);
    orvo_record_close(RECORD_POWER);

    for(uint8_t i = 0; i < ST_MAX; i++) {
        StorageData* storage = &app->storage[i];
        storage->status = StorageStatusNotReady;
        storage->files = new std::list<StorageFile>();
        storage->timestamp = now_seconds();
        storage_ext_init(storage, i);
        storage->read_only = false;
    }

    if(storage_ext_init_bsp()) {
        ORVO_LOG_E(TAG, "Storage bsp init failed: %d", 1);
        return app;
    }
    StorageData* bkp = &app->storage[ST_BKP];
    if(storage_ext_mount(bkp) != FSE_OK) {
        ORVO_LOG_E(TAG, "Backup mount failed: %s", storage_data_status_text(bkp->status));
        return app;
    }
    uint64_t total = 0;
    const FS_Error info = bkp->fs_api->common.fs_info(bkp, bkp->fs_api->storage.prefix(bkp), &total, nullptr);
    if(info != FSE_OK) {
        ORVO_LOG_E(TAG, "Backup check failed: %s", storage_data_status_text(bkp->status));
        storage_ext_unmount(bkp);
        return app;
    }
    if(total > kBackupMaxSize) {
        ORVO_LOG_E(TAG, "Backup partition is too big, probably old partition table, size: %lluMiB",
                   static_cast<unsigned long long>(total / 1048576u));
        storage_ext_unmount(bkp);
        return app;
    }
    bkp->read_only = true;
    StorageData* ext = &app->storage[ST_EXT];
    if(storage_ext_mount(ext) != FSE_OK) {
        ORVO_LOG_E(TAG, "External mount failed: %s", storage_data_status_text(ext->status));
    }
    return app;
}

void storage_process_message(Storage* app, StorageMessage* m) {
    SAData* d = m->data;
    SAReturn* r = m->return_data;
    if(app->shut_down) {
        answer_not_ready(m);
        orvo_string_reset(app->path_aliased);
        orvo_string_reset(app->path_storage);
        api_lock_unlock(m->lock);
        return;
    }
    StorageData* storage = nullptr;
    FS_Error error;
    switch(m->command) {
    case StorageCommandFileOpen:
        r->bool_value = process_file_open(app, d);
        break;
    case StorageCommandFileClose:
    case StorageCommandDirClose:
        r->bool_value = process_close(app, d->file.file);
        break;
    case StorageCommandFileReadNext:
        if(d->fread.file->error_id != FSE_OK) {
            r->uint16_value = 0;
            break;
        }
        [[fallthrough]];
    case StorageCommandFileRead:
        storage = handle_volume(app, d->fread.file, false);
        r->uint16_value = storage ? static_cast<uint16_t>(storage->fs_api->file.read(
                                        storage, d->fread.file, d->fread.buff, d->fread.bytes_to_read))
                                  : 0;
        break;
    case StorageCommandFileWriteNext:
        if(d->fwrite.file->error_id != FSE_OK) {
            r->uint16_value = 0;
            break;
        }
        [[fallthrough]];
    case StorageCommandFileWrite:
        storage = handle_volume(app, d->fwrite.file, true);
        r->uint16_value = storage ? static_cast<uint16_t>(storage->fs_api->file.write(
                                        storage, d->fwrite.file, d->fwrite.buff, d->fwrite.bytes_to_write))
                                  : 0;
        // A card that took less than it was given (full, or failing) has failed the write: the
        // writes queued behind it are not made
        if(storage && r->uint16_value < d->fwrite.bytes_to_write && d->fwrite.file->error_id == FSE_OK) {
            d->fwrite.file->error_id = FSE_INTERNAL;
        }
        break;
    case StorageCommandFileSeek:
        storage = handle_volume(app, d->fseek.file, false);
        r->bool_value =
            storage && storage->fs_api->file.seek(storage, d->fseek.file, d->fseek.offset, d->fseek.from_start);
        break;
    case StorageCommandFileTell:
        storage = handle_volume(app, d->file.file, false);
        r->uint64_value = storage ? storage->fs_api->file.tell(storage, d->file.file) : 0;
        break;
    case StorageCommandFileTruncate:
        storage = handle_volume(app, d->file.file, true);
        r->bool_value = storage && storage->fs_api->file.truncate(storage, d->file.file);
        break;
    case StorageCommandFileSize:
        storage = handle_volume(app, d->file.file, false);
        r->uint64_value = storage ? storage->fs_api->file.size(storage, d->file.file) : 0;
        break;
    case StorageCommandFileSync:
        storage = handle_volume(app, d->file.file, true);
        r->bool_value = storage && storage->fs_api->file.sync(storage, d->file.file);
        break;
    case StorageCommandFileEof:
        storage = handle_volume(app, d->file.file, false);
        r->bool_value = storage ? storage->fs_api->file.eof(storage, d->file.file) : true;
        break;
    case StorageCommandDirOpen:
        r->bool_value = process_dir_open(app, d);
        break;
    case StorageCommandDirRead:
        storage = handle_volume(app, d->dread.file, false);
        r->bool_value = storage && storage->fs_api->dir.read(storage, d->dread.file, d->dread.fileinfo, d->dread.name,
                                                             d->dread.name_length);
        break;
    case StorageCommandDirRewind:
        storage = handle_volume(app, d->file.file, false);
        r->bool_value = storage && storage->fs_api->dir.rewind(storage, d->file.file);
        break;
    case StorageCommandCommonTimestamp:
        error = resolve(app, d->ctimestamp.path, d->ctimestamp.thread_id, false, &storage);
        if(error == FSE_OK && d->ctimestamp.timestamp) *d->ctimestamp.timestamp = storage->timestamp;
        r->error_value = error;
        break;
    case StorageCommandCommonStat:
        error = resolve(app, d->cstat.path, d->cstat.thread_id, false, &storage);
        if(error == FSE_OK)
            error = storage->fs_api->common.stat(storage, orvo_string_get_cstr(app->path_storage), d->cstat.fileinfo);
        r->error_value = error;
        break;
    case StorageCommandCommonRemove:
        r->error_value = process_remove(app, d);
        break;
    case StorageCommandCommonMkDir:
        r->error_value = process_mkdir(app, d);
        break;
    case StorageCommandCommonFSInfo:
        r->error_value = process_fs_info(app, d);
        break;
    case StorageCommandSDFormat:
        r->error_value = process_format(app, d);
        break;
    case StorageCommandSDMakePartitions:
        r->error_value = process_make_partitions(app, d);
        break;
    case StorageCommandSDUnmount:
        r->error_value = process_mount(app, d, false);
        break;
    case StorageCommandSDMount:
        r->error_value = process_mount(app, d, true);
        break;
    case StorageCommandSDInfo:
        error = volume_of(app, d->sdinfo.path, d->sdinfo.thread_id, true, &storage);
        if(error == FSE_OK) {
            error = storage->fs_api->storage.info(storage, d->sdinfo.info);
            stamp(storage);
        }
        r->error_value = error;
        break;
    case StorageCommandSDStatus:
        r->error_value = volume_of(app, d->path.path, d->path.thread_id, true, &storage);
        break;
    case StorageCommandCommonResolvePath: {
        OrvoString* canonical = orvo_string_alloc();
        if(storage_canonicalize_path(orvo_string_get_cstr(d->cresolvepath.path), canonical)) {
            storage_process_alias(app, canonical, d->cresolvepath.thread_id, true);
            orvo_string_set(d->cresolvepath.path, canonical);
        }
        orvo_string_free(canonical);
        break;
    }
    case StorageCommandCommonEquivalentPath:
        r->bool_value = process_equivalent(app, d);
        break;
    case StorageCommandBackupReadOnly:
        app->storage[ST_BKP].read_only = d->readonly.readonly;
        r->bool_value = true;
        break;
    case StorageCommandCommonShutdown:
        storage_process_shutdown(app);
        break;
    case StorageCommandCommonRename:
        r->error_value = process_rename(app, d);
        break;
    default:
        break;
    }
    orvo_string_reset(app->path_aliased);
    orvo_string_reset(app->path_storage);
    api_lock_unlock(m->lock);
}

void storage_serve(Storage* app) {
    StorageMessage message;
    for(;;) {
        if(orvo_message_queue_get(app->message_queue, &message, OrvoWaitForever) != OrvoStatusOk) continue;
        storage_process_message(app, &message);
    }
}

extern "C" int32_t storage_srv(void* context) {
    (void)context;
    Storage* app = storage_app_alloc();
    orvo_record_create(RECORD_STORAGE, app);
    storage_serve(app);
    return 0;
}
