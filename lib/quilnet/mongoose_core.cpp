// Event managers, connections, timers and wake-ups over Boost.Asio.
#include "mongoose_internal.h"
#include "mongoose_origin.h"

#include <core/kernel.h>
#include <core/log.h>
#include <core/sim_clock.h>
#include <orvo_hal_random.h>

#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#define TAG "Mongoose"

namespace mg_impl {

namespace {

// The manager's thread is in Asio's wait (outside the kernel) while this is set.
thread_local bool t_waiting = false;

void conn_close(mg_connection* c);

} // namespace

HandlerScope::HandlerScope() {
    if(t_waiting) {
        t_waiting = false;
        sim_clock_external_wait_end();
    }
}
HandlerScope::~HandlerScope() = default;

ConnImpl::~ConnImpl() {
    serve_free(*this);
    tls_free(*this);
    if(http_free && http) http_free(http);
}

ConnImplPtr impl_of(mg_connection* c) {
    if(!c->mgr || !c->impl) return nullptr; // a connection record of a test, without a socket
    for(const ConnImplPtr& p : mgr_impl(c->mgr)->conns) {
        if(p.get() == reinterpret_cast<ConnImpl*>(c->impl)) return p;
    }
    return nullptr;
}

mg_connection* conn_alloc(mg_mgr* mgr, mg_event_handler_t fn, void* fn_data) {
    auto* c = static_cast<mg_connection*>(calloc(1, sizeof(mg_connection)));
    if(!c) return nullptr;
    auto impl = std::make_shared<ConnImpl>();
    impl->c = c;
    c->impl = reinterpret_cast<mg_connection_impl*>(impl.get());
    mgr_impl(mgr)->conns.push_back(impl);
    c->mgr = mgr;
    c->id = ++mgr->nextid;
    c->fn = fn;
    c->fn_data = fn_data;
    c->iface = MG_IFACE_HOST;
    c->next = mgr->conns;
    mgr->conns = c;
    return c;
}

asio::ip::address to_address(const mg_addr& a) {
    if(a.is_ip6) {
        asio::ip::address_v6::bytes_type b;
        std::memcpy(b.data(), a.ip, 16);
        return asio::ip::address_v6(b);
    }
    asio::ip::address_v4::bytes_type b;
    std::memcpy(b.data(), a.ip, 4);
    return asio::ip::address_v4(b);
}

mg_addr from_endpoint(const asio::ip::address& address, uint16_t port) {
    mg_addr a{};
    a.port = htons(port);
    if(address.is_v6()) {
        a.is_ip6 = true;
        const auto b = address.to_v6().to_bytes();
        std::memcpy(a.ip, b.data(), 16);
    } else {
        const auto b = address.to_v4().to_bytes();
        std::memcpy(a.ip, b.data(), 4);
    }
    return a;
}

bool address_allowed(const asio::ip::address& address) {
    if(address.is_loopback()) return true;
    if(address.is_v6() && address.to_v6().is_v4_mapped()) {
        if(asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).is_loopback()) return true;
    }
    return network::host_config().online;
}

