/*
 * Sends one file by the Kermit protocol, driven by the bytes of the receiver's replies.
 * kermit_start sends the parameters, and kermit_feed_byte then gathers each reply and passes it,
 * once whole, to process_packet, which sends the next packet: file name, data, end of file, break.
 * file_transfer_state names the step that the next ACK triggers, and seq_counter ties each reply
 * to the packet it answers. A copy of the last packet is kept until its ACK, so that a NAK or a
 * damaged reply can be met by sending it again. A transfer starts only from the idle state, which
 * kermit_reset_state restores.
 */
#include "kermit.h"

#include <core/check.h>
#include <core/log.h>

#include <vector>

namespace {

constexpr const char* kTag = "Kermit";
constexpr uint8_t kMark = 0x01;
constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kQuote = '#';
constexpr size_t kInitParams = 13;
// The largest value one printable character can carry: tochar(94) is 126, "~".
constexpr uint32_t kMaxLength = 94;
// The largest value of two base-95 digits: 94 * 95 + 94.
constexpr uint32_t kMaxExtLength = 9024;

// Maps 0 to 94 onto the printable characters 32 to 126; a larger x leaves that range.
constexpr uint8_t tochar(uint32_t x) {
    return static_cast<uint8_t>(x + 32);
}
// A byte below 32 wraps to a huge number, so an upper limit check catches it too.
constexpr uint32_t unchar(uint8_t c) {
    return static_cast<uint32_t>(c) - 32;
}
// Flips bit 6 and is its own inverse: 0x0D becomes 0x4D, "M", and back.
constexpr uint8_t ctl(uint8_t x) {
    return x ^ 64;
}

} // namespace

struct Kermit {
    KermitIo io;
    void* context;
    uint32_t max_packet_length;
    uint32_t max_ext_packet_length;
    // Number of the next packet to send, 0 to 63; the packet awaiting its reply has the one
    // before.
    uint8_t seq_counter;
    struct {
        std::vector<uint8_t> contents;
        uint8_t type;
        KermitPacketState state;
        uint8_t seq;
        // Contents bytes still to come, counted down to 0.
        uint32_t len;
        // Running sum from the length byte on, without the mark, over the same bytes that the
        // sender's check covers.
        uint32_t sum;
        uint8_t checksum;
        // True from a valid length byte until the packet is processed or dropped for its checksum.
        bool pending;
    } rx;
    // The complete frame, from mark to carriage return; empty when there is nothing to repeat.
    std::vector<uint8_t> last_packet;
    KermitFileTransferState file_transfer_state;
};

// Adds the two top bits of the sum's low byte to its low six, so all eight affect the one
// printable result. A sum of 0x1F5 is cut to 245, 245 >> 6 is 3, 248 & 63 is 56, and the result is
// 88, "X".
extern "C" uint8_t kermit_check(const uint8_t* data, size_t size) {
    uint32_t s = 0;
    for(size_t i = 0; i < size; i++) s += data[i];
    s &= 0xFF;
    return tochar((s + (s >> 6)) & 63);
}

// out must have room for twice size, as each byte may become two. 0x0D becomes "#M", 0x7F becomes
// "#?" and "#" becomes "##".
extern "C" size_t kermit_quote(const uint8_t* data, size_t size, uint8_t* out) {
    size_t n = 0;
    for(size_t i = 0; i < size; i++) {
        const uint8_t b = data[i];
        // The mask ignores the top bit, so 0x80 to 0x9F are quoted like 0x00 to 0x1F.
        if((b & 0x60) == 0 || b == 0x7F) {
            out[n++] = kQuote;
            out[n++] = ctl(b);
        } else if(b == kQuote) {
            out[n++] = kQuote;
            out[n++] = kQuote;
        } else {
            out[n++] = b;
        }
    }
    return n;
}

