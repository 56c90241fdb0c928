// The TCP shell in-process: the real network core, registry and shell over real loopback sockets,
// with a command registry of test commands. What a running device cannot be made to show on demand:
// an overloaded network core, pasted input held back by the receive window until the shell reads,
// and a client that goes away while a command runs.
#include "cli_socket.h"
#include "cli_socket_internal.h"

#include <cli/args.h>
#include <cli/cli_registry.h>
#include <core/log_test_support.h>
#include <core/record.h>
#include <core/semaphore.h>
#include <core/sim_clock.h>
#include <eventually.h>
#include <network.h>
#include <network_host.h>
#include <network_test_support.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <memory>
#include <cstdio>
#include <mutex>
#include <regex>
#include <string>

#include <print/firmware_stdio.h>

// What the TCP shell takes from modules that are not part of this test.
extern "C" {
void cli_main_motd(void*) {
    printf("test motd\r\n");
}
std::atomic<bool> g_cli_wifi_enabled{false};
bool sysctl_get_cli_wifi_enabled(void) {
    return g_cli_wifi_enabled.load();
}
typedef struct Loader Loader;
bool loader_lock(Loader*) {
    return true;
}
void loader_unlock(Loader*) {}
}

namespace {

using namespace std::chrono_literals;

constexpr const char* kUsb = "127.0.2.1";
constexpr const char* kWifi = "127.0.1.1";
constexpr const char* kPrompt = "\r\n>: ";

// "hold": waits until the test lets it go, then reads the number of bytes given as its argument and
// prints how many arrived and their sum.
OrvoSemaphore* g_hold_release = nullptr;
std::atomic<int> g_hold_running{0};

void hold_command(PipeSide* pipe, OrvoString* args, void*) {
    g_hold_running++;
    unsigned long want = strtoul(orvo_string_get_cstr(args), nullptr, 10);
    orvo_semaphore_acquire(g_hold_release, OrvoWaitForever);
    std::string data(want, '\0');
    size_t got = pipe_receive(pipe, data.data(), want);
    unsigned long sum = 0;
    for(size_t i = 0; i < got; i++) sum += static_cast<uint8_t>(data[i]);
    printf("got %zu sum %lu\r\n", got, sum);
    g_hold_running--;
}

// "spin": runs until the terminal goes away or sends Ctrl+C.
std::atomic<int> g_spin_running{0};
void spin_command(PipeSide* pipe, OrvoString*, void*) {
    g_spin_running++;
    while(!cli_is_pipe_broken_or_is_etx_next_char(pipe)) orvo_delay_ms(5);
    g_spin_running--;
}

using quilbex_test::eventually;

/** A client of the shell's port on a device address. */
class Client : public network_test::RawClient {
public:
    explicit Client(const char* address) : RawClient(address, network::host_port(cli_socket::kPort)) {}
};

class CliSocketTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        orvo_test::runtime_init();
        static std::once_flag once;
        std::call_once(once, [] {
            network::HostConfig config;
            config.port_offset = network_test::free_port_offset({kUsb, kWifi}, {cli_socket::kPort});
            ASSERT_NE(config.port_offset, 0U);
            config.wifi_up = true;
            network::host_configure(config);
            g_hold_release = orvo_semaphore_alloc(1, 0);
            // Records live as long as the process, as on the device.
            static int loader = 0;
            orvo_test::TestThread start("Start", [] {
                network_on_system_start();
                CliRegistry* registry = cli_registry_alloc();
                cli_registry_add_command(registry, "hold", 0, hold_command, nullptr);
                cli_registry_add_command(registry, "spin", 0, spin_command, nullptr);
                orvo_record_create(RECORD_CLI, registry);
                orvo_record_create("loader", &loader);
                cli_socket_on_system_start();
            });
            start.start();
            ASSERT_TRUE(start.wait_done());
        });
    }
    void TearDown() override {
        EXPECT_TRUE(eventually([] { return cli_socket::open_connections() == 0; }));
        network::pool_set_size(network::Pool::Netconn, 32);
        network::pool_set_size(network::Pool::TcpPcb, 24);
        g_cli_wifi_enabled = false;
    }
};