namespace {

void start_read(mg_connection* c, const ConnImplPtr& impl);

void read_done(const ConnImplPtr& impl, const boost::system::error_code& error, size_t n) {
    HandlerScope scope;
    impl->reading = false;
    mg_connection* c = impl->c;
    if(!c || c->is_closing) return;
    if(error) {
        if(error != asio::error::eof && error != asio::error::connection_reset &&
           error != asio::error::operation_aborted) {
            mg_error(c, "read: %s", error.message().c_str());
        }
        c->is_closing = 1;
        return;
    }
    if(c->is_udp && impl->dgram && c->is_listening)
        c->rem = from_endpoint(impl->udp_peer.address(), impl->udp_peer.port());
    if(impl->ssl) {
        tls_received(c, impl->rx.data(), n);
    } else {
        mg_iobuf_add(&c->recv, c->recv.len, impl->rx.data(), n);
        long len = static_cast<long>(n);
        mg_call(c, MG_EV_READ, &len);
    }
    if(impl->c) conn_arm(c);
}

void start_read(mg_connection* c, const ConnImplPtr& impl) {
    if(impl->reading || c->is_closing || c->is_listening || c->is_connecting || c->is_resolving) return;
    if(c->recv.len >= MG_MAX_RECV_SIZE) {
        c->is_full = 1;
        return;
    }
    c->is_full = 0;
    // A peer that does not take its answers gets no more of its input read
    if(conn_send_paused(c)) return;
    impl->reading = true;
    auto buffer = asio::buffer(impl->rx);
    if(impl->stream) {
        impl->stream->async_read_some(buffer,
                                      [impl](const boost::system::error_code& e, size_t n) { read_done(impl, e, n); });
    } else if(impl->dgram) {
        if(c->is_listening) {
            impl->dgram->async_receive_from(
                buffer, impl->udp_peer, [impl](const boost::system::error_code& e, size_t n) { read_done(impl, e, n); });
        } else {
            impl->dgram->async_receive(buffer,
                                       [impl](const boost::system::error_code& e, size_t n) { read_done(impl, e, n); });
        }
    } else {
        impl->reading = false;
    }
}

// A send buffer with more room than this is given back once it has gone out.
constexpr size_t kWritePiece = 65536;

// The end of a write or of a wait for room: the connection, or null when it has gone or the socket
// failed (then it closes).
mg_connection* write_end(const ConnImplPtr& impl, const boost::system::error_code& error) {
    impl->writing = false;
    mg_connection* c = impl->c;
    if(!c) return nullptr;
    if(error) {
        if(error != asio::error::operation_aborted) mg_error(c, "write: %s", error.message().c_str());
        c->is_closing = 1;
        return nullptr;
    }
    return c;
}

void write_done(const ConnImplPtr& impl, const boost::system::error_code& error, size_t n) {
    HandlerScope scope;
    mg_connection* c = write_end(impl, error);
    if(!c) return;
    if(impl->ssl) {
        impl->tls_sending.clear();
    } else {
        impl->tx.clear();
        mg_iobuf_del(&c->send, 0, n);
        // A large answer's room is given back once it is sent (a file's pieces keep theirs)
        if(c->send.len == 0 && c->send.size > kWritePiece && !impl->file_send) mg_iobuf_free(&c->send);
        long len = static_cast<long>(n);
        mg_call(c, MG_EV_WRITE, &len);
    }
    if(impl->c) conn_arm(c);
}

// The socket has room again after a write found it full.
void write_room(const ConnImplPtr& impl, const boost::system::error_code& error) {
    HandlerScope scope;
    if(mg_connection* c = write_end(impl, error)) conn_arm(c);
}

void start_write(mg_connection* c, const ConnImplPtr& impl) {
    if(impl->writing || c->is_connecting || c->is_resolving || c->is_listening) return;
    if(impl->ssl) {
        tls_flush(c);
        if(impl->tls_out.empty()) return;
        impl->writing = true;
        // The write owns its cipher text; what the engine produces meanwhile waits in tls_out
        impl->tls_sending.swap(impl->tls_out);
        asio::async_write(*impl->stream, asio::buffer(impl->tls_sending),
                          [impl](const boost::system::error_code& e, size_t n) { write_done(impl, e, n); });
        return;
    }
    if(c->send.len == 0) return;
    impl->writing = true;
    serve_take_socket(*impl);
    if(impl->stream) {
        // The socket takes what it can straight from c->send; the bytes are then the kernel's, so
        // nothing is copied. The completion is posted as an asynchronous write's would be.
        boost::system::error_code e;
        // Set once: each setting is a system call of its own
        if(!impl->stream->non_blocking()) impl->stream->non_blocking(true, e);
        size_t n = e ? 0 : impl->stream->write_some(asio::buffer(c->send.buf, c->send.len), e);
        if(e != asio::error::would_block && e != asio::error::try_again) {
            asio::post(impl->stream->get_executor(), [impl, e, n] { write_done(impl, e, n); });
            return;
        }
        // The kernel has no room now: write again once it has. Nothing is in flight meanwhile, so
        // c->send may grow (and move); what it holds then is taken straight from it.
        impl->stream->async_wait(tcp::socket::wait_write,
                                 [impl](const boost::system::error_code& e) { write_room(impl, e); });
        return;
    }
    // A datagram goes whole; the copy stays put while c->send grows.
    impl->tx.assign(c->send.buf, c->send.buf + c->send.len);
    auto buffer = asio::buffer(impl->tx);
    if(impl->dgram) {
        // One datagram per send; a listener answers the last sender
        if(c->is_listening) {
            impl->dgram->async_send_to(buffer, impl->udp_peer,
                                       [impl](const boost::system::error_code& e, size_t n) { write_done(impl, e, n); });
        } else {
            impl->dgram->async_send(buffer,
                                    [impl](const boost::system::error_code& e, size_t n) { write_done(impl, e, n); });
        }
    } else {
        impl->writing = false;
        impl->tx.clear();
    }
}

} // namespace

size_t conn_unsent(mg_connection* c) {
    ConnImplPtr impl = impl_of(c);
    size_t n = c->send.len;
    if(impl) n += impl->tls_out.size() + impl->tls_sending.size();
    return n;
}

