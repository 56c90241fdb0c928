// The board model's update stage: applies a prepared bundle and resets into a normal start.
#include "sim_update_stage.h"

#include "sim_board.h"
#include "sim_internal.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <unistd.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Guards the three variables below. It is not recursive, so code holding it must not call back
// into the extern "C" functions here that take it.
std::mutex g_lock;
std::vector<uint8_t> g_sram;
std::string g_flash_version;
bool g_flash_version_read = false;

// A file that is missing or cannot be opened gives an empty string, not an error. run_stage relies
// on this: empty text does not parse as JSON, so the update counts as absent.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// "/ext/..." and "/bkp/..." of the card, on the host.
fs::path host_path(const std::string& device_path) {
    const fs::path card = fs::path(sim_board_device_dir()) / "card";
    for(const char* volume : {"/ext", "/bkp"}) {
        const size_t n = std::strlen(volume);
        if(device_path.compare(0, n, volume) == 0 && (device_path.size() == n || device_path[n] == '/')) {
            // Skips the slash as well, since appending an absolute path with the / operator would
            // discard the card folder. The min covers a bare "/ext", where n + 1 would lie past
            // the end and substr would throw.
            return card / (volume + 1) / device_path.substr(std::min(device_path.size(), n + 1));
        }
    }
    return {};
}

// Compares whole segments, so "a/../b" is refused but "a/..b" passes. Empty and absolute names are
// refused too.
bool safe_name(const std::string& name) {
    if(name.empty() || name[0] == '/') return false;
    std::stringstream ss(name);
    std::string seg;
    while(std::getline(ss, seg, '/')) {
        if(seg == "..") return false;
    }
    return true;
}

// A plain ustar archive: folders and regular files only.
bool unpack_tar(const fs::path& archive, const fs::path& destination) {
    const std::string data = read_file(archive);
    size_t at = 0;
    while(at + 512 <= data.size()) {
        const char* h = data.data() + at;
        // A header whose name starts with a zero byte is taken as the end of the archive.
        if(h[0] == '\0') return true;
        // A name that fills all 100 bytes has no terminator, hence the bounded length.
        std::string name(h, strnlen(h, 100));
        // Longer paths are split in ustar: the prefix field holds the leading folders and is
        // joined back in front with a slash.
        if(std::memcmp(h + 257, "ustar", 5) == 0 && h[345] != '\0') {
            name = std::string(h + 345, strnlen(h + 345, 155)) + "/" + name;
        }
        // The size is octal text; copying the 12 bytes into a string guarantees a terminator for
        // strtoull.
        const size_t size = std::strtoull(std::string(h + 124, 12).c_str(), nullptr, 8);
        const char type = h[156];
        at += 512;
        if(!safe_name(name) || at + size > data.size()) return false;
        std::error_code ec;
        if(type == '5') {
            fs::create_directories(destination / name, ec);
        } else if(type == '0' || type == '\0') {
            // The archive may list a file without a preceding entry for its folder.
            fs::create_directories((destination / name).parent_path(), ec);
            std::ofstream(destination / name, std::ios::binary).write(data.data() + at, static_cast<std::streamsize>(size));
        } else {
            return false;
        }
        // Contents are padded to whole 512-byte blocks: size field 1750 octal is 1000 bytes, so
        // the position moves on by 1024.
        at += (size + 511) / 512 * 512;
    }
    return true;
}

// Only a JSON true counts; a missing key, 1 or "true" leaves the step out.
bool session_flag(const cJSON* session, const char* key) {
    return cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(session, key));
}

// Manifest entries are relative to the manifest's folder. A missing, non-string or empty entry
// gives an empty string, which callers treat as nothing to install.
std::string manifest_path_of(const cJSON* manifest, const char* key, const std::string& folder) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(manifest, key);
    if(!cJSON_IsString(item) || !item->valuestring || !item->valuestring[0]) return {};
    return folder + "/" + item->valuestring;
}

void log_line(const std::string& text) {
    const std::string line = "stage: " + text + "\n";
    // Written straight to standard error, so no text waits in a stdio buffer when the reset comes.
    ssize_t ignored = write(2, line.data(), line.size());
    (void)ignored;
}

void install_firmware(const fs::path& image) {
    const std::string data = read_file(image);
    const size_t magic = std::strlen(SIM_FIRMWARE_IMAGE_MAGIC);
    if(data.compare(0, magic, SIM_FIRMWARE_IMAGE_MAGIC) != 0) {
        log_line("main image without a version line, flash left alone");
        return;
    }
    const size_t end = data.find('\n');
    // The version is the text between the magic and the first newline, or the whole remainder if
    // there is no newline. The magic line itself stays in flash.bin.
    const std::string version = data.substr(magic, end == std::string::npos ? std::string::npos : end - magic);
    const fs::path dir = sim_board_device_dir();
    sim::write_file_atomic((dir / "flash.bin").string(), data.data(), data.size());
    sim::write_file_atomic((dir / "flash_version.txt").string(), version.data(), version.size());
    log_line("main firmware " + version + " written to flash");
}

