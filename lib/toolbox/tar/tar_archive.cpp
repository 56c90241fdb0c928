#include "tar_archive.h"

#include "../heap_internal.h"

#include "../compress/compress.h"
#include "../compress/heatshrink_decoder.h"
#include "../path.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#define TAG "TarArch"

namespace {

constexpr int kFileRetries = 10;
constexpr uint32_t kRetryDelayMs = 25;
constexpr size_t kMaxDirEntryName = 255;

} // namespace

struct TarArchive {
    ToolboxFs fs;
    void* stream; // the archive file
    mtar_t tar;
    bool is_open;
    std::string path;
    tar_unpack_file_cb unpack_cb;
    void* unpack_cb_context;
    tar_unpack_entry_cb entry_cb = nullptr;
    void* entry_cb_context = nullptr;
    uint64_t max_entry_size;
    uint64_t max_total_size;
    bool refuse_special_entries = false;
};

// The stream microtar reads in compressed modes.
struct CompressStream {
    const ToolboxFs* fs;
    void* stream; // the archive file
    CompressStreamDecoder* decoder;
    size_t header_skip; // offset of the compressed data in the file
};

// ------------------------------------------------------ plain file operations

static int filesystem_read(void* stream, void* data, unsigned size) {
    auto* archive = static_cast<TarArchive*>(stream);
    size_t got = archive->fs.ops->file_read(archive->stream, data, size);
    return got == size ? MTAR_ESUCCESS : MTAR_EREADFAIL;
}

static int filesystem_write(void* stream, const void* data, unsigned size) {
    auto* archive = static_cast<TarArchive*>(stream);
    size_t put = archive->fs.ops->file_write(archive->stream, data, size);
    return put == size ? MTAR_ESUCCESS : MTAR_EWRITEFAIL;
}

static int filesystem_seek(void* stream, unsigned offset) {
    auto* archive = static_cast<TarArchive*>(stream);
    return archive->fs.ops->file_seek(archive->stream, offset, true) ? MTAR_ESUCCESS : MTAR_ESEEKFAIL;
}

static int filesystem_close(void* stream) {
    auto* archive = static_cast<TarArchive*>(stream);
    archive->fs.ops->file_close(archive->stream);
    return MTAR_ESUCCESS;
}

static const mtar_ops_t filesystem_ops = {filesystem_read, filesystem_write, filesystem_seek, filesystem_close};

// ------------------------------------------------- compressed file operations

static ssize_t compress_stream_source_read(void* context, uint8_t* buffer, size_t size) {
    auto* cs = static_cast<CompressStream*>(context);
    size_t got = cs->fs->ops->file_read(cs->stream, buffer, size);
    if(got == 0 && cs->fs->ops->file_get_error(cs->stream) != ToolboxFileOk) return -1;
    return static_cast<ssize_t>(got);
}

static int compress_read(void* stream, void* data, unsigned size) {
    auto* cs = static_cast<CompressStream*>(stream);
    ssize_t got = compress_stream_decoder_read(cs->decoder, static_cast<uint8_t*>(data), size);
    if(got < 0) return MTAR_EREADFAIL;
    // The archive reader needs every byte it asks for: a stream that ends early is
    // a truncated archive, not a shorter record.
    if(static_cast<size_t>(got) != size) {
        ORVO_LOG_E(TAG, "Compressed stream ended early: %ld of %u bytes", static_cast<long>(got), size);
        return MTAR_EREADFAIL;
    }
    return MTAR_ESUCCESS;
}

static int compress_write(void* stream, const void* data, unsigned size) {
    return MTAR_EWRITEFAIL;
}

static int compress_seek(void* stream, unsigned offset) {
    auto* cs = static_cast<CompressStream*>(stream);
    if(offset == 0) {
        if(!cs->fs->ops->file_seek(cs->stream, static_cast<uint32_t>(cs->header_skip), true)) {
            return MTAR_ESEEKFAIL;
        }
        return compress_stream_decoder_reset(cs->decoder) ? MTAR_ESUCCESS : MTAR_ESEEKFAIL;
    }
    // Compressed streams only move forward; refuse instead of stopping the system.
    if(offset < compress_stream_decoder_tell(cs->decoder)) return MTAR_ESEEKFAIL;
    return compress_stream_decoder_seek(cs->decoder, offset) ? MTAR_ESUCCESS : MTAR_ESEEKFAIL;
}

