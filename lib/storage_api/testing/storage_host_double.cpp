// Storage client API over a host folder (see storage_host_double.h).
#include "storage_host_double.h"

#include <storage_paths.h>

#include <core/check.h>
#include <core/record.h>
#include <core/thread.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

struct Storage {
    int unused;
};

namespace {

struct DirEntry {
    std::string name;
    bool is_dir;
    uint64_t size;
};

struct Handle {
    std::string device_path;
    int fd = -1;
    bool can_read = false;
    bool can_write = false;
    bool is_dir = false;
    std::vector<DirEntry> entries;
    size_t next_entry = 0;
};

struct Double {
    std::mutex mutex;
    std::string root;
    std::map<uint32_t, Handle> handles;
    uint32_t next_id = 1;
    int64_t write_budget = -1;
    bool fail_renames = false;
    bool fail_write_opens = false;
    bool shut_down = false;
    int write_opens = 0;
    Storage storage{};
};

Double& the_double() {
    static Double d;
    return d;
}

const char* caller_appid() {
    const char* appid = orvo_thread_get_current() ? orvo_thread_get_appid(orvo_thread_get_current_id()) : nullptr;
    return (appid && appid[0]) ? appid : "test";
}

bool starts_with_segment(const std::string& path, const char* prefix) {
    return storage_path_has_prefix(path.c_str(), prefix);
}

// The canonical path through the aliases, as the service resolves it. Empty on a bad path or one
// outside the volumes.
std::string resolve(const std::string& path) {
    OrvoString* s = orvo_string_alloc();
    std::string out;
    if(storage_canonicalize_path(path.c_str(), s)) {
        storage_alias_path(s, caller_appid());
        out = orvo_string_get_cstr(s);
    }
    orvo_string_free(s);
    if(!starts_with_segment(out, STORAGE_EXT_PATH_PREFIX) && !starts_with_segment(out, STORAGE_BKP_PATH_PREFIX))
        return {};
    return out;
}

std::string host_of(Double& d, const std::string& canonical) {
    return d.root + canonical;
}

FS_Error from_errno(int e) {
    switch(e) {
    case ENOENT:
    case ENOTDIR:
        return FSE_NOT_EXIST;
    case EEXIST:
        return FSE_EXIST;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ENOTEMPTY:
        return FSE_DENIED;
    case EINVAL:
        return FSE_INVALID_PARAMETER;
    case ENAMETOOLONG:
        return FSE_INVALID_NAME;
    default:
        return FSE_INTERNAL;
    }
}

Handle* handle_of(Double& d, File* file) {
    auto it = d.handles.find(file->file_id);
    return it == d.handles.end() ? nullptr : &it->second;
}

void close_handle(Double& d, File* file) {
    auto it = d.handles.find(file->file_id);
    if(it != d.handles.end()) {
        if(it->second.fd >= 0) ::close(it->second.fd);
        d.handles.erase(it);
    }
    file->file_id = 0;
    file->type = FileTypeClosed;
}

FS_Error stat_path(Double& d, const std::string& canonical, FileInfo* info) {
    struct stat st {};
    if(::stat(host_of(d, canonical).c_str(), &st) != 0) return from_errno(errno);
    if(info) {
        info->flags = S_ISDIR(st.st_mode) ? FSF_DIRECTORY : 0;
        info->size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    }
    return FSE_OK;
}

} // namespace

Storage* storage_host_double_start(const std::string& root) {
    Double& d = the_double();
    static std::once_flag once;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        for(auto& [id, h] : d.handles)
            if(h.fd >= 0) ::close(h.fd);
        d.handles.clear();
        d.root = root;
        d.write_budget = -1;
        d.fail_renames = false;
        d.fail_write_opens = false;
        d.shut_down = false;
        d.write_opens = 0;
        fs::create_directories(root + "/ext");
        fs::create_directories(root + "/bkp");
    }
    std::call_once(once, [&d] { orvo_record_create(RECORD_STORAGE, &d.storage); });
    return &d.storage;
}

