#include "ustar.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Field layout of a ustar header block.
struct RawHeader {
    char name[100];
    char mode[8];
    char owner[8];
    char group[8];
    char size[12];
    char mtime[12];
    char checksum[8];
    char type;
    char linkname[100];
    char magic[6];
    char version[2];
    char uname[32];
    char gname[32];
    char devmajor[8];
    char devminor[8];
    char prefix[155];
    char padding[12];
};
static_assert(sizeof(RawHeader) == MTAR_BLOCK_SIZE, "ustar header is one block");

constexpr size_t kMaxPaxHeader = 64 * 1024;

uint64_t round_up_block(uint64_t n) {
    return (n + MTAR_BLOCK_SIZE - 1) / MTAR_BLOCK_SIZE * MTAR_BLOCK_SIZE;
}

// Octal number field: optional leading blanks, octal digits, then blanks or NULs.
// Large GNU values use base-256 (top bit of the first byte set).
bool parse_number(const char* field, size_t len, uint64_t* out) {
    const auto* f = reinterpret_cast<const unsigned char*>(field);
    if(len > 0 && (f[0] & 0x80)) {
        if(f[0] & 0x40) return false; // negative
        uint64_t v = f[0] & 0x3F;
        for(size_t i = 1; i < len; i++) {
            if(v >> 56) return false;
            v = (v << 8) | f[i];
        }
        *out = v;
        return true;
    }
    size_t i = 0;
    while(i < len && f[i] == ' ') i++;
    uint64_t v = 0;
    bool any = false;
    for(; i < len && f[i] >= '0' && f[i] <= '7'; i++) {
        if(v >> 61) return false;
        v = (v << 3) | static_cast<uint64_t>(f[i] - '0');
        any = true;
    }
    for(; i < len; i++) {
        if(f[i] != ' ' && f[i] != '\0') return false;
    }
    *out = any ? v : 0;
    return true;
}

bool write_octal(char* field, size_t len, uint64_t value) {
    // len - 1 digits and a terminator.
    char buf[32];
    int n = std::snprintf(buf, sizeof(buf), "%0*llo", static_cast<int>(len - 1), static_cast<unsigned long long>(value));
    if(n < 0 || static_cast<size_t>(n) > len - 1) return false;
    std::memcpy(field, buf, len - 1);
    field[len - 1] = '\0';
    return true;
}

void checksums(const unsigned char* block, unsigned* unsigned_sum, int* signed_sum) {
    unsigned u = 0;
    int s = 0;
    for(size_t i = 0; i < MTAR_BLOCK_SIZE; i++) {
        bool in_field = i >= offsetof(RawHeader, checksum) && i < offsetof(RawHeader, checksum) + 8;
        unsigned char c = in_field ? ' ' : block[i];
        u += c;
        s += static_cast<signed char>(c);
    }
    *unsigned_sum = u;
    *signed_sum = s;
}

std::string field_string(const char* field, size_t len) {
    return std::string(field, strnlen(field, len));
}

int tread(mtar_t* tar, void* data, unsigned size) {
    int err = tar->ops->read(tar->stream, data, size);
    if(err == MTAR_ESUCCESS) tar->pos += size;
    return err;
}

int twrite(mtar_t* tar, const void* data, unsigned size) {
    int err = tar->ops->write(tar->stream, data, size);
    if(err == MTAR_ESUCCESS) tar->pos += size;
    return err;
}

int tseek(mtar_t* tar, uint64_t pos) {
    if(pos == tar->pos) return MTAR_ESUCCESS;
    if(pos > 0xFFFFFFFFu) return MTAR_ESEEKFAIL;
    int err = tar->ops->seek(tar->stream, static_cast<unsigned>(pos));
    if(err == MTAR_ESUCCESS) tar->pos = pos;
    return err;
}

