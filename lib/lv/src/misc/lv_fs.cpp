// File-system driver registry, path routing and per-file read cache.
#include "lv_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../stdlib/lv_mem.h"
#include "lv_area.h"

namespace {
// Routes file and folder calls to drivers found by drive letter, adds an optional read cache to
// each open file, and supplies a driver that serves a host folder. Opening resolves the path once
// and stores the driver and its handle in the caller's struct, which later calls use directly.
// With a cache, the logical position is kept in the cache struct, and the driver's own position
// may differ from it. This mutex covers the driver list, not open files or driver callbacks. A
// driver has to be registered before a path with its letter can be opened.
std::mutex g_fs_mutex;
// The list is created on first use, so registration also works during static initialisation.
// Callers hold g_fs_mutex.
std::vector<lv_fs_drv_t*>& drivers() {
    static std::vector<lv_fs_drv_t*> d;
    return d;
}

// Splits "L:/path" into letter and driver path; a path without letter uses the default drive.
bool split_path(const char* path, char* letter, const char** rest) {
    if (!path || !*path) return false;
    // "S:/a.bin" yields letter S and driver path "/a.bin". The letter's case is kept, and the
    // lookup compares it exactly.
    if (path[0] != '\0' && path[1] == ':' && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
        *letter = path[0];
        *rest = path + 2;
        return true;
    }
#if LV_FS_DEFAULT_DRIVER_LETTER
    *letter = LV_FS_DEFAULT_DRIVER_LETTER;
    *rest = path;
    return true;
#else
    return false;
#endif
}

lv_fs_res_t raw_read(lv_fs_file_t* f, void* buf, uint32_t btr, uint32_t* br) {
    if (!f->drv->read_cb) return LV_FS_RES_NOT_IMP;
    return f->drv->read_cb(f->drv, f->file_d, buf, btr, br);
}
} // namespace