bool conn_send_paused(mg_connection* c) {
    ConnImplPtr impl = impl_of(c);
    if(!impl || c->is_udp || c->is_listening) return false;
    // The rest of a file goes out before anything else is answered
    if(impl->file_send) return true;
    const size_t unsent = conn_unsent(c);
    if(!impl->send_paused && unsent > MG_SEND_PAUSE_SIZE) {
        impl->send_paused = true;
        ORVO_LOG_T(TAG, "%lu input held: %zu bytes unsent", c->id, unsent);
    } else if(impl->send_paused && unsent < MG_SEND_RESUME_SIZE) {
        impl->send_paused = false;
        ORVO_LOG_T(TAG, "%lu input resumed", c->id);
    }
    return impl->send_paused;
}

void conn_arm(mg_connection* c) {
    ConnImplPtr impl = impl_of(c);
    if(!impl || c->is_closing) return;
    // What is buffered goes to the socket first; the file's next piece is read while it is sent.
    do {
        start_write(c, impl);
    } while(impl->file_send && serve_refill(c) && !c->is_closing);
    start_write(c, impl);
    start_read(c, impl);
}

void conn_connected(mg_connection* c) {
    ConnImplPtr impl = impl_of(c);
    if(!impl) return;
    boost::system::error_code e;
    if(impl->stream && !impl->is_unix) {
        auto local = impl->stream->local_endpoint(e);
        if(!e) c->loc = from_endpoint(local.address(), local.port());
        auto remote = impl->stream->remote_endpoint(e);
        if(!e) c->rem = from_endpoint(remote.address(), remote.port());
        impl->stream->set_option(tcp::no_delay(true), e);
    }
    conn_arm(c);
}

