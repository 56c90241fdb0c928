// SD card model: card.json, one host folder per volume, a sparse block image and fault injection.
#include "sim_card.h"

#include <cjson/cJSON.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "sim_board.h"

#ifndef QUILBEX_BACKUP_BUNDLE_DIR
#define QUILBEX_BACKUP_BUNDLE_DIR ""
#endif
#ifndef QUILBEX_ASSETS_BUNDLE_DIR
#define QUILBEX_ASSETS_BUNDLE_DIR ""
#endif

namespace fs = std::filesystem;

namespace {

// At 512 bytes a block this is 7,948,206,080 bytes.
constexpr uint32_t kDefaultBlocks = 15523840u; // an "8 GB" card
// 256 MiB at 512 bytes a sector, the size asked for the backup partition before it is rounded down
// to whole cylinders.
constexpr uint32_t kBackupSectors = 524288u;
// Used both as host folder names and as keys in card.json, so a renamed entry no longer finds
// existing data. The order matters too: the code takes index 0 for the backup volume and index 1
// for the one that receives the assets.
constexpr const char* kVolumeNames[SIM_CARD_VOLUMES] = {"bkp", "ext"};

// Only the description of a volume; its files live in the host folder of the same index.
struct Volume {
    SimCardFsType fs_type = SimCardFsNone;
    uint16_t cluster_sectors = 0;
    std::string label;
    uint32_t serial = 0;
};

// The whole state of the simulated card, guarded by `lock`. Helpers ending in _locked do not take
// the lock themselves; their caller holds it for them.
struct Card {
    std::mutex lock;
    bool open = false;
    std::string device_dir;
    std::string card_dir;
    std::string volume_dirs[SIM_CARD_VOLUMES];
    uint32_t block_count = kDefaultBlocks;
    SimCardCid cid{};
    SimCardPartition partitions[4]{};
    Volume volumes[SIM_CARD_VOLUMES];
    // Stamp of the bundle last installed on this card. Empty means none, which makes the next
    // opening install it.
    std::string assets_stamp;
    // A bit mask that lives in memory only: it is not written to card.json, and closing the card
    // clears it.
    uint32_t faults = 0;
    // The new_card_ fields take effect only when factory_card makes a card, not on one loaded from
    // its model. 0 blocks means the default size.
    uint32_t new_card_blocks = 0;
    SimCardKind kind = SimCardKindSd;
    SimCardKind new_card_kind = SimCardKindSd;
    std::string bundle_dir = QUILBEX_ASSETS_BUNDLE_DIR;
    std::string backup_bundle_dir = QUILBEX_BACKUP_BUNDLE_DIR;
};

// Created at the first call, so it does not depend on the initialisation order of other globals.
Card& card() {
    static Card c;
    return c;
}

// Writes a neighbouring .tmp file, syncs it and renames it over the target, so a reader finds
// either the old text or the whole new one, not a half-written file.
bool write_file_atomic(const std::string& path, const std::string& text) {
    const std::string tmp = path + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if(fd < 0) return false;
    size_t done = 0;
    // write() may take fewer bytes than offered, so the rest is offered again until nothing is
    // left.
    while(done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if(n <= 0) {
            ::close(fd);
            ::unlink(tmp.c_str());
            return false;
        }
        done += static_cast<size_t>(n);
    }
    ::fsync(fd);
    ::close(fd);
    return ::rename(tmp.c_str(), path.c_str()) == 0;
}

// For the default card the backup partition of 514017 sectors gets 8-sector clusters and the
// second one of 14988645 sectors gets 64.
uint16_t default_exfat_cluster(uint32_t sectors) {
    if(sectors <= 524288u) return 8; // up to 256 MiB: 4 KiB
    if(sectors <= 67108864u) return 64; // up to 32 GiB: 32 KiB
    return 256; // 128 KiB
}

// A missing key or a value of another type gives the fallback, since cJSON's type tests are false
// for null.
std::string json_string(const cJSON* obj, const char* key, const char* fallback) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(obj, key);
    return cJSON_IsString(item) ? std::string(item->valuestring) : std::string(fallback);
}

double json_number(const cJSON* obj, const char* key, double fallback) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(obj, key);
    return cJSON_IsNumber(item) ? item->valuedouble : fallback;
}

// Cuts text that is too long and leaves a terminator in place. `size` must be at least 1, because
// size - 1 is unsigned.
void copy_text(char* out, size_t size, const std::string& text) {
    std::memset(out, 0, size);
    std::memcpy(out, text.c_str(), std::min(text.size(), size - 1));
}

std::string model_path(const Card& c) {
    return c.device_dir + "/card.json";
}

