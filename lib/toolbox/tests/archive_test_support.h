// Fixtures for the compression and archive tests: temporary device folders,
// archives built in memory, gzip and heatshrink wrapping.
#pragma once

#include <toolbox/host_fs.h>
#include <toolbox/tar/ustar.h>

#include <cstdint>
#include <string>
#include <vector>

namespace archive_test {

using Bytes = std::vector<uint8_t>;

Bytes to_bytes(const std::string& s);
std::string to_string(const Bytes& b);

// Deterministic data with some repetition, so it compresses.
Bytes sample_data(size_t size, uint32_t seed);

// gzip (deflate with gzip framing) of `data`; `flags_name` adds an FNAME field (flags byte non-zero).
Bytes gzip(const Bytes& data, bool flags_name = false);

// A heatshrink archive file: "HSDS", version, window, look-ahead, then the stream.
Bytes heatshrink_file(const Bytes& data, uint8_t window_sz2, uint8_t lookahead_sz2);

// mtar over a growable memory buffer (reading and writing).
struct MemoryStream {
    Bytes data;
    size_t pos = 0;
    bool closed = false;
};
extern const mtar_ops_t memory_ops;

struct Entry {
    std::string name;
    char type = MTAR_TREG;
    std::string data;
};
// A ustar archive written with mtar.
Bytes make_tar(const std::vector<Entry>& entries);

// A raw header block with free-form fields (for hostile archives); the checksum is filled in.
Bytes raw_header(const std::string& name, char type, uint64_t size,
                 const char* magic = "ustar\0"
                                     "00",
                 const std::string& linkname = "");
// Data padded to whole blocks.
Bytes padded(const std::string& data);
Bytes end_blocks();

// A temporary folder that stands for the device's file system root.
class TempRoot {
public:
    TempRoot();
    ~TempRoot();
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::string& path() const {
        return root_;
    }
    ToolboxFs* fs() const {
        return fs_;
    }
    void write(const std::string& device_path, const Bytes& data) const;
    Bytes read(const std::string& device_path) const;
    bool exists(const std::string& device_path) const;
    // Every file and folder below the root, relative, sorted ("ext/a", "ext/dir/").
    std::vector<std::string> listing() const;

private:
    std::string root_;
    ToolboxFs* fs_;
};

// Runs a shell command; returns its exit status.
int run(const std::string& command);

} // namespace archive_test
