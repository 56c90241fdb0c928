// Card volumes kept in host folders, with the card file system's rules.
#include "ff_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "fatfs.h"
#include "orvo_hal_sdmmc.h"
#include "sim_card.h"

namespace fs = std::filesystem;

namespace {

// The object belongs to the caller of f_mount. It must stay alive until another one, or null, is
// mounted in its place.
struct VolumeSlot {
    FATFS* fs = nullptr; // registered object
};
VolumeSlot slots[SIM_CARD_VOLUMES];

constexpr uint64_t kSector = 512;

// ---- Paths --------------------------------------------------------------------------------------

struct ParsedPath {
    // Stays 0 when the path names no drive, so "/a" means volume 0.
    uint8_t vol = 0;
    // Names without separators, already trimmed and checked. An empty list stands for the root
    // folder.
    std::vector<std::string> segments;
};

// Length is counted in characters, not bytes: UTF-8 continuation bytes (binary 10xxxxxx) are
// skipped, so a two-byte letter counts once.
bool valid_name(const std::string& name) {
    if(name.empty() || name == "." || name == "..") return false;
    size_t units = 0;
    for(unsigned char ch : name) {
        // The test for control characters must come first: strchr also matches the terminating
        // zero, although a std::string holding a zero byte is refused here anyway.
        if(ch < 0x20 || std::strchr("\"*/:<>?\\|", ch) != nullptr) return false;
        if((ch & 0xC0) != 0x80) units++;
    }
    return units <= FF_MAX_LFN;
}

// Splits a path into a volume and its names. Both slashes separate, and empty pieces vanish, so
// "1:/a//b/" gives volume 1 with "a" and "b". No disk is touched.
FRESULT parse_path(const char* path, ParsedPath& out) {
    if(!path) return FR_INVALID_NAME;
    const char* p = path;
    out = ParsedPath{};
    // One digit and a colon make a drive. "12:/x" does not match and is refused below for its
    // colon; in "1:/a:b" the second colon is refused later as part of a name.
    if(p[0] >= '0' && p[0] <= '9' && p[1] == ':') {
        const int vol = p[0] - '0';
        if(vol >= static_cast<int>(SIM_CARD_VOLUMES)) return FR_INVALID_DRIVE;
        out.vol = static_cast<uint8_t>(vol);
        p += 2;
    } else if(std::strchr(p, ':') != nullptr) {
        return FR_INVALID_DRIVE;
    }
    std::string seg;
    auto flush = [&]() -> bool {
        if(seg.empty()) return true;
        // Trailing dots and spaces are not part of a name.
        while(!seg.empty() && (seg.back() == '.' || seg.back() == ' ')) seg.pop_back();
        // Checked after trimming: "a.." is stored as "a", while "." and ".." become empty and are
        // refused. That keeps a path from climbing out of the volume's folder.
        if(!valid_name(seg)) return false;
        out.segments.push_back(seg);
        seg.clear();
        return true;
    };
    for(; *p; p++) {
        if(*p == '/' || *p == '\\') {
            if(!flush()) return FR_INVALID_NAME;
        } else {
            seg.push_back(*p);
        }
    }
    // The last name has no separator behind it, so it is still waiting in seg.
    if(!flush()) return FR_INVALID_NAME;
    return FR_OK;
}

// Folds the 26 ASCII letters only; other bytes, including those of UTF-8 letters, must match
// exactly.
bool names_equal(const std::string& a, const std::string& b) {
    if(a.size() != b.size()) return false;
    for(size_t i = 0; i < a.size(); i++) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if(x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
        if(y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
        if(x != y) return false;
    }
    return true;
}

// Finds a child by name ignoring case; the stored spelling in found.
bool find_child(const std::string& dir, const std::string& name, std::string& found, struct stat& st) {
    // The exact spelling is tried first. It spares the folder scan and decides the case where the
    // host folder holds both "a" and "A".
    const std::string exact = dir + "/" + name;
    // lstat describes a symbolic link itself and not its target, so the callers can recognise and
    // refuse it.
    if(::lstat(exact.c_str(), &st) == 0) {
        found = name;
        return true;
    }
    DIR* d = ::opendir(dir.c_str());
    if(!d) return false;
    bool ok = false;
    while(struct dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if(n == "." || n == "..") continue;
        if(names_equal(n, name) && ::lstat((dir + "/" + n).c_str(), &st) == 0) {
            found = n;
            ok = true;
            break;
        }
    }
    ::closedir(d);
    return ok;
}

// A regular file with this one name: a file with a second name (a hard link placed from the host)
// is a way out of the volume like a symbolic link, and is refused like one.
bool plain_file(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_nlink == 1;
}

// What a path stands for on the host. When exists is false, host is where a new entry would go, in
// the spelling the caller gave, and the other flags are false.
struct Resolved {
    std::string host; // host path (the stored spelling where it exists)
    std::string parent; // host path of the parent folder
    bool exists = false;
    bool is_dir = false;
    bool is_root = false;
    bool is_other = false; // a link (symbolic or hard), device, pipe or socket placed from the host: never used
    uint64_t size = 0;
};

// Walks the segments; FR_NO_PATH when a folder on the way is missing.
FRESULT resolve(const ParsedPath& pp, Resolved& r) {
    std::string cur = sim_card_volume_dir(pp.vol);
    r = Resolved{};
    // The root has no name to look up; it exists as a folder and serves as its own parent.
    if(pp.segments.empty()) {
        r.host = r.parent = cur;
        r.exists = r.is_dir = r.is_root = true;
        return FR_OK;
    }
    for(size_t i = 0; i < pp.segments.size(); i++) {
        std::string found;
        struct stat st {};
        const bool last = i + 1 == pp.segments.size();
        const bool exists = find_child(cur, pp.segments[i], found, st);
        if(!last) {
            // A link to a folder fails this test as well, because st describes the link. The names
            // behind it therefore cannot be reached.
            if(!exists || !S_ISDIR(st.st_mode)) return FR_NO_PATH;
            cur += "/" + found;
            continue;
        }
        r.parent = cur;
        // A missing last name is no error here: each caller decides from exists whether that is
        // right for it.
        r.host = cur + "/" + (exists ? found : pp.segments[i]);
        r.exists = exists;
        r.is_dir = exists && S_ISDIR(st.st_mode);
        r.is_other = exists && !r.is_dir && !plain_file(st);
        r.size = exists && S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
    }
    return FR_OK;
}

// ---- Volumes ------------------------------------------------------------------------------------

uint64_t cluster_bytes(const FATFS* fs) {
    return static_cast<uint64_t>(fs->csize) * kSector;
}

// Rounds up to whole clusters. With 4096-byte clusters, 0 bytes take 0, 1 and 4096 take 1, and
// 4097 take 2. The cluster size must be set before, or this divides by zero.
uint64_t clusters_of(const FATFS* fs, uint64_t size) {
    const uint64_t cb = cluster_bytes(fs);
    return (size + cb - 1) / cb;
}

// n_fatent includes the two reserved entries at the start of a FAT, which hold no data;
// mount_volume adds them and they are taken off again here.
uint64_t total_clusters(const FATFS* fs) {
    return fs->n_fatent >= 2 ? fs->n_fatent - 2u : 0;
}

// Files placed from the host can take more than the simulated volume holds. The comparison turns
// that into 0 where the unsigned difference would wrap to a huge number.
uint64_t free_clusters(const FATFS* fs) {
    if(sim_card_get_faults() & SimCardFaultFull) return 0;
    const uint64_t total = total_clusters(fs);
    return fs->used_clusters >= total ? 0 : total - fs->used_clusters;
}

uint32_t data_clusters(uint32_t sectors, uint16_t csize) {
    // Reserved area, allocation tables and bitmap take a small share of the volume.
    const uint64_t overhead = sectors / 256u + 64u;
    // Also keeps the subtraction below from wrapping. For 1048576 sectors the overhead is 4096 +
    // 64, and with 8 sectors per cluster 130552 clusters remain.
    if(sectors <= overhead || csize == 0) return 0;
    return static_cast<uint32_t>((sectors - overhead) / csize);
}

// A folder costs one cluster and a file its rounded-up size; the root itself is not counted. If
// the walk hits an error it ends, and the sum so far is returned.
uint64_t used_by_tree(const FATFS* fs, const std::string& root) {
    uint64_t used = 0;
    std::error_code ec;
    for(auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
        it.increment(ec)) {
        std::error_code e2;
        if(it->is_directory(e2)) {
            used += 1;
        } else if(it->is_regular_file(e2)) {
            used += clusters_of(fs, it->file_size(e2));
        }
    }
    return used;
}

// The card must be in service; a dead card fails its transfer here and leaves service.
FRESULT disk_access(uint8_t pdrv) {
    if(sd_fatfs_driver.disk_status(pdrv) & STA_NOINIT) return FR_NOT_READY;
    // The read is issued just while this fault is set. It goes through the driver, so the driver
    // itself meets the failure, and later status checks can report the card as out of service.
    if(sim_card_get_faults() & SimCardFaultDead) {
        // 128 words are one 512-byte sector, aligned for word access.
        uint32_t block[128];
        if(sd_fatfs_driver.disk_read(pdrv, reinterpret_cast<uint8_t*>(block), 0, 1) != RES_OK) return FR_DISK_ERR;
    }
    return FR_OK;
}

// Brings a volume up on first use, which is why the path functions can all call it. A fs_type of 0
// means not mounted; it is set last, so a failure on the way leaves the volume unmounted and the
// next call tries again.
FRESULT mount_volume(uint8_t vol) {
    FATFS* fs = slots[vol].fs;
    if(!fs) return FR_NOT_ENABLED;
    // For a mounted volume the card is still checked, but the tree is not counted again.
    if(fs->fs_type != 0) return disk_access(fs->pdrv);
    if(sd_fatfs_driver.disk_initialize(VolToPart[vol].pd) & STA_NOINIT) return FR_NOT_READY;
    const FRESULT acc = disk_access(VolToPart[vol].pd);
    if(acc != FR_OK) return acc;
    // The table counts partitions from 1, the card's list from 0.
    const SimCardPartition part = sim_card_get_partition(static_cast<uint8_t>(VolToPart[vol].pt - 1));
    const SimCardFsType type = sim_card_volume_fs_type(vol);
    if(part.sector_count == 0 || type == SimCardFsNone) return FR_NO_FILESYSTEM;
    fs->pdrv = VolToPart[vol].pd;
    fs->vol = vol;
    // The cluster size must be in place before the two lines below, as both divide by it or by a
    // value made from it.
    fs->csize = sim_card_volume_cluster_sectors(vol);
    fs->n_fatent = data_clusters(part.sector_count, fs->csize) + 2u;
    fs->used_clusters = used_by_tree(fs, sim_card_volume_dir(vol));
    fs->fs_type = static_cast<uint8_t>(type);
    return FR_OK;
}

// Parses the path and brings its volume up.
FRESULT prepare(const char* path, ParsedPath& pp, FATFS** fs) {
    FRESULT res = parse_path(path, pp);
    if(res != FR_OK) return res;
    res = mount_volume(pp.vol);
    if(res != FR_OK) return res;
    *fs = slots[pp.vol].fs;
    return FR_OK;
}

// Call it straight after the failed host call, before something else changes errno. Values without
// a case, such as EIO, become FR_DISK_ERR.
FRESULT errno_result(int err) {
    switch(err) {
    case ENOENT:
        return FR_NO_FILE;
    case ENOTDIR:
        return FR_NO_PATH;
    case EEXIST:
        return FR_EXIST;
    case ENOTEMPTY:
        return FR_DENIED;
    case EACCES:
    case EPERM:
    case EISDIR:
        return FR_DENIED;
    case ENOSPC:
        return FR_DENIED;
    case ENAMETOOLONG:
        return FR_INVALID_NAME;
    case ENOMEM:
        return FR_NOT_ENOUGH_CORE;
    case EMFILE:
    case ENFILE:
        return FR_TOO_MANY_OPEN_FILES;
    default:
        return FR_DISK_ERR;
    }
}

// Opens a file of a volume without following any link on the way or at its end, and without
// leaving the volume's folder, whatever was placed in the folder from the host meanwhile.
int open_in_volume(uint8_t vol, const std::string& host, int flags) {
    const std::string root = sim_card_volume_dir(vol);
    // The slash is part of the comparison, so for a root of "/x/ext" the path "/x/ext2/f" is
    // refused. The root itself is refused too, since there would be no relative path left.
    if(host.size() <= root.size() + 1 || host.compare(0, root.size() + 1, root + "/") != 0) {
        errno = EACCES;
        return -1;
    }
    // O_PATH gives a handle that serves as the starting point for the open below; nothing is read
    // through it.
    const int dir = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if(dir < 0) return -1;
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_NOFOLLOW);
    // openat2 rejects a mode without O_CREAT as an invalid argument, so it is 0 in that case.
    how.mode = (flags & O_CREAT) ? 0644 : 0;
    // The kernel enforces these while it walks the path. It answers EXDEV for a step out of the
    // folder and ELOOP for a symbolic link, and f_open turns both into FR_DENIED.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const std::string rel = host.substr(root.size() + 1);
    int fd = static_cast<int>(::syscall(SYS_openat2, dir, rel.c_str(), &how, sizeof(how)));
    // A kernel without openat2 answers ENOSYS. Other failures are final and do not lead to this
    // second attempt.
    if(fd < 0 && errno == ENOSYS) fd = ::openat(dir, rel.c_str(), flags | O_NOFOLLOW, 0644);
    // Kept because the close calls and fstat below may change errno before the caller reads it.
    int saved = errno;
    ::close(dir);
    // What was opened is judged again: a second name may have been given to it meanwhile
    struct stat st {};
    // fstat examines the open file itself, so a name exchanged after resolve makes no difference.
    // ELOOP lets f_open report it like a symbolic link.
    if(fd >= 0 && (::fstat(fd, &st) != 0 || !plain_file(st))) {
        ::close(fd);
        fd = -1;
        saved = ELOOP;
    }
    errno = saved;
    return fd;
}

// Mounting again or formatting sets fs_type to 0, which makes the files still open on that volume
// invalid here until the volume is mounted again.
bool valid_file(const FIL* fp) {
    return fp && fp->fs && fp->fd >= 0 && fp->fs->fs_type != 0;
}

// Empties a volume's folder (formatting or repartitioning).
bool empty_folder(const std::string& dir) {
    // The folder itself stays or is created; its contents go. The first entry that cannot be
    // removed ends the work with false, with earlier entries already deleted.
    std::error_code ec;
    fs::create_directories(dir, ec);
    for(auto& e : fs::directory_iterator(dir, ec)) {
        std::error_code e2;
        fs::remove_all(e.path(), e2);
        if(e2) return false;
    }
    return !ec;
}

} // namespace

