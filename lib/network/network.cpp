// Network core: interfaces on host addresses, the TCP/IP thread and the socket registry.
#include "network_internal.h"

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>
#include <core/semaphore.h>
#include <core/sim_clock.h>
#include <core/thread.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

struct NetworkInterface {
    char name[3];
    network::Iface iface;
};

namespace network {
namespace {

std::mutex g_config_mutex;
std::optional<HostConfig> g_config;
std::atomic<bool> g_iface_up[3] = {true, false, true};

NetworkInterface g_netifs[2] = {
    {{'W', 'L', 0}, Iface::Wifi},
    {{'E', 'X', 0}, Iface::Usb},
};

HostConfig& config_locked() {
    if(!g_config) {
        g_config = HostConfig{};
        g_iface_up[static_cast<int>(Iface::Wifi)] = g_config->wifi_up;
        g_iface_up[static_cast<int>(Iface::Usb)] = g_config->usb_up;
    }
    return *g_config;
}

// The TCP/IP thread.
boost::asio::io_context* g_context = nullptr;
OrvoThread* g_tcpip_thread = nullptr;
std::atomic<OrvoThreadId> g_tcpip_thread_id{nullptr};

// True on the TCP/IP thread while it counts as waiting outside the kernel (see TcpipBusy).
thread_local bool t_waiting_outside = false;

struct TcpipStart {
    SharedSemaphore done;
};

int32_t tcpip_thread_body(void* context) {
    auto* start = static_cast<TcpipStart*>(context);
    g_tcpip_thread_id = orvo_thread_get_current_id();
    auto guard = boost::asio::make_work_guard(*g_context);
    // The done callback of the stack's start: runs once the thread serves jobs.
    boost::asio::post(*g_context, [done = start->done] {
        TcpipBusy busy;
        orvo_semaphore_release(done.get());
    });
    // Waiting for sockets is a wait outside the kernel; each handler marks itself as running.
    orvo::ExternalWait waiting;
    t_waiting_outside = true;
    g_context->run();
    t_waiting_outside = false;
    return 0;
}

// Socket registry ("the core lock" of netstat).
std::mutex g_registry_mutex;
std::map<SocketId, SocketEntry> g_sockets;
SocketId g_next_id = 1;
PoolStats g_pools[static_cast<int>(Pool::Count)] = {
    {"TCP_PCB", 0, 24, 0, 0},
    {"TCP_PCB_LISTEN", 0, 8, 0, 0},
    {"UDP_PCB", 0, 8, 0, 0},
    {"NETCONN", 0, 32, 0, 0},
};

// TCP connections from Wi-Fi now (under g_registry_mutex); at most half of the socket pool.
uint32_t g_wifi_connections = 0;

Pool pool_of(Proto proto, bool listening) {
    if(proto == Proto::Udp) return Pool::UdpPcb;
    return listening ? Pool::TcpPcbListen : Pool::TcpPcb;
}

} // namespace

void host_configure(const HostConfig& config) {
    std::lock_guard<std::mutex> lock(g_config_mutex);
    g_config = config;
    g_iface_up[static_cast<int>(Iface::Wifi)] = config.wifi_up;
    g_iface_up[static_cast<int>(Iface::Usb)] = config.usb_up;
}

HostConfig host_config() {
    std::lock_guard<std::mutex> lock(g_config_mutex);
    return config_locked();
}

std::string iface_address(Iface iface) {
    HostConfig config = host_config();
    switch(iface) {
    case Iface::Loopback:
        return config.loopback_address;
    case Iface::Wifi:
        return config.wifi_address;
    case Iface::Usb:
        return config.usb_address;
    }
    return {};
}

const char* iface_name(Iface iface) {
    switch(iface) {
    case Iface::Loopback:
        return "lo";
    case Iface::Wifi:
        return "WL";
    case Iface::Usb:
        return "EX";
    }
    return "";
}

bool iface_is_up(Iface iface) {
    host_config(); // settles the configuration first
    return g_iface_up[static_cast<int>(iface)];
}

void iface_set_up(Iface iface, bool up) {
    host_config();
    if(g_iface_up[static_cast<int>(iface)].exchange(up) != up) listeners_refresh();
}

uint16_t host_port(uint16_t device_port) {
    return static_cast<uint16_t>(device_port + host_config().port_offset);
}

boost::asio::io_context& tcpip_context() {
    orvo_check(g_context, "network core not started");
    return *g_context;
}

bool in_tcpip_thread() {
    return g_tcpip_thread_id.load() != nullptr && orvo_thread_get_current_id() == g_tcpip_thread_id.load();
}

SharedSemaphore shared_semaphore(uint32_t max_count, uint32_t initial_count) {
    return SharedSemaphore(orvo_semaphore_alloc(max_count, initial_count), orvo_semaphore_free);
}

bool tcpip_running() {
    return g_tcpip_thread_id.load() != nullptr;
}

TcpipBusy::TcpipBusy() {
    // Only the outermost one on the TCP/IP thread changes the state; elsewhere it does nothing.
    if(!t_waiting_outside) return;
    t_waiting_outside = false;
    active_ = true;
    sim_clock_external_wait_end();
}

TcpipBusy::~TcpipBusy() {
    if(!active_) return;
    sim_clock_external_wait_begin();
    t_waiting_outside = true;
}

// A job handed to the TCP/IP thread makes it a running thread until it has done the job, as a wake-up
// would: a launch or a quiescence wait that looks meanwhile waits for the job (the thread's socket
// wait is one outside the kernel).
void tcpip_job_posted() {
    sim_clock_external_job_posted(g_tcpip_thread_id.load());
}

void tcpip_post(std::function<void()> job) {
    tcpip_job_posted();
    boost::asio::post(tcpip_context(), [job = std::move(job)] {
        sim_clock_external_job_taken();
        TcpipBusy busy;
        job();
    });
}

void tcpip_call(const std::function<void()>& job) {
    if(in_tcpip_thread()) {
        job();
        return;
    }
    SharedSemaphore done = shared_semaphore(1, 0);
    tcpip_job_posted();
    boost::asio::post(tcpip_context(), [&job, done] {
        sim_clock_external_job_taken();
        TcpipBusy busy;
        job();
        orvo_semaphore_release(done.get());
    });
    orvo_check(orvo_semaphore_acquire(done.get(), OrvoWaitForever) == OrvoStatusOk);
}

std::optional<SocketId> socket_register(Proto proto, bool listening, Iface iface, int fd, bool device_port) {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    PoolStats& pool = g_pools[static_cast<int>(pool_of(proto, listening))];
    PoolStats& netconn = g_pools[static_cast<int>(Pool::Netconn)];
    if(proto == Proto::Tcp && !listening && iface == Iface::Wifi &&
       g_wifi_connections >= std::min(kMaxWifiConnections, netconn.size / 2)) {
        // Wi-Fi may hold only half of the sockets: USB and the shell keep room
        netconn.errors++;
        return std::nullopt;
    }
    if(pool.used >= pool.size || netconn.used >= netconn.size) {
        if(pool.used >= pool.size) pool.errors++;
        if(netconn.used >= netconn.size) netconn.errors++;
        return std::nullopt;
    }
    for(PoolStats* p : {&pool, &netconn}) {
        p->used++;
        if(p->used > p->watermark) p->watermark = p->used;
    }
    SocketId id = g_next_id++;
    g_sockets.emplace(id, SocketEntry{proto, listening, iface, fd, device_port});
    if(proto == Proto::Tcp && !listening && iface == Iface::Wifi) g_wifi_connections++;
    return id;
}

void socket_unregister(SocketId id) {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    auto it = g_sockets.find(id);
    if(it == g_sockets.end()) return;
    g_pools[static_cast<int>(pool_of(it->second.proto, it->second.listening))].used--;
    g_pools[static_cast<int>(Pool::Netconn)].used--;
    if(it->second.proto == Proto::Tcp && !it->second.listening && it->second.iface == Iface::Wifi) g_wifi_connections--;
    g_sockets.erase(it);
}

std::vector<PoolStats> pool_stats() {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    return std::vector<PoolStats>(std::begin(g_pools), std::end(g_pools));
}

void pool_set_size(Pool pool, uint32_t size) {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    g_pools[static_cast<int>(pool)].size = size;
}

void for_each_socket(const std::function<void(const SocketEntry&)>& visit) {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    for(const auto& [id, entry] : g_sockets) visit(entry);
}

} // namespace network

