// TCP connections and per-interface listeners of the network core, on the TCP/IP thread.
#include "network_internal.h"

#include <core/check.h>
#include <core/log.h>

#include <fcntl.h>

#include <map>
#include <mutex>

namespace network {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

std::string endpoint_address(const tcp::endpoint& endpoint) {
    return endpoint.address().to_string();
}

} // namespace

void fd_close_on_exec(int fd) {
    if(fd >= 0) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

TcpConnection::TcpConnection(tcp::socket socket, Iface iface, bool device_port)
    : socket_(std::move(socket)), iface_(iface) {
    fd_close_on_exec(socket_.native_handle());
    boost::system::error_code error;
    tcp::endpoint remote = socket_.remote_endpoint(error);
    if(!error) {
        remote_address_ = endpoint_address(remote);
        remote_port_ = remote.port();
    }
    tcp::endpoint local = socket_.local_endpoint(error);
    local_address_ = error ? iface_address(iface) : endpoint_address(local);
    id_ = socket_register(Proto::Tcp, false, iface, socket_.native_handle(), device_port);
}

TcpConnection::~TcpConnection() {
    unregister();
}

void TcpConnection::unregister() {
    if(id_) socket_unregister(*id_);
    id_.reset();
}

boost::system::error_code TcpConnection::close() {
    unregister();
    boost::system::error_code error;
    if(!socket_.is_open()) return error;
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored); // fails when the peer has gone: not an error
    socket_.close(error);
    return error;
}

void TcpConnection::abort() {
    unregister();
    if(!socket_.is_open()) return;
    boost::system::error_code error;
    socket_.set_option(asio::socket_base::linger(true, 0), error);
    socket_.close(error);
}

