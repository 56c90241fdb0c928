// Wi-Fi service: the request gate, the transitions, texts and the DHCP client's messages.
#include "wifi_internal.h"

#include <core/check.h>

#include <cstdio>
#include <cstring>
#include <string>

// Answers from the state alone and changes nothing. A Connect during Connecting, Reconnecting or
// Disconnecting gets AlreadyConnected, since only Disconnected lets one in; a Disconnect during
// Connecting gets Ok, which is how a join under way can be cut short.
WifiStatus wifi_state_check_request_type(WifiState state, WifiRequestType type) {
    switch(type) {
    case WifiRequestTypeInit:
        return state == WifiStateUnknown ? WifiStatusOk : WifiStatusError;
    case WifiRequestTypeScan:
        return state == WifiStateDisconnected ? WifiStatusOk : WifiStatusScanNotPossible;
    case WifiRequestTypeConnect:
        // Before the co-processor is initialised nothing is connected: that is an error
        if(state == WifiStateUnknown) return WifiStatusError;
        return state == WifiStateDisconnected ? WifiStatusOk : WifiStatusAlreadyConnected;
    case WifiRequestTypeDisconnect:
        return state == WifiStateConnected || state == WifiStateConnecting || state == WifiStateReconnecting
                   ? WifiStatusOk
                   : WifiStatusAlreadyDisconnected;
    case WifiRequestTypeBackendInfo:
        return state == WifiStateConnected || state == WifiStateReconnecting ? WifiStatusOk : WifiStatusError;
    case WifiRequestTypeForget:
        return state == WifiStateDisconnected ? WifiStatusOk : WifiStatusError;
    case WifiRequestTypeDeinit:
        return state != WifiStateUnknown ? WifiStatusOk : WifiStatusError;
    }
    return WifiStatusError;
}

// Connecting and Reconnecting may end in Connected, Disconnected or Disconnecting. Connected
// cannot drop straight to Disconnected: it passes through Disconnecting or Reconnecting. Staying
// in the same state is refused too.
bool wifi_state_transition_allowed(WifiState from, WifiState to) {
    // Has to come first, or the next line would accept an out-of-range "from" whenever "to" is
    // Unknown.
    if(from >= WifiStateMax || to >= WifiStateMax) return false;
    if(to == WifiStateUnknown) return from != WifiStateUnknown;
    switch(from) {
    case WifiStateUnknown:
        return to == WifiStateDisconnected;
    case WifiStateDisconnected:
        return to == WifiStateConnecting;
    case WifiStateConnecting:
        return to == WifiStateConnected || to == WifiStateDisconnected || to == WifiStateDisconnecting;
    case WifiStateConnected:
        return to == WifiStateDisconnecting || to == WifiStateReconnecting;
    case WifiStateDisconnecting:
        return to == WifiStateDisconnected;
    case WifiStateReconnecting:
        return to == WifiStateConnected || to == WifiStateDisconnected || to == WifiStateDisconnecting;
    default:
        return false;
    }
}

const char* wifi_state_transition_error(WifiState from, WifiState to) {
    // Indexed by the state's number, so the order must follow the WifiState values.
    static const char* const kFrom[] = {
        "Invalid transition from WifiStateUnknown",       "Invalid transition from WifiStateDisconnected",
        "Invalid transition from WifiStateConnected",     "Invalid transition from WifiStateConnecting",
        "Invalid transition from WifiStateDisconnecting", "Invalid transition from WifiStateReconnecting",
    };
    if(from >= WifiStateMax || to >= WifiStateMax) return "Invalid WifiState value";
    if(from == WifiStateUnknown && to == WifiStateUnknown) return "Invalid transition to WifiStateUnknown";
    return kFrom[from];
}

bool wifi_parse_ipv4(const char* text, WifiIpv4* out) {
    unsigned v[4];
    char tail;
    if(!text || sscanf(text, "%u.%u.%u.%u%c", &v[0], &v[1], &v[2], &v[3], &tail) != 4) return false;
    for(int i = 0; i < 4; i++) {
        if(v[i] > 255) return false;
        out->bytes[i] = (uint8_t)v[i];
    }
    return true;
}

extern "C" void wifi_format_ipv4(const uint8_t bytes[4], char* out, size_t size) {
    orvo_check(bytes && out);
    if(size) snprintf(out, size, "%hhu.%hhu.%hhu.%hhu", bytes[0], bytes[1], bytes[2], bytes[3]);
}

