// Static files for the HTTP server: a folder or one file through a file-system table, gzip variants,
// MIME types, HEAD, and the body sent in pieces as the connection takes it.
#include "mongoose_internal.h"

#include <core/log.h>

#include <pthread.h>
#include <sys/socket.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#define TAG "MongooseHttp"

namespace mg_impl {

namespace {

// A small file (one request to the file system, at most 65535 bytes moved by the storage
// service, a whole number of 512-byte blocks) is read at once into the connection's send buffer
// behind the head. A larger one goes out in pieces of MG_FILE_PIECE bytes that the manager's file
// reader reads into a buffer of its own; once the send buffer is empty the two buffers change
// places. So a connection holds at most two pieces of a file, and the server thread waits for the
// file system neither for the pieces nor to close it.
// On a plain (not TLS) connection the next piece is asked for once the socket has nothing else to
// send, and the socket is lent to the reader with it: the reader sends each piece it reads itself
// and goes on with the next, until the file ends, the socket is full or the manager takes the
// socket back; what is left of a piece then goes out through the manager, which lends the socket
// again once it is sent. The copies into the socket are then the readers' work, not the server
// thread's. On a TLS connection the reader reads the next piece while the manager's engine
// encrypts and sends the one before.
constexpr size_t kSmallFile = 127 * 512;
constexpr size_t kPiece = MG_FILE_PIECE;
// Reads in flight at once: while one reader waits for its answer, the file system has the next
// request already
constexpr size_t kReaders = 2;
// Pieces a reader sends on a lent socket in one turn (about 2 MiB). Then it hands the connection
// back: the HTTP layer hears of the bytes sent (its clocks of a stalled or idle connection), and
// the connection's next turn queues behind the other connections' waiting pieces.
constexpr size_t kPiecesPerTurn = 8;

} // namespace

// What a connection still has to send of a file. The fields of the next piece belong to the file
// reader while `reading` is set, else to the manager's thread.
struct FileSend {
    struct mg_fs* fs = nullptr;
    void* fd = nullptr;
    size_t remaining = 0; // bytes of the file not yet asked for
    std::weak_ptr<ConnImpl> conn;
    unsigned char* next = nullptr; // the next piece (malloc'd, `next_size` bytes of room)
    size_t next_size = 0;
    size_t next_want = 0; // asked for
    size_t next_len = 0; // read
    bool reading = false; // the next piece is being read
    bool ready = false; // the next piece is read
    // The socket lent to the reader (-1: not lent), and what the reader sent on it: of the next
    // piece, and in all since the manager last counted. Under `socket_lock`; the manager takes the
    // socket back under it before anything else writes to or closes the socket.
    std::mutex socket_lock;
    int socket = -1;
    size_t next_sent = 0;
    size_t sent_unreported = 0;
    FileSend(struct mg_fs* f, void* d, size_t length) : fs(f), fd(d), remaining(length) {}
    ~FileSend() {
        free(next);
        if(fd) fs->cl(fd);
    }
    FileSend(const FileSend&) = delete;
    FileSend& operator=(const FileSend&) = delete;
};

// The host threads ("MgFileReader", kReaders of them per manager) that read the next pieces of the
// files being sent, in the order they are asked for, through the file system's blocking calls, and
// send them on a lent socket; each answer is posted to the manager's thread, which never waits for
// them (a connection has at most one reader at work).
class FileReader {
public:
    explicit FileReader(asio::io_context& context) : context_(context) {
        for(std::thread& t : threads_) t = std::thread([this] { run(); });
    }
    ~FileReader() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_.store(true);
        }
        wake_.notify_all();
        for(std::thread& t : threads_) t.join();
    }
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;
    // The next piece of f (and, while the socket is lent, the pieces after it); piece_read follows
    // on the manager's thread. After the last piece the file is closed before the answer is posted,
    // so it is closed before its last byte is sent.
    void read(std::shared_ptr<FileSend> f) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_.push_back(std::move(f));
        }
        wake_.notify_one();
    }

private:
    void run();
    asio::io_context& context_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<FileSend>> jobs_;
    std::atomic<bool> stop_{false}; // set under mutex_ (the wake-up's condition), read without it
    std::array<std::thread, kReaders> threads_;
};