int read_raw(mtar_t* tar, RawHeader* raw) {
    int err = tseek(tar, tar->last_header);
    if(err) return err;
    err = tread(tar, raw, sizeof(*raw));
    if(err) return err;
    const auto* bytes = reinterpret_cast<const unsigned char*>(raw);
    if(std::all_of(bytes, bytes + MTAR_BLOCK_SIZE, [](unsigned char c) { return c == 0; })) {
        return MTAR_ENULLRECORD;
    }
    uint64_t stored = 0;
    if(!parse_number(raw->checksum, sizeof(raw->checksum), &stored)) return MTAR_EBADCHKSUM;
    unsigned u;
    int s;
    checksums(bytes, &u, &s);
    if(stored != u && static_cast<int64_t>(stored) != s) return MTAR_EBADCHKSUM;
    return MTAR_ESUCCESS;
}

// Reads the data of a metadata entry (long name, pax header) that follows its header.
int read_meta_data(mtar_t* tar, uint64_t size, size_t limit, std::string* out) {
    if(size > limit) return MTAR_ETOOBIG;
    std::vector<char> data(round_up_block(size));
    if(!data.empty()) {
        int err = tread(tar, data.data(), static_cast<unsigned>(data.size()));
        if(err) return err;
    }
    out->assign(data.data(), static_cast<size_t>(size));
    return MTAR_ESUCCESS;
}

// "len key=value\n" records; returns the value of "path" when present.
bool pax_find_path(const std::string& data, std::string* path, bool* malformed) {
    size_t pos = 0;
    bool found = false;
    *malformed = false;
    while(pos < data.size()) {
        size_t space = data.find(' ', pos);
        if(space == std::string::npos) break;
        size_t len = 0;
        for(size_t i = pos; i < space; i++) {
            if(data[i] < '0' || data[i] > '9' || len > data.size()) {
                *malformed = true;
                return false;
            }
            len = len * 10 + static_cast<size_t>(data[i] - '0');
        }
        if(len == 0 || pos + len > data.size() || data[pos + len - 1] != '\n') {
            *malformed = true;
            return false;
        }
        std::string record = data.substr(space + 1, pos + len - 1 - (space + 1));
        size_t eq = record.find('=');
        if(eq != std::string::npos && record.compare(0, eq, "path") == 0) {
            *path = record.substr(eq + 1);
            found = true;
        }
        pos += len;
    }
    return found;
}

} // namespace

const char* mtar_strerror(int err) {
    switch(err) {
    case MTAR_ESUCCESS:
        return "success";
    case MTAR_EFAILURE:
        return "failure";
    case MTAR_EOPENFAIL:
        return "could not open";
    case MTAR_EREADFAIL:
        return "could not read";
    case MTAR_EWRITEFAIL:
        return "could not write";
    case MTAR_ESEEKFAIL:
        return "could not seek";
    case MTAR_EBADCHKSUM:
        return "bad checksum";
    case MTAR_ENULLRECORD:
        return "null record";
    case MTAR_ENOTFOUND:
        return "file not found";
    case MTAR_EBADHEADER:
        return "malformed header";
    case MTAR_ENAMETOOLONG:
        return "name too long";
    case MTAR_ETOOBIG:
        return "entry too large";
    case MTAR_EACCESS:
        return "wrong access mode";
    default:
        return "unknown error";
    }
}

bool mtar_is_header_block(const void* block) {
    const auto* raw = static_cast<const RawHeader*>(block);
    const auto* bytes = static_cast<const unsigned char*>(block);
    if(std::all_of(bytes, bytes + MTAR_BLOCK_SIZE, [](unsigned char c) { return c == 0; })) return false;
    uint64_t stored = 0;
    if(!parse_number(raw->checksum, sizeof(raw->checksum), &stored)) return false;
    unsigned u;
    int s;
    checksums(bytes, &u, &s);
    return stored == u || static_cast<int64_t>(stored) == s;
}

