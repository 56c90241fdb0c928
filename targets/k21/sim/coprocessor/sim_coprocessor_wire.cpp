// The co-processor socket protocol: message coding.
#include "sim_coprocessor_wire.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

// A payload above the maximum is silently cut to it, so the length field still matches the bytes
// that follow. The length goes low byte first: 300 bytes give 0x2C, 0x01.
std::vector<uint8_t> sim_coprocessor_wire_encode(SimCoprocessorWireType type, const void* payload, size_t size) {
    std::vector<uint8_t> out;
    if(size > SIM_COPROCESSOR_WIRE_MAX_PAYLOAD) size = SIM_COPROCESSOR_WIRE_MAX_PAYLOAD;
    out.reserve(3 + size);
    out.push_back(type);
    out.push_back((uint8_t)(size & 0xFF));
    out.push_back((uint8_t)(size >> 8));
    const auto* p = static_cast<const uint8_t*>(payload);
    if(size) out.insert(out.end(), p, p + size);
    return out;
}

std::vector<uint8_t> sim_coprocessor_wire_pin(SimCoprocessorPin pin, bool level) {
    const uint8_t payload[2] = {pin, (uint8_t)(level ? 1 : 0)};
    return sim_coprocessor_wire_encode(SimCoprocessorWirePin, payload, sizeof(payload));
}

bool SimCoprocessorWireDecoder::feed(const uint8_t* data, size_t size, std::vector<SimCoprocessorWireMessage>& out) {
    buffer_.insert(buffer_.end(), data, data + size);
    size_t pos = 0;
    bool ok = true;
    while(buffer_.size() - pos >= 3) {
        const uint8_t type = buffer_[pos];
        const size_t length = (size_t)buffer_[pos + 1] | ((size_t)buffer_[pos + 2] << 8);
        // A pin message has exactly two payload bytes, so one with another length counts as
        // malformed, like an unknown type.
        const bool known = type == SimCoprocessorWireSerialData || (type == SimCoprocessorWirePin && length == 2);
        if(!known || length > SIM_COPROCESSOR_WIRE_MAX_PAYLOAD) {
            // Without a trustworthy length the next message cannot be found, so all buffered bytes
            // go. Messages decoded earlier in this call stay in `out`.
            ok = false;
            pos = buffer_.size();
            break;
        }
        // The payload is still incomplete: pos stays at the header, and the next feed() reads this
        // message again from its start.
        if(buffer_.size() - pos - 3 < length) break;
        SimCoprocessorWireMessage m;
        m.type = (SimCoprocessorWireType)type;
        m.payload.assign(buffer_.begin() + (long)pos + 3, buffer_.begin() + (long)(pos + 3 + length));
        out.push_back(std::move(m));
        pos += 3 + length;
    }
    buffer_.erase(buffer_.begin(), buffer_.begin() + (long)pos);
    return ok;
}

// send() may take only part of the bytes, so the loop goes on from `done` until none are left.
bool sim_coprocessor_wire_write_all(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while(done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if(n < 0) {
            if(errno == EINTR) continue;
            return false;
        }
        done += (size_t)n;
    }
    return true;
}