namespace {

// The next piece has been read (manager's thread).
void piece_read(const std::shared_ptr<FileSend>& f) {
    HandlerScope scope;
    f->reading = false;
    f->ready = true;
    {
        // The reader has the socket only while it reads: taken back until it is lent again
        std::lock_guard<std::mutex> lock(f->socket_lock);
        f->socket = -1;
    }
    ConnImplPtr impl = f->conn.lock();
    if(!impl || !impl->c || impl->file_send != f) return; // the connection is gone; the file closes with f
    conn_arm(impl->c);
}

// Sends the piece just read on the socket lent to the reader, if it is lent. True when all of it
// went: the reader may go on with the next. A full socket or a failure gives the socket back; the
// manager's write sends the rest (and meets the failure itself).
bool send_lent(FileSend& f) {
    std::lock_guard<std::mutex> lock(f.socket_lock);
    if(f.socket < 0) return false;
    while(f.next_sent < f.next_len) {
        const ssize_t n = ::send(f.socket, f.next + f.next_sent, f.next_len - f.next_sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if(n > 0) {
            f.next_sent += static_cast<size_t>(n);
            f.sent_unreported += static_cast<size_t>(n);
        } else if(n < 0 && errno == EINTR) {
            continue;
        } else {
            f.socket = -1;
            return false;
        }
    }
    return true;
}

} // namespace

void FileReader::run() {
    pthread_setname_np(pthread_self(), "MgFileReader");
    for(;;) {
        std::shared_ptr<FileSend> file;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
            if(stop_) return;
            file = std::move(jobs_.front());
            jobs_.pop_front();
        }
        FileSend& f = *file;
        for(size_t pieces = 1;; pieces++) {
            f.next_len = f.fs->rd(f.fd, f.next, f.next_want);
            f.next_sent = 0;
            if(f.remaining == 0) {
                f.fs->cl(f.fd);
                f.fd = nullptr;
            }
            // A short piece ends the connection (the manager's part); the file's end, a socket not
            // lent (or full), the turn's end and the manager's end hand the rest back
            if(f.next_len < f.next_want || !send_lent(f) || f.remaining == 0 || pieces == kPiecesPerTurn || stop_.load())
                break;
            f.next_want = std::min(kPiece, f.remaining);
            f.remaining -= f.next_want;
        }
        asio::post(context_, [file = std::move(file)] { piece_read(file); });
    }
}