static int compress_close(void* stream) {
    auto* cs = static_cast<CompressStream*>(stream);
    compress_stream_decoder_free(cs->decoder);
    cs->fs->ops->file_close(cs->stream);
    toolbox::heap_delete(cs);
    return MTAR_ESUCCESS;
}

static const mtar_ops_t compress_ops = {compress_read, compress_write, compress_seek, compress_close};

// ------------------------------------------------------------------ lifecycle

TarArchive* tar_archive_alloc_fs(const ToolboxFs* fs) {
    orvo_check(fs);
    orvo_check(fs->ops);
    auto* archive = toolbox::heap_new<TarArchive>();
    archive->fs = *fs;
    archive->stream = fs->ops->file_alloc(fs->fs);
    archive->max_entry_size = TAR_ARCHIVE_DEFAULT_MAX_ENTRY_SIZE;
    archive->max_total_size = UINT64_MAX;
    return archive;
}

void tar_archive_free(TarArchive* archive) {
    orvo_check(archive);
    if(archive->is_open) {
        mtar_close(&archive->tar);
        archive->is_open = false;
    }
    archive->fs.ops->file_free(archive->stream);
    toolbox::heap_delete(archive);
}

void tar_archive_set_file_callback(TarArchive* archive, tar_unpack_file_cb callback, void* context) {
    orvo_check(archive);
    archive->unpack_cb = callback;
    archive->unpack_cb_context = context;
}

void tar_archive_set_entry_callback(TarArchive* archive, tar_unpack_entry_cb callback, void* context) {
    orvo_check(archive);
    archive->entry_cb = callback;
    archive->entry_cb_context = context;
}

void tar_archive_set_unpack_limits(TarArchive* archive, uint64_t max_entry_size, uint64_t max_total_size) {
    orvo_check(archive);
    archive->max_entry_size = max_entry_size;
    archive->max_total_size = max_total_size;
}

// Reads `size` bytes at `offset`; false on a short read or a failed seek.
static bool read_at(TarArchive* archive, uint32_t offset, void* data, size_t size) {
    const ToolboxFileOps* ops = archive->fs.ops;
    if(!ops->file_seek(archive->stream, offset, true)) return false;
    return ops->file_read(archive->stream, data, size) == size;
}

static TarOpenMode tar_archive_detect(TarArchive* archive) {
    uint8_t block[MTAR_BLOCK_SIZE];
    bool have_block = read_at(archive, 0, block, sizeof(block));

    uint8_t head[4];
    if(read_at(archive, 0, head, sizeof(head))) {
        uint32_t magic =
            uint32_t{head[0]} | (uint32_t{head[1]} << 8) | (uint32_t{head[2]} << 16) | (uint32_t{head[3]} << 24);
        // A tar whose first name starts with "HSDS" has a valid header block there.
        if(magic == HEATSHRINK_MAGIC && !(have_block && mtar_is_header_block(block))) {
            ORVO_LOG_D(TAG, "Heatshrink detected");
            return TarOpenModeReadHeatshrink;
        }
    }
    uint8_t gz[3];
    if(read_at(archive, 0, gz, sizeof(gz)) && gz[0] == 0x1F && gz[1] == 0x8B && gz[2] == 0x08) {
        ORVO_LOG_D(TAG, "Gzip detected");
        return TarOpenModeReadGzip;
    }
    char ustar[8];
    if(read_at(archive, 257, ustar, sizeof(ustar)) && std::memcmp(ustar,
                                                                  "ustar\0"
                                                                  "00",
                                                                  8) == 0) {
        ORVO_LOG_D(TAG, "Tarball detected");
        return TarOpenModeRead;
    }
    ORVO_LOG_W(TAG, "File format cannot be recognized, assuming TAR");
    return TarOpenModeRead;
}