namespace {

void conn_close(mg_connection* c) {
    mg_mgr* mgr = c->mgr;
    mg_call(c, MG_EV_CLOSE, nullptr);
    ConnImplPtr impl = impl_of(c);
    for(mg_connection** p = &mgr->conns; *p; p = &(*p)->next) {
        if(*p == c) {
            *p = c->next;
            break;
        }
    }
    if(impl) {
        boost::system::error_code e;
        if(!impl->writing) tls_close_notify(c, *impl);
        if(impl->registry_id) network::socket_unregister(*impl->registry_id);
        for(network::SocketId id : impl->acceptor_ids) network::socket_unregister(id);
        if(impl->device_listener) network::tcp_unlisten(*impl->device_listener);
        loopback_unlisten(*impl);
        serve_take_socket(*impl);
        if(impl->stream) impl->stream->close(e);
        if(impl->dgram) impl->dgram->close(e);
        for(auto& a : impl->acceptors) a->close(e);
        impl->c = nullptr;
        auto& conns = mgr_impl(mgr)->conns;
        conns.erase(std::remove(conns.begin(), conns.end(), impl), conns.end());
    }
    mg_iobuf_free(&c->recv);
    mg_iobuf_free(&c->send);
    free(c);
}

// Splits "scheme://host:port/..." (host may be [v6]).
struct Url {
    std::string scheme;
    std::string host;
    uint16_t port = 0;
    bool ok = false;
};

Url parse_url(const char* url) {
    Url u;
    if(!url) return u;
    std::string s(url);
    const size_t sep = s.find("://");
    size_t at = 0;
    if(sep != std::string::npos) {
        u.scheme = s.substr(0, sep);
        at = sep + 3;
    }
    const size_t end = s.find_first_of("/?#", at);
    std::string authority = s.substr(at, end == std::string::npos ? std::string::npos : end - at);
    const size_t user = authority.rfind('@');
    if(user != std::string::npos) authority = authority.substr(user + 1);
    std::string port_text;
    if(!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if(close == std::string::npos) return u;
        u.host = authority.substr(1, close - 1);
        if(close + 1 < authority.size() && authority[close + 1] == ':') port_text = authority.substr(close + 2);
    } else {
        const size_t colon = authority.rfind(':');
        u.host = authority.substr(0, colon);
        if(colon != std::string::npos) port_text = authority.substr(colon + 1);
    }
    if(!port_text.empty()) {
        char* endp = nullptr;
        const long p = strtol(port_text.c_str(), &endp, 10);
        if(*endp != '\0' || p < 0 || p > 65535) return u;
        u.port = static_cast<uint16_t>(p);
    } else {
        u.port = mg_url_port(url);
    }
    u.ok = true;
    return u;
}

void connect_to(mg_connection* c, const asio::ip::address& address, uint16_t port) {
    ConnImplPtr impl = impl_of(c);
    if(!impl) return;
    // 127.0.0.1 with a port the device itself serves is the device's own loopback interface
    if(!c->is_udp && address == asio::ip::address(asio::ip::address_v4::loopback()) && loopback_serves(port)) {
        loopback_connect(c, port);
        return;
    }
    c->rem = from_endpoint(address, port);
    if(!address_allowed(address)) {
        const std::string text = address.to_string();
        ORVO_LOG_W(TAG, "Not connecting to %s: outside loopback and the device is not online", text.c_str());
        mg_error(c, "connect to %s: unreachable (the device is not online)", text.c_str());
        c->is_closing = 1;
        return;
    }
    auto& context = mgr_impl(c->mgr)->context;
    boost::system::error_code e;
    if(c->is_udp) {
        impl->dgram.emplace(context);
        impl->dgram->open(address.is_v6() ? udp::v6() : udp::v4(), e);
        network::fd_close_on_exec(impl->dgram->native_handle());
        if(!e) impl->dgram->connect(udp::endpoint(address, port), e);
        if(e) {
            mg_error(c, "connect: %s", e.message().c_str());
            c->is_closing = 1;
            return;
        }
        impl->registry_id = network::socket_register(network::Proto::Udp, false, network::Iface::Loopback,
                                                     impl->dgram->native_handle(), false);
        auto local = impl->dgram->local_endpoint(e);
        if(!e) c->loc = from_endpoint(local.address(), local.port());
        c->is_connecting = 0;
        mg_call(c, MG_EV_CONNECT, nullptr);
        conn_arm(c);
        return;
    }
    impl->stream.emplace(context);
    impl->stream->open(address.is_v6() ? tcp::v6() : tcp::v4(), e);
    network::fd_close_on_exec(impl->stream->native_handle());
    c->is_connecting = 1;
    impl->stream->async_connect(tcp::endpoint(address, port), [impl](const boost::system::error_code& error) {
        HandlerScope scope;
        mg_connection* conn = impl->c;
        if(!conn) return;
        conn->is_connecting = 0;
        if(error) {
            mg_error(conn, "connect: %s", error.message().c_str());
            conn->is_closing = 1;
            return;
        }
        impl->registry_id = network::socket_register(network::Proto::Tcp, false, network::Iface::Loopback,
                                                     impl->stream->native_handle(), false);
        conn_connected(conn);
        mg_call(conn, MG_EV_CONNECT, nullptr);
        if(impl->c && !conn->is_closing) tls_start(conn);
        if(impl->c) conn_arm(conn);
    });
}

void accepted(mg_connection* listener, tcp::socket socket, uint8_t iface, std::optional<network::SocketId> id) {
    network::fd_close_on_exec(socket.native_handle());
    mg_connection* c = conn_alloc(listener->mgr, listener->fn, listener->fn_data);
    if(!c) return;
    ConnImplPtr impl = impl_of(c);
    impl->stream.emplace(std::move(socket));
    impl->registry_id = id;
    c->is_accepted = 1;
    c->iface = iface;
    c->pfn = listener->pfn;
    c->pfn_data = listener->pfn_data;
    conn_connected(c);
    mg_call(c, MG_EV_OPEN, nullptr);
    mg_call(c, MG_EV_ACCEPT, nullptr);
    if(impl->c) conn_arm(c);
}

void accept_next(const ConnImplPtr& impl, tcp::acceptor* acceptor) {
    acceptor->async_accept([impl, acceptor](const boost::system::error_code& error, tcp::socket socket) {
        HandlerScope scope;
        mg_connection* listener = impl->c;
        if(!listener) return;
        if(!error) {
            auto id = network::socket_register(network::Proto::Tcp, false, network::Iface::Loopback,
                                               socket.native_handle(), false);
            if(!id) {
                boost::system::error_code ignored;
                socket.close(ignored);
            } else {
                accepted(listener, std::move(socket), MG_IFACE_HOST, id);
            }
        } else if(error == asio::error::operation_aborted) {
            return;
        }
        if(impl->c) accept_next(impl, acceptor);
    });
}

} // namespace

} // namespace mg_impl

using namespace mg_impl;

// ---- Strings and buffers ------------------------------------------------------------------------

extern "C" struct mg_str mg_str(const char* s) {
    return {s, s ? strlen(s) : 0};
}

extern "C" struct mg_str mg_str_n(const char* s, size_t n) {
    return {s, n};
}

extern "C" bool mg_strcmp(struct mg_str a, struct mg_str b) {
    return a.len == b.len && (a.len == 0 || memcmp(a.buf, b.buf, a.len) == 0);
}

extern "C" bool mg_strcasecmp(struct mg_str a, struct mg_str b) {
    if(a.len != b.len) return false;
    for(size_t i = 0; i < a.len; i++) {
        if(tolower(static_cast<unsigned char>(a.buf[i])) != tolower(static_cast<unsigned char>(b.buf[i]))) return false;
    }
    return true;
}

