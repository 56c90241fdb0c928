// Network core: the device's interfaces on host addresses, per-interface listeners, the socket
// registry behind netstat, the overload test and the netstat command, over real loopback sockets.
#include "network_internal.h"
#include "network_test_support.h"

#include <containers/pipe.h>
#include <core/log_test_support.h>
#include <core/record.h>
#include <core/sim_clock.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

namespace {

using network::Iface;

constexpr const char* kUsb = "127.0.2.1";
constexpr const char* kWifi = "127.0.1.1";

using network_test::connect_to;
using network_test::local_end;

/** Accepted connections of a listener, as the TCP/IP thread handed them over. */
struct Accepted {
    // Guards `connections`, which the TCP/IP thread fills while the test thread reads it.
    std::mutex mutex;
    std::vector<network::TcpConnectionPtr> connections;
    // Raised after the push, so a thread that reads n here finds at least n entries in
    // `connections`. clear() leaves it as it is, so it counts from construction.
    std::atomic<int> count{0};

    /** Starts a listener on the device port and interfaces that hands its connections here. */
    network::ListenerId listen(uint16_t device_port, std::vector<Iface> ifaces) {
        network::TcpListenerConfig config;
        config.device_port = device_port;
        config.ifaces = std::move(ifaces);
        // The handler keeps a pointer to this object, so the object must outlive the listener. The
        // tests therefore call tcp_unlisten before their Accepted goes out of scope.
        config.on_accept = handler();
        return network::tcp_listen(config);
    }
    network::TcpAcceptHandler handler() {
        return [this](const boost::system::error_code& error, network::TcpConnectionPtr connection) {
            // A failed accept adds nothing and leaves the count alone, so a test waiting for that
            // connection runs into the bound of wait().
            if(error) return;
            std::lock_guard<std::mutex> lock(mutex);
            connections.push_back(std::move(connection));
            count++;
        };
    }
    /** Waits (host time, bounded) for the n-th connection. */
    bool wait(int n) {
        // Up to 5000 sleeps of 1 ms, so a missing connection fails the test after five seconds or
        // slightly more instead of hanging it.
        for(int i = 0; i < 5000 && count.load() < n; i++) usleep(1000);
        return count.load() >= n;
    }
    // Index 0 is the first connection accepted. The pointer is returned by value, so it stays
    // valid when a later push moves the vector's storage; an index past the end throws.
    network::TcpConnectionPtr at(size_t i) {
        std::lock_guard<std::mutex> lock(mutex);
        return connections.at(i);
    }
    /** Closes them on the TCP/IP thread, which owns them. */
    void clear() {
        std::lock_guard<std::mutex> lock(mutex);
        network::tcpip_call([this] { connections.clear(); });
    }
};

/** The network core, started once per test process on a free port offset with Wi-Fi up. */
class NetworkCoreTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        orvo_test::runtime_init();
        static std::once_flag once;
        // GoogleTest runs this set-up again when tests are repeated in one process, but the
        // network may be started only once. The flag is static for that reason.
        std::call_once(once, [] {
            // The offset is added to each device port, so it has to leave ports 23 and 80 free on
            // all three addresses. With an offset of 10000, device port 23 would be host port
            // 10023.
            offset_ = network_test::free_port_offset({"127.0.0.1", kWifi, kUsb}, {23, 80});
            ASSERT_NE(offset_, 0U);
            network::HostConfig config;
            config.port_offset = offset_;
            config.wifi_up = true;
            // The configuration has to be in place before the start function runs, because that is
            // when the port offset and the Wi-Fi state are needed.
            network::host_configure(config);
            orvo_test::TestThread starter("NetStart", [] { network_on_system_start(); });
            starter.start();
            ASSERT_TRUE(starter.wait_done());
        });
    }
    // Interface state is shared by the whole process. Raising both here also restores it when a
    // test stops early at a failed ASSERT.
    void TearDown() override {
        network::iface_set_up(Iface::Wifi, true);
        network::iface_set_up(Iface::Usb, true);
    }

    // Static because the network and its offset outlive the fixture object, which GoogleTest
    // creates anew for each test.
    static uint32_t offset_;
};

