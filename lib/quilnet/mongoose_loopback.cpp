// The device's loopback interface: its own clients (HTTP relay, BLE tunnel, script fetches) reach
// its own servers on 127.0.0.1 over abstract unix sockets named after this process. No other host
// process may use them: each accepted peer's process id is checked (SO_PEERCRED).
#include "mongoose_internal.h"
#include "mongoose_origin.h"

#include <core/log.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>

#include <atomic>
#include <mutex>
#include <set>
#include <string>

// Maps a device port to a socket name and gives both ends of such a connection the look of a TCP
// stream. A listener binds the port's name and records the port in a process-wide set, which
// answers whether a port is served. A client connects to the same name, first binding its own
// socket to a name that carries its origin, if it has one. Both sides then hand their descriptor
// to the connection's stream socket, after which the general read and write path takes over.
#define TAG "Mongoose"

namespace mg_impl {

namespace {

namespace local = asio::local;

std::mutex g_ports_lock;
// A multiset, because unlisten closes its socket before it removes the port: a new listener may
// bind and insert the same port in between, and its entry must survive that removal.
std::multiset<uint16_t> g_ports;

// Unique to this program image: a reset re-executes in place with the same process id.
const std::string& image_tag() {
    static const std::string tag = [] {
        uint8_t bytes[8];
        mg_random(bytes, sizeof(bytes));
        char text[17];
        // Each call writes two digits and a terminator that the next call overwrites; 8 bytes fill
        // 16 characters, and the 17th holds the last terminator.
        for(int i = 0; i < 8; i++) snprintf(text + 2 * i, 3, "%02x", bytes[i]);
        return std::to_string(getpid()) + "-" + text;
    }();
    return tag;
}

local::stream_protocol::endpoint endpoint_of(uint16_t port) {
    // The leading zero byte puts the name in Linux's abstract namespace: no file is created, and
    // the name goes away with its socket.
    std::string name(1, '\0');
    name += "quilbex/" + image_tag() + "/loopback/" + std::to_string(port);
    return local::stream_protocol::endpoint(name);
}

// The address a client with an origin binds its socket to before connecting
std::string origin_prefix() {
    std::string name(1, '\0');
    return name + "quilbex/" + image_tag() + "/origin/";
}

// Makes each origin name different, since two sockets cannot be bound to one name at the same
// time.
std::atomic<uint32_t> g_origin_counter{0};

// Reads the one digit after the origin prefix: "2/7" there gives 2, while "3/7" is out of range
// and gives 0. An unbound peer or a foreign name also counts as 0, the device itself. Origins must
// stay single digits for this to work.
uint8_t peer_origin(int fd) {
    sockaddr_un addr{};
    socklen_t len = sizeof(addr);
    // An unbound peer has no name, so the length covers the address family alone.
    if(getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || len <= sizeof(sa_family_t)) return 0;
    // The length is passed explicitly because the name starts with a zero byte.
    const std::string name(addr.sun_path, len - sizeof(sa_family_t));
    const std::string prefix = origin_prefix();
    if(name.compare(0, prefix.size(), prefix) != 0 || name.size() <= prefix.size()) return 0;
    const int origin = name[prefix.size()] - '0';
    return origin > 0 && origin < MgOriginCount ? static_cast<uint8_t>(origin) : 0;
}

// The kernel supplies the peer's process id, so the peer cannot choose it; a failed query counts
// as another process.
bool peer_is_this_process(int fd) {
    ucred cred{};
    socklen_t len = sizeof(cred);
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.pid == getpid();
}

// Takes the unix socket's descriptor into the connection's stream socket (reads and writes only).
void adopt(mg_connection* c, ConnImpl& impl, int fd, uint16_t port) {
    impl.stream.emplace(mgr_impl(c->mgr)->context);
    boost::system::error_code ignored;
    impl.stream->assign(tcp::v4(), fd, ignored);
    impl.is_unix = true;
    const asio::ip::address loopback = asio::ip::address_v4::loopback();
    // The device port belongs to the listening side: accepted on port 80, the local port is 80 and
    // the remote one 0; the client sees the reverse.
    c->loc = from_endpoint(loopback, c->is_accepted ? port : 0);
    c->rem = from_endpoint(loopback, c->is_accepted ? 0 : port);
    c->iface = MG_IFACE_LOOPBACK;
}

// Takes one connection and then queues itself again. The handler holds the impl shared, so it can
// still tell that the listener was freed by its cleared `c`.
void accept_next(const ConnImplPtr& impl) {
    impl->loopback_acceptor->async_accept(
        [impl](const boost::system::error_code& error, local::stream_protocol::socket socket) {
            HandlerScope scope;
            mg_connection* listener = impl->c;
            if(!listener || error == asio::error::operation_aborted) return;
            if(!error) {
                const int fd = socket.native_handle();
                // A reset replaces the image in place, and a descriptor without this flag would
                // stay open across it.
                network::fd_close_on_exec(fd);
                if(!peer_is_this_process(fd)) {
                    ORVO_LOG_W(TAG, "Refused a loopback connection from another process");
                } else {
                    mg_connection* c = conn_alloc(listener->mgr, listener->fn, listener->fn_data);
                    if(c) {
                        ConnImplPtr ci = impl_of(c);
                        c->is_accepted = 1;
                        c->pfn = listener->pfn;
                        c->pfn_data = listener->pfn_data;
                        ci->origin = peer_origin(fd);
                        // `release` gives up the descriptor, so the local socket object does not
                        // close it on leaving. On the paths that do not get here, that object
                        // closes it.
                        adopt(c, *ci, socket.release(), impl->loopback_port);
                        ci->registry_id =
                            network::socket_register(network::Proto::Tcp, false, network::Iface::Loopback, -1, true);
                        mg_call(c, MG_EV_OPEN, nullptr);
                        mg_call(c, MG_EV_ACCEPT, nullptr);
                        // The event handlers may have freed the connection; `ci` keeps the impl
                        // alive so that this can be checked.
                        if(ci->c) conn_arm(c);
                    }
                }
            }
            // A failed or refused accept does not end the listener, but a handler that freed it
            // does.
            if(impl->c) accept_next(impl);
        });
}

} // namespace

bool loopback_listen(mg_connection* c, ConnImpl& impl, uint16_t device_port) {
    auto acceptor = std::make_unique<local::stream_protocol::acceptor>(mgr_impl(c->mgr)->context);
    boost::system::error_code e;
    acceptor->open(local::stream_protocol(), e);
    if(!e) network::fd_close_on_exec(acceptor->native_handle());
    if(!e) acceptor->bind(endpoint_of(device_port), e);
    if(!e) acceptor->listen(128, e);
    if(e) {
        ORVO_LOG_E(TAG, "Cannot listen on the loopback port %u: %s", static_cast<unsigned>(device_port),
                   e.message().c_str());
        return false;
    }
    impl.loopback_acceptor = std::move(acceptor);
    impl.loopback_port = device_port;
    {
        std::lock_guard<std::mutex> g(g_ports_lock);
        g_ports.insert(device_port);
    }
    // Accepting starts last, once the acceptor and port that the handler reads are in place.
    accept_next(impl_of(c));
    return true;
}

void loopback_unlisten(ConnImpl& impl) {
    if(!impl.loopback_acceptor) return;
    boost::system::error_code ignored;
    // Closing ends the pending accept with operation_aborted, which stops the accept chain.
    impl.loopback_acceptor->close(ignored);
    std::lock_guard<std::mutex> g(g_ports_lock);
    auto it = g_ports.find(impl.loopback_port);
    if(it != g_ports.end()) g_ports.erase(it);
}

bool loopback_serves(uint16_t port) {
    std::lock_guard<std::mutex> g(g_ports_lock);
    return g_ports.count(port) != 0;
}

void loopback_connect(mg_connection* c, uint16_t port) {
    ConnImplPtr impl = impl_of(c);
    if(!impl) return;
    auto socket = std::make_shared<local::stream_protocol::socket>(mgr_impl(c->mgr)->context);
    boost::system::error_code ignored;
    socket->open(local::stream_protocol(), ignored);
    network::fd_close_on_exec(socket->native_handle());
    // The name must be bound before connecting, because the accepting side reads it as soon as it
    // takes the connection. Origin 1 with counter 5 ends in "origin/1/5".
    if(impl->origin != 0) {
        const std::string name = origin_prefix() + std::to_string(impl->origin) + "/" +
                                 std::to_string(g_origin_counter.fetch_add(1));
        socket->bind(local::stream_protocol::endpoint(name), ignored);
    }
    c->is_connecting = 1;
    c->iface = MG_IFACE_LOOPBACK;
    c->rem = from_endpoint(asio::ip::address_v4::loopback(), port);
    // The handler shares ownership of the socket, which keeps it open until the connect ends; if
    // the connection was freed meanwhile, the socket closes with the handler.
    socket->async_connect(endpoint_of(port), [impl, socket, port](const boost::system::error_code& error) {
        HandlerScope scope;
        mg_connection* conn = impl->c;
        if(!conn) return;
        conn->is_connecting = 0;
        if(error) {
            mg_error(conn, "connect: %s", error.message().c_str());
            return;
        }
        adopt(conn, *impl, socket->release(), port);
        impl->registry_id = network::socket_register(network::Proto::Tcp, false, network::Iface::Loopback, -1, false);
        conn_arm(conn);
        mg_call(conn, MG_EV_CONNECT, nullptr);
        // The connect handler may have freed or closed the connection, so both are checked before
        // the TLS handshake starts.
        if(impl->c && !conn->is_closing) tls_start(conn);
        if(impl->c) conn_arm(conn);
    });
}

} // namespace mg_impl