FRESULT f_mount(FATFS* fs, const char* path, uint8_t opt) {
    ParsedPath pp;
    const FRESULT res = parse_path(path, pp);
    if(res != FR_OK) return res;
    // Marks the outgoing object as unmounted, so files and folders opened through it are refused
    // from now on.
    if(slots[pp.vol].fs) slots[pp.vol].fs->fs_type = 0;
    slots[pp.vol].fs = fs;
    if(!fs) return FR_OK;
    // A new object may hold any value, and a non-zero one would make mount_volume believe the
    // volume is already up.
    fs->fs_type = 0;
    // Without option 1 the mount waits for the first call that uses a path, and a card error shows
    // up there.
    return opt == 1 ? mount_volume(pp.vol) : FR_OK;
}

FRESULT f_open(FIL* fp, const char* path, uint8_t mode) {
    if(!fp) return FR_INVALID_OBJECT;
    // Done before the first check that can fail: after a refused open, f_close finds no descriptor
    // and cannot close a foreign one.
    fp->fs = nullptr;
    fp->fd = -1;
    ParsedPath pp;
    FATFS* fs = nullptr;
    FRESULT res = prepare(path, pp, &fs);
    if(res != FR_OK) return res;
    if(pp.segments.empty()) return FR_INVALID_NAME;
    Resolved r;
    res = resolve(pp, r);
    if(res != FR_OK) return res;
    const uint8_t access = mode & (FA_READ | FA_WRITE);
    const uint8_t how = mode & (FA_CREATE_NEW | FA_CREATE_ALWAYS | FA_OPEN_ALWAYS);
    if(r.exists) {
        if(r.is_dir) return FR_NO_FILE;
        // Comes before the is_other test, so creating a new file over a link reports a taken name
        // and not a refusal.
        if(how & FA_CREATE_NEW) return FR_EXIST;
        if(r.is_other) return FR_DENIED;
    } else {
        if(how == 0) return FR_NO_FILE;
    }
    const bool creating = !r.exists;
    const bool truncating = r.exists && (how & FA_CREATE_ALWAYS);
    // Creating and emptying change the card, so it must answer first. Opening an existing file as
    // it is needs no more than the check made by prepare.
    if(creating || truncating) {
        if(disk_access(fs->pdrv) != FR_OK) return FR_NOT_READY;
        if(sim_card_get_faults() & SimCardFaultWriteFail) {
            uint32_t block[128] = {};
            // The write is sent to the driver, so it sees the failing transfer. The return follows
            // before the host file is created or emptied.
            sd_fatfs_driver.disk_write(fs->pdrv, reinterpret_cast<uint8_t*>(block), sim_card_block_count() - 1, 1);
            return FR_DISK_ERR;
        }
    }
    // Creating a file takes a directory entry; a full volume whose folder has no room refuses it.
    int flags = O_CLOEXEC | O_RDWR;
    // O_EXCL makes the open fail if the name has appeared on the host since resolve looked.
    if(creating) flags |= O_CREAT | O_EXCL;
    if(truncating) flags |= O_TRUNC;
    const int fd = open_in_volume(pp.vol, r.host, flags);
    if(fd < 0) return errno == ELOOP || errno == EXDEV ? FR_DENIED : errno_result(errno);
    if(truncating) {
        // The old clusters are given back after the host file has really been emptied. Setting the
        // size to 0 then makes objsize start from the new length.
        const uint64_t before = clusters_of(fs, r.size);
        fs->used_clusters = fs->used_clusters >= before ? fs->used_clusters - before : 0;
        r.size = 0;
    }
    fp->fs = fs;
    fp->fd = fd;
    // The host file is opened for both directions in every mode; these bits are what f_read and
    // f_write check.
    fp->flag = access;
    fp->objsize = r.size;
    // The whole mask is compared because in FatFs FA_OPEN_APPEND contains the FA_OPEN_ALWAYS bit,
    // and that bit alone must not move the position to the end.
    fp->fptr = ((mode & FA_OPEN_APPEND) == FA_OPEN_APPEND) ? fp->objsize : 0;
    return FR_OK;
}

