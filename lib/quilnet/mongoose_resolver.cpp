// DNS per event manager with c-ares: its sockets are watched by the manager's io_context, its
// server is the manager's dns4.url (a new URL takes effect at the next lookup).
#include "mongoose_internal.h"

#include <core/log.h>

#include <ares.h>
#include <arpa/inet.h>
#include <netdb.h>

#include <cstring>
#include <map>
#include <mutex>

// Turns host names into IPv4 addresses without blocking the manager's thread. A lookup checks the
// server, opens or reuses the channel and hands the query to c-ares, which reports the sockets it
// wants watched. Readiness waits and one timer on the io_context then drive c-ares, whose callback
// passes the result to the caller. Everything runs on the manager's thread, so the state has no
// lock; a shared flag tells late handlers that the state is gone.
#define TAG "MongooseDns"

namespace mg_impl {

namespace {

// The library is set up once per process, while each manager has a resolver of its own.
std::once_flag g_library_once;

// Travels through c-ares as a raw pointer; the query's callback takes ownership and frees it.
struct Lookup {
    Resolver::Done done;
    std::string host;
};

} // namespace

struct Resolver::State {
    mg_mgr* mgr;
    ares_channel channel = nullptr;
    std::string server; // "a.b.c.d:port" the channel uses
    std::map<int, std::unique_ptr<asio::posix::stream_descriptor>> sockets;
    // The last wish c-ares stated for each socket, by which a finished wait decides whether to go
    // on.
    std::map<int, bool> want_read, want_write;
    std::optional<asio::steady_timer> timer;
    // Handlers hold this weakly. A cancelled wait still runs its handler later, perhaps after the
    // state is destroyed, so they test the flag before touching `this`.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    explicit State(mg_mgr* m) : mgr(m) {}
    ~State() {
        *alive = false;
        close_channel();
    }

    asio::io_context& context() {
        return mgr_impl(mgr)->context;
    }

    // Order matters: the descriptors let go of the sockets first, as otherwise both they and
    // c-ares would close them. State callbacks that come during ares_destroy then find no
    // descriptor and just clear the wishes.
    void close_channel() {
        if(!channel) return;
        // c-ares closes its own sockets: the descriptors only stop watching them
        for(auto& [fd, d] : sockets) d->release();
        sockets.clear();
        ares_destroy(channel); // pending lookups end with ARES_EDESTRUCTION
        channel = nullptr;
        if(timer) timer->cancel();
    }

    // c-ares calls this when its interest in a socket changes; neither direction wanted means it
    // is done with the socket, which it closes itself.
    static void on_socket_state(void* data, ares_socket_t fd, int readable, int writable) {
        auto* self = static_cast<State*>(data);
        if(!readable && !writable) {
            auto it = self->sockets.find(fd);
            if(it != self->sockets.end()) {
                it->second->release();
                self->sockets.erase(it);
            }
            self->want_read.erase(fd);
            self->want_write.erase(fd);
            return;
        }
        if(!self->sockets.count(fd)) {
            self->sockets[fd] = std::make_unique<asio::posix::stream_descriptor>(self->context(), fd);
        }
        const bool was_reading = self->want_read[fd], was_writing = self->want_write[fd];
        self->want_read[fd] = readable != 0;
        self->want_write[fd] = writable != 0;
        // Only a wish that has just turned on starts a wait here; one that was on already is
        // renewed by its own handler.
        if(readable && !was_reading) self->watch(fd, true);
        if(writable && !was_writing) self->watch(fd, false);
    }

    void watch(int fd, bool read) {
        auto it = sockets.find(fd);
        if(it == sockets.end()) return;
        std::weak_ptr<bool> token = alive;
        // A wait fires once, so the handler must queue the next one itself.
        it->second->async_wait(read ? asio::posix::stream_descriptor::wait_read
                                    : asio::posix::stream_descriptor::wait_write,
                               [this, token, fd, read](const boost::system::error_code& error) {
                                   HandlerScope scope;
                                   auto live = token.lock();
                                   if(!live || !*live || error) return;
                                   auto& want = read ? want_read : want_write;
                                   if(!want.count(fd) || !want[fd]) return;
                                   // The direction that is not ready is passed as ARES_SOCKET_BAD,
                                   // so c-ares handles just this one.
                                   ares_process_fd(channel, read ? fd : ARES_SOCKET_BAD, read ? ARES_SOCKET_BAD : fd);
                                   // c-ares keeps its wish until it says otherwise
                                   if(channel && sockets.count(fd) && want.count(fd) && want[fd]) watch(fd, read);
                                   arm_timer();
                               });
    }

