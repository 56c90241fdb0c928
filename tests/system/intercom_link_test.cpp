// The co-processor link of a running quilbex-sim with the co-processor on a socket
// (--coprocessor-socket): against the quilbex-coprocessor stand-in in each of its fault modes, and
// against a co-processor played by the test, which sends frames the stand-in never would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sim_coprocessor.h>
#include <sim_coprocessor_wire.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <version/version.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim_process.h"

extern char** environ;

using quilbex_test::SimProcess;
using namespace std::chrono_literals;

namespace {

constexpr size_t kFrameSize = 1024;

// A frame as the co-processor sends it. `size_field` overrides the stored size (for broken frames,
// with the check over all the data); `good_check` false stores a wrong check.
std::vector<uint8_t> make_frame(uint8_t channel, const std::vector<uint8_t>& payload, int size_field = -1,
                                bool good_check = true) {
    auto frame = sim_coprocessor_build_frame(channel, payload.data(), payload.size());
    std::vector<uint8_t> f(frame.begin(), frame.end());
    if(size_field >= 0) {
        f[1] = (uint8_t)size_field;
        f[2] = (uint8_t)(size_field >> 8);
        const uint16_t c = sim_coprocessor_frame_check(f.data(), kFrameSize - 2);
        f[1022] = (uint8_t)c;
        f[1023] = (uint8_t)(c >> 8);
    }
    if(!good_check) f[1022] ^= 0x34;
    return f;
}

std::string temp_socket_path(const std::string& dir) {
    return dir + "/co.sock";
}

// The co-processor played by the test: listens on the socket, keeps CTS low, records what the
// device sends and sends what the test asks for.
class ScriptedCoprocessor {
public:
    explicit ScriptedCoprocessor(std::string path) : path_(std::move(path)) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path_.c_str(), sizeof(addr.sun_path) - 1);
        ok_ = listener_ >= 0 && ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
              ::listen(listener_, 1) == 0;
        reader_ = std::thread([this] { run(); });
    }
    ~ScriptedCoprocessor() {
        stop_ = true;
        reader_.join();
        if(fd_ >= 0) ::close(fd_);
        if(listener_ >= 0) ::close(listener_);
        ::unlink(path_.c_str());
    }
    bool listening() const {
        return ok_;
    }

    bool wait_connected() {
        std::unique_lock<std::mutex> g(lock_);
        return changed_.wait_for(g, 10s, [&] { return fd_ >= 0; });
    }
    void send_serial(const std::vector<uint8_t>& bytes) {
        write(sim_coprocessor_wire_encode(SimCoprocessorWireSerialData, bytes.data(), bytes.size()));
    }
    void set_cts(bool high) {
        write(sim_coprocessor_wire_pin(SimCoprocessorPinCts, high));
    }
    // Waits until the device sent at least `count` bytes in all; returns them.
    std::vector<uint8_t> wait_bytes(size_t count, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock<std::mutex> g(lock_);
        const uint32_t connection = connections_;
        changed_.wait_for(g, timeout, [&] { return received_.size() >= count || connections_ != connection; });
        return received_;
    }
    size_t received_count() {
        std::lock_guard<std::mutex> g(lock_);
        return received_.size();
    }

    // Plays the handshake: echoes each of the device's bytes; with `spoil_last`, answers the last
    // character of `hash` with another one. A device that reset and connected again is answered
    // from its first byte. Returns false when the device stopped sending.
    bool handshake(const std::string& hash, bool spoil_last = false) {
        uint32_t connection = connections();
        for(size_t i = 0; i < hash.size(); i++) {
            auto bytes = wait_bytes(i + 1);
            if(connections() != connection) {
                connection = connections();
                i = (size_t)-1;
                continue;
            }
            if(bytes.size() < i + 1) return false;
            uint8_t echo = bytes[i];
            if(spoil_last && i + 1 == hash.size()) echo ^= 0x01;
            send_serial({echo});
        }
        return true;
    }
    uint32_t connections() {
        std::lock_guard<std::mutex> g(lock_);
        return connections_;
    }

