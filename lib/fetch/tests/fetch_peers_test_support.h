// Real peers for the HTTP client's tests, all on 127.0.3.1 (127.0.0.1 is the device's own
// loopback): a test CA and a server certificate made here with openssl, Debian's nginx serving a
// folder over plain HTTP, TLS with the test CA's certificate and TLS with a certificate nobody
// issued, and Python's http.server playing odd servers (odd_http_server.py). Private to tests.
#pragma once

#include <mongoose_test_support.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#ifndef FETCH_TEST_ODD_SERVER
#error "FETCH_TEST_ODD_SERVER names the odd server script"
#endif

namespace fetch_test {

constexpr const char* kPeerAddress = "127.0.3.1";

/** A free TCP port on the peer address, handed out once. */
inline uint16_t free_peer_port() {
    return quilbex_test::free_peer_port(kPeerAddress);
}

/** Waits until the peer address accepts connections on the port. */
inline bool wait_peer_listening(uint16_t port, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while(std::chrono::steady_clock::now() < deadline) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        inet_pton(AF_INET, kPeerAddress, &addr.sin_addr);
        const bool done = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
        close(fd);
        if(done) return true;
        usleep(10000);
    }
    return false;
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

/** Bytes 0, 7, 14, ... (mod 256): the same pattern the odd server's /size/N sends. */
inline std::string pattern(size_t n) {
    std::string s(n, '\0');
    for(size_t i = 0; i < n; i++) s[i] = static_cast<char>((i * 7) & 0xFF);
    return s;
}

class Peers {
public:
    /** Makes the certificates and the served folder, starts nginx and the odd server. */
    bool start(const std::string& dir) {
        dir_ = dir;
        namespace fs = std::filesystem;
        fs::create_directories(dir_ + "/www");
        // nginx's worker runs as another user: it must be able to walk to the files
        for(fs::path p = dir_; p.has_relative_path() && p != p.parent_path(); p = p.parent_path()) {
            if(p == "/tmp") break;
            std::error_code ignored;
            fs::permissions(
                p, fs::perms::others_read | fs::perms::others_exec | fs::perms::group_read | fs::perms::group_exec,
                fs::perm_options::add, ignored);
        }
        write_file(dir_ + "/www/hello.txt", "hello from nginx\n");
        write_file(dir_ + "/www/1500.bin", pattern(1500));
        write_file(dir_ + "/www/10000.bin", pattern(10000));
        if(!openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                     dir_ + "/ca.key", "-out", dir_ + "/ca.pem", "-subj", "/CN=Fetch Test CA", "-days", "2"}) ||
           !openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                     dir_ + "/server.key", "-out", dir_ + "/server.csr", "-subj", std::string("/CN=") + kPeerAddress}))
            return false;
        write_file(dir_ + "/san.ext", std::string("subjectAltName=IP:") + kPeerAddress + "\n");
        if(!openssl({"x509", "-req", "-in", dir_ + "/server.csr", "-CA", dir_ + "/ca.pem", "-CAkey", dir_ + "/ca.key",
                     "-CAcreateserial", "-out", dir_ + "/server.pem", "-days", "2", "-extfile", dir_ + "/san.ext"}) ||
           !openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                     dir_ + "/stranger.key", "-out", dir_ + "/stranger.pem", "-subj", std::string("/CN=") + kPeerAddress,
                     "-addext", std::string("subjectAltName=IP:") + kPeerAddress, "-days", "2"}))
            return false;
        http_port = free_peer_port();
        https_port = free_peer_port();
        stranger_port = free_peer_port();
        odd_port = free_peer_port();
        const std::string www = dir_ + "/www";
        nginx_ =
            start_nginx("nginx", "  server { listen " + std::string(kPeerAddress) + ":" + std::to_string(http_port) +
                                     "; root " + www + "; }\n" + tls_server(https_port, "server", "root " + www + ";") +
                                     tls_server(stranger_port, "stranger", "root " + www + ";"));
        odd_ = std::make_unique<mg_test::Peer>(
            std::vector<std::string>{"/usr/bin/python3", FETCH_TEST_ODD_SERVER,
                                     std::string(kPeerAddress) + ":" + std::to_string(odd_port), odd_log()});
        return wait_peer_listening(http_port) && wait_peer_listening(https_port) &&
               wait_peer_listening(stranger_port) && wait_peer_listening(odd_port);
    }

    /** A second nginx over TLS with the server certificate that refuses a request without a client
     * certificate chaining to root_pem and answers every other one with "<verify result> <subject>"
     * of the client's certificate. */
    bool start_client_verify(const std::string& root_pem) {
        client_verify_port = free_peer_port();
        verify_nginx_ =
            start_nginx("nginx-verify",
                        tls_server(client_verify_port, "server",
                                   "ssl_verify_client on; ssl_verify_depth 4; ssl_client_certificate " + root_pem +
                                       ";\n    location / { default_type text/plain; return 200 \"$ssl_client_verify "
                                       "$ssl_client_s_dn\\n\"; }"));
        return wait_peer_listening(client_verify_port);
    }

    /** openssl s_server with TLS 1.3 only and the server certificate, asking for a client
     * certificate that chains to root_pem; answers every request with its status page. */
    bool start_s_server(const std::string& root_pem) {
        s_server_port = free_peer_port();
        s_server_ = std::make_unique<mg_test::Peer>(std::vector<std::string>{
            "openssl", "s_server", "-accept", std::string(kPeerAddress) + ":" + std::to_string(s_server_port), "-tls1_3",
            "-cert", dir_ + "/server.pem", "-key", dir_ + "/server.key", "-Verify", "3", "-CAfile", root_pem, "-www"});
        return wait_peer_listening(s_server_port);
    }
    std::string s_server_output() const {
        return s_server_ ? s_server_->output() : "";
    }

    std::string url(uint16_t port, const std::string& path, bool tls = false) const {
        return std::string(tls ? "https://" : "http://") + kPeerAddress + ":" + std::to_string(port) + path;
    }
    const std::string& dir() const {
        return dir_;
    }
    std::string ca_pem() const {
        return read_file(dir_ + "/ca.pem");
    }
    std::string odd_log() const {
        return dir_ + "/odd.log";
    }
    /** Every request head the odd server received so far. */
    std::string odd_requests() const {
        return read_file(odd_log());
    }

    uint16_t http_port = 0;
    uint16_t https_port = 0;
    uint16_t stranger_port = 0;
    uint16_t odd_port = 0;
    uint16_t s_server_port = 0;
    uint16_t client_verify_port = 0;

