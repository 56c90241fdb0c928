// Keys, encoder and mode switch of a running quilbex-sim, moved through its control socket and
// watched with "input dump" on the shell; status lights set with the "status_lights" command and read
// back through the control socket.
#include <sim_process.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using quilbex_test::SimProcess;

constexpr const char* kUsb = "127.0.2.1";
constexpr const char* kPrompt = ">: ";

/** A byte-stream client: the shell over TCP or the control socket. */
class Connection {
public:
    static Connection tcp(const char* address, uint16_t port) {
        Connection c(socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        inet_pton(AF_INET, address, &addr.sin_addr);
        if(connect(c.fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) c.close();
        return c;
    }
    static Connection unix_socket(const std::string& path) {
        Connection c(socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
        if(connect(c.fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) c.close();
        return c;
    }
    Connection(Connection&& other) noexcept : fd_(other.fd_) {
        other.fd_ = -1;
    }
    ~Connection() {
        close();
    }

    bool connected() const {
        return fd_ >= 0;
    }
    bool send(const std::string& bytes) {
        size_t sent = 0;
        while(sent < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if(n <= 0) return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }
    /** Reads until what arrived since the last call contains `end`; returns it up to and including
     * `end` (the rest is kept for the next call), or everything with `ok` false at the time-out. */
    std::string read_until(const std::string& end, bool* ok = nullptr, std::chrono::milliseconds timeout = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        size_t found;
        while((found = pending_.find(end)) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            char buffer[4096];
            ssize_t n = 0;
            if(left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0 ||
               (n = ::recv(fd_, buffer, sizeof(buffer), 0)) <= 0) {
                if(ok) *ok = false;
                std::string all;
                all.swap(pending_);
                return all;
            }
            pending_.append(buffer, static_cast<size_t>(n));
        }
        if(ok) *ok = true;
        std::string text = pending_.substr(0, found + end.size());
        pending_.erase(0, found + end.size());
        return text;
    }
    /** One control-socket command and its answer line. */
    std::string command(const std::string& line) {
        if(!send(line + "\n")) return "(not sent)";
        std::string answer = read_until("\n");
        while(!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
        return answer;
    }

private:
    explicit Connection(int fd) : fd_(fd) {}
    void close() {
        if(fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
    std::string pending_;
};

class InputSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        control_path_ = SimProcess::make_temp_dir("quilbex-input-") + "/control.sock";
        SimProcess::Options options;
        options.extra_args = {"--control", control_path_};
        ASSERT_TRUE(sim_.start(options));
        ASSERT_TRUE(sim_.wait_for("Startup complete")) << sim_.output();
        // The link comes up after the handshake; keys flow once the input service opened its channel.
        ASSERT_TRUE(sim_.wait_for("Channel open")) << sim_.output();
    }
    void TearDown() override {
        sim_.stop();
        std::error_code ec;
        std::filesystem::remove_all(std::filesystem::path(control_path_).parent_path(), ec);
    }

    Connection control() {
        Connection c = Connection::unix_socket(control_path_);
        EXPECT_TRUE(c.connected());
        // The link reports up once the handshake is done.
        for(int i = 0; i < 200 && c.command("link") != "OK up"; i++) std::this_thread::sleep_for(25ms);
        // And keys flow once the input service has opened its channel: a message of an unknown
        // device is taken by the co-processor then and dropped by the service.
        for(int i = 0; i < 200 && c.command("input 03000000") != "OK"; i++) std::this_thread::sleep_for(25ms);
        // The link's messages arrive in order: once that one is dropped, the switch position the
        // co-processor reports at the link's start has been taken too, so it is not mixed into what
        // a test dumps next.
        EXPECT_TRUE(sim_.wait_for("Dropped input message of unknown device 3")) << sim_.output();
        return c;
    }
    Connection shell() {
        Connection c = Connection::tcp(kUsb, sim_.host_port(23));
        EXPECT_TRUE(c.connected());
        bool ok = false;
        c.read_until(kPrompt, &ok);
        EXPECT_TRUE(ok);
        return c;
    }

    SimProcess sim_;
    std::string control_path_;
};

std::string line(const char* key, const char* type) {
    return std::string("key: ") + key + " type: " + type + "\r\n";
}

TEST_F(InputSystemTest, KeysEncoderAndSwitchReachTheInputEvents) {
    Connection panel = control();
    Connection dump = shell();
    ASSERT_TRUE(dump.send("input dump\r"));
    bool ok = false;
    dump.read_until("Press CTRL+C to stop\r\n", &ok);
    ASSERT_TRUE(ok);

    // A click: Press, Short, Release.
    ASSERT_EQ(panel.command("click ok"), "OK");
    EXPECT_EQ(dump.read_until(line("InputKeyOk", "InputTypeRelease"), &ok), line("InputKeyOk", "InputTypePress") +
                                                                                line("InputKeyOk", "InputTypeShort") +
                                                                                line("InputKeyOk", "InputTypeRelease"));
    EXPECT_TRUE(ok);

    // Held: Press, Long, then Repeats; the release gives no Short.
    ASSERT_EQ(panel.command("press back"), "OK");
    const std::string held = dump.read_until(line("InputKeyBack", "InputTypeRepeat"), &ok);
    ASSERT_TRUE(ok) << held;
    EXPECT_EQ(held, line("InputKeyBack", "InputTypePress") + line("InputKeyBack", "InputTypeLong") +
                        line("InputKeyBack", "InputTypeRepeat"));
    ASSERT_EQ(panel.command("release back"), "OK");
    const std::string released = dump.read_until(line("InputKeyBack", "InputTypeRelease"), &ok);
    ASSERT_TRUE(ok) << released;
    EXPECT_EQ(released.find("InputTypeShort"), std::string::npos) << released;

    // The encoder: one press cycle per detent; a message of delta 0 moves nothing.
    ASSERT_EQ(panel.command("input 02000000"), "OK");
    ASSERT_EQ(panel.command("encoder -2"), "OK");
    const std::string down_cycle = line("InputKeyDown", "InputTypePress") + line("InputKeyDown", "InputTypeShort") +
                                   line("InputKeyDown", "InputTypeRelease");
    EXPECT_EQ(dump.read_until(down_cycle + down_cycle, &ok), down_cycle + down_cycle);
    EXPECT_TRUE(ok);
    ASSERT_EQ(panel.command("encoder 1"), "OK");
    EXPECT_EQ(dump.read_until(line("InputKeyUp", "InputTypeRelease"), &ok), line("InputKeyUp", "InputTypePress") +
                                                                                line("InputKeyUp", "InputTypeShort") +
                                                                                line("InputKeyUp", "InputTypeRelease"));

    // The mode switch.
    ASSERT_EQ(panel.command("switch apps"), "OK");
    EXPECT_EQ(dump.read_until(line("InputKeyApps", "InputTypeRelease"), &ok),
              line("InputKeyApps", "InputTypePress") + line("InputKeyApps", "InputTypeShort") +
                  line("InputKeyApps", "InputTypeRelease"));

    // An event injected from another shell shows up as it was sent.
    Connection other = shell();
    ASSERT_TRUE(other.send("input send InputKeyStart InputTypeLong\r"));
    EXPECT_EQ(dump.read_until(line("InputKeyStart", "InputTypeLong"), &ok), line("InputKeyStart", "InputTypeLong"));
    EXPECT_TRUE(ok);

    // Ctrl+C ends the dump and gives the prompt back.
    ASSERT_TRUE(dump.send("\x03"));
    dump.read_until(kPrompt, &ok);
    EXPECT_TRUE(ok);
}

TEST_F(InputSystemTest, StatusLightsCommandReachesTheCoprocessor) {
    Connection panel = control();
    Connection terminal = shell();
    bool ok = false;
    ASSERT_TRUE(terminal.send("status_lights 255 0 10\r"));
    terminal.read_until(kPrompt, &ok);
    ASSERT_TRUE(ok);
    std::string lights;
    for(int i = 0; i < 200; i++) {
        lights = panel.command("lights");
        if(lights.find("last=00010a00ffff") != std::string::npos) break;
        std::this_thread::sleep_for(25ms);
    }
    EXPECT_NE(lights.find("preset=StaticColor color=ff000a alpha=255"), std::string::npos) << lights;
    EXPECT_NE(lights.find("last=00010a00ffff"), std::string::npos) << lights;

    ASSERT_TRUE(terminal.send("status_lights 256 0 0\r"));
    const std::string usage = terminal.read_until(kPrompt, &ok);
    EXPECT_NE(usage.find("Usage:\r\nstatus_lights <0-255> <0-255> <0-255>\r\n"), std::string::npos) << usage;
}

} // namespace