FRESULT f_close(FIL* fp) {
    if(!valid_file(fp)) {
        // A file whose volume was unmounted still owns a host descriptor. It is closed here
        // although the call reports an error, or it would leak.
        if(fp && fp->fd >= 0) ::close(fp->fd);
        if(fp) {
            fp->fd = -1;
            fp->fs = nullptr;
        }
        return FR_INVALID_OBJECT;
    }
    ::close(fp->fd);
    fp->fd = -1;
    fp->fs = nullptr;
    return FR_OK;
}

FRESULT f_read(FIL* fp, void* buff, uint32_t btr, uint32_t* br) {
    if(br) *br = 0;
    if(!valid_file(fp)) return FR_INVALID_OBJECT;
    if(!(fp->flag & FA_READ)) return FR_DENIED;
    const FRESULT acc = disk_access(fp->fs->pdrv);
    if(acc != FR_OK) return acc;
    // Reads stop at objsize. With 10 bytes left, a request for 100 returns FR_OK and 10 in br, so
    // callers must compare the count to notice the end.
    const uint64_t left = fp->objsize > fp->fptr ? fp->objsize - fp->fptr : 0;
    uint64_t want = std::min<uint64_t>(btr, left);
    uint8_t* out = static_cast<uint8_t*>(buff);
    uint64_t done = 0;
    while(done < want) {
        // pread takes its offset from fptr and leaves the descriptor's own position alone, so fptr
        // is the single file position to maintain.
        const ssize_t n = ::pread(fp->fd, out + done, want - done, static_cast<off_t>(fp->fptr + done));
        if(n < 0) {
            if(errno == EINTR) continue;
            return FR_DISK_ERR;
        }
        // The host file has become shorter than objsize says; what was read so far is returned.
        if(n == 0) break;
        done += static_cast<uint64_t>(n);
    }
    fp->fptr += done;
    if(br) *br = static_cast<uint32_t>(done);
    return FR_OK;
}