// Writes the whole model anew each time. Numbers pass through cJSON as doubles, which hold any
// 32-bit value exactly. It only reads the card, which lets sim_card_open run it beside the asset
// copy.
bool save_locked(Card& c) {
    cJSON* root = cJSON_CreateObject();
    cJSON_AddNumberToObject(root, "block_count", c.block_count);
    cJSON_AddNumberToObject(root, "block_size", SIM_CARD_BLOCK_SIZE);
    cJSON_AddStringToObject(root, "kind", c.kind == SimCardKindMmc ? "mmc" : "sd");
    cJSON* cid = cJSON_AddObjectToObject(root, "cid");
    cJSON_AddNumberToObject(cid, "manufacturer_id", c.cid.manufacturer_id);
    cJSON_AddStringToObject(cid, "oem_id", c.cid.oem_id);
    cJSON_AddStringToObject(cid, "product_name", c.cid.product_name);
    cJSON_AddNumberToObject(cid, "revision_major", c.cid.product_revision_major);
    cJSON_AddNumberToObject(cid, "revision_minor", c.cid.product_revision_minor);
    cJSON_AddNumberToObject(cid, "serial_number", c.cid.product_serial_number);
    cJSON_AddNumberToObject(cid, "month", c.cid.manufacturing_month);
    cJSON_AddNumberToObject(cid, "year", c.cid.manufacturing_year);
    cJSON* parts = cJSON_AddArrayToObject(root, "partitions");
    for(const auto& p : c.partitions) {
        cJSON* e = cJSON_CreateObject();
        cJSON_AddNumberToObject(e, "start", p.start_sector);
        cJSON_AddNumberToObject(e, "sectors", p.sector_count);
        cJSON_AddNumberToObject(e, "type", p.system_type);
        cJSON_AddItemToArray(parts, e);
    }
    cJSON* vols = cJSON_AddObjectToObject(root, "volumes");
    for(size_t i = 0; i < SIM_CARD_VOLUMES; i++) {
        cJSON* v = cJSON_AddObjectToObject(vols, kVolumeNames[i]);
        // The enum is stored as its number, so the values of SimCardFsType belong to the file
        // format.
        cJSON_AddNumberToObject(v, "fs_type", c.volumes[i].fs_type);
        cJSON_AddNumberToObject(v, "cluster_sectors", c.volumes[i].cluster_sectors);
        cJSON_AddStringToObject(v, "label", c.volumes[i].label.c_str());
        cJSON_AddNumberToObject(v, "serial", c.volumes[i].serial);
    }
    cJSON_AddStringToObject(root, "assets_bundle", c.assets_stamp.c_str());
    char* text = cJSON_Print(root);
    // cJSON_Print returns null when it fails; then nothing is written and the old file remains.
    const bool ok = text && write_file_atomic(model_path(c), std::string(text) + "\n");
    cJSON_free(text);
    cJSON_Delete(root);
    return ok;
}

// Fills in a new card in memory only: identity, partition table and two exFAT volumes with random
// serials. Saving is left to the caller.
void factory_card(Card& c) {
    std::random_device rd;
    c.block_count = c.new_card_blocks ? c.new_card_blocks : kDefaultBlocks;
    c.kind = c.new_card_kind;
    c.cid = {};
    c.cid.manufacturer_id = 0x1B;
    copy_text(c.cid.oem_id, sizeof(c.cid.oem_id), "SM");
    copy_text(c.cid.product_name, sizeof(c.cid.product_name), "QBX08");
    c.cid.product_revision_major = 1;
    c.cid.product_revision_minor = 0;
    c.cid.product_serial_number = rd();
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    c.cid.manufacturing_month = static_cast<uint8_t>(tm.tm_mon + 1);
    c.cid.manufacturing_year = static_cast<uint16_t>(tm.tm_year + 1900);
    std::memset(c.partitions, 0, sizeof(c.partitions));
    // The second partition is offered whatever the first does not ask for. Both sizes are rounded
    // down to cylinders later, so together they still fit on the card.
    const uint32_t sizes[4] = {kBackupSectors, c.block_count > kBackupSectors ? c.block_count - kBackupSectors : 0, 0, 0};
    // Laid out in a local array, because a failing layout can leave some entries filled. Only a
    // complete result is copied to the card.
    SimCardPartition parts[4];
    if(sim_card_layout_partitions(c.block_count, sizes, parts)) {
        std::memcpy(c.partitions, parts, sizeof(parts));
        for(size_t i = 0; i < SIM_CARD_VOLUMES; i++) {
            c.volumes[i].fs_type = SimCardFsExFat;
            c.volumes[i].cluster_sectors = default_exfat_cluster(parts[i].sector_count);
            c.volumes[i].label.clear();
            c.volumes[i].serial = rd();
        }
    }
}

