// netstat: the device's sockets and the host-side pools of the network core.
#include "network_internal.h"

#include <cli/args.h>
#include <core/kernel.h>
#include <core/log.h>

#include <print/firmware_stdio.h>

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstdio>

// Prints the socket table and the pool table of the network core, and tells whether a watched pool
// is nearly full. For the socket table, the entries from for_each_socket are completed with
// answers from the host kernel, translated to the stack's own state numbers, grouped by state and
// formatted. The pool table and netstat_is_overloaded both read pool_stats. The command entry
// picks one table and prints it once, or redraws it about every second.
#define TAG "Netstat"

namespace network {

namespace {

constexpr uint32_t kOverloadPercent = 85;
// Compared by exact name with the entries of pool_stats; other pools never count as overloaded.
const char* const kMonitoredPools[] = {"NETCONN", "SYS_TIMEOUT", "PBUF_POOL"};

// Indexed by the numbers that tcp_state_from_host returns, so the order of both must change
// together.
constexpr const char* kStateNames[] = {
    "CLOSED",     "LISTEN",     "SYN-SENT", "SYN-RECEIVED", "ESTABLISHED", "FIN-WAIT-1",
    "FIN-WAIT-2", "CLOSE-WAIT", "CLOSING",  "LAST-ACK",     "TIME-WAIT",
};

struct Endpoint {
    std::string address;
    uint16_t port = 0;
};

// On false the endpoint stays as it was, so a fresh one keeps its empty address and port 0. That
// happens for a socket without a peer, or one that is not IPv4.
bool endpoint_of(int fd, bool peer, Endpoint& endpoint) {
    sockaddr_in addr{};
    socklen_t len = sizeof(addr);
    int rc = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                  : getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    if(rc != 0 || addr.sin_family != AF_INET) return false;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &addr.sin_addr, text, sizeof(text));
    endpoint.address = text;
    endpoint.port = ntohs(addr.sin_port);
    return true;
}

} // namespace

uint8_t tcp_state_from_host(uint8_t host_state) {
    // Linux: 1 ESTABLISHED, 2 SYN_SENT, 3 SYN_RECV, 4 FIN_WAIT1, 5 FIN_WAIT2, 6 TIME_WAIT, 7 CLOSE,
    // 8 CLOSE_WAIT, 9 LAST_ACK, 10 LISTEN, 11 CLOSING.
    static constexpr uint8_t kMap[] = {0, 4, 2, 3, 5, 6, 10, 0, 7, 9, 1, 8};
    // Host state 1 becomes 4, which is "ESTABLISHED" in kStateNames. A state past the end, such as
    // 12, becomes 0xFF and is shown as "UNKNOWN".
    return host_state < sizeof(kMap) ? kMap[host_state] : 0xFF;
}

const char* tcp_state_name(uint8_t state) {
    return state < sizeof(kStateNames) / sizeof(kStateNames[0]) ? kStateNames[state] : "UNKNOWN";
}

std::string address_text(const std::string& address, uint16_t port) {
    std::string host = (address.empty() || address == "0.0.0.0") ? "*" : address;
    char text[64];
    if(port == 0) {
        snprintf(text, sizeof(text), "%s:*", host.c_str());
    } else {
        snprintf(text, sizeof(text), "%s:%hu", host.c_str(), port);
    }
    return text;
}

} // namespace network

