/*
 * Implements the ToolboxFileOps table with POSIX calls, so that device paths act on a folder of
 * the host. toolbox_host_fs_alloc pairs the table with a HostFs that holds the root, and each
 * handle carries a pointer to that HostFs. Both open calls send the path through host_path first
 * and then fill either the descriptor or the directory stream of the handle. Opens, reads, writes,
 * seeks and closes leave their outcome in the handle's error field, which host_file_get_error
 * returns.
 */
#include "host_fs.h"

#include <core/check.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct HostFs {
    std::string root;
};

// One handle serves for a file or a directory: at most one of fd and dir is set, because both open
// calls check that neither is in use. fs is borrowed, not owned.
struct HostFile {
    HostFs* fs;
    int fd = -1;
    DIR* dir = nullptr;
    std::string dir_path;
    int error = ToolboxFileOk;
};

int error_from_errno(int e) {
    switch(e) {
    case ENOENT:
    case ENOTDIR:
        return ToolboxFileErrorNotExist;
    case EEXIST:
        return ToolboxFileErrorExist;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return ToolboxFileErrorDenied;
    case ENAMETOOLONG:
        return ToolboxFileErrorInvalidName;
    default:
        return ToolboxFileErrorInternal;
    }
}

// The host path of a device path; false for paths that could leave the root.
bool host_path(const HostFs* fs, const char* path, std::string* out) {
    std::string p = path;
    size_t start = 0;
    while(start <= p.size()) {
        size_t slash = p.find('/', start);
        std::string seg = p.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // Only a whole segment counts: "/ext/../x" splits into "", "ext", ".." and "x" and is
        // refused, while "/ext/a..b" passes.
        if(seg == "..") return false;
        if(slash == std::string::npos) break;
        start = slash + 1;
    }
    *out = fs->root;
    if(p.empty() || p.front() != '/') *out += '/';
    *out += p;
    return true;
}

void* host_file_alloc(void* fs) {
    // Only fs is given here; the other members take their default initialisers, so the handle
    // starts closed.
    return new HostFile{static_cast<HostFs*>(fs)};
}

// Closes whichever of the two is open. With nothing open it succeeds and resets the error to Ok,
// so host_file_free can call it on a handle in any state.
bool host_file_close(void* file) {
    auto* f = static_cast<HostFile*>(file);
    bool ok = true;
    if(f->fd >= 0) {
        ok = ::close(f->fd) == 0;
        f->fd = -1;
    }
    if(f->dir) {
        // closedir stands before "&& ok" so that it still runs when closing the descriptor failed.
        ok = ::closedir(f->dir) == 0 && ok;
        f->dir = nullptr;
    }
    f->error = ok ? ToolboxFileOk : ToolboxFileErrorInternal;
    return ok;
}

void host_file_free(void* file) {
    host_file_close(file);
    delete static_cast<HostFile*>(file);
}