// Returns false for a file that is absent, is not JSON or lacks a required part. These checks come
// before the first assignment to `c`, so a refused file leaves the card as it was. Smaller fields
// that are missing get defaults instead of failing the load.
bool load_locked(Card& c) {
    std::ifstream in(model_path(c));
    if(!in) return false;
    std::stringstream ss;
    ss << in.rdbuf();
    cJSON* root = cJSON_Parse(ss.str().c_str());
    if(!root) return false;
    // Valid JSON is not yet a card model: it needs the geometry, the identity, the partition table
    // and both volumes.
    const cJSON* count = cJSON_GetObjectItemCaseSensitive(root, "block_count");
    const cJSON* volumes = cJSON_GetObjectItemCaseSensitive(root, "volumes");
    bool model = cJSON_IsObject(root) && cJSON_IsNumber(count) && count->valuedouble >= 1 &&
                 count->valuedouble <= UINT32_MAX && cJSON_IsObject(cJSON_GetObjectItemCaseSensitive(root, "cid")) &&
                 cJSON_IsArray(cJSON_GetObjectItemCaseSensitive(root, "partitions")) && cJSON_IsObject(volumes);
    // Stops at the first missing volume, and does not run at all if an earlier test failed.
    for(size_t i = 0; model && i < SIM_CARD_VOLUMES; i++) {
        model = cJSON_IsObject(cJSON_GetObjectItemCaseSensitive(volumes, kVolumeNames[i]));
    }
    if(!model) {
        cJSON_Delete(root);
        return false;
    }
    c.block_count = static_cast<uint32_t>(json_number(root, "block_count", kDefaultBlocks));
    c.kind = std::string(json_string(root, "kind", "sd")) == "mmc" ? SimCardKindMmc : SimCardKindSd;
    const cJSON* cid = cJSON_GetObjectItemCaseSensitive(root, "cid");
    c.cid = {};
    c.cid.manufacturer_id = static_cast<uint8_t>(json_number(cid, "manufacturer_id", 0));
    copy_text(c.cid.oem_id, sizeof(c.cid.oem_id), json_string(cid, "oem_id", ""));
    copy_text(c.cid.product_name, sizeof(c.cid.product_name), json_string(cid, "product_name", ""));
    c.cid.product_revision_major = static_cast<uint8_t>(json_number(cid, "revision_major", 0));
    c.cid.product_revision_minor = static_cast<uint8_t>(json_number(cid, "revision_minor", 0));
    c.cid.product_serial_number = static_cast<uint32_t>(json_number(cid, "serial_number", 0));
    c.cid.manufacturing_month = static_cast<uint8_t>(json_number(cid, "month", 1));
    c.cid.manufacturing_year = static_cast<uint16_t>(json_number(cid, "year", 2000));
    std::memset(c.partitions, 0, sizeof(c.partitions));
    const cJSON* parts = cJSON_GetObjectItemCaseSensitive(root, "partitions");
    // Entries past the fourth are ignored, and those missing stay zero, which means an unused
    // partition.
    for(int i = 0; i < 4 && cJSON_IsArray(parts) && i < cJSON_GetArraySize(parts); i++) {
        const cJSON* e = cJSON_GetArrayItem(parts, i);
        c.partitions[i].start_sector = static_cast<uint32_t>(json_number(e, "start", 0));
        c.partitions[i].sector_count = static_cast<uint32_t>(json_number(e, "sectors", 0));
        c.partitions[i].system_type = static_cast<uint8_t>(json_number(e, "type", 0));
    }
    const cJSON* vols = cJSON_GetObjectItemCaseSensitive(root, "volumes");
    for(size_t i = 0; i < SIM_CARD_VOLUMES; i++) {
        const cJSON* v = cJSON_GetObjectItemCaseSensitive(vols, kVolumeNames[i]);
        // A number outside the known types becomes SimCardFsNone, so the volume counts as not
        // formatted.
        const int type = static_cast<int>(json_number(v, "fs_type", 0));
        c.volumes[i].fs_type =
            (type >= SimCardFsNone && type <= SimCardFsExFat) ? static_cast<SimCardFsType>(type) : SimCardFsNone;
        c.volumes[i].cluster_sectors = static_cast<uint16_t>(json_number(v, "cluster_sectors", 64));
        // A stored 0 is replaced as well as a missing value, so a loaded volume never reports a
        // cluster of no sectors.
        if(c.volumes[i].cluster_sectors == 0) c.volumes[i].cluster_sectors = 64;
        c.volumes[i].label = json_string(v, "label", "");
        c.volumes[i].serial = static_cast<uint32_t>(json_number(v, "serial", 0));
    }
    c.assets_stamp = json_string(root, "assets_bundle", "");
    cJSON_Delete(root);
    return true;
}