extern "C" {

namespace {
NetworkLibraryPort g_library_port = {nullptr, nullptr};
} // namespace

void network_set_library_port(NetworkLibraryPort port) {
    g_library_port = port;
}

void network_on_system_start(void) {
    orvo_check(network::g_context == nullptr);
    network::host_config();
    network::g_context = new boost::asio::io_context(1);
    network::TcpipStart start{network::shared_semaphore(1, 0)};
    network::g_tcpip_thread = orvo_thread_alloc_service("TCPIP", 4096, network::tcpip_thread_body, &start);
    orvo_thread_set_priority(network::g_tcpip_thread, OrvoThreadPriorityHigh);
    orvo_thread_start(network::g_tcpip_thread);
    orvo_check(orvo_semaphore_acquire(start.done.get(), OrvoWaitForever) == OrvoStatusOk);
    start.done.reset();
    if(g_library_port.init_early) g_library_port.init_early();
    orvo_record_create(RECORD_NETWORK, NETWORK_HANDLE_VALUE);
    if(g_library_port.dns_startup) g_library_port.dns_startup();
}

void network_init_current_thread(Network* network) {
    // Host sockets need no per-thread state; the handle is still checked.
    orvo_check(network == NETWORK_HANDLE_VALUE);
}

void network_deinit_current_thread(Network* network) {
    orvo_check(network == NETWORK_HANDLE_VALUE);
}

void network_netif_assign_name(NetworkInterface* netif, NetworkNetif type) {
    orvo_check(netif);
    orvo_check(type == NetworkNetifWifi || type == NetworkNetifUsb);
    netif->name[0] = type == NetworkNetifWifi ? 'W' : 'E';
    netif->name[1] = type == NetworkNetifWifi ? 'L' : 'X';
    netif->name[2] = 0;
}

NetworkInterface* network_find_netif(NetworkNetif type) {
    orvo_check(type == NetworkNetifWifi || type == NetworkNetifUsb);
    NetworkInterface* netif = &network::g_netifs[type];
    return network::iface_is_up(netif->iface) ? netif : nullptr;
}

const char* network_netif_get_address(const NetworkInterface* netif) {
    orvo_check(netif);
    static thread_local std::string address;
    address = network::iface_address(netif->iface);
    return address.c_str();
}

const char* network_netif_get_name(const NetworkInterface* netif) {
    orvo_check(netif);
    return netif->name;
}

} // extern "C"