TEST_F(CliSocketTest, ShellWithTheWelcomeTextAndPromptWithoutLogin) {
    Client client(kUsb);
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(client.read_until(kPrompt), std::string("test motd\r\n") + kPrompt);
    client.send("exit\r");
    bool closed = false;
    EXPECT_EQ(client.read_to_close(&closed), "exit\r\n");
    EXPECT_TRUE(closed);
}

TEST_F(CliSocketTest, OverloadedNetworkCoreAnswersWithTheNoticeAndCloses) {
    // The two acceptors (USB, Wi-Fi) and this connection fill a socket pool of 3: 100 % >= 85 %.
    network::pool_set_size(network::Pool::Netconn, 3);
    orvo_test::LogCapture log;
    Client client(kUsb);
    ASSERT_TRUE(client.connected());
    bool closed = false;
    EXPECT_EQ(client.read_to_close(&closed), cli_socket::kOverloadText);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(eventually([&] {
        return log.text().find("Overload: pool NETCONN: 3/3(100% >= 85%)") != std::string::npos;
    })) << log.text();
}

TEST_F(CliSocketTest, FullConnectionPoolGetsTheSameNotice) {
    // The connection does not fit into the TCP connection pool at all.
    network::pool_set_size(network::Pool::TcpPcb, 0);
    Client client(kUsb);
    ASSERT_TRUE(client.connected());
    bool closed = false;
    EXPECT_EQ(client.read_to_close(&closed), cli_socket::kOverloadText);
    EXPECT_TRUE(closed);
    network::pool_set_size(network::Pool::TcpPcb, 24);
    Client next(kUsb);
    EXPECT_EQ(next.read_until(kPrompt), std::string("test motd\r\n") + kPrompt);
}

TEST_F(CliSocketTest, WifiFollowsTheSwitchAndUsbIgnoresIt) {
    orvo_test::LogCapture log;
    {
        Client wifi(kWifi);
        ASSERT_TRUE(wifi.connected());
        bool closed = false;
        EXPECT_EQ(wifi.read_to_close(&closed), "");
        EXPECT_TRUE(closed);
        EXPECT_TRUE(eventually([&] {
            return log.text().find("Rejected WiFi CLI from " + wifi.local_end() + " (disabled by sysctl)") !=
                   std::string::npos;
        })) << log.text();
    }
    {
        Client usb(kUsb);
        EXPECT_EQ(usb.read_until(kPrompt), std::string("test motd\r\n") + kPrompt);
    }
    g_cli_wifi_enabled = true;
    Client wifi(kWifi);
    EXPECT_EQ(wifi.read_until(kPrompt), std::string("test motd\r\n") + kPrompt);
    EXPECT_NE(log.text().find("Accepted " + wifi.local_end()), std::string::npos) << log.text();
}

TEST_F(CliSocketTest, PastedInputWaitsInTheReceiveWindowUntilTheShellReads) {
    Client client(kUsb);
    ASSERT_EQ(client.read_until(kPrompt), std::string("test motd\r\n") + kPrompt);
    client.send("hold 20000\r");
    ASSERT_TRUE(eventually([] { return g_hold_running.load() == 1; }));
    ASSERT_EQ(client.read_until("\r\n"), "hold 20000\r\n");

    std::string paste(20000, '\0');
    unsigned long sum = 0;
    for(size_t i = 0; i < paste.size(); i++) {
        paste[i] = static_cast<char>('a' + i % 26);
        sum += static_cast<uint8_t>(paste[i]);
    }
    client.send(paste);
    // The pipe takes 8192 bytes; the rest waits unread in the device's socket.
    const std::string pattern =
        "TCP    11808 +[0-9]+ +127\\.0\\.2\\.1:23 +" + network_test::regex_escaped(client.local_end()) + " +ESTABLISHED";
    EXPECT_TRUE(eventually([&] { return std::regex_search(network::netstat_connection_table(), std::regex(pattern)); }))
        << network::netstat_connection_table();

    orvo_semaphore_release(g_hold_release);
    EXPECT_EQ(client.read_until(kPrompt), "got 20000 sum " + std::to_string(sum) + "\r\n" + kPrompt);
}