private:
    void write(const std::vector<uint8_t>& bytes) {
        std::lock_guard<std::mutex> g(lock_);
        if(fd_ >= 0) sim_coprocessor_wire_write_all(fd_, bytes);
    }

    // A device that resets (re-executes) connects again: the newest connection is the device.
    void accept_new() {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if(fd < 0) return;
        {
            std::lock_guard<std::mutex> g(lock_);
            if(fd_ >= 0) ::close(fd_);
            fd_ = fd;
            connections_++;
            received_.clear();
            decoder_ = SimCoprocessorWireDecoder();
            // Present from the start
            sim_coprocessor_wire_write_all(fd_, sim_coprocessor_wire_pin(SimCoprocessorPinCts, false));
        }
        changed_.notify_all();
    }

    void run() {
        uint8_t buf[4096];
        while(!stop_ && ok_) {
            int fd;
            {
                std::lock_guard<std::mutex> g(lock_);
                fd = fd_;
            }
            pollfd p[2] = {{listener_, POLLIN, 0}, {fd, POLLIN, 0}};
            if(::poll(p, fd >= 0 ? 2 : 1, 20) <= 0) continue;
            if(p[0].revents & POLLIN) {
                accept_new();
                continue;
            }
            if(!(p[1].revents & (POLLIN | POLLHUP))) continue;
            const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
            std::lock_guard<std::mutex> g(lock_);
            if(fd != fd_) continue;
            if(n <= 0) {
                ::close(fd_);
                fd_ = -1;
                continue;
            }
            std::vector<SimCoprocessorWireMessage> msgs;
            decoder_.feed(buf, (size_t)n, msgs);
            for(auto& m : msgs) {
                if(m.type == SimCoprocessorWireSerialData) {
                    received_.insert(received_.end(), m.payload.begin(), m.payload.end());
                } else if(m.payload[0] == SimCoprocessorPinReset) {
                    // Held in reset: not present; booted: present again
                    sim_coprocessor_wire_write_all(fd_,
                                                   sim_coprocessor_wire_pin(SimCoprocessorPinCts, m.payload[1] == 0));
                }
            }
            changed_.notify_all();
        }
    }

    std::string path_;
    int listener_ = -1;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::condition_variable changed_;
    int fd_ = -1;
    std::vector<uint8_t> received_;
    uint32_t connections_ = 0;
    SimCoprocessorWireDecoder decoder_;
    std::thread reader_;
};

