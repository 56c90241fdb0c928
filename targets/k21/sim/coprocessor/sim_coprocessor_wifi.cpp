// Co-processor stand-in: the Wi-Fi station. It answers the control channel (one response per Init,
// Scan, Connect and Disconnect; backend reports when the joined network leaves or comes back) and
// plays the joined network's DHCP server on the data channel. The networks live in the state
// folder and are changed from the control socket.
#include "sim_coprocessor_wifi_internal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include "sim_coprocessor_internal.h"

namespace sim_coprocessor {

namespace {

constexpr uint8_t kRequestInit = 0;
constexpr uint8_t kRequestScan = 1;
constexpr uint8_t kRequestConnect = 2;
constexpr uint8_t kRequestDisconnect = 3;
// Carried by the reports that report() sends unprompted. on_control() has no case for it, so a
// request of this type gets kStatusError.
constexpr uint8_t kRequestBackendInfo = 4;
constexpr uint8_t kStatusOk = 0;
constexpr uint8_t kStatusError = 1;
constexpr uint8_t kStatusNotFound = 6;
constexpr uint8_t kStatusAuthentication = 7;
constexpr uint8_t kBackendConnected = 1;
constexpr uint8_t kBackendLost = 2;
// A Connect request is one type byte, the name field, the passphrase field and a security byte, so
// the name starts at 1, the passphrase at 35 and the security at 99. parse_network() allows names
// of two bytes less than this field.
constexpr size_t kSsidField = 34;
constexpr size_t kPassphraseField = 64;

// The index is the security number that goes over the control channel, so the order must not
// change. Index 0 has to stay "open": Connect skips the passphrase comparison for that number
// alone.
const char* const kSecurityNames[] = {"open", "wpa", "wpa2", "wep", "wpa_wpa2_mixed", "wpa3", "wpa3_transition"};
constexpr uint8_t kSecurityCount = sizeof(kSecurityNames) / sizeof(kSecurityNames[0]);

// DHCP as the network's server plays it (BOOTP over UDP over IPv4 over Ethernet)
constexpr size_t kEthHeader = 14;
constexpr size_t kIpHeader = 20;
constexpr size_t kUdpHeader = 8;
constexpr size_t kBootpFixed = 236;
// 14 + 20 + 8 = 42 for an IPv4 header without options. The magic then starts at 42 + 236 = 278 and
// the first DHCP option at 282.
constexpr size_t kDhcpStart = kEthHeader + kIpHeader + kUdpHeader;
constexpr uint8_t kDhcpMagic[4] = {99, 130, 83, 99};
constexpr uint8_t kDhcpDiscover = 1;
constexpr uint8_t kDhcpRequest = 3;
constexpr uint8_t kDhcpAck = 5;
constexpr uint32_t kLeaseSeconds = 86400;

bool parse_security(const std::string& word, uint8_t& security) {
    for(uint8_t i = 0; i < kSecurityCount; i++) {
        if(word == kSecurityNames[i]) {
            security = i;
            return true;
        }
    }
    return false;
}

// Words of the state file and of the control socket: percent-escaped, so that names may hold blanks
std::string escape(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for(unsigned char c : text) {
        // Blanks and control bytes would break split(), '=' and ',' separate options and lease
        // fields, and '%' starts an escape. Bytes from 0x7F up are escaped too, which keeps the
        // output printable ASCII. The loop variable is unsigned so that such bytes index the hex
        // table correctly. "Quilbex Cafe" becomes "Quilbex%20Cafe".
        if(c <= ' ' || c == '%' || c == '=' || c == ',' || c >= 0x7F) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += (char)c;
        }
    }
    return out;
}

// Reverses escape() and accepts hex digits of either case. On failure out holds the part decoded
// so far, so callers must not use it.
bool unescape(const std::string& text, std::string& out) {
    out.clear();
    for(size_t i = 0; i < text.size(); i++) {
        if(text[i] != '%') {
            out += text[i];
            continue;
        }
        unsigned v = 0;
        // Both digits must be present: for "%4" the size is 2 and 0 + 2 >= 2 fails it, while "%41"
        // passes and gives 'A'.
        if(i + 2 >= text.size()) return false;
        auto [p, ec] = std::from_chars(text.data() + i + 1, text.data() + i + 3, v, 16);
        // from_chars stops at the first character that is no hex digit, so "%4G" ends one
        // character early and is refused by the pointer check.
        if(ec != std::errc() || p != text.data() + i + 3) return false;
        out += (char)v;
        i += 2;
    }
    return true;
}

// Takes the whole text or nothing: trailing characters, leading blanks, a '+' and values that
// overflow int all fail. min and max are inclusive, and value is written only on success.
bool parse_int(const std::string& text, int& value, int min, int max) {
    int v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if(ec != std::errc() || p != text.data() + text.size() || text.empty() || v < min || v > max) return false;
    value = v;
    return true;
}

bool parse_ipv4(const std::string& text, std::array<uint8_t, 4>& out) {
    std::array<uint8_t, 4> a{};
    size_t at = 0;
    for(int i = 0; i < 4; i++) {
        // The last part runs to the end of the text instead of to a dot, so "1.2.3.4.5" leaves
        // "4.5" for it and parse_int() refuses that.
        const size_t end = i < 3 ? text.find('.', at) : text.size();
        if(end == std::string::npos) return false;
        int v = 0;
        if(!parse_int(text.substr(at, end - at), v, 0, 255)) return false;
        a[i] = (uint8_t)v;
        at = end + 1;
    }
    // Assigned only once all four parts are valid, so a failed call leaves the caller's address as
    // it was.
    out = a;
    return true;
}

std::string ipv4_text(const std::array<uint8_t, 4>& a) {
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
}

// "lease=A,M,G,D" or "lease=none"
bool parse_lease(const std::string& text, SimWifiNetwork& n) {
    if(text == "none") {
        // The address fields keep their values but are not used: on_data() sends no answer for
        // this network and lease_text() writes "none".
        n.dhcp = false;
        return true;
    }
    std::array<std::array<uint8_t, 4>*, 4> fields = {&n.address, &n.mask, &n.gateway, &n.dns};
    size_t at = 0;
    for(size_t i = 0; i < fields.size(); i++) {
        const size_t end = i < 3 ? text.find(',', at) : text.size();
        // Each address is stored as soon as it parses, so a failure at the third leaves the first
        // two changed. The callers drop the whole network when parsing fails.
        if(end == std::string::npos || !parse_ipv4(text.substr(at, end - at), *fields[i])) return false;
        at = end + 1;
    }
    n.dhcp = true;
    return true;
}

std::string lease_text(const SimWifiNetwork& n) {
    if(!n.dhcp) return "none";
    return ipv4_text(n.address) + "," + ipv4_text(n.mask) + "," + ipv4_text(n.gateway) + "," + ipv4_text(n.dns);
}

// A BSSID of the stand-in's own (locally administered) from the network's name
std::array<uint8_t, 6> bssid_for(const std::string& ssid) {
    // FNV-1a over the name, its four bytes placed after a fixed prefix. The result depends on the
    // name alone, so a network keeps its BSSID across restarts and the state file need not store
    // it.
    uint32_t h = 2166136261u;
    for(unsigned char c : ssid) h = (h ^ c) * 16777619u;
    return {0x02, 0x51, (uint8_t)(h >> 24), (uint8_t)(h >> 16), (uint8_t)(h >> 8), (uint8_t)h};
}

// key=value options after the name and security of "add" (and of a state-file line)
bool apply_options(const std::vector<std::string>& words, size_t first, SimWifiNetwork& n, std::string& error) {
    for(size_t i = first; i < words.size(); i++) {
        // Splits at the first '=', before unescaping. An '=' inside a value is written as %3D by
        // escape(). When a key is repeated, the last one wins.
        const size_t eq = words[i].find('=');
        if(eq == std::string::npos) {
            error = "option without value: " + words[i];
            return false;
        }
        const std::string key = words[i].substr(0, eq);
        std::string value;
        if(!unescape(words[i].substr(eq + 1), value)) {
            error = "bad escape in " + key;
            return false;
        }
        int number = 0;
        if(key == "passphrase") {
            if(value.size() > kPassphraseField - 1) {
                error = "passphrase over 63 bytes";
                return false;
            }
            n.passphrase = value;
        } else if(key == "rssi" && parse_int(value, number, -127, 0)) {
            n.rssi = number;
        } else if(key == "channel" && parse_int(value, number, 1, 196)) {
            n.channel = (uint16_t)number;
        } else if(key == "range" && (value == "in" || value == "out")) {
            n.in_range = value == "in";
        } else if(key == "lease" && parse_lease(value, n)) {
        } else {
            // Reached by unknown keys and also by known keys whose value is out of range, such as
            // channel=0 or rssi=5.
            error = "bad option " + key;
            return false;
        }
    }
    return true;
}

// Writes the same form that parse_network() reads, which is how a saved network survives a
// restart. A new option has to be added both here and in apply_options().
std::string network_line(const SimWifiNetwork& n) {
    return escape(n.ssid) + " " + kSecurityNames[n.security < kSecurityCount ? n.security : 0] +
           " passphrase=" + escape(n.passphrase) + " rssi=" + std::to_string(n.rssi) +
           " channel=" + std::to_string(n.channel) + " range=" + (n.in_range ? "in" : "out") + " lease=" + lease_text(n);
}

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string w;
    while(in >> w) words.push_back(w);
    return words;
}