void mtar_init(mtar_t* tar, char access, const mtar_ops_t* ops, void* stream) {
    std::memset(tar, 0, sizeof(*tar));
    tar->access = access;
    tar->ops = ops;
    tar->stream = stream;
    tar->max_entry_size = MTAR_MAX_OCTAL_SIZE;
}

int mtar_close(mtar_t* tar) {
    if(!tar->ops) return MTAR_EFAILURE;
    int err = tar->ops->close ? tar->ops->close(tar->stream) : MTAR_ESUCCESS;
    tar->ops = nullptr;
    tar->stream = nullptr;
    return err;
}

int mtar_rewind(mtar_t* tar) {
    if(tar->access != 'r') return MTAR_EACCESS;
    // Always go through the stream: for compressed streams a seek to 0 restarts decoding.
    int err = tar->ops->seek(tar->stream, 0);
    if(err) return err;
    tar->pos = 0;
    tar->last_header = 0;
    tar->remaining_data = 0;
    tar->header_valid = false;
    return MTAR_ESUCCESS;
}

int mtar_read_header(mtar_t* tar, mtar_header_t* h) {
    if(tar->access != 'r') return MTAR_EACCESS;
    if(tar->header_valid) {
        if(h) *h = tar->header;
        return MTAR_ESUCCESS;
    }
    std::string long_name;
    bool have_long_name = false;
    RawHeader raw;
    for(;;) {
        int err = read_raw(tar, &raw);
        if(err) return err;
        uint64_t size = 0;
        if(!parse_number(raw.size, sizeof(raw.size), &size)) return MTAR_EBADHEADER;
        if(raw.type == 'L' || raw.type == 'x' || raw.type == 'g') {
            std::string data;
            err = read_meta_data(tar, size, raw.type == 'L' ? MTAR_NAME_MAX + 1 : kMaxPaxHeader, &data);
            if(err) return err;
            if(raw.type == 'L') {
                long_name.assign(data.c_str()); // up to the first NUL
                have_long_name = true;
            } else if(raw.type == 'x') {
                std::string path;
                bool malformed = false;
                if(pax_find_path(data, &path, &malformed)) {
                    long_name = path;
                    have_long_name = true;
                }
                if(malformed) return MTAR_EBADHEADER;
            }
            tar->last_header += MTAR_BLOCK_SIZE + round_up_block(size);
            continue;
        }

        mtar_header_t hdr;
        std::memset(&hdr, 0, sizeof(hdr));
        uint64_t v = 0;
        if(!parse_number(raw.mode, sizeof(raw.mode), &v)) return MTAR_EBADHEADER;
        hdr.mode = static_cast<unsigned>(v);
        if(!parse_number(raw.owner, sizeof(raw.owner), &v)) return MTAR_EBADHEADER;
        hdr.owner = static_cast<unsigned>(v);
        if(!parse_number(raw.group, sizeof(raw.group), &v)) return MTAR_EBADHEADER;
        hdr.group = static_cast<unsigned>(v);
        if(!parse_number(raw.mtime, sizeof(raw.mtime), &v)) return MTAR_EBADHEADER;
        hdr.mtime = v;
        hdr.size = size;
        hdr.type = raw.type == '\0' ? static_cast<unsigned>(MTAR_TREG) : static_cast<unsigned char>(raw.type);
        if(hdr.type == MTAR_TDIR || hdr.type == MTAR_TLNK || hdr.type == MTAR_TSYM || hdr.type == MTAR_TCHR ||
           hdr.type == MTAR_TBLK || hdr.type == MTAR_TFIFO) {
            // No data blocks follow these entries whatever the size field says.
            hdr.size = 0;
        }
        if(hdr.size > tar->max_entry_size) return MTAR_ETOOBIG;

        std::string name;
        if(have_long_name) {
            name = long_name;
        } else {
            name = field_string(raw.name, sizeof(raw.name));
            bool posix = std::memcmp(raw.magic, "ustar", 6) == 0; // "ustar\0"
            if(posix && raw.prefix[0]) {
                name = field_string(raw.prefix, sizeof(raw.prefix)) + "/" + name;
            }
        }
        if(name.size() > MTAR_NAME_MAX) return MTAR_ENAMETOOLONG;
        std::memcpy(hdr.name, name.c_str(), name.size() + 1);
        std::string link = field_string(raw.linkname, sizeof(raw.linkname));
        std::memcpy(hdr.linkname, link.c_str(), link.size() + 1);

        tar->header = hdr;
        tar->header_valid = true;
        tar->remaining_data = hdr.size;
        if(h) *h = hdr;
        return MTAR_ESUCCESS;
    }
}