uint32_t NetworkCoreTest::offset_ = 0;

TEST_F(NetworkCoreTest, InterfacesHaveTheirNamesAddressesAndState) {
    EXPECT_EQ(orvo_record_open(RECORD_NETWORK), NETWORK_HANDLE_VALUE);
    orvo_record_close(RECORD_NETWORK);

    NetworkInterface* wifi = network_find_netif(NetworkNetifWifi);
    NetworkInterface* usb = network_find_netif(NetworkNetifUsb);
    ASSERT_NE(wifi, nullptr);
    ASSERT_NE(usb, nullptr);
    EXPECT_STREQ(network_netif_get_name(wifi), "WL");
    EXPECT_STREQ(network_netif_get_name(usb), "EX");
    EXPECT_STREQ(network_netif_get_address(wifi), kWifi);
    EXPECT_STREQ(network_netif_get_address(usb), kUsb);
    EXPECT_EQ(network::host_port(23), 23 + offset_);

    network::iface_set_up(Iface::Wifi, false);
    // An interface that is down is reported as null, while the other one is still found.
    EXPECT_EQ(network_find_netif(NetworkNetifWifi), nullptr);
    EXPECT_NE(network_find_netif(NetworkNetifUsb), nullptr);

    // With the right handle both calls simply return; the test of wrong handles covers the other
    // outcome.
    network_init_current_thread(NETWORK_HANDLE_VALUE);
    network_deinit_current_thread(NETWORK_HANDLE_VALUE);
}

TEST_F(NetworkCoreTest, IdleTcpipThreadDoesNotHoldBackQuiescence) {
    // Waiting for sockets counts as a wait; a job (with a nested busy mark) runs and waits again.
    EXPECT_TRUE(sim_clock_wait_quiescent(5000));
    bool ran = false;
    // `ran` is captured by reference and read right after the call, which works because tcpip_call
    // returns only once the job has finished.
    network::tcpip_call([&] {
        network::TcpipBusy nested;
        ran = network::in_tcpip_thread();
    });
    EXPECT_TRUE(ran);
    EXPECT_FALSE(network::in_tcpip_thread());
    // Checked again after the job: a busy mark left behind by the nested guard would keep the
    // clock from becoming quiescent.
    EXPECT_TRUE(sim_clock_wait_quiescent(5000));
}

TEST_F(NetworkCoreTest, AssignNameSetsTheTwoCharacters) {
    NetworkInterface* usb = network_find_netif(NetworkNetifUsb);
    ASSERT_NE(usb, nullptr);
    network_netif_assign_name(usb, NetworkNetifWifi);
    EXPECT_STREQ(network_netif_get_name(usb), "WL");
    // The interface object is shared with the other tests, and TearDown restores only the up
    // state, so the name has to be put back here.
    network_netif_assign_name(usb, NetworkNetifUsb);
    EXPECT_STREQ(network_netif_get_name(usb), "EX");
}

TEST_F(NetworkCoreTest, WrongHandleOrInterfaceKindStopsTheSystem) {
    // EXPECT_DEATH runs the statement in a child process, so the crash does not end the test
    // program. The empty pattern accepts whatever the child prints.
    EXPECT_DEATH(network_init_current_thread(reinterpret_cast<Network*>(0x1234)), "");
    EXPECT_DEATH(network_find_netif(static_cast<NetworkNetif>(2)), "");
}

