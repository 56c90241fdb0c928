// Tests: host ports a device under test can listen on.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <initializer_list>
#include <random>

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

/** A port offset whose `device_ports` are free on each of `addresses`, or 0. Every device port
 * plus the offset stays below the host's ephemeral range (32768 and up), so a client socket of
 * another test cannot be holding a port the device is about to listen on. */
inline uint32_t free_port_offset(std::initializer_list<const char*> addresses,
                                 std::initializer_list<uint16_t> device_ports) {
    std::random_device device;
    std::mt19937 random(device() ^ static_cast<unsigned>(getpid()));
    std::uniform_int_distribution<uint32_t> pick(10000, 24000);
    for(int attempt = 0; attempt < 200; attempt++) {
        const uint32_t offset = pick(random);
        bool ok = true;
        for(const char* address : addresses) {
            for(uint16_t port : device_ports) ok = ok && port_free(address, static_cast<uint16_t>(port + offset));
        }
        if(ok) return offset;
    }
    return 0;
}

} // namespace quilbex_test