static bool tar_archive_attach_compressed(TarArchive* archive, CompressType type, const void* config, size_t skip) {
    auto* cs = toolbox::heap_new<CompressStream>(&archive->fs, archive->stream, nullptr, skip);
    cs->decoder = compress_stream_decoder_alloc(type, config, compress_stream_source_read, cs);
    if(!cs->decoder) {
        toolbox::heap_delete(cs);
        archive->fs.ops->file_close(archive->stream);
        return false;
    }
    mtar_init(&archive->tar, 'r', &compress_ops, cs);
    return true;
}

bool tar_archive_open(TarArchive* archive, const char* path, TarOpenMode mode) {
    orvo_check(archive);
    orvo_check(path);
    orvo_check(!archive->is_open);
    const ToolboxFileOps* ops = archive->fs.ops;

    bool already_open = false;
    if(mode == TarOpenModeReadAuto) {
        if(!ops->file_open(archive->stream, path, ToolboxFileModeRead)) {
            ORVO_LOG_E(TAG, "Cannot open file: %s", path);
            ops->file_close(archive->stream);
            return false;
        }
        mode = tar_archive_detect(archive);
        if(!ops->file_seek(archive->stream, 0, true)) {
            ops->file_close(archive->stream);
            return false;
        }
        already_open = true;
    }

    ToolboxFileMode file_mode;
    switch(mode) {
    case TarOpenModeRead:
    case TarOpenModeReadHeatshrink:
    case TarOpenModeReadGzip:
        file_mode = ToolboxFileModeRead;
        break;
    case TarOpenModeWrite:
        file_mode = ToolboxFileModeWrite;
        break;
    default:
        return false;
    }
    if(!already_open && !ops->file_open(archive->stream, path, file_mode)) {
        ops->file_close(archive->stream);
        return false;
    }

    switch(mode) {
    case TarOpenModeReadHeatshrink: {
        uint8_t raw[HEATSHRINK_STREAM_HEADER_SIZE];
        HeatshrinkStreamHeader header;
        if(ops->file_read(archive->stream, raw, sizeof(raw)) != sizeof(raw)) {
            ops->file_close(archive->stream);
            return false;
        }
        std::memcpy(&header, raw, sizeof(header));
        if(header.magic != HEATSHRINK_MAGIC) {
            ops->file_close(archive->stream);
            return false;
        }
        if(!heatshrink_decoder_params_valid(header.window_sz2, header.lookahead_sz2)) {
            ORVO_LOG_E(TAG, "Unsupported heatshrink window %u, lookahead %u", header.window_sz2, header.lookahead_sz2);
            ops->file_close(archive->stream);
            return false;
        }
        CompressConfigHeatshrink config = {header.window_sz2, header.lookahead_sz2, TAR_ARCHIVE_HEATSHRINK_INPUT_SIZE};
        if(!tar_archive_attach_compressed(archive, CompressTypeHeatshrink, &config, HEATSHRINK_STREAM_HEADER_SIZE)) {
            return false;
        }
        break;
    }
    case TarOpenModeReadGzip:
        if(!tar_archive_attach_compressed(archive, CompressTypeGzip, nullptr, 0)) return false;
        break;
    case TarOpenModeRead:
        mtar_init(&archive->tar, 'r', &filesystem_ops, archive);
        break;
    case TarOpenModeWrite:
        mtar_init(&archive->tar, 'w', &filesystem_ops, archive);
        break;
    default:
        orvo_crash("Unsupported tar open mode");
    }
    archive->path = path;
    archive->is_open = true;
    return true;
}

// ----------------------------------------------------------------- extraction