bool parse_network(const std::vector<std::string>& words, SimWifiNetwork& n, std::string& error) {
    if(words.size() < 2) {
        error = "usage: add <ssid> <security> [passphrase=P] [rssi=N] [channel=N] [range=in|out] [lease=A,M,G,D|none]";
        return false;
    }
    // Starts from a fresh network so nothing of the caller's old value remains. On failure n may
    // be half filled and must be discarded.
    n = SimWifiNetwork{};
    if(!unescape(words[0], n.ssid) || n.ssid.empty() || n.ssid.size() > kSsidField - 2) {
        error = "the name must be 1 to 32 bytes";
        return false;
    }
    if(!parse_security(words[1], n.security)) {
        error = "unknown security " + words[1];
        return false;
    }
    // These come before apply_options(), so a line without lease= still gets a complete set of
    // addresses and one with it overrides them.
    n.address = {192, 168, 1, 50};
    n.mask = {255, 255, 255, 0};
    n.gateway = {192, 168, 1, 1};
    n.dns = {192, 168, 1, 1};
    n.bssid = bssid_for(n.ssid);
    return apply_options(words, 2, n, error);
}

void put_u16be(uint8_t* at, uint16_t v) {
    at[0] = (uint8_t)(v >> 8);
    at[1] = (uint8_t)v;
}