int mtar_next(mtar_t* tar) {
    if(tar->access != 'r') return MTAR_EACCESS;
    if(!tar->header_valid) {
        int err = mtar_read_header(tar, nullptr);
        if(err) return err;
    }
    uint64_t next = tar->last_header + MTAR_BLOCK_SIZE + round_up_block(tar->header.size);
    int err = tseek(tar, next);
    if(err) return err;
    tar->last_header = next;
    tar->header_valid = false;
    tar->remaining_data = 0;
    return MTAR_ESUCCESS;
}

int mtar_read_data(mtar_t* tar, void* ptr, unsigned size) {
    if(tar->access != 'r') return MTAR_EACCESS;
    if(!tar->header_valid) {
        int err = mtar_read_header(tar, nullptr);
        if(err) return err;
    }
    uint64_t want = std::min<uint64_t>(size, tar->remaining_data);
    if(want > 0x7FFFFFFF) want = 0x7FFFFFFF;
    if(want == 0) return 0;
    uint64_t offset = tar->last_header + MTAR_BLOCK_SIZE + (tar->header.size - tar->remaining_data);
    int err = tseek(tar, offset);
    if(err) return err;
    err = tread(tar, ptr, static_cast<unsigned>(want));
    if(err) return err;
    tar->remaining_data -= want;
    return static_cast<int>(want);
}

bool mtar_eof_data(const mtar_t* tar) {
    return tar->header_valid && tar->remaining_data == 0;
}

int mtar_foreach(mtar_t* tar, mtar_foreach_cb callback, void* context) {
    int err = mtar_rewind(tar);
    if(err) return err;
    for(;;) {
        mtar_header_t header;
        err = mtar_read_header(tar, &header);
        if(err == MTAR_ENULLRECORD) return MTAR_ESUCCESS;
        if(err) return err;
        err = callback(tar, &header, context);
        if(err) return err;
        err = mtar_next(tar);
        if(err) return err;
    }
}

// ------------------------------------------------------------------- writing

static bool split_name(const char* name, RawHeader* raw) {
    size_t len = std::strlen(name);
    if(len == 0) return false;
    if(len <= MTAR_USTAR_NAME_FIELD) {
        std::memcpy(raw->name, name, len);
        return true;
    }
    // The prefix ends at a '/', which is not stored; the rest must fit the name field.
    size_t max_prefix = std::min<size_t>(len - 1, MTAR_USTAR_PREFIX_FIELD);
    for(size_t slash = max_prefix + 1; slash-- > 0;) {
        if(name[slash] != '/') continue;
        size_t rest = len - slash - 1;
        if(rest == 0 || rest > MTAR_USTAR_NAME_FIELD) return false;
        if(slash == 0) return false;
        std::memcpy(raw->prefix, name, slash);
        std::memcpy(raw->name, name + slash + 1, rest);
        return true;
    }
    return false;
}

