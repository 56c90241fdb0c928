// A test's HTTP client for the device's API: curl against a host address and port, with the
// status, the response head and the body apart.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace http_api_test {

struct Reply {
    int status = 0;
    std::string headers;
    std::string body;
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

// curl with `args` against http://<address>:<port><path> (the path is sent as it stands).
inline Reply curl(const std::string& address, uint16_t port, const std::string& path,
                  const std::vector<std::string>& args = {}) {
    char head_file[] = "/tmp/http_api_head_XXXXXX";
    const int fd = mkstemp(head_file);
    close(fd);
    std::string cmd = "curl -s --path-as-is -D " + std::string(head_file) + " --max-time 10";
    for(const std::string& a : args) cmd += " " + shell_quoted(a);
    cmd += " " + shell_quoted("http://" + address + ":" + std::to_string(port) + path);
    Reply r;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[4096];
    size_t n;
    while(p && (n = fread(buf, 1, sizeof(buf), p)) > 0) r.body.append(buf, n);
    if(p) pclose(p);
    FILE* h = fopen(head_file, "r");
    while(h && (n = fread(buf, 1, sizeof(buf), h)) > 0) r.headers.append(buf, n);
    if(h) fclose(h);
    unlink(head_file);
    if(r.headers.size() > 12) r.status = std::atoi(r.headers.substr(9, 3).c_str());
    return r;
}

} // namespace http_api_test
