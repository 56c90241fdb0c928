// The firmware's network library: event managers, connections with ids, HTTP server and client,
// WebSocket, timers, UDP and DNS, in the shape the firmware's network users are written against.
// Sockets are the host's (Boost.Asio); HTTP is parsed by Boost.Beast's parser; DNS goes through
// c-ares; TLS runs over OpenSSL with the platform's set-up (mg_tls_attach).
//
// Threads: every event manager belongs to the thread that polls it (mg_mgr_poll); its connections,
// timers and handlers are used on that thread only. mg_wakeup is the one call for other threads.
//
// Outgoing traffic: without the device's --online option, connections and lookups to addresses
// outside loopback fail at once as unreachable (MG_EV_ERROR, and a log line).
#pragma once

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ssl_st SSL;

// ---- Strings and buffers ------------------------------------------------------------------------

/** A counted string that points into someone else's memory. */
struct mg_str {
    const char* buf;
    size_t len;
};
struct mg_str mg_str(const char* s);
struct mg_str mg_str_n(const char* s, size_t n);
bool mg_strcmp(struct mg_str a, struct mg_str b); /**< true when equal */
bool mg_strcasecmp(struct mg_str a, struct mg_str b); /**< true when equal ignoring ASCII case */

/** A growable byte buffer. */
struct mg_iobuf {
    unsigned char* buf;
    size_t size;
    size_t len;
};
/** Appends (`ofs` == len) or inserts `len` bytes at `ofs`; returns the bytes added (0 on no memory). */
size_t mg_iobuf_add(struct mg_iobuf* io, size_t ofs, const void* buf, size_t len);
/** Removes `len` bytes at `ofs`. */
size_t mg_iobuf_del(struct mg_iobuf* io, size_t ofs, size_t len);
void mg_iobuf_free(struct mg_iobuf* io);

/** An IPv4 or IPv6 address and port (network order, as the socket API keeps them). */
struct mg_addr {
    uint8_t ip[16];
    uint16_t port;
    bool is_ip6;
};

// ---- Events ------------------------------------------------------------------------------------

enum {
    MG_EV_ERROR, /**< ev_data: const char* error text */
    MG_EV_OPEN, /**< a connection was created */
    MG_EV_POLL, /**< every mg_mgr_poll round; ev_data: uint64_t* milliseconds */
    MG_EV_RESOLVE, /**< host name resolved */
    MG_EV_CONNECT, /**< outgoing connection established */
    MG_EV_ACCEPT, /**< incoming connection accepted */
    MG_EV_TLS_HS, /**< TLS handshake done */
    MG_EV_READ, /**< data arrived in c->recv; ev_data: long* bytes */
    MG_EV_WRITE, /**< data left c->send; ev_data: long* bytes */
    MG_EV_CLOSE, /**< the connection is about to be freed */
    MG_EV_HTTP_HDRS, /**< request or response head parsed; ev_data: mg_http_message* (body not yet) */
    MG_EV_HTTP_MSG, /**< whole message; ev_data: mg_http_message* */
    MG_EV_WS_OPEN, /**< WebSocket handshake done; ev_data: mg_http_message* */
    MG_EV_WS_MSG, /**< WebSocket data message; ev_data: mg_ws_message* */
    MG_EV_WS_CTL, /**< WebSocket control frame (ping, pong, close); ev_data: mg_ws_message* */
    MG_EV_SNTP_TIME, /**< SNTP client: the server's time; ev_data: int64_t* milliseconds since 1970 */
    MG_EV_WAKEUP, /**< mg_wakeup from another thread; ev_data: mg_str* data */
    MG_EV_USER, /**< first event number for users */
};

struct mg_connection;
typedef void (*mg_event_handler_t)(struct mg_connection* c, int ev, void* ev_data);

// ---- Timers ------------------------------------------------------------------------------------

#define MG_TIMER_ONCE 0
#define MG_TIMER_REPEAT 1
#define MG_TIMER_RUN_NOW 2

struct mg_timer {
    unsigned long id;
    uint64_t period_ms;
    uint64_t expire;
    unsigned flags;
    void (*fn)(void* arg);
    void* arg;
    struct mg_timer* next;
};

// ---- Manager and connections -------------------------------------------------------------------

struct mg_dns {
    const char* url; /**< "udp://a.b.c.d:53" */
    struct mg_connection* c; /**< unused here: the resolver keeps its own sockets */
};

struct mg_mgr_impl;