namespace {

// data must already be quoted. True means the transport took the whole frame, not that the
// receiver has it.
bool send_packet(Kermit* k, char type, const uint8_t* data, size_t n) {
    std::vector<uint8_t> p;
    p.push_back(kMark);
    // The short length counts sequence, type and check besides the data: 91 data bytes give 94 and
    // still fit, 92 need the extended form.
    const bool extended = n + 3 > k->max_packet_length || n + 3 > 94;
    if(!extended) {
        p.push_back(tochar(static_cast<uint32_t>(n + 3)));
        p.push_back(tochar(k->seq_counter));
        p.push_back(static_cast<uint8_t>(type));
    } else {
        // A length of 0 marks the extended form, whose real length follows the type in two base-95
        // digits.
        p.push_back(tochar(0));
        p.push_back(tochar(k->seq_counter));
        p.push_back(static_cast<uint8_t>(type));
        // This length counts the data and the check. For n = 1000, 1001 / 95 is 10 and 1001 % 95
        // is 51, sent as "*" and "S".
        p.push_back(tochar(static_cast<uint32_t>((n + 1) / 95)));
        p.push_back(tochar(static_cast<uint32_t>((n + 1) % 95)));
        // The extended header has its own check over the five bytes after the mark.
        p.push_back(kermit_check(p.data() + 1, 5));
    }
    p.insert(p.end(), data, data + n);
    p.push_back(kermit_check(p.data() + 1, p.size() - 1));
    p.push_back(kCr);
    // Moves on even if the send below fails, so the number always belongs to the packet after the
    // one saved in last_packet.
    k->seq_counter = (k->seq_counter + 1) % 64;
    k->last_packet = p;
    ORVO_LOG_T(kTag, "Sending %d bytes", static_cast<int>(p.size()));
    return k->io.comms_send(k->context, p.data(), p.size()) == p.size();
}

// Sends the saved bytes unchanged and leaves seq_counter alone, so the repeat carries the same
// sequence number.
bool resend_last(Kermit* k) {
    if(k->last_packet.empty()) {
        ORVO_LOG_E(kTag, "NAK received with no packet to retransmit");
        return false;
    }
    return k->io.comms_send(k->context, k->last_packet.data(), k->last_packet.size()) == k->last_packet.size();
}

bool send_next_data(Kermit* k) {
    // Quoting at most doubles the bytes: half of what the receiver takes, less the check
    const size_t raw_max = (k->max_ext_packet_length - 1) / 2;
    std::vector<uint8_t> raw(raw_max);
    const size_t got = k->io.src_file_read(k->context, raw.data(), raw.size());
    // A read of 0 bytes is taken as the end of the file.
    if(got == 0) {
        ORVO_LOG_D(kTag, "EOF packet");
        k->file_transfer_state = KermitFileTransferStateSendFileEof;
        return send_packet(k, KermitPacketTypeEof, nullptr, 0);
    }
    std::vector<uint8_t> quoted(got * 2);
    const size_t n = kermit_quote(raw.data(), got, quoted.data());
    return send_packet(k, KermitPacketTypeData, quoted.data(), n);
}

bool process_packet(Kermit* k) {
    const uint8_t expected_next = k->seq_counter;
    // A reply carries the number of the packet it answers, and seq_counter is already one further.
    // After packet 63 the counter is 0, and (63 + 1) % 64 matches it.
    if((k->rx.seq + 1) % 64 != expected_next) {
        ORVO_LOG_E(kTag, "Broken sequencing");
        return false;
    }
    if(k->rx.type == KermitPacketTypeNak) {
        ORVO_LOG_W(kTag, "NAK received, retransmitting last packet");
        return resend_last(k);
    }
    if(k->rx.type != KermitPacketTypeAck) {
        ORVO_LOG_E(kTag, "Unsupported packet type: '%c' (%02xh)", k->rx.type, k->rx.type);
        return false;
    }
    // An ACK confirms the saved packet. This must stay below the NAK branch, which still needs the
    // copy.
    k->last_packet.clear();
    switch(k->file_transfer_state) {
    case KermitFileTransferStateSyncParams: {
        // A standard Kermit answers with more parameters than ours (gkermit: 22); the first 13 are
        // the ones this sender uses
        if(k->rx.contents.size() < kInitParams) {
            ORVO_LOG_E(kTag, "Invalid ACK packet size: %ld", static_cast<long>(k->rx.contents.size()));
            return false;
        }
        const std::vector<uint8_t>& c = k->rx.contents;
        k->max_packet_length = unchar(c[0]);
        // The same two base-95 digits that kermit_start sends at these places: "~~" gives 94 * 95
        // + 94 = 9024.
        k->max_ext_packet_length = unchar(c[11]) * 95 + unchar(c[12]);
        ORVO_LOG_I(kTag, "Established max len: %ld, max ext len: %ld", static_cast<long>(k->max_packet_length),
                   static_cast<long>(k->max_ext_packet_length));
        if(k->max_ext_packet_length < 2 || k->max_packet_length < 4) return false;
        // The receiver is told this name whatever the source file is. It has no character that
        // needs quoting, and the size passed below leaves out the terminator.
        static const uint8_t kName[] = "FIRMWA.RPS";
        k->file_transfer_state = KermitFileTransferStateSendFileData;
        return send_packet(k, KermitPacketTypeFile, kName, sizeof(kName) - 1);
    }
    case KermitFileTransferStateSendFileData:
        // The state stays the same from block to block; send_next_data moves it on when the source
        // runs dry.
        return send_next_data(k);
    case KermitFileTransferStateSendFileEof:
        k->file_transfer_state = KermitFileTransferStateSendBreak;
        return send_packet(k, KermitPacketTypeBreak, nullptr, 0);
    case KermitFileTransferStateSendBreak:
        // The ACK of the break packet ends the transfer, and nothing more is sent.
        k->file_transfer_state = KermitFileTransferStateDone;
        ORVO_LOG_I(kTag, "File transfer done");
        return true;
    default:
        ORVO_LOG_E(kTag, "Invalid state for ACK packet: %d", k->file_transfer_state);
        return false;
    }
}

} // namespace

