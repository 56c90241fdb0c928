// The shell on TCP port 23 of a running quilbex-sim, driven through real sockets as a raw terminal
// (socat -,raw,echo=0 TCP:127.0.2.1:8023) would: the welcome text, commands and their endings, the
// Wi-Fi switch, the device's loopback without shell and the cap on shell connections.
#include "cli_socket_internal.h"

#include <sim_process.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using quilbex_test::SimProcess;

constexpr const char* kUsb = "127.0.2.1";
constexpr const char* kWifi = "127.0.1.1";
constexpr const char* kPrompt = "\r\n>: ";

/** A raw byte-stream client. */
class Terminal {
public:
    /** Connects; `connected()` tells whether the device took the connection. */
    Terminal(const std::string& address, uint16_t port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
        if(connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
            connect_errno_ = errno;
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Terminal() {
        if(fd_ >= 0) ::close(fd_);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    bool connected() const {
        return fd_ >= 0;
    }
    int connect_errno() const {
        return connect_errno_;
    }
    std::string local_end() const {
        sockaddr_in addr{};
        socklen_t len = sizeof(addr);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &addr.sin_addr, text, sizeof(text));
        return std::string(text) + ":" + std::to_string(ntohs(addr.sin_port));
    }
    void send(const std::string& bytes) {
        size_t sent = 0;
        while(sent < bytes.size()) {
            ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            ASSERT_GT(n, 0) << strerror(errno);
            sent += static_cast<size_t>(n);
        }
    }
    /** Reads until the text received since the last call ends with `end` (or the time-out, or the
     * device closes); returns that text. */
    std::string read_until(const std::string& end, std::chrono::milliseconds timeout = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while(!ends_with(pending_, end)) {
            if(!read_some(deadline)) break;
        }
        std::string text;
        text.swap(pending_);
        return text;
    }
    /** Types a command line; returns what followed its echo up to and including the next prompt. */
    std::string run(const std::string& line) {
        send(line + "\r");
        std::string text = read_until(kPrompt);
        EXPECT_EQ(text.rfind(line + "\r\n", 0), 0U) << text;
        return text.substr(std::min(text.size(), line.size() + 2));
    }
    /** Waits until the device closes the connection; what came before is returned in `rest`. True on a
     * close (orderly or reset). */
    bool wait_closed(std::string* rest = nullptr, std::chrono::milliseconds timeout = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while(!closed_ && read_some(deadline)) {
        }
        if(rest) {
            *rest = pending_;
            pending_.clear();
        }
        return closed_;
    }
    bool reset_by_peer() const {
        return reset_;
    }

private:
    static bool ends_with(const std::string& text, const std::string& end) {
        return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
    }
    bool read_some(std::chrono::steady_clock::time_point deadline) {
        if(closed_) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if(left.count() <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if(poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buffer[4096];
        ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
        if(n <= 0) {
            closed_ = true;
            reset_ = n < 0 && errno == ECONNRESET;
            return false;
        }
        pending_.append(buffer, static_cast<size_t>(n));
        return true;
    }

    int fd_ = -1;
    int connect_errno_ = 0;
    bool closed_ = false;
    bool reset_ = false;
    std::string pending_;
};

/** A device booted to "Startup complete" with the shell listening. */
class TcpShellSystemTest : public ::testing::Test {
protected:
    void boot(std::vector<std::string> args = {}) {
        SimProcess::Options options;
        options.extra_args = std::move(args);
        ASSERT_TRUE(sim_.start(options));
        ASSERT_TRUE(sim_.wait_for("Startup complete\r\n")) << sim_.output() << sim_.error_output();
        ASSERT_TRUE(sim_.wait_for("[CliSocketServer] \033[0mStarted\r\n")) << sim_.output();
    }
    void TearDown() override {
        if(sim_.running()) {
            EXPECT_EQ(sim_.stop(), 0) << sim_.output();
        }
    }
    uint16_t port() const {
        return sim_.host_port(cli_socket::kPort);
    }
    /** Connects and reads the welcome text up to the first prompt. */
    std::unique_ptr<Terminal> open_shell(const char* address, std::string* welcome = nullptr) {
        auto terminal = std::make_unique<Terminal>(address, port());
        EXPECT_TRUE(terminal->connected()) << strerror(terminal->connect_errno());
        if(!terminal->connected()) return terminal;
        std::string text = terminal->read_until(kPrompt);
        EXPECT_NE(text.find("Welcome to Quilbex"), std::string::npos) << text;
        if(welcome) *welcome = text;
        return terminal;
    }

    SimProcess sim_;
};

TEST_F(TcpShellSystemTest, UsbShellSessionWithoutLogin) {
    boot();
    std::string welcome;
    auto shell = open_shell(kUsb, &welcome);
    ASSERT_TRUE(shell->connected());
    EXPECT_NE(welcome.find("Run `help` or `?` to list available commands\r\n"), std::string::npos) << welcome;
    EXPECT_NE(welcome.find("Firmware version: "), std::string::npos) << welcome;
    EXPECT_TRUE(sim_.wait_for("[CliSocketServer] \033[0mAccepted " + shell->local_end() + "\r\n")) << sim_.output();

    const std::string help = shell->run("help");
    for(const char* name : {"device_info", "echo", "free", "netstat", "storage", "sysctl", "tar", "uptime", "exit"}) {
        EXPECT_NE(help.find(name), std::string::npos) << name << "\n" << help;
    }

    // Text upload: echoed while typed, ended by Ctrl+C.
    shell->send("storage write /ext/net.txt\r");
    std::string text = shell->read_until("Ctrl+C.\r\n");
    EXPECT_NE(text.find("Just write your text data. New line by Ctrl+Enter, exit by Ctrl+C.\r\n"), std::string::npos) << text;
    shell->send("hello over tcp");
    EXPECT_EQ(shell->read_until("hello over tcp"), "hello over tcp");
    shell->send("\x03");
    EXPECT_EQ(shell->read_until(kPrompt), std::string("\r\n") + kPrompt);
    EXPECT_EQ(shell->run("storage read /ext/net.txt"), std::string("Size: 14\r\nhello over tcp\r\n") + kPrompt);

    // Chunked download: one byte from the host per "Ready?".
    shell->send("storage read_chunks /ext/net.txt 8\r");
    EXPECT_EQ(shell->read_until("Ready?\r\n"), "storage read_chunks /ext/net.txt 8\r\nSize: 14\r\n\r\nReady?\r\n");
    shell->send(".");
    EXPECT_EQ(shell->read_until("Ready?\r\n"), "hello ov\r\nReady?\r\n");
    shell->send(".");
    EXPECT_EQ(shell->read_until(kPrompt), std::string("er tcp\r\n") + kPrompt);

    EXPECT_NE(shell->run("sysctl").find("cli_wifi_enabled"), std::string::npos);
    const std::string info = shell->run("device_info");
    EXPECT_NE(info.find("u5_firmware_version           : "), std::string::npos) << info;
    EXPECT_TRUE(std::regex_search(shell->run("uptime"), std::regex("^Uptime: 00d [0-9]{2}h [0-9]{2}m [0-9]{2}s\r\n")));

    // netstat shows the listener on the USB address (the device port) and this very connection.
    const std::string table = shell->run("netstat");
    EXPECT_TRUE(std::regex_search(table, std::regex("TCP    0      0      127\\.0\\.2\\.1:23 +\\*:\\* +LISTEN"))) << table;
    EXPECT_TRUE(std::regex_search(
        table, std::regex("TCP    [0-9]+ +[0-9]+ +127\\.0\\.2\\.1:23 +" +
                          std::regex_replace(shell->local_end(), std::regex("\\."), "\\.") + " +ESTABLISHED")))
        << table;
    EXPECT_EQ(table.find("127.0.0.1:23 "), std::string::npos) << table;

    // "exit" ends the shell, then the device closes the connection.
    shell->send("exit\r");
    std::string rest;
    EXPECT_TRUE(shell->wait_closed(&rest));
    EXPECT_FALSE(shell->reset_by_peer());
    EXPECT_EQ(rest.rfind("exit\r\n", 0), 0U) << rest;
}

TEST_F(TcpShellSystemTest, DeviceLoopbackHasNoShellAndWifiIsDownByDefault) {
    boot();
    Terminal loopback("127.0.0.1", port());
    EXPECT_FALSE(loopback.connected());
    EXPECT_EQ(loopback.connect_errno(), ECONNREFUSED);
    Terminal wifi(kWifi, port());
    EXPECT_FALSE(wifi.connected());
    EXPECT_EQ(wifi.connect_errno(), ECONNREFUSED);
}

TEST_F(TcpShellSystemTest, WifiShellIsRefusedUntilTheSwitchIsOn) {
    boot({"--wifi-up"});
    {
        Terminal wifi(kWifi, port());
        ASSERT_TRUE(wifi.connected());
        std::string rest;
        EXPECT_TRUE(wifi.wait_closed(&rest));
        EXPECT_TRUE(wifi.reset_by_peer());
        EXPECT_EQ(rest, "");
        EXPECT_TRUE(sim_.wait_for("[CliSocketServer] \033[0mRejected WiFi CLI from " + wifi.local_end() +
                                  " (disabled by sysctl)\r\n"))
            << sim_.output();
    }
    auto usb = open_shell(kUsb);
    ASSERT_TRUE(usb->connected());
    EXPECT_EQ(usb->run("sysctl cli_wifi_enabled 1"), std::string("CLI over WiFi enabled.") + kPrompt);

    auto wifi = open_shell(kWifi);
    ASSERT_TRUE(wifi->connected());
    EXPECT_EQ(wifi->run("echo over wifi"), std::string("over wifi\r\n") + kPrompt);

    // Off again: the open shell stays, the next connection is refused.
    EXPECT_EQ(usb->run("sysctl cli_wifi_enabled 0"), std::string("CLI over WiFi disabled.") + kPrompt);
    Terminal refused(kWifi, port());
    ASSERT_TRUE(refused.connected());
    EXPECT_TRUE(refused.wait_closed());
    EXPECT_TRUE(refused.reset_by_peer());
    EXPECT_EQ(wifi->run("echo still here"), std::string("still here\r\n") + kPrompt);
}

TEST_F(TcpShellSystemTest, ConnectionsBeyondTheCapGetARefusalText) {
    boot();
    std::vector<std::unique_ptr<Terminal>> shells;
    for(size_t i = 0; i < cli_socket::kMaxConnections; i++) {
        shells.push_back(open_shell(kUsb));
        ASSERT_TRUE(shells.back()->connected());
    }
    {
        Terminal extra(kUsb, port());
        ASSERT_TRUE(extra.connected());
        std::string rest;
        EXPECT_TRUE(extra.wait_closed(&rest));
        EXPECT_EQ(rest, cli_socket::kTooManyText);
        EXPECT_TRUE(sim_.wait_for("Refused " + extra.local_end() + ": 8 shell connections open")) << sim_.output();
    }
    // A client that goes away frees its place; the device notices the close and tears the shell down.
    shells.front().reset();
    bool accepted = false;
    for(int attempt = 0; attempt < 100 && !accepted; attempt++) {
        Terminal next(kUsb, port());
        ASSERT_TRUE(next.connected());
        const std::string text = next.read_until(kPrompt, 2s);
        accepted = text.find("Welcome to Quilbex") != std::string::npos;
        if(!accepted) {
            EXPECT_EQ(text, cli_socket::kTooManyText);
        }
    }
    EXPECT_TRUE(accepted) << sim_.output();
    for(auto& shell : shells) {
        if(shell) {
            EXPECT_EQ(shell->run("echo ok"), std::string("ok\r\n") + kPrompt);
        }
    }
}

} // namespace
