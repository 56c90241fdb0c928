// Static files for the HTTP server: a folder or one file through a file-system table, gzip variants,
// MIME types, HEAD, and the body sent in pieces as the connection takes it.
#include "mongoose_internal.h"

#include <core/log.h>

#include <cctype>
#include <cstring>
#include <string>

// Answers HTTP requests with files read through an mg_fs function table. mg_http_serve_dir turns
// the request URI into a path and passes it to mg_http_serve_file, which picks the plain or gzip
// file, writes the headers and leaves a FileSend on the connection. serve_refill moves the body
// into the send buffer piece by piece, so it has to run again as the buffer drains. serve_free
// drops a transfer that is still pending.
#define TAG "MongooseHttp"

namespace mg_impl {

namespace {

// The read buffer of this size lives on the stack of serve_refill, so a larger piece needs a
// larger stack.
constexpr size_t kPiece = 16384;
// Checked before each read, so the buffer can end above it: with 200 bytes of headers queued, four
// pieces bring it to 65736 and refilling stops.
constexpr size_t kSendHighWater = 65536;

// What a connection still has to send of a file.
struct FileSend {
    // Kept beside the descriptor because the same table must read and close it.
    struct mg_fs* fs = nullptr;
    void* fd = nullptr;
    // Bytes of the promised Content-Length not yet queued.
    size_t remaining = 0;
};

struct Mime {
    const char* ext;
    const char* type;
};
// Extensions must be lower case here, since mime_of lowers the path's extension before an exact
// comparison.
const Mime kMimes[] = {
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"json", "application/json"},
    {"txt", "text/plain; charset=utf-8"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"wasm", "application/wasm"},
    {"xml", "application/xml"},
    {"pdf", "application/pdf"},
    {"gz", "application/gzip"},
    {"tar", "application/x-tar"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"webmanifest", "application/manifest+json"},
};

std::string lower(std::string s) {
    // tolower is undefined for negative values, which a plain char can hold for bytes from 0x80
    // up.
    for(char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

// The type of `path` by its extension: the custom map first ("ext=type,ext=type"), then ours.
std::string mime_of(const std::string& path, const char* custom) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    // A dot before the last slash belongs to a folder: "/v1.2/readme" has no extension.
    if(dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "application/octet-stream";
    const std::string ext = lower(path.substr(dot + 1));
    if(custom) {
        std::string map(custom);
        size_t pos = 0;
        // In "foo=text/x,js=a/b" the first item ends at the comma at 10 and the next starts at 11.
        // Items without '=' are skipped, the first match wins, and spaces are not trimmed, so "
        // js" would not match "js".
        while(pos < map.size()) {
            size_t comma = map.find(',', pos);
            if(comma == std::string::npos) comma = map.size();
            const std::string item = map.substr(pos, comma - pos);
            const size_t eq = item.find('=');
            if(eq != std::string::npos && lower(item.substr(0, eq)) == ext) return item.substr(eq + 1);
            pos = comma + 1;
        }
    }
    for(const Mime& m : kMimes) {
        if(ext == m.ext) return m.type;
    }
    return "application/octet-stream";
}

// Closes the file and frees the record; the caller must then clear or replace its pointer.
void file_send_free(void* p) {
    auto* f = static_cast<FileSend*>(p);
    if(f->fd) f->fs->cl(f->fd);
    delete f;
}

} // namespace

// Does nothing when no file is pending, so it can be called for a connection at any time.
void serve_refill(mg_connection* c) {
    ConnImplPtr impl = impl_of(c);
    if(!impl || !impl->file_send) return;
    auto* f = static_cast<FileSend*>(impl->file_send);
    char buf[kPiece];
    while(f->remaining > 0 && c->send.len < kSendHighWater) {
        // Reading at most what remains keeps the body within Content-Length even if the file has
        // grown since.
        const size_t n = f->fs->rd(f->fd, buf, std::min(sizeof(buf), f->remaining));
        if(n == 0) {
            // The file ended early: the length promised cannot be kept, so the connection ends
            c->is_closing = 1;
            break;
        }
        mg_send(c, buf, n);
        f->remaining -= n;
    }
    if(f->remaining == 0 || c->is_closing) {
        file_send_free(f);
        impl->file_send = nullptr;
    }
}

void serve_free(ConnImpl& impl) {
    if(impl.file_send) file_send_free(impl.file_send);
    impl.file_send = nullptr;
}

} // namespace mg_impl

using namespace mg_impl;

// Returns the decoded length, or -1 for a bad escape or too small a buffer. "a%20b" becomes "a b"
// and returns 3, which needs a dst_len of at least 4 for the closing NUL.
extern "C" int mg_url_decode(const char* src, size_t src_len, char* dst, size_t dst_len, int is_form_url_encoded) {
    size_t j = 0;
    for(size_t i = 0; i < src_len; i++, j++) {
        if(j + 1 >= dst_len) return -1;
        if(src[i] == '%') {
            if(i + 2 >= src_len + 0 || !isxdigit(static_cast<unsigned char>(src[i + 1])) ||
               !isxdigit(static_cast<unsigned char>(src[i + 2]))) {
                return -1;
            }
            const char hex[3] = {src[i + 1], src[i + 2], 0};
            dst[j] = static_cast<char>(strtol(hex, nullptr, 16));
            i += 2;
        } else if(is_form_url_encoded && src[i] == '+') {
            dst[j] = ' ';
        } else {
            dst[j] = src[i];
        }
    }
    // Matters for empty input with a dst_len of 0, where the loop's own check never ran.
    if(j >= dst_len) return -1;
    dst[j] = '\0';
    return static_cast<int>(j);
}

// Must match the whole string. On a mismatch the last '*' takes one character more and matching
// resumes behind it. "*gzip*" against "br, gzip" lets the first star grow over four characters,
// then "gzip" matches and the final star takes nothing.
extern "C" bool mg_match(struct mg_str s, struct mg_str p) {
    // Glob: '*' any run, '?' any one character, everything else itself
    size_t i = 0, j = 0, star_j = SIZE_MAX, star_i = 0;
    while(i < s.len) {
        if(j < p.len && (p.buf[j] == '?' || p.buf[j] == s.buf[i])) {
            i++;
            j++;
        } else if(j < p.len && p.buf[j] == '*') {
            star_j = j++;
            star_i = i;
        } else if(star_j != SIZE_MAX) {
            j = star_j + 1;
            i = ++star_i;
        } else {
            return false;
        }
    }
    while(j < p.len && p.buf[j] == '*') j++;
    return j == p.len;
}

extern "C" void mg_http_serve_file(struct mg_connection* c, struct mg_http_message* hm, const char* path,
                                   const struct mg_http_serve_opts* opts) {
    struct mg_fs* fs = opts->fs;
    std::string file(path);
    const struct mg_str* accept = mg_http_get_header(hm, "Accept-Encoding");
    const bool gzip_ok = accept && mg_match(*accept, mg_str("*gzip*"));
    bool gzipped = false;
    size_t size = 0;
    time_t mtime = 0;
    int flags = 0;
    // The gzip variant is tried first; otherwise the second st call overwrites size, so
    // Content-Length fits the file that is opened.
    if(gzip_ok && (flags = fs->st((file + ".gz").c_str(), &size, &mtime)) != 0 && !(flags & MG_FS_DIR)) {
        gzipped = true;
    } else {
        flags = fs->st(file.c_str(), &size, &mtime);
    }
    void* fd =
        flags && !(flags & MG_FS_DIR) ? fs->op(gzipped ? (file + ".gz").c_str() : file.c_str(), MG_FS_READ) : nullptr;
    if(!fd) {
        mg_http_reply(c, 404, opts->extra_headers, "Not found\n");
        return;
    }
    const bool head = hm->method.len == 4 && strncmp(hm->method.buf, "HEAD", 4) == 0;
    // Taken from the name without ".gz", so a compressed script keeps its script type.
    const std::string type = mime_of(file, opts->mime_types);
    // The blank line follows extra_headers directly, so each header in it must end with its own
    // CRLF.
    mg_printf(c, "HTTP/1.1 200 OK\r\nContent-Type: %s\r\n%sContent-Length: %zu\r\n%s\r\n", type.c_str(),
              gzipped ? "Content-Encoding: gzip\r\n" : "", size, opts->extra_headers ? opts->extra_headers : "");
    if(head || size == 0) {
        fs->cl(fd);
        return;
    }
    ConnImplPtr impl = impl_of(c);
    if(impl->file_send) file_send_free(impl->file_send);
    impl->file_send = new FileSend{fs, fd, size};
    // Queues the first pieces at once; a small file is finished and closed within this call.
    serve_refill(c);
}

extern "C" void mg_http_serve_dir(struct mg_connection* c, struct mg_http_message* hm,
                                  const struct mg_http_serve_opts* opts) {
    char decoded[512];
    const int n = mg_url_decode(hm->uri.buf, hm->uri.len, decoded, sizeof(decoded), 0);
    // Tested after decoding, so "%2e%2e" is refused like "..". A name such as "a..b" is refused
    // too.
    if(n < 0 || strstr(decoded, "..") || strchr(decoded, '\\')) {
        mg_http_reply(c, 400, opts->extra_headers, "Invalid path\n");
        return;
    }
    std::string rel(decoded);
    while(!rel.empty() && rel[0] == '/') rel.erase(0, 1);
    std::string root(opts->root_dir ? opts->root_dir : ".");
    if(!root.empty() && root.back() != '/') root += '/';
    std::string path = root + rel;
    size_t size = 0;
    const int flags = opts->fs->st(path.c_str(), &size, nullptr);
    // With root "/web", "/" gives "/web/index.html", and a folder "/docs" gives
    // "/web/docs/index.html". Testing rel first matters: with an empty root and an empty rel, path
    // is empty and back() would be undefined.
    if(rel.empty() || path.back() == '/' || (flags & MG_FS_DIR)) {
        if(!path.empty() && path.back() != '/') path += '/';
        path += "index.html";
    }
    mg_http_serve_file(c, hm, path.c_str(), opts);
}