extern "C" size_t mg_iobuf_add(struct mg_iobuf* io, size_t ofs, const void* buf, size_t len) {
    if(ofs > io->len) ofs = io->len;
    if(io->len + len > io->size) {
        size_t size = std::max<size_t>(io->size ? io->size * 2 : 2048, io->len + len);
        void* p = realloc(io->buf, size);
        if(!p) return 0;
        io->buf = static_cast<unsigned char*>(p);
        io->size = size;
    }
    if(ofs < io->len) memmove(io->buf + ofs + len, io->buf + ofs, io->len - ofs);
    if(buf && len) memcpy(io->buf + ofs, buf, len);
    io->len += len;
    return len;
}

extern "C" size_t mg_iobuf_del(struct mg_iobuf* io, size_t ofs, size_t len) {
    if(ofs > io->len) ofs = io->len;
    if(ofs + len > io->len) len = io->len - ofs;
    if(io->buf && len) memmove(io->buf + ofs, io->buf + ofs + len, io->len - ofs - len);
    io->len -= len;
    return len;
}

extern "C" void mg_iobuf_free(struct mg_iobuf* io) {
    free(io->buf);
    io->buf = nullptr;
    io->size = io->len = 0;
}

// ---- Manager ------------------------------------------------------------------------------------

static const char kFallbackDns[] = "udp://8.8.8.8:53";

extern "C" void mg_mgr_init(struct mg_mgr* mgr) {
    memset(mgr, 0, sizeof(*mgr));
    mgr->impl = reinterpret_cast<mg_mgr_impl*>(new MgrImpl());
    mgr->dns4.url = kFallbackDns;
    mgr->dnstimeout = 3000;
}

extern "C" void mg_mgr_poll(struct mg_mgr* mgr, int ms) {
    MgrImpl* impl = mgr_impl(mgr);
    impl->context.restart();
    if(impl->context.poll() == 0 && ms > 0) {
        // Waiting for sockets is a wait outside the kernel: quiescence tests do not wait for us
        t_waiting = true;
        sim_clock_external_wait_begin();
        impl->context.run_one_for(std::chrono::milliseconds(ms));
        if(t_waiting) {
            t_waiting = false;
            sim_clock_external_wait_end();
        }
        impl->context.poll();
    }
    // Timers by the one clock
    const uint64_t now = mg_millis();
    for(mg_timer* t = mgr->timers; t;) {
        mg_timer* next = t->next;
        if(now >= t->expire) {
            t->expire = (t->flags & MG_TIMER_REPEAT) ? now + t->period_ms : UINT64_MAX;
            t->fn(t->arg);
        }
        t = next;
    }
    for(mg_timer** p = &mgr->timers; *p;) {
        mg_timer* t = *p;
        if(t->expire == UINT64_MAX && !(t->flags & MG_TIMER_REPEAT)) {
            *p = t->next;
            free(t);
        } else {
            p = &t->next;
        }
    }
    uint64_t now_ms = mg_millis();
    for(mg_connection* c = mgr->conns; c;) {
        mg_connection* next = c->next;
        mg_call(c, MG_EV_POLL, &now_ms);
        ConnImplPtr ci = impl_of(c);
        const bool idle = ci && !ci->writing && conn_unsent(c) == 0 && !ci->file_send;
        if(c->is_closing || (c->is_draining && idle)) {
            conn_close(c);
        } else {
            conn_arm(c);
        }
        c = next;
    }
}

extern "C" void mg_mgr_free(struct mg_mgr* mgr) {
    MgrImpl* impl = mgr_impl(mgr);
    if(!impl) return;
    while(mgr->conns) conn_close(mgr->conns);
    while(mgr->timers) {
        mg_timer* t = mgr->timers;
        mgr->timers = t->next;
        free(t);
    }
    impl->resolver.reset();
    serve_stop(*impl);
    impl->work.reset();
    impl->context.restart();
    impl->context.poll(); // aborted handlers find their connections gone
    delete impl;
    mgr->impl = nullptr;
}

// ---- Connections --------------------------------------------------------------------------------

extern "C" void mg_call(struct mg_connection* c, int ev, void* ev_data) {
    if(c->pfn) c->pfn(c, ev, ev_data);
    if(c->fn) c->fn(c, ev, ev_data);
}

extern "C" void mg_error(struct mg_connection* c, const char* fmt, ...) {
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    ORVO_LOG_D(TAG, "%lu error: %s", c->id, text);
    c->is_closing = 1;
    mg_call(c, MG_EV_ERROR, text);
}