// A stamp of the built bundle: number of files, their total size and the newest change.
std::string bundle_stamp(const std::string& dir) {
    std::error_code ec;
    // No folder gives an empty stamp, which install_assets_locked takes as nothing to install.
    if(dir.empty() || !fs::is_directory(dir, ec)) return "";
    uint64_t files = 0, bytes = 0;
    int64_t newest = 0;
    for(auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
        it.increment(ec)) {
        if(!it->is_regular_file(ec)) continue;
        files++;
        bytes += it->file_size(ec);
        struct stat st {};
        if(::stat(it->path().c_str(), &st) == 0) {
            // Nanoseconds since the epoch, so two builds within the same second still differ;
            // present times, about 1.7e18, fit in 64 signed bits.
            const int64_t t = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
            if(t > newest) newest = t;
        }
    }
    // Three files of 100 bytes each give "3:300:" and the newest time. File contents are not read,
    // so a change that alters neither count, total size nor newest time goes unnoticed.
    return std::to_string(files) + ":" + std::to_string(bytes) + ":" + std::to_string(newest);
}

// Copies the folder tree `from` to `to` (which must not exist). This thread walks the tree, makes
// each folder and queues its files; copiers take the files as they come (a new card's factory
// content is some hundred small files in some tens of folders), and this thread joins them once
// the walk has ended.
void copy_tree(const fs::path& from, const fs::path& to, std::error_code& ec) {
    fs::create_directories(to, ec);
    if(ec) return;
    // Guards `files`, `walked` and `failure`, which the copiers and the walking thread share.
    std::mutex lock;
    std::condition_variable queued;
    std::deque<fs::path> files; // relative paths whose folder exists
    bool walked = false;
    std::error_code failure;
    // Keeps the first error; the copying goes on regardless. It takes the lock, so it must not be
    // called by a thread that already holds it.
    auto fail = [&](const std::error_code& e) {
        std::lock_guard<std::mutex> g(lock);
        if(!failure) failure = e;
    };
    auto copier = [&] {
        for(;;) {
            fs::path relative;
            {
                std::unique_lock<std::mutex> g(lock);
                // The condition is tested before sleeping too, so a file queued before this thread
                // began to wait is not missed.
                queued.wait(g, [&] { return !files.empty() || walked; });
                // Woken with nothing queued means the walk has ended. While files remain they are
                // taken first, so the queue is drained before a copier leaves.
                if(files.empty()) return;
                relative = std::move(files.front());
                files.pop_front();
            }
            std::error_code file_ec;
            // Runs outside the lock; otherwise the copiers would work one at a time.
            fs::copy_file(from / relative, to / relative, file_ec);
            if(file_ec) fail(file_ec);
        }
    };
    constexpr size_t kCopiers = 8;
    std::vector<std::thread> copiers;
    // Starts at 1, so seven threads are made; the calling thread becomes the eighth copier once
    // its walk is done.
    for(size_t i = 1; i < kCopiers; i++) copiers.emplace_back(copier);
    std::error_code walk_ec;
    // Folders come before what they hold
    for(auto it = fs::recursive_directory_iterator(from, walk_ec); !walk_ec && it != fs::recursive_directory_iterator();
        it.increment(walk_ec)) {
        fs::path relative = it->path().lexically_relative(from);
        std::error_code entry_ec;
        if(it->is_directory(entry_ec)) {
            // The folder is made here, before the walk reaches its contents, so no copier can
            // receive a file whose folder does not exist yet. One that is already there is
            // accepted.
            if(::mkdir((to / relative).c_str(), 0755) != 0 && errno != EEXIST)
                fail(std::error_code(errno, std::generic_category()));
        } else if(!entry_ec) {
            std::lock_guard<std::mutex> g(lock);
            files.push_back(std::move(relative));
            queued.notify_one();
        }
    }
    if(walk_ec) fail(walk_ec);
    {
        std::lock_guard<std::mutex> g(lock);
        // Set under the lock: a copier between testing its condition and falling asleep would
        // otherwise miss the final wake-up and sleep for good.
        walked = true;
    }
    queued.notify_all();
    copier();
    // The copiers use this function's locals by reference, so they must end before it returns.
    // After the joins `failure` can be read without the lock.
    for(std::thread& t : copiers) t.join();
    ec = failure;
}