TEST_F(NetworkCoreTest, ListenerAcceptsOnItsInterfacesOnlyAndTagsEachConnection) {
    Accepted accepted;
    network::ListenerId id = accepted.listen(23, {Iface::Usb, Iface::Wifi});
    const uint16_t port = network::host_port(23);

    int usb = connect_to(kUsb, port);
    ASSERT_GE(usb, 0);
    // Waiting for the first connection before opening the second fixes their order: index 0 is USB
    // and index 1 is Wi-Fi in the checks below.
    ASSERT_TRUE(accepted.wait(1));
    int wifi = connect_to(kWifi, port);
    ASSERT_GE(wifi, 0);
    ASSERT_TRUE(accepted.wait(2));
    EXPECT_EQ(accepted.at(0)->iface(), Iface::Usb);
    EXPECT_EQ(accepted.at(0)->local_address(), kUsb);
    // The two ends must agree: what the device calls the remote end is the client socket's own
    // address and port.
    EXPECT_EQ(accepted.at(0)->remote_address() + ":" + std::to_string(accepted.at(0)->remote_port()), local_end(usb));
    EXPECT_TRUE(accepted.at(0)->counted());
    EXPECT_EQ(accepted.at(1)->iface(), Iface::Wifi);

    // The device's loopback has no acceptor for this listener.
    EXPECT_EQ(connect_to("127.0.0.1", port), -1);

    close(usb);
    close(wifi);
    accepted.clear();
    network::tcp_unlisten(id);
    // The refused connection shows that the acceptor is already closed when tcp_unlisten returns.
    EXPECT_EQ(connect_to(kUsb, port), -1);
}

TEST_F(NetworkCoreTest, InterfaceGoingDownClosesItsAcceptorAndComingUpReopensIt) {
    Accepted accepted;
    network::ListenerId id = accepted.listen(80, {Iface::Usb, Iface::Wifi});
    const uint16_t port = network::host_port(80);
    ASSERT_TRUE(network::tcp_listener_endpoint(id, Iface::Wifi).has_value());

    network::iface_set_up(Iface::Wifi, false);
    // The interface change is applied on the TCP/IP thread. This empty job queues behind it, so
    // once the call returns the listener's acceptors match the new state.
    network::tcpip_call([] {}); // the refresh has run
    EXPECT_FALSE(network::tcp_listener_endpoint(id, Iface::Wifi).has_value());
    EXPECT_EQ(connect_to(kWifi, port), -1);
    // The USB acceptor must survive the Wi-Fi change. This is also the first accepted connection,
    // which is why the Wi-Fi one is looked up at index 1 further down.
    int usb = connect_to(kUsb, port);
    EXPECT_GE(usb, 0);

    network::iface_set_up(Iface::Wifi, true);
    network::tcpip_call([] {});
    auto endpoint = network::tcp_listener_endpoint(id, Iface::Wifi);
    ASSERT_TRUE(endpoint.has_value());
    EXPECT_EQ(endpoint->address().to_string(), kWifi);
    // The reopened acceptor must come back on the same host port, since clients know no other.
    EXPECT_EQ(endpoint->port(), port);
    int wifi = connect_to(kWifi, port);
    ASSERT_GE(wifi, 0);
    ASSERT_TRUE(accepted.wait(2));
    EXPECT_EQ(accepted.at(1)->iface(), Iface::Wifi);

    close(usb);
    close(wifi);
    accepted.clear();
    network::tcp_unlisten(id);
}