/** One event manager: owned and polled by one thread. */
struct mg_mgr {
    struct mg_connection* conns; /**< newest first */
    struct mg_dns dns4;
    int dnstimeout; /**< lookup time limit, ms (default 3000) */
    unsigned long nextid; /**< id of the next connection */
    void* userdata;
    struct mg_timer* timers;
    struct mg_mgr_impl* impl;
};

/** The user area of a connection: 32 bytes on the device, scaled for 64-bit pointers. */
#define MG_DATA_SIZE 64

/** Which device interface a connection belongs to (the network core's numbering). */
enum {
    MG_IFACE_LOOPBACK = 0,
    MG_IFACE_WIFI = 1,
    MG_IFACE_USB = 2,
    MG_IFACE_HOST = 0xFF, /**< a host address given literally, not a device interface */
};

struct mg_connection_impl;

struct mg_connection {
    struct mg_connection* next;
    struct mg_mgr* mgr;
    struct mg_addr loc;
    struct mg_addr rem;
    unsigned long id;
    struct mg_iobuf recv;
    struct mg_iobuf send;
    mg_event_handler_t fn;
    void* fn_data;
    mg_event_handler_t pfn; /**< protocol handler (HTTP, WebSocket), runs before fn */
    void* pfn_data;
    char data[MG_DATA_SIZE]; /**< free for the user */
    void* tls; /**< the platform's TLS state (its own), if any */
    uint8_t iface; /**< MG_IFACE_*: the interface the connection arrived on or leaves by */
    unsigned is_listening : 1;
    unsigned is_client : 1;
    unsigned is_accepted : 1;
    unsigned is_resolving : 1;
    unsigned is_connecting : 1;
    unsigned is_tls : 1;
    unsigned is_tls_hs : 1;
    unsigned is_udp : 1;
    unsigned is_websocket : 1;
    unsigned is_draining : 1; /**< close once c->send is sent */
    unsigned is_closing : 1; /**< close at the end of this poll round */
    unsigned is_full : 1; /**< reading paused: c->recv is at its limit */
    unsigned is_resp : 1; /**< a response is being sent (HTTP server) */
    unsigned is_body_stream : 1; /**< HTTP server: the body goes to the handler raw (MG_EV_READ) */
    unsigned is_ws_own_pong : 1; /**< WebSocket: the handler answers pings itself, the library does not */
    struct mg_connection_impl* impl;
};

/** Largest c->recv before reading pauses. */
#define MG_MAX_RECV_SIZE (3u * 1024u * 1024u)
/** Bound of a connection's unsent bytes. Above MG_SEND_PAUSE_SIZE the connection's input is no
 * longer read or handled (no new requests, no pongs) until less than MG_SEND_RESUME_SIZE is left;
 * a send that would take it past MG_MAX_SEND_SIZE (above the largest single answer, which the
 * pause leaves room for) fails and closes the connection with a log line. */
#define MG_SEND_PAUSE_SIZE (64u * 1024u)
#define MG_SEND_RESUME_SIZE (16u * 1024u)
#define MG_MAX_SEND_SIZE (4u * 1024u * 1024u)
/** A static file larger than one 65535-byte request to the file system goes out in pieces of at
 * most this many bytes (a whole number of 512-byte blocks); its connection holds at most two of
 * them: the one in c->send and the next, read meanwhile off the manager's thread. */
#define MG_FILE_PIECE (4u * 127u * 512u)

void mg_mgr_init(struct mg_mgr* mgr);
/** Runs ready I/O and handlers, waiting at most `ms` for the first; then timers and MG_EV_POLL. */
void mg_mgr_poll(struct mg_mgr* mgr, int ms);
/** Closes every connection (MG_EV_CLOSE each) and frees the manager's resources. */
void mg_mgr_free(struct mg_mgr* mgr);

/** Listens on `url` ("tcp://", "http://", "udp://"). A host of 0.0.0.0 means the device's port on
 * each of its interfaces that is up (host port = port + offset); any other address is a host
 * address taken as it is (port 0: any free one, see c->loc). NULL on failure. */
struct mg_connection* mg_listen(struct mg_mgr* mgr, const char* url, mg_event_handler_t fn, void* fn_data);
/** Connects to `url` ("tcp://", "udp://", "http://", "https://", "ws://", "wss://"); host names
 * are resolved with the manager's DNS server. NULL on bad arguments. */
struct mg_connection* mg_connect(struct mg_mgr* mgr, const char* url, mg_event_handler_t fn, void* fn_data);

/** Queues bytes for sending; false (and the connection closes) when they would take its unsent
 * bytes past MG_MAX_SEND_SIZE, or on no memory. */
