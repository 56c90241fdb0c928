// The discovery service and its mDNS responder. The service thread decides names and interfaces;
// the responder runs on the TCP/IP thread with one UDP socket per announced interface on device
// port 5353. It answers one-shot queries (legacy unicast: the answer goes to the asking port with
// the query's id and question) for the host name and DNS-SD (PTR, SRV, TXT), and sends an
// announcement when an interface comes up.
#include "discovery.h"

#include <toolbox/utf8_cut.h>
#include <network.h>
#include <network_host.h>
#include <device_name.h>
#include <usb_network.h>
#include <wifi.h>

#include <core/check.h>
#include <core/log.h>
#include <core/message_queue.h>
#include <core/record.h>
#include <core/state.h>
#include <core/kernel.h>

#include <array>
#include <cctype>
#include <optional>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#define TAG "Discovery"

namespace {

namespace asio = boost::asio;
using asio::ip::udp;

constexpr uint16_t kTypeA = 1, kTypePtr = 12, kTypeTxt = 16, kTypeSrv = 33, kTypeAny = 255;
// Used for answers sent straight to a one-shot asker. Answers to the group and announcements use
// the longer kAnnounceTtl.
constexpr uint32_t kUnicastTtl = 10;
constexpr uint32_t kAnnounceTtl = 120;

typedef enum : uint8_t {
    DiscoveryApiMessageTypeAddService = 0,
    DiscoveryApiMessageTypeDeviceName = 1,
    DiscoveryApiMessageTypeUsbNetwork = 2,
    DiscoveryApiMessageTypeWifiNetwork = 3,
} DiscoveryApiMessageType;

// One message shape for all four types: info and context go with an added service, up with the two
// network types, device_name with a rename. The name is stored in the message itself, so it does
// not depend on the observed value staying unchanged.
struct DiscoveryApiMessage {
    DiscoveryApiMessageType type;
    DiscoveryServiceInfo info;
    void* context;
    bool up;
    char device_name[DEVICE_NAME_MAX_LENGTH + 1];
};

struct DiscoveryService {
    DiscoveryServiceInfo info;
    void* context;
};

// Used to compare DNS names without regard to ASCII case. The cast to unsigned char is required,
// since tolower is undefined for negative values other than EOF.
std::string lower(std::string s) {
    for(char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

// ---- DNS messages -------------------------------------------------------------------------------

void put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
    put16(b, static_cast<uint16_t>(v >> 16));
    put16(b, static_cast<uint16_t>(v));
}
// Writes a dotted name as length-prefixed labels ending in a zero byte: "desk.local" becomes 4
// "desk" 5 "local" 0. An empty name gives just the zero byte. Names are written in full, without
// compression pointers.
void put_name(std::vector<uint8_t>& b, const std::string& name) {
    size_t pos = 0;
    while(pos < name.size()) {
        size_t dot = name.find('.', pos);
        if(dot == std::string::npos) dot = name.size();
        const size_t len = utf8_cut_length(name.data() + pos, dot - pos, 63); // a label's limit
        b.push_back(static_cast<uint8_t>(len));
        b.insert(b.end(), name.begin() + static_cast<long>(pos), name.begin() + static_cast<long>(pos + len));
        // Continues after the dot, not after the bytes written, so the tail of a shortened label
        // is dropped instead of becoming a label of its own.
        pos = dot + 1;
    }
    b.push_back(0);
}

struct Record {
    std::string name;
    uint16_t type;
    std::vector<uint8_t> data;
};

// Reads a name at `at` (pointers followed, at most 16 of them); false when malformed.
bool read_name(const uint8_t* m, size_t size, size_t& at, std::string& out) {
    size_t pos = at;
    bool jumped = false;
    int jumps = 0;
    out.clear();
    while(pos < size) {
        const uint8_t len = m[pos];
        if(len == 0) {
            // The caller's position moves past the name as it stands in the question. After a jump
            // it has already been set to just behind the first pointer, so it must not change
            // again.
            if(!jumped) at = pos + 1;
            return true;
        }
        // Two high bits set mark a pointer whose other 14 bits are an offset from the start of the
        // message: C0 0C points to offset 12, right after the header. The jump count ends a chain
        // of pointers that leads back to itself.
        if((len & 0xC0) == 0xC0) {
            if(pos + 1 >= size || ++jumps > 16) return false;
            if(!jumped) at = pos + 2;
            jumped = true;
            pos = (static_cast<size_t>(len & 0x3F) << 8) | m[pos + 1];
            continue;
        }
        // Lengths 64 to 191 are neither a label nor a pointer and are refused. The second test
        // keeps the label inside the received bytes before they are copied.
        if(len > 63 || pos + 1 + len > size) return false;
        if(!out.empty()) out += '.';
        out.append(reinterpret_cast<const char*>(m + pos + 1), len);
        pos += 1 + len;
        if(out.size() > 255) return false;
    }
    // Reached when the data ends, or a pointer leads beyond it, before a terminating zero.
    return false;
}

// ---- The responder (TCP/IP thread) --------------------------------------------------------------

struct Answerable {
    std::string host; // "quilbex"
    std::vector<DiscoveryService> services;
};

// Holds its own copy of the host name and services, replaced whole by set, and one socket for each
// interface brought up. As all of it stays on one thread, it needs no lock, and answers and
// announcements are built from the same state.
class Responder {
public:
    // Everything below runs on the TCP/IP thread
    void set(const Answerable& a) {
        state_ = a;
    }
    void up(network::Iface iface) {
        // An interface that already has a socket is simply announced again. Renames and added
        // services rely on this to spread the new state without a second bind.
        for(auto& s : sockets_) {
            if(s->iface == iface) {
                announce(*s);
                return;
            }
        }
        auto s = std::make_unique<Socket>(network::tcpip_context());
        s->iface = iface;
        boost::system::error_code e;
        const auto address = asio::ip::make_address_v4(network::iface_address(iface), e);
        s->socket.open(udp::v4(), e);
        if(!e) network::fd_close_on_exec(s->socket.native_handle());
        // Each step runs only if the ones before it succeeded, so e keeps the first failure for
        // the log line below.
        if(!e) s->socket.set_option(asio::socket_base::reuse_address(true), e);
        if(!e) s->socket.bind(udp::endpoint(address, network::host_port(DISCOVERY_MDNS_PORT)), e);
        // Announcements leave by the interface's own address (on the host's loopback for the
        // default interfaces), never by whatever route the host would pick for the group
        if(!e) s->socket.set_option(asio::ip::multicast::outbound_interface(address), e);
        if(e) {
            ORVO_LOG_E(TAG, "Cannot answer on %s: %s", network::iface_name(iface), e.message().c_str());
            // The socket was not yet added to sockets_, so it is destroyed here and a later call
            // for the same interface starts afresh.
            return;
        }
        s->address = address;
        s->id = network::socket_register(network::Proto::Udp, false, iface, s->socket.native_handle(), true);
        // The raw pointer stays valid after the move: the vector holds unique_ptr, so the Socket
        // keeps its address even when the vector grows. The pending receive depends on that.
        Socket* raw = s.get();
        sockets_.push_back(std::move(s));
        receive(raw);
        announce(*raw);
    }

private:
    struct Socket {
        explicit Socket(asio::io_context& c) : socket(c) {}
        ~Socket() {
            // The destructor body runs before the members are destroyed, so the registration is
            // removed while the socket is still open. id is empty if setup failed before
            // registration.
            if(id) network::socket_unregister(*id);
        }
        udp::socket socket;
        network::Iface iface = network::Iface::Usb;
        asio::ip::address_v4 address;
        std::optional<network::SocketId> id;
        // Receive buffer and peer live in the Socket because the asynchronous receive writes to
        // them after receive has returned.
        std::array<uint8_t, 1500> rx{};
        udp::endpoint peer;
    };

    // Collects the direct answers to one question and appends to extra the records the asker would
    // need next. A type query gives a PTR to the instance, with its SRV, TXT and address as
    // extras, which saves further queries. An unknown name returns nothing.
    std::vector<Record> records_for(const Socket& s, const std::string& qname, uint16_t qtype,
                                    std::vector<Record>& extra, uint32_t) {
        std::vector<Record> out;
        const std::string name = lower(qname);
        const std::string host = state_.host + ".local";
        auto a_record = [&] {
            // Uses the address of the socket that got the query, so each interface gives out its
            // own.
            const auto b = s.address.to_bytes();
            return Record{host, kTypeA, std::vector<uint8_t>(b.begin(), b.end())};
        };
        // The query name was lowered; the host name already contains only lower-case letters and
        // digits.
        if(name == host && (qtype == kTypeA || qtype == kTypeAny)) out.push_back(a_record());
        for(const DiscoveryService& svc : state_.services) {
            const std::string type = std::string(svc.info.service) +
                                     (svc.info.transport_type == DiscoveryTransportTypeTcp ? "._tcp" : "._udp") +
                                     ".local";
            const std::string instance = std::string(svc.info.name) + "." + type;
            auto srv = [&] {
                std::vector<uint8_t> d;
                // Priority and weight, both zero, come before the port and the target host in SRV
                // data.
                put16(d, 0);
                put16(d, 0);
                // The port a host client connects to: the device port on the host
                put16(d, network::host_port(svc.info.port));
                put_name(d, host);
                return Record{instance, kTypeSrv, d};
            };
            auto txt = [&] {
                std::vector<uint8_t> d;
                char item[256];
                // Asks the provider for item 0, 1, 2 and so on until it returns false. Each item
                // is stored behind a length byte, so "a=1" becomes 3 'a' '=' '1'. Without a
                // callback the loop does not start.
                for(size_t i = 0; svc.info.txt_callback; i++) {
                    item[0] = '\0';
                    if(!svc.info.txt_callback(i, item, sizeof(item), svc.context)) break;
                    // A length byte can express at most 255.
                    const size_t len = std::min<size_t>(strlen(item), 255);
                    d.push_back(static_cast<uint8_t>(len));
                    d.insert(d.end(), item, item + len);
                }
                // TXT data must hold at least one string, so a service without items gets a single
                // empty one.
                if(d.empty()) d.push_back(0);
                return Record{instance, kTypeTxt, d};
            };
            // The DNS-SD enumeration name: the answer points to the service type, not to an
            // instance.
            if(name == "_services._dns-sd._udp.local" && (qtype == kTypePtr || qtype == kTypeAny)) {
                std::vector<uint8_t> d;
                put_name(d, type);
                out.push_back({name, kTypePtr, d});
            }
            if(name == lower(type) && (qtype == kTypePtr || qtype == kTypeAny)) {
                std::vector<uint8_t> d;
                put_name(d, instance);
                out.push_back({type, kTypePtr, d});
                extra.push_back(srv());
                extra.push_back(txt());
                extra.push_back(a_record());
            }
            if(name == lower(instance)) {
                if(qtype == kTypeSrv || qtype == kTypeAny) {
                    out.push_back(srv());
                    extra.push_back(a_record());
                }
                if(qtype == kTypeTxt || qtype == kTypeAny) out.push_back(txt());
            }
        }
        return out;
    }

    static void put_record(std::vector<uint8_t>& b, const Record& r, uint32_t ttl, bool flush) {
        put_name(b, r.name);
        put16(b, r.type);
        // The top bit of the class is the mDNS cache-flush flag: 0x8001 is class IN with it,
        // 0x0001 without. PTR records never carry it, because several devices may answer for the
        // same service type and must not erase each other's entries.
        put16(b, flush && r.type != kTypePtr ? 0x8001 : 0x0001);
        put32(b, ttl);
        put16(b, static_cast<uint16_t>(r.data.size()));
        b.insert(b.end(), r.data.begin(), r.data.end());
    }

    void handle(Socket& s, size_t size) {
        const uint8_t* m = s.rx.data();
        // A DNS header is 12 bytes, and the top bit of byte 2 marks a response. Ignoring responses
        // also keeps the responder from reacting to answers and announcements.
        if(size < 12 || (m[2] & 0x80)) return; // too short, or a response
        const uint16_t qdcount = static_cast<uint16_t>((m[4] << 8) | m[5]);
        size_t at = 12;
        std::vector<Record> answers, extra;
        std::vector<uint8_t> questions;
        // Reads at most 16 questions, which bounds the work one packet can cause. A malformed
        // question drops the whole packet, including answers already found for earlier ones.
        for(uint16_t i = 0; i < qdcount && i < 16; i++) {
            std::string qname;
            if(!read_name(m, size, at, qname) || at + 4 > size) return; // malformed: dropped
            const uint16_t qtype = static_cast<uint16_t>((m[at] << 8) | m[at + 1]);
            const uint16_t qclass = static_cast<uint16_t>((m[at + 2] << 8) | m[at + 3]);
            at += 4;
            // Kept for every question read, even one whose class is skipped below, since a legacy
            // reply repeats the questions.
            put_name(questions, qname);
            put16(questions, qtype);
            // In an mDNS question the top class bit asks for a unicast reply and is not part of
            // the class: 0x8001 is repeated as 1. The test below accepts IN (1) and ANY (255).
            put16(questions, static_cast<uint16_t>(qclass & 0x7FFF));
            if((qclass & 0x7FFF) != 1 && (qclass & 0x7FFF) != 255) continue;
            auto found = records_for(s, qname, qtype, extra, 0);
            answers.insert(answers.end(), found.begin(), found.end());
        }
        if(answers.empty()) return; // mDNS answers only what it knows
        // A one-shot query (not from the mDNS port) is answered to its sender with its id and question
        const bool legacy = s.peer.port() != network::host_port(DISCOVERY_MDNS_PORT);
        std::vector<uint8_t> out;
        put16(out, legacy ? static_cast<uint16_t>((m[0] << 8) | m[1]) : 0);
        // Marks the message as a response with the authoritative flag.
        put16(out, 0x8400);
        put16(out, legacy ? qdcount : 0);
        put16(out, static_cast<uint16_t>(answers.size()));
        put16(out, 0);
        put16(out, static_cast<uint16_t>(extra.size()));
        if(legacy) out.insert(out.end(), questions.begin(), questions.end());
        // Legacy replies use the short lifetime and no cache-flush flag, as the asker is an
        // ordinary DNS client. Group replies use the long lifetime with the flag.
        for(const Record& r : answers) put_record(out, r, legacy ? kUnicastTtl : kAnnounceTtl, !legacy);
        for(const Record& r : extra) put_record(out, r, legacy ? kUnicastTtl : kAnnounceTtl, !legacy);
        boost::system::error_code e;
        s.socket.send_to(asio::buffer(out),
                         legacy ? s.peer : udp::endpoint(asio::ip::make_address_v4("224.0.0.251"), s.peer.port()), 0, e);
    }

    // Keeps one receive pending per socket. The handler answers the packet before it arms the next
    // receive, so rx and peer are not overwritten while handle reads them.
    void receive(Socket* s) {
        s->socket.async_receive_from(asio::buffer(s->rx), s->peer,
                                     [this, s](const boost::system::error_code& e, size_t n) {
                                         network::TcpipBusy busy;
                                         // A cancelled receive ends the chain without touching s,
                                         // which may already be gone. Other errors skip the packet
                                         // and listening continues.
                                         if(e == asio::error::operation_aborted) return;
                                         if(!e) handle(*s, n);
                                         receive(s);
                                     });
    }

    // Sends the host address and, for each service, what a query for its type would return, as an
    // unsolicited response to the group.
    void announce(Socket& s) {
        std::vector<Record> records, extra;
        const std::string host = state_.host + ".local";
        records = records_for(s, host, kTypeA, extra, 0);
        for(const DiscoveryService& svc : state_.services) {
            const std::string type = std::string(svc.info.service) +
                                     (svc.info.transport_type == DiscoveryTransportTypeTcp ? "._tcp" : "._udp") +
                                     ".local";
            auto more = records_for(s, type, kTypePtr, extra, 0);
            records.insert(records.end(), more.begin(), more.end());
        }
        std::vector<uint8_t> out;
        put16(out, 0);
        put16(out, 0x8400);
        put16(out, 0);
        // Everything goes into the answer section, extras included. With one service there are 2
        // records (A, PTR) and 3 extras (SRV, TXT, A), so the count is 5.
        put16(out, static_cast<uint16_t>(records.size() + extra.size()));
        put16(out, 0);
        put16(out, 0);
        for(const Record& r : records) put_record(out, r, kAnnounceTtl, true);
        for(const Record& r : extra) put_record(out, r, kAnnounceTtl, true);
        boost::system::error_code e;
        s.socket.send_to(asio::buffer(out),
                         udp::endpoint(asio::ip::make_address_v4("224.0.0.251"), network::host_port(DISCOVERY_MDNS_PORT)),
                         0, e);
        if(e) {
            ORVO_LOG_W(TAG, "Announcement on %s not sent: %s", network::iface_name(s.iface), e.message().c_str());
            return;
        }
        ORVO_LOG_I(TAG, "Announced to netif '%s'", network::iface_name(s.iface));
    }

    Answerable state_;
    std::vector<std::unique_ptr<Socket>> sockets_;
};

} // namespace

// Apart from queue and responder, the fields belong to the service thread. Callbacks and
// discovery_add_service, running in other threads, only post to queue; the service thread applies
// the message and hands work to responder through network::tcpip_call.
struct Discovery {
    OrvoMessageQueue* queue;
    bool announced[2] = {false, false}; // by NetworkNetif
    std::string device_name;
    std::string host;
    std::vector<DiscoveryService> services;
    Responder responder;
};

namespace {

void publish_state(Discovery* d) {
    Answerable a{d->host, d->services};
    // The closure holds its own copy, so the TCP/IP thread never reads d->host or d->services
    // while the service thread changes them. Call this after any change to either, before
    // announcing.
    network::tcpip_call([d, a] { d->responder.set(a); });
}

void netif_up(Discovery* d, NetworkNetif netif) {
    const network::Iface iface = netif == NetworkNetifWifi ? network::Iface::Wifi : network::Iface::Usb;
    ORVO_LOG_D(TAG, "Network up: netif '%s'", network::iface_name(iface));
    // The flag stays set after the first time and records which interfaces to announce again after
    // a rename or an added service. The call below is made on every pass, so a repeated up leads
    // to a new announcement.
    if(!d->announced[netif]) {
        d->announced[netif] = true;
        ORVO_LOG_I(TAG, "Added netif '%s' with name '%s'", network::iface_name(iface), d->host.c_str());
    }
    network::tcpip_call([d, iface] { d->responder.up(iface); });
}

// Runs outside the service loop, so it copies the name into a message and leaves the state alone.
// The wait for queue space is limited to one second, after which the change is dropped with a log
// line.
void device_name_changed(const void* value, void* context) {
    auto* d = static_cast<Discovery*>(context);
    DiscoveryApiMessage m{};
    m.type = DiscoveryApiMessageTypeDeviceName;
    utf8_copy_cut(m.device_name, sizeof(m.device_name), static_cast<const DeviceNameInfo*>(value)->name);
    if(orvo_message_queue_put(d->queue, &m, orvo_ms_to_ticks(1000)) != OrvoStatusOk)
        ORVO_LOG_W(TAG, "Device name change dropped");
}

void device_name_handler(Discovery* d, const char* name) {
    // The same name needs no new announcement. At start device_name is empty, so the first real
    // name passes.
    if(d->device_name == name) return;
    char host[64];
    discovery_device_name_to_hostname(name, host, sizeof(host));
    d->device_name = name;
    d->host = host;
    // Must come before the loop, because the announcements are built from the state the responder
    // holds.
    publish_state(d);
    for(int netif = 0; netif < 2; netif++) {
        if(!d->announced[netif]) continue;
        const network::Iface iface = netif == NetworkNetifWifi ? network::Iface::Wifi : network::Iface::Usb;
        network::tcpip_call([d, iface] { d->responder.up(iface); });
        ORVO_LOG_D(TAG, "Renamed netif '%s' to '%s' & re-announced", network::iface_name(iface), d->host.c_str());
    }
}

void usb_state_changed(const void* value, void* context) {
    auto* d = static_cast<Discovery*>(context);
    DiscoveryApiMessage m{};
    m.type = DiscoveryApiMessageTypeUsbNetwork;
    // Reads the value as one byte, matching the uint8_t that discovery_srv subscribes with.
    // Anything other than up counts as down.
    m.up = *static_cast<const uint8_t*>(value) == UsbNetworkStateUp;
    if(orvo_message_queue_put(d->queue, &m, orvo_ms_to_ticks(1000)) != OrvoStatusOk)
        ORVO_LOG_W(TAG, "USB network state dropped");
}

// Runs in the Wi-Fi service's thread: a bounded hand-over, dropped with a log line
void wifi_state_changed(const void* value, void* context) {
    auto* d = static_cast<Discovery*>(context);
    DiscoveryApiMessage m{};
    m.type = DiscoveryApiMessageTypeWifiNetwork;
    // States other than connected are all reported as down, so the service loop sees a plain on or
    // off value.
    m.up = static_cast<const WifiInfo*>(value)->state == WifiStateConnected;
    if(orvo_message_queue_put(d->queue, &m, orvo_ms_to_ticks(100)) != OrvoStatusOk)
        ORVO_LOG_W(TAG, "Wi-Fi state dropped");
}

} // namespace

extern "C" void discovery_device_name_to_hostname(const char* device_name, char* out, size_t out_size) {
    std::string host;
    for(const char* p = device_name; p && *p; p++) {
        const unsigned char c = static_cast<unsigned char>(*p);
        // Keeps ASCII letters and digits, in lower case, and drops the rest: "Desk #2" becomes
        // "desk2". Spaces, punctuation and non-ASCII bytes therefore never reach a DNS name.
        if(c < 0x80 && isalnum(c)) host += static_cast<char>(tolower(c));
    }
    // Covers a null or empty name and one with no letters or digits, such as "!!!".
    if(host.empty()) host = lower(DISCOVERY_DEFAULT_DEVICE_NAME);
    // A result longer than the buffer is cut and still terminated. With 20-character names the
    // 64-byte buffers used here always suffice.
    snprintf(out, out_size, "%s", host.c_str());
}

extern "C" bool discovery_add_service(Discovery* discovery, const DiscoveryServiceInfo* info, void* context) {
    orvo_check(discovery);
    orvo_check(info && info->name && info->service);
    DiscoveryApiMessage m{};
    m.type = DiscoveryApiMessageTypeAddService;
    // Copies the struct but not what its pointers refer to. The strings, the callback and context
    // are used later, when queries are answered on the TCP/IP thread, so they must stay valid
    // after this returns.
    m.info = *info;
    m.context = context;
    // True means the request was queued, not that the service has been announced yet. False means
    // the queue stayed full for a second.
    return orvo_message_queue_put(discovery->queue, &m, orvo_ms_to_ticks(1000)) == OrvoStatusOk;
}

extern "C" int32_t discovery_srv(void* p) {
    (void)p;
    auto* d = new Discovery();
    d->queue = orvo_message_queue_alloc(8, sizeof(DiscoveryApiMessage));
    network_init_current_thread(static_cast<Network*>(orvo_record_open(RECORD_NETWORK)));
    // The host name follows the device name; until its first value, the default's
    char host[64];
    discovery_device_name_to_hostname(DEVICE_NAME_DEFAULT, host, sizeof(host));
    d->host = host;
    // Gives the responder a usable host name before the device name has been read.
    publish_state(d);
    auto* device_name = static_cast<DeviceName*>(orvo_record_open(RECORD_DEVICE_NAME));
    DeviceNameInfo name_info{};
    orvo_state_get_subscribe(device_name_get_state(device_name), &name_info, device_name_changed, d);
    // The current value is applied directly, so the host name is right before the discovery record
    // appears. Later changes arrive through the queue.
    device_name_handler(d, name_info.name);
    orvo_record_create(RECORD_DISCOVERY, d);
    // Wi-Fi: announced whenever the service has joined a network (or the interface was up at start)
    if(network::iface_is_up(network::Iface::Wifi)) {
        DiscoveryApiMessage m{};
        m.type = DiscoveryApiMessageTypeWifiNetwork;
        // Queued as an ordinary Wi-Fi message, so the loop treats an interface that was up at
        // start like a fresh connection. If the state posted below is also up, it is no new edge
        // and causes no second announcement.
        m.up = true;
        orvo_message_queue_put(d->queue, &m, 0);
    }
    {
        auto* wifi = static_cast<Wifi*>(orvo_record_open(RECORD_WIFI));
        WifiInfo info{};
        orvo_state_get_subscribe(wifi_get_state(wifi), &info, wifi_state_changed, d);
        // Passes the value read on subscribing through the same path as later changes, so a
        // connection made before this point is not missed.
        wifi_state_changed(&info, d);
    }
    auto* usb = static_cast<UsbNetwork*>(orvo_record_open(RECORD_USB_NETWORK));
    uint8_t usb_state = UsbNetworkStateDown;
    orvo_state_get_subscribe(usb_network_get_state(usb), &usb_state, usb_state_changed, d);
    usb_state_changed(&usb_state, d);
    bool wifi_connected = false;
    for(;;) {
        DiscoveryApiMessage m;
        orvo_check(orvo_message_queue_get(d->queue, &m, OrvoWaitForever) == OrvoStatusOk);
        switch(m.type) {
        case DiscoveryApiMessageTypeAddService:
            // A service is never removed or checked for duplicates, so adding the same one twice
            // lists it twice.
            d->services.push_back({m.info, m.context});
            publish_state(d);
            ORVO_LOG_I(TAG, "Service added: '%s'", m.info.name);
            // Bound to every interface already announced: announced again with it
            for(int netif = 0; netif < 2; netif++) {
                if(d->announced[netif]) netif_up(d, static_cast<NetworkNetif>(netif));
            }
            break;
        case DiscoveryApiMessageTypeWifiNetwork:
            // Reacts to the change from down to up: up, up announces once, while up, down, up
            // announces twice. WifiInfo can be reported again without a change of connection, and
            // this keeps such reports quiet.
            if(m.up != wifi_connected && m.up) netif_up(d, NetworkNetifWifi);
            wifi_connected = m.up;
            break;
        case DiscoveryApiMessageTypeUsbNetwork:
            // Has no memory of the previous state, unlike Wi-Fi: each up message announces, and a
            // down message is ignored.
            if(m.up) netif_up(d, NetworkNetifUsb);
            break;
        case DiscoveryApiMessageTypeDeviceName:
            device_name_handler(d, m.device_name);
            break;
        default:
            orvo_crash("Discovery: unknown message");
        }
    }
}