namespace {

struct Mime {
    const char* ext;
    const char* type;
};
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
    for(char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

// The type of `path` by its extension: the custom map first ("ext=type,ext=type"), then ours.
// A custom item "*=type" gives every file that type.
std::string mime_of(const std::string& path, const char* custom) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    const bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::string ext = has_ext ? lower(path.substr(dot + 1)) : std::string();
    if(custom) {
        std::string map(custom);
        size_t pos = 0;
        while(pos < map.size()) {
            size_t comma = map.find(',', pos);
            if(comma == std::string::npos) comma = map.size();
            const std::string item = map.substr(pos, comma - pos);
            const size_t eq = item.find('=');
            const std::string key = eq == std::string::npos ? std::string() : lower(item.substr(0, eq));
            if(eq != std::string::npos && (key == "*" || (has_ext && key == ext))) return item.substr(eq + 1);
            pos = comma + 1;
        }
    }
    if(!has_ext) return "application/octet-stream";
    for(const Mime& m : kMimes) {
        if(ext == m.ext) return m.type;
    }
    return "application/octet-stream";
}

// The first "bytes=" range of a Range header: "a-b", "a-" or the suffix "-n". The number of
// bounds read (0: no usable range, the whole file is sent).
int parse_range(const struct mg_str* header, size_t size, size_t* first, size_t* last) {
    const std::string h(header->buf, header->len);
    const size_t at = h.find("bytes=");
    if(at == std::string::npos) return 0;
    const std::string spec =
        h.substr(at + 6, h.find(',', at) == std::string::npos ? std::string::npos : h.find(',', at) - at - 6);
    const size_t dash = spec.find('-');
    if(dash == std::string::npos) return 0;
    auto number = [](const std::string& text, size_t* out) {
        if(text.empty() || text.size() > 19) return false;
        for(char ch : text) {
            if(!isdigit(static_cast<unsigned char>(ch))) return false;
        }
        *out = static_cast<size_t>(std::stoull(text));
        return true;
    };
    const std::string a = spec.substr(0, dash), b = spec.substr(dash + 1);
    size_t x = 0, y = 0;
    if(a.empty()) {
        // The last y bytes
        if(!number(b, &y)) return 0;
        *first = y >= size ? 0 : size - y;
        *last = size > 0 ? size - 1 : 0;
        if(y == 0) *first = size; // nothing can satisfy an empty suffix
        return 2;
    }
    if(!number(a, &x)) return 0;
    *first = x;
    if(b.empty()) {
        *last = size > 0 ? size - 1 : 0;
        if(size == 0) *first = 1; // unsatisfiable
        return 1;
    }
    if(!number(b, &y)) return 0;
    *last = std::min(y, size > 0 ? size - 1 : 0);
    if(size == 0 || y < x) *first = *last + 1; // unsatisfiable
    return 2;
}

// Room for `n` more bytes in the send buffer. While a write is on its way the buffer it reads from
// must not move: then only the room it already has counts.
bool send_room(mg_connection* c, const ConnImpl& impl, size_t n) {
    struct mg_iobuf* io = &c->send;
    if(io->size - io->len >= n) return true;
    if(impl.writing) return false;
    void* p = realloc(io->buf, io->len + n);
    if(!p) return false;
    io->buf = static_cast<unsigned char*>(p);
    io->size = io->len + n;
    return true;
}

// Asks the manager's file reader for the next piece.
void read_ahead(mg_connection* c, const std::shared_ptr<FileSend>& f) {
    if(f->next_size < kPiece) {
        void* p = realloc(f->next, kPiece);
        if(!p) {
            ORVO_LOG_E(TAG, "Closing connection %lu: no memory for the next piece of a file", c->id);
            c->is_closing = 1;
            return;
        }
        f->next = static_cast<unsigned char*>(p);
        f->next_size = kPiece;
    }
    f->next_want = std::min(kPiece, f->remaining);
    f->remaining -= f->next_want;
    f->reading = true;
    MgrImpl* mgr = mgr_impl(c->mgr);
    if(!mgr->file_reader) mgr->file_reader = std::make_shared<FileReader>(mgr->context);
    mgr->file_reader->read(f);
}

// Whether the file reader may send on the connection's socket itself: plain streams only (TLS
// goes through the manager's engine).
bool lendable(const ConnImpl& impl) {
    return impl.stream && !impl.ssl;
}

void lend_socket(ConnImpl& impl, FileSend& f) {
    std::lock_guard<std::mutex> lock(f.socket_lock);
    f.socket = impl.stream->native_handle();
}

// A small file, read straight behind the head.
void small_file(mg_connection* c, ConnImpl& impl) {
    FileSend& f = *impl.file_send;
    const size_t want = f.remaining;
    if(!send_room(c, impl, want)) {
        ORVO_LOG_E(TAG, "Closing connection %lu: no memory for a file's first piece", c->id);
        c->is_closing = 1;
        return;
    }
    const size_t n = f.fs->rd(f.fd, c->send.buf + c->send.len, want);
    // A file that ends early cannot keep the length promised: the connection ends
    if(n < want) c->is_closing = 1;
    c->send.len += n;
    f.remaining -= want;
}

} // namespace

bool serve_refill(mg_connection* c) {
    ConnImplPtr impl = impl_of(c);
    if(!impl || !impl->file_send) return false;
    const std::shared_ptr<FileSend> f = impl->file_send;
    bool added = false;
    if(f->ready && c->send.len == 0 && !impl->writing) {
        std::swap(c->send.buf, f->next);
        std::swap(c->send.size, f->next_size);
        c->send.len = f->next_len;
        // What the reader sent itself is gone already
        mg_iobuf_del(&c->send, 0, f->next_sent);
        f->ready = false;
        added = c->send.len > 0;
        // A file that ends early cannot keep the length promised: the connection ends
        if(f->next_len < f->next_want) c->is_closing = 1;
        if(f->sent_unreported > 0) {
            long len = static_cast<long>(f->sent_unreported);
            f->sent_unreported = 0;
            mg_call(c, MG_EV_WRITE, &len);
        }
    }
    if(!c->is_closing && !f->reading && !f->ready && f->remaining > 0) {
        if(!lendable(*impl)) {
            read_ahead(c, f);
        } else if(c->send.len == 0 && !impl->writing) {
            // The socket has nothing else to send: the reader sends the pieces it reads
            lend_socket(*impl, *f);
            read_ahead(c, f);
        }
    }
    // Done, or given up: a file still open is closed with the last holder of f (a read in flight
    // holds it, and gets the socket no more)
    if(c->is_closing || (!f->reading && !f->ready && f->remaining == 0)) serve_free(*impl);
    return added;
}