extern "C" struct mg_connection* mg_listen(struct mg_mgr* mgr, const char* url, mg_event_handler_t fn, void* fn_data) {
    Url u = parse_url(url);
    if(!u.ok) return nullptr;
    const bool udp = u.scheme == "udp";
    boost::system::error_code e;
    const bool device = u.host.empty() || u.host == "0.0.0.0";
    asio::ip::address address =
        device ? asio::ip::address(asio::ip::address_v4::any()) : asio::ip::make_address(u.host, e);
    if(e) return nullptr;
    mg_connection* c = conn_alloc(mgr, fn, fn_data);
    if(!c) return nullptr;
    ConnImplPtr impl = impl_of(c);
    c->is_listening = 1;
    c->is_udp = udp ? 1 : 0;
    auto& context = mgr_impl(mgr)->context;
    if(device && !udp) {
        // The device's port on each interface, tracked by the network core; accepted sockets move here
        network::TcpListenerConfig config;
        config.device_port = u.port;
        // Wi-Fi and USB through the network core; the loopback end is a unix socket of this process
        config.ifaces = {network::Iface::Wifi, network::Iface::Usb};
        config.tag = TAG;
        std::weak_ptr<ConnImpl> weak = impl;
        config.on_accept = [weak, &context](const boost::system::error_code& error, network::TcpConnectionPtr connection) {
            if(error || !connection) return;
            const uint8_t iface = static_cast<uint8_t>(connection->iface());
            const int fd = connection->socket().release();
            asio::post(context, [weak, fd, iface, &context] {
                HandlerScope scope;
                ConnImplPtr listener = weak.lock();
                if(!listener || !listener->c) {
                    ::close(fd);
                    return;
                }
                tcp::socket socket(context);
                boost::system::error_code ignored;
                socket.assign(tcp::v4(), fd, ignored);
                auto id =
                    network::socket_register(network::Proto::Tcp, false, static_cast<network::Iface>(iface), fd, true);
                if(!id) {
                    ORVO_LOG_W(TAG, "Refused a connection on %s: no socket left for it",
                               network::iface_name(static_cast<network::Iface>(iface)));
                    socket.close(ignored);
                    return;
                }
                accepted(listener->c, std::move(socket), iface, id);
            });
        };
        impl->device_listener = network::tcp_listen(std::move(config));
        loopback_listen(c, *impl, u.port);
        c->loc = from_endpoint(address, u.port);
    } else if(udp) {
        const uint16_t port = device ? network::host_port(u.port) : u.port;
        const asio::ip::address bind =
            device ? asio::ip::address(asio::ip::make_address_v4(network::iface_address(network::Iface::Usb))) : address;
        impl->dgram.emplace(context);
        impl->dgram->open(bind.is_v6() ? udp::v6() : udp::v4(), e);
        if(!e) network::fd_close_on_exec(impl->dgram->native_handle());
        if(!e) impl->dgram->set_option(asio::socket_base::reuse_address(true), e);
        if(!e) impl->dgram->bind(udp::endpoint(bind, port), e);
        if(e) {
            ORVO_LOG_E(TAG, "Cannot listen on %s: %s", url, e.message().c_str());
            conn_close(c);
            return nullptr;
        }
        auto local = impl->dgram->local_endpoint(e);
        c->loc = from_endpoint(local.address(), local.port());
        impl->registry_id = network::socket_register(network::Proto::Udp, false, network::Iface::Loopback,
                                                     impl->dgram->native_handle(), device);
    } else {
        auto acceptor = std::make_unique<tcp::acceptor>(context);
        acceptor->open(address.is_v6() ? tcp::v6() : tcp::v4(), e);
        if(!e) network::fd_close_on_exec(acceptor->native_handle());
        if(!e) acceptor->set_option(asio::socket_base::reuse_address(true), e);
        if(!e) acceptor->bind(tcp::endpoint(address, u.port), e);
        if(!e) acceptor->listen(128, e);
        if(e) {
            ORVO_LOG_E(TAG, "Cannot listen on %s: %s", url, e.message().c_str());
            conn_close(c);
            return nullptr;
        }
        auto local = acceptor->local_endpoint(e);
        c->loc = from_endpoint(local.address(), local.port());
        if(auto id = network::socket_register(network::Proto::Tcp, true, network::Iface::Loopback,
                                              acceptor->native_handle(), false)) {
            impl->acceptor_ids.push_back(*id);
        }
        tcp::acceptor* raw = acceptor.get();
        impl->acceptors.push_back(std::move(acceptor));
        accept_next(impl, raw);
    }
    mg_call(c, MG_EV_OPEN, nullptr);
    if(udp) conn_arm(c);
    return c;
}

namespace {

void after_resolve(mg_connection* c, const asio::ip::address& address, uint16_t port) {
    c->is_resolving = 0;
    mg_call(c, MG_EV_RESOLVE, nullptr);
    connect_to(c, address, port);
}

} // namespace