TEST_F(CliSocketTest, ClientGoingAwayWhileACommandRunsEndsTheShell) {
    Client client(kUsb);
    ASSERT_EQ(client.read_until(kPrompt), std::string("test motd\r\n") + kPrompt);
    client.send("spin\r");
    ASSERT_TRUE(eventually([] { return g_spin_running.load() == 1; }));
    EXPECT_EQ(cli_socket::open_connections(), 1U);
    client.close();
    // The command sees its pipe break, the shell ends and the connection thread tears down.
    EXPECT_TRUE(eventually([] { return g_spin_running.load() == 0; }));
    EXPECT_TRUE(eventually([] { return cli_socket::open_connections() == 0; }));
    EXPECT_TRUE(eventually([] { return network::netstat_connection_table().find("ESTABLISHED") == std::string::npos; }))
        << network::netstat_connection_table();
}

// With every session taken, a new client closes the session idle longest (at its prompt, nothing in
// or out for a minute, by the one clock); a session running a command is never taken, and while no
// session is idle that long the new client gets the refusal text.
TEST_F(CliSocketTest, FullShellGivesTheSessionIdleLongestToANewClient) {
    sim_clock_set_virtual(true);
    std::vector<std::unique_ptr<Client>> sessions;
    for(size_t i = 0; i < cli_socket::kMaxConnections; i++) {
        sessions.push_back(std::make_unique<Client>(kUsb));
        ASSERT_EQ(sessions.back()->read_until(kPrompt), std::string("test motd\r\n") + kPrompt);
    }
    // Session 0 runs a command that waits; session 1 stays quiet; the others are used a little later
    sessions[0]->send("hold 1\r");
    ASSERT_TRUE(eventually([] { return g_hold_running.load() == 1; }));
    ASSERT_EQ(sessions[0]->read_until("\r\n"), "hold 1\r\n");
    ASSERT_TRUE(sim_clock_advance(5000));
    for(size_t i = 2; i < sessions.size(); i++) {
        sessions[i]->send("\r");
        ASSERT_NE(sessions[i]->read_until(kPrompt).find(kPrompt), std::string::npos);
    }
    ASSERT_TRUE(sim_clock_advance(cli_socket::kEvictIdleMs - 4000)); // session 1: 61 s, the others 56 s
    orvo_test::LogCapture log;
    auto refused_or_prompt = [](Client& c) { return c.read_until(kPrompt, 5s); };
    Client first(kUsb);
    EXPECT_EQ(refused_or_prompt(first), std::string("test motd\r\n") + kPrompt);
    bool closed = false;
    sessions[1]->read_to_close(&closed);
    EXPECT_TRUE(closed) << "the quiet session was not the one closed";
    EXPECT_NE(log.text().find("Closing a session idle for 61 s to make room"), std::string::npos) << log.text();
    {
        Client second(kUsb);
        EXPECT_EQ(refused_or_prompt(second), cli_socket::kTooManyText);
    }
    ASSERT_TRUE(sim_clock_advance(5000)); // sessions 2 to 7: 61 s; session 0 still runs its command
    Client third(kUsb);
    EXPECT_EQ(refused_or_prompt(third), std::string("test motd\r\n") + kPrompt);
    size_t gone = 0;
    for(size_t i = 2; i < sessions.size(); i++) {
        bool ended = false;
        sessions[i]->read_to_close(&ended, 300ms);
        gone += ended ? 1 : 0;
    }
    EXPECT_EQ(gone, 1u) << "one idle session makes room for one client";
    orvo_semaphore_release(g_hold_release);
    sessions[0]->send("x");
    EXPECT_NE(sessions[0]->read_until(kPrompt).find("got 1 sum 120"), std::string::npos);
    sim_clock_set_virtual(false);
}

} // namespace
