// SNTP client (RFC 4330) over the library's UDP connections.
#include "mongoose.h"
#include "mongoose_internal.h"

#include <cstring>

namespace {

constexpr size_t kPacketSize = 48;
constexpr uint64_t kSecondsFrom1900To1970 = 2208988800ULL;

// Assembles four bytes in network order. Each byte is widened to uint32_t before its shift, so a
// first byte of 0x80 or more does not land in the sign bit of an int.
uint32_t be32(const unsigned char* p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}

void sntp_handler(struct mg_connection* c, int ev, void* ev_data) {
    (void)ev_data;
    if(ev == MG_EV_CONNECT) {
        mg_sntp_request(c);
    } else if(ev == MG_EV_READ) {
        const int64_t ms = mg_sntp_parse(c->recv.buf, c->recv.len);
        // The datagram is dropped before its result is judged, so a rejected reply cannot stay in
        // front of the next one.
        mg_iobuf_del(&c->recv, 0, c->recv.len);
        if(ms < 0) {
            mg_error(c, "invalid SNTP reply");
            return;
        }
        int64_t value = ms;
        mg_call(c, MG_EV_SNTP_TIME, &value);
    }
}

} // namespace

extern "C" int64_t mg_sntp_parse(const unsigned char* buf, size_t len) {
    if(!buf || len < kPacketSize) return -1;
    // A first byte of 0x24 splits into leap 0, version 4 and mode 4, a server's reply.
    const unsigned leap = buf[0] >> 6, version = (buf[0] >> 3) & 7, mode = buf[0] & 7, stratum = buf[1];
    if(mode != 4 || (version != 3 && version != 4) || stratum == 0 || stratum > 15 || leap == 3) return -1;
    const uint64_t seconds = be32(buf + 40);
    const uint64_t fraction = be32(buf + 44);
    // Earlier seconds would wrap in the unsigned subtraction below.
    if(seconds < kSecondsFrom1900To1970) return -1;
    // The fraction counts 1/2^32 s: 0x80000000 * 1000 >> 32 adds 500 ms, and the product fits 64
    // bits.
    return (int64_t)((seconds - kSecondsFrom1900To1970) * 1000 + ((fraction * 1000) >> 32));
}

extern "C" void mg_sntp_request(struct mg_connection* c) {
    unsigned char request[kPacketSize] = {0};
    request[0] = (0 << 6) | (4 << 3) | 3; // no leap warning, version 4, client
    mg_send(c, request, sizeof(request));
}

extern "C" struct mg_connection* mg_sntp_connect(struct mg_mgr* mgr, const char* url, mg_event_handler_t fn,
                                                 void* fn_data) {
    struct mg_connection* c = mg_connect(mgr, url, fn, fn_data);
    if(!c) return nullptr;
    c->pfn = sntp_handler;
    // A literal address connects a UDP socket at once, before the handler was in place
    if(!c->is_resolving && !c->is_connecting && !c->is_closing) {
        mg_sntp_request(c);
        mg_impl::conn_arm(c);
    }
    return c;
}