extern "C" struct mg_connection* mg_connect(struct mg_mgr* mgr, const char* url, mg_event_handler_t fn, void* fn_data) {
    return mg_connect_from(mgr, url, fn, fn_data, MgOriginDevice);
}

extern "C" struct mg_connection* mg_connect_from(struct mg_mgr* mgr, const char* url, mg_event_handler_t fn,
                                                 void* fn_data, MgOrigin origin) {
    Url u = parse_url(url);
    if(!u.ok || u.host.empty()) {
        ORVO_LOG_E(TAG, "Invalid URL: %s", url ? url : "(null)");
        return nullptr;
    }
    mg_connection* c = conn_alloc(mgr, fn, fn_data);
    if(!c) return nullptr;
    c->is_client = 1;
    c->is_udp = u.scheme == "udp" ? 1 : 0;
    c->is_resolving = 1;
    impl_of(c)->origin = origin < MgOriginCount ? origin : MgOriginDevice;
    mg_call(c, MG_EV_OPEN, const_cast<char*>(url));
    if(c->is_closing) return c;
    boost::system::error_code e;
    const asio::ip::address address = asio::ip::make_address(u.host, e);
    if(!e) {
        after_resolve(c, address, u.port);
        return c;
    }
    MgrImpl* impl = mgr_impl(mgr);
    if(!impl->resolver) impl->resolver = std::make_unique<Resolver>(mgr);
    std::weak_ptr<ConnImpl> weak = impl_of(c);
    const uint16_t port = u.port;
    impl->resolver->lookup(u.host, [weak, port](const char* error, const asio::ip::address& found) {
        ConnImplPtr ci = weak.lock();
        if(!ci || !ci->c) return;
        if(error) {
            mg_error(ci->c, "%s", error);
            return;
        }
        after_resolve(ci->c, found, port);
    });
    return c;
}

extern "C" bool mg_send(struct mg_connection* c, const void* buf, size_t len) {
    if(c->is_closing) return false;
    const size_t unsent = conn_unsent(c);
    if(!c->is_udp && unsent + len > MG_MAX_SEND_SIZE) {
        // Backpressure holds request-driven answers far below this: only a peer that takes nothing
        // while the device keeps sending on its own gets here
        ORVO_LOG_W(TAG, "Closing connection %lu: %zu bytes unsent, a send of %zu would pass the limit of %u", c->id,
                   unsent, len, MG_MAX_SEND_SIZE);
        c->is_closing = 1;
        return false;
    }
    if(mg_iobuf_add(&c->send, c->send.len, buf, len) == len) return true;
    ORVO_LOG_E(TAG, "Closing connection %lu: no memory for %zu bytes to send", c->id, len);
    c->is_closing = 1;
    return false;
}

extern "C" size_t mg_vprintf(struct mg_connection* c, const char* fmt, va_list* ap) {
    // One pass into a buffer on the stack for the usual short text (a reply's head); a longer one
    // is printed again into one of its size.
    char small[512];
    va_list copy;
    va_copy(copy, *ap);
    const int n = vsnprintf(small, sizeof(small), fmt, *ap);
    if(n <= 0 || static_cast<size_t>(n) < sizeof(small)) {
        va_end(copy);
        if(n <= 0) return 0;
        return mg_send(c, small, static_cast<size_t>(n)) ? static_cast<size_t>(n) : 0;
    }
    std::vector<char> text(static_cast<size_t>(n) + 1);
    vsnprintf(text.data(), text.size(), fmt, copy);
    va_end(copy);
    return mg_send(c, text.data(), static_cast<size_t>(n)) ? static_cast<size_t>(n) : 0;
}

extern "C" size_t mg_printf(struct mg_connection* c, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const size_t n = mg_vprintf(c, fmt, &ap);
    va_end(ap);
    return n;
}

// The one clock's full 64-bit reading: the kernel tick is only its low 32 bits and wraps after
// 49.7 days, which would stop every timer and time-out compared against it.
extern "C" uint64_t mg_millis(void) {
    return sim_clock_now_ms();
}

extern "C" bool mg_random(void* buf, size_t len) {
    orvo_hal_random_fill_buf(static_cast<uint8_t*>(buf), static_cast<uint32_t>(len));
    return true;
}

// ---- Wake-up ------------------------------------------------------------------------------------

extern "C" bool mg_wakeup_init(struct mg_mgr* mgr) {
    MgrImpl* impl = mgr_impl(mgr);
    impl->wakeup = true;
    if(!impl->work) impl->work.emplace(impl->context.get_executor());
    return true;
}