void serve_take_socket(ConnImpl& impl) {
    if(!impl.file_send) return;
    std::lock_guard<std::mutex> lock(impl.file_send->socket_lock);
    impl.file_send->socket = -1;
}

void serve_free(ConnImpl& impl) {
    serve_take_socket(impl);
    impl.file_send.reset();
}

void serve_stop(MgrImpl& mgr) {
    mgr.file_reader.reset();
}

} // namespace mg_impl

using namespace mg_impl;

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
    if(j >= dst_len) return -1;
    dst[j] = '\0';
    return static_cast<int>(j);
}

extern "C" bool mg_path_is_sane(struct mg_str path) {
    const char* s = path.buf;
    size_t n = path.len;
    if(n >= 2 && s[0] == '.' && s[1] == '.') return false;
    if(n >= 1 && s[0] == '~') return false;
    for(size_t i = 0; i + 2 < n; i++) {
        if((s[i] == '/' || s[i] == '\\') && s[i + 1] == '.' && s[i + 2] == '.') return false;
    }
    return true;
}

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
    const std::string type = mime_of(file, opts->mime_types);
    const char* extra = opts->extra_headers ? opts->extra_headers : "";
    // The entity tag of the version served: its change time and size
    char etag[64];
    snprintf(etag, sizeof(etag), "\"%lld.%lld\"", static_cast<long long>(mtime), static_cast<long long>(size));
    const struct mg_str* none_match = mg_http_get_header(hm, "If-None-Match");
    if(none_match && mg_strcasecmp(*none_match, mg_str(etag))) {
        fs->cl(fd);
        mg_http_reply(c, 304, opts->extra_headers, "%s", "");
        return;
    }
    int status = 200;
    size_t first = 0, length = size;
    std::string range;
    const struct mg_str* range_header = mg_http_get_header(hm, "Range");
    size_t last = 0;
    if(range_header && parse_range(range_header, size, &first, &last) > 0) {
        if(first > last || first >= size) {
            status = 416;
            length = 0;
            range = "Content-Range: bytes */" + std::to_string(size) + "\r\n";
        } else {
            status = 206;
            length = last - first + 1;
            range = "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                    std::to_string(size) + "\r\n";
            fs->sk(fd, first);
        }
    }
    mg_printf(c, "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nEtag: %s\r\n%s%sContent-Length: %zu\r\n%s\r\n", status,
              mg_http_status_reason(status), type.c_str(), etag, gzipped ? "Content-Encoding: gzip\r\n" : "",
              range.c_str(), length, extra);
    if(head || length == 0) {
        fs->cl(fd);
        return;
    }
    ConnImplPtr impl = impl_of(c);
    // A file still going out (an answer given late, behind this one) is given up, its socket taken
    // back from its reader
    serve_free(*impl);
    impl->file_send = std::make_shared<FileSend>(fs, fd, length);
    impl->file_send->conn = impl;
    if(length <= kSmallFile) small_file(c, *impl);
    serve_refill(c);
}

extern "C" void mg_http_serve_dir(struct mg_connection* c, struct mg_http_message* hm,
                                  const struct mg_http_serve_opts* opts) {
    char decoded[512];
    const int n = mg_url_decode(hm->uri.buf, hm->uri.len, decoded, sizeof(decoded), 0);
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
    if(rel.empty() || path.back() == '/' || (flags & MG_FS_DIR)) {
        if(!path.empty() && path.back() != '/') path += '/';
        path += "index.html";
    }
    mg_http_serve_file(c, hm, path.c_str(), opts);
}
