// Test helper: one client connection to a running device's control socket or a TCP port, reading
// what comes as one growing text.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace panel_test {

using Clock = std::chrono::steady_clock;

class Stream {
public:
    Stream() = default;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream() {
        close();
    }

    // Connects to a unix socket, trying again while the device is still starting.
    bool connect_unix(const std::string& path, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        close();
        const auto deadline = Clock::now() + timeout;
        while(Clock::now() < deadline) {
            fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
            if(connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) return true;
            close();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // Connects to a TCP port, trying again while its listener is not up yet (the shell's starts in
    // a start-up hook, which may still run after "Startup complete").
    bool connect_tcp(const char* host, uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        close();
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        inet_pton(AF_INET, host, &address.sin_addr);
        const auto deadline = Clock::now() + timeout;
        do {
            fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if(connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) return true;
            const bool refused = errno == ECONNREFUSED;
            close();
            if(!refused) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while(Clock::now() < deadline);
        return false;
    }
    void close() {
        if(fd_ >= 0) ::close(fd_);
        fd_ = -1;
        received_.clear();
        consumed_ = 0;
        ended_ = false;
    }

    bool send_text(const std::string& text) {
        return send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }

    // Reads until `text` has come after what earlier waits took; false at the time-out or the end.
    bool wait_for(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        const auto deadline = Clock::now() + timeout;
        for(;;) {
            const size_t at = received_.find(text, consumed_);
            if(at != std::string::npos) {
                consumed_ = at + text.size();
                return true;
            }
            if(!read_some(deadline)) return false;
        }
    }

    // One command line and its answer line ("<no answer>" when none came).
    std::string ask(const std::string& line) {
        if(!send_text(line + "\n")) return "<no answer>";
        const size_t start = consumed_;
        if(!wait_for("\n")) return "<no answer>";
        return received_.substr(start, consumed_ - 1 - start);
    }

    // Several command lines in one write, so the device takes them back to back whatever the test
    // process's own scheduling; their answer lines in order ("<no answer>" for each one missing).
    std::vector<std::string> ask_together(const std::vector<std::string>& lines) {
        std::string text;
        for(const std::string& line : lines) text += line + "\n";
        std::vector<std::string> answers;
        const bool sent = send_text(text);
        for(size_t i = 0; i < lines.size(); i++) {
            const size_t start = consumed_;
            answers.push_back(sent && wait_for("\n") ? received_.substr(start, consumed_ - 1 - start) : "<no answer>");
        }
        return answers;
    }

    // True when the peer closed the connection with nothing more to read.
    bool ended(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        const auto deadline = Clock::now() + timeout;
        while(read_some(deadline)) {}
        return ended_ && consumed_ == received_.size();
    }

    const std::string& received() const {
        return received_;
    }

private:
    bool read_some(Clock::time_point deadline) {
        if(ended_) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if(left.count() <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if(poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char data[8192];
        const ssize_t n = recv(fd_, data, sizeof(data), 0);
        if(n <= 0) {
            ended_ = true;
            return false;
        }
        received_.append(data, static_cast<size_t>(n));
        return true;
    }

    int fd_ = -1;
    std::string received_;
    size_t consumed_ = 0;
    bool ended_ = false;
};

// A front frame as "frame front" answers it: 72 x 16 pixels, six hex digits (RGB) each.
struct FrontFrame {
    std::string hex;
    bool complete() const {
        return hex.size() == 72u * 16u * 6u;
    }
    uint32_t at(int x, int y) const {
        return uint32_t(std::stoul(hex.substr(size_t(y * 72 + x) * 6, 6), nullptr, 16));
    }
};

// The frame behind an "OK " answer of "frame front"; an empty one for any other answer.
inline std::string frame_hex(const std::string& answer) {
    return answer.rfind("OK ", 0) == 0 ? answer.substr(3) : std::string();
}

// Polls `command` on the control socket until its answer holds `text`; false at the time-out.
inline bool answer_becomes(Stream& control, const std::string& command, const std::string& text,
                           std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    const auto deadline = Clock::now() + timeout;
    do {
        if(control.ask(command).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while(Clock::now() < deadline);
    return false;
}

// Sends an input command (a key, the encoder, the switch). The firmware opens its input channel
// shortly after the link is up; until then such a command is refused ("input channel is not open")
// and changes nothing, so it is asked again until the time-out. Returns the last answer.
inline std::string ask_input(Stream& control, const std::string& command,
                             std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = Clock::now() + timeout;
    std::string answer;
    while((answer = control.ask(command)) == "ERR input channel is not open" && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return answer;
}

// Puts the light sensor in full daylight and waits until automatic brightness has reached the top
// (the status lights at 90 %, so the front matrix at 100 %): front frames then show colours as
// drawn. The board starts in office light, where the matrix glows dimmer than drawn.
inline bool full_daylight(Stream& control) {
    return control.ask("light 100000") == "OK" && answer_becomes(control, "lights", "brightness=90");
}

} // namespace panel_test