// A full volume is not an error here: the result is FR_OK with fewer bytes in bw than asked for,
// possibly 0. Callers must compare the two.
FRESULT f_write(FIL* fp, const void* buff, uint32_t btw, uint32_t* bw) {
    if(bw) *bw = 0;
    if(!valid_file(fp)) return FR_INVALID_OBJECT;
    if(!(fp->flag & FA_WRITE)) return FR_DENIED;
    FATFS* fs = fp->fs;
    const FRESULT acc = disk_access(fs->pdrv);
    if(acc != FR_OK) return acc;
    const uint32_t faults = sim_card_get_faults();
    if(faults & SimCardFaultWriteFail) {
        uint32_t block[128] = {};
        sd_fatfs_driver.disk_write(fs->pdrv, reinterpret_cast<uint8_t*>(block), sim_card_block_count() - 1, 1);
        return FR_DISK_ERR;
    }
    uint64_t want = btw;
    if(faults & SimCardFaultShortWrite) want /= 2;
    // Room left: the clusters the file holds plus the free ones.
    const uint64_t have = clusters_of(fs, fp->objsize);
    const uint64_t room = (have + free_clusters(fs)) * cluster_bytes(fs);
    if(fp->fptr >= room) {
        want = 0;
    } else if(fp->fptr + want > room) {
        want = room - fp->fptr;
    }
    // FAT32 keeps files below 4 GiB.
    if(fs->fs_type != FS_EXFAT && fp->fptr + want > 0xFFFFFFFFull) {
        // The largest size allowed is 0xFFFFFFFF bytes, one below 4 GiB; a write that would cross
        // it is shortened.
        want = fp->fptr >= 0xFFFFFFFFull ? 0 : 0xFFFFFFFFull - fp->fptr;
    }
    const uint8_t* in = static_cast<const uint8_t*>(buff);
    uint64_t done = 0;
    while(done < want) {
        const ssize_t n = ::pwrite(fp->fd, in + done, want - done, static_cast<off_t>(fp->fptr + done));
        if(n < 0) {
            if(errno == EINTR) continue;
            // An error after some bytes were stored counts as a short write. Position, size and bw
            // then agree with what the host file really holds.
            if(done == 0) return FR_DISK_ERR;
            break;
        }
        done += static_cast<uint64_t>(n);
    }
    fp->fptr += done;
    // Overwriting inside the file changes no size and no cluster count. When the file grows, just
    // the clusters beyond those it held before are added.
    if(fp->fptr > fp->objsize) {
        fs->used_clusters += clusters_of(fs, fp->fptr) - have;
        fp->objsize = fp->fptr;
    }
    if(bw) *bw = static_cast<uint32_t>(done);
    return FR_OK;
}