// The co-processor's images are sent by the firmware after the reset, through the boot loader's
// dialogue: the stage leaves their paths in "/ext/.update_coprocessor.json" (a path only for an
// image the session asks for), or no file at all when there is nothing to send.
void leave_coprocessor_images(const cJSON* manifest, const cJSON* session, const std::string& folder) {
    const fs::path pending = host_path(SIM_UPDATE_COPROCESSOR_PATH);
    std::error_code ec;
    // Removed first, so a list left by an earlier update is not sent again when this session asks
    // for no image.
    fs::remove(pending, ec);
    cJSON* out = cJSON_CreateObject();
    bool any = false;
    const struct {
        const char* manifest_key;
        const char* session_key;
    } images[] = {{"updater_sil_radio_fw", "do_update_917_radio_stack"}, {"updater_sil_fw", "do_update_917_firmware"}};
    for(const auto& image : images) {
        const std::string path = manifest_path_of(manifest, image.manifest_key, folder);
        if(path.empty() || !session_flag(session, image.session_key)) continue;
        cJSON_AddStringToObject(out, image.manifest_key, path.c_str());
        any = true;
    }
    if(any) {
        char* text = cJSON_PrintUnformatted(out);
        const std::string body = text ? text : "";
        cJSON_free(text);
        log_line(sim::write_file_atomic(pending.string(), body.data(), body.size())
                     ? "co-processor images left for the firmware"
                     : "co-processor images could not be recorded");
    }
    cJSON_Delete(out);
}

// The stage program: what a real stage does with the bundle, done on the host's files.
[[noreturn]] void run_stage() {
    const std::string pointer = read_file(host_path("/ext/.sys_update.txt"));
    const fs::path manifest_file = host_path(pointer);
    cJSON* manifest = manifest_file.empty() ? nullptr : cJSON_Parse(read_file(manifest_file).c_str());
    cJSON* session = cJSON_Parse(read_file(host_path("/ext/.update_session.json")).c_str());
    if(manifest && session) {
        // A parsed manifest implies that the pointer began with a volume, so a slash is always
        // found: "/ext/up/m.json" gives "/ext/up".
        const std::string folder = pointer.substr(0, pointer.rfind('/'));
        const std::string dfu = manifest_path_of(manifest, "updater_dfu", folder);
        if(session_flag(session, "do_update_u5_firmware") && !dfu.empty()) install_firmware(host_path(dfu));
        const std::string resources = manifest_path_of(manifest, "updater_resources", folder);
        if(session_flag(session, "do_update_resources") && !resources.empty()) {
            log_line(unpack_tar(host_path(resources), host_path("/ext")) ? "resources installed"
                                                                         : "resources archive refused");
        }
        leave_coprocessor_images(manifest, session, folder);
    } else {
        log_line("no usable manifest or session, nothing installed");
    }
    cJSON_Delete(manifest);
    cJSON_Delete(session);
    std::error_code ec;
    // Both files go even when nothing was installed, otherwise the next start would find the same
    // request again.
    fs::remove(host_path("/ext/.sys_update.txt"), ec);
    fs::remove(host_path("/ext/.update_session.json"), ec);
    sim_board_reset();
}

} // namespace

extern "C" void sim_board_sram_load(const void* image, size_t size) {
    std::lock_guard<std::mutex> g(g_lock);
    const auto* bytes = static_cast<const uint8_t*>(image);
    // Keeps a copy that replaces the previous image entirely, so the caller's buffer need not
    // outlive the call.
    g_sram.assign(bytes, bytes + size);
}

extern "C" const char* sim_board_flash_image_version(void) {
    std::lock_guard<std::mutex> g(g_lock);
    // Read once and never assigned again, so the returned pointer stays valid after the lock is
    // released. Without a version file the result is an empty string.
    if(!g_flash_version_read) {
        g_flash_version = read_file(fs::path(sim_board_device_dir()) / "flash_version.txt");
        g_flash_version_read = true;
    }
    return g_flash_version.c_str();
}

// Called by the branch to SRAM: runs the stage when SRAM holds one of ours.
bool sim_board_run_sram_image(void) {
    {
        std::lock_guard<std::mutex> g(g_lock);
        const size_t n = std::strlen(SIM_UPDATE_STAGE_MAGIC);
        if(g_sram.size() < n || std::memcmp(g_sram.data(), SIM_UPDATE_STAGE_MAGIC, n) != 0) return false;
    }
    run_stage();
}