std::string storage_host_double_host_path(const std::string& device_path) {
    Double& d = the_double();
    const std::string c = resolve(device_path);
    return c.empty() ? std::string() : host_of(d, c);
}

void storage_host_double_set_write_budget(int64_t bytes) {
    std::lock_guard<std::mutex> lock(the_double().mutex);
    the_double().write_budget = bytes;
}

void storage_host_double_fail_renames(bool fail) {
    std::lock_guard<std::mutex> lock(the_double().mutex);
    the_double().fail_renames = fail;
}

void storage_host_double_fail_write_opens(bool fail) {
    std::lock_guard<std::mutex> lock(the_double().mutex);
    the_double().fail_write_opens = fail;
}

int storage_host_double_write_open_count() {
    std::lock_guard<std::mutex> lock(the_double().mutex);
    return the_double().write_opens;
}

int storage_host_double_open_handle_count() {
    std::lock_guard<std::mutex> lock(the_double().mutex);
    return static_cast<int>(the_double().handles.size());
}

extern "C" {

OrvoPubSub* storage_get_pubsub(Storage* storage) {
    orvo_check(storage);
    return nullptr;
}

File* storage_file_alloc(Storage* storage) {
    orvo_check(storage);
    auto* file = new File{};
    file->storage = storage;
    return file;
}

void storage_file_free(File* file) {
    orvo_check(file);
    {
        std::lock_guard<std::mutex> lock(the_double().mutex);
        close_handle(the_double(), file);
    }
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

bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    orvo_check(file && path);
    Double& d = the_double();
    std::lock_guard<std::mutex> lock(d.mutex);
    close_handle(d, file);
    file->type = FileTypeOpenFile; // a failed open still leaves the handle open
    auto fail = [file](FS_Error e) {
        file->error_id = e;
        return false;
    };
    if(d.shut_down) return fail(FSE_NOT_READY);
    const std::string c = resolve(path);
    if(c.empty()) return fail(FSE_INVALID_NAME);
    if(starts_with_segment(path, "/data")) { // opens create the application's data folder
        std::error_code ec;
        fs::create_directories(d.root + "/ext/apps_data/" + caller_appid(), ec);
    }
    const bool writes = (access_mode & FSAM_WRITE) ||
                        (open_mode & (FSOM_CREATE_ALWAYS | FSOM_CREATE_NEW | FSOM_OPEN_APPEND | FSOM_OPEN_ALWAYS));
    if(writes && d.fail_write_opens) return fail(FSE_DENIED);
    for(auto& [id, h] : d.handles) {
        if(h.is_dir || h.device_path != c) continue;
        if(h.can_write || writes) return fail(FSE_ALREADY_OPEN);
    }
    const std::string host = host_of(d, c);
    struct stat st {};
    const bool exists = ::stat(host.c_str(), &st) == 0;
    if(exists && S_ISDIR(st.st_mode)) return fail(FSE_DENIED);
    int flags = (access_mode & FSAM_READ) && (access_mode & FSAM_WRITE) ? O_RDWR
                : (access_mode & FSAM_WRITE)                            ? O_WRONLY
                                                                        : O_RDONLY;
    const uint8_t disposition = open_mode & ~FSOM_NONBLOCKING;
    if(disposition & FSOM_CREATE_NEW) {
        if(exists) return fail(FSE_EXIST);
        flags |= O_CREAT | O_EXCL;
    } else if(disposition & FSOM_CREATE_ALWAYS) {
        flags |= O_CREAT | O_TRUNC;
    } else if(disposition & (FSOM_OPEN_ALWAYS | FSOM_OPEN_APPEND)) {
        flags |= O_CREAT;
    } else if(!exists) {
        return fail(FSE_NOT_EXIST);
    }
    if((flags & O_CREAT) && (flags & O_ACCMODE) == O_RDONLY) flags = (flags & ~O_ACCMODE) | O_RDWR;
    const int fd = ::open(host.c_str(), flags, 0644);
    if(fd < 0) return fail(from_errno(errno));
    if(disposition & FSOM_OPEN_APPEND) ::lseek(fd, 0, SEEK_END);
    Handle h;
    h.device_path = c;
    h.fd = fd;
    h.can_read = access_mode & FSAM_READ;
    h.can_write = access_mode & FSAM_WRITE;
    if(writes) d.write_opens++;
    file->file_id = d.next_id++;
    d.handles.emplace(file->file_id, std::move(h));
    file->error_id = FSE_OK;
    return true;
}

bool storage_file_close(File* file) {
    orvo_check(file);
    std::lock_guard<std::mutex> lock(the_double().mutex);
    const bool was_open = handle_of(the_double(), file) != nullptr;
    close_handle(the_double(), file);
    file->error_id = was_open ? FSE_OK : FSE_INVALID_PARAMETER;
    return was_open;
}

size_t storage_file_read(File* file, void* buff, size_t bytes_to_read) {
    orvo_check(file && buff);
    std::lock_guard<std::mutex> lock(the_double().mutex);
    Handle* h = handle_of(the_double(), file);
    if(!h || h->is_dir || !h->can_read) {
        file->error_id = h ? FSE_DENIED : FSE_INVALID_PARAMETER;
        return 0;
    }
    size_t total = 0;
    while(total < bytes_to_read) {
        const ssize_t n = ::read(h->fd, static_cast<uint8_t*>(buff) + total, bytes_to_read - total);
        if(n < 0) {
            file->error_id = from_errno(errno);
            return total;
        }
        if(n == 0) break;
        total += static_cast<size_t>(n);
    }
    file->error_id = FSE_OK;
    return total;
}

size_t storage_file_write(File* file, const void* buff, size_t bytes_to_write) {
    orvo_check(file && buff);
    Double& d = the_double();
    std::lock_guard<std::mutex> lock(d.mutex);
    Handle* h = handle_of(d, file);
    if(!h || h->is_dir || !h->can_write) {
        file->error_id = h ? FSE_DENIED : FSE_INVALID_PARAMETER;
        return 0;
    }
    size_t allowed = bytes_to_write;
    if(d.write_budget >= 0 && static_cast<uint64_t>(d.write_budget) < allowed)
        allowed = static_cast<size_t>(d.write_budget);
    size_t total = 0;
    while(total < allowed) {
        const ssize_t n = ::write(h->fd, static_cast<const uint8_t*>(buff) + total, allowed - total);
        if(n <= 0) break;
        total += static_cast<size_t>(n);
    }
    if(d.write_budget >= 0) d.write_budget -= static_cast<int64_t>(total);
    file->error_id = total == bytes_to_write ? FSE_OK : FSE_INTERNAL;
    return total;
}

bool storage_file_seek(File* file, uint32_t offset, bool from_start) {
    orvo_check(file);
    std::lock_guard<std::mutex> lock(the_double().mutex);
    Handle* h = handle_of(the_double(), file);
    if(!h || h->is_dir) {
        file->error_id = FSE_INVALID_PARAMETER;
        return false;
    }
    off_t target = from_start ? static_cast<off_t>(offset) : ::lseek(h->fd, 0, SEEK_CUR) + static_cast<off_t>(offset);
    struct stat st {};
    ::fstat(h->fd, &st);
    if(!h->can_write && target > st.st_size) target = st.st_size;
    ::lseek(h->fd, target, SEEK_SET);
    file->error_id = FSE_OK;
    return true;
}

uint64_t storage_file_tell(File* file) {
    orvo_check(file);
    std::lock_guard<std::mutex> lock(the_double().mutex);
    Handle* h = handle_of(the_double(), file);
    if(!h || h->is_dir) return 0;
    return static_cast<uint64_t>(::lseek(h->fd, 0, SEEK_CUR));
}

bool storage_file_truncate(File* file) {
    orvo_check(file);
    std::lock_guard<std::mutex> lock(the_double().mutex);
    Handle* h = handle_of(the_double(), file);
    if(!h || h->is_dir || !h->can_write) {
        file->error_id = FSE_DENIED;
        return false;
    }
    const bool ok = ::ftruncate(h->fd, ::lseek(h->fd, 0, SEEK_CUR)) == 0;
    file->error_id = ok ? FSE_OK : FSE_INTERNAL;
    return ok;
}

uint64_t storage_file_size(File* file) {
    orvo_check(file);
    std::lock_guard<std::mutex> lock(the_double().mutex);
    Handle* h = handle_of(the_double(), file);
    if(!h || h->is_dir) return 0;
    struct stat st {};
    ::fstat(h->fd, &st);
    return static_cast<uint64_t>(st.st_size);
}

bool storage_file_sync(File* file) {
    orvo_check(file);
    std::lock_guard<std::mutex> lock(the_double().mutex);
    Handle* h = handle_of(the_double(), file);
    return h && !h->is_dir && ::fsync(h->fd) == 0;
}

bool storage_file_eof(File* file) {
    return storage_file_tell(file) >= storage_file_size(file);
}

bool storage_dir_open(File* file, const char* path) {
    orvo_check(file && path);
    Double& d = the_double();
    std::lock_guard<std::mutex> lock(d.mutex);
    close_handle(d, file);
    file->type = FileTypeOpenDir;
    const std::string c = resolve(path);
    if(c.empty()) {
        file->error_id = FSE_INVALID_NAME;
        return false;
    }
    const std::string host = host_of(d, c);
    DIR* dir = ::opendir(host.c_str());
    if(!dir) {
        file->error_id = from_errno(errno);
        return false;
    }
    Handle h;
    h.device_path = c;
    h.is_dir = true;
    while(dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if(name == "." || name == "..") continue;
        struct stat st {};
        ::stat((host + "/" + name).c_str(), &st);
        h.entries.push_back({name, S_ISDIR(st.st_mode), S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size)});
    }
    ::closedir(dir);
    // The order entries were created in is what the card gives; names sorted stand in for it.
    std::sort(h.entries.begin(), h.entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    file->file_id = d.next_id++;
    d.handles.emplace(file->file_id, std::move(h));
    file->error_id = FSE_OK;
    return true;
}

bool storage_dir_close(File* file) {
    return storage_file_close(file);
}

bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length) {
    orvo_check(file);
    std::lock_guard<std::mutex> lock(the_double().mutex);
    Handle* h = handle_of(the_double(), file);
    if(!h || !h->is_dir) {
        file->error_id = FSE_INVALID_PARAMETER;
        return false;
    }
    if(h->next_entry >= h->entries.size()) {
        file->error_id = FSE_NOT_EXIST;
        return false;
    }
    const DirEntry& e = h->entries[h->next_entry++];
    if(fileinfo) {
        fileinfo->flags = e.is_dir ? FSF_DIRECTORY : 0;
        fileinfo->size = e.size;
    }
    if(name && name_length > 0) {
        const size_t n = std::min<size_t>(e.name.size(), name_length - 1);
        memcpy(name, e.name.data(), n);
        name[n] = '\0';
    }
    file->error_id = FSE_OK;
    return true;
}