FRESULT f_lseek(FIL* fp, uint64_t ofs) {
    if(!valid_file(fp)) return FR_INVALID_OBJECT;
    const FRESULT acc = disk_access(fp->fs->pdrv);
    if(acc != FR_OK) return acc;
    if(ofs > fp->objsize) {
        if(!(fp->flag & FA_WRITE)) {
            // A file opened for reading cannot grow, so the position stops at its end and the call
            // still succeeds.
            ofs = fp->objsize;
        } else {
            // A seek past the end of a writable file extends it.
            FATFS* fs = fp->fs;
            const uint64_t have = clusters_of(fs, fp->objsize);
            const uint64_t need = clusters_of(fs, ofs);
            // The difference cannot wrap, because ofs is beyond objsize in this branch.
            if(need - have > free_clusters(fs)) {
                // With too little room the seek goes as far as the last free cluster reaches and
                // still returns FR_OK. Callers that reserve space this way must check f_tell or
                // f_size.
                ofs = (have + free_clusters(fs)) * cluster_bytes(fs);
                if(ofs < fp->objsize) ofs = fp->objsize;
            }
            // The host fills the added range with zeros, so it reads as zeros until it is written.
            if(::ftruncate(fp->fd, static_cast<off_t>(ofs)) != 0) return FR_DISK_ERR;
            fs->used_clusters += clusters_of(fs, ofs) - have;
            fp->objsize = ofs;
        }
    }
    fp->fptr = ofs;
    return FR_OK;
}

// Cuts the file at the current position, so callers seek first. At or beyond the end nothing
// changes.
FRESULT f_truncate(FIL* fp) {
    if(!valid_file(fp)) return FR_INVALID_OBJECT;
    if(!(fp->flag & FA_WRITE)) return FR_DENIED;
    const FRESULT acc = disk_access(fp->fs->pdrv);
    if(acc != FR_OK) return acc;
    if(fp->fptr >= fp->objsize) return FR_OK;
    if(::ftruncate(fp->fd, static_cast<off_t>(fp->fptr)) != 0) return FR_DISK_ERR;
    FATFS* fs = fp->fs;
    // With 4096-byte clusters, cutting 10000 bytes to 4096 goes from 3 clusters to 1 and frees 2.
    const uint64_t drop = clusters_of(fs, fp->objsize) - clusters_of(fs, fp->fptr);
    fs->used_clusters = fs->used_clusters >= drop ? fs->used_clusters - drop : 0;
    fp->objsize = fp->fptr;
    return FR_OK;
}

FRESULT f_sync(FIL* fp) {
    if(!valid_file(fp)) return FR_INVALID_OBJECT;
    const FRESULT acc = disk_access(fp->fs->pdrv);
    if(acc != FR_OK) return acc;
    // Files opened for reading have nothing to flush; for them the call is just a check of the
    // card.
    if((fp->flag & FA_WRITE) && ::fdatasync(fp->fd) != 0) return FR_DISK_ERR;
    return FR_OK;
}