namespace {

struct UnpackContext {
    TarArchive* archive;
    std::string destination;
    TarArchiveNameConverter converter;
    uint64_t total;
};

// A relative entry name without "..", cleaned of "." and doubled '/'. False for
// names that could reach outside the destination.
bool safe_entry_name(const char* name, std::string* out) {
    std::string_view n = name;
    if(n.empty() || n.front() == '/' || n.find('\\') != std::string_view::npos) return false;
    size_t start = 0;
    for(;;) {
        size_t slash = n.find('/', start);
        std::string_view seg = n.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if(seg == "..") return false;
        if(slash == std::string_view::npos) break;
        start = slash + 1;
    }
    OrvoString* clean = orvo_string_alloc();
    path_normalize(name, clean, false);
    *out = orvo_string_get_cstr(clean);
    orvo_string_free(clean);
    return true;
}

std::string join(const std::string& dir, const std::string& name) {
    OrvoString* s = orvo_string_alloc();
    path_concat(dir.c_str(), name.c_str(), s);
    std::string result = orvo_string_get_cstr(s);
    orvo_string_free(s);
    return result;
}

std::string parent_of(const std::string& path) {
    OrvoString* s = orvo_string_alloc();
    path_extract_dirname(path.c_str(), s);
    std::string result = orvo_string_get_cstr(s);
    orvo_string_free(s);
    return result;
}

bool extract_file(TarArchive* archive, const std::string& target) {
    const ToolboxFileOps* ops = archive->fs.ops;
    void* out = ops->file_alloc(archive->fs.fs);
    bool opened = false;
    for(int attempt = 0; attempt < kFileRetries && !opened; attempt++) {
        const int retries_left = kFileRetries - attempt - 1;
        std::string parent = parent_of(target);
        if(!parent.empty() && !ops->mkpath(archive->fs.fs, parent.c_str())) {
            ORVO_LOG_W(TAG, "Failed to create parent path '%s', retries: %d", parent.c_str(), retries_left);
            continue;
        }
        if(ops->file_open(out, target.c_str(), ToolboxFileModeWrite)) {
            opened = true;
            break;
        }
        ORVO_LOG_W(TAG, "Failed to open '%s', retries: %d", target.c_str(), retries_left);
        ops->file_close(out);
        if(retries_left > 0) orvo_delay_ms(kRetryDelayMs);
    }
    if(!opened) {
        ops->file_free(out);
        return false;
    }

    bool ok = true;
    toolbox::HeapBuffer buffer = toolbox::heap_buffer(TAR_ARCHIVE_BLOCK_SIZE);
    while(!mtar_eof_data(&archive->tar)) {
        int got = mtar_read_data(&archive->tar, buffer.get(), TAR_ARCHIVE_BLOCK_SIZE);
        if(got <= 0) {
            ORVO_LOG_E(TAG, "Failed to read data for '%s': %s", target.c_str(), got < 0 ? mtar_strerror(got) : "no data");
            ok = false;
            break;
        }
        size_t put = ops->file_write(out, buffer.get(), static_cast<size_t>(got));
        if(put != static_cast<size_t>(got)) {
            ORVO_LOG_E(TAG, "Failed to write '%s'", target.c_str());
            ok = false;
            break;
        }
    }
    ops->file_close(out);
    ops->file_free(out);
    return ok;
}

int unpack_entry(mtar_t* tar, const mtar_header_t* header, void* context) {
    auto* ctx = static_cast<UnpackContext*>(context);
    TarArchive* archive = ctx->archive;
    const bool is_dir = header->type == MTAR_TDIR;

    if(archive->entry_cb && !archive->entry_cb(header->name, header->type, archive->entry_cb_context)) {
        return MTAR_ESUCCESS; // the filter logs why
    }
    if(archive->unpack_cb && !archive->unpack_cb(header->name, is_dir, archive->unpack_cb_context)) {
        ORVO_LOG_W(TAG, "filter: skipping entry \"%s\"", header->name);
        return MTAR_ESUCCESS;
    }

    if(is_dir) {
        if(std::strcmp(header->name, "/") == 0) return MTAR_ESUCCESS;
        std::string name;
        if(!safe_entry_name(header->name, &name)) {
            ORVO_LOG_E(TAG, "Refusing entry \"%s\": outside the destination", header->name);
            return MTAR_EFAILURE;
        }
        std::string target = name.empty() ? ctx->destination : join(ctx->destination, name);
        if(!archive->fs.ops->mkpath(archive->fs.fs, target.c_str())) {
            ORVO_LOG_E(TAG, "Failed to create directory '%s'", target.c_str());
            return MTAR_EFAILURE;
        }
        return MTAR_ESUCCESS;
    }

    if(header->type != MTAR_TREG) {
        if(archive->refuse_special_entries) {
            ORVO_LOG_E(TAG, "Refusing entry \"%s\": not a plain file or folder", header->name);
            return MTAR_EFAILURE;
        }
        ORVO_LOG_W(TAG, "not extracting unsupported type \"%s\"", header->name);
        return MTAR_ESUCCESS;
    }

    ORVO_LOG_D(TAG, "Extracting %u bytes to '%s'", static_cast<unsigned>(header->size), header->name);
    if(header->size > archive->max_entry_size || header->size > archive->max_total_size - ctx->total) {
        ORVO_LOG_E(TAG, "Refusing entry \"%s\": %llu bytes exceed the limit", header->name,
                   static_cast<unsigned long long>(header->size));
        return MTAR_ETOOBIG;
    }
    ctx->total += header->size;

    OrvoString* converted = orvo_string_alloc_set_str(header->name);
    if(ctx->converter) ctx->converter(converted);
    std::string name;
    bool safe = safe_entry_name(orvo_string_get_cstr(converted), &name) && !name.empty();
    if(!safe) {
        ORVO_LOG_E(TAG, "Refusing entry \"%s\": outside the destination", orvo_string_get_cstr(converted));
        orvo_string_free(converted);
        return MTAR_EFAILURE;
    }
    orvo_string_free(converted);
    return extract_file(archive, join(ctx->destination, name)) ? MTAR_ESUCCESS : MTAR_EFAILURE;
}

} // namespace

