// The DHCP server of the USB interface: hands the host on the other end of the cable an address from
// a small pool behind the device's own. The message handling is independent of the sockets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

/** IPv4 addresses in network order (first byte first). */
using DhcpAddress = std::array<uint8_t, 4>;

struct DhcpServerConfig {
    DhcpAddress address{10, 0, 4, 20}; // the interface's
    DhcpAddress netmask{255, 255, 255, 0};
    DhcpAddress router{}; // 0.0.0.0: none
    uint16_t port = 67;
    DhcpAddress dns{}; // 0.0.0.0: none
    const char* domain = "usb";
    uint8_t max_lease_count = 3;
};

struct DhcpServerEntry {
    std::array<uint8_t, 6> mac{}; // all zero: free
    DhcpAddress addr{};
    uint32_t lease_time_s = 86400;
    uint64_t expires_ms = 0; // when a held lease runs out
};

constexpr size_t kDhcpMessageSize = 516; // 240 fixed bytes and 276 of options

class DhcpServer {
public:
    /** The leases: the addresses after the interface's, as many as fit before the subnet's
     * broadcast address (at most max_lease_count). */
    explicit DhcpServer(const DhcpServerConfig& config);

    /** One received message (only its `size` bytes are read); the answer, if any. */
    std::optional<std::vector<uint8_t>> handle(const uint8_t* data, size_t size, uint64_t now_ms);

    const std::vector<DhcpServerEntry>& leases() const {
        return leases_;
    }

private:
    void expire(uint64_t now_ms);
    std::vector<uint8_t> answer(const uint8_t* request, size_t size, uint8_t type, const DhcpServerEntry& lease) const;

    DhcpServerConfig config_;
    std::vector<DhcpServerEntry> leases_;
};

/** Starts the server on the USB interface (an earlier one is stopped first); false when it cannot
 * listen. */
bool dhserv_init(const DhcpServerConfig& config);
/** Stops the server and forgets the leases. */
void dhserv_deinit();
