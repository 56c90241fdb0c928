// Host side of the network core: the device's interfaces mapped onto host addresses, the TCP/IP
// thread (one Asio io_context) that owns every socket of the network services, and the registry of
// open sockets that netstat and the overload test read. C++ only.
#pragma once

#include "network.h"
#include "network_asio.h"

#include <core/semaphore.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace network {

/** Where the device's interfaces live on the host and whether they are up. */
struct HostConfig {
    uint32_t port_offset = 8000; // device port P listens on host port P + offset
    std::string loopback_address = "127.0.0.1";
    std::string wifi_address = "127.0.1.1";
    std::string usb_address = "127.0.2.1";
    bool wifi_up = false; // until the Wi-Fi service reports the link
    bool usb_up = true; // the panel's USB cable is plugged by default
    bool online = false; // outgoing traffic may leave loopback (--online)
};

/** The device's interfaces; every connection carries the one it arrived on. */
enum class Iface : uint8_t {
    Loopback = 0,
    Wifi = 1,
    Usb = 2,
};

/** Replaces the configuration (the program hands its options in before the firmware starts; tests
 * set their own). Without a call the defaults above hold. */
void host_configure(const HostConfig& config);
HostConfig host_config();

std::string iface_address(Iface iface);
const char* iface_name(Iface iface);
bool iface_is_up(Iface iface);
/** Brings an interface up or down (the Wi-Fi and USB network services, tests). */
void iface_set_up(Iface iface, bool up);

/** Marks a host descriptor close-on-exec, so that a reset (which re-executes the program) never
 * hands a socket of this image to the next one, even one opened while the reset runs. */
void fd_close_on_exec(int fd);

/** Host port of device port P. */
uint16_t host_port(uint16_t device_port);

/** The TCP/IP thread's context; valid once network_on_system_start has run. */
boost::asio::io_context& tcpip_context();
/** Runs `job` on the TCP/IP thread and returns when it has run. */
void tcpip_call(const std::function<void()>& job);
/** Queues `job` on the TCP/IP thread and returns at once. */
void tcpip_post(std::function<void()> job);
/** True on the TCP/IP thread. */
bool in_tcpip_thread();

/** A semaphore freed by its last holder. A job that releases a "done" semaphore can still be inside
 * orvo_semaphore_release (signalling event loops) when the waiter wakes up and returns, so the job
 * keeps its own reference instead of the waiter freeing the semaphore at once. */
using SharedSemaphore = std::shared_ptr<OrvoSemaphore>;
SharedSemaphore shared_semaphore(uint32_t max_count, uint32_t initial_count);

/** While Asio waits for sockets the TCP/IP thread counts as waiting outside the kernel, so the
 * kernel's quiescence test does not wait for it; a handler run by the TCP/IP thread opens one of
 * these first so that it counts as running. tcpip_call and tcpip_post jobs get one already. Nested
 * ones, and ones on other threads, change nothing. */
class TcpipBusy {
public:
    TcpipBusy();
    ~TcpipBusy();
    TcpipBusy(const TcpipBusy&) = delete;
    TcpipBusy& operator=(const TcpipBusy&) = delete;

private:
    bool active_ = false;
};

/** Socket registry: what the host-side pools of netstat count. */
enum class Pool : uint8_t {
    TcpPcb = 0, // TCP connections
    TcpPcbListen = 1, // TCP listeners
    UdpPcb = 2, // UDP sockets
    Netconn = 3, // every open socket
    Count = 4,
};

struct PoolStats {
    const char* name;
    uint32_t used;
    uint32_t size;
    uint32_t watermark;
    uint16_t errors;
};

enum class Proto : uint8_t {
    Tcp,
    Udp
};

using SocketId = uint64_t;

/** TCP connections that may come from Wi-Fi at once (half of the 32 sockets), so that a crowd there
 * leaves room for USB and the shell. */
constexpr uint32_t kMaxWifiConnections = 16;

