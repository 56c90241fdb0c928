// Test helpers for the network library: a manager polled on the test's thread until a condition
// holds (host time, bounded), and peer programs (curl, Python, openssl, dnsmasq) started on
// loopback ports and stopped at the end. Private to tests.
#pragma once

#include "mongoose.h"

#include <gtest/gtest.h>

#include <free_ports.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "temp_dir.h"

extern char** environ;

namespace mg_test {

/** Polls `mgr` until done() holds; false after `limit`. */
inline bool poll_until(mg_mgr* mgr, const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while(!done()) {
        if(std::chrono::steady_clock::now() > deadline) return false;
        mg_mgr_poll(mgr, 5);
    }
    return true;
}

/** A free TCP (and UDP) port on 127.0.0.1 below the ephemeral range, handed out once. */
inline uint16_t free_port() {
    return quilbex_test::free_peer_port("127.0.0.1");
}

/** A program started with `args`; output goes to a file read by output(). Stopped (SIGTERM, then
 * SIGKILL) when destroyed. */
class Peer {
public:
    explicit Peer(const std::vector<std::string>& args, const std::string& stdin_text = "") {
        std::string path = quilbex_test::temp_path("mg_peer_XXXXXX");
        const int fd = mkstemp(path.data());
        out_path_ = path;
        std::vector<char*> argv;
        for(const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        int in_pipe[2];
        if(pipe(in_pipe) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fd, 1);
        posix_spawn_file_actions_adddup2(&actions, fd, 2);
        posix_spawn_file_actions_addclose(&actions, in_pipe[1]);
        if(posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fd);
        close(in_pipe[0]);
        stdin_ = in_pipe[1];
        if(!stdin_text.empty()) write_stdin(stdin_text);
    }
    ~Peer() {
        stop();
        if(stdin_ >= 0) close(stdin_);
        unlink(out_path_.c_str());
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool started() const {
        return pid_ > 0;
    }
    void write_stdin(const std::string& text) {
        if(stdin_ >= 0) {
            ssize_t n = ::write(stdin_, text.data(), text.size());
            (void)n;
        }
    }
    void close_stdin() {
        if(stdin_ >= 0) close(stdin_);
        stdin_ = -1;
    }
    std::string output() const {
        std::ifstream in(out_path_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    /** Waits for the program to end by itself; its exit status or -1 after `limit`. */
    int wait(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while(pid_ > 0) {
            int status = 0;
            const pid_t r = waitpid(pid_, &status, WNOHANG);
            if(r == pid_) {
                pid_ = -1;
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if(std::chrono::steady_clock::now() > deadline) return -1;
            usleep(2000);
        }
        return status_;
    }
    /** Same while polling `mgr` (the program talks to a server of this thread). */
    int wait_polling(mg_mgr* mgr, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while(pid_ > 0) {
            int status = 0;
            const pid_t r = waitpid(pid_, &status, WNOHANG);
            if(r == pid_) {
                pid_ = -1;
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if(std::chrono::steady_clock::now() > deadline) return -1;
            mg_mgr_poll(mgr, 2);
        }
        return status_;
    }
    void stop() {
        if(pid_ <= 0) return;
        kill(pid_, SIGTERM);
        for(int i = 0; i < 500; i++) {
            if(waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            usleep(2000);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int status_ = -1;
    std::string out_path_;
};

/** Waits until `ready(fd, addr)` holds for a fresh socket of `type` on 127.0.0.1:port. */
template <typename Ready>
inline bool wait_port(int type, uint16_t port, Ready ready, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while(std::chrono::steady_clock::now() < deadline) {
        const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
        const bool done = ready(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        close(fd);
        if(done) return true;
        usleep(5000);
    }
    return false;
}

/** Waits until a TCP port on 127.0.0.1 accepts connections (the peer is up). */
inline bool wait_listening(uint16_t port, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return wait_port(
        SOCK_STREAM, port, [](int fd, sockaddr* a, socklen_t n) { return connect(fd, a, n) == 0; }, limit);
}

/** Waits until a UDP port on 127.0.0.1 is taken (a DNS server is up). */
inline bool wait_udp_bound(uint16_t port, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return wait_port(
        SOCK_DGRAM, port, [](int fd, sockaddr* a, socklen_t n) { return bind(fd, a, n) != 0; }, limit);
}

inline uint16_t port_of(const mg_addr& a) {
    return ntohs(a.port);
}

} // namespace mg_test