int mtar_write_header(mtar_t* tar, const mtar_header_t* h) {
    if(tar->access != 'w') return MTAR_EACCESS;
    if(tar->write_data_open) {
        int err = mtar_end_data(tar);
        if(err) return err;
    }
    RawHeader raw;
    std::memset(&raw, 0, sizeof(raw));
    if(!split_name(h->name, &raw)) return MTAR_ENAMETOOLONG;
    if(h->size > MTAR_MAX_OCTAL_SIZE) return MTAR_ETOOBIG;
    if(!write_octal(raw.mode, sizeof(raw.mode), h->mode) || !write_octal(raw.owner, sizeof(raw.owner), h->owner) ||
       !write_octal(raw.group, sizeof(raw.group), h->group) || !write_octal(raw.size, sizeof(raw.size), h->size) ||
       !write_octal(raw.mtime, sizeof(raw.mtime), h->mtime)) {
        return MTAR_EBADHEADER;
    }
    raw.type = static_cast<char>(h->type);
    size_t link_len = strnlen(h->linkname, sizeof(h->linkname));
    if(link_len > sizeof(raw.linkname)) return MTAR_ENAMETOOLONG;
    std::memcpy(raw.linkname, h->linkname, link_len);
    std::memcpy(raw.magic, "ustar", 6);
    std::memcpy(raw.version, "00", 2);
    unsigned u;
    int s;
    checksums(reinterpret_cast<const unsigned char*>(&raw), &u, &s);
    std::snprintf(raw.checksum, sizeof(raw.checksum), "%06o", u);
    raw.checksum[7] = ' ';

    int err = twrite(tar, &raw, sizeof(raw));
    if(err) return err;
    tar->write_data_open = true;
    tar->write_data_size = h->type == MTAR_TREG ? h->size : 0;
    tar->write_data_written = 0;
    return MTAR_ESUCCESS;
}

int mtar_write_file_header(mtar_t* tar, const char* name, uint64_t size) {
    mtar_header_t h;
    std::memset(&h, 0, sizeof(h));
    if(std::strlen(name) > MTAR_NAME_MAX) return MTAR_ENAMETOOLONG;
    std::strcpy(h.name, name);
    h.size = size;
    h.type = MTAR_TREG;
    h.mode = 0664;
    return mtar_write_header(tar, &h);
}

int mtar_write_dir_header(mtar_t* tar, const char* name) {
    mtar_header_t h;
    std::memset(&h, 0, sizeof(h));
    if(std::strlen(name) > MTAR_NAME_MAX) return MTAR_ENAMETOOLONG;
    std::strcpy(h.name, name);
    h.type = MTAR_TDIR;
    h.mode = 0775;
    return mtar_write_header(tar, &h);
}

int mtar_write_data(mtar_t* tar, const void* data, unsigned size) {
    if(tar->access != 'w') return MTAR_EACCESS;
    if(!tar->write_data_open) return MTAR_EFAILURE;
    if(size > 0x7FFFFFFF || tar->write_data_written + size > tar->write_data_size) return MTAR_ETOOBIG;
    if(size == 0) return 0;
    int err = twrite(tar, data, size);
    if(err) return err;
    tar->write_data_written += size;
    return static_cast<int>(size);
}

int mtar_end_data(mtar_t* tar) {
    if(tar->access != 'w') return MTAR_EACCESS;
    if(!tar->write_data_open) return MTAR_ESUCCESS;
    if(tar->write_data_written != tar->write_data_size) return MTAR_EFAILURE;
    static const char zeros[MTAR_BLOCK_SIZE] = {};
    uint64_t pad = round_up_block(tar->write_data_size) - tar->write_data_size;
    if(pad) {
        int err = twrite(tar, zeros, static_cast<unsigned>(pad));
        if(err) return err;
    }
    tar->write_data_open = false;
    return MTAR_ESUCCESS;
}

int mtar_finalize(mtar_t* tar) {
    if(tar->access != 'w') return MTAR_EACCESS;
    int err = mtar_end_data(tar);
    if(err) return err;
    static const char zeros[MTAR_BLOCK_SIZE * 2] = {};
    return twrite(tar, zeros, sizeof(zeros));
}
