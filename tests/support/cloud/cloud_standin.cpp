// Runs the cloud stand-in as a child process and talks to its control port.
#include "cloud_standin.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace quilbex_test {

CloudStandin::~CloudStandin() {
    stop();
}

bool CloudStandin::start(const std::string& device_ca, const std::string& dir) {
    // On a false return after the fork, the child and the descriptors already stored in members
    // stay until stop() or the destructor releases them.
    log_ = dir + "/standin.log";
    const std::string work = dir + "/cloud";
    int out[2];
    if(pipe2(out, O_CLOEXEC) != 0) return false; // the devices the test starts later do not inherit it
    pid_ = fork();
    if(pid_ < 0) return false;
    if(pid_ == 0) {
        // The child leads its own process group, so stop() can kill it together with the processes
        // it started in that group.
        setpgid(0, 0);
        // The copy made by dup2 does not carry close-on-exec, so standard output survives execl
        // while both pipe ends are closed.
        dup2(out[1], 1);
        const int err = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if(err >= 0) dup2(err, 2);
        close(out[0]);
        close(out[1]);
        execl("/usr/bin/python3", "python3", CLOUD_STANDIN_TOOL, "--host", kHost, "--device-ca", device_ca.c_str(),
              "--plugin", CLOUD_BROKER_PLUGIN, "--dir", work.c_str(), "--no-prompt", static_cast<char*>(nullptr));
        // _exit skips the exit handlers and stdio buffers copied from the test process. The parent
        // then reads end of file and gives up at once instead of waiting out the 30 seconds.
        _exit(127);
    }
    // While the parent held this write end, a dead child would never show as end of file on the
    // pipe.
    close(out[1]);
    // The first line tells the ports
    std::string line;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while(line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
        pollfd p{out[0], POLLIN, 0};
        // Waiting in slices of 200 ms lets the loop check its deadline even when nothing is
        // printed.
        if(poll(&p, 1, 200) <= 0) continue;
        char buf[512];
        const ssize_t n = read(out[0], buf, sizeof(buf));
        if(n <= 0) break;
        line.append(buf, static_cast<size_t>(n));
    }
    // The read end stays open while the stand-in runs: it may print more (a closed pipe would end it)
    out_fd_ = out[0];
    std::smatch m;
    // For example, "READY tls=5001 plain=5002 control=5003 ca=/d/ca.pem" gives TLS port 5001,
    // control port 5003 and that CA path; the plain port is matched but not kept.
    if(!std::regex_search(line, m, std::regex("READY tls=(\\d+) plain=(\\d+) control=(\\d+) ca=(\\S+)"))) return false;
    tls_port_ = std::stoi(m[1]);
    const int control_port = std::stoi(m[3]);
    ca_path_ = m[4];
    control_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(control_port));
    inet_pton(AF_INET, kHost, &a.sin_addr);
    return connect(control_fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
}

void CloudStandin::stop() {
    if(control_fd_ >= 0) close(control_fd_);
    control_fd_ = -1;
    if(out_fd_ >= 0) close(out_fd_);
    out_fd_ = -1;
    // The check matters beyond a repeated stop(): kill with -1 would signal every process the user
    // may signal.
    if(pid_ > 0) {
        kill(pid_, SIGTERM);
        for(int i = 0; i < 50; i++) {
            if(waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if(pid_ > 0) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }
}

// Replies are matched to commands by order alone, over the one connection that start() opened. The
// timeout covers the wait for the reply and begins once the whole line is sent.
std::string CloudStandin::command(const std::string& line, std::chrono::seconds timeout) {
    if(control_fd_ < 0) return "";
    const std::string out = line + "\n";
    size_t sent = 0;
    while(sent < out.size()) {
        // send may take only part of the line, hence the loop. MSG_NOSIGNAL turns a closed
        // connection into an error return instead of a SIGPIPE that would end the test.
        const ssize_t n = ::send(control_fd_, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if(n < 0 && errno == EINTR) continue; // a child's end (the device's) may interrupt the call
        if(n <= 0) return "";
        sent += static_cast<size_t>(n);
    }
    const auto until = std::chrono::steady_clock::now() + timeout;
    while(pending_.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
        pollfd p{control_fd_, POLLIN, 0};
        if(poll(&p, 1, 200) <= 0) continue;
        char buf[65536];
        const ssize_t n = read(control_fd_, buf, sizeof(buf));
        if(n < 0 && errno == EINTR) continue;
        if(n <= 0) return "";
        pending_.append(buf, static_cast<size_t>(n));
    }
    const size_t nl = pending_.find('\n');
    if(nl == std::string::npos) return "";
    std::string reply = pending_.substr(0, nl);
    // Bytes after the newline stay for the next call: "a\nb" returns "a" and keeps "b".
    pending_.erase(0, nl + 1);
    return reply;
}

std::string CloudStandin::ca_pem() const {
    std::ifstream in(ca_path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Text that does not parse gives "" like a missing member. Other values come back as compact JSON,
// so true gives "true" and a nested object its own text.
std::string CloudStandin::field(const std::string& json, const char* name) {
    cJSON* root = cJSON_Parse(json.c_str());
    std::string out;
    if(const cJSON* item = root ? cJSON_GetObjectItemCaseSensitive(root, name) : nullptr) {
        if(cJSON_IsString(item)) {
            out = item->valuestring;
        } else if(char* text = cJSON_PrintUnformatted(item)) {
            out = text;
            cJSON_free(text);
        }
    }
    cJSON_Delete(root);
    return out;
}

namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string CloudStandin::base64(const std::string& bytes) {
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for(unsigned char c : bytes) {
        // Old bits are never cleared; the mask with 63 hides them. "M" (77) yields 77 >> 2 = 19,
        // "T", and leaves 2 bits.
        acc = (acc << 8) | c;
        bits += 8;
        while(bits >= 6) {
            bits -= 6;
            out += kAlphabet[(acc >> bits) & 63];
        }
    }
    // Fills the leftover bits with zeros on the right: for "M", (77 << 4) & 63 = 16, "Q", and
    // padding makes it "TQ==".
    if(bits > 0) out += kAlphabet[(acc << (6 - bits)) & 63];
    while(out.size() % 4) out += '=';
    return out;
}

std::string CloudStandin::payload(const std::string& json) {
    const std::string text = field(json, "payload");
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for(char c : text) {
        const char* p = strchr(kAlphabet, c);
        // strchr also finds the terminating zero of the alphabet, which the last test rejects.
        // Padding and foreign characters are skipped.
        if(c == '=' || !p || !*p) continue;
        acc = (acc << 6) | static_cast<uint32_t>(p - kAlphabet);
        bits += 6;
        // "TQ==" collects 12 bits, 19 * 64 + 16 = 1232, and 1232 >> 4 = 77 gives back "M"; the 4
        // filler bits are dropped.
        if(bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return out;
}

} // namespace quilbex_test