bool storage_dir_rewind(File* file) {
    orvo_check(file);
    std::lock_guard<std::mutex> lock(the_double().mutex);
    Handle* h = handle_of(the_double(), file);
    if(!h || !h->is_dir) return false;
    h->next_entry = 0;
    return true;
}

FS_Error storage_common_timestamp(Storage* storage, const char* path, uint32_t* timestamp) {
    orvo_check(storage && path && timestamp);
    *timestamp = 0;
    return FSE_NOT_IMPLEMENTED;
}

FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo) {
    orvo_check(storage && path);
    std::lock_guard<std::mutex> lock(the_double().mutex);
    const std::string c = resolve(path);
    if(c.empty()) return FSE_INVALID_NAME;
    return stat_path(the_double(), c, fileinfo);
}

FS_Error storage_common_remove(Storage* storage, const char* path) {
    orvo_check(storage && path);
    Double& d = the_double();
    std::lock_guard<std::mutex> lock(d.mutex);
    const std::string c = resolve(path);
    if(c.empty()) return FSE_INVALID_NAME;
    for(auto& [id, h] : d.handles)
        if(h.device_path == c) return FSE_ALREADY_OPEN;
    if(::remove(host_of(d, c).c_str()) != 0) return from_errno(errno);
    return FSE_OK;
}