extern "C" void wifi_format_ipv6(const uint16_t words[8], char* out, size_t size) {
    orvo_check(words && out);
    if(size == 0) return;
    uint16_t w[8];
    for(int i = 0; i < 8; i++) {
        const auto* b = reinterpret_cast<const uint8_t*>(&words[i]);
        w[i] = (uint16_t)(b[0] << 8 | b[1]); // network order
    }
    int best = -1, best_len = 0;
    for(int i = 0; i < 8;) {
        if(w[i] != 0) {
            i++;
            continue;
        }
        int j = i;
        while(j < 8 && w[j] == 0) j++;
        if(j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j;
    }
    // A single zero word is not shortened; it is printed as "0" like any other word.
    if(best_len < 2) best = -1;
    char text[48];
    size_t n = 0;
    for(int i = 0; i < 8; i++) {
        if(i == best) {
            n += (size_t)snprintf(text + n, sizeof(text) - n, "::");
            // Leaves i on the last word of the run, and the loop's own step moves past it. For
            // fe80:0:0:0:1:2:3:4, best is 1 and best_len 3, so i becomes 3, then 4, where no
            // further colon is added: fe80::1:2:3:4.
            i += best_len - 1;
            continue;
        }
        if(i > 0 && !(best >= 0 && i == best + best_len)) n += (size_t)snprintf(text + n, sizeof(text) - n, ":");
        n += (size_t)snprintf(text + n, sizeof(text) - n, "%hx", w[i]);
    }
    snprintf(out, size, "%s", text);
}

extern "C" void wifi_format_bssid(const uint8_t bssid[6], char* out, size_t size) {
    orvo_check(bssid && out);
    if(size == 0) return;
    char text[18];
    snprintf(text, sizeof(text), "%02hhX:%02hhX:%02hhX:%02hhX:%02hhX:%02hhX", bssid[0], bssid[1], bssid[2], bssid[3],
             bssid[4], bssid[5]);
    snprintf(out, size, "%s", text);
}

extern "C" void wifi_host_name(const char* device_name, char* out, size_t size) {
    orvo_check(device_name && out);
    if(size == 0) return;
    std::string name = "Quilbex";
    if(std::strcmp(device_name, "Quilbex") != 0 && device_name[0]) {
        name += "-";
        for(const char* p = device_name; *p; p++) {
            const char c = *p;
            const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            if(keep) {
                name += c;
            } else if(name.back() != '-') {
                // A run of other characters gives one hyphen, and leading ones add nothing because
                // the name already ends in a hyphen. "My  Lamp!" becomes Quilbex-My-Lamp once the
                // loop below drops the tail; a name without letters or digits ends as plain
                // Quilbex.
                name += '-';
            }
        }
        while(name.back() == '-') name.pop_back();
    }
    if(name.size() > 63) name.resize(63); // one DNS label
    snprintf(out, size, "%s", name.c_str());
}

namespace {

constexpr size_t kEth = 14;
constexpr size_t kIp = 20;
constexpr size_t kUdp = 8;
constexpr size_t kBootp = 236;
constexpr size_t kDhcp = kEth + kIp + kUdp;
constexpr uint8_t kMagic[4] = {99, 130, 83, 99};

void put16(uint8_t* at, uint16_t v) {
    at[0] = (uint8_t)(v >> 8);
    at[1] = (uint8_t)v;
}

// Internet checksum: big-endian 16-bit words are added, the carries folded back in and the sum
// inverted. The checksum field inside the data must still be zero when this runs to create one.
uint16_t checksum(const uint8_t* data, size_t size) {
    uint32_t sum = 0;
    for(size_t i = 0; i + 1 < size; i += 2) sum += (uint32_t)(data[i] << 8 | data[i + 1]);
    while(sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return (uint16_t)~sum;
}

} // namespace

size_t wifi_dhcp_build_discover(const uint8_t mac[6], uint32_t xid, const char* host_name, uint8_t* out, size_t size) {
    // The frame takes 282 bytes up to the options and at most 76 for them with a 63-byte host
    // name. That is 358 in all, so the writes below need no further checks.
    orvo_check(size >= WIFI_DHCP_FRAME_MAX);
    std::memset(out, 0, size);
    std::memset(out, 0xFF, 6);
    std::memcpy(out + 6, mac, 6);
    out[12] = 0x08;
    uint8_t* b = out + kDhcp;
    b[0] = 1;
    b[1] = 1;
    b[2] = 6;
    b[4] = (uint8_t)(xid >> 24);
    b[5] = (uint8_t)(xid >> 16);
    b[6] = (uint8_t)(xid >> 8);
    b[7] = (uint8_t)xid;
    b[10] = 0x80; // broadcast answer
    std::memcpy(b + 28, mac, 6);
    std::memcpy(b + kBootp, kMagic, 4);
    size_t n = kDhcp + kBootp + 4;
    out[n++] = 53;
    out[n++] = 1;
    out[n++] = 1; // DISCOVER
    out[n++] = 80; // rapid commit
    out[n++] = 0;
    size_t name_len = std::strlen(host_name);
    if(name_len > 63) name_len = 63;
    out[n++] = 12;
    out[n++] = (uint8_t)name_len;
    std::memcpy(out + n, host_name, name_len);
    n += name_len;
    out[n++] = 55;
    out[n++] = 3;
    out[n++] = 1;
    out[n++] = 3;
    out[n++] = 6;
    out[n++] = 255;
    uint8_t* ip = out + kEth;
    ip[0] = 0x45;
    // The lengths can be filled in only now that n is final. With the host name "Quilbex" n is
    // 302, so the IP length is 288 and the UDP length 268.
    put16(ip + 2, (uint16_t)(n - kEth));
    ip[8] = 64;
    ip[9] = 17;
    std::memset(ip + 16, 0xFF, 4);
    // Comes after the other header fields because it covers them; a header change made later would
    // spoil it.
    put16(ip + 10, checksum(ip, kIp));
    uint8_t* udp = out + kEth + kIp;
    put16(udp, 68);
    put16(udp + 2, 67);
    put16(udp + 4, (uint16_t)(n - kEth - kIp));
    return n;
}

bool wifi_dhcp_parse_ack(const uint8_t* f, size_t size, uint32_t xid, WifiIpv4Settings* lease) {
    // Everything up to offset 282 can then be read without checks; just the options need their own
    // bounds.
    if(size < kDhcp + kBootp + 4) return false;
    if(f[12] != 0x08 || f[13] != 0x00 || (f[kEth] >> 4) != 4 || f[kEth + 9] != 17) return false;
    const uint8_t* udp = f + kEth + kIp;
    if(((udp[0] << 8) | udp[1]) != 67 || ((udp[2] << 8) | udp[3]) != 68) return false;
    const uint8_t* b = f + kDhcp;
    const uint32_t got = (uint32_t)b[4] << 24 | (uint32_t)b[5] << 16 | (uint32_t)b[6] << 8 | b[7];
    if(b[0] != 2 || got != xid || std::memcmp(b + kBootp, kMagic, 4) != 0) return false;
    // Filled as a local copy, so the caller's lease keeps its old content when the frame is
    // refused.
    WifiIpv4Settings l = {};
    std::memcpy(l.address.bytes, b + 16, 4);
    uint8_t type = 0;
    for(size_t i = kDhcp + kBootp + 4; i < size;) {
        const uint8_t code = f[i];
        if(code == 255) break;
        // Padding is a single byte with no length after it, so it must be stepped over before a
        // length is read.
        if(code == 0) {
            i++;
            continue;
        }
        // The first test makes sure the length byte exists before the second one reads it to see
        // whether the value fits.
        if(i + 2 > size || i + 2 + f[i + 1] > size) return false; // an option past the bytes received
        const uint8_t len = f[i + 1];
        const uint8_t* v = f + i + 2;
        if(code == 53 && len == 1) type = v[0];
        if(code == 1 && len == 4) std::memcpy(l.mask.bytes, v, 4);
        // Routers and DNS servers come as lists of four-byte addresses; the first one is taken.
        if(code == 3 && len >= 4) std::memcpy(l.gateway.bytes, v, 4);
        if(code == 6 && len >= 4) std::memcpy(l.dns.bytes, v, 4);
        i += 2 + len;
    }
    // Type 5 is an ACK. An OFFER, type 2, is refused here, so a lease comes only from a server
    // that answers the DISCOVER with rapid commit.
    if(type != 5 || l.address.value == 0) return false;
    *lease = l;
    return true;
}