// The callbacks are copied, so io may go away after the call; context is kept as a pointer and
// must stay valid as long as it is used by them.
extern "C" Kermit* kermit_alloc(const KermitIo* io, void* context) {
    orvo_check(io && io->src_file_read && io->comms_send);
    auto* k = new Kermit();
    k->io = *io;
    k->context = context;
    kermit_reset_state(k);
    return k;
}

extern "C" void kermit_free(Kermit* kermit) {
    delete kermit;
}

// Also puts back the length limits, which the last receiver may have lowered. The remaining rx
// members need no reset, as each is written again while the next packet arrives.
extern "C" void kermit_reset_state(Kermit* k) {
    orvo_check(k);
    k->seq_counter = 0;
    k->max_packet_length = kMaxLength;
    k->max_ext_packet_length = kMaxExtLength;
    k->last_packet.clear();
    k->rx.contents.clear();
    k->rx.pending = false;
    k->rx.state = KermitPacketStateWaitMark;
    k->file_transfer_state = KermitFileTransferStateIdle;
}

// Returns false without sending unless the state is idle, so a second transfer needs a reset
// first. timeout_seconds must be at most 94 to stay one printable character.
extern "C" bool kermit_start(Kermit* k, uint8_t timeout_seconds) {
    orvo_check(k);
    if(k->file_transfer_state != KermitFileTransferStateIdle) return false;
    // The order is fixed by the protocol. The last two entries are the extended limit in base 95,
    // here 94 and 94, and process_packet reads the receiver's answer from the same places, 11 and
    // 12.
    const uint8_t init[kInitParams] = {
        tochar(94),
        tochar(timeout_seconds),
        tochar(0),
        ctl(0),
        tochar(13),
        '#',
        'N',
        '1',
        ' ',
        tochar(2),
        tochar(0),
        tochar(kMaxExtLength / 95),
        tochar(kMaxExtLength % 95),
    };
    k->file_transfer_state = KermitFileTransferStateSyncParams;
    return send_packet(k, KermitPacketTypeInit, init, sizeof(init));
}