FS_Error storage_common_mkdir(Storage* storage, const char* path) {
    orvo_check(storage && path);
    Double& d = the_double();
    std::lock_guard<std::mutex> lock(d.mutex);
    const std::string c = resolve(path);
    if(c.empty()) return FSE_INVALID_NAME;
    if(::mkdir(host_of(d, c).c_str(), 0755) != 0) return from_errno(errno);
    return FSE_OK;
}

FS_Error storage_common_fs_info(Storage* storage, const char* fs_path, uint64_t* total_space, uint64_t* free_space,
                                bool* read_only) {
    orvo_check(storage && fs_path && read_only);
    if(total_space) *total_space = 1ULL << 30;
    if(free_space) *free_space = 1ULL << 29;
    *read_only = false;
    return FSE_OK;
}

void storage_common_resolve_path_and_ensure_app_directory(Storage* storage, OrvoString* path) {
    orvo_check(storage && path);
    const std::string given = orvo_string_get_cstr(path);
    if(starts_with_segment(given, STORAGE_APP_DATA_PATH_PREFIX)) {
        std::error_code ec;
        fs::create_directories(the_double().root + "/ext/apps_data/" + caller_appid(), ec);
    }
    storage_alias_path(path, caller_appid());
}

bool storage_common_equivalent_path(Storage* storage, const char* path1, const char* path2) {
    orvo_check(storage && path1 && path2);
    const std::string a = resolve(path1), b = resolve(path2);
    return !a.empty() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

bool storage_common_is_subdir(Storage* storage, const char* path1, const char* path2) {
    orvo_check(storage && path1 && path2);
    const std::string a = resolve(path1), b = resolve(path2);
    if(a.empty() || b.empty()) return false;
    return strncasecmp(a.c_str(), b.c_str(), a.size()) == 0 && (b.size() == a.size() || b[a.size()] == '/');
}

FS_Error storage_common_copy(Storage* storage, const char* old_path, const char* new_path) {
    orvo_check(storage && old_path && new_path);
    Double& d = the_double();
    std::lock_guard<std::mutex> lock(d.mutex);
    const std::string a = resolve(old_path), b = resolve(new_path);
    if(a.empty() || b.empty()) return FSE_INVALID_NAME;
    std::error_code ec;
    if(fs::exists(host_of(d, b))) return FSE_EXIST;
    fs::copy(host_of(d, a), host_of(d, b), fs::copy_options::recursive, ec);
    return ec ? from_errno(ec.value()) : static_cast<FS_Error>(FSE_OK);
}

FS_Error storage_common_rename(Storage* storage, const char* old_path, const char* new_path) {
    orvo_check(storage && old_path && new_path);
    Double& d = the_double();
    std::lock_guard<std::mutex> lock(d.mutex);
    if(d.fail_renames) return FSE_INTERNAL;
    const std::string a = resolve(old_path), b = resolve(new_path);
    if(a.empty() || b.empty()) return FSE_INVALID_NAME;
    struct stat st {};
    if(::stat(host_of(d, a).c_str(), &st) != 0) return FSE_INVALID_NAME;
    if(::rename(host_of(d, a).c_str(), host_of(d, b).c_str()) != 0) return from_errno(errno);
    return FSE_OK;
}

bool storage_common_exists(Storage* storage, const char* path) {
    return storage_common_stat(storage, path, nullptr) == FSE_OK;
}

bool storage_file_exists(Storage* storage, const char* path) {
    FileInfo info{};
    return storage_common_stat(storage, path, &info) == FSE_OK && !file_info_is_dir(&info);
}

bool storage_dir_exists(Storage* storage, const char* path) {
    FileInfo info{};
    return storage_common_stat(storage, path, &info) == FSE_OK && file_info_is_dir(&info);
}

bool storage_simply_remove(Storage* storage, const char* path) {
    const FS_Error e = storage_common_remove(storage, path);
    return e == FSE_OK || e == FSE_NOT_EXIST;
}

bool storage_simply_remove_recursive(Storage* storage, const char* path) {
    orvo_check(storage && path);
    Double& d = the_double();
    std::lock_guard<std::mutex> lock(d.mutex);
    const std::string c = resolve(path);
    if(c.empty()) return false;
    std::error_code ec;
    fs::remove_all(host_of(d, c), ec);
    return !ec;
}

bool storage_simply_mkdir(Storage* storage, const char* path) {
    const FS_Error e = storage_common_mkdir(storage, path);
    return e == FSE_OK || (e == FSE_EXIST && storage_dir_exists(storage, path));
}

bool storage_simply_mkpath(Storage* storage, const char* path) {
    orvo_check(storage && path);
    Double& d = the_double();
    std::lock_guard<std::mutex> lock(d.mutex);
    const std::string c = resolve(path);
    if(c.empty()) return false;
    std::error_code ec;
    fs::create_directories(host_of(d, c), ec);
    return !ec && fs::is_directory(host_of(d, c));
}

size_t storage_simply_read_entire_file(Storage* storage, const char* path, void* buffer, size_t buf_sz) {
    orvo_check(storage && path && buffer && buf_sz >= 1);
    memset(buffer, 0, buf_sz);
    File* file = storage_file_alloc(storage);
    size_t n = 0;
    if(storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) n = storage_file_read(file, buffer, buf_sz - 1);
    storage_file_free(file);
    return n;
}

OrvoString* storage_simply_read_entire_file_to_string(Storage* storage, const char* path, size_t size_limit) {
    orvo_check(storage && path);
    File* file = storage_file_alloc(storage);
    OrvoString* out = nullptr;
    if(storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        out = orvo_string_alloc();
        std::string data(std::min<uint64_t>(size_limit, storage_file_size(file)), '\0');
        data.resize(storage_file_read(file, data.data(), data.size()));
        orvo_string_set_str(out, data.c_str());
    }
    storage_file_free(file);
    return out;
}

bool storage_simply_write_entire_file(Storage* storage, const char* path, const void* buffer, size_t length) {
    orvo_check(storage && path && buffer);
    File* file = storage_file_alloc(storage);
    bool ok = false;
    if(storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS))
        ok = length > 0 && storage_file_write(file, buffer, length) == length;
    storage_file_free(file);
    return ok;
}

