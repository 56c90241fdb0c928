// The shell on TCP port 23 of a running quilbex-sim, driven through real sockets as a raw terminal
// (socat -,raw,echo=0 TCP:127.0.2.1:8023) would: the welcome text, commands and their endings, the
// Wi-Fi switch, the device's loopback without shell and the cap on shell connections.
#include "cli_socket_internal.h"

#include <network_test_support.h>
#include <sim_process.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using quilbex_test::SimProcess;

constexpr const char* kUsb = "127.0.2.1";
constexpr const char* kWifi = "127.0.1.1";
constexpr const char* kPrompt = "\r\n>: ";

using Terminal = network_test::RawClient;

/** A device booted to "Startup complete" with the shell listening. */
class TcpShellSystemTest : public ::testing::Test {
protected:
    // `join_wifi`: the Wi-Fi interface comes up once the device joined the stand-in's open network.
    void boot(std::vector<std::string> args = {}, bool join_wifi = false) {
        SimProcess::Options options;
        options.extra_args = std::move(args);
        ASSERT_TRUE(sim_.start(options));
        ASSERT_TRUE(sim_.wait_for("Startup complete\r\n")) << sim_.output() << sim_.error_output();
        ASSERT_TRUE(sim_.wait_for("[CliSocketServer] \033[0mStarted\r\n")) << sim_.output();
        if(join_wifi) {
            std::string reply;
            ASSERT_TRUE(sim_.join_wifi("Quilbex Cafe", "", "Open", &reply)) << reply << sim_.output();
        }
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

    const std::string help = shell->run("help", kPrompt);
    for(const char* name : {"device_info", "echo", "free", "netstat", "storage", "sysctl", "tar", "uptime", "exit"}) {
        EXPECT_NE(help.find(name), std::string::npos) << name << "\n" << help;
    }

    // Text upload: echoed while typed, ended by Ctrl+C.
    shell->send("storage write /ext/net.txt\r");
    std::string text = shell->read_until("Ctrl+C.\r\n");
    EXPECT_NE(text.find("Just write your text data. New line by Ctrl+Enter, exit by Ctrl+C.\r\n"), std::string::npos)
        << text;
    shell->send("hello over tcp");
    EXPECT_EQ(shell->read_until("hello over tcp"), "hello over tcp");
    shell->send("\x03");
    EXPECT_EQ(shell->read_until(kPrompt), std::string("\r\n") + kPrompt);
    EXPECT_EQ(shell->run("storage read /ext/net.txt", kPrompt), std::string("Size: 14\r\nhello over tcp\r\n") + kPrompt);

    // Chunked download: one byte from the host per "Ready?".
    shell->send("storage read_chunks /ext/net.txt 8\r");
    EXPECT_EQ(shell->read_until("Ready?\r\n"), "storage read_chunks /ext/net.txt 8\r\nSize: 14\r\n\r\nReady?\r\n");
    shell->send(".");
    EXPECT_EQ(shell->read_until("Ready?\r\n"), "hello ov\r\nReady?\r\n");
    shell->send(".");
    EXPECT_EQ(shell->read_until(kPrompt), std::string("er tcp\r\n") + kPrompt);

    EXPECT_NE(shell->run("sysctl", kPrompt).find("cli_wifi_enabled"), std::string::npos);
    const std::string info = shell->run("device_info", kPrompt);
    EXPECT_NE(info.find("u5_firmware_version           : "), std::string::npos) << info;
    EXPECT_TRUE(
        std::regex_search(shell->run("uptime", kPrompt), std::regex("^Uptime: 00d [0-9]{2}h [0-9]{2}m [0-9]{2}s\r\n")));

    // netstat shows the listener on the USB address (the device port) and this very connection.
    const std::string table = shell->run("netstat", kPrompt);
    EXPECT_TRUE(std::regex_search(table, std::regex("TCP    0      0      127\\.0\\.2\\.1:23 +\\*:\\* +LISTEN")))
        << table;
    EXPECT_TRUE(std::regex_search(table, std::regex("TCP    [0-9]+ +[0-9]+ +127\\.0\\.2\\.1:23 +" +
                                                    network_test::regex_escaped(shell->local_end()) + " +ESTABLISHED")))
        << table;
    EXPECT_EQ(table.find("127.0.0.1:23 "), std::string::npos) << table;

    // Continuous mode redraws from the top of the screen until Ctrl+C.
    shell->send("netstat -c\r");
    EXPECT_NE(shell->read_until("\033[0J").find("\033[1;1HProto  Recv-Q"), std::string::npos);
    shell->send("\x03");
    EXPECT_NE(shell->read_until(kPrompt).find(kPrompt), std::string::npos);
    EXPECT_EQ(shell->run("echo after", kPrompt), std::string("after\r\n") + kPrompt);

    // "exit" ends the shell, then the device closes the connection.
    shell->send("exit\r");
    bool closed = false;
    const std::string rest = shell->read_to_close(&closed);
    EXPECT_TRUE(closed);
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
    boot({}, true);
    {
        Terminal wifi(kWifi, port());
        ASSERT_TRUE(wifi.connected());
        bool closed = false;
        const std::string rest = wifi.read_to_close(&closed);
        EXPECT_TRUE(closed);
        EXPECT_TRUE(wifi.reset_by_peer());
        EXPECT_EQ(rest, "");
        EXPECT_TRUE(sim_.wait_for("[CliSocketServer] \033[0mRejected WiFi CLI from " + wifi.local_end() +
                                  " (disabled by sysctl)\r\n"))
            << sim_.output();
    }
    auto usb = open_shell(kUsb);
    ASSERT_TRUE(usb->connected());
    EXPECT_EQ(usb->run("sysctl cli_wifi_enabled 1", kPrompt), std::string("CLI over WiFi enabled.") + kPrompt);

    auto wifi = open_shell(kWifi);
    ASSERT_TRUE(wifi->connected());
    EXPECT_EQ(wifi->run("echo over wifi", kPrompt), std::string("over wifi\r\n") + kPrompt);

    // Off again: the open shell stays, the next connection is refused.
    EXPECT_EQ(usb->run("sysctl cli_wifi_enabled 0", kPrompt), std::string("CLI over WiFi disabled.") + kPrompt);
    Terminal refused(kWifi, port());
    ASSERT_TRUE(refused.connected());
    bool closed = false;
    EXPECT_EQ(refused.read_to_close(&closed), "");
    EXPECT_TRUE(closed);
    EXPECT_TRUE(refused.reset_by_peer());
    EXPECT_EQ(wifi->run("echo still here", kPrompt), std::string("still here\r\n") + kPrompt);
}

TEST_F(TcpShellSystemTest, WifiInterfaceLivesOnTheAddressGiven) {
    boot({"--wifi-address", "127.0.3.1"}, true);
    Terminal moved("127.0.3.1", port());
    ASSERT_TRUE(moved.connected());
    bool closed = false;
    EXPECT_EQ(moved.read_to_close(&closed), "");
    EXPECT_TRUE(moved.reset_by_peer());
    EXPECT_TRUE(sim_.wait_for("Rejected WiFi CLI from " + moved.local_end() + " (disabled by sysctl)")) << sim_.output();
    Terminal old_address(kWifi, port());
    EXPECT_FALSE(old_address.connected());
    EXPECT_NE(open_shell(kUsb), nullptr);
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
        bool closed = false;
        const std::string rest = extra.read_to_close(&closed);
        EXPECT_TRUE(closed);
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
            EXPECT_EQ(shell->run("echo ok", kPrompt), std::string("ok\r\n") + kPrompt);
        }
    }
}