FRESULT f_opendir(FF_DIR* dp, const char* path) {
    if(!dp) return FR_INVALID_OBJECT;
    dp->fs = nullptr;
    ParsedPath pp;
    FATFS* fs = nullptr;
    FRESULT res = prepare(path, pp, &fs);
    if(res != FR_OK) return res;
    Resolved r;
    res = resolve(pp, r);
    if(res != FR_OK) return res;
    if(!r.exists || !r.is_dir) return FR_NO_PATH;
    dp->host_path = r.host;
    // Must be set before the call below, which refuses a folder object without a volume. That
    // call, with a null info, reads the whole listing in.
    dp->fs = fs;
    return f_readdir(dp, nullptr);
}

FRESULT f_closedir(FF_DIR* dp) {
    if(!dp || !dp->fs) return FR_INVALID_OBJECT;
    dp->fs = nullptr;
    dp->entries.clear();
    return FR_OK;
}

FRESULT f_readdir(FF_DIR* dp, FILINFO* fno) {
    if(!dp || !dp->fs || dp->fs->fs_type == 0) return FR_INVALID_OBJECT;
    const FRESULT acc = disk_access(dp->fs->pdrv);
    if(acc != FR_OK) return acc;
    // A null fno reads the folder afresh and goes back to its first entry. Other calls serve the
    // stored list, so files created or deleted meanwhile do not show until then.
    if(!fno) {
        dp->entries.clear();
        dp->index = 0;
        DIR* d = ::opendir(dp->host_path.c_str());
        if(!d) return FR_NO_PATH;
        while(struct dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if(n == "." || n == "..") continue;
            struct stat st {};
            // An entry deleted between readdir and lstat is left out.
            if(::lstat((dp->host_path + "/" + n).c_str(), &st) != 0) continue;
            // Symbolic links, files with a second name and special files stay out of the listing,
            // in line with f_stat, which reports them as missing.
            if(!S_ISDIR(st.st_mode) && !plain_file(st)) continue;
            dp->entries.push_back({n, S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0, S_ISDIR(st.st_mode)});
        }
        ::closedir(d);
        // A stable order: the host folder's order is not.
        std::sort(dp->entries.begin(), dp->entries.end(),
                  [](const DIR_ENTRY& a, const DIR_ENTRY& b) { return a.name < b.name; });
        return FR_OK;
    }
    *fno = FILINFO{};
    if(dp->index >= dp->entries.size()) return FR_OK; // empty name: the end
    const DIR_ENTRY& e = dp->entries[dp->index++];
    fno->fattrib = e.is_dir ? AM_DIR : AM_ARC;
    fno->fsize = e.size;
    // The structure was cleared just before and one byte is held back, so a name cut to fit still
    // ends with a zero.
    std::memcpy(fno->fname, e.name.c_str(), std::min(e.name.size(), sizeof(fno->fname) - 1));
    return FR_OK;
}

FRESULT f_stat(const char* path, FILINFO* fno) {
    ParsedPath pp;
    FATFS* fs = nullptr;
    FRESULT res = prepare(path, pp, &fs);
    if(res != FR_OK) return res;
    Resolved r;
    res = resolve(pp, r);
    if(res != FR_OK) return res;
    // A link is reported as missing here, whereas f_open refuses it with FR_DENIED.
    if(!r.exists || r.is_other) return FR_NO_FILE;
    if(fno) {
        *fno = FILINFO{};
        fno->fattrib = r.is_dir ? AM_DIR : AM_ARC;
        fno->fsize = r.size;
        // The root gets an empty name, because the host folder's own name means nothing on the
        // card.
        const std::string name = r.is_root ? "" : fs::path(r.host).filename().string();
        std::memcpy(fno->fname, name.c_str(), std::min(name.size(), sizeof(fno->fname) - 1));
    }
    return FR_OK;
}

FRESULT f_unlink(const char* path) {
    ParsedPath pp;
    FATFS* fs = nullptr;
    FRESULT res = prepare(path, pp, &fs);
    if(res != FR_OK) return res;
    if(pp.segments.empty()) return FR_INVALID_NAME;
    Resolved r;
    res = resolve(pp, r);
    if(res != FR_OK) return res;
    if(!r.exists || r.is_other) return FR_NO_FILE;
    if(sim_card_get_faults() & SimCardFaultWriteFail) return FR_DISK_ERR;
    if(r.is_dir) {
        // rmdir removes empty folders only, so it does the check itself. A host may answer
        // ENOTEMPTY or EEXIST for a folder with contents, and both become FR_DENIED.
        if(::rmdir(r.host.c_str()) != 0) return errno == ENOTEMPTY || errno == EEXIST ? FR_DENIED : errno_result(errno);
        if(fs->used_clusters) fs->used_clusters--;
        return FR_OK;
    }
    if(::unlink(r.host.c_str()) != 0) return errno_result(errno);
    // The size was noted by resolve before the deletion. The comparison below keeps the counter
    // from wrapping when the host has changed the file since it was counted.
    const uint64_t c = clusters_of(fs, r.size);
    fs->used_clusters = fs->used_clusters >= c ? fs->used_clusters - c : 0;
    return FR_OK;
}

FRESULT f_mkdir(const char* path) {
    ParsedPath pp;
    FATFS* fs = nullptr;
    FRESULT res = prepare(path, pp, &fs);
    if(res != FR_OK) return res;
    if(pp.segments.empty()) return FR_EXIST; // the root folder is always there
    Resolved r;
    res = resolve(pp, r);
    if(res != FR_OK) return res;
    if(r.exists) return FR_EXIST;
    if(sim_card_get_faults() & SimCardFaultWriteFail) return FR_DISK_ERR;
    // A folder takes one cluster, the same price used_by_tree charges at mount, so a full volume
    // refuses it.
    if(free_clusters(fs) == 0) return FR_DENIED;
    if(::mkdir(r.host.c_str(), 0755) != 0) return errno_result(errno);
    fs->used_clusters++;
    return FR_OK;
}

