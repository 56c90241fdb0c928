// The co-processor stand-in's BLE part and the phone behind it.
//
// The chip side answers the device's system requests (Init, Enable, Disable, GetStatus,
// ForgetPairing), reports every status change with SetStatus, keeps the six GATT services' values
// as the device mirrors them, answers every characteristic Request with a Response once the value
// "reached the phone", and delivers the phone's writes as Requests. The phone is scriptable: it
// connects (pairing and bonding; bonds kept in `<state dir>/ble_bonds`), reads, writes, collects
// notified values, and can drop acknowledgements or the link.
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include "sim_coprocessor_ble_internal.h"
#include "sim_coprocessor_internal.h"

namespace sim_coprocessor {

namespace {

// One process-wide object under one mutex holds the link status, the bonds and a mirror of the
// characteristic values. Two paths drive it: frames from the device, split into system requests
// and service packs, and command lines that act as the phone. Both change state and collect
// outgoing frames under the lock, then send them after releasing it. The chip to send through is
// learned from device frames, so the phone can connect or write only after one has arrived. Values
// travel as records with sequence numbers, and a phone write stays pending until the device's
// response record comes back.
constexpr size_t kHeaderSize = 14;
// Index (2 bytes), length (2), record type (1) and sequence number (4); the value follows.
constexpr size_t kRecordHeaderSize = 9;
constexpr uint8_t kSourceSystem = 1, kSourceService = 2;
constexpr uint8_t kTypeRequest = 1, kTypeResponse = 2;
constexpr uint8_t kCmdInit = 1, kCmdEnable = 3, kCmdDisable = 4, kCmdGetStatus = 5, kCmdSetStatus = 6, kCmdForget = 7;
constexpr uint8_t kSvcInit = 1, kSvcUpdate = 4;
constexpr uint8_t kReady = 2, kAdvertising = 3, kConnected = 5, kReset = 0;

struct CharName {
    // The pair must be unique in the table, since key() makes the map key from it.
    uint16_t service, index;
    const char* name;
    bool phone_writable;
};
// What the phone may name; the Nordic UART's characteristics take writes from a bonded,
// encrypted link only.
const CharName kChars[] = {
    {0, 0, "device-name", false},   {0, 1, "appearance", false},        {1, 0, "service-changed", false},
    {2, 0, "serial-number", false}, {2, 1, "hardware-revision", false}, {2, 2, "software-revision", false},
    {3, 0, "battery-level", false}, {3, 1, "battery-status", false},    {4, 0, "uart-rx", true},
    {4, 1, "uart-tx", false},       {4, 2, "uart-cnt", true},           {5, 0, "hm10-rx", true},
    {5, 1, "hm10-tx", false},
};

void ble_note(const char* text) {
    fprintf(stderr, "[coprocessor] %s\n", text);
}

// Little-endian, like wr32; callers check that four bytes are left before they call.
uint32_t rd32(const uint8_t* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
uint16_t rd16(const uint8_t* p) {
    return (uint16_t)(p[0] | (p[1] << 8));
}
void wr32(std::vector<uint8_t>& v, uint32_t x) {
    for(int i = 0; i < 4; i++) v.push_back((uint8_t)(x >> (8 * i)));
}
void wr16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back((uint8_t)x);
    v.push_back((uint8_t)(x >> 8));
}

// Offsets: result 0, command 1, service 2, num 4, source 8, type 9, data size 10, data from 14.
// handle_locked reads the same places, so the two must change together.
std::vector<uint8_t> frame(uint8_t result, uint8_t command, uint16_t service, uint32_t num, uint8_t source,
                           uint8_t type, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> f;
    f.push_back(result);
    f.push_back(command);
    wr16(f, service);
    wr32(f, num);
    f.push_back(source);
    f.push_back(type);
    wr32(f, (uint32_t)data.size());
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

// An empty value is shown as "-", which "ble write" accepts as well; that way each value in a
// reply is one visible word.
std::string hex(const std::vector<uint8_t>& v) {
    std::string s;
    char b[3];
    for(uint8_t x : v) {
        snprintf(b, sizeof(b), "%02x", x);
        s += b;
    }
    return s.empty() ? "-" : s;
}

// Two digits make one byte, so an odd length is refused at once; "0aff" gives 0x0a and 0xff. A
// failure midway leaves the bytes converted so far in `out`, so the result has to be checked
// before `out` is used.
bool unhex(const std::string& s, std::vector<uint8_t>& out) {
    if(s.size() % 2) return false;
    out.clear();
    for(size_t i = 0; i < s.size(); i += 2) {
        char* end = nullptr;
        const std::string byte = s.substr(i, 2);
        const long v = strtol(byte.c_str(), &end, 16);
        if(*end != '\0') return false;
        out.push_back((uint8_t)v);
    }
    return true;
}

struct Characteristic {
    std::vector<uint8_t> value;
    // The number the next phone write will carry: one past the last request of the device, and one
    // higher after each acknowledged phone write.
    uint32_t seq = 0;
    bool awaiting_response = false; // a phone write sent as a Request, not acknowledged yet
    std::deque<std::vector<uint8_t>> notified; // values that reached the phone, oldest first
};

class BlePart {
public:
    // Made on first use, which the language makes thread-safe; device frames and command lines
    // both reach the same state through it.
    static BlePart& instance() {
        static BlePart part;
        return part;
    }

    void set_state_dir(const std::string& dir) {
        std::lock_guard<std::mutex> g(lock_);
        bonds_file_ = dir.empty() ? "" : dir + "/ble_bonds";
        // Cleared before loading, so bonds of an earlier folder do not mix with the new one. The
        // file holds one address per line, and a missing file means no bonds.
        bonds_.clear();
        if(bonds_file_.empty()) return;
        std::ifstream in(bonds_file_);
        std::string line;
        while(std::getline(in, line))
            if(!line.empty()) bonds_.insert(line);
    }

    void on_frame(Chip& chip, const uint8_t* data, size_t size) {
        std::vector<std::vector<uint8_t>> out;
        {
            std::lock_guard<std::mutex> g(lock_);
            // Remembered for command(), which has no Chip of its own. The pointer does not own the
            // Chip, so the Chip has to outlive its use there.
            chip_ = &chip;
            handle_locked(data, size, out);
        }
        // Sent without the lock, so a send that leads back into this object can take it.
        for(auto& f : out) chip.send(kChannelBle, f.data(), f.size(), false);
    }

    std::string command(const std::vector<std::string>& w);

private:
    void handle_locked(const uint8_t* data, size_t size, std::vector<std::vector<uint8_t>>& out) {
        // The length test comes first so that reading the size field stays inside the frame. The
        // declared size must match exactly: 23 data bytes make a 37-byte frame, and a longer or
        // shorter one is dropped.
        if(size < kHeaderSize || rd32(data + 10) != size - kHeaderSize) {
            ble_note("BLE: malformed frame dropped");
            return;
        }
        const uint8_t command = data[1];
        const uint16_t service = rd16(data + 2);
        const uint8_t source = data[8], type = data[9];
        const std::vector<uint8_t> payload(data + kHeaderSize, data + size);
        if(source == kSourceSystem && type == kTypeRequest) {
            system_request_locked(command, payload, out);
        } else if(source == kSourceService && service < 6) {
            // The limit of 6 in the condition is the length of service_seq_, which is indexed by
            // service without a further check.
            service_frame_locked(command, service, type, payload, out);
        } else {
            ble_note("BLE: frame of an unknown kind dropped");
        }
    }

    void system_request_locked(uint8_t command, const std::vector<uint8_t>& payload,
                               std::vector<std::vector<uint8_t>>& out) {
        (void)payload;
        std::vector<uint8_t> answer;
        // An unknown command is answered too, with result 0 and no data.
        uint8_t result = 1;
        switch(command) {
        case kCmdInit:
            // A new main-chip session: the mirror starts over
            status_ = kReady;
            peer_.clear();
            chars_.clear();
            // Frame numbers restart with the mirror. Bonds and armed acknowledgement losses are
            // kept.
            service_seq_.fill(0);
            break;
        case kCmdEnable:
            // Enabling while a phone is connected keeps the connection; the answer carries
            // whatever status results.
            if(status_ == kReady || status_ == kReset) status_ = kAdvertising;
            answer.push_back(status_);
            break;
        case kCmdDisable:
            status_ = kReady;
            peer_.clear();
            break;
        case kCmdGetStatus:
            answer = state_locked();
            break;
        case kCmdForget:
            bonds_.clear();
            // Saved at once, so the forgotten bonds do not come back when the file is next loaded.
            save_bonds_locked();
            if(status_ == kConnected) {
                peer_.clear();
                status_ = kAdvertising;
                out.push_back(set_status_frame_locked());
            }
            break;
        default:
            result = 0;
            break;
        }
        // Put in front, so that the device sees the answer to its request before a SetStatus that
        // the request caused.
        out.insert(out.begin(), frame(result, command, 0, 0, kSourceSystem, kTypeResponse, answer));
    }

    // A pack is a 4-byte record count followed by the records. Request records update the mirror
    // and gather acknowledgements, response records settle a pending phone write, and all
    // acknowledgements leave in a single response frame.
    void service_frame_locked(uint8_t command, uint16_t service, uint8_t type, const std::vector<uint8_t>& p,
                              std::vector<std::vector<uint8_t>>& out) {
        if(p.size() < 4) {
            ble_note("BLE: service frame without a pack dropped");
            return;
        }
        const uint32_t count = rd32(p.data());
        size_t at = 4;
        std::vector<uint8_t> acks;
        uint32_t acked = 0;
        for(uint32_t i = 0; i < count; i++) {
            // The count alone does not steer the loop: it ends at the first record that does not
            // fit, and earlier ones still take effect. A 16-byte pack that claims 2 records but
            // holds one with 3 value bytes stops here, as 16 + 9 is more than 16.
            if(at + kRecordHeaderSize > p.size()) break;
            const uint16_t index = rd16(&p[at]);
            const uint16_t len = rd16(&p[at + 2]);
            const uint8_t rtype = p[at + 4];
            const uint32_t seq = rd32(&p[at + 5]);
            at += kRecordHeaderSize;
            if(at + len > p.size()) break;
            // Creates the entry on first sight, also for an index that kChars does not list.
            Characteristic& c = chars_[key(service, index)];
            if(rtype == kTypeRequest) {
                c.value.assign(p.begin() + (long)at, p.begin() + (long)at + len);
                c.seq = seq + 1;
                // Init fills the mirror without telling the phone; an update is queued for "ble
                // take" only while a phone is connected.
                if(command == kSvcUpdate && status_ == kConnected) c.notified.push_back(c.value);
                uint32_t& drop = drop_acks_[key(service, index)];
                // The value is stored either way and only its acknowledgement is withheld. After
                // "drop acks" with 2, two updates go unanswered and the third is acknowledged.
                // Records of other commands, Init among them, do not use up the count.
                if(drop > 0 && command == kSvcUpdate) {
                    drop--;
                } else {
                    wr16(acks, index);
                    // An acknowledgement has length 0 and repeats the sequence number of the
                    // request it answers.
                    wr16(acks, 0);
                    acks.push_back(kTypeResponse);
                    wr32(acks, seq);
                    acked++;
                }
            } else if(rtype == kTypeResponse) {
                // A repeated or unexpected response leaves the number alone, so it advances once
                // per phone write.
                if(c.awaiting_response) c.seq++;
                c.awaiting_response = false;
            }
            at += len;
        }
        (void)type;
        // A pack of responses alone gets no reply, so acknowledgements are not themselves
        // acknowledged.
        if(acked == 0) return;
        std::vector<uint8_t> pack;
        wr32(pack, acked);
        pack.insert(pack.end(), acks.begin(), acks.end());
        // The frame number comes from the per-service counter that phone writes use too, so both
        // kinds of frame share one sequence.
        out.push_back(frame(1, command == kSvcInit ? kSvcInit : kSvcUpdate, service, service_seq_[service]++,
                            kSourceService, kTypeResponse, pack));
    }

    std::vector<uint8_t> state_locked() const {
        // One status byte, up to 17 characters of address, and a last byte that stays 0 and ends
        // the text. Without a peer the address part is all zero.
        std::vector<uint8_t> s(19, 0);
        s[0] = status_;
        std::memcpy(&s[1], peer_.c_str(), std::min<size_t>(peer_.size(), 17));
        return s;
    }

    std::vector<uint8_t> set_status_frame_locked() const {
        return frame(1, kCmdSetStatus, 0, 0, kSourceSystem, kTypeRequest, state_locked());
    }

    void save_bonds_locked() {
        if(bonds_file_.empty()) return;
        const std::string tmp = bonds_file_ + ".tmp";
        {
            // The inner block closes the stream, and so flushes it, before the rename. Readers
            // find either the old list or the new one under the final name, not a half-written
            // file.
            std::ofstream o(tmp, std::ios::trunc);
            for(auto& b : bonds_) o << b << "\n";
        }
        std::rename(tmp.c_str(), bonds_file_.c_str());
    }

    static uint32_t key(uint16_t service, uint16_t index) {
        // Service in the upper 16 bits, index in the lower: service 4, index 1 gives 0x00040001.
        return ((uint32_t)service << 16) | index;
    }

    // Needs the exact name and returns null for an unknown one; the pointer leads into the static
    // table, so it stays valid.
    const CharName* find(const std::string& name) const {
        for(auto& c : kChars)
            if(name == c.name) return &c;
        return nullptr;
    }

    // Guards all the fields below; methods ending in _locked expect the caller to hold it.
    std::mutex lock_;
    Chip* chip_ = nullptr;
    uint8_t status_ = kReset;
    std::string peer_;
    bool encrypted_ = false; // the link is bonded and encrypted
    std::set<std::string> bonds_;
    std::string bonds_file_;
    std::map<uint32_t, Characteristic> chars_;
    std::array<uint32_t, 6> service_seq_{};
    std::map<uint32_t, uint32_t> drop_acks_; // per characteristic: acknowledgements the phone loses
};

// Each connect uses this one address, so bonding again adds no second entry to the set.
constexpr const char* kPhoneAddress = "6A:1F:3C:90:B2:4D";

// w[0] is the word "ble" and w[1] the verb. The checks in each branch come before its changes, so
// a refused command leaves status, bonds and values as they were.
std::string BlePart::command(const std::vector<std::string>& w) {
    std::vector<std::vector<uint8_t>> out;
    std::string reply;
    Chip* chip = nullptr;
    {
        std::lock_guard<std::mutex> g(lock_);
        chip = chip_;
        const std::string verb = w.size() > 1 ? w[1] : "";
        // Words after the verb: "ble drop acks uart-tx 3" has three, with the count in w[4].
        const size_t args = w.size() > 2 ? w.size() - 2 : 0;
        if(verb == "status" && args == 0) {
            static const char* names[] = {"reset",       "initialization", "ready", "advertising",
                                          "connectable", "connected",      "error"};
            reply = std::string(status_ < 7 ? names[status_] : "?") + " bonds=" + std::to_string(bonds_.size()) +
                    (status_ == kConnected ? std::string(" peer=") + peer_ + (encrypted_ ? " encrypted" : " open")
                                           : std::string());
        } else if(verb == "connect" && (args == 0 || (args == 1 && w[2] == "--no-bond"))) {
            // The device has to send Enable first, or a connected phone has to leave.
            if(status_ != kAdvertising) return "error: the device is not advertising";
            if(!chip) return "error: the device has not opened the channel";
            peer_ = kPhoneAddress;
            // With --no-bond the link stays open: no bond is stored, and writes to service 4 are
            // refused below.
            encrypted_ = args == 0;
            if(encrypted_) {
                bonds_.insert(peer_);
                save_bonds_locked();
            }
            status_ = kConnected;
            out.push_back(set_status_frame_locked());
            reply = "ok";
        } else if((verb == "disconnect" && args == 0) || (verb == "drop" && args == 1 && w[2] == "link")) {
            if(status_ != kConnected) return "error: no phone connected";
            peer_.clear();
            encrypted_ = false;
            // Back to advertising, so the phone can connect again without a new Enable from the
            // device.
            status_ = kAdvertising;
            out.push_back(set_status_frame_locked());
            reply = "ok";
        } else if(verb == "drop" && args == 3 && w[2] == "acks") {
            const CharName* c = find(w[3]);
            char* end = nullptr;
            const long n = strtol(w[4].c_str(), &end, 10);
            if(!c || *end != '\0' || n < 0 || n > 1000) return "error: usage: ble drop acks <char> <count>";
            // Replaces the remaining count instead of adding to it, so 0 cancels the losses.
            drop_acks_[key(c->service, c->index)] = (uint32_t)n;
            reply = "ok";
        } else if(verb == "read" && args == 1) {
            const CharName* c = find(w[2]);
            if(!c) return "error: unknown characteristic " + w[2];
            if(status_ != kConnected) return "error: no phone connected";
            reply = hex(chars_[key(c->service, c->index)].value);
        } else if(verb == "take" && args == 1) {
            const CharName* c = find(w[2]);
            if(!c) return "error: unknown characteristic " + w[2];
            // No connection is needed, so values that arrived before a disconnect can still be
            // collected. Two values, 01 and an empty one, give "2 01 -", and the queue is then
            // empty.
            auto& q = chars_[key(c->service, c->index)].notified;
            reply = std::to_string(q.size());
            for(auto& v : q) reply += " " + hex(v);
            q.clear();
        } else if(verb == "write" && args == 2) {
            const CharName* c = find(w[2]);
            std::vector<uint8_t> value;
            if(!c) return "error: unknown characteristic " + w[2];
            if(w[3] != "-" && !unhex(w[3], value)) return "error: the value is not hex";
            if(status_ != kConnected || !chip) return "error: no phone connected";
            if(!c->phone_writable) return "error: write not permitted";
            // Service 5's writable characteristic has no such condition and takes writes over an
            // open link.
            if(c->service == 4 && !encrypted_) return "error: insufficient authentication";
            if(value.size() > 237) return "error: the value is longer than 237 bytes";
            Characteristic& ch = chars_[key(c->service, c->index)];
            // One write per characteristic may be under way. The device's response record clears
            // the flag, and so does its Init, which empties the mirror.
            if(ch.awaiting_response) return "error: busy";
            ch.value = value;
            ch.awaiting_response = true;
            std::vector<uint8_t> pack;
            // A pack with one record: a 2-byte value makes 4 + 9 + 2 = 15 bytes, and 29 with the
            // frame header.
            wr32(pack, 1);
            wr16(pack, c->index);
            wr16(pack, (uint16_t)value.size());
            pack.push_back(kTypeRequest);
            wr32(pack, ch.seq);
            pack.insert(pack.end(), value.begin(), value.end());
            out.push_back(
                frame(1, kSvcUpdate, c->service, service_seq_[c->service]++, kSourceService, kTypeRequest, pack));
            reply = "ok";
        } else if(verb == "pending" && args == 1) {
            const CharName* c = find(w[2]);
            if(!c) return "error: unknown characteristic " + w[2];
            reply = chars_[key(c->service, c->index)].awaiting_response ? "yes" : "no";
        } else {
            return "error: usage: ble status | ble connect [--no-bond] | ble disconnect | ble read <char> | "
                   "ble write <char> <hex|-> | ble take <char> | ble pending <char> | ble drop link | "
                   "ble drop acks <char> <count>";
        }
    }
    // Sent after the lock is released, through the pointer copied under it, so the device's answer
    // can be handled by on_frame meanwhile.
    for(auto& f : out)
        if(!chip || !chip->send(kChannelBle, f.data(), f.size(), false)) return "error: the link is not up";
    return reply;
}

} // namespace

void ble_frame(Chip& chip, const uint8_t* data, size_t size) {
    BlePart::instance().on_frame(chip, data, size);
}

void ble_set_state_dir(const std::string& dir) {
    BlePart::instance().set_state_dir(dir);
}

} // namespace sim_coprocessor

// Splits at white space, so repeated blanks do not matter. The line includes the leading "ble",
// which command() skips without checking it.
std::string sim_coprocessor_ble_command(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string w;
    while(in >> w) words.push_back(w);
    return sim_coprocessor::BlePart::instance().command(words);
}
