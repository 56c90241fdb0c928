// The console commands "storage" and "tar": file access for shell users and for host programs that
// move files through the shell (the chunked read/write handshake).
#include "cli_main_commands.h"

#include "storage_toolbox_fs.h"

#include <cli/args.h>
#include <core/check.h>
#include <core/kernel.h>
#include <core/memmgr.h>
#include <core/record.h>
#include <orvo_hal_nvm.h>
#include <power.h>
#include <storage.h>
#include <storage_record.h>
#include <toolbox/digest_calc.h>
#include <toolbox/strint.h>
#include <toolbox/tar/tar_archive.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <print/firmware_stdio.h>

namespace {

/** Largest block of "read_chunks": one buffer of this size is allocated per transfer. */
constexpr unsigned long kReadChunksMaxBlock = 65536;
constexpr size_t kWriteChunkPiece = 1024;
constexpr size_t kWriteBuffer = 512;
constexpr size_t kReadPiece = 128;

/** A file handle that is closed and freed on every path. */
class FileHandle {
public:
    explicit FileHandle(Storage* storage) : file_(storage_file_alloc(storage)) {}
    ~FileHandle() {
        storage_file_free(file_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    File* get() const {
        return file_;
    }

private:
    File* file_;
};

void print_error(FS_Error error) {
    printf("Storage error: %s\r\n", storage_error_get_desc(error));
}

void send_bytes(const char* data, size_t size) {
    for(size_t i = 0; i < size; i++) putchar(data[i]);
}

// ---- storage subcommands ------------------------------------------------------------------------

typedef void (*StorageCliImpl)(PipeSide* pipe, OrvoString* path, OrvoString* args);

struct StorageCliCommand {
    const char* command;
    const char* help;
    StorageCliImpl impl;
    bool (*is_visible)(void);
};

bool always(void) {
    return true;
}

bool debug_only(void) {
    return orvo_hal_nvm_is_flag_set(OrvoHalNvmFlagDebug);
}

void storage_cli_print_usage(void);

void storage_cli_list_dir(Storage* storage, const char* path) {
    FileHandle dir(storage);
    if(!storage_dir_open(dir.get(), path)) {
        print_error(storage_file_get_error(dir.get()));
        return;
    }
    FileInfo info;
    char name[255];
    bool any = false;
    while(storage_dir_read(dir.get(), &info, name, sizeof(name))) {
        any = true;
        if(file_info_is_dir(&info)) {
            printf("\t[D] %s\r\n", name);
        } else {
            printf("\t[F] %s %lub\r\n", name, (unsigned long)info.size);
        }
    }
    if(!any) puts("\tEmpty\r");
    storage_dir_close(dir.get());
}

void storage_cli_list(PipeSide* pipe, OrvoString* path, OrvoString* args) {
    (void)pipe;
    (void)args;
    if(orvo_string_equal_str(path, "/")) {
        puts("\t[D] bkp\r");
        puts("\t[D] ext\r");
        return;
    }
    StorageRecord storage;
    storage_cli_list_dir(storage.get(), orvo_string_get_cstr(path));
}

/** Prints every entry below `path` with its full path; false when the directory cannot be opened. */
bool storage_cli_walk(Storage* storage, const std::string& path, bool* any) {
    FileHandle dir(storage);
    if(!storage_dir_open(dir.get(), path.c_str())) return false;
    FileInfo info;
    char name[255];
    std::vector<std::string> subdirs;
    std::vector<std::pair<std::string, FileInfo>> entries;
    while(storage_dir_read(dir.get(), &info, name, sizeof(name))) {
        entries.emplace_back(path + "/" + name, info);
    }
    storage_dir_close(dir.get());
    for(const auto& [full, entry] : entries) {
        *any = true;
        if(file_info_is_dir(&entry)) {
            printf("\t[D] %s\r\n", full.c_str());
            storage_cli_walk(storage, full, any);
        } else {
            printf("\t[F] %s %lub\r\n", full.c_str(), (unsigned long)entry.size);
        }
    }
    return true;
}

void storage_cli_tree_one(Storage* storage, const char* path) {
    bool any = false;
    std::string root = path;
    while(root.size() > 1 && root.back() == '/') root.pop_back();
    if(!storage_cli_walk(storage, root, &any)) {
        FileInfo info;
        FS_Error error = storage_common_stat(storage, root.c_str(), &info);
        print_error(error == FSE_OK ? static_cast<FS_Error>(FSE_INVALID_PARAMETER) : error);
        return;
    }
    if(!any) puts("\tEmpty\r");
}

void storage_cli_tree(PipeSide* pipe, OrvoString* path, OrvoString* args) {
    (void)pipe;
    (void)args;
    StorageRecord storage;
    if(orvo_string_equal_str(path, "/")) {
        puts("\t[D] bkp\r");
        storage_cli_tree_one(storage.get(), STORAGE_BKP_PATH_PREFIX);
        puts("\t[D] ext\r");
        storage_cli_tree_one(storage.get(), STORAGE_EXT_PATH_PREFIX);
        return;
    }
    storage_cli_tree_one(storage.get(), orvo_string_get_cstr(path));
}

void storage_cli_stat(PipeSide* pipe, OrvoString* path, OrvoString* args) {
    (void)pipe;
    (void)args;
    if(orvo_string_equal_str(path, "/")) {
        puts("Storage\r");
        return;
    }
    StorageRecord storage;
    const char* p = orvo_string_get_cstr(path);
    if(orvo_string_equal_str(path, STORAGE_EXT_PATH_PREFIX) || orvo_string_equal_str(path, STORAGE_BKP_PATH_PREFIX)) {
        uint64_t total = 0, free_space = 0;
        bool read_only = false;
        FS_Error error = storage_common_fs_info(storage.get(), p, &total, &free_space, &read_only);
        if(error != FSE_OK) {
            print_error(error);
            return;
        }
        printf("Storage%s, %luKiB total, %luKiB free\r\n", read_only ? ", read-only" : "",
               (unsigned long)(total / 1024), (unsigned long)(free_space / 1024));
        return;
    }
    FileInfo info;
    FS_Error error = storage_common_stat(storage.get(), p, &info);
    if(error != FSE_OK) {
        print_error(error);
    } else if(file_info_is_dir(&info)) {
        puts("Directory\r");
    } else {
        printf("File, size: %lub\r\n", (unsigned long)info.size);
    }
}

void storage_cli_info(PipeSide* pipe, OrvoString* path, OrvoString* args) {
    (void)pipe;
    (void)args;
    StorageRecord storage;
    SDInfo info{};
    FS_Error error = storage_sd_info(storage.get(), orvo_string_get_cstr(path), &info);
    if(error != FSE_OK) {
        print_error(error);
        return;
    }
    char oem[4] = {info.oem_id[0], info.oem_id[1], info.oem_id[2], 0};
    char product[7] = {0};
    std::memcpy(product, info.product_name, sizeof(info.product_name));
    printf(
        "Label: %s\r\nType: %s\r\nTotal: %luKiB\r\nFree: %luKiB\r\nUsed: %luKiB\r\nID: %02x%s %s v%i.%i\r\nSN: %04lx "
        "%02i/%i\r\n",
        info.label, sd_api_get_fs_type_text(info.fs_type), (unsigned long)info.kb_total, (unsigned long)info.kb_free,
        (unsigned long)(info.kb_total - info.kb_free), info.manufacturer_id, oem, product, info.product_revision_major,
        info.product_revision_minor, (unsigned long)info.product_serial_number, info.manufacturing_month,
        info.manufacturing_year);
}

void storage_cli_read(PipeSide* pipe, OrvoString* path, OrvoString* args) {
    (void)args;
    StorageRecord storage;
    FileHandle file(storage.get());
    if(!storage_file_open(file.get(), orvo_string_get_cstr(path), FSAM_READ, FSOM_OPEN_EXISTING)) {
        print_error(storage_file_get_error(file.get()));
        return;
    }
    printf("Size: %lu\r\n", (unsigned long)storage_file_size(file.get()));
    char buffer[kReadPiece];
    while(size_t n = storage_file_read(file.get(), buffer, sizeof(buffer))) {
        send_bytes(buffer, n);
        // Output nobody can receive any more ends the command, and so does Ctrl+C.
        if(n < sizeof(buffer) || cli_is_pipe_broken_or_is_etx_next_char(pipe)) break;
    }
    printf("\r\n");
    storage_file_close(file.get());
}

void storage_cli_write(PipeSide* pipe, OrvoString* path, OrvoString* args) {
    (void)args;
    StorageRecord storage;
    FileHandle file(storage.get());
    if(!storage_file_open(file.get(), orvo_string_get_cstr(path), FSAM_WRITE, FSOM_OPEN_APPEND)) {
        print_error(storage_file_get_error(file.get()));
        return;
    }
    puts("Just write your text data. New line by Ctrl+Enter, exit by Ctrl+C.\r");
    fflush(stdout);
    std::vector<char> buffer;
    buffer.reserve(kWriteBuffer);
    auto flush_buffer = [&]() {
        if(buffer.empty()) return true;
        size_t written = storage_file_write(file.get(), buffer.data(), buffer.size());
        bool ok = written == buffer.size();
        buffer.clear();
        if(!ok) print_error(storage_file_get_error(file.get()));
        return ok;
    };
    char c = 0;
    while(true) {
        if(pipe_receive(pipe, &c, 1) != 1) {
            flush_buffer();
            break;
        }
        if(c == 3) {
            flush_buffer();
            break;
        }
        putchar(c);
        fflush(stdout);
        buffer.push_back(c);
        if(buffer.size() == kWriteBuffer && !flush_buffer()) break;
    }
    printf("\r\n");
    storage_file_close(file.get());
}

void storage_cli_read_chunks(PipeSide* pipe, OrvoString* path, OrvoString* args) {
    unsigned long block = 0;
    char tail = 0;
    if(std::sscanf(orvo_string_get_cstr(args), "%lu%c", &block, &tail) != 1 || block > kReadChunksMaxBlock) {
        storage_cli_print_usage();
        return;
    }
    StorageRecord storage;
    FileHandle file(storage.get());
    if(!storage_file_open(file.get(), orvo_string_get_cstr(path), FSAM_READ, FSOM_OPEN_EXISTING)) {
        print_error(storage_file_get_error(file.get()));
        return;
    }
    uint64_t remaining = storage_file_size(file.get());
    printf("Size: %llu\r\n", (unsigned long long)remaining);
    if(block == 0) {
        printf("\r\n");
        storage_file_close(file.get());
        return;
    }
    std::vector<char> buffer(block);
    while(remaining > 0) {
        puts("\r\nReady?\r");
        fflush(stdout);
        char c = 0;
        // Any byte asks for the next block; Ctrl+C ends the transfer.
        if(pipe_receive(pipe, &c, 1) != 1 || c == 3) break;
        size_t n = storage_file_read(file.get(), buffer.data(), block);
        send_bytes(buffer.data(), n);
        if(n == 0) break;
        remaining -= n;
    }
    printf("\r\n");
    storage_file_close(file.get());
}

void storage_cli_write_chunk(PipeSide* pipe, OrvoString* path, OrvoString* args) {
    uint32_t count = 0;
    char* end = nullptr;
    const char* text = orvo_string_get_cstr(args);
    if(strint_to_uint32(text, &end, &count, 10) != StrintParseNoError || (end && *end != '\0')) {
        storage_cli_print_usage();
        return;
    }
    StorageRecord storage;
    FileHandle file(storage.get());
    if(!storage_file_open(file.get(), orvo_string_get_cstr(path), FSAM_WRITE, FSOM_OPEN_APPEND)) {
        print_error(storage_file_get_error(file.get()));
        return;
    }
    puts("Ready\r");
    fflush(stdout);
    std::vector<char> buffer(kWriteChunkPiece);
    uint32_t remaining = count;
    while(remaining > 0) {
        size_t want = std::min<size_t>(remaining, kWriteChunkPiece);
        size_t got = pipe_receive(pipe, buffer.data(), want);
        size_t written = storage_file_write(file.get(), buffer.data(), got);
        if(written != got) {
            print_error(storage_file_get_error(file.get()));
            break;
        }
        if(got < want) break;
        remaining -= static_cast<uint32_t>(got);
    }
    storage_file_close(file.get());
}

void storage_cli_copy_or_rename(OrvoString* path, OrvoString* args, bool copy) {
    OrvoString* new_path = orvo_string_alloc();
    if(!args_read_probably_quoted_string_and_trim(args, new_path)) {
        storage_cli_print_usage();
    } else {
        StorageRecord storage;
        FS_Error error =
            copy ? storage_common_copy(storage.get(), orvo_string_get_cstr(path), orvo_string_get_cstr(new_path))
                 : storage_common_rename(storage.get(), orvo_string_get_cstr(path), orvo_string_get_cstr(new_path));
        if(error != FSE_OK) print_error(error);
    }
    orvo_string_free(new_path);
}

void storage_cli_copy(PipeSide* pipe, OrvoString* path, OrvoString* args) {
    (void)pipe;
    storage_cli_copy_or_rename(path, args, true);
}

void storage_cli_rename(PipeSide* pipe, OrvoString* path, OrvoString* args) {
    (void)pipe;
    storage_cli_copy_or_rename(path, args, false);
}

void storage_cli_remove(PipeSide* pipe, OrvoString* path, OrvoString* args) {
    (void)pipe;
    (void)args;
    StorageRecord storage;
    FS_Error error = storage_common_remove(storage.get(), orvo_string_get_cstr(path));
    if(error != FSE_OK) print_error(error);
}

void storage_cli_mkdir(PipeSide* pipe, OrvoString* path, OrvoString* args) {
    (void)pipe;
    (void)args;
    StorageRecord storage;
    FS_Error error = storage_common_mkdir(storage.get(), orvo_string_get_cstr(path));
    if(error != FSE_OK) print_error(error);
}

void storage_cli_timestamp(PipeSide* pipe, OrvoString* path, OrvoString* args) {
    (void)pipe;
    (void)args;
    StorageRecord storage;
    uint32_t timestamp = 0;
    if(storage_common_timestamp(storage.get(), orvo_string_get_cstr(path), &timestamp) == FSE_OK) {
        printf("Timestamp %lu\r\n", (unsigned long)timestamp);
    } else {
        puts("Invalid arguments\r");
    }
}

void storage_cli_md5(PipeSide* pipe, OrvoString* path, OrvoString* args) {
    (void)pipe;
    (void)args;
    StorageRecord storage;
    ToolboxFs fs = storage_toolbox_fs(storage.get());
    void* file = fs.ops->file_alloc(fs.fs);
    OrvoString* digest = orvo_string_alloc();
    int error = 0;
    if(md5_string_calc_fs_file(&fs, file, orvo_string_get_cstr(path), digest, &error)) {
        printf("%s\r\n", orvo_string_get_cstr(digest));
    } else {
        print_error(static_cast<FS_Error>(error));
    }
    orvo_string_free(digest);
    fs.ops->file_free(file);
}

/** What the entry filter of an unpack needs to know. */
struct UnpackFilter {
    Storage* storage;
    std::string archive_path;
    std::string destination;
    bool print_entries;
};

/** Keeps every entry but one that would land on the archive being read (unpacking into the
 * archive's own folder): writing it would wait for ever for the archive to be closed. */
bool filter_entry(const char* name, bool is_directory, void* context) {
    auto* filter = static_cast<UnpackFilter*>(context);
    const std::string target = filter->destination + "/" + name;
    if(!is_directory && storage_common_equivalent_path(filter->storage, target.c_str(), filter->archive_path.c_str())) {
        return false;
    }
    if(filter->print_entries) printf("\t%s %s\r\n", is_directory ? "D" : "F", name);
    return true;
}

void storage_cli_extract(PipeSide* pipe, OrvoString* path, OrvoString* args) {
    (void)pipe;
    OrvoString* destination = orvo_string_alloc();
    if(!args_read_probably_quoted_string_and_trim(args, destination)) {
        storage_cli_print_usage();
        orvo_string_free(destination);
        return;
    }
    StorageRecord storage;
    ToolboxFs fs = storage_toolbox_fs(storage.get());
    TarArchive* archive = tar_archive_alloc_fs(&fs);
    if(!tar_archive_open(archive, orvo_string_get_cstr(path), TarOpenModeReadAuto)) {
        puts("Failed to open archive\r");
    } else if(!storage_simply_mkpath(storage.get(), orvo_string_get_cstr(destination))) {
        puts("Failed to create output path\r");
    } else {
        printf("Unpacking to %s\r\n", orvo_string_get_cstr(destination));
        UnpackFilter filter = {storage.get(), orvo_string_get_cstr(path), orvo_string_get_cstr(destination), true};
        tar_archive_set_file_callback(archive, filter_entry, &filter);
        uint32_t start = orvo_get_tick();
        // Entries with absolute names or ".." segments are refused: nothing lands outside the destination.
        bool ok = tar_archive_unpack_to(archive, orvo_string_get_cstr(destination), nullptr);
        printf("Decompression %s in %lu ticks \r\n", ok ? "success" : "failed", (unsigned long)(orvo_get_tick() - start));
    }
    tar_archive_free(archive);
    orvo_string_free(destination);
}

void storage_cli_format(PipeSide* pipe, OrvoString* path, OrvoString* args) {
    (void)args;
    printf("Formatting \"%s\", All data will be lost! Are you sure (y/n)?\r\n", orvo_string_get_cstr(path));
    fflush(stdout);
    bool yes = false;
    if(!cli_read_yes_no(pipe, &yes)) return;
    if(!yes) {
        puts("Cancelled.\r");
        return;
    }
    puts("Formatting, please wait...\r");
    fflush(stdout);
    StorageRecord storage;
    FS_Error error = storage_sd_format(storage.get(), orvo_string_get_cstr(path));
    if(error != FSE_OK) {
        print_error(error);
    } else {
        puts("Partition was successfully formatted.\r");
    }
}

void storage_cli_mkfs(PipeSide* pipe, OrvoString* path, OrvoString* args) {
    (void)args;
    printf("Creating filesystem on \"%s\". All data will be lost and device will be rebooted! Are you sure (y/n)?\r\n",
           orvo_string_get_cstr(path));
    fflush(stdout);
    bool yes = false;
    if(!cli_read_yes_no(pipe, &yes)) return;
    if(!yes) {
        puts("Cancelled.\r");
        return;
    }
    puts("Creating filesystem, please wait...\r");
    fflush(stdout);
    FS_Error error;
    {
        StorageRecord storage;
        error = storage_sd_make_filesystem(storage.get(), orvo_string_get_cstr(path));
    }
    if(error != FSE_OK) {
        print_error(error);
        return;
    }
    puts("Filesystem was successfully created.\r");
    orvo_hal_nvm_reset();
    puts("Rebooting...\r");
    fflush(stdout);
    orvo_delay_ms(100);
    Power* power = static_cast<Power*>(orvo_record_open(RECORD_POWER));
    power_reboot(power, PowerRebootNormal);
    orvo_record_close(RECORD_POWER);
}

const StorageCliCommand storage_cli_commands[] = {
    {"write_chunk", "read data from cli and append it to file, <args> should contain how many bytes you want to write",
     storage_cli_write_chunk, always},
    {"read_chunks",
     "read data from file and print file size and content to cli, <args> should contain how many bytes you want to "
     "read in block",
     storage_cli_read_chunks, always},
    {"list", "list files and dirs", storage_cli_list, always},
    {"md5", "md5 hash of the file", storage_cli_md5, always},
    {"stat", "info about file or dir", storage_cli_stat, always},
    {"info", "get FS info", storage_cli_info, always},
    {"tree", "list files and dirs, recursive", storage_cli_tree, always},
    {"read", "read text from file and print file size and content to cli", storage_cli_read, always},
    {"write", "read text from cli and append it to file, stops by ctrl+c", storage_cli_write, always},
    {"copy", "copy file to new file, <args> must contain new path", storage_cli_copy, always},
    {"remove", "delete the file or directory", storage_cli_remove, always},
    {"rename", "move file to new file, <args> must contain new path", storage_cli_rename, always},
    {"mkdir", "creates a new directory", storage_cli_mkdir, always},
    {"timestamp", "last modification timestamp", storage_cli_timestamp, always},
    {"extract", "extract tar archive to destination", storage_cli_extract, always},
    {"format", "format filesystem on specified partition", storage_cli_format, always},
    {"mkfs", "create filesystem, path must be \"/\"", storage_cli_mkfs, debug_only},
};

void storage_cli_print_usage(void) {
    puts("Usage:\r");
    puts("storage <cmd> <path> <args>\r");
    puts("The path must start with /bkp or /ext\r");
    puts("Cmd list:\r");
    for(const auto& row : storage_cli_commands) {
        if(!row.is_visible()) continue;
        printf("\t%s%s - %s\r\n", row.command, std::strlen(row.command) <= 8 ? "\t\t" : "\t", row.help);
    }
}

// ---- tar ----------------------------------------------------------------------------------------

typedef void (*TarCliImpl)(OrvoString* path, OrvoString* args);

struct TarCliCommand {
    const char* command;
    const char* help;
    TarCliImpl impl;
};

bool tar_path_on_volume(const char* path) {
    return std::strncmp(path, "/ext/", 5) == 0 || std::strncmp(path, "/bkp/", 5) == 0;
}

/** Checks both paths; `first_label` and `second_label` name what each path is for this subcommand. */
bool tar_check_paths(const char* letter, OrvoString* first, const char* first_label, OrvoString* second,
                     const char* second_label) {
    const char* bad_label = nullptr;
    const char* bad_path = nullptr;
    if(!tar_path_on_volume(orvo_string_get_cstr(first))) {
        bad_label = first_label;
        bad_path = orvo_string_get_cstr(first);
    } else if(!tar_path_on_volume(orvo_string_get_cstr(second))) {
        bad_label = second_label;
        bad_path = orvo_string_get_cstr(second);
    }
    if(!bad_label) return true;
    printf("\033[31mError: %s path must start with %s or %s: %s\r\n\033[0m", bad_label, "/ext", "/bkp", bad_path);
    printf("Example: tar %s /ext/backup.tar /ext/mydir\r\n", letter);
    puts("RET: 1\r");
    return false;
}

/** The closing lines of "tar c" and "tar x": the coloured outcome with the elapsed time, then the
 * machine-readable result. */
void tar_print_outcome(const char* what, bool ok, uint32_t start_tick) {
    printf("%s %s in %lu ms \r\n", what, ok ? "\033[32msuccess\033[0m" : "\033[31mfailed\033[0m",
           (unsigned long)(orvo_get_tick() - start_tick));
    printf(ok ? "RET: 0\r\n" : "RET: 1\r\n");
}

/** A failure before any work: the red error line and "RET: 1". */
void tar_print_error(const std::string& message) {
    printf("\033[31mError: %s\r\n\033[0m", message.c_str());
    puts("RET: 1\r");
}

/** The path as a walk of the card spells it: empty and "." segments dropped, and every segment that
 * names an existing entry written as that entry is (names are case-insensitive). The archive writer
 * leaves its own file out of the archive by comparing it with the walked paths, so "tar c" hands it
 * both paths in this form; otherwise an archive inside its source, named in another spelling, would
 * wait for ever to be opened for reading while it is open for writing. */
std::string card_spelling(Storage* storage, const std::string& path) {
    std::vector<std::string> segments;
    size_t start = 0;
    while(start <= path.size()) {
        size_t end = path.find('/', start);
        if(end == std::string::npos) end = path.size();
        std::string segment = path.substr(start, end - start);
        if(segment == "..") return path;
        if(!segment.empty() && segment != ".") segments.push_back(segment);
        start = end + 1;
    }
    std::string result;
    bool existing = true;
    for(std::string& segment : segments) {
        // The first segment is the volume, already checked as written.
        if(existing && !result.empty()) {
            existing = false;
            const std::string wanted = result + "/" + segment;
            FileHandle dir(storage);
            if(storage_dir_open(dir.get(), result.c_str())) {
                char name[256];
                while(storage_dir_read(dir.get(), nullptr, name, sizeof(name))) {
                    const std::string candidate = result + "/" + name;
                    if(storage_common_equivalent_path(storage, candidate.c_str(), wanted.c_str())) {
                        segment = name;
                        existing = true;
                        break;
                    }
                }
                storage_dir_close(dir.get());
            }
        }
        result += "/" + segment;
    }
    return result.empty() ? std::string("/") : result;
}

void tar_cli_compress(OrvoString* path, OrvoString* args) {
    // c: the archive is what is written, the directory what is read.
    if(!tar_check_paths("c", path, "Destination", args, "Source")) return;
    StorageRecord storage;
    const char* archive_path = orvo_string_get_cstr(path);
    const char* source = orvo_string_get_cstr(args);
    if(!storage_dir_exists(storage.get(), source)) {
        tar_print_error(std::string("Source directory does not exist: ") + source);
        return;
    }
    const std::string walked_archive = card_spelling(storage.get(), archive_path);
    const std::string walked_source = card_spelling(storage.get(), source);
    ToolboxFs fs = storage_toolbox_fs(storage.get());
    TarArchive* archive = tar_archive_alloc_fs(&fs);
    if(!tar_archive_open(archive, walked_archive.c_str(), TarOpenModeWrite)) {
        tar_print_error("Failed to open archive for writing");
        tar_archive_free(archive);
        return;
    }
    printf("Compressing directory %s to %s\r\n", source, archive_path);
    uint32_t start = orvo_get_tick();
    bool ok = tar_archive_add_dir(archive, walked_source.c_str(), "");
    ok = tar_archive_finalize(archive) && ok;
    tar_archive_free(archive);
    // A cut-off archive still reads as complete to other tools: it goes.
    if(!ok) storage_simply_remove(storage.get(), walked_archive.c_str());
    tar_print_outcome("Compression", ok, start);
}

void tar_cli_extract(OrvoString* path, OrvoString* args) {
    // x: the archive is what is read, the directory what is written.
    if(!tar_check_paths("x", path, "Source", args, "Destination")) return;
    StorageRecord storage;
    const char* archive_path = orvo_string_get_cstr(path);
    const char* destination = orvo_string_get_cstr(args);
    if(!storage_simply_mkpath(storage.get(), destination)) {
        tar_print_error(std::string("Failed to create directory: ") + destination);
        return;
    }
    ToolboxFs fs = storage_toolbox_fs(storage.get());
    TarArchive* archive = tar_archive_alloc_fs(&fs);
    if(!tar_archive_open(archive, archive_path, TarOpenModeReadAuto)) {
        tar_print_error("Failed to open archive for reading");
        tar_archive_free(archive);
        return;
    }
    printf("Extracting archive %s to %s\r\n", archive_path, destination);
    UnpackFilter filter = {storage.get(), archive_path, destination, false};
    tar_archive_set_file_callback(archive, filter_entry, &filter);
    uint32_t start = orvo_get_tick();
    // Entries with absolute names or ".." segments are refused: nothing lands outside the destination.
    bool ok = tar_archive_unpack_to(archive, destination, nullptr);
    tar_archive_free(archive);
    tar_print_outcome("Decompression", ok, start);
}

const TarCliCommand tar_cli_commands[] = {
    {"c", "Compress directory to tar archive, <path> is the destination path, <args> is the source directory",
     tar_cli_compress},
    {"x", "Extract files from tar archive, <path> is the tar file path, <args> is the destination directory",
     tar_cli_extract},
};

void tar_cli_print_usage(void) {
    puts("Usage:\r");
    puts("tar <cmd> <path> <args>\r");
    puts("The path must start with /bkp or /ext\r");
    puts("Cmd list:\r");
    for(const auto& row : tar_cli_commands) {
        printf("\t%s%s - %s\r\n", row.command, "\t", row.help);
    }
}

/** Reads the subcommand word and the path; false when either is missing. */
bool read_command_and_path(OrvoString* args, OrvoString* command, OrvoString* path) {
    return args_read_string_and_trim(args, command) && args_read_probably_quoted_string_and_trim(args, path);
}

} // namespace

void storage_command(PipeSide* pipe, OrvoString* args, void* context) {
    (void)context;
    OrvoString* command = orvo_string_alloc();
    OrvoString* path = orvo_string_alloc();
    const StorageCliCommand* found = nullptr;
    if(read_command_and_path(args, command, path)) {
        for(const auto& row : storage_cli_commands) {
            if(row.is_visible() && orvo_string_equal_str(command, row.command)) found = &row;
        }
    }
    if(found) {
        found->impl(pipe, path, args);
    } else {
        storage_cli_print_usage();
    }
    orvo_string_free(path);
    orvo_string_free(command);
}

void tar_command(PipeSide* pipe, OrvoString* args, void* context) {
    (void)pipe;
    (void)context;
    OrvoString* command = orvo_string_alloc();
    OrvoString* path = orvo_string_alloc();
    const TarCliCommand* found = nullptr;
    if(read_command_and_path(args, command, path)) {
        for(const auto& row : tar_cli_commands) {
            if(orvo_string_equal_str(command, row.command)) found = &row;
        }
    }
    if(found) {
        OrvoString* second = orvo_string_alloc();
        args_read_probably_quoted_string_and_trim(args, second);
        found->impl(path, second);
        orvo_string_free(second);
    } else {
        tar_cli_print_usage();
    }
    orvo_string_free(path);
    orvo_string_free(command);
}