// The Internet checksum: 16-bit big-endian words are added, carries are folded back in, and the
// result is inverted. A sum of 0x12345 folds to 0x2346 and gives 0xDCB9. The checksum field itself
// must be zero while this runs.
uint16_t ip_checksum(const uint8_t* data, size_t size) {
    uint32_t sum = 0;
    for(size_t i = 0; i + 1 < size; i += 2) sum += (uint32_t)(data[i] << 8 | data[i + 1]);
    while(sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return (uint16_t)~sum;
}

} // namespace

// The built-in networks use the state-file syntax and pass through the same parser. A line that
// fails to parse is left out without a message.
std::vector<SimWifiNetwork> wifi_default_networks() {
    std::vector<SimWifiNetwork> out;
    const char* const lines[] = {
        "Quilbex%20Cafe open rssi=-48 channel=1 lease=192.168.40.23,255.255.255.0,192.168.40.1,192.168.40.1",
        "Quilbex%20Home wpa2 passphrase=correct%20horse%20battery rssi=-41 channel=6 "
        "lease=192.168.50.20,255.255.255.0,192.168.50.1,192.168.50.1",
        "Quilbex%20Attic wpa2 passphrase=far%20away%20upstairs rssi=-91 channel=11 range=out "
        "lease=192.168.60.20,255.255.255.0,192.168.60.1,192.168.60.1",
    };
    for(const char* line : lines) {
        SimWifiNetwork n;
        std::string error;
        if(parse_network(split(line), n, error)) out.push_back(n);
    }
    return out;
}

