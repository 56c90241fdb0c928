// Tests: host ports a device under test can listen on.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <random>
#include <string>

namespace quilbex_test {

/** True when `port` can be bound on `address` now. */
inline bool port_free(const char* address, uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if(fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    inet_pton(AF_INET, address, &addr.sin_addr);
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    close(fd);
    return ok;
}

/** Offsets are multiples of this step: no two ports a device listens on (23, 67, 80, 443, 1883,
 * 5001, 5353, 8080) differ by a multiple of 17, so the ports of two devices with different offsets
 * never meet. */
constexpr uint32_t kPortOffsetStep = 17;

/** Takes `name` for this process's life: a socket bound to it in the abstract namespace, which the
 * system lets go when the process ends (no file is left). False while this or another process
 * holds it. */
inline bool claim_for_process(const std::string& name) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if(fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string full = "quilbex-test-" + name;
    if(full.size() + 1 > sizeof(addr.sun_path)) {
        close(fd);
        return false;
    }
    std::memcpy(addr.sun_path + 1, full.data(), full.size()); // sun_path[0] stays 0: abstract
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + full.size());
    if(bind(fd, reinterpret_cast<sockaddr*>(&addr), size) != 0) {
        close(fd);
        return false;
    }
    return true; // the socket stays open: the name is held until the process ends
}

/** A port of `address` in 20000..31999, free now and handed to no other test process (nor again
 * to this one), or 0: for a peer a test starts, which may take a moment to listen. */
inline uint16_t free_peer_port(const char* address) {
    std::random_device device;
    std::mt19937 random(device() ^ static_cast<unsigned>(getpid()));
    std::uniform_int_distribution<uint32_t> pick(20000, 31999);
    for(int attempt = 0; attempt < 2000; attempt++) {
        const auto port = static_cast<uint16_t>(pick(random));
        if(port_free(address, port) && claim_for_process("port-" + std::to_string(port))) return port;
    }
    return 0;
}

/** A port offset whose `device_ports` are free on each of `addresses`, or 0. Every device port
 * plus the offset stays below the host's ephemeral range (32768 and up), so a client socket of
 * another test cannot be holding a port the device is about to listen on. Test processes running
 * side by side get different offsets (each claims its own), and a device's ports are checked free
 * of other programs when its offset is picked. */
inline uint32_t free_port_offset(std::initializer_list<const char*> addresses,
                                 std::initializer_list<uint16_t> device_ports) {
    std::random_device device;
    std::mt19937 random(device() ^ static_cast<unsigned>(getpid()));
    std::uniform_int_distribution<uint32_t> pick(10000 / kPortOffsetStep + 1, 24000 / kPortOffsetStep);
    for(int attempt = 0; attempt < 400; attempt++) {
        const uint32_t offset = pick(random) * kPortOffsetStep;
        bool ok = true;
        for(const char* address : addresses) {
            for(uint16_t port : device_ports) ok = ok && port_free(address, static_cast<uint16_t>(port + offset));
        }
        if(ok && claim_for_process("port-offset-" + std::to_string(offset))) return offset;
    }
    return 0;
}

} // namespace quilbex_test