extern "C" {

void lv_fs_drv_init(lv_fs_drv_t* drv) { std::memset(drv, 0, sizeof *drv); }

// Stores the pointer, not a copy, so the descriptor must outlive its use. A second driver with the
// same letter takes over the slot, while files already open keep pointing to the earlier one.
void lv_fs_drv_register(lv_fs_drv_t* drv) {
    std::lock_guard<std::mutex> lk(g_fs_mutex);
    auto& d = drivers();
    for (auto& e : d) {
        if (e->letter == drv->letter) {
            e = drv;
            return;
        }
    }
    d.push_back(drv);
}

// The lock is released on return, so driver callbacks run without it and may themselves call
// registry functions.
lv_fs_drv_t* lv_fs_get_drv(char letter) {
    std::lock_guard<std::mutex> lk(g_fs_mutex);
    for (auto* e : drivers())
        if (e->letter == letter) return e;
    return nullptr;
}

// A driver without a ready callback counts as ready.
bool lv_fs_is_ready(char letter) {
    lv_fs_drv_t* d = lv_fs_get_drv(letter);
    if (!d) return false;
    return d->ready_cb ? d->ready_cb(d) : true;
}

// The struct is zeroed first and filled only once the driver has opened the file. After a failure
// drv is therefore null, and read, write, seek or close answer with LV_FS_RES_INV_PARAM.
lv_fs_res_t lv_fs_open(lv_fs_file_t* file_p, const char* path, lv_fs_mode_t mode) {
    std::memset(file_p, 0, sizeof *file_p);
    char letter;
    const char* rest;
    if (!split_path(path, &letter, &rest)) return LV_FS_RES_INV_PARAM;
    lv_fs_drv_t* drv = lv_fs_get_drv(letter);
    if (!drv) return LV_FS_RES_NOT_EX;
    if (drv->ready_cb && !drv->ready_cb(drv)) return LV_FS_RES_HW_ERR;
    if (!drv->open_cb) return LV_FS_RES_NOT_IMP;
    void* fd = drv->open_cb(drv, rest, mode);
    // Drivers may report failure as null or as -1, so neither can be used as a valid handle.
    if (!fd || fd == reinterpret_cast<void*>(-1)) return LV_FS_RES_UNKNOWN;
    file_p->drv = drv;
    file_p->file_d = fd;
    // Only the small bookkeeping struct is allocated here. The block buffer waits for the first
    // read that needs it, so files read in large pieces never allocate one.
    if (drv->cache_size) {
        auto* c = static_cast<lv_fs_file_cache_t*>(lv_malloc_zeroed(sizeof(lv_fs_file_cache_t)));
        if (!c) {
            drv->close_cb(drv, fd);
            std::memset(file_p, 0, sizeof *file_p);
            return LV_FS_RES_OUT_OF_MEM;
        }
        // This start value marks the block as invalid, and lv_fs_read tests for it before using
        // the buffer.
        c->start = UINT32_MAX; // empty
        c->end = 0;
        file_p->cache = c;
    }
    return LV_FS_RES_OK;
}

// The struct is cleared even when the driver reports an error, so the handle can't be used again
// and a second close returns LV_FS_RES_INV_PARAM.
lv_fs_res_t lv_fs_close(lv_fs_file_t* f) {
    if (!f->drv) return LV_FS_RES_INV_PARAM;
    lv_fs_res_t r = f->drv->close_cb ? f->drv->close_cb(f->drv, f->file_d) : LV_FS_RES_NOT_IMP;
    if (f->cache) {
        lv_free(f->cache->buffer);
        lv_free(f->cache);
    }
    std::memset(f, 0, sizeof *f);
    return r;
}

// Serves a cached read by alternating between copying from the block and refilling it. With a
// 512-byte cache and a 600-byte file, reading 450 bytes at position 100 from block 0..512 copies
// 412 bytes, refills with the 88 bytes from 512 on, then copies the last 38. A short count with
// LV_FS_RES_OK means the end of the file.
lv_fs_res_t lv_fs_read(lv_fs_file_t* f, void* buf, uint32_t btr, uint32_t* br) {
    if (br) *br = 0;
    if (!f->drv) return LV_FS_RES_INV_PARAM;
    uint32_t dummy;
    if (!br) br = &dummy;
    if (!f->cache) return raw_read(f, buf, btr, br);

    lv_fs_file_cache_t* c = f->cache;
    uint32_t csize = f->drv->cache_size;
    auto* out = static_cast<uint8_t*>(buf);
    uint32_t done = 0;
    while (done < btr) {
        uint32_t pos = c->file_position;
        // The block covers start up to but not including end.
        if (c->buffer && c->start != UINT32_MAX && pos >= c->start && pos < c->end) {
            uint32_t n = LV_MIN(btr - done, c->end - pos);
            std::memcpy(out + done, static_cast<uint8_t*>(c->buffer) + (pos - c->start), n);
            done += n;
            c->file_position += n;
            continue;
        }
        uint32_t want = btr - done;
        // What is left would fill at least a whole block, so it goes straight to the caller's
        // buffer. The cached block isn't touched and stays valid.
        if (want >= csize) { // large read: bypass the cache
            // An earlier refill may have read past the logical position, and a cached seek doesn't
            // move the driver, so it must be positioned first.
            if (f->drv->seek_cb) {
                lv_fs_res_t r = f->drv->seek_cb(f->drv, f->file_d, pos, LV_FS_SEEK_SET);
                if (r != LV_FS_RES_OK) {
                    *br = done;
                    return r;
                }
            }
            uint32_t got = 0;
            lv_fs_res_t r = raw_read(f, out + done, want, &got);
            done += got;
            // Advances by what arrived, even if the driver also reported an error, to match the
            // count returned.
            c->file_position += got;
            *br = done;
            return r;
        }
        if (!c->buffer) {
            c->buffer = lv_malloc(csize);
            if (!c->buffer) {
                *br = done;
                return LV_FS_RES_OUT_OF_MEM;
            }
        }
        if (f->drv->seek_cb) {
            lv_fs_res_t r = f->drv->seek_cb(f->drv, f->file_d, pos, LV_FS_SEEK_SET);
            if (r != LV_FS_RES_OK) {
                *br = done;
                return r;
            }
        }
        uint32_t got = 0;
        lv_fs_res_t r = raw_read(f, c->buffer, csize, &got);
        // A failed read may have overwritten part of the buffer, so the old block can no longer be
        // trusted.
        if (r != LV_FS_RES_OK) {
            c->start = UINT32_MAX;
            *br = done;
            return r;
        }
        if (got == 0) break; // end of file
        // The block begins at the requested position, not at a multiple of the cache size. The
        // next pass of the loop then copies from it.
        c->start = pos;
        c->end = pos + got;
    }
    *br = done;
    return LV_FS_RES_OK;
}

lv_fs_res_t lv_fs_write(lv_fs_file_t* f, const void* buf, uint32_t btw, uint32_t* bw) {
    if (bw) *bw = 0;
    if (!f->drv) return LV_FS_RES_INV_PARAM;
    if (!f->drv->write_cb) return LV_FS_RES_NOT_IMP;
    uint32_t dummy;
    if (!bw) bw = &dummy;
    if (f->cache) {
        // Writes go to the file at the logical position; the cached block is dropped.
        if (f->drv->seek_cb) {
            lv_fs_res_t r = f->drv->seek_cb(f->drv, f->file_d, f->cache->file_position, LV_FS_SEEK_SET);
            if (r != LV_FS_RES_OK) return r;
        }
        // Dropped before the write, so even a failed or partial write can't leave old data to be
        // read.
        f->cache->start = UINT32_MAX;
    }
    lv_fs_res_t r = f->drv->write_cb(f->drv, f->file_d, buf, btw, bw);
    // Moves by the count the driver reports, so a short write leaves the position right after the
    // last byte written.
    if (f->cache) f->cache->file_position += *bw;
    return r;
}

// With a cache, seeks from the start or the current position only change the logical position. The
// driver isn't called, and the block can still serve the next read if the new position falls
// inside it.
lv_fs_res_t lv_fs_seek(lv_fs_file_t* f, uint32_t pos, lv_fs_whence_t whence) {
    if (!f->drv) return LV_FS_RES_INV_PARAM;
    if (!f->drv->seek_cb) return LV_FS_RES_NOT_IMP;
    if (!f->cache) return f->drv->seek_cb(f->drv, f->file_d, pos, whence);
    lv_fs_file_cache_t* c = f->cache;
    switch (whence) {
        case LV_FS_SEEK_SET: c->file_position = pos; return LV_FS_RES_OK;
        // The addition is unsigned and wraps, so adding UINT32_MAX steps back by one byte.
        case LV_FS_SEEK_CUR: c->file_position += pos; return LV_FS_RES_OK;
        case LV_FS_SEEK_END: {
            // `pos` bytes back from the end (clamped at the start), as the storage driver counts.
            lv_fs_res_t r = f->drv->seek_cb(f->drv, f->file_d, 0, LV_FS_SEEK_END);
            if (r != LV_FS_RES_OK) return r;
            // With the driver now at the end, its position is the file size. Nothing has to
            // restore it, as cached reads and writes seek again.
            uint32_t size = 0;
            if (!f->drv->tell_cb) return LV_FS_RES_NOT_IMP;
            r = f->drv->tell_cb(f->drv, f->file_d, &size);
            // In a 1000-byte file, pos 100 leads to 900 and pos 2000 to 0.
            if (r == LV_FS_RES_OK) c->file_position = size >= pos ? size - pos : 0;
            return r;
        }
    }
    return LV_FS_RES_INV_PARAM;
}

// With a cache the driver may already be a block ahead, so the logical position is the one
// reported.
lv_fs_res_t lv_fs_tell(lv_fs_file_t* f, uint32_t* pos) {
    if (!f->drv) return LV_FS_RES_INV_PARAM;
    if (f->cache) {
        *pos = f->cache->file_position;
        return LV_FS_RES_OK;
    }
    if (!f->drv->tell_cb) return LV_FS_RES_NOT_IMP;
    return f->drv->tell_cb(f->drv, f->file_d, pos);
}

// Resolves the path as lv_fs_open does, and likewise leaves the struct zeroed on failure.
lv_fs_res_t lv_fs_dir_open(lv_fs_dir_t* d, const char* path) {
    std::memset(d, 0, sizeof *d);
    char letter;
    const char* rest;
    if (!split_path(path, &letter, &rest)) return LV_FS_RES_INV_PARAM;
    lv_fs_drv_t* drv = lv_fs_get_drv(letter);
    if (!drv) return LV_FS_RES_NOT_EX;
    if (drv->ready_cb && !drv->ready_cb(drv)) return LV_FS_RES_HW_ERR;
    if (!drv->dir_open_cb) return LV_FS_RES_NOT_IMP;
    void* dd = drv->dir_open_cb(drv, rest);
    if (!dd || dd == reinterpret_cast<void*>(-1)) return LV_FS_RES_UNKNOWN;
    d->drv = drv;
    d->dir_d = dd;
    return LV_FS_RES_OK;
}

lv_fs_res_t lv_fs_dir_read(lv_fs_dir_t* d, char* fn, uint32_t fn_len) {
    // Cleared first so that an early error leaves an empty name, not old text.
    if (fn_len) fn[0] = '\0';
    if (!d->drv || !d->dir_d || fn_len == 0) return LV_FS_RES_INV_PARAM;
    if (!d->drv->dir_read_cb) return LV_FS_RES_NOT_IMP;
    return d->drv->dir_read_cb(d->drv, d->dir_d, fn, fn_len);
}

lv_fs_res_t lv_fs_dir_close(lv_fs_dir_t* d) {
    if (!d->drv || !d->dir_d) return LV_FS_RES_INV_PARAM;
    lv_fs_res_t r = d->drv->dir_close_cb ? d->drv->dir_close_cb(d->drv, d->dir_d) : LV_FS_RES_NOT_IMP;
    std::memset(d, 0, sizeof *d);
    return r;
}

// The buffer needs one byte per registered driver plus one for the terminator. Letters come in
// slot order.
char* lv_fs_get_letters(char* buf) {
    std::lock_guard<std::mutex> lk(g_fs_mutex);
    size_t i = 0;
    for (auto* e : drivers()) buf[i++] = e->letter;
    buf[i] = '\0';
    return buf;
}

// Searches from the end and returns a pointer into fn, valid as long as fn is. "a.tar.gz" gives
// "gz"; "dir.x/file" gives an empty string because the separator is met before the dot.
const char* lv_fs_get_ext(const char* fn) {
    size_t n = std::strlen(fn);
    for (size_t i = n; i > 0; i--) {
        if (fn[i - 1] == '.') return &fn[i];
        if (fn[i - 1] == '/' || fn[i - 1] == '\\' || fn[i - 1] == ':') return "";
    }
    return "";
}

} // extern "C"