void storage_get_next_filename(Storage* storage, const char* dirname, const char* filename, const char* fileextension,
                               OrvoString* nextfilename, uint8_t max_len) {
    orvo_check(storage && dirname && filename && fileextension && nextfilename);
    std::string candidate = filename;
    for(unsigned n = 1;
        storage_common_exists(storage, (std::string(dirname) + "/" + candidate + fileextension).c_str()) && n < 65536;
        n++) {
        candidate = std::string(filename) + std::to_string(n);
    }
    (void)max_len;
    orvo_string_set_str(nextfilename, candidate.c_str());
}

void storage_backup_set_readonly(Storage* storage, bool readonly) {
    orvo_check(storage);
    (void)readonly;
}

FS_Error storage_sd_format(Storage* storage, const char* path) {
    orvo_check(storage && path);
    return FSE_NOT_IMPLEMENTED;
}

FS_Error storage_sd_make_filesystem(Storage* storage, const char* path) {
    orvo_check(storage && path);
    return FSE_NOT_IMPLEMENTED;
}

FS_Error storage_sd_mount(Storage* storage, const char* path) {
    orvo_check(storage && path);
    return FSE_NOT_IMPLEMENTED;
}

FS_Error storage_sd_unmount(Storage* storage, const char* path) {
    orvo_check(storage && path);
    return FSE_NOT_IMPLEMENTED;
}

FS_Error storage_sd_info(Storage* storage, const char* path, SDInfo* info) {
    orvo_check(storage && path && info);
    return FSE_NOT_IMPLEMENTED;
}

FS_Error storage_sd_status(Storage* storage, const char* path) {
    orvo_check(storage && path);
    return FSE_OK;
}

void storage_common_shutdown(Storage* storage) {
    orvo_check(storage);
    std::lock_guard<std::mutex> lock(the_double().mutex);
    the_double().shut_down = true;
}

} // extern "C"