// quilbex-coprocessor as a child process; its standard output goes to a file the test reads.
class CoprocessorProcess {
public:
    bool start(const std::string& socket_path, const std::string& fault, const std::string& dir) {
        out_path_ = dir + "/coprocessor.out";
        std::vector<std::string> args = {QUILBEX_COPROCESSOR_PROGRAM, "--socket", socket_path, "--fault", fault};
        std::vector<char*> argv;
        for(auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if(rc != 0) return false;
        // Listening once the socket exists
        for(int i = 0; i < 500; i++) {
            if(::access(socket_path.c_str(), F_OK) == 0) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    ~CoprocessorProcess() {
        if(pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    bool wait_for(const std::string& text, std::chrono::milliseconds timeout = 20s) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while(std::chrono::steady_clock::now() < end) {
            std::ifstream in(out_path_);
            std::stringstream ss;
            ss << in.rdbuf();
            if(ss.str().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

private:
    pid_t pid_ = -1;
    std::string out_path_;
};

const char* const kSuspended = "Unrecoverable error encountered. Suspending service...";

class IntercomLink : public ::testing::Test {
protected:
    void SetUp() override {
        dir = SimProcess::make_temp_dir("quilbex-intercom");
        socket_path = temp_socket_path(dir);
    }
    void TearDown() override {
        if(HasFailure())
            std::cerr << "device output:\n" << sim.output() << "\ndevice errors:\n" << sim.error_output() << "\n";
        if(sim.running()) sim.stop();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    bool start_sim(SimProcess& device) {
        SimProcess::Options options;
        options.extra_args = {"--coprocessor-socket", socket_path};
        return device.start(options);
    }
    bool start_sim() {
        return start_sim(sim);
    }
    // Starts the device against the co-processor the test plays.
    bool connect(ScriptedCoprocessor& peer, SimProcess& device) {
        return peer.listening() && start_sim(device) && peer.wait_connected();
    }

    const std::string hash = version_get_githash(version_get());

    std::string dir;
    std::string socket_path;
    SimProcess sim;
};

TEST_F(IntercomLink, ComesUpWithTheStandIn) {
    CoprocessorProcess co;
    ASSERT_TRUE(co.start(socket_path, "none", dir));
    ASSERT_TRUE(start_sim());
    EXPECT_TRUE(co.wait_for("[coprocessor] linked"));
    // The device's heartbeat reaches it once the link is up
    EXPECT_TRUE(co.wait_for("[coprocessor] heartbeat 1"));
    ASSERT_TRUE(sim.wait_for("Startup complete"));
    EXPECT_EQ(sim.count("[Intercom"), 0u) << sim.output();
}

// Each fault of the stand-in and the lines the device logs for it
TEST_F(IntercomLink, StandInFaultModes) {
    struct Case {
        const char* fault;
        std::vector<std::string> lines;
    } cases[] = {
        {"absent", {"No presence signal from the other side", "Failed to sync with the other side", kSuspended}},
        {"wrong-hash", {"Handshake failure, possible version mismatch", "Failed to sync with the other side", kSuspended}},
        {"corrupt-frame", {"Corrupt frame received", "chan : 11\r\nsize : 2\r\ndata : \r\n", "\r\ncheck: 0x", kSuspended}},
        {"stalled-flow", {"Other side is not responding", kSuspended}},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        SimProcess device;
        {
            CoprocessorProcess co;
            ASSERT_TRUE(co.start(socket_path, c.fault, dir));
            ASSERT_TRUE(start_sim(device));
            for(const auto& line : c.lines) EXPECT_TRUE(device.wait_for(line)) << line << "\n" << device.output();
            // A link error does not stop the rest of the system
            EXPECT_TRUE(device.wait_for("Startup complete"));
            EXPECT_TRUE(device.running());
        }
        device.stop();
    }
}

TEST_F(IntercomLink, NoCoprocessorOnTheSocketIsAbsent) {
    ASSERT_TRUE(start_sim());
    EXPECT_TRUE(sim.wait_for("No presence signal from the other side"));
    EXPECT_TRUE(sim.wait_for("Failed to sync with the other side"));
}

TEST_F(IntercomLink, HandshakeEchoAndFirstHeartbeatFrame) {
    ScriptedCoprocessor peer(socket_path);
    ASSERT_TRUE(connect(peer, sim));
    ASSERT_FALSE(hash.empty());
    ASSERT_TRUE(peer.handshake(hash));
    // The device sent the build hash one byte at a time, then checked frames: its heartbeat at once
    // (the ChannelReady frames of clients that opened their channels may come first)
    const uint8_t* heartbeat = nullptr;
    std::vector<uint8_t> bytes;
    for(size_t frames = 1; frames <= 12 && !heartbeat; frames++) {
        bytes = peer.wait_bytes(hash.size() + frames * kFrameSize);
        ASSERT_GE(bytes.size(), hash.size() + frames * kFrameSize);
        const uint8_t* f = &bytes[hash.size() + (frames - 1) * kFrameSize];
        EXPECT_EQ(f[0], 11); // only meta frames: the peer declared no channel ready
        EXPECT_EQ(f[1] | (f[2] << 8), 2);
        EXPECT_EQ(f[1022] | (f[1023] << 8), sim_coprocessor_frame_check(f, 5));
        if(f[3] == 1) heartbeat = f;
    }
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + (long)hash.size()), hash);
    ASSERT_NE(heartbeat, nullptr);
    EXPECT_EQ(heartbeat[4], 0);
    EXPECT_EQ(heartbeat[1022] | (heartbeat[1023] << 8), 0x2EE5);
}

TEST_F(IntercomLink, AllButTheLastCharacterEchoedIsASyncError) {
    ScriptedCoprocessor peer(socket_path);
    ASSERT_TRUE(connect(peer, sim));
    ASSERT_TRUE(peer.handshake(hash, true));
    EXPECT_TRUE(sim.wait_for("Handshake failure, possible version mismatch"));
    EXPECT_TRUE(sim.wait_for("Failed to sync with the other side"));
    EXPECT_TRUE(sim.wait_for(kSuspended));
    // Nothing but the hash was ever sent: no frames after a failed handshake
    EXPECT_EQ(peer.received_count(), hash.size());
}

// Frames that pass the check but lie outside the protocol are logged and dropped; the link stays up
// and the next frame is received. Frames that fail the check or the size end the link as a framing
// error.
TEST_F(IntercomLink, FramesOutsideTheProtocol) {
    struct Case {
        const char* name;
        std::vector<uint8_t> frame;
        const char* line;
        bool fatal;
    } cases[] = {
        {"unknown channel", make_frame(12, {1, 2, 3, 4}), "Frame for unknown channel 12 dropped", false},
        {"channel 255", make_frame(255, {}), "Frame for unknown channel 255 dropped", false},
        {"meta size 3", make_frame(11, {1, 0, 0}), "Meta frame of size 3 dropped", false},
        {"meta size 0", make_frame(11, {}), "Meta frame of size 0 dropped", false},
        {"meta type 2", make_frame(11, {2, 0}), "Meta frame of unknown type 2 dropped", false},
        {"ready for channel 11", make_frame(11, {0, 11}), "ChannelReady for unknown channel 11 dropped", false},
        {"ready for channel 200", make_frame(11, {0, 200}), "ChannelReady for unknown channel 200 dropped", false},
        {"bad check", make_frame(10, {1, 2}, -1, false), "Corrupt frame received", true},
        {"size 1020 with its check", make_frame(10, {}, 1020), "Corrupt frame received", true},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCoprocessor peer(socket_path);
        SimProcess device;
        ASSERT_TRUE(connect(peer, device));
        ASSERT_TRUE(peer.handshake(hash));
        // Linked: the device's first heartbeat
        ASSERT_GE(peer.wait_bytes(hash.size() + kFrameSize).size(), hash.size() + kFrameSize);

        peer.send_serial(c.frame);
        EXPECT_TRUE(device.wait_for(c.line)) << device.output();
        if(c.fatal) {
            EXPECT_TRUE(device.wait_for(kSuspended));
        } else {
            // Still receiving: a frame for a channel nobody opened is warned about in turn
            peer.send_serial(make_frame(10, {9}));
            EXPECT_TRUE(device.wait_for("Receive callback is NOT set, but other side is sending data"))
                << device.output();
            EXPECT_EQ(device.count("Corrupt frame received"), 0u);
            EXPECT_EQ(device.count(kSuspended), 0u);
        }
        device.stop();
    }
}

} // namespace
