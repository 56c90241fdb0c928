#include "archive_test_support.h"

#include <toolbox/compress/heatshrink_encoder.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "temp_dir.h"

namespace archive_test {

Bytes to_bytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

std::string to_string(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

Bytes sample_data(size_t size, uint32_t seed) {
    Bytes out;
    out.reserve(size);
    uint32_t x = seed * 2654435761u + 1;
    static const char* words[] = {"quilbex ", "status ", "display ", "focus ", "timer ", "\n", "0123456789"};
    while(out.size() < size) {
        x = x * 1103515245u + 12345u;
        if((x >> 16) % 4 == 0) {
            out.push_back(static_cast<uint8_t>(x >> 24));
        } else {
            const char* w = words[(x >> 8) % 7];
            for(const char* p = w; *p && out.size() < size; p++) out.push_back(static_cast<uint8_t>(*p));
        }
    }
    return out;
}

Bytes gzip(const Bytes& data, bool flags_name) {
    z_stream zs = {};
    EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    gz_header header = {};
    char name[] = "archive.tar";
    if(flags_name) {
        header.name = reinterpret_cast<Bytef*>(name);
        deflateSetHeader(&zs, &header);
    }
    Bytes out(deflateBound(&zs, data.size()) + 64);
    zs.next_in = const_cast<Bytef*>(data.data());
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

Bytes heatshrink_file(const Bytes& data, uint8_t window_sz2, uint8_t lookahead_sz2) {
    Bytes out = {'H', 'S', 'D', 'S', 1, window_sz2, lookahead_sz2};
    Bytes stream;
    EXPECT_TRUE(heatshrink::encode(data.data(), data.size(), window_sz2, lookahead_sz2, stream));
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
}

static int mem_read(void* stream, void* data, unsigned size) {
    auto* m = static_cast<MemoryStream*>(stream);
    if(m->pos + size > m->data.size()) return MTAR_EREADFAIL;
    std::memcpy(data, m->data.data() + m->pos, size);
    m->pos += size;
    return MTAR_ESUCCESS;
}
static int mem_write(void* stream, const void* data, unsigned size) {
    auto* m = static_cast<MemoryStream*>(stream);
    if(m->pos + size > m->data.size()) m->data.resize(m->pos + size);
    std::memcpy(m->data.data() + m->pos, data, size);
    m->pos += size;
    return MTAR_ESUCCESS;
}
static int mem_seek(void* stream, unsigned offset) {
    auto* m = static_cast<MemoryStream*>(stream);
    if(offset > m->data.size()) return MTAR_ESEEKFAIL;
    m->pos = offset;
    return MTAR_ESUCCESS;
}
static int mem_close(void* stream) {
    static_cast<MemoryStream*>(stream)->closed = true;
    return MTAR_ESUCCESS;
}
const mtar_ops_t memory_ops = {mem_read, mem_write, mem_seek, mem_close};

Bytes make_tar(const std::vector<Entry>& entries) {
    MemoryStream m;
    mtar_t tar;
    mtar_init(&tar, 'w', &memory_ops, &m);
    for(const auto& e : entries) {
        if(e.type == MTAR_TDIR) {
            EXPECT_EQ(mtar_write_dir_header(&tar, e.name.c_str()), MTAR_ESUCCESS);
        } else {
            EXPECT_EQ(mtar_write_file_header(&tar, e.name.c_str(), e.data.size()), MTAR_ESUCCESS) << e.name;
            EXPECT_EQ(mtar_write_data(&tar, e.data.data(), static_cast<unsigned>(e.data.size())),
                      static_cast<int>(e.data.size()));
            EXPECT_EQ(mtar_end_data(&tar), MTAR_ESUCCESS);
        }
    }
    EXPECT_EQ(mtar_finalize(&tar), MTAR_ESUCCESS);
    mtar_close(&tar);
    return m.data;
}

Bytes raw_header(const std::string& name, char type, uint64_t size, const char* magic, const std::string& linkname) {
    Bytes block(512, 0);
    std::memcpy(block.data(), name.data(), std::min<size_t>(name.size(), 100));
    std::memcpy(block.data() + 100, "0000644", 7);
    std::memcpy(block.data() + 108, "0000000", 7);
    std::memcpy(block.data() + 116, "0000000", 7);
    char size_field[16];
    std::snprintf(size_field, sizeof(size_field), "%011llo", static_cast<unsigned long long>(size));
    std::memcpy(block.data() + 124, size_field, 11);
    std::memcpy(block.data() + 136, "00000000000", 11);
    block[156] = static_cast<uint8_t>(type);
    std::memcpy(block.data() + 157, linkname.data(), std::min<size_t>(linkname.size(), 100));
    std::memcpy(block.data() + 257, magic, 8);
    std::memset(block.data() + 148, ' ', 8);
    unsigned sum = 0;
    for(uint8_t b : block) sum += b;
    char chk[8];
    std::snprintf(chk, sizeof(chk), "%06o", sum);
    std::memcpy(block.data() + 148, chk, 7);
    return block;
}

Bytes padded(const std::string& data) {
    Bytes b(data.begin(), data.end());
    b.resize((b.size() + 511) / 512 * 512, 0);
    return b;
}

Bytes end_blocks() {
    return Bytes(1024, 0);
}

TempRoot::TempRoot() {
    std::string tmpl = quilbex_test::temp_path("toolbox_archive_XXXXXX");
    root_ = mkdtemp(tmpl.data());
    std::filesystem::create_directories(root_ + "/ext");
    fs_ = toolbox_host_fs_alloc(root_.c_str());
}

TempRoot::~TempRoot() {
    toolbox_host_fs_free(fs_);
    std::filesystem::remove_all(root_);
}

void TempRoot::write(const std::string& device_path, const Bytes& data) const {
    std::filesystem::create_directories(std::filesystem::path(root_ + device_path).parent_path());
    std::ofstream f(root_ + device_path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

Bytes TempRoot::read(const std::string& device_path) const {
    std::ifstream f(root_ + device_path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool TempRoot::exists(const std::string& device_path) const {
    return std::filesystem::exists(std::filesystem::symlink_status(root_ + device_path));
}

std::vector<std::string> TempRoot::listing() const {
    std::vector<std::string> out;
    for(const auto& e : std::filesystem::recursive_directory_iterator(root_)) {
        std::string rel = std::filesystem::relative(e.path(), root_).string();
        if(e.is_directory()) rel += "/";
        out.push_back(rel);
    }
    std::sort(out.begin(), out.end());
    return out;
}

int run(const std::string& command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace archive_test