// Installs (or refreshes) the asset bundle into ext/apps_assets through a temporary folder, so a
// failed copy leaves the previous assets in place. Other folders of the volume are not touched.
// Returns the installed bundle's stamp for the model (empty: nothing was installed); the model
// itself is only read, so it may be saved meanwhile.
std::string install_assets_locked(const Card& c) {
    // There are two ways in. A card without a stamp copies at once and has the stamp computed
    // alongside; a card with one compares stamps first and returns early if the bundle is
    // unchanged.
    std::error_code ec;
    // A new card gets the bundle in any case: its stamp is taken while the copy runs
    const bool fresh = c.assets_stamp.empty() && c.volumes[1].fs_type != SimCardFsNone && !c.bundle_dir.empty() &&
                       fs::is_directory(c.bundle_dir, ec);
    std::string stamp;
    std::thread stamper;
    if(fresh) {
        // This thread writes `stamp`, so nobody may read it before the join below. No return lies
        // between here and that join, as destroying a joinable std::thread ends the program.
        stamper = std::thread([&] { stamp = bundle_stamp(c.bundle_dir); });
    } else {
        stamp = bundle_stamp(c.bundle_dir);
        // An unchanged bundle ends here; the empty result tells the caller to keep the stamp it
        // has.
        if(stamp.empty() || stamp == c.assets_stamp) return "";
        if(c.volumes[1].fs_type == SimCardFsNone) return "";
    }
    const fs::path target = fs::path(c.volume_dirs[1]) / "apps_assets";
    const fs::path staging = fs::path(c.volume_dirs[1]) / ".apps_assets.new";
    const fs::path old = fs::path(c.volume_dirs[1]) / ".apps_assets.old";
    // Removes what an interrupted run left behind; copy_tree needs a target that does not exist.
    fs::remove_all(staging, ec);
    fs::remove_all(old, ec);
    copy_tree(c.bundle_dir, staging, ec);
    if(stamper.joinable()) stamper.join();
    if(stamp.empty()) {
        // An empty bundle installs nothing
        fs::remove_all(staging, ec);
        return "";
    }
    if(ec) {
        std::fprintf(stderr, "card: asset bundle install failed: %s\n", ec.message().c_str());
        fs::remove_all(staging, ec);
        return "";
    }
    // The temporary folders lie beside the target, so the exchange is made of renames and copies
    // no data. The assets in use are moved only after the copy has succeeded.
    if(fs::exists(target, ec)) fs::rename(target, old, ec);
    fs::rename(staging, target, ec);
    if(ec) {
        std::fprintf(stderr, "card: asset bundle install failed: %s\n", ec.message().c_str());
        return "";
    }
    // The previous assets go last, once the new ones are in place.
    fs::remove_all(old, ec);
    return stamp;
}

// The factory files of the backup volume (the battery calibration, ...), copied once onto a new
// card. Files already there are kept.
void install_backup_files_locked(Card& c) {
    // Trouble here is reported on stderr only and does not keep the card from opening.
    std::error_code ec;
    if(c.backup_bundle_dir.empty() || !fs::is_directory(c.backup_bundle_dir, ec)) return;
    if(c.volumes[0].fs_type == SimCardFsNone) return;
    fs::copy(c.backup_bundle_dir, c.volume_dirs[0], fs::copy_options::recursive | fs::copy_options::skip_existing, ec);
    if(ec) std::fprintf(stderr, "card: factory files of /bkp not installed: %s\n", ec.message().c_str());
}

// Holds raw sectors at their own offsets, apart from block 0, which is made from the model.
std::string blocks_image(const Card& c) {
    return c.card_dir + "/blocks.img";
}

// Builds block 0 from the partition list. The table starts at byte 446 with four entries of 16
// bytes, ending right before the signature at 510. In an entry the type is at 4, and start and
// length are little-endian at 8 and 12: a start of 63 becomes 3F 00 00 00.
void make_mbr(const Card& c, uint8_t* sector) {
    std::memset(sector, 0, SIM_CARD_BLOCK_SIZE);
    for(size_t i = 0; i < 4; i++) {
        uint8_t* e = sector + 446 + 16 * i;
        const SimCardPartition& p = c.partitions[i];
        // An unused entry stays all zero, without the CHS marks.
        if(p.sector_count == 0) continue;
        e[4] = p.system_type;
        for(int b = 0; b < 4; b++) {
            e[8 + b] = static_cast<uint8_t>(p.start_sector >> (8 * b));
            e[12 + b] = static_cast<uint8_t>(p.sector_count >> (8 * b));
        }
        // CHS fields are not used by anyone here; mark them as "beyond CHS".
        e[1] = e[5] = 0xFE;
        e[2] = e[3] = e[6] = e[7] = 0xFF;
    }
    sector[510] = 0x55;
    sector[511] = 0xAA;
}

// The reverse of make_mbr. A sector without the signature clears the table, as on a wiped card.
// Only type, start and length are taken over, so boot code or CHS values written to block 0 do not
// come back when it is read.
void parse_mbr(Card& c, const uint8_t* sector) {
    if(sector[510] != 0x55 || sector[511] != 0xAA) {
        std::memset(c.partitions, 0, sizeof(c.partitions));
        return;
    }
    for(size_t i = 0; i < 4; i++) {
        const uint8_t* e = sector + 446 + 16 * i;
        SimCardPartition& p = c.partitions[i];
        p.system_type = e[4];
        // Cleared first because the loop ORs the bytes in.
        p.start_sector = p.sector_count = 0;
        for(int b = 0; b < 4; b++) {
            p.start_sector |= static_cast<uint32_t>(e[8 + b]) << (8 * b);
            p.sector_count |= static_cast<uint32_t>(e[12 + b]) << (8 * b);
        }
    }
}

} // namespace