bool host_file_open(void* file, const char* path, ToolboxFileMode mode) {
    auto* f = static_cast<HostFile*>(file);
    orvo_check(f->fd < 0 && !f->dir);
    std::string hp;
    if(!host_path(f->fs, path, &hp)) {
        f->error = ToolboxFileErrorInvalidName;
        return false;
    }
    int flags = mode == ToolboxFileModeRead ? O_RDONLY : (O_WRONLY | O_CREAT | O_TRUNC);
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link. The mode
    // 0644 matters only when O_CREAT makes a new file.
    f->fd = ::open(hp.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0644);
    if(f->fd < 0) {
        f->error = error_from_errno(errno);
        return false;
    }
    struct stat st;
    // Opening a directory with O_RDONLY succeeds on POSIX, so it has to be detected afterwards and
    // turned down here.
    if(::fstat(f->fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(f->fd);
        // Resetting fd marks the handle as closed again; otherwise the next open would trip the
        // check at its start.
        f->fd = -1;
        f->error = ToolboxFileErrorDenied;
        return false;
    }
    f->error = ToolboxFileOk;
    return true;
}

size_t host_file_read(void* file, void* buffer, size_t size) {
    auto* f = static_cast<HostFile*>(file);
    size_t total = 0;
    while(total < size) {
        // read may return fewer bytes than asked, so the loop goes on until the buffer is full or
        // the file ends. If 10 bytes are wanted and 4 arrive, the next call asks for 6 at buffer +
        // 4.
        ssize_t n = ::read(f->fd, static_cast<char*>(buffer) + total, size - total);
        if(n < 0) {
            // A signal interrupted the call before any data was transferred; this is not a
            // failure, so it is tried again.
            if(errno == EINTR) continue;
            f->error = error_from_errno(errno);
            return total;
        }
        if(n == 0) break;
        total += static_cast<size_t>(n);
    }
    f->error = ToolboxFileOk;
    return total;
}

size_t host_file_write(void* file, const void* buffer, size_t size) {
    auto* f = static_cast<HostFile*>(file);
    size_t total = 0;
    while(total < size) {
        // A partial write continues from the first unwritten byte. On an error the count so far is
        // returned, so callers detect failure by comparing it with size.
        ssize_t n = ::write(f->fd, static_cast<const char*>(buffer) + total, size - total);
        if(n < 0) {
            if(errno == EINTR) continue;
            f->error = error_from_errno(errno);
            return total;
        }
        total += static_cast<size_t>(n);
    }
    f->error = ToolboxFileOk;
    return total;
}

// The offset is unsigned, so a seek from the current position can only move forward.
bool host_file_seek(void* file, uint32_t offset, bool from_start) {
    auto* f = static_cast<HostFile*>(file);
    off_t r = ::lseek(f->fd, static_cast<off_t>(offset), from_start ? SEEK_SET : SEEK_CUR);
    f->error = r < 0 ? error_from_errno(errno) : ToolboxFileOk;
    return r >= 0;
}

// Gives 0 on failure as well as at the start of the file, and leaves the error field as it was.
uint64_t host_file_tell(void* file) {
    auto* f = static_cast<HostFile*>(file);
    off_t r = ::lseek(f->fd, 0, SEEK_CUR);
    return r < 0 ? 0 : static_cast<uint64_t>(r);
}

uint64_t host_file_size(void* file) {
    auto* f = static_cast<HostFile*>(file);
    struct stat st;
    if(::fstat(f->fd, &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_size);
}

bool host_file_is_open(void* file) {
    auto* f = static_cast<HostFile*>(file);
    return f->fd >= 0 || f->dir;
}

int host_file_get_error(void* file) {
    return static_cast<HostFile*>(file)->error;
}

bool host_dir_open(void* file, const char* path) {
    auto* f = static_cast<HostFile*>(file);
    orvo_check(f->fd < 0 && !f->dir);
    std::string hp;
    if(!host_path(f->fs, path, &hp)) {
        f->error = ToolboxFileErrorInvalidName;
        return false;
    }
    f->dir = ::opendir(hp.c_str());
    if(!f->dir) {
        f->error = error_from_errno(errno);
        return false;
    }
    f->dir_path = hp;
    f->error = ToolboxFileOk;
    return true;
}

bool host_dir_read(void* file, ToolboxFileInfo* info, char* name, uint16_t name_length) {
    auto* f = static_cast<HostFile*>(file);
    if(!f->dir) {
        f->error = ToolboxFileErrorInvalidParameter;
        return false;
    }
    for(;;) {
        // readdir returns null both at the end and on failure, and only a changed errno tells them
        // apart. The end of the directory is reported as ToolboxFileErrorNotExist.
        errno = 0;
        struct dirent* entry = ::readdir(f->dir);
        if(!entry) {
            f->error = errno ? error_from_errno(errno) : ToolboxFileErrorNotExist;
            return false;
        }
        if(std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        struct stat st;
        std::string full = f->dir_path + "/" + entry->d_name;
        // lstat looks at the entry itself, so a link is seen as a link and dropped by the next
        // test. An entry that can't be examined, for example because it was just deleted, is
        // skipped.
        if(::lstat(full.c_str(), &st) != 0) continue;
        if(!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue; // no links or devices
        if(info) {
            info->is_dir = S_ISDIR(st.st_mode);
            info->size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
        }
        if(name && name_length > 0) {
            // Longer names are cut to fit: a name_length of 8 leaves 7 characters and the
            // terminator.
            std::snprintf(name, name_length, "%s", entry->d_name);
        }
        f->error = ToolboxFileOk;
        return true;
    }
}

bool host_dir_close(void* file) {
    return host_file_close(file);
}

bool host_mkpath(void* fs, const char* path) {
    std::string hp;
    if(!host_path(static_cast<HostFs*>(fs), path, &hp)) return false;
    // Starts beyond the root and its slash, as the root itself must exist. With root "/r" and path
    // "/a/b", i stops at 4 and 6, making "/r/a" and then "/r/a/b".
    for(size_t i = static_cast<HostFs*>(fs)->root.size() + 1; i <= hp.size(); i++) {
        if(i == hp.size() || hp[i] == '/') {
            std::string prefix = hp.substr(0, i);
            if(::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return false;
            struct stat st;
            // EEXIST is also given when a plain file has that name, so the prefix is checked to be
            // a directory.
            if(::stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        }
    }
    return true;
}

// The entries are matched by position, so their order must follow the field order of
// ToolboxFileOps.
const ToolboxFileOps host_fs_ops = {
    host_file_alloc,     host_file_free, host_file_open, host_file_close, host_file_read,
    host_file_write,     host_file_seek, host_file_tell, host_file_size,  host_file_is_open,
    host_file_get_error, host_dir_open,  host_dir_read,  host_dir_close,  host_mkpath,
};

} // namespace

ToolboxFs* toolbox_host_fs_alloc(const char* root_dir) {
    orvo_check(root_dir);
    // Trailing slashes are dropped because host_path puts one between root and path: "data/"
    // becomes "data". A lone "/" stays.
    auto* host = new HostFs{root_dir};
    while(host->root.size() > 1 && host->root.back() == '/') host->root.pop_back();
    return new ToolboxFs{&host_fs_ops, host};
}

void toolbox_host_fs_free(ToolboxFs* fs) {
    orvo_check(fs);
    // Handles still point to this HostFs, so none of them may open a path after this.
    delete static_cast<HostFs*>(fs->fs);
    delete fs;
}