// Starts with the built-in networks in memory. Nothing is written until open() names a folder,
// because save_locked() returns early while file_ is empty.
WifiStation::WifiStation(Send send) : send_(std::move(send)), networks_(wifi_default_networks()) {}

// An empty dir means memory only: the defaults are restored and later changes are not saved.
void WifiStation::open(const std::string& dir) {
    std::lock_guard<std::mutex> g(lock_);
    file_ = dir.empty() ? "" : dir + "/wifi_networks";
    networks_ = wifi_default_networks();
    if(file_.empty()) return;
    std::ifstream in(file_);
    if(!in) {
        save_locked(); // first start: the factory's networks
        return;
    }
    std::vector<SimWifiNetwork> read;
    std::string line;
    // Lines that fail to parse are skipped here and vanish from the file at the next save, since
    // save_locked() rewrites it from networks_.
    while(std::getline(in, line)) {
        if(line.empty()) continue;
        SimWifiNetwork n;
        std::string error;
        if(!parse_network(split(line), n, error)) {
            fprintf(stderr, "[coprocessor] wifi_networks: line skipped (%s)\n", error.c_str());
            continue;
        }
        read.push_back(n);
    }
    // An existing file replaces the defaults completely, so an empty file means no networks at
    // all. Only a file that cannot be opened brings the built-in ones back.
    networks_ = read;
}