/** Registers an open socket (`fd` may be -1 for a socket without host descriptor). nullopt when its
 * pool or the socket pool is full, or for a Wi-Fi TCP connection past kMaxWifiConnections (or half
 * of the socket pool, when a test made it smaller): the caller closes the socket. `device_port`: the local port is a
 * device port (shown as such, without the host offset). */
std::optional<SocketId> socket_register(Proto proto, bool listening, Iface iface, int fd, bool device_port);
void socket_unregister(SocketId id);

std::vector<PoolStats> pool_stats();
/** Test hook: the sizes of the pools (resets nothing else). */
void pool_set_size(Pool pool, uint32_t size);

/** A TCP connection of the device: the host socket, the interface it arrived on and its entry in the
 * socket registry. Used on the TCP/IP thread only. Closing (or destroying) it removes the entry
 * before the host descriptor goes, so netstat never reads a descriptor that is closed or reused. */
class TcpConnection {
public:
    /** Registers the socket; `counted()` is false when the registry's pools were full. */
    TcpConnection(boost::asio::ip::tcp::socket socket, Iface iface, bool device_port);
    ~TcpConnection();
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    boost::asio::ip::tcp::socket& socket() {
        return socket_;
    }
    Iface iface() const {
        return iface_;
    }
    bool counted() const {
        return id_.has_value();
    }
    bool is_open() const {
        return socket_.is_open();
    }
    /** Peer and local end as they were at the accept (kept after the close, for log lines). */
    const std::string& remote_address() const {
        return remote_address_;
    }
    uint16_t remote_port() const {
        return remote_port_;
    }
    const std::string& local_address() const {
        return local_address_;
    }
    /** Orderly close: our FIN after what is queued. Returns the host's error, if any. */
    boost::system::error_code close();
    /** Reset: the peer sees RST. */
    void abort();

private:
    void unregister();

    boost::asio::ip::tcp::socket socket_;
    Iface iface_;
    std::optional<SocketId> id_;
    std::string remote_address_;
    uint16_t remote_port_ = 0;
    std::string local_address_;
};
using TcpConnectionPtr = std::shared_ptr<TcpConnection>;

/** Called on the TCP/IP thread for every accepted connection (or with the accept error and no
 * connection). */
using TcpAcceptHandler = std::function<void(const boost::system::error_code& error, TcpConnectionPtr connection)>;

/** A listening device port. It has one host acceptor per interface of `ifaces` while that interface is
 * up: an interface that comes up gets its acceptor, one that goes down loses it (its connections
 * stay). Every connection carries the interface whose acceptor took it. */
struct TcpListenerConfig {
    uint16_t device_port = 0;
    std::vector<Iface> ifaces;
    int backlog = 32;
    const char* tag = "Network"; // log tag of bind failures
    TcpAcceptHandler on_accept;
};

using ListenerId = uint64_t;

/** Starts a listener (any thread; the acceptors are opened on the TCP/IP thread before it returns).
 * A host address or port that cannot be bound is logged at Error and leaves that interface without
 * acceptor; the other interfaces still listen. */
ListenerId tcp_listen(TcpListenerConfig config);
/** Closes the listener's acceptors (any thread; returns when they are closed). */
void tcp_unlisten(ListenerId id);
/** Host end of the listener's acceptor on `iface`, or nullopt when there is none. */
std::optional<boost::asio::ip::tcp::endpoint> tcp_listener_endpoint(ListenerId id, Iface iface);

/** The connection table of netstat, one text (lines end with "\033[0K\r\n"). */
std::string netstat_connection_table();
/** The pool table of netstat. */
std::string netstat_pool_table();

/** Linux TCP state (tcp_info) to the stack's state numbering. */
uint8_t tcp_state_from_host(uint8_t host_state);
const char* tcp_state_name(uint8_t state);
/** "*" for no address or 0.0.0.0, else the address; then ":port" or ":*" for 0. */
std::string address_text(const std::string& address, uint16_t port);

} // namespace network