namespace {

/** One host acceptor of a listener. */
struct Acceptor {
    tcp::acceptor acceptor;
    std::optional<SocketId> id;
    explicit Acceptor(asio::io_context& context) : acceptor(context) {}
    ~Acceptor() {
        close();
    }
    /** Ends a pending accept (operation_aborted); the registry entry goes before the descriptor. */
    void close() {
        if(id) socket_unregister(*id);
        id.reset();
        boost::system::error_code error;
        acceptor.close(error);
    }
};

struct Listener {
    TcpListenerConfig config;
    std::map<Iface, std::shared_ptr<Acceptor>> acceptors;
};

// TCP/IP thread only (reads from other threads go through tcpip_call).
std::map<ListenerId, std::shared_ptr<Listener>> g_listeners;
std::mutex g_next_listener_mutex;
ListenerId g_next_listener = 1;

void accept_next(const std::shared_ptr<Listener>& listener, Iface iface, const std::shared_ptr<Acceptor>& acceptor);

/** The acceptor still serves the listener on that interface (not closed by an interface change or the
 * listener's end). */
bool still_current(const std::shared_ptr<Listener>& listener, Iface iface, const std::shared_ptr<Acceptor>& acceptor) {
    if(!listener) return false;
    auto it = listener->acceptors.find(iface);
    return it != listener->acceptors.end() && it->second == acceptor;
}

void accept_done(const std::weak_ptr<Listener>& weak_listener, Iface iface, const std::shared_ptr<Acceptor>& acceptor,
                 const boost::system::error_code& error, tcp::socket socket) {
    TcpipBusy busy;
    std::shared_ptr<Listener> listener = weak_listener.lock();
    if(error == asio::error::operation_aborted || !still_current(listener, iface, acceptor)) return;
    if(error) {
        listener->config.on_accept(error, nullptr);
        // Out of descriptors and the like: try again a little later instead of spinning.
        auto timer = std::make_shared<asio::steady_timer>(tcpip_context(), std::chrono::milliseconds(100));
        timer->async_wait([weak_listener, iface, acceptor, timer](const boost::system::error_code&) {
            TcpipBusy busy;
            std::shared_ptr<Listener> again = weak_listener.lock();
            if(still_current(again, iface, acceptor)) accept_next(again, iface, acceptor);
        });
        return;
    }
    auto connection = std::make_shared<TcpConnection>(std::move(socket), iface, true);
    listener->config.on_accept(error, std::move(connection));
    // The handler may have closed the listener.
    if(still_current(listener, iface, acceptor)) accept_next(listener, iface, acceptor);
}

void accept_next(const std::shared_ptr<Listener>& listener, Iface iface, const std::shared_ptr<Acceptor>& acceptor) {
    std::weak_ptr<Listener> weak = listener;
    acceptor->acceptor.async_accept([weak, iface, acceptor](const boost::system::error_code& error, tcp::socket socket) {
        accept_done(weak, iface, acceptor, error, std::move(socket));
    });
}

void open_acceptor(const std::shared_ptr<Listener>& listener, Iface iface) {
    const std::string address = iface_address(iface);
    const uint16_t port = host_port(listener->config.device_port);
    auto acceptor = std::make_shared<Acceptor>(tcpip_context());
    boost::system::error_code error;
    tcp::endpoint endpoint(asio::ip::make_address_v4(address, error), port);
    if(!error) acceptor->acceptor.open(tcp::v4(), error);
    if(!error) fd_close_on_exec(acceptor->acceptor.native_handle());
    if(!error) acceptor->acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if(!error) acceptor->acceptor.bind(endpoint, error);
    if(!error) acceptor->acceptor.listen(listener->config.backlog, error);
    if(error) {
        ORVO_LOG_E(listener->config.tag, "Cannot listen on %s %s:%u: %s", iface_name(iface), address.c_str(),
                   static_cast<unsigned>(port), error.message().c_str());
        return;
    }
    acceptor->id = socket_register(Proto::Tcp, true, iface, acceptor->acceptor.native_handle(), true);
    if(!acceptor->id) {
        ORVO_LOG_E(listener->config.tag, "Cannot listen on %s %s:%u: listener pool full", iface_name(iface),
                   address.c_str(), static_cast<unsigned>(port));
        return;
    }
    listener->acceptors[iface] = acceptor;
    accept_next(listener, iface, acceptor);
}

void refresh(const std::shared_ptr<Listener>& listener) {
    for(Iface iface : listener->config.ifaces) {
        const bool open = listener->acceptors.count(iface) != 0;
        const bool up = iface_is_up(iface);
        if(up && !open) open_acceptor(listener, iface);
        if(!up && open) {
            listener->acceptors[iface]->close();
            listener->acceptors.erase(iface);
        }
    }
}

} // namespace

void listeners_refresh() {
    if(!tcpip_running()) return;
    tcpip_post([] {
        for(auto& [id, listener] : g_listeners) refresh(listener);
    });
}

ListenerId tcp_listen(TcpListenerConfig config) {
    orvo_check(config.on_accept);
    ListenerId id;
    {
        std::lock_guard<std::mutex> lock(g_next_listener_mutex);
        id = g_next_listener++;
    }
    auto listener = std::make_shared<Listener>();
    listener->config = std::move(config);
    tcpip_call([&] {
        g_listeners[id] = listener;
        refresh(listener);
    });
    return id;
}

void tcp_unlisten(ListenerId id) {
    tcpip_call([&] {
        auto it = g_listeners.find(id);
        if(it == g_listeners.end()) return;
        for(auto& [iface, acceptor] : it->second->acceptors) acceptor->close();
        g_listeners.erase(it);
    });
}

std::optional<tcp::endpoint> tcp_listener_endpoint(ListenerId id, Iface iface) {
    std::optional<tcp::endpoint> endpoint;
    tcpip_call([&] {
        auto it = g_listeners.find(id);
        if(it == g_listeners.end()) return;
        auto found = it->second->acceptors.find(iface);
        if(found == it->second->acceptors.end()) return;
        boost::system::error_code error;
        tcp::endpoint local = found->second->acceptor.local_endpoint(error);
        if(!error) endpoint = local;
    });
    return endpoint;
}

} // namespace network
