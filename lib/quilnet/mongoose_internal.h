// Network library internals shared by its translation units. Private to lib/quilnet.
#pragma once

#include "mongoose.h"

#include <network_asio.h>
#include <network_host.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mg_impl {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;

class Resolver;
struct FileSend;
class FileReader;

/** The host side of a connection. Completion handlers hold it shared and find the connection through
 * `c`, which is cleared when the connection is freed. */
struct ConnImpl {
    mg_connection* c = nullptr;
    std::optional<tcp::socket> stream;
    std::optional<udp::socket> dgram;
    std::vector<std::unique_ptr<tcp::acceptor>> acceptors; // a listener on host addresses
    std::optional<network::ListenerId> device_listener; // a listener on the device's interfaces
    std::unique_ptr<asio::local::stream_protocol::acceptor> loopback_acceptor; // its loopback end
    uint16_t loopback_port = 0; // device port of that end
    bool is_unix = false; // the socket is the device's loopback (a unix socket in `stream`)
    uint8_t origin = 0; // MgOrigin: whose request a loopback connection carries (mongoose_origin.h)
    std::optional<network::SocketId> registry_id;
    std::vector<network::SocketId> acceptor_ids;
    udp::endpoint udp_peer; // UDP: where mg_send goes (the last sender for a listener)
    bool reading = false;
    bool writing = false;
    // Reading is held back: too much is waiting to be sent (see MG_SEND_PAUSE_SIZE)
    bool send_paused = false;
    std::array<uint8_t, 16384> rx{};
    // The datagram in flight, owned here: c->send may grow (and move) while the socket still reads
    // it. A copy of the front of c->send, which keeps it until sent. A stream writes straight from
    // c->send, waiting for room without a write in flight.
    std::vector<uint8_t> tx;
    // TLS
    SSL* ssl = nullptr;
    std::vector<uint8_t> tls_out; // cipher text waiting for the socket
    std::vector<uint8_t> tls_sending; // cipher text of the write in flight (tls_out may grow meanwhile)
    // A static file being sent (mongoose_serve.cpp); shared with a read of its next piece in flight
    std::shared_ptr<FileSend> file_send;
    // Protocol state of the HTTP layer (owned there)
    void* http = nullptr;
    void (*http_free)(void*) = nullptr;
    ~ConnImpl();
    ConnImpl() = default;
    ConnImpl(const ConnImpl&) = delete;
    ConnImpl& operator=(const ConnImpl&) = delete;
};
using ConnImplPtr = std::shared_ptr<ConnImpl>;

/** What a manager owns beside its C structure. */
struct MgrImpl {
    asio::io_context context;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::vector<ConnImplPtr> conns; // keeps the impls of live connections
    bool wakeup = false;
    std::unique_ptr<Resolver> resolver;
    unsigned long next_timer_id = 1;
    // Reads the next pieces of static files off the manager's thread (mongoose_serve.cpp); made
    // when first needed and stopped before the context goes
    std::shared_ptr<FileReader> file_reader;
};

inline MgrImpl* mgr_impl(mg_mgr* mgr) {
    return reinterpret_cast<MgrImpl*>(mgr->impl);
}

/** Runs a completion handler's body on the manager's thread: ends the thread's outside-kernel wait
 * first (see mg_mgr_poll). */
class HandlerScope {
public:
    HandlerScope();
    ~HandlerScope();
};

ConnImplPtr impl_of(mg_connection* c);
/** A new connection at the front of the manager's list (MG_EV_OPEN is sent by the caller). */
mg_connection* conn_alloc(mg_mgr* mgr, mg_event_handler_t fn, void* fn_data);
/** Starts what the connection can do next: write what is queued, read when there is room. */
void conn_arm(mg_connection* c);
/** Bytes accepted for sending and not yet on the socket: c->send and the cipher text. */
size_t conn_unsent(mg_connection* c);
/** Whether the connection's input is held back because of what it has still to send: set above
 * MG_SEND_PAUSE_SIZE unsent, cleared below MG_SEND_RESUME_SIZE. */
bool conn_send_paused(mg_connection* c);
/** After a connect or accept: the socket is up; start reading. */
void conn_connected(mg_connection* c);
/** Whether the device may reach `address` (loopback always; others only with --online). */
bool address_allowed(const asio::ip::address& address);
asio::ip::address to_address(const mg_addr& a);
mg_addr from_endpoint(const asio::ip::address& address, uint16_t port);

// TLS engine (mongoose_tls_engine.cpp)
/** Cipher text arrived from the socket. */
void tls_received(mg_connection* c, const uint8_t* data, size_t size);
/** Encrypts what c->send holds into the cipher-text queue. */
void tls_flush(mg_connection* c);
void tls_free(ConnImpl& impl);
/** Sends the TLS close_notify of a connection that is being closed (best effort). */
void tls_close_notify(mg_connection* c, ConnImpl& impl);
/** Starts the handshake of a client whose TLS was attached before it connected. */
void tls_start(mg_connection* c);

// Resolver (mongoose_resolver.cpp)
class Resolver {
public:
    explicit Resolver(mg_mgr* mgr);
    ~Resolver();
    Resolver(const Resolver&) = delete;
    Resolver& operator=(const Resolver&) = delete;
    using Done = std::function<void(const char* error, const asio::ip::address& address)>;
    /** Looks `host` up (IPv4) with the server of mgr->dns4.url; `done` runs on the manager's thread. */
    void lookup(const std::string& host, Done done);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The device's loopback interface (mongoose_loopback.cpp): a device port P on 127.0.0.1 is an
// abstract unix socket that only this process may use (the peer's process is checked), never a
// host TCP port.
/** Opens the loopback end of a device listener on `device_port`; false when it cannot. */
bool loopback_listen(mg_connection* c, ConnImpl& impl, uint16_t device_port);
/** Whether this process serves device port `port` on its loopback interface. */
bool loopback_serves(uint16_t port);
/** Connects `c` to the device's own loopback port. */
void loopback_connect(mg_connection* c, uint16_t port);
void loopback_unlisten(ConnImpl& impl);

// Static files (mongoose_serve.cpp)
// Moves the next piece of the file a connection is sending into its send buffer once that buffer
// has gone out, and asks for the piece after it; answers whether a piece was added.
bool serve_refill(mg_connection* c);
void serve_free(ConnImpl& impl);
/** Takes the socket back from the file reader (see mongoose_serve.cpp) before anything else writes
 * to it or closes it; waits for a send of the reader's in progress. */
void serve_take_socket(ConnImpl& impl);
/** Stops the manager's file reader: a read in flight ends first, the files of the others are closed. */
void serve_stop(MgrImpl& mgr);

/** The scheme's protocol layer for a new client connection (HTTP client, WebSocket client). */
void http_attach_client(mg_connection* c);

} // namespace mg_impl