void WifiStation::set_mac(const std::string& mac) {
    std::array<uint8_t, 6> m{};
    unsigned v[6];
    // Needs all six hex parts. With fewer, m stays all zero and that is what gets stored,
    // replacing the earlier address.
    if(sscanf(mac.c_str(), "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) == 6) {
        for(int i = 0; i < 6; i++) m[i] = (uint8_t)v[i];
    }
    std::lock_guard<std::mutex> g(lock_);
    mac_ = m;
}

// The caller must hold lock_, as for find_locked(). The whole list is written each time; a failed
// write is only logged and the change stays in memory.
void WifiStation::save_locked() {
    if(file_.empty()) return;
    std::string text;
    for(const auto& n : networks_) text += network_line(n) + "\n";
    if(!write_text_atomic(file_, text)) fprintf(stderr, "[coprocessor] wifi_networks: cannot save\n");
}

// The pointer leads into networks_, so it is valid only while lock_ is held and until the vector
// is changed. Callers that unlock or erase copy the network first.
SimWifiNetwork* WifiStation::find_locked(const std::string& ssid) {
    for(auto& n : networks_) {
        if(n.ssid == ssid) return &n;
    }
    return nullptr;
}

void WifiStation::respond(uint8_t type, uint8_t status, const uint8_t* payload, size_t size) {
    // Every response has the same size: type, status, two zero bytes, then the payload from byte
    // 4. A longer payload is cut and a shorter or null one leaves zeros.
    std::array<uint8_t, kWifiResponseSize> r{};
    r[0] = type;
    r[1] = status;
    if(payload) std::memcpy(&r[4], payload, std::min(size, kWifiResponseSize - 4));
    send_(kChannelWifiControl, r.data(), r.size());
}

// Byte 7 stays zero, which puts the signal at offset 8 as a 32-bit value in host byte order. The
// channel follows with its low byte first. Call it without lock_ held, as it sends.
void WifiStation::report(uint8_t state, const SimWifiNetwork& network) {
    uint8_t info[14] = {};
    info[0] = state;
    std::memcpy(&info[1], network.bssid.data(), 6);
    const int32_t rssi = network.rssi;
    std::memcpy(&info[8], &rssi, 4);
    info[12] = (uint8_t)network.channel;
    info[13] = (uint8_t)(network.channel >> 8);
    respond(kRequestBackendInfo, kStatusOk, info, sizeof(info));
}

// Forgets the link only; the networks and the MAC address stay.
void WifiStation::reset() {
    std::lock_guard<std::mutex> g(lock_);
    associated_.clear();
    lost_ = false;
}

void WifiStation::on_control(const uint8_t* data, size_t size) {
    if(size != kWifiRequestSize) {
        fprintf(stderr, "[coprocessor] WifiControl: request of %zu bytes dropped\n", size);
        return;
    }
    const uint8_t type = data[0];
    std::unique_lock<std::mutex> g(lock_);
    switch(type) {
    case kRequestInit: {
        associated_.clear();
        lost_ = false;
        // Copied so that the response can go out after the unlock. The cases here release lock_
        // before sending, because a send_ callback that came back into this class would block on
        // the mutex.
        const auto mac = mac_;
        g.unlock();
        respond(type, kStatusOk, mac.data(), mac.size());
        return;
    }
    case kRequestScan: {
        std::vector<SimWifiNetwork> seen;
        for(const auto& n : networks_) {
            if(n.in_range) seen.push_back(n);
        }
        // Strongest first (-41 before -48), so when there are more networks than kWifiScanMax the
        // weakest are the ones left out.
        std::sort(seen.begin(), seen.end(), [](const auto& a, const auto& b) { return a.rssi > b.rssi; });
        g.unlock();
        std::array<uint8_t, kWifiResponseSize - 4> body{};
        const size_t count = std::min(seen.size(), kWifiScanMax);
        for(size_t i = 0; i < count; i++) {
            // A record is 36 bytes: 34 for the zero-padded name, one for the security, one for the
            // signal. The third record starts at 72.
            uint8_t* at = &body[i * 36];
            std::memcpy(at, seen[i].ssid.data(), std::min(seen[i].ssid.size(), kSsidField - 1));
            at[34] = seen[i].security;
            // The signal travels as a magnitude: -48 is sent as 48.
            at[35] = (uint8_t)(seen[i].rssi < 0 ? -seen[i].rssi : seen[i].rssi);
        }
        // The count has a fixed place behind the record area, 28 * 36 = 1008, however many records
        // are filled.
        body[1008] = (uint8_t)count;
        respond(type, kStatusOk, body.data(), body.size());
        return;
    }
    case kRequestConnect: {
        // One byte longer than the field, so a name that fills it without a terminator still ends
        // in a zero. The passphrase buffer does the same.
        char ssid[kSsidField + 1] = {};
        char passphrase[kPassphraseField + 1] = {};
        std::memcpy(ssid, &data[1], kSsidField);
        std::memcpy(passphrase, &data[1 + kSsidField], kPassphraseField);
        const uint8_t security = data[1 + kSsidField + kPassphraseField];
        const SimWifiNetwork* n = find_locked(ssid);
        uint8_t status = kStatusOk;
        // Range is checked before credentials, so a network that is out of range reports not found
        // even with the right passphrase. A refused request leaves associated_ and lost_
        // unchanged.
        if(!n || !n->in_range) {
            status = kStatusNotFound;
        } else if(n->security != security || (n->security != 0 && n->passphrase != passphrase)) {
            status = kStatusAuthentication;
        } else {
            associated_ = ssid;
            lost_ = false;
        }
        // n points into networks_, which another thread may change once the lock is gone, so the
        // report works from a copy.
        const SimWifiNetwork joined = n ? *n : SimWifiNetwork{};
        g.unlock();
        respond(type, status);
        // Then the station's report of the link it holds (access point, channel, signal)
        if(status == kStatusOk) report(kBackendConnected, joined);
        return;
    }
    case kRequestDisconnect:
        associated_.clear();
        lost_ = false;
        g.unlock();
        respond(type, kStatusOk);
        return;
    default:
        g.unlock();
        respond(type, kStatusError);
        return;
    }
}

void WifiStation::on_data(const uint8_t* data, size_t size) {
    // Only the joined network's DHCP server answers; every other frame has nobody to reach here
    if(size < kDhcpStart + kBootpFixed + 4) return;
    // Lets through IPv4 (type 0x0800) carrying UDP (protocol 17). The next checks narrow it to
    // destination port 67 and a BOOTP request with the DHCP magic.
    if(data[12] != 0x08 || data[13] != 0x00 || data[kEthHeader + 9] != 17) return;
    const uint8_t* udp = data + kEthHeader + kIpHeader;
    if(udp[2] != 0 || udp[3] != 67) return;
    const uint8_t* bootp = data + kDhcpStart;
    if(bootp[0] != 1 || std::memcmp(bootp + kBootpFixed, kDhcpMagic, 4) != 0) return;
    uint8_t message_type = 0;
    // Options are code, length, value. The bytes 53, 1, 3 set message_type to 3 and move i on by
    // 3. Codes 0 (pad) and 255 (end) have no length byte and are handled first.
    for(size_t i = kDhcpStart + kBootpFixed + 4; i < size;) {
        const uint8_t code = data[i];
        if(code == 255) break;
        if(code == 0) {
            i++;
            continue;
        }
        // An option whose length byte or value would run past the frame ends the walk. This check
        // also makes the read of data[i + 2] on the next line valid for a length of 1.
        if(i + 1 >= size || i + 2 + data[i + 1] > size) break;
        if(code == 53 && data[i + 1] == 1) message_type = data[i + 2];
        i += 2 + data[i + 1];
    }
    // Both kinds get the same ACK, so a client that sends a Request after its Discover is answered
    // again with the same address.
    if(message_type != kDhcpDiscover && message_type != kDhcpRequest) return;
    SimWifiNetwork n;
    {
        std::lock_guard<std::mutex> g(lock_);
        // No answer without a link: nothing joined, the network lost, or its entry gone. The lease
        // is copied so that the frame is built and sent without the lock.
        const SimWifiNetwork* joined = associated_.empty() || lost_ ? nullptr : find_locked(associated_);
        if(!joined || !joined->dhcp) return;
        n = *joined;
    }
    // The answer: an ACK with the whole lease at once (the client asked for rapid commit)
    std::vector<uint8_t> f(kDhcpStart + kBootpFixed + 4, 0);
    std::memcpy(&f[0], data + 6, 6); // to the client
    std::memcpy(&f[6], n.bssid.data(), 6);
    f[12] = 0x08;
    // Valid only until the first option is appended, since growing the vector may move its
    // storage. Writes through b therefore all come before the option() calls.
    uint8_t* b = &f[kDhcpStart];
    b[0] = 2;
    b[1] = 1;
    b[2] = 6;
    std::memcpy(b + 4, bootp + 4, 4); // xid
    std::memcpy(b + 16, n.address.data(), 4); // yiaddr
    std::memcpy(b + 20, n.gateway.data(), 4); // siaddr
    std::memcpy(b + 28, bootp + 28, 16); // chaddr
    std::memcpy(b + kBootpFixed, kDhcpMagic, 4);
    auto option = [&](uint8_t code, const void* value, uint8_t len) {
        f.push_back(code);
        f.push_back(len);
        f.insert(f.end(), (const uint8_t*)value, (const uint8_t*)value + len);
    };
    const uint8_t ack = kDhcpAck;
    // Big-endian: 86400 is 0x00015180 and goes out as 00 01 51 80.
    const uint8_t lease[4] = {(uint8_t)(kLeaseSeconds >> 24), (uint8_t)(kLeaseSeconds >> 16),
                              (uint8_t)(kLeaseSeconds >> 8), (uint8_t)kLeaseSeconds};
    option(53, &ack, 1);
    option(54, n.gateway.data(), 4);
    option(51, lease, 4);
    option(1, n.mask.data(), 4);
    option(3, n.gateway.data(), 4);
    option(6, n.dns.data(), 4);
    // Rapid commit, an option with no value; it marks an ACK sent straight in answer to a
    // Discover.
    option(80, nullptr, 0);
    f.push_back(255);
    // IPv4 and UDP headers around it
    uint8_t* ip = &f[kEthHeader];
    ip[0] = 0x45;
    put_u16be(ip + 2, (uint16_t)(f.size() - kEthHeader));
    ip[8] = 64;
    ip[9] = 17;
    std::memcpy(ip + 12, n.gateway.data(), 4);
    std::memcpy(ip + 16, n.address.data(), 4);
    // Must come after every other IP header field is set, and while the checksum bytes are still
    // zero from the initial fill.
    put_u16be(ip + 10, ip_checksum(ip, kIpHeader));
    uint8_t* u = &f[kEthHeader + kIpHeader];
    put_u16be(u, 67);
    put_u16be(u + 2, 68);
    // The UDP checksum after this length stays zero, which in IPv4 means that none was computed.
    put_u16be(u + 4, (uint16_t)(f.size() - kEthHeader - kIpHeader));
    send_(kChannelWifiData, f.data(), f.size());
}

std::string WifiStation::command(const std::vector<std::string>& words) {
    // No words at all counts as "list". The same test below keeps begin() + 1 from passing the end
    // of an empty vector.
    const std::string verb = words.empty() ? "list" : words[0];
    std::vector<std::string> rest(words.begin() + (words.empty() ? 0 : 1), words.end());
    std::unique_lock<std::mutex> g(lock_);
    if(verb == "list" && rest.empty()) {
        std::string out = "OK";
        for(const auto& n : networks_) {
            out += " " + escape(n.ssid) + ":" + kSecurityNames[n.security] + ":" + std::to_string(n.rssi) + ":" +
                   (n.in_range ? "in" : "out");
        }
        return out;
    }
    if(verb == "status" && rest.empty()) {
        if(associated_.empty()) return "OK none";
        return "OK " + escape(associated_) + (lost_ ? " lost" : " joined");
    }
    if(verb == "add") {
        SimWifiNetwork n;
        std::string error;
        if(!parse_network(rest, n, error)) return "ERR " + error;
        // Names are unique among added networks because find_locked() returns the first match and
        // would never reach a second.
        if(find_locked(n.ssid)) return "ERR a network of that name exists";
        networks_.push_back(n);
        save_locked();
        return "OK";
    }
    std::string ssid;
    // The remaining verbs take exactly one escaped name. The verb itself is checked last, so an
    // unknown verb without a name gets the usage text and one with an unknown name gets "no
    // network".
    if(rest.size() != 1 || !unescape(rest[0], ssid)) {
        return "ERR usage: wifi [list|status|add <ssid> <security> [options]|remove|drop|return <ssid>]";
    }
    SimWifiNetwork* n = find_locked(ssid);
    if(!n) return "ERR no network " + rest[0];
    const bool joined = associated_ == ssid;
    if(verb == "remove" || verb == "drop") {
        // Copied before the erase, which invalidates n; the loss report still needs the BSSID,
        // signal and channel.
        const SimWifiNetwork gone = *n;
        if(verb == "remove") {
            networks_.erase(networks_.begin() + (n - networks_.data()));
        } else {
            n->in_range = false;
        }
        save_locked();
        // Read before lost_ is set, so dropping and then removing the joined network reports the
        // loss once. associated_ keeps the name, and "status" shows it as lost.
        const bool report_loss = joined && !lost_;
        if(joined) lost_ = true;
        g.unlock();
        if(report_loss) report(kBackendLost, gone);
        return "OK";
    }
    if(verb == "return") {
        n->in_range = true;
        save_locked();
        const SimWifiNetwork back = *n;
        // Only the joined network coming back from a loss is reported. Returning one that was
        // never lost just puts it in range and saves.
        const bool report_back = joined && lost_;
        lost_ = false;
        g.unlock();
        if(report_back) report(kBackendConnected, back);
        return "OK";
    }
    return "ERR unknown wifi command " + verb;
}

// Hands out a copy, so the caller can read it without the lock but does not see later changes.
std::vector<SimWifiNetwork> WifiStation::networks() {
    std::lock_guard<std::mutex> g(lock_);
    return networks_;
}

// The name stays set while the network is lost, so a non-empty result does not prove that the link
// is up.
std::string WifiStation::associated() {
    std::lock_guard<std::mutex> g(lock_);
    return associated_;
}

// Null while there is no current chip, so callers must check. The station belongs to the chip and
// the pointer must not outlive it.
WifiStation* current_wifi_station() {
    Chip* chip = current_chip();
    return chip ? &chip->wifi() : nullptr;
}

} // namespace sim_coprocessor
