// Test support of the Kermit sender: a file in memory and a line, and Debian's gkermit receiving
// in binary mode on a pseudo-terminal in a folder of its own.
#pragma once

#include "kermit.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace kermit_test {

struct Source {
    std::vector<uint8_t> data;
    size_t at = 0;
    std::vector<uint8_t> sent; // everything written to the line
    int fd = -1; // the line, when a real receiver is on it
};

inline size_t read_source(void* context, uint8_t* buffer, size_t size) {
    auto* s = static_cast<Source*>(context);
    const size_t n = std::min(size, s->data.size() - s->at);
    if(n > 0) std::memcpy(buffer, s->data.data() + s->at, n); // an empty image has no data pointer
    s->at += n;
    return n;
}

inline size_t send_line(void* context, const uint8_t* data, size_t size) {
    auto* s = static_cast<Source*>(context);
    s->sent.insert(s->sent.end(), data, data + size);
    if(s->fd < 0) return size;
    size_t done = 0;
    while(done < size) {
        const ssize_t n = write(s->fd, data + done, size - done);
        if(n <= 0) return done;
        done += static_cast<size_t>(n);
    }
    return done;
}

inline const KermitIo kIo = {read_source, send_line};

// gkermit receiving in binary mode on a pseudo-terminal in a folder of its own.
class GkermitReceiver {
public:
    bool start(const std::string& dir) {
        termios raw{};
        cfmakeraw(&raw);
        if(openpty(&master_, &slave_, nullptr, &raw, nullptr) != 0) return false;
        pid_ = fork();
        if(pid_ == 0) {
            setsid();
            dup2(slave_, 0);
            dup2(slave_, 1);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            close(master_);
            if(chdir(dir.c_str()) != 0) _exit(126);
            execlp("gkermit", "gkermit", "-r", "-i", "-q", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(slave_);
        return pid_ > 0;
    }
    int fd() const {
        return master_;
    }
    int wait() {
        int status = 0;
        for(int i = 0; i < 500; i++) {
            if(waitpid(pid_, &status, WNOHANG) == pid_) return status;
            usleep(10000);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        return -1;
    }
    ~GkermitReceiver() {
        if(master_ >= 0) close(master_);
    }

private:
    int master_ = -1;
    int slave_ = -1;
    pid_t pid_ = -1;
};

/** Sends s.data to gkermit started in dir; true when the transfer ended Done. */
inline bool send_to_gkermit(Source& s, const std::string& dir) {
    GkermitReceiver receiver;
    if(!receiver.start(dir)) return false;
    s.fd = receiver.fd();
    Kermit* k = kermit_alloc(&kIo, &s);
    bool ok = kermit_start(k, 2);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while(ok && !kermit_is_done(k) && std::chrono::steady_clock::now() < deadline) {
        pollfd p = {receiver.fd(), POLLIN, 0};
        if(poll(&p, 1, 100) <= 0) continue;
        uint8_t buf[512];
        const ssize_t n = read(receiver.fd(), buf, sizeof(buf));
        if(n <= 0) break;
        for(ssize_t i = 0; i < n && ok; i++) ok = kermit_feed_byte(k, buf[i]);
    }
    ok = ok && kermit_is_done(k);
    kermit_free(k);
    receiver.wait();
    s.fd = -1;
    return ok;
}

/** The file gkermit wrote (it may lower the name's case). */
inline std::string received_file(const std::string& dir) {
    for(const char* name : {"/FIRMWA.RPS", "/firmwa.rps"}) {
        std::ifstream in(dir + name, std::ios::binary);
        if(in) return std::string(std::istreambuf_iterator<char>(in), {});
    }
    return {};
}

} // namespace kermit_test