extern "C" bool mg_wakeup(struct mg_mgr* mgr, unsigned long id, const void* buf, size_t len) {
    MgrImpl* impl = mgr_impl(mgr);
    if(!impl || !impl->wakeup) return false;
    std::string data(static_cast<const char*>(buf), buf ? len : 0);
    asio::post(impl->context, [mgr, id, data = std::move(data)] {
        HandlerScope scope;
        for(mg_connection* c = mgr->conns; c; c = c->next) {
            if(c->id != id) continue;
            struct mg_str s = {data.data(), data.size()};
            mg_call(c, MG_EV_WAKEUP, &s);
            conn_arm(c);
            break;
        }
    });
    return true;
}

// ---- Timers -------------------------------------------------------------------------------------

extern "C" struct mg_timer* mg_timer_add(struct mg_mgr* mgr, uint64_t milliseconds, unsigned flags, void (*fn)(void*),
                                         void* arg) {
    auto* t = static_cast<mg_timer*>(calloc(1, sizeof(mg_timer)));
    if(!t) return nullptr;
    t->id = mgr_impl(mgr)->next_timer_id++;
    t->period_ms = milliseconds;
    t->flags = flags;
    t->fn = fn;
    t->arg = arg;
    t->expire = (flags & MG_TIMER_RUN_NOW) ? mg_millis() : mg_millis() + milliseconds;
    t->next = mgr->timers;
    mgr->timers = t;
    return t;
}

extern "C" void mg_timer_free(struct mg_timer** head, struct mg_timer* t) {
    for(mg_timer** p = head; *p; p = &(*p)->next) {
        if(*p == t) {
            *p = t->next;
            free(t);
            return;
        }
    }
}

// ---- URLs and addresses -------------------------------------------------------------------------

extern "C" size_t mg_snprintf_addr(char* buf, size_t len, const struct mg_addr* addr, bool with_port) {
    const std::string text = to_address(*addr).to_string();
    int n = with_port ? snprintf(buf, len, addr->is_ip6 ? "[%s]:%u" : "%s:%u", text.c_str(), (unsigned)ntohs(addr->port))
                      : snprintf(buf, len, "%s", text.c_str());
    return n < 0 ? 0 : static_cast<size_t>(n);
}

extern "C" struct mg_str mg_url_host(const char* url) {
    if(!url) return {nullptr, 0};
    const char* p = strstr(url, "://");
    p = p ? p + 3 : url;
    const char* at = p;
    const char* end = p + strcspn(p, "/?#");
    for(const char* q = p; q < end; q++) {
        if(*q == '@') at = q + 1;
    }
    p = at;
    if(*p == '[') {
        const char* close = static_cast<const char*>(memchr(p, ']', static_cast<size_t>(end - p)));
        return close ? mg_str_n(p + 1, static_cast<size_t>(close - p - 1)) : mg_str_n(p, 0);
    }
    const char* colon = static_cast<const char*>(memchr(p, ':', static_cast<size_t>(end - p)));
    return mg_str_n(p, static_cast<size_t>((colon ? colon : end) - p));
}

extern "C" unsigned short mg_url_port(const char* url) {
    if(!url) return 0;
    struct mg_str host = mg_url_host(url);
    const char* after = host.buf ? host.buf + host.len : url;
    if(*after == ']') after++;
    if(*after == ':') return static_cast<unsigned short>(atoi(after + 1));
    if(strncmp(url, "https:", 6) == 0 || strncmp(url, "wss:", 4) == 0) return 443;
    if(strncmp(url, "http:", 5) == 0 || strncmp(url, "ws:", 3) == 0) return 80;
    if(strncmp(url, "mqtts:", 6) == 0) return 8883;
    if(strncmp(url, "mqtt:", 5) == 0) return 1883;
    return 0;
}

extern "C" const char* mg_url_uri(const char* url) {
    if(!url) return "/";
    const char* p = strstr(url, "://");
    p = p ? p + 3 : url;
    const char* slash = strchr(p, '/');
    return slash ? slash : "/";
}

extern "C" bool mg_url_is_ssl(const char* url) {
    return url && (strncmp(url, "https:", 6) == 0 || strncmp(url, "wss:", 4) == 0 || strncmp(url, "mqtts:", 6) == 0 ||
                   strncmp(url, "ssl:", 4) == 0 || strncmp(url, "tls:", 4) == 0);
}

extern "C" MgOrigin mg_origin(const struct mg_connection* c) {
    // Only a connection of this library has an origin (tests hand the access decision bare ones)
    if(!c || !c->impl || !c->is_accepted || c->iface != MG_IFACE_LOOPBACK) return MgOriginDevice;
    const mg_impl::ConnImplPtr impl = mg_impl::impl_of(const_cast<mg_connection*>(c));
    return impl && impl->is_unix ? static_cast<MgOrigin>(impl->origin) : MgOriginDevice;
}