// A client that hangs up while a long output is on its way ends its session and frees everything:
// after more such clients than there are connection slots, every slot is free again.
TEST_F(TcpShellSystemTest, AClientThatHangsUpDuringALongOutputFreesItsSession) {
    boot();
    {
        std::ofstream big(sim_.device_dir() + "/card/ext/big.bin", std::ios::binary);
        big << std::string(4 * 1024 * 1024, 'z');
    }
    for(size_t i = 0; i < cli_socket::kMaxConnections + 2; i++) {
        auto shell = open_shell(kUsb);
        ASSERT_TRUE(shell->connected());
        shell->send("storage read /ext/big.bin\r");
        EXPECT_NE(shell->read_until("zzzz").find("Size: 4194304"), std::string::npos);
    }
    // The sessions end as their hang-ups are noticed: each slot is taken by a new shell once free.
    std::vector<std::unique_ptr<Terminal>> shells;
    for(int attempt = 0; attempt < 200 && shells.size() < cli_socket::kMaxConnections; attempt++) {
        auto next = std::make_unique<Terminal>(kUsb, port());
        ASSERT_TRUE(next->connected());
        const std::string text = next->read_until(kPrompt, 2s);
        if(text.find("Welcome to Quilbex") != std::string::npos) {
            shells.push_back(std::move(next));
        } else {
            ASSERT_EQ(text, cli_socket::kTooManyText);
            std::this_thread::sleep_for(50ms);
        }
    }
    ASSERT_EQ(shells.size(), cli_socket::kMaxConnections) << sim_.output();
    EXPECT_EQ(shells.back()->run("echo still here", kPrompt), std::string("still here\r\n") + kPrompt);
}