// ---------------------------------------------------------------------------
// Host-folder driver.
namespace {
// Guards the list of host drivers. It is taken before g_fs_mutex during registration, so code
// holding g_fs_mutex must not wait for it.
std::mutex g_host_mutex;

// Keeps the root next to the descriptor; drv.user_data points back to this struct so the callbacks
// can find it.
struct HostDrv {
    lv_fs_drv_t drv;
    std::string root;
};

bool host_path(lv_fs_drv_t* drv, const char* path, std::string* out) {
    auto* h = static_cast<HostDrv*>(drv->user_data);
    std::string p = path;
    // Refuse any ".." segment so a path never leaves the root.
    size_t i = 0;
    while (i <= p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        // Compares the whole segment: "/a/../b" is refused, while a name such as "a..b" passes.
        if (p.compare(i, j - i, "..") == 0) return false;
        i = j + 1;
    }
    *out = h->root;
    // Ensures a slash between root and path: root "/data" with "x.txt" gives "/data/x.txt".
    if (p.empty() || p[0] != '/') *out += '/';
    *out += p;
    return true;
}

void* host_open(lv_fs_drv_t* drv, const char* path, lv_fs_mode_t mode) {
    std::string hp;
    if (!host_path(drv, path, &hp)) return nullptr;
    // Write alone empties an existing file, write with read keeps its content, and both create a
    // missing one. Other modes open for reading.
    int flags = (mode == LV_FS_MODE_WR)                     ? (O_WRONLY | O_CREAT | O_TRUNC)
                : (mode == (LV_FS_MODE_WR | LV_FS_MODE_RD)) ? (O_RDWR | O_CREAT)
                                                            : O_RDONLY;
    int fd = ::open(hp.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    struct stat st;
    // A folder can be opened read-only with open(), so the type is checked to refuse it here.
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    // Descriptor 0 is valid but would look like a null handle, so the number is stored plus one;
    // fd_of takes it off again.
    return reinterpret_cast<void*>(static_cast<intptr_t>(fd) + 1);
}
int fd_of(void* f) { return int(reinterpret_cast<intptr_t>(f) - 1); }
lv_fs_res_t host_close(lv_fs_drv_t*, void* f) { return ::close(fd_of(f)) == 0 ? LV_FS_RES_OK : LV_FS_RES_HW_ERR; }
// At the end of the file this returns LV_FS_RES_OK with a count of 0, which is how lv_fs_read
// recognises the end.
lv_fs_res_t host_read(lv_fs_drv_t*, void* f, void* buf, uint32_t btr, uint32_t* br) {
    ssize_t n = ::read(fd_of(f), buf, btr);
    if (n < 0) {
        *br = 0;
        return LV_FS_RES_HW_ERR;
    }
    *br = uint32_t(n);
    return LV_FS_RES_OK;
}
// A short write is reported through the count with LV_FS_RES_OK; the rest is not retried.
lv_fs_res_t host_write(lv_fs_drv_t*, void* f, const void* buf, uint32_t btw, uint32_t* bw) {
    ssize_t n = ::write(fd_of(f), buf, btw);
    if (n < 0) {
        *bw = 0;
        return LV_FS_RES_HW_ERR;
    }
    *bw = uint32_t(n);
    return LV_FS_RES_OK;
}
// Turns each kind of seek into an absolute target first, so the backward count from the end can be
// limited to the start before the final move.
lv_fs_res_t host_seek(lv_fs_drv_t*, void* f, uint32_t pos, lv_fs_whence_t w) {
    off_t target;
    if (w == LV_FS_SEEK_SET) {
        target = off_t(pos);
    } else if (w == LV_FS_SEEK_CUR) {
        off_t cur = ::lseek(fd_of(f), 0, SEEK_CUR);
        if (cur < 0) return LV_FS_RES_HW_ERR;
        target = cur + off_t(pos);
    } else { // from the end: `pos` bytes back, never before the start
        off_t size = ::lseek(fd_of(f), 0, SEEK_END);
        if (size < 0) return LV_FS_RES_HW_ERR;
        target = size >= off_t(pos) ? size - off_t(pos) : 0;
    }
    return ::lseek(fd_of(f), target, SEEK_SET) < 0 ? LV_FS_RES_HW_ERR : LV_FS_RES_OK;
}
lv_fs_res_t host_tell(lv_fs_drv_t*, void* f, uint32_t* pos) {
    off_t o = ::lseek(fd_of(f), 0, SEEK_CUR);
    if (o < 0) return LV_FS_RES_HW_ERR;
    *pos = uint32_t(o);
    return LV_FS_RES_OK;
}
void* host_dir_open(lv_fs_drv_t* drv, const char* path) {
    std::string hp;
    if (!host_path(drv, path, &hp)) return nullptr;
    return ::opendir(hp.c_str());
}
lv_fs_res_t host_dir_read(lv_fs_drv_t*, void* d, char* fn, uint32_t fn_len) {
    for (;;) {
        dirent* e = ::readdir(static_cast<DIR*>(d));
        // The end of the folder is signalled by an empty name with LV_FS_RES_OK, not by an error.
        if (!e) {
            fn[0] = '\0';
            return LV_FS_RES_OK;
        }
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        // A leading slash tells the caller that the entry is a folder. Names too long for the
        // buffer are cut but still terminated.
        if (e->d_type == DT_DIR)
            std::snprintf(fn, fn_len, "/%s", e->d_name);
        else
            std::snprintf(fn, fn_len, "%s", e->d_name);
        return LV_FS_RES_OK;
    }
}
lv_fs_res_t host_dir_close(lv_fs_drv_t*, void* d) { return ::closedir(static_cast<DIR*>(d)) == 0 ? LV_FS_RES_OK : LV_FS_RES_HW_ERR; }
} // namespace

// Builds a driver for a host folder and registers it. Using a letter again replaces the registered
// driver, but the earlier one stays in the list, so files opened through it keep a valid
// descriptor.
extern "C" void lv_fs_host_register(char letter, const char* root, uint32_t cache_size) {
    // Drivers stay registered for the life of the process (descriptors must outlive use).
    static std::vector<std::unique_ptr<HostDrv>> owned;
    std::lock_guard<std::mutex> lk(g_host_mutex);
    // Each driver has its own heap block, so its address stays the same when the vector grows. The
    // registry and user_data both rely on that.
    owned.push_back(std::make_unique<HostDrv>());
    HostDrv* h = owned.back().get();
    // Zeroes the descriptor, so it has to come before the fields are set. ready_cb stays null,
    // which makes the drive count as ready.
    lv_fs_drv_init(&h->drv);
    h->root = root ? root : "";
    while (h->root.size() > 1 && h->root.back() == '/') h->root.pop_back();
    h->drv.letter = letter;
    h->drv.cache_size = cache_size;
    h->drv.open_cb = host_open;
    h->drv.close_cb = host_close;
    h->drv.read_cb = host_read;
    h->drv.write_cb = host_write;
    h->drv.seek_cb = host_seek;
    h->drv.tell_cb = host_tell;
    h->drv.dir_open_cb = host_dir_open;
    h->drv.dir_read_cb = host_dir_read;
    h->drv.dir_close_cb = host_dir_close;
    h->drv.user_data = h;
    // Comes last because other threads can find the driver from here on, so it must be complete.
    lv_fs_drv_register(&h->drv);
}
