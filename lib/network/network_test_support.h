// Test helpers for code behind the network core: free host ports, and a raw byte-stream client of a
// device port as a terminal or script on the host would be. Private to tests; needs only POSIX.
#pragma once

#include <gtest/gtest.h>

#include <free_ports.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

namespace network_test {

inline sockaddr_in ipv4(const std::string& address, uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
    return addr;
}

using quilbex_test::free_port_offset;

/** "address:port" of a socket's own end. */
inline std::string local_end(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof(addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &addr.sin_addr, text, sizeof(text));
    return std::string(text) + ":" + std::to_string(ntohs(addr.sin_port));
}

/** A blocking TCP client connected to address:port, or -1; from the host address `source` when
 * one is given (any loopback address serves as a client's own). */
inline int connect_to(const std::string& address, uint16_t port, int* error = nullptr, const std::string& source = "") {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = ipv4(address, port);
    sockaddr_in from = ipv4(source, 0);
    if((!source.empty() && bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof(from)) != 0) ||
       connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        if(error) *error = errno;
        close(fd);
        return -1;
    }
    return fd;
}

/** The text with the dots of an address escaped for a regular expression. */
inline std::string regex_escaped(const std::string& text) {
    std::string out;
    for(char c : text) {
        if(c == '.') out += '\\';
        out += c;
    }
    return out;
}

/** A raw byte-stream client (no Telnet). Reads wait in host time with a bound. */
class RawClient {
public:
    RawClient(const std::string& address, uint16_t port, const std::string& source = "") {
        fd_ = connect_to(address, port, &connect_errno_, source);
    }
    ~RawClient() {
        close();
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const {
        return fd_ >= 0;
    }
    int connect_errno() const {
        return connect_errno_;
    }
    std::string local_end() const {
        return network_test::local_end(fd_);
    }
    void close() {
        if(fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    void send(const std::string& bytes) {
        size_t sent = 0;
        while(sent < bytes.size()) {
            ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            ASSERT_GT(n, 0) << strerror(errno);
            sent += static_cast<size_t>(n);
        }
    }
    /** Reads until the text received since the last read ends with `end` (or the time-out, or the
     * device closes); returns that text. */
    std::string read_until(const std::string& end, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while(!ends_with(pending_, end) && read_some(deadline)) {}
        std::string text;
        text.swap(pending_);
        return text;
    }
    /** Types a command line; returns what followed its echo up to and including `prompt`. */
    std::string run(const std::string& line, const std::string& prompt) {
        send(line + "\r");
        std::string text = read_until(prompt);
        EXPECT_EQ(text.rfind(line + "\r\n", 0), 0U) << text;
        return text.substr(std::min(text.size(), line.size() + 2));
    }
    /** Waits until the device closes the connection and returns what came before; `closed` tells
     * whether the close (orderly or reset) came within the time-out. */
    std::string read_to_close(bool* closed, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while(read_some(deadline)) {}
        *closed = closed_;
        std::string text;
        text.swap(pending_);
        return text;
    }
    bool reset_by_peer() const {
        return reset_;
    }

private:
    static bool ends_with(const std::string& text, const std::string& end) {
        return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
    }
    bool read_some(std::chrono::steady_clock::time_point deadline) {
        if(closed_ || fd_ < 0) return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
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

} // namespace network_test