// Both names are resolved and judged before the host is touched. A file may take the place of
// another file, while folders neither replace nor get replaced.
FRESULT f_rename(const char* path_old, const char* path_new) {
    ParsedPath po, pn;
    FATFS* fs = nullptr;
    FRESULT res = prepare(path_old, po, &fs);
    if(res != FR_OK) return res;
    res = parse_path(path_new, pn);
    if(res != FR_OK) return res;
    // A drive in the new name must be the same volume.
    if(path_new[0] >= '0' && path_new[0] <= '9' && path_new[1] == ':' && pn.vol != po.vol) return FR_INVALID_DRIVE;
    // A new name without a drive was parsed as volume 0. It belongs to the volume of the old name,
    // so "1:/a" renamed to "b" stays on volume 1.
    pn.vol = po.vol;
    if(po.segments.empty() || pn.segments.empty()) return FR_INVALID_NAME;
    Resolved ro, rn;
    res = resolve(po, ro);
    if(res != FR_OK) return res;
    // A link placed from the host may be moved aside (the name moves, nothing is followed)
    if(!ro.exists) return FR_NO_FILE;
    res = resolve(pn, rn);
    if(res != FR_OK) return res;
    if(rn.is_other) return FR_DENIED;
    if(ro.is_other && rn.exists) return FR_EXIST; // only to a free name
    // A folder cannot move into itself.
    if(ro.is_dir && (rn.host + "/").rfind(ro.host + "/", 0) == 0 && rn.host != ro.host) return FR_INVALID_NAME;
    // Names differing only in case lead to the same stored entry, and that must not count as a
    // taken target.
    const bool same_object = rn.exists && rn.host == ro.host;
    if(rn.exists && !same_object) {
        // A file may replace a file in one step; nothing replaces a folder, a folder replaces nothing.
        if(rn.is_dir || ro.is_dir) return FR_EXIST;
    }
    if(sim_card_get_faults() & (SimCardFaultRenameFail | SimCardFaultWriteFail)) return FR_DISK_ERR;
    // For the same entry rn.host holds the stored spelling, and renaming to it would change
    // nothing. Renaming "Cat.PNG" to "cat.png" therefore builds the target from the name as it was
    // asked for.
    const std::string target = same_object ? rn.parent + "/" + pn.segments.back() : rn.host;
    if(::rename(ro.host.c_str(), target.c_str()) != 0) return errno_result(errno);
    // The replaced file is gone, so its clusters are free again. A move by itself changes no
    // count.
    if(rn.exists && !same_object) {
        const uint64_t c = clusters_of(fs, rn.size);
        fs->used_clusters = fs->used_clusters >= c ? fs->used_clusters - c : 0;
    }
    return FR_OK;
}

FRESULT f_getfree(const char* path, uint32_t* nclst, FATFS** fatfs) {
    ParsedPath pp;
    FATFS* fs = nullptr;
    const FRESULT res = prepare(path, pp, &fs);
    if(res != FR_OK) return res;
    if(nclst) *nclst = static_cast<uint32_t>(free_clusters(fs));
    if(fatfs) *fatfs = fs;
    return FR_OK;
}

FRESULT f_getlabel(const char* path, char* label, uint32_t* vsn) {
    ParsedPath pp;
    FATFS* fs = nullptr;
    const FRESULT res = prepare(path, pp, &fs);
    if(res != FR_OK) return res;
    if(label) {
        const std::string text = sim_card_volume_label(pp.vol);
        // Copies the terminator too, with no limit of its own: the caller's buffer must hold the
        // longest label plus one byte.
        std::memcpy(label, text.c_str(), text.size() + 1);
    }
    if(vsn) *vsn = sim_card_volume_serial(pp.vol);
    return FR_OK;
}

FRESULT f_setlabel(const char* label) {
    if(!label) return FR_INVALID_NAME;
    // A label without a drive prefix goes to volume 0; "1:NAME" sets volume 1 and stores just
    // NAME.
    uint8_t vol = 0;
    if(label[0] >= '0' && label[0] <= '9' && label[1] == ':') {
        vol = static_cast<uint8_t>(label[0] - '0');
        if(vol >= SIM_CARD_VOLUMES) return FR_INVALID_DRIVE;
        label += 2;
    }
    const FRESULT res = mount_volume(vol);
    if(res != FR_OK) return res;
    std::string text = label;
    while(!text.empty() && text.back() == ' ') text.pop_back();
    // exFAT labels: 11 characters; none of the characters a name refuses.
    size_t units = 0;
    for(unsigned char ch : text) {
        if(ch < 0x20 || std::strchr("\"*+,./:;<=>?[\\]|", ch) != nullptr) return FR_INVALID_NAME;
        if((ch & 0xC0) != 0x80) units++;
    }
    // Counted in characters, as in valid_name, after trailing spaces are gone. An empty text
    // passes and is stored as the label.
    if(units > 11) return FR_INVALID_NAME;
    if(sim_card_get_faults() & SimCardFaultWriteFail) return FR_DISK_ERR;
    sim_card_volume_set_label(vol, text.c_str());
    return FR_OK;
}

