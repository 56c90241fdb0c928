// The DHCP server's message handling: DISCOVER gets an OFFER, REQUEST an ACK for a free address or
// the requester's own, RELEASE frees the lease; held leases run out after their lease time.
#include "dhserv.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kFixed = 236;
constexpr size_t kOptions = kFixed + 4; // after the magic cookie
constexpr uint8_t kMagic[4] = {99, 130, 83, 99};
constexpr uint8_t kDiscover = 1;
constexpr uint8_t kOffer = 2;
constexpr uint8_t kRequest = 3;
constexpr uint8_t kAck = 5;
constexpr uint8_t kRelease = 7;

uint32_t to_host(const DhcpAddress& a) {
    return (uint32_t)a[0] << 24 | (uint32_t)a[1] << 16 | (uint32_t)a[2] << 8 | a[3];
}

DhcpAddress from_host(uint32_t v) {
    return {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v};
}

bool is_free(const DhcpServerEntry& e) {
    return std::all_of(e.mac.begin(), e.mac.end(), [](uint8_t b) { return b == 0; });
}

/** The option `code` within the bytes received: its value and length, or nullptr. */
const uint8_t* find_option(const uint8_t* data, size_t size, uint8_t code, uint8_t* length) {
    for(size_t i = kOptions; i < size;) {
        const uint8_t c = data[i];
        if(c == 255) break;
        if(c == 0) {
            i++;
            continue;
        }
        if(i + 1 >= size || i + 2 + data[i + 1] > size) break; // runs past what arrived
        if(c == code) {
            *length = data[i + 1];
            return data + i + 2;
        }
        i += 2 + data[i + 1];
    }
    return nullptr;
}

} // namespace

DhcpServer::DhcpServer(const DhcpServerConfig& config) : config_(config) {
    const uint32_t own = to_host(config.address);
    const uint32_t mask = to_host(config.netmask);
    const uint32_t broadcast = (own & mask) | ~mask;
    for(uint32_t i = 1; i <= config.max_lease_count; i++) {
        const uint32_t addr = own + i;
        if(addr >= broadcast || (addr & mask) != (own & mask)) break; // never past the subnet's end
        DhcpServerEntry e;
        e.addr = from_host(addr);
        leases_.push_back(e);
    }
}

void DhcpServer::expire(uint64_t now_ms) {
    for(auto& e : leases_) {
        if(!is_free(e) && now_ms >= e.expires_ms) e.mac = {};
    }
}

std::optional<std::vector<uint8_t>> DhcpServer::handle(const uint8_t* data, size_t size, uint64_t now_ms) {
    if(size < kOptions || data[0] != 1 || std::memcmp(data + kFixed, kMagic, 4) != 0) return std::nullopt;
    size = std::min(size, kDhcpMessageSize);
    expire(now_ms);
    uint8_t len = 0;
    const uint8_t* type = find_option(data, size, 53, &len);
    if(!type || len != 1) return std::nullopt;
    std::array<uint8_t, 6> mac;
    std::memcpy(mac.data(), data + 28, 6);
    auto own = std::find_if(leases_.begin(), leases_.end(), [&](const auto& e) { return e.mac == mac; });
    switch(*type) {
    case kDiscover: {
        auto lease = own != leases_.end() ? own : std::find_if(leases_.begin(), leases_.end(), is_free);
        if(lease == leases_.end()) return std::nullopt;
        return answer(data, size, kOffer, *lease); // an offer does not reserve its lease
    }
    case kRequest: {
        const uint8_t* wanted = find_option(data, size, 50, &len);
        if(!wanted || len != 4) return std::nullopt;
        DhcpAddress addr;
        std::memcpy(addr.data(), wanted, 4);
        auto lease = std::find_if(leases_.begin(), leases_.end(), [&](const auto& e) { return e.addr == addr; });
        // Held by another client: no answer, and the requester keeps the lease it has
        if(lease == leases_.end() || (!is_free(*lease) && lease->mac != mac)) return std::nullopt;
        if(own != leases_.end() && own != lease) own->mac = {};
        lease->mac = mac;
        lease->expires_ms = now_ms + (uint64_t)lease->lease_time_s * 1000;
        return answer(data, size, kAck, *lease);
    }
    case kRelease:
        if(own != leases_.end()) own->mac = {};
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

std::vector<uint8_t> DhcpServer::answer(const uint8_t* request, size_t size, uint8_t type,
                                        const DhcpServerEntry& lease) const {
    std::vector<uint8_t> out(kDhcpMessageSize, 0);
    std::memcpy(out.data(), request, std::min(size, kFixed));
    out[0] = 2;
    out[8] = out[9] = 0; // secs
    out[10] = out[11] = 0; // flags
    std::memcpy(&out[16], lease.addr.data(), 4);
    std::memcpy(&out[kFixed], kMagic, 4);
    size_t i = kOptions;
    auto option = [&](uint8_t code, const uint8_t* value, size_t length) {
        out[i++] = code;
        out[i++] = (uint8_t)length;
        std::memcpy(&out[i], value, length);
        i += length;
    };
    const uint8_t t = type;
    option(53, &t, 1);
    option(54, config_.address.data(), 4);
    const uint8_t lease_time[4] = {(uint8_t)(lease.lease_time_s >> 24), (uint8_t)(lease.lease_time_s >> 16),
                                   (uint8_t)(lease.lease_time_s >> 8), (uint8_t)lease.lease_time_s};
    option(51, lease_time, 4);
    option(1, config_.netmask.data(), 4);
    if(to_host(config_.router) != 0) option(3, config_.router.data(), 4);
    const size_t domain = std::min<size_t>(std::strlen(config_.domain), 64);
    option(15, reinterpret_cast<const uint8_t*>(config_.domain), domain);
    if(to_host(config_.dns) != 0) option(6, config_.dns.data(), 4);
    out[i] = 255;
    return out;
}
