// A test's HTTP client for the device's API: curl against a host address and port, with the
// status, the response head and the body apart.
#pragma once

#include <strings.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"

namespace http_api_test {

struct Reply {
    int status = 0;
    std::string headers;
    std::string body;

    // The value of the first header `name` (compared without case), empty when absent.
    std::string header(const std::string& name) const {
        size_t pos = 0;
        while(pos < headers.size()) {
            size_t end = headers.find("\r\n", pos);
            if(end == std::string::npos) end = headers.size();
            const std::string line = headers.substr(pos, end - pos);
            const size_t colon = line.find(':');
            if(colon == name.size() && strncasecmp(line.c_str(), name.c_str(), name.size()) == 0) {
                size_t v = colon + 1;
                while(v < line.size() && line[v] == ' ') v++;
                return line.substr(v);
            }
            pos = end + 2;
        }
        return "";
    }
};

inline std::string shell_quoted(const std::string& s) {
    std::string out = "'";
    for(char c : s) {
        if(c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// What a shell command writes to its standard output.
inline std::string command_output(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[4096];
    size_t n;
    while(p && (n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    if(p) pclose(p);
    return out;
}

// curl with `args` against http://<address>:<port><path> (the path is sent as it stands).
inline Reply curl(const std::string& address, uint16_t port, const std::string& path,
                  const std::vector<std::string>& args = {}) {
    std::string head_file = quilbex_test::temp_path("http_api_head_XXXXXX");
    const int fd = mkstemp(head_file.data());
    close(fd);
    std::string cmd = "curl -s --path-as-is -D " + std::string(head_file) + " --max-time 10";
    for(const std::string& a : args) cmd += " " + shell_quoted(a);
    cmd += " " + shell_quoted("http://" + address + ":" + std::to_string(port) + path);
    Reply r;
    r.body = command_output(cmd);
    char buf[4096];
    size_t n;
    FILE* h = fopen(head_file.c_str(), "r");
    while(h && (n = fread(buf, 1, sizeof(buf), h)) > 0) r.headers.append(buf, n);
    if(h) fclose(h);
    unlink(head_file.c_str());
    if(r.headers.size() > 12) r.status = std::atoi(r.headers.substr(9, 3).c_str());
    return r;
}

// Asks for the API version (or `path`: a service's own endpoint, which answers 503 until the
// service is up) until it is answered with 200 or `limit` has passed.
inline bool wait_until_answering(const std::string& address, uint16_t port,
                                 std::chrono::milliseconds limit = std::chrono::seconds(20),
                                 const std::string& path = "/api/version") {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while(curl(address, port, path).status != 200) {
        if(std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Bytes whose values are their offsets modulo 251 (a body whose every byte tells where it belongs).
inline std::string pattern_bytes(size_t size) {
    std::string out(size, '\0');
    for(size_t i = 0; i < size; i++) out[i] = static_cast<char>(i % 251);
    return out;
}

// A temporary file holding `bytes`, for uploads; its path (the caller removes it).
inline std::string temp_file_with(const std::string& bytes) {
    std::string name = quilbex_test::temp_path("http_api_body_XXXXXX");
    const int fd = mkstemp(name.data());
    size_t done = 0;
    while(fd >= 0 && done < bytes.size()) {
        const ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
        if(w <= 0) break;
        done += static_cast<size_t>(w);
    }
    if(fd >= 0) close(fd);
    return name;
}

} // namespace http_api_test