FRESULT f_mkfs(const char* path, const MKFS_PARM* opt, void* work, uint32_t len) {
    ParsedPath pp;
    FRESULT res = parse_path(path, pp);
    if(res != FR_OK) return res;
    const uint8_t pdrv = VolToPart[pp.vol].pd;
    // The card is started directly and not through mount_volume, which would refuse a volume that
    // has no file system yet.
    if(sd_fatfs_driver.disk_initialize(pdrv) & STA_NOINIT) return FR_NOT_READY;
    res = disk_access(pdrv);
    if(res != FR_OK) return res;
    // The work area is checked for size but not used further.
    if(!work || len < 512) return FR_NOT_ENOUGH_CORE;
    const SimCardPartition part = sim_card_get_partition(static_cast<uint8_t>(VolToPart[pp.vol].pt - 1));
    if(part.sector_count < 128) return FR_MKFS_ABORTED;
    if(sim_card_get_faults() & SimCardFaultWriteFail) return FR_DISK_ERR;
    const uint8_t fmt = opt ? opt->fmt : FM_ANY;
    const uint32_t sectors = part.sector_count;
    // Cluster size: the given one, else the default for the volume size.
    uint16_t csize = 0;
    // Bytes to sectors: 4096 gives 8. The cap of 32768 keeps the result within 16 bits, and a
    // value below 512 leaves the choice to the defaults.
    if(opt && opt->au_size >= 512) csize = static_cast<uint16_t>(std::min<uint32_t>(opt->au_size / 512, 32768u));
    SimCardFsType type;
    // exFAT is taken when it is the only type allowed, or when FAT is allowed too and the volume
    // has at least 0x4000000 sectors, which is 32 GiB.
    if((fmt & FM_EXFAT) && ((fmt & (FM_FAT | FM_FAT32)) == 0 || sectors >= 0x4000000u)) {
        type = SimCardFsExFat;
        // In 512-byte sectors: 4 KiB clusters up to 256 MiB, 32 KiB up to 32 GiB, and 128 KiB
        // above.
        if(!csize) csize = sectors <= 524288u ? 8 : (sectors <= 67108864u ? 64 : 256);
    } else {
        if(!csize) csize = sectors <= 532480u ? 1 : (sectors <= 16777216u ? 8 : (sectors <= 33554432u ? 16 : 64));
        // The number of clusters decides the FAT type, with the usual limits of 4085 and 65525.
        // For 1048576 sectors and 8 per cluster it is 130552, so FAT32 is needed; with FM_FAT
        // alone the call gives up.
        const uint32_t clusters = data_clusters(sectors, csize);
        if(clusters < 4085u && (fmt & FM_FAT)) {
            type = SimCardFsFat12;
        } else if(clusters < 65525u && (fmt & FM_FAT)) {
            type = SimCardFsFat16;
        } else if(fmt & FM_FAT32) {
            type = SimCardFsFat32;
        } else {
            return FR_MKFS_ABORTED;
        }
    }
    // The first step that destroys data, placed after all checks that can refuse. The new type is
    // recorded once the folder is empty.
    if(!empty_folder(sim_card_volume_dir(pp.vol))) return FR_DISK_ERR;
    sim_card_volume_set_fs(pp.vol, type, csize);
    if(slots[pp.vol].fs) slots[pp.vol].fs->fs_type = 0; // mounted again on next access
    return FR_OK;
}

FRESULT f_fdisk(uint8_t pdrv, const uint32_t ptbl[4], void* work) {
    if(pdrv != 0) return FR_INVALID_DRIVE;
    if(sd_fatfs_driver.disk_initialize(pdrv) & STA_NOINIT) return FR_NOT_READY;
    FRESULT res = disk_access(pdrv);
    if(res != FR_OK) return res;
    if(!work || !ptbl) return FR_NOT_ENOUGH_CORE;
    uint32_t count = 0;
    if(sd_fatfs_driver.disk_ioctl(pdrv, GET_SECTOR_COUNT, &count) != RES_OK) return FR_DISK_ERR;
    // A share is worked out in 64 bits, since sectors times 100 can exceed 32. On a card of
    // 1000000 sectors an entry of 50 gives 500000, while an entry of 101 means 101 sectors.
    uint32_t sizes[4];
    for(int i = 0; i < 4; i++) {
        // Values up to 100 are shares of the card in percent.
        sizes[i] = ptbl[i] <= 100u ? static_cast<uint32_t>(static_cast<uint64_t>(count) * ptbl[i] / 100u) : ptbl[i];
    }
    SimCardPartition parts[4];
    // The layout is checked before anything is wiped, so a table that does not fit leaves the card
    // as it was.
    if(!sim_card_layout_partitions(count, sizes, parts)) return FR_INVALID_PARAMETER;
    if(sim_card_get_faults() & SimCardFaultWriteFail) return FR_DISK_ERR;
    // The new table replaces the old one; the volumes' old file systems are gone with it.
    for(uint8_t vol = 0; vol < SIM_CARD_VOLUMES; vol++) {
        if(!empty_folder(sim_card_volume_dir(vol))) return FR_DISK_ERR;
        sim_card_volume_set_fs(vol, SimCardFsNone, 0);
        if(slots[vol].fs) slots[vol].fs->fs_type = 0;
    }
    // Stored last: if a folder could not be emptied, the old partition table is still in force.
    sim_card_set_partitions(parts);
    return FR_OK;
}