bool mg_send(struct mg_connection* c, const void* buf, size_t len);
size_t mg_printf(struct mg_connection* c, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
size_t mg_vprintf(struct mg_connection* c, const char* fmt, va_list* ap);

/** Calls fn on the connection's own handler. */
void mg_call(struct mg_connection* c, int ev, void* ev_data);
void mg_error(struct mg_connection* c, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

/** Milliseconds since start (the kernel tick). */
uint64_t mg_millis(void);
/** Fills `buf` from the device's random-number generator. */
bool mg_random(void* buf, size_t len);

/** Enables mg_wakeup for this manager (call on its thread). */
bool mg_wakeup_init(struct mg_mgr* mgr);
/** From any thread: delivers MG_EV_WAKEUP with a copy of `buf` to connection `id` on the
 * manager's thread. False when the manager has no wake-up. */
bool mg_wakeup(struct mg_mgr* mgr, unsigned long id, const void* buf, size_t len);

struct mg_timer* mg_timer_add(struct mg_mgr* mgr, uint64_t milliseconds, unsigned flags, void (*fn)(void*), void* arg);
void mg_timer_free(struct mg_timer** head, struct mg_timer* t);

/** Text of an address: "1.2.3.4" or with the port ("1.2.3.4:80"). */
size_t mg_snprintf_addr(char* buf, size_t len, const struct mg_addr* addr, bool with_port);
/** The host part of a URL (may be empty), its port (default by scheme) and whether it is a TLS one. */
struct mg_str mg_url_host(const char* url);
unsigned short mg_url_port(const char* url);
bool mg_url_is_ssl(const char* url);
/** The path and query of a URL (from the first "/" after the host), or "/" when it has none. */
const char* mg_url_uri(const char* url);

// ---- File systems ------------------------------------------------------------------------------

enum {
    MG_FS_READ = 1,
    MG_FS_WRITE = 2,
    MG_FS_DIR = 4
};

/** A file system the HTTP server's static files and uploads go through. */
struct mg_fs {
    int (*st)(const char* path, size_t* size, time_t* mtime); /**< MG_FS_* flags, 0 if missing */
    void (*ls)(const char* path, void (*fn)(const char* name, void* userdata), void* userdata);
    void* (*op)(const char* path, int flags); /**< NULL on failure */
    void (*cl)(void* fd);
    size_t (*rd)(void* fd, void* buf, size_t len);
    size_t (*wr)(void* fd, const void* buf, size_t len);
    size_t (*sk)(void* fd, size_t offset); /**< from the start */
    bool (*mv)(const char* from, const char* to);
    bool (*rm)(const char* path);
    bool (*mkd)(const char* path); /**< with missing parents */
};

// ---- TLS ---------------------------------------------------------------------------------------

/** Runs TLS on the connection with `ssl` (set up by the platform for a client or server end; the
 * library takes it over and frees it). c->recv and c->send carry plain text from then on;
 * MG_EV_TLS_HS follows the handshake. */
bool mg_tls_attach(struct mg_connection* c, SSL* ssl);
/** The connection's SSL object, or NULL. */
SSL* mg_tls_ssl(struct mg_connection* c);

// ---- HTTP --------------------------------------------------------------------------------------

#define MG_MAX_HTTP_HEADERS 30
/** Limits of the HTTP server's request head: request line, one header line, the whole head. */
#define MG_HTTP_MAX_REQUEST_LINE 2048u
#define MG_HTTP_MAX_HEADER_LINE 4096u
#define MG_HTTP_MAX_HEAD 8192u

struct mg_http_header {
    struct mg_str name;
    struct mg_str value;
};

struct mg_http_message {
    struct mg_str method, uri, query, proto; /**< request line (a response: proto, status, reason) */
    struct mg_http_header headers[MG_MAX_HTTP_HEADERS];
    struct mg_str body; /**< the body received so far (whole in HTTP_MSG) */
    struct mg_str head; /**< request or status line and headers */
    struct mg_str message; /**< head and body */
    int status; /**< a response's status code */
    size_t content_length; /**< declared body length (chunked: after reassembly) */
};

struct mg_connection* mg_http_listen(struct mg_mgr* mgr, const char* url, mg_event_handler_t fn, void* fn_data);
struct mg_connection* mg_http_connect(struct mg_mgr* mgr, const char* url, mg_event_handler_t fn, void* fn_data);
/** Sends a response with a Content-Length; `headers` is NULL or lines ending in "\r\n". */
void mg_http_reply(struct mg_connection* c, int status_code, const char* headers, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
struct mg_str* mg_http_get_header(struct mg_http_message* hm, const char* name);
/** Copies query variable `name` (URL-decoded) into dst; its length, or -1 when missing. */
int mg_http_get_var(const struct mg_str* query, const char* name, char* dst, size_t dst_len);
/** HTTP server, in MG_EV_HTTP_HDRS: the body of this request goes to the handler raw as
 * MG_EV_READ (the handler consumes c->recv), until it calls mg_http_body_done. HTTP client, in
 * MG_EV_HTTP_HDRS of a response: everything after the head goes to the handler raw, of any length
 * (a response gathered into MG_EV_HTTP_MSG is limited to MG_MAX_RECV_SIZE). */
void mg_http_stream_body(struct mg_connection* c);
void mg_http_body_done(struct mg_connection* c);
const char* mg_http_status_reason(int status_code);

/** How static files are served. */
struct mg_http_serve_opts {
    const char* root_dir; /**< folder of mg_http_serve_dir */
    const char* extra_headers; /**< header lines added to each reply, or NULL */
    const char* mime_types; /**< extra types "ext=type,ext=type", or NULL */
    struct mg_fs* fs; /**< where the files are */
};
/** Serves the request's path from opts->root_dir: folders give their index.html, a ".gz" variant
 * is preferred when the client accepts gzip, paths leaving the folder are refused (400), HEAD gets
 * the headers only. Missing files: 404 "Not found". The body goes out as the connection takes it.
 * Every file reply carries an entity tag ("Etag", from the change time and size): a request whose
 * If-None-Match equals it gets 304 without a body. A "Range: bytes=" header ("a-b", "a-" or "-n",
 * the first range only) gets 206 with Content-Range, or 416 (Content-Range "bytes *", "/" and the
 * size) when nothing of the file is in it. */
void mg_http_serve_dir(struct mg_connection* c, struct mg_http_message* hm, const struct mg_http_serve_opts* opts);
void mg_http_serve_file(struct mg_connection* c, struct mg_http_message* hm, const char* path,
                        const struct mg_http_serve_opts* opts);
/** Percent-decodes into dst (zero-terminated); the length, or -1 when it does not fit or is malformed. */
int mg_url_decode(const char* src, size_t src_len, char* dst, size_t dst_len, int is_form_url_encoded);
/** A path from outside that does not climb: false when it begins with ".." or "~", or holds "/.."
 * or a backslash followed by "..". */
bool mg_path_is_sane(struct mg_str path);
/** Glob match: '*' any run of characters, '?' one character. */
bool mg_match(struct mg_str s, struct mg_str pattern);

// ---- WebSocket ---------------------------------------------------------------------------------

#define WEBSOCKET_OP_CONTINUE 0
#define WEBSOCKET_OP_TEXT 1
#define WEBSOCKET_OP_BINARY 2
#define WEBSOCKET_OP_CLOSE 8
#define WEBSOCKET_OP_PING 9
#define WEBSOCKET_OP_PONG 10

struct mg_ws_message {
    struct mg_str data;
    uint8_t flags; /**< first byte of the frame: FIN and opcode */
};

/** Answers a WebSocket upgrade request (in MG_EV_HTTP_MSG); `fmt` adds header lines (or NULL). */
void mg_ws_upgrade(struct mg_connection* c, struct mg_http_message* hm, const char* fmt, ...);
/** Connects to a ws:// URL; `fmt` adds header lines (or NULL). */
struct mg_connection* mg_ws_connect(struct mg_mgr* mgr, const char* url, mg_event_handler_t fn, void* fn_data,
                                    const char* fmt, ...);
/** Sends one frame (a client masks it); `op` is WEBSOCKET_OP_*. */
size_t mg_ws_send(struct mg_connection* c, const void* buf, size_t len, int op);
/** Largest WebSocket message accepted. */
#define MG_WS_MAX_MESSAGE (1u * 1024u * 1024u)

/** SNTP client over UDP ("udp://host:123"): sends a request once connected; a valid reply gives
 * MG_EV_SNTP_TIME, a malformed one MG_EV_ERROR. */
struct mg_connection* mg_sntp_connect(struct mg_mgr* mgr, const char* url, mg_event_handler_t fn, void* fn_data);
/** Sends one SNTP request on the connection. */
void mg_sntp_request(struct mg_connection* c);
/** The transmit time of a server reply in milliseconds since 1970, or -1 when the reply is not a
 * usable server answer (too short, not mode 4, version not 3 or 4, stratum 0 or above 15, alarm). */
int64_t mg_sntp_parse(const unsigned char* buf, size_t len);

#ifdef __cplusplus
}
#endif