extern "C" {

// Places up to four partitions on cylinder boundaries. With 15523840 blocks the heads go 16, 32,
// 64, 128, 255, so a cylinder is 63 * 255 = 16065 sectors. A request for 524288 sectors becomes 32
// cylinders: it ends at 514080, starts at 63 and holds 514017. The 14999552 after it become 933
// cylinders, or 14988645 sectors. On false `out` may be partly filled and must not be used.
bool sim_card_layout_partitions(uint32_t block_count, const uint32_t sizes[4], SimCardPartition out[4]) {
    std::memset(out, 0, sizeof(SimCardPartition) * 4);
    // Doubled, up to 255, until the card has at most 1024 cylinders or the limit is reached.
    uint32_t heads = 16;
    while(heads < 255 && block_count / (63u * heads) > 1024u) heads = heads * 2 > 255 ? 255 : heads * 2;
    const uint64_t cylinder = 63ull * heads;
    // The tail of the card that does not fill a cylinder is left unused: here 966 cylinders, or
    // 15518790 sectors.
    const uint64_t end_limit = (block_count / cylinder) * cylinder;
    uint64_t next = 0; // start of the next partition's first cylinder
    for(size_t i = 0; i < 4; i++) {
        // The first zero ends the list, so sizes after it are ignored.
        if(sizes[i] == 0) break;
        const uint64_t cylinders = sizes[i] / cylinder;
        // A request smaller than one cylinder would round down to nothing and is refused.
        if(cylinders == 0) return false;
        uint64_t start = next;
        uint64_t end = next + cylinders * cylinder;
        if(end > end_limit) return false; // does not fit on the card
        // Only the start moves. The end stays on its cylinder boundary, so the first partition is
        // 63 sectors shorter than its cylinders.
        if(i == 0) start = 63; // the first track holds the MBR
        if(end <= start || end - start > UINT32_MAX) return false;
        out[i].start_sector = static_cast<uint32_t>(start);
        out[i].sector_count = static_cast<uint32_t>(end - start);
        out[i].system_type = 0x07;
        next = end;
    }
    return out[0].sector_count != 0;
}

// Loads the card of a device folder or makes a new one, then brings the assets up to date. The
// lock is held throughout, so other calls on the card wait until the opening has ended, and `open`
// turns true only as the last step. Calling it again rereads the model.
bool sim_card_open(const char* device_dir) {
    Card& c = card();
    std::lock_guard<std::mutex> guard(c.lock);
    c.open = false;
    c.device_dir = device_dir;
    c.card_dir = c.device_dir + "/card";
    std::error_code ec;
    for(size_t i = 0; i < SIM_CARD_VOLUMES; i++) {
        c.volume_dirs[i] = c.card_dir + "/" + kVolumeNames[i];
        fs::create_directories(c.volume_dirs[i], ec);
        if(ec) return false;
    }
    std::thread saving;
    // Written by the saving thread and read only after its join.
    bool saved = true;
    if(!load_locked(c)) {
        if(fs::exists(fs::symlink_status(model_path(c), ec))) {
            // Unreadable model: keep it aside, then make a fresh one.
            sim_board_keep_aside(model_path(c).c_str());
        }
        factory_card(c);
        // The new model and the backup volume's factory files are written while the assets copy
        // (the copy of a new card's content is the longest step of its first start)
        saving = std::thread([&c, &saved] {
            saved = save_locked(c);
            // The factory files follow only a saved model; without one the opening fails anyway.
            if(saved) install_backup_files_locked(c);
        });
    }
    const std::string installed = install_assets_locked(c);
    // Until this join both threads only read the card's fields. The new stamp is therefore stored
    // afterwards, not inside install_assets_locked.
    if(saving.joinable()) saving.join();
    if(!saved) return false;
    if(!installed.empty()) {
        c.assets_stamp = installed;
        // Records the stamp in a second save. If that fails the card still opens, and the next
        // start sees the old stamp and installs the bundle again.
        save_locked(c);
    }
    c.open = true;
    return true;
}

namespace {
// Guards the thread object, not the card. wait_for_early_opening holds it while joining, so the
// opening thread must never take it, or both would wait for each other.
std::mutex g_early_lock;
// Never destroyed: a program that ends without power-off must not end with a joinable thread
std::thread& g_early_opening = *new std::thread();

// Can be called repeatedly: after the first join the thread is no longer joinable and later calls
// return at once. A second caller arriving during the join waits on the mutex.
void wait_for_early_opening() {
    std::lock_guard<std::mutex> g(g_early_lock);
    if(g_early_opening.joinable()) g_early_opening.join();
}
} // namespace

// Starts opening the card in the background and returns without waiting. Whether it worked is not
// reported here; sim_card_ensure_open finds out and tries again if needed.
void sim_card_open_early(void) {
    std::lock_guard<std::mutex> g(g_early_lock);
    // A thread still joinable has been started but not yet waited for, so a second opening is not
    // begun.
    if(g_early_opening.joinable() || !sim_board_is_open()) return;
    // Copied into a string and captured by value, because the thread outlives this call.
    const std::string dir = sim_board_device_dir();
    g_early_opening = std::thread([dir] {
        pthread_setname_np(pthread_self(), "SimCardOpen");
        sim_card_open(dir.c_str());
    });
    // A reset or power-off lets a new card's factory content arrive whole (the next start would copy
    // it again)
    sim_board_set_settle_hook(SimBoardSettleCard, [] { wait_for_early_opening(); });
}

// Waits for an early opening first, so the same card is not opened twice, and opens it here only
// if that did not happen or failed.
bool sim_card_ensure_open(void) {
    wait_for_early_opening();
    if(sim_card_is_open()) return true;
    if(!sim_board_is_open()) return false;
    return sim_card_open(sim_board_device_dir());
}

// Nothing needs writing: changes to the model are saved as they are made. The bundle folders and
// new-card settings stay for the next opening.
void sim_card_close(void) {
    Card& c = card();
    std::lock_guard<std::mutex> guard(c.lock);
    c.open = false;
    c.faults = 0;
}

bool sim_card_is_open(void) {
    Card& c = card();
    std::lock_guard<std::mutex> guard(c.lock);
    return c.open;
}

// Call it before the card is first opened; a card that already has a valid model keeps its own
// size. 0 brings back the default.
void sim_card_set_new_card_blocks(uint32_t block_count) {
    Card& c = card();
    std::lock_guard<std::mutex> guard(c.lock);
    c.new_card_blocks = block_count;
}

// Null is taken as no bundle. The folder is looked at when the card is opened, so a change while
// it is open waits until then.
void sim_card_set_assets_bundle_dir(const char* dir) {
    Card& c = card();
    std::lock_guard<std::mutex> guard(c.lock);
    c.bundle_dir = dir ? dir : "";
}

void sim_card_set_backup_bundle_dir(const char* dir) {
    Card& c = card();
    std::lock_guard<std::mutex> guard(c.lock);
    c.backup_bundle_dir = dir ? dir : "";
}

uint32_t sim_card_block_count(void) {
    Card& c = card();
    std::lock_guard<std::mutex> guard(c.lock);
    return c.block_count;
}

void sim_card_get_cid(SimCardCid* cid) {
    Card& c = card();
    std::lock_guard<std::mutex> guard(c.lock);
    *cid = c.cid;
}

SimCardKind sim_card_kind(void) {
    Card& c = card();
    std::lock_guard<std::mutex> guard(c.lock);
    return c.kind;
}

void sim_card_set_new_card_kind(SimCardKind kind) {
    Card& c = card();
    std::lock_guard<std::mutex> guard(c.lock);
    c.new_card_kind = kind;
}

// Empty while the card is closed. The text belongs to the card and stays valid until the next
// opening assigns the folders anew.
const char* sim_card_volume_dir(uint8_t volume) {
    Card& c = card();
    std::lock_guard<std::mutex> guard(c.lock);
    if(!c.open || volume >= SIM_CARD_VOLUMES) return "";
    return c.volume_dirs[volume].c_str();
}

// Unlike sim_card_volume_dir this does not ask whether the card is open.
const char* sim_card_dir(void) {
    Card& c = card();
    std::lock_guard<std::mutex> guard(c.lock);
    return c.card_dir.c_str();
}

SimCardPartition sim_card_get_partition(uint8_t index) {
    Card& c = card();
    std::lock_guard<std::mutex> guard(c.lock);
    // An index past the table gives an all-zero entry, the same as an unused partition.
    return index < 4 ? c.partitions[index] : SimCardPartition{};
}

// `partitions` must hold four entries. Only the table changes; the volumes' file system details
// stay as they are.
void sim_card_set_partitions(const SimCardPartition partitions[4]) {
    Card& c = card();
    std::lock_guard<std::mutex> guard(c.lock);
    std::memcpy(c.partitions, partitions, sizeof(c.partitions));
    save_locked(c);
}

SimCardFsType sim_card_volume_fs_type(uint8_t volume) {
    Card& c = card();
    std::lock_guard<std::mutex> guard(c.lock);
    return volume < SIM_CARD_VOLUMES ? c.volumes[volume].fs_type : SimCardFsNone;
}

uint16_t sim_card_volume_cluster_sectors(uint8_t volume) {
    Card& c = card();
    std::lock_guard<std::mutex> guard(c.lock);
    return volume < SIM_CARD_VOLUMES ? c.volumes[volume].cluster_sectors : 0;
}

// The pointer leads into the card's own string, so copy the text if the label may be changed or
// the card reopened meanwhile.
const char* sim_card_volume_label(uint8_t volume) {
    Card& c = card();
    std::lock_guard<std::mutex> guard(c.lock);
    return volume < SIM_CARD_VOLUMES ? c.volumes[volume].label.c_str() : "";
}

uint32_t sim_card_volume_serial(uint8_t volume) {
    Card& c = card();
    std::lock_guard<std::mutex> guard(c.lock);
    return volume < SIM_CARD_VOLUMES ? c.volumes[volume].serial : 0;
}

// `label` must not be null, since it is assigned to a std::string.
void sim_card_volume_set_label(uint8_t volume, const char* label) {
    Card& c = card();
    std::lock_guard<std::mutex> guard(c.lock);
    if(volume >= SIM_CARD_VOLUMES) return;
    c.volumes[volume].label = label;
    save_locked(c);
}

// Records a fresh format: a new random serial and no label. Host files are not removed here.
void sim_card_volume_set_fs(uint8_t volume, SimCardFsType type, uint16_t cluster_sectors) {
    Card& c = card();
    std::lock_guard<std::mutex> guard(c.lock);
    if(volume >= SIM_CARD_VOLUMES) return;
    c.volumes[volume].fs_type = type;
    c.volumes[volume].cluster_sectors = cluster_sectors ? cluster_sectors : 64;
    c.volumes[volume].label.clear();
    c.volumes[volume].serial = std::random_device{}();
    // The format takes the assets' record with it, so the next opening installs the bundle again
    // even if it has not changed.
    if(volume == 1) c.assets_stamp.clear();
    save_locked(c);
}

void sim_card_set_faults(uint32_t faults) {
    Card& c = card();
    std::lock_guard<std::mutex> guard(c.lock);
    // Replaces the whole mask; to add a fault, pass the present ones along with it.
    c.faults = faults;
}

uint32_t sim_card_get_faults(void) {
    Card& c = card();
    std::lock_guard<std::mutex> guard(c.lock);
    return c.faults;
}

bool sim_card_read_blocks(uint8_t* data, uint32_t address, uint32_t count) {
    Card& c = card();
    std::lock_guard<std::mutex> guard(c.lock);
    if(!c.open || (c.faults & SimCardFaultDead)) return false;
    // Added in 64 bits, because address 0xFFFFFFFF with count 2 would wrap to 1 in 32 bits and
    // pass the test.
    if(static_cast<uint64_t>(address) + count > c.block_count) return false;
    // May fail because no sector has been written yet. That is no error: the blocks then read as
    // zeros.
    const int fd = ::open(blocks_image(c).c_str(), O_RDONLY | O_CLOEXEC);
    for(uint32_t i = 0; i < count; i++) {
        uint8_t* sector = data + static_cast<size_t>(i) * SIM_CARD_BLOCK_SIZE;
        const uint64_t block = static_cast<uint64_t>(address) + i;
        if(block == 0) {
            make_mbr(c, sector);
            continue;
        }
        // Zeroed first because pread delivers few or no bytes past the end of the image, and
        // unwritten sectors must read as zeros.
        std::memset(sector, 0, SIM_CARD_BLOCK_SIZE);
        if(fd >= 0) {
            const ssize_t n = ::pread(fd, sector, SIM_CARD_BLOCK_SIZE, static_cast<off_t>(block * SIM_CARD_BLOCK_SIZE));
            if(n < 0) {
                ::close(fd);
                return false;
            }
        }
    }
    if(fd >= 0) ::close(fd);
    return true;
}

// Blocks go to the image at their own offsets, so gaps between them can stay holes in the file. On
// a failure the blocks before it remain written.
bool sim_card_write_blocks(const uint8_t* data, uint32_t address, uint32_t count) {
    Card& c = card();
    std::lock_guard<std::mutex> guard(c.lock);
    // SimCardFaultWriteFail stops writes only, so reads still work; SimCardFaultDead stops both.
    if(!c.open || (c.faults & (SimCardFaultDead | SimCardFaultWriteFail))) return false;
    if(static_cast<uint64_t>(address) + count > c.block_count) return false;
    const int fd = ::open(blocks_image(c).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if(fd < 0) return false;
    bool ok = true;
    for(uint32_t i = 0; i < count && ok; i++) {
        const uint8_t* sector = data + static_cast<size_t>(i) * SIM_CARD_BLOCK_SIZE;
        const uint64_t block = static_cast<uint64_t>(address) + i;
        if(block == 0) {
            // Writing block 0 repartitions the card: the table goes into the model and is saved,
            // and nothing reaches the image.
            parse_mbr(c, sector);
            ok = save_locked(c);
            continue;
        }
        // A short write counts as a failure and ends the loop.
        ok = ::pwrite(fd, sector, SIM_CARD_BLOCK_SIZE, static_cast<off_t>(block * SIM_CARD_BLOCK_SIZE)) ==
             static_cast<ssize_t>(SIM_CARD_BLOCK_SIZE);
    }
    ::close(fd);
    return ok;
}

} // extern "C"