void tar_archive_set_refuse_special_entries(TarArchive* archive, bool refuse) {
    orvo_check(archive);
    archive->refuse_special_entries = refuse;
}

bool tar_archive_unpack_to(TarArchive* archive, const char* destination, TarArchiveNameConverter converter) {
    orvo_check(archive);
    orvo_check(destination);
    if(!archive->is_open || archive->tar.access != 'r') return false;
    ORVO_LOG_I(TAG, "Restoring '%s'", destination);
    archive->tar.max_entry_size = archive->max_entry_size;
    UnpackContext ctx{archive, destination, converter, 0};
    int err = mtar_foreach(&archive->tar, unpack_entry, &ctx);
    if(err != MTAR_ESUCCESS) {
        ORVO_LOG_E(TAG, "Extraction failed: %s", mtar_strerror(err));
        return false;
    }
    return true;
}

// -------------------------------------------------------------------- writing

bool tar_archive_dir_add_element(TarArchive* archive, const char* dirpath) {
    orvo_check(archive);
    orvo_check(dirpath);
    int err = mtar_write_dir_header(&archive->tar, dirpath);
    if(err) ORVO_LOG_E(TAG, "Cannot add directory '%s': %s", dirpath, mtar_strerror(err));
    return err == MTAR_ESUCCESS;
}

bool tar_archive_file_add_header(TarArchive* archive, const char* path, uint64_t data_len) {
    orvo_check(archive);
    orvo_check(path);
    int err = mtar_write_file_header(&archive->tar, path, data_len);
    if(err) ORVO_LOG_E(TAG, "Cannot add file header '%s': %s", path, mtar_strerror(err));
    return err == MTAR_ESUCCESS;
}

bool tar_archive_file_add_data_block(TarArchive* archive, const uint8_t* data_block, uint32_t block_len) {
    orvo_check(archive);
    orvo_check(data_block || block_len == 0);
    return mtar_write_data(&archive->tar, data_block, block_len) == static_cast<int>(block_len);
}

bool tar_archive_file_finalize(TarArchive* archive) {
    orvo_check(archive);
    return mtar_end_data(&archive->tar) == MTAR_ESUCCESS;
}