namespace network {

std::string netstat_connection_table() {
    struct Line {
        uint8_t state;
        unsigned long recv_q;
        unsigned long send_q;
        std::string local;
        std::string remote;
    };
    // The stack's order: bound (closed), listening, active, time-wait; then UDP.
    std::vector<Line> bound, listening, active, time_wait, udp;
    const uint32_t offset = host_config().port_offset;
    for_each_socket([&](const SocketEntry& entry) {
        // Value initialisation sets both queues to 0, which is what the table shows when no query
        // fills them.
        Line line{};
        Endpoint local, remote;
        if(entry.fd >= 0) endpoint_of(entry.fd, false, local);
        uint16_t local_port = local.port;
        // Shows the port as the device knows it: with an offset of 8000, host port 8080 is listed
        // as 80. The comparison keeps a port below the offset from wrapping round.
        if(entry.device_port && local_port >= offset) local_port = static_cast<uint16_t>(local_port - offset);
        // Without a descriptor, or without an IPv4 address from it, the address of the entry's
        // interface stands in.
        if(local.address.empty()) local.address = iface_address(entry.iface);
        line.local = address_text(local.address, local_port);
        if(entry.proto == Proto::Udp) {
            // Only a connected UDP socket has a peer; the others show "*:*".
            if(entry.fd >= 0 && endpoint_of(entry.fd, true, remote)) {
                line.remote = address_text(remote.address, remote.port);
            } else {
                line.remote = address_text("", 0);
            }
            udp.push_back(line);
            return;
        }
        tcp_info info{};
        socklen_t len = sizeof(info);
        bool have_info = entry.fd >= 0 && getsockopt(entry.fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0;
        // Without kernel information the state can only be 0 or 1. The branch for the other states
        // therefore runs only with a valid descriptor, and uses it without a further check.
        line.state = have_info ? tcp_state_from_host(info.tcpi_state) : (entry.listening ? 1 : 0);
        if(line.state == 0 || line.state == 1) {
            line.remote = address_text("", 0);
            // A listener's tcpi_unacked is its queue of accepted connections not yet taken.
            if(line.state == 1 && have_info) line.recv_q = info.tcpi_unacked;
        } else {
            if(endpoint_of(entry.fd, true, remote))
                line.remote = address_text(remote.address, remote.port);
            else
                line.remote = address_text("", 0);
            int value = 0;
            // Counts received bytes not yet read; the next call counts sent bytes not yet
            // acknowledged. A failed call leaves the queue at 0.
            if(ioctl(entry.fd, SIOCINQ, &value) == 0) line.recv_q = static_cast<unsigned long>(value);
            if(ioctl(entry.fd, SIOCOUTQ, &value) == 0) line.send_q = static_cast<unsigned long>(value);
        }
        // States other than 0, 1 and 10 go to active, the unknown 0xFF included.
        if(line.state == 0)
            bound.push_back(line);
        else if(line.state == 1)
            listening.push_back(line);
        else if(line.state == 10)
            time_wait.push_back(line);
        else
            active.push_back(line);
    });

    std::string text;
    char buffer[256];
    // The escape at the end of the line erases the rest of it, so a redraw over a longer line
    // leaves no old characters behind.
    snprintf(buffer, sizeof(buffer), "%-6s %-6s %-6s %-22s %-22s %s\033[0K\r\n", "Proto", "Recv-Q", "Send-Q",
             "Local Address", "Foreign Address", "State");
    text += buffer;
    for(const auto* list : {&bound, &listening, &active, &time_wait}) {
        for(const Line& line : *list) {
            snprintf(buffer, sizeof(buffer), "TCP    %-6lu %-6lu %-22s %-22s %s\033[0K\r\n", line.recv_q, line.send_q,
                     line.local.c_str(), line.remote.c_str(), tcp_state_name(line.state));
            text += buffer;
        }
    }
    for(const Line& line : udp) {
        snprintf(buffer, sizeof(buffer), "UDP    %-6lu %-6lu %-22s %-22s\033[0K\r\n", 0UL, 0UL, line.local.c_str(),
                 line.remote.c_str());
        text += buffer;
    }
    return text;
}

std::string netstat_pool_table() {
    std::string text;
    char buffer[256];
    snprintf(buffer, sizeof(buffer), "%-20s %6s %6s %9s %6s %6s\033[0K\r\n", "Pool", "Used", "Total", "Watermark",
             "Errors", "%Util");
    text += buffer;
    for(const PoolStats& pool : pool_stats()) {
        // An empty pool shows 0 instead of dividing by zero. The division rounds down: 7 of 9
        // gives 77.
        unsigned long util = pool.size ? static_cast<unsigned long>(pool.used) * 100UL / pool.size : 0UL;
        snprintf(buffer, sizeof(buffer), "%-20s %6u %6u %9u %6hu %6lu\033[0K\r\n", pool.name, pool.used, pool.size,
                 pool.watermark, pool.errors, util);
        text += buffer;
    }
    return text;
}

} // namespace network

namespace {

struct NetstatCliArguments {
    bool continuous;
    bool help;
    bool stats;
};

void netstat_print_help() {
    printf("Usage: netstat [options]\r\n");
    printf("Print network stack state.\r\n");
    printf("Options:\r\n");
    printf("  -c, --continuous    Continuous output mode (refresh every 1s)\r\n");
    printf("  -s, --stats         Show lwIP buffer statistics\r\n");
    printf("  -h, --help          Show this help message\r\n");
}

} // namespace

extern "C" {

bool netstat_is_overloaded(bool log) {
    bool overloaded = false;
    for(const network::PoolStats& pool : network::pool_stats()) {
        bool monitored = false;
        for(const char* name : network::kMonitoredPools) monitored = monitored || strcmp(name, pool.name) == 0;
        // Leaves out unwatched pools and, before the division below, those of size 0.
        if(!monitored || pool.size == 0) continue;
        unsigned long percent = static_cast<unsigned long>(pool.used) * 100UL / pool.size;
        // Rounded down before the test: 17 of 20 is 85 and counts, 16 of 19 is 84 and does not.
        // The loop goes on after a hit so that every overloaded pool is logged.
        if(percent >= network::kOverloadPercent) {
            overloaded = true;
            if(log) {
                ORVO_LOG_W(TAG, "Overload: pool %s: %u/%u(%lu%% >= %lu%%)", pool.name, pool.used, pool.size, percent,
                           static_cast<unsigned long>(network::kOverloadPercent));
            }
        }
    }
    return overloaded;
}

void netstat_cli_command_entry(PipeSide* pipe, OrvoString* args, void* context) {
    (void)context;
    NetstatCliArguments arguments{};
    OrvoString* word = orvo_string_alloc();
    // An unknown word ends the parsing and shows the help; help wins over the other options,
    // whatever their order.
    while(args_read_string_and_trim(args, word)) {
        if(orvo_string_equal_str(word, "-c") || orvo_string_equal_str(word, "--continuous")) {
            arguments.continuous = true;
        } else if(orvo_string_equal_str(word, "-s") || orvo_string_equal_str(word, "--stats")) {
            arguments.stats = true;
        } else if(orvo_string_equal_str(word, "-h") || orvo_string_equal_str(word, "--help")) {
            arguments.help = true;
        } else {
            printf("Unknown argument: %s\r\n", orvo_string_get_cstr(word));
            arguments.help = true;
            break;
        }
    }
    // Freed before the first return, so no path below has to do it.
    orvo_string_free(word);
    if(arguments.help) {
        netstat_print_help();
        return;
    }
    // Called again for each redraw, so continuous mode shows fresh numbers.
    auto table = [&] { return arguments.stats ? network::netstat_pool_table() : network::netstat_connection_table(); };
    if(!arguments.continuous) {
        std::string text = table();
        printf("%s", text.c_str());
        return;
    }
    // Ends on a broken pipe or Ctrl+C. The test runs once per pass, so stopping can take about a
    // second.
    while(!cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
        std::string text = table();
        // Moves the cursor to the top left, draws over the old table and then clears whatever is
        // below it, such as rows of sockets closed since.
        printf("\033[1;1H%s\033[0J", text.c_str());
        // Without the flush, buffered output could wait through the delay.
        fflush(stdout);
        orvo_delay_ms(1000);
    }
}

} // extern "C"