    // Wakes c-ares for its next deadline, without which an unanswered query would never time out.
    // With no query pending there is no deadline and no timer is set.
    void arm_timer() {
        if(!channel) return;
        timeval tv{};
        timeval* t = ares_timeout(channel, nullptr, &tv);
        if(!t) return;
        if(!timer) timer.emplace(context());
        // The division drops part of a millisecond, so one is added to avoid waking early: 2 s and
        // 500900 us give 2501 ms. Setting a new expiry also cancels the wait before it.
        timer->expires_after(std::chrono::milliseconds(t->tv_sec * 1000 + t->tv_usec / 1000 + 1));
        std::weak_ptr<bool> token = alive;
        timer->async_wait([this, token](const boost::system::error_code& error) {
            HandlerScope scope;
            auto live = token.lock();
            if(!live || !*live || error || !channel) return;
            // With no socket given, c-ares handles timeouts alone.
            ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
            arm_timer();
        });
    }

    // The server of a "udp://a.b.c.d:port" URL; empty when the URL is not one.
    static std::string server_of(const char* url) {
        // A null URL gives an empty string; text without the prefix is passed on as it is, and
        // `lookup` refuses it unless its host part is an address.
        if(!url) return "";
        std::string s(url);
        if(s.rfind("udp://", 0) == 0) s = s.substr(6);
        return s;
    }

    // Answers null on success, else the error text. The channel is kept while the server stays the
    // same; a changed one closes it, which ends the lookups still pending on it.
    const char* open_channel() {
        const std::string wanted = server_of(mgr->dns4.url);
        if(channel && wanted == server) return nullptr;
        close_channel();
        ares_options options{};
        options.sock_state_cb = &State::on_socket_state;
        options.sock_state_cb_data = this;
        // In milliseconds; zero or a negative setting means 3 seconds.
        options.timeout = mgr->dnstimeout > 0 ? mgr->dnstimeout : 3000;
        options.tries = 1;
        options.flags = ARES_FLAG_NOSEARCH | ARES_FLAG_NOALIASES;
        options.lookups = const_cast<char*>("b"); // DNS only, no hosts file
        const int mask = ARES_OPT_SOCK_STATE_CB | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_FLAGS | ARES_OPT_LOOKUPS;
        if(ares_init_options(&channel, &options, mask) != ARES_SUCCESS) {
            channel = nullptr;
            return "DNS: resolver cannot be set up";
        }
        if(ares_set_servers_ports_csv(channel, wanted.c_str()) != ARES_SUCCESS) {
            close_channel();
            return "DNS: invalid server URL";
        }
        server = wanted;
        return nullptr;
    }
};

Resolver::Resolver(mg_mgr* mgr) : state_(std::make_unique<State>(mgr)) {
    std::call_once(g_library_once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
}

Resolver::~Resolver() = default;

// `done` can run before this returns, as it does for the errors found here, so the caller must be
// ready for that.
void Resolver::lookup(const std::string& host, Done done) {
    // The server must itself be reachable: outside loopback only when the device is online
    const std::string server = State::server_of(state_->mgr->dns4.url);
    boost::system::error_code e;
    // Cuts the port off: "a.b.c.d:port" leaves "a.b.c.d". Without a colon the whole text is kept.
    const std::string server_host = server.substr(0, server.rfind(':'));
    const asio::ip::address server_address = asio::ip::make_address(server_host, e);
    if(e) {
        done("DNS: invalid server URL", {});
        return;
    }
    if(!address_allowed(server_address)) {
        ORVO_LOG_W(TAG, "Not resolving %s: DNS server %s is outside loopback and the device is not online",
                   host.c_str(), server_host.c_str());
        done("DNS: server unreachable (the device is not online)", {});
        return;
    }
    if(const char* error = state_->open_channel()) {
        done(error, {});
        return;
    }
    auto* lookup = new Lookup{std::move(done), host};
    ares_gethostbyname(
        state_->channel, host.c_str(), AF_INET,
        [](void* arg, int status, int, hostent* entry) {
            std::unique_ptr<Lookup> l(static_cast<Lookup*>(arg));
            // The channel is being destroyed, so the lookup is freed without calling `done`.
            if(status == ARES_EDESTRUCTION) return;
            if(status != ARES_SUCCESS || !entry || !entry->h_addr_list[0]) {
                const std::string text = "DNS: cannot resolve " + l->host + ": " + ares_strerror(status);
                l->done(text.c_str(), {});
                return;
            }
            asio::ip::address_v4::bytes_type b;
            // The query asked for AF_INET, so an entry is 4 bytes in network order, the order
            // address_v4 takes.
            std::memcpy(b.data(), entry->h_addr_list[0], 4);
            l->done(nullptr, asio::ip::address_v4(b));
        },
        lookup);
    // The new query has brought a deadline, perhaps sooner than the one the timer was set for.
    state_->arm_timer();
}

} // namespace mg_impl