private:
    /** A TLS server block on the port with the named certificate (made in start). */
    std::string tls_server(uint16_t port, const std::string& cert, const std::string& body) const {
        return "  server { listen " + std::string(kPeerAddress) + ":" + std::to_string(port) + " ssl; " + body +
               "\n    ssl_certificate " + dir_ + "/" + cert + ".pem; ssl_certificate_key " + dir_ + "/" + cert +
               ".key;\n    ssl_protocols TLSv1.2 TLSv1.3;\n  }\n";
    }
    /** Writes <name>.conf with the server blocks and starts nginx with it (one worker, no daemon). */
    std::unique_ptr<mg_test::Peer> start_nginx(const std::string& name, const std::string& servers) const {
        const std::string conf = dir_ + "/" + name + ".conf";
        const std::string log = dir_ + "/" + name + "-error.log";
        std::ofstream(conf) << "worker_processes 1;\ndaemon off;\nerror_log " << log << ";\npid " << dir_ << "/" << name
                            << ".pid;\nevents { worker_connections 256; }\nhttp {\n  access_log off;\n"
                            << "  client_body_temp_path " << dir_ << "; proxy_temp_path " << dir_
                            << "; fastcgi_temp_path " << dir_ << "; uwsgi_temp_path " << dir_ << "; scgi_temp_path "
                            << dir_ << ";\n  default_type application/octet-stream;\n"
                            << servers << "}\n";
        return std::make_unique<mg_test::Peer>(std::vector<std::string>{"nginx", "-c", conf, "-p", dir_, "-e", log});
    }
    static bool openssl(std::vector<std::string> args) {
        args.insert(args.begin(), "openssl");
        mg_test::Peer p(args);
        return p.wait() == 0;
    }
    std::string dir_;
    std::unique_ptr<mg_test::Peer> nginx_;
    std::unique_ptr<mg_test::Peer> odd_;
    std::unique_ptr<mg_test::Peer> s_server_;
    std::unique_ptr<mg_test::Peer> verify_nginx_;
};

} // namespace fetch_test