// Ctrl+C ends a file read under way and a chunked read waiting for its next "Ready?"; the session
// is at its prompt again and goes on.
TEST_F(TcpShellSystemTest, CtrlCEndsStorageReadAndReadChunks) {
    boot();
    {
        std::ofstream big(sim_.device_dir() + "/card/ext/big.bin", std::ios::binary);
        big << std::string(16 * 1024 * 1024, 'z');
    }
    struct Case {
        const char* command;
        const char* first; // what the command shows before Ctrl+C
    };
    const Case cases[] = {
        {"storage read /ext/big.bin", "zzzz"},
        {"storage read_chunks /ext/big.bin 1024", "Ready?\r\n"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.command);
        auto shell = open_shell(kUsb);
        ASSERT_TRUE(shell->connected());
        shell->send(std::string(c.command) + "\r");
        const std::string shown = shell->read_until(c.first);
        ASSERT_NE(shown.find("Size: 16777216"), std::string::npos) << shown;
        shell->send("\x03");
        // What was on its way still arrives, then the prompt; far less than the whole file
        const std::string rest = shell->read_until(kPrompt, 20s);
        ASSERT_NE(rest.find(kPrompt), std::string::npos) << rest.size() << " bytes without a prompt";
        EXPECT_LT(rest.size(), 4u * 1024 * 1024);
        EXPECT_EQ(shell->run("echo still here", kPrompt), std::string("still here\r\n") + kPrompt);
    }
}

// The reset button pressed twice in quick succession, while shell commands start: the second
// press is part of the reset under way, so the device is never killed by it, every start gets its
// shell listener (no socket of the old image survives), and no refused thread is taken for a crash.
TEST_F(TcpShellSystemTest, ResetsInQuickSuccessionLeaveTheDeviceUpWithItsShell) {
    boot();
    const pid_t pid = sim_.pid();
    for(int gap_ms : {0, 1, 3, 5, 12, 20, 25}) {
        auto shell = open_shell(kUsb);
        ASSERT_TRUE(shell->connected());
        for(int i = 0; i < 20; i++) shell->send("uptime\r");
        const size_t before = sim_.output().size();
        sim_.signal(SIGHUP);
        std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
        sim_.signal(SIGHUP);
        ASSERT_TRUE(sim_.wait_for("Startup complete\r\n", 20s, before))
            << "gap " << gap_ms << (sim_.running() ? " (running)" : " (ended)") << "\n"
            << sim_.error_output() << sim_.output().substr(before);
        ASSERT_TRUE(sim_.running()) << "gap " << gap_ms << ": " << sim_.error_output();
        // Whichever start comes last listens: a shell opens within a few tries.
        bool welcomed = false;
        for(int attempt = 0; attempt < 100 && !welcomed; attempt++) {
            Terminal next(kUsb, port());
            if(next.connected())
                welcomed = next.read_until(kPrompt, 2s).find("Welcome to Quilbex") != std::string::npos;
            if(!welcomed) std::this_thread::sleep_for(20ms);
        }
        EXPECT_TRUE(welcomed) << "gap " << gap_ms << sim_.output();
        EXPECT_EQ(sim_.find("Address already in use", before), std::string::npos) << "gap " << gap_ms;
    }
    EXPECT_EQ(sim_.pid(), pid);
    EXPECT_EQ(sim_.count("[CRASH]"), 0u) << sim_.output();
    EXPECT_EQ(sim_.count("host thread creation failed"), 0u) << sim_.output();
}

} // namespace