// False means that the byte broke the packet, that the reply was refused or that a send failed.
// Bytes before a mark are skipped and return true.
extern "C" bool kermit_feed_byte(Kermit* k, uint8_t byte) {
    orvo_check(k);
    auto& rx = k->rx;
    switch(rx.state) {
    case KermitPacketStateWaitMark:
        if(byte == kMark) rx.state = KermitPacketStateWaitLen;
        return true;
    case KermitPacketStateWaitLen: {
        // A carriage return here wraps to far above the limit and is refused by the next check.
        const uint32_t len = unchar(byte);
        if(len > k->max_packet_length) {
            ORVO_LOG_E(kTag, "Invalid packet length: %u > %lu", len, static_cast<unsigned long>(k->max_packet_length));
            rx.state = KermitPacketStateError;
            return false;
        }
        // Sequence, type and check alone make 3. An extended reply has 0 here, so it is refused as
        // well.
        if(len < 3) {
            ORVO_LOG_E(kTag, "Invalid packet length: %u < 3", len);
            rx.state = KermitPacketStateError;
            return false;
        }
        if(rx.pending) {
            ORVO_LOG_E(kTag, "Packet already allocated but not processed");
            rx.state = KermitPacketStateError;
            return false;
        }
        rx.len = len - 3;
        rx.sum = byte;
        rx.contents.clear();
        rx.pending = true;
        rx.state = KermitPacketStateWaitSeq;
        return true;
    }
    case KermitPacketStateWaitSeq:
        rx.seq = static_cast<uint8_t>(unchar(byte));
        rx.sum += byte;
        rx.state = KermitPacketStateWaitType;
        return true;
    case KermitPacketStateWaitType:
        rx.type = byte;
        rx.sum += byte;
        // A plain ACK has length 3 and no contents, so its next byte is already the checksum.
        rx.state = rx.len == 0 ? KermitPacketStateWaitChecksum : KermitPacketStateWaitContents;
        return true;
    case KermitPacketStateWaitContents:
        if(byte == kCr && rx.len > 1) {
            ORVO_LOG_E(kTag, "Carriage return inside a packet");
            rx.state = KermitPacketStateError;
            return false;
        }
        rx.contents.push_back(byte);
        rx.sum += byte;
        if(--rx.len == 0) rx.state = KermitPacketStateWaitChecksum;
        return true;
    case KermitPacketStateWaitChecksum: {
        const uint32_t s = rx.sum & 0xFF;
        rx.checksum = byte;
        // The same folding as in kermit_check, applied to the running sum.
        if(tochar((s + (s >> 6)) & 63) != byte) {
            // The packet did not come through whole: the last packet goes again, as after a NAK
            ORVO_LOG_W(kTag, "Checksum mismatch");
            // Without this the next packet's length byte would be refused as a packet not yet
            // processed.
            rx.pending = false;
            rx.state = KermitPacketStateWaitMark;
            return resend_last(k);
        }
        rx.state = KermitPacketStateWaitEnd;
        return true;
    }
    case KermitPacketStateWaitEnd: {
        if(byte != kCr) {
            ORVO_LOG_E(kTag, "Invalid end of packet");
            rx.state = KermitPacketStateError;
            return false;
        }
        // Set before processing, so a reply that process_packet refuses does not put the parser
        // into the error state.
        rx.state = KermitPacketStateWaitMark;
        const bool ok = process_packet(k);
        rx.pending = false;
        return ok;
    }
    case KermitPacketStateError:
        // Every further byte fails here until kermit_reset_state is called.
        ORVO_LOG_E(kTag, "Error state");
        return false;
    default:
        ORVO_LOG_E(kTag, "Invalid state: %d", rx.state);
        return false;
    }
}

extern "C" KermitFileTransferState kermit_get_state(const Kermit* k) {
    orvo_check(k);
    return k->file_transfer_state;
}
extern "C" bool kermit_is_done(const Kermit* k) {
    return kermit_get_state(k) == KermitFileTransferStateDone;
}
// 94 until the receiver has answered the parameters, then the receiver's own limit.
extern "C" uint32_t kermit_get_max_packet_length(const Kermit* k) {
    orvo_check(k);
    return k->max_packet_length;
}
// Likewise 9024 at first; from the first ACK on it sets how much send_next_data reads at a time.
extern "C" uint32_t kermit_get_max_ext_packet_length(const Kermit* k) {
    orvo_check(k);
    return k->max_ext_packet_length;
}
