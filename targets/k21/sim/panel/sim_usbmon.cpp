/*
 * Turns a list of control transfers into the bytes of a pcap file held in memory, which can then
 * be written to disk. After the 24-byte file header each transfer gives two packets, a submit and
 * a completion, tied together by a shared URB id. Identifiers and times are derived from positions
 * in the list, so the same transfers give the same bytes.
 */
#include "sim_usbmon.h"

#include <cstring>
#include <fstream>

namespace {

constexpr uint32_t kLinkTypeUsbLinuxMmapped = 220;
constexpr int32_t kInProgress = -115;
constexpr int32_t kBrokenPipe = -32;
constexpr int32_t kTimedOut = -110;
constexpr uint64_t kUrbBase = 0xffff888000000000ull;

class Writer {
public:
    void u16(uint16_t v) {
        bytes.push_back((uint8_t)v);
        bytes.push_back((uint8_t)(v >> 8));
    }
    void u32(uint32_t v) {
        u16((uint16_t)v);
        u16((uint16_t)(v >> 16));
    }
    void raw(const void* data, size_t size) {
        const auto* b = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), b, b + size);
    }
    std::vector<uint8_t> bytes;
};

// One packet: the pcap record header, the usbmon header, then the data.
void packet(Writer& w, uint32_t seq, uint64_t urb, bool submit, const SimUsbmonTransfer& t, int32_t status,
            uint32_t length, const std::vector<uint8_t>& data) {
    const bool in = (t.setup[0] & 0x80) != 0;
    uint8_t h[64] = {};
    // The fields copied with memcpy take the machine's own byte order, so the little-endian header
    // relies on a little-endian machine; Writer does not depend on it.
    std::memcpy(&h[0], &urb, 8);
    h[8] = submit ? 'S' : 'C';
    h[9] = 2; // control
    h[10] = in ? 0x80 : 0x00; // endpoint 0 and its direction
    h[11] = t.device;
    const uint16_t bus = 1;
    std::memcpy(&h[12], &bus, 2);
    h[14] = submit ? 0 : '-'; // the setup goes with the submit
    // Zero says that data follows; otherwise the character shows the direction of the data that is
    // absent.
    h[15] = data.empty() ? (in ? '<' : '>') : 0;
    // Packets are one millisecond apart: seq 1500 gives second 1700000001 and 500000 microseconds.
    const int64_t sec = 1700000000 + seq / 1000;
    const int32_t usec = (int32_t)(seq % 1000) * 1000;
    std::memcpy(&h[16], &sec, 8);
    std::memcpy(&h[24], &usec, 4);
    std::memcpy(&h[28], &status, 4);
    // The length of the transfer, which may differ from the bytes stored here: the submit of an
    // 18-byte read has length 18 and captured 0.
    std::memcpy(&h[32], &length, 4);
    const uint32_t captured = (uint32_t)data.size();
    std::memcpy(&h[36], &captured, 4);
    if(submit) std::memcpy(&h[40], t.setup.data(), 8);
    const uint32_t record = (uint32_t)(sizeof(h) + data.size());
    w.u32((uint32_t)sec);
    w.u32((uint32_t)usec);
    // Captured and original length are equal, as nothing is cut: 64 + 18 = 82 for an 18-byte
    // answer.
    w.u32(record);
    w.u32(record);
    w.raw(h, sizeof(h));
    w.raw(data.data(), data.size());
}

} // namespace

std::vector<uint8_t> sim_usbmon_capture(const std::vector<SimUsbmonTransfer>& transfers) {
    Writer w;
    w.u32(0xa1b2c3d4);
    w.u16(2);
    w.u16(4);
    w.u32(0);
    w.u32(0);
    w.u32(65535);
    w.u32(kLinkTypeUsbLinuxMmapped);
    uint32_t seq = 0;
    for(size_t i = 0; i < transfers.size(); i++) {
        const SimUsbmonTransfer& t = transfers[i];
        const bool in = (t.setup[0] & 0x80) != 0;
        const uint16_t w_length = (uint16_t)(t.setup[6] | (t.setup[7] << 8));
        const uint64_t urb = kUrbBase + (i + 1) * 0x100;
        packet(w, seq++, urb, true, t, kInProgress, w_length, in ? std::vector<uint8_t>{} : t.out_data);
        // No answer takes precedence over a stall, and either one makes the completion's length 0
        // and leaves out its data.
        const int32_t status = !t.answered ? kTimedOut : t.stalled ? kBrokenPipe : 0;
        const bool data = t.answered && !t.stalled && in;
        const uint32_t length = status != 0 ? 0 : (uint32_t)(in ? t.in_data.size() : t.out_data.size());
        packet(w, seq++, urb, false, t, status, length, data ? t.in_data : std::vector<uint8_t>{});
    }
    return w.bytes;
}

bool sim_usbmon_write(const std::string& path, const std::vector<SimUsbmonTransfer>& transfers) {
    const std::vector<uint8_t> bytes = sim_usbmon_capture(transfers);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), (long)bytes.size());
    return (bool)out;
}