bool tar_archive_finalize(TarArchive* archive) {
    orvo_check(archive);
    return mtar_finalize(&archive->tar) == MTAR_ESUCCESS;
}

bool tar_archive_add_file(TarArchive* archive, const char* fs_file_path, const char* archive_fname, uint64_t file_size) {
    orvo_check(archive);
    orvo_check(fs_file_path);
    orvo_check(archive_fname);
    const ToolboxFileOps* ops = archive->fs.ops;
    void* src = ops->file_alloc(archive->fs.fs);
    bool opened = false;
    for(int attempt = 0; attempt < kFileRetries; attempt++) {
        if(ops->file_open(src, fs_file_path, ToolboxFileModeRead)) {
            opened = true;
            break;
        }
        ORVO_LOG_W(TAG, "Failed to open '%s', reties: %d", fs_file_path, kFileRetries - attempt - 1);
        ops->file_close(src);
        if(attempt + 1 < kFileRetries) orvo_delay_ms(kRetryDelayMs);
    }
    if(!opened) {
        ops->file_free(src);
        return false;
    }

    bool ok = true;
    // The header promises `file_size` bytes: a file of another size would leave the
    // archive misaligned, so it is refused.
    uint64_t actual = ops->file_size(src);
    if(actual != file_size) {
        ORVO_LOG_E(TAG, "'%s' is %llu bytes, not %llu", fs_file_path, static_cast<unsigned long long>(actual),
                   static_cast<unsigned long long>(file_size));
        ok = false;
    }
    ok = ok && tar_archive_file_add_header(archive, archive_fname, file_size);
    toolbox::HeapBuffer buffer = toolbox::heap_buffer(TAR_ARCHIVE_BLOCK_SIZE);
    uint64_t copied = 0;
    while(ok && copied < file_size) {
        size_t want = file_size - copied < TAR_ARCHIVE_BLOCK_SIZE ? static_cast<size_t>(file_size - copied)
                                                                  : TAR_ARCHIVE_BLOCK_SIZE;
        size_t got = ops->file_read(src, buffer.get(), want);
        if(got == 0) {
            ORVO_LOG_E(TAG, "'%s' ended after %llu bytes", fs_file_path, static_cast<unsigned long long>(copied));
            ok = false;
            break;
        }
        ok = tar_archive_file_add_data_block(archive, buffer.get(), static_cast<uint32_t>(got));
        copied += got;
    }
    ok = ok && tar_archive_file_finalize(archive);
    ops->file_close(src);
    ops->file_free(src);
    return ok;
}

bool tar_archive_add_dir(TarArchive* archive, const char* fs_full_path, const char* path_prefix) {
    orvo_check(archive);
    orvo_check(fs_full_path);
    orvo_check(path_prefix);
    ORVO_LOG_I(TAG, "Backing up '%s', '%s'", fs_full_path, path_prefix);
    const ToolboxFileOps* ops = archive->fs.ops;
    void* dir = ops->file_alloc(archive->fs.fs);
    if(!ops->dir_open(dir, fs_full_path)) {
        ops->file_free(dir);
        return false;
    }

    bool ok = true;
    char name[kMaxDirEntryName + 1];
    ToolboxFileInfo info;
    while(ok && ops->dir_read(dir, &info, name, sizeof(name))) {
        std::string source = join(fs_full_path, name);
        std::string archive_name = path_prefix[0] == '\0' ? std::string(name) : std::string(path_prefix) + "/" + name;
        if(info.is_dir) {
            ok = tar_archive_dir_add_element(archive, archive_name.c_str()) &&
                 tar_archive_add_dir(archive, source.c_str(), archive_name.c_str());
        } else if(source == archive->path) {
            // The archive being written is never put into itself.
            ORVO_LOG_W(TAG, "Skipping the archive itself: '%s'", source.c_str());
        } else {
            ok = tar_archive_add_file(archive, source.c_str(), archive_name.c_str(), info.size);
        }
    }
    ops->dir_close(dir);
    ops->file_free(dir);
    return ok;
}