TEST_F(NetworkCoreTest, PortTakenOnOneInterfaceLeavesTheOthersListening) {
    // Something else on the host holds the port on the USB address.
    int squatter = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = network_test::ipv4(kUsb, network::host_port(80));
    ASSERT_EQ(bind(squatter, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    // The port has to be occupied before the device's listener starts, so that its bind on the USB
    // address fails while the Wi-Fi address is still free.
    ASSERT_EQ(listen(squatter, 1), 0);
    // Starts before the listener does, because the error is logged while tcp_listen runs.
    orvo_test::LogCapture log;
    Accepted accepted;
    network::ListenerId id = accepted.listen(80, {Iface::Usb, Iface::Wifi});
    EXPECT_FALSE(network::tcp_listener_endpoint(id, Iface::Usb).has_value());
    EXPECT_TRUE(network::tcp_listener_endpoint(id, Iface::Wifi).has_value());
    // The expected text stops after the colon: the reason that follows comes from the host system
    // and is not compared.
    const std::string line = "Cannot listen on EX 127.0.2.1:" + std::to_string(network::host_port(80)) + ": ";
    EXPECT_NE(log.text().find("[E][Network] \033[0m" + line), std::string::npos) << log.text();
    network::tcp_unlisten(id);
    close(squatter);
}

TEST_F(NetworkCoreTest, ConnectionTableListsListenersThenConnectionsWithDevicePorts) {
    Accepted accepted;
    network::ListenerId id = accepted.listen(23, {Iface::Usb});
    int client = connect_to(kUsb, network::host_port(23));
    ASSERT_GE(client, 0);
    ASSERT_TRUE(accepted.wait(1));
    // Read while the client is open, because the socket's own port can no longer be asked for
    // after the close.
    const std::string remote = local_end(client);

    // A UDP socket of the device, bound on the loopback.
    int udp = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    // The port was left at 0, so the kernel picks a free one. The UDP pattern below therefore
    // accepts any digits as the port.
    ASSERT_EQ(bind(udp, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    auto udp_id = network::socket_register(network::Proto::Udp, false, Iface::Loopback, udp, false);
    ASSERT_TRUE(udp_id.has_value());

    const std::string table = network::netstat_connection_table();
    char header[160];
    // The escape sequence at the end of each line clears the rest of it, so a shorter line drawn
    // over a longer one leaves no old characters behind.
    snprintf(header, sizeof(header), "%-6s %-6s %-6s %-22s %-22s %s\033[0K\r\n", "Proto", "Recv-Q", "Send-Q",
             "Local Address", "Foreign Address", "State");
    EXPECT_EQ(table.rfind(header, 0), 0U) << table;
    char listen_line[160];
    // The listener is bound to the host port, 23 plus the offset, yet the table must show the
    // device's 23. A listener has no peer, hence the wildcard as foreign address.
    snprintf(listen_line, sizeof(listen_line), "TCP    %-6lu %-6lu %-22s %-22s %s\033[0K\r\n", 0UL, 0UL, "127.0.2.1:23",
             "*:*", "LISTEN");
    char active_line[160];
    snprintf(active_line, sizeof(active_line), "TCP    %-6lu %-6lu %-22s %-22s %s\033[0K\r\n", 0UL, 0UL, "127.0.2.1:23",
             remote.c_str(), "ESTABLISHED");
    const size_t listen_at = table.find(listen_line);
    const size_t active_at = table.find(active_line);
    ASSERT_NE(listen_at, std::string::npos) << table;
    ASSERT_NE(active_at, std::string::npos) << table;
    EXPECT_LT(listen_at, active_at);
    // UDP lines come last and keep the host's port (not a device port).
    std::smatch udp_line;
    ASSERT_TRUE(std::regex_search(table, udp_line,
                                  std::regex("UDP    0      0      127\\.0\\.0\\.1:[0-9]+ +\\*:\\* +\033\\[0K\r\n$")))
        << table;

    // Bytes the device has not read yet show in Recv-Q.
    ASSERT_EQ(write(client, "hello", 5), 5);
    const std::string pattern = "TCP    5      0      127\\.0\\.2\\.1:23 +" + network_test::regex_escaped(remote);
    bool seen = false;
    // The bytes may reach the receiving socket a little after write returns, so the table is read
    // again for up to 2000 rounds of 1 ms.
    for(int i = 0; i < 2000 && !seen; i++) {
        seen = std::regex_search(network::netstat_connection_table(), std::regex(pattern));
        if(!seen) usleep(1000);
    }
    EXPECT_TRUE(seen) << network::netstat_connection_table();

    network::socket_unregister(*udp_id);
    close(udp);
    close(client);
    accepted.clear();
    network::tcp_unlisten(id);
    // With everything unregistered only the header is left. This holds only if earlier tests also
    // removed their listeners, connections and sockets.
    EXPECT_EQ(network::netstat_connection_table(), header);
}

TEST_F(NetworkCoreTest, ListeningSocketShowsConnectionsWaitingToBeTakenInRecvQ) {
    // A listener whose application has not taken its connections yet.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    inet_pton(AF_INET, kUsb, &addr.sin_addr);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(listen(listener, 8), 0);
    socklen_t len = sizeof(addr);
    // The bind used port 0; this call stores the port the kernel chose in `addr`, for the clients
    // and for the expected line.
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    auto id = network::socket_register(network::Proto::Tcp, true, Iface::Usb, listener, false);
    ASSERT_TRUE(id.has_value());
    // Nobody calls accept, but the kernel completes handshakes into the listen backlog of 8, so
    // both connects succeed and two connections wait. That is the 2 expected in Recv-Q.
    int a = connect_to(kUsb, ntohs(addr.sin_port));
    int b = connect_to(kUsb, ntohs(addr.sin_port));
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    char line[160];
    snprintf(line, sizeof(line), "TCP    %-6lu %-6lu %-22s %-22s %s\033[0K\r\n", 2UL, 0UL,
             ("127.0.2.1:" + std::to_string(ntohs(addr.sin_port))).c_str(), "*:*", "LISTEN");
    EXPECT_NE(network::netstat_connection_table().find(line), std::string::npos) << network::netstat_connection_table();
    network::socket_unregister(*id);
    close(a);
    close(b);
    close(listener);
}

TEST_F(NetworkCoreTest, PoolTableCountsOpenSocketsAgainstTheirCaps) {
    network::pool_set_size(network::Pool::UdpPcb, 3);
    std::vector<network::SocketId> ids;
    for(int i = 0; i < 3; i++) {
        // A descriptor of -1 registers an entry with no host socket behind it, which is enough to
        // take a place in the pools.
        auto id = network::socket_register(network::Proto::Udp, false, Iface::Loopback, -1, false);
        ASSERT_TRUE(id.has_value());
        ids.push_back(*id);
    }
    // The fourth does not fit: refused and counted as an error of its pool.
    EXPECT_FALSE(network::socket_register(network::Proto::Udp, false, Iface::Loopback, -1, false).has_value());
    const std::string table = network::netstat_pool_table();
    char header[160];
    snprintf(header, sizeof(header), "%-20s %6s %6s %9s %6s %6s\033[0K\r\n", "Pool", "Used", "Total", "Watermark",
             "Errors", "%Util");
    EXPECT_EQ(table.rfind(header, 0), 0U) << table;
    char udp_line[160];
    // Three of three in use gives 100 %, the watermark is 3, and the one refusal shows as one
    // error.
    snprintf(udp_line, sizeof(udp_line), "%-20s %6u %6u %9u %6hu %6lu\033[0K\r\n", "UDP_PCB", 3U, 3U, 3U,
             static_cast<unsigned short>(1), 100UL);
    EXPECT_NE(table.find(udp_line), std::string::npos) << table;
    // The trailing space matters: without it, "TCP_PCB" would also be found inside
    // "TCP_PCB_LISTEN".
    for(const char* pool : {"TCP_PCB ", "TCP_PCB_LISTEN ", "NETCONN "}) EXPECT_NE(table.find(pool), std::string::npos);

    for(network::SocketId id : ids) network::socket_unregister(id);
    network::pool_set_size(network::Pool::UdpPcb, 8);
    // The high-water mark stays.
    snprintf(udp_line, sizeof(udp_line), "%-20s %6u %6u %9u %6hu %6lu\033[0K\r\n", "UDP_PCB", 0U, 8U, 3U,
             static_cast<unsigned short>(1), 0UL);
    // Watermark and error count outlive the sockets and the new size, so a test running before
    // this one must not push the UDP pool past 3 or make it refuse.
    EXPECT_NE(network::netstat_pool_table().find(udp_line), std::string::npos) << network::netstat_pool_table();
}

TEST_F(NetworkCoreTest, OverloadAtEightyFivePercentOfTheSocketPool) {
    network::pool_set_size(network::Pool::Netconn, 20);
    // A UDP socket takes a place in both pools. The UDP pool needs room for 17 as well, or it
    // would refuse sockets before NETCONN reaches its limit.
    network::pool_set_size(network::Pool::UdpPcb, 20);
    std::vector<network::SocketId> ids;
    for(int i = 0; i < 16; i++)
        ids.push_back(*network::socket_register(network::Proto::Udp, false, Iface::Loopback, -1, false));
    orvo_test::LogCapture log;
    // The argument asks for a log line on overload. 16 of 20 is 80 %, below the limit.
    EXPECT_FALSE(netstat_is_overloaded(true)); // 80 %
    ids.push_back(*network::socket_register(network::Proto::Udp, false, Iface::Loopback, -1, false));
    // 17 of 20 is exactly 85 %, so the limit itself already counts as overload. With false the
    // answer is the same but nothing is logged, as the next check shows.
    EXPECT_TRUE(netstat_is_overloaded(false)); // 85 %
    EXPECT_EQ(log.text().find("Overload"), std::string::npos);
    EXPECT_TRUE(netstat_is_overloaded(true));
    EXPECT_NE(log.text().find("[W][Netstat] \033[0mOverload: pool NETCONN: 17/20(85% >= 85%)"), std::string::npos)
        << log.text();
    for(network::SocketId id : ids) network::socket_unregister(id);
    EXPECT_FALSE(netstat_is_overloaded(false));
    // A pool of size 0 is never overloaded.
    network::pool_set_size(network::Pool::Netconn, 0);
    EXPECT_FALSE(netstat_is_overloaded(false));
    // Pool sizes last for the whole process, so later tests get room for their sockets again.
    network::pool_set_size(network::Pool::Netconn, 32);
    network::pool_set_size(network::Pool::UdpPcb, 8);
}

/** Runs the netstat command with `args` on a firmware thread; returns what it printed. */
std::string run_netstat(const std::string& args, const std::string& input = "") {
    // The test keeps Alice's side and the command gets Bob's. The output is read only after the
    // command has ended, so the pipe has to hold all of it: 1 << 16 is 65536 bytes.
    PipeSideBundle bundle = pipe_alloc(1 << 16, 1);
    // Keys are queued before the thread starts, so the command finds them at its first read and
    // the outcome does not depend on timing.
    if(!input.empty()) pipe_send(bundle.alices_side, input.data(), input.size());
    orvo_test::TestThread command(
        "Netstat",
        [&] {
            pipe_install_as_stdio(bundle.bobs_side);
            OrvoString* text = orvo_string_alloc_set_str(args.c_str());
            netstat_cli_command_entry(bundle.bobs_side, text, nullptr);
            orvo_string_free(text);
            // Text still in the thread's output buffer has to reach the pipe before the thread
            // ends, or the test would miss it.
            orvo_thread_stdout_flush();
        },
        8192);
    command.start();
    EXPECT_TRUE(command.wait_done());
    std::string text(pipe_bytes_available(bundle.alices_side), '\0');
    pipe_receive(bundle.alices_side, text.data(), text.size());
    // Both sides are freed only after the thread has ended and the output has been copied out.
    pipe_free(bundle.alices_side);
    pipe_free(bundle.bobs_side);
    return text;
}

const char kHelp[] = "Usage: netstat [options]\r\n"
                     "Print network stack state.\r\n"
                     "Options:\r\n"
                     "  -c, --continuous    Continuous output mode (refresh every 1s)\r\n"
                     "  -s, --stats         Show lwIP buffer statistics\r\n"
                     "  -h, --help          Show this help message\r\n";

TEST_F(NetworkCoreTest, NetstatCommandArguments) {
    struct Case {
        const char* args;
        // A std::string rather than a pointer, so it can hold joined text and the comparison with
        // kHelp below compares characters.
        std::string expected_start;
    };
    const Case cases[] = {
        {"-h", kHelp},
        {"--help", kHelp},
        {"-x", std::string("Unknown argument: -x\r\n") + kHelp},
        {"-s --bogus", std::string("Unknown argument: --bogus\r\n") + kHelp},
        {"", "Proto  Recv-Q Send-Q Local Address"},
        {"-s", "Pool                   Used  Total Watermark Errors  %Util\033[0K\r\n"},
        {"--stats", "Pool "},
    };
    for(const Case& c : cases) {
        const std::string out = run_netstat(c.args);
        // Only the start is compared, because the tables go on with lines that depend on the
        // current sockets and pools.
        EXPECT_EQ(out.substr(0, c.expected_start.size()), c.expected_start) << c.args << "\n" << out;
        if(c.expected_start == kHelp) {
            // For a plain help request nothing may follow the help text.
            EXPECT_EQ(out, kHelp);
        }
    }
}

TEST_F(NetworkCoreTest, ContinuousNetstatRedrawsUntilCtrlC) {
    // Ctrl+C as the next input: the command ends before drawing.
    EXPECT_EQ(run_netstat("-c", "\x03"), "");
    // Another key first: one screen (cursor home, table, clear the rest), then Ctrl+C ends it.
    const std::string out = run_netstat("-c -s", "x\x03");
    EXPECT_EQ(out.rfind("\033[1;1HPool ", 0), 0U) << out;
    // The clearing sequence is four characters long: escape, bracket, 0 and J.
    EXPECT_EQ(out.substr(out.size() - 4), "\033[0J");
    // The search starts at 1 to skip the cursor-home sequence at position 0, so any hit would be a
    // second screen.
    EXPECT_EQ(out.find("\033[1;1H", 1), std::string::npos) << out;
}

// A plain TEST without the fixture: these functions only convert values and need no running
// network.
TEST(NetstatFormat, AddressTextAndStateNames) {
    struct AddressCase {
        const char* address;
        uint16_t port;
        const char* text;
    };
    const AddressCase addresses[] = {
        {"", 0, "*:*"},
        {"0.0.0.0", 23, "*:23"},
        {"127.0.2.1", 0, "127.0.2.1:*"},
        {"192.168.1.20", 65535, "192.168.1.20:65535"},
    };
    // Address and port get their asterisk independently: an empty or all-zero address becomes one,
    // and so does port 0.
    for(const AddressCase& c : addresses) EXPECT_EQ(network::address_text(c.address, c.port), c.text);

    const char* names[] = {"CLOSED",     "LISTEN",     "SYN-SENT", "SYN-RECEIVED", "ESTABLISHED", "FIN-WAIT-1",
                           "FIN-WAIT-2", "CLOSE-WAIT", "CLOSING",  "LAST-ACK",     "TIME-WAIT"};
    // The array index is the stack's own state number, 0 to 10, so the order of `names` matters;
    // 11 is the first number without a name.
    for(uint8_t state = 0; state < 11; state++) EXPECT_STREQ(network::tcp_state_name(state), names[state]);
    EXPECT_STREQ(network::tcp_state_name(11), "UNKNOWN");

    // Linux numbering to the stack's.
    struct StateCase {
        uint8_t host;
        const char* name;
    };
    const StateCase states[] = {{1, "ESTABLISHED"}, {2, "SYN-SENT"},  {3, "SYN-RECEIVED"}, {4, "FIN-WAIT-1"},
                                {5, "FIN-WAIT-2"},  {6, "TIME-WAIT"}, {7, "CLOSED"},       {8, "CLOSE-WAIT"},
                                {9, "LAST-ACK"},    {10, "LISTEN"},   {11, "CLOSING"},     {12, "UNKNOWN"}};
    // Both numberings hold the same eleven states in a different order: host 1 and stack 4 are
    // both ESTABLISHED. Host 12 has no counterpart and must map outside 0 to 10 to be named
    // UNKNOWN.
    for(const StateCase& c : states)
        EXPECT_STREQ(network::tcp_state_name(network::tcp_state_from_host(c.host)), c.name);
}

} // namespace
