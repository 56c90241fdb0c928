// HTTP server and client over Boost.Beast's parser, and WebSocket framing. The only translation
// unit of the library that includes Beast.
#include "mongoose_internal.h"
#include "mongoose_origin.h"

#include <core/log.h>

#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

// Turns the bytes of a connection into HTTP messages and WebSocket frames, and builds the answers
// that go back. http_pfn receives the connection's events: reads go to http_process, or to
// ws_process once the connection has been upgraded, and polls resume input that was held back and
// apply the server's time-outs. Parsing progress is kept in one HttpState per connection, while
// the raw bytes stay in c->recv until their message has been handed over. The handler's views
// point into that buffer and into the parser's body, so they are valid during the event and must
// be copied to be kept. Both loops stop while too much is unsent and continue from a later poll.
#define TAG "MongooseHttp"

namespace mg_impl {

namespace http = boost::beast::http;

namespace {

// A head field as offsets into c->recv (the buffer may move between reads).
struct Span {
    size_t ofs = 0;
    size_t len = 0;
};

enum class Limit {
    None,
    RequestLine,
    HeaderLine
};

// Beast's parser with our callbacks: the head as spans of the input, the body gathered whole.
template <bool isRequest>
class Parser : public http::basic_parser<isRequest> {
public:
    const char* base = nullptr; // start of c->recv at this put
    // Offsets from the start of c->recv, so they hold while the message still begins there;
    // removing bytes from the front before the message is handled would shift every one of them.
    Span method, target, reason;
    // Beast's encoding of the version, major times ten plus minor: 10 is HTTP/1.0, 11 is HTTP/1.1.
    int version = 11;
    int status = 0;
    std::vector<std::pair<Span, Span>> fields;
    // Decoded body, without chunk framing. hm.body points into it, so it ends with the parser.
    std::string body;
    Limit limit = Limit::None;

    // Measures from base, which has to be set anew before each put because the buffer may have
    // moved. For "GET /x HTTP/1.1" at the start of the buffer the target gives ofs 4 and len 2.
    Span span(boost::beast::string_view v) const {
        return {static_cast<size_t>(v.data() - base), v.size()};
    }

private:
    void on_request_impl(http::verb, boost::beast::string_view method_text, boost::beast::string_view target_text,
                         int v, boost::beast::error_code& ec) override {
        // The 10 is the two spaces and the eight characters of "HTTP/1.1" around method and
        // target: "GET /x HTTP/1.1" counts 3 + 2 + 10 = 15. Setting ec stops the parser, and
        // http_process answers header_limit with 431.
        if(method_text.size() + target_text.size() + 10 > MG_HTTP_MAX_REQUEST_LINE) {
            limit = Limit::RequestLine;
            ec = http::error::header_limit;
            return;
        }
        method = span(method_text);
        target = span(target_text);
        version = v;
    }
    void on_response_impl(int code, boost::beast::string_view reason_text, int v, boost::beast::error_code&) override {
        status = code;
        reason = span(reason_text);
        version = v;
    }
    void on_field_impl(http::field, boost::beast::string_view name, boost::beast::string_view value,
                       boost::beast::error_code& ec) override {
        // The 4 is the ": " and the line end: "Host: a" counts 4 + 1 + 4 = 9.
        if(name.size() + value.size() + 4 > MG_HTTP_MAX_HEADER_LINE) {
            limit = Limit::HeaderLine;
            ec = http::error::header_limit;
            return;
        }
        // mg_http_message has room for this many headers. One more fails the whole message instead
        // of being dropped unseen by the handler.
        if(fields.size() >= MG_MAX_HTTP_HEADERS) {
            limit = Limit::HeaderLine;
            ec = http::error::header_limit;
            return;
        }
        fields.push_back({span(name), span(value)});
    }
    void on_header_impl(boost::beast::error_code&) override {}
    void on_body_init_impl(const boost::optional<std::uint64_t>&, boost::beast::error_code&) override {}
    // Returning the full size tells the parser that everything was taken. Plain bodies arrive here
    // and chunked ones in on_chunk_body_impl; both append to the same string, so the handler sees
    // no difference.
    std::size_t on_body_impl(boost::beast::string_view data, boost::beast::error_code&) override {
        body.append(data.data(), data.size());
        return data.size();
    }
    void on_chunk_header_impl(std::uint64_t, boost::beast::string_view, boost::beast::error_code&) override {}
    std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view data, boost::beast::error_code&) override {
        body.append(data.data(), data.size());
        return data.size();
    }
    void on_finish_impl(boost::beast::error_code&) override {}
};

// HTTP state of one connection, created by state_of on first use and deleted through
// http_state_free. A server uses the request parser, a client the response parser. A null parser
// means that no message is under way, and http_process makes a fresh one for the next byte.
struct HttpState {
    bool server = false;
    std::unique_ptr<Parser<true>> request;
    std::unique_ptr<Parser<false>> response;
    size_t parsed = 0; // bytes of c->recv the parser has taken for this message
    size_t head_len = 0; // bytes of the head
    bool head_sent = false; // MG_EV_HTTP_HDRS delivered
    bool failed = false; // answered with an error: nothing more is parsed
    bool ws_client_pending = false; // a WebSocket client waiting for its 101
    std::string ws_key;
    std::string ws_fragments; // a fragmented message so far
    // Opcode of the frame that opened the fragmented message; continuation frames do not carry it,
    // so it is kept for the event at the end.
    uint8_t ws_fragment_op = 0;
    // Time-outs of a server connection, by the one clock (mg_millis)
    uint64_t head_since = 0; // the head under way began (0: none yet)
    uint64_t last_rx = 0; // bytes last arrived
    uint64_t last_tx = 0; // bytes last left
    uint64_t stall_since = 0; // nothing was unsent, or bytes last left
    bool served = false; // a request was answered: the connection is a kept-alive one
    bool awaiting_answer = false; // a request went to the handler, which has not answered yet
    bool input_held = false; // input waits because too much is unsent (see conn_send_paused)
};

// Time-outs of a server connection
constexpr uint64_t kHeadTimeoutMs = 10000; // a request head must be whole this long after it began
constexpr uint64_t kBodyTimeoutMs = 3000; // a body may stop this long before the request gets 408
constexpr uint64_t kIdleTimeoutMs = 30000; // a kept-alive connection with nothing under way
constexpr uint64_t kSendStallMs = 30000; // unsent bytes of which the peer takes nothing

// The connection holds its state as a plain void pointer, so it needs this function to delete it
// with the right type.
void http_state_free(void* p) {
    delete static_cast<HttpState*>(p);
}

// Returns null when the connection has no implementation object, or when there is no state yet and
// `create` is false. The deleter is stored together with the state, so whoever drops the
// connection needs no knowledge of HttpState.
HttpState* state_of(mg_connection* c, bool create) {
    ConnImplPtr impl = impl_of(c);
    if(!impl) return nullptr;
    if(!impl->http && create) {
        impl->http = new HttpState();
        impl->http_free = http_state_free;
    }
    return static_cast<HttpState*>(impl->http);
}

// Turns a span back into text at the buffer's present address. The result is good until c->recv is
// changed again.
struct mg_str at(mg_connection* c, const Span& s) {
    return mg_str_n(reinterpret_cast<const char*>(c->recv.buf) + s.ofs, s.len);
}

// Builds the handler's view of the message without copying. Clearing hm first also ends the header
// list: mg_http_get_header stops at the first empty name. For a response, uri carries the reason
// phrase and method stays empty.
template <bool isRequest>
void fill_message(mg_connection* c, const Parser<isRequest>& p, size_t head_len, mg_http_message& hm) {
    std::memset(&hm, 0, sizeof(hm));
    for(size_t i = 0; i < p.fields.size() && i < MG_MAX_HTTP_HEADERS; i++) {
        hm.headers[i].name = at(c, p.fields[i].first);
        hm.headers[i].value = at(c, p.fields[i].second);
    }
    static const char* const kProto[] = {"HTTP/1.0", "HTTP/1.1"};
    hm.proto = mg_str(kProto[p.version == 10 ? 0 : 1]);
    if constexpr(isRequest) {
        hm.method = at(c, p.method);
        const struct mg_str target = at(c, p.target);
        // Splits the target at the first '?': "/a?b=1" gives uri "/a" and query "b=1" (6 - 2 - 1 =
        // 3 characters). Without a '?' the query stays empty. Neither part is percent-decoded
        // here.
        const char* q = static_cast<const char*>(memchr(target.buf, '?', target.len));
        hm.uri = mg_str_n(target.buf, q ? static_cast<size_t>(q - target.buf) : target.len);
        if(q) hm.query = mg_str_n(q + 1, target.len - static_cast<size_t>(q - target.buf) - 1);
    } else {
        hm.status = p.status;
        hm.uri = at(c, p.reason);
    }
    hm.head = mg_str_n(reinterpret_cast<const char*>(c->recv.buf), head_len);
    hm.body = mg_str_n(p.body.data(), p.body.size());
    hm.message = hm.head;
    if(p.content_length()) hm.content_length = static_cast<size_t>(*p.content_length());
}

// Sends an empty answer and lets the connection drain, rather than setting is_closing, so that the
// queued answer can still leave. Callers set st.failed first, which keeps later input from being
// parsed as another request.
void reply_error(mg_connection* c, int status) {
    mg_printf(c, "HTTP/1.1 %d %s\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", status,
              mg_http_status_reason(status));
    c->is_draining = 1;
}

void ws_process(mg_connection* c);

// Parses what c->recv holds: as many whole messages as there are.
template <bool isRequest>
void http_process(mg_connection* c, HttpState& st, std::unique_ptr<Parser<isRequest>>& parser) {
    // Each turn gives the parser what it has not taken yet. The conditions are checked again after
    // every handler call, because a handler may close or upgrade the connection or queue so much
    // that further pipelined requests have to wait.
    while(!c->is_closing && !st.failed && !c->is_websocket && !c->is_body_stream && c->recv.len > st.parsed &&
          !conn_send_paused(c)) {
        if(!parser) {
            parser = std::make_unique<Parser<isRequest>>();
            parser->header_limit(MG_HTTP_MAX_HEAD);
            // Both limits are judged below, once the head has been offered to the handler (a streamed
            // body keeps the limits of its own handler). The parser's own limit cannot be unset:
            // this Beast compares a length with an empty limit as larger, so it is the widest value.
            parser->body_limit(std::numeric_limits<std::uint64_t>::max());
            // Not eager until the head is whole: the parser then stops right after it, so what it
            // took is the head's length also when chunk framing follows in the same read (eager,
            // it would decode chunks too, and the decoded body would not tell how many bytes of
            // framing it took).
            parser->eager(false);
            st.parsed = 0;
            st.head_len = 0;
            st.head_sent = false;
        }
        // Renewed for each put: a read since the last one may have moved the buffer, and spans are
        // measured from here.
        parser->base = reinterpret_cast<const char*>(c->recv.buf);
        boost::beast::error_code ec;
        const size_t n = parser->put(asio::buffer(c->recv.buf + st.parsed, c->recv.len - st.parsed), ec);
        st.parsed += n;
        // Not a failure: the parser needs more bytes, and those it left are offered again after
        // the next read. While the head is unfinished, though, a buffer larger than
        // MG_HTTP_MAX_HEAD is refused, so a peer cannot make it grow without end.
        if(ec == http::error::need_more) {
            if(!parser->is_header_done() && c->recv.len > MG_HTTP_MAX_HEAD)
                ec = http::error::header_limit;
            else
                break;
        }
        if(ec) {
            if constexpr(isRequest) {
                const bool too_large = ec == http::error::header_limit;
                const bool body_too_large = ec == http::error::body_limit;
                ORVO_LOG_D(TAG, "%lu bad request: %s", c->id, ec.message().c_str());
                st.failed = true;
                // Empties the input, since after a parse error there is no telling where another
                // request would begin.
                mg_iobuf_del(&c->recv, 0, c->recv.len);
                reply_error(c, too_large ? 431 : body_too_large ? 413 : 400);
            } else {
                mg_error(c, "HTTP response: %s", ec.message().c_str());
            }
            return;
        }
        // Runs once per message. The parser was not eager up to here, so st.parsed is exactly the
        // head's length. Only now is it made eager, to take the body as it comes.
        if(parser->is_header_done() && !st.head_sent) {
            st.head_sent = true;
            st.head_len = st.parsed;
            parser->eager(true);
            if constexpr(!isRequest) {
                // The answer to mg_ws_connect. Bytes behind the head are already frames, so the
                // head is removed and the parser dropped before ws_process sees the buffer.
                // MG_EV_WS_OPEN comes before the removal because hm points into the head, and
                // before the first frame is delivered.
                if(st.ws_client_pending) {
                    st.ws_client_pending = false;
                    if(parser->status != 101) {
                        mg_error(c, "WebSocket handshake: status %d", parser->status);
                        return;
                    }
                    mg_http_message hm;
                    fill_message(c, *parser, st.head_len, hm);
                    c->is_websocket = 1;
                    mg_call(c, MG_EV_WS_OPEN, &hm);
                    mg_iobuf_del(&c->recv, 0, st.head_len);
                    parser.reset();
                    st.parsed = 0;
                    ws_process(c);
                    return;
                }
            }
            mg_http_message hm;
            fill_message(c, *parser, st.head_len, hm);
            // The body has not been gathered yet. This is where a handler can look at the head and
            // call mg_http_stream_body; the flag is tested right after the call, and a streamed
            // body leaves before the size limits below are applied.
            mg_call(c, MG_EV_HTTP_HDRS, &hm);
            if(c->is_body_stream) {
                // The rest of c->recv is the body: the handler takes it raw from here on
                mg_iobuf_del(&c->recv, 0, st.head_len);
                parser.reset();
                st.parsed = 0;
                return;
            }
            if constexpr(!isRequest) {
                // Refuses an announced size at once, before the body is gathered. A response
                // without Content-Length has 0 here and is held to the limit by the check on the
                // gathered body below.
                if(hm.content_length > MG_MAX_RECV_SIZE) {
                    mg_error(c, "HTTP response: body limit exceeded");
                    return;
                }
            }
        }
        if constexpr(!isRequest) {
            // A gathered response without a length may not grow beyond the limit either
            if(parser->body.size() > MG_MAX_RECV_SIZE) {
                mg_error(c, "HTTP response: body limit exceeded");
                return;
            }
        }
        if constexpr(isRequest) {
            // The body gathered for the handler (announced, or grown so far when chunked)
            if(st.head_sent &&
               (parser->content_length().value_or(0) > MG_MAX_RECV_SIZE || parser->body.size() > MG_MAX_RECV_SIZE)) {
                ORVO_LOG_D(TAG, "%lu bad request: body over the limit", c->id);
                st.failed = true;
                mg_iobuf_del(&c->recv, 0, c->recv.len);
                reply_error(c, 413);
                return;
            }
        }
        if(!parser->is_done()) {
            // Bytes the parser took are not needed again (the body is gathered)
            continue;
        }
        mg_http_message hm;
        fill_message(c, *parser, st.head_len, hm);
        // Widens message from the head alone to all raw bytes of this message, chunk framing
        // included.
        hm.message = mg_str_n(reinterpret_cast<const char*>(c->recv.buf), st.parsed);
        // Read now because the parser is gone by the time the answer is needed below.
        const bool keep_alive = parser->keep_alive();
        ConnImplPtr impl = impl_of(c);
        // Compared after the call to see whether the handler has answered. With 0 bytes unsent
        // before and 38 after, it has; with no change, no file being sent and no draining, it will
        // answer later, and the idle time-out is suspended for that time.
        const size_t unsent_before = conn_unsent(c);
        mg_call(c, MG_EV_HTTP_MSG, &hm);
        if constexpr(isRequest) {
            // The next request starts its own head time-out, with its first bytes.
            st.head_since = 0;
            st.served = true;
            st.awaiting_answer = conn_unsent(c) == unsent_before && !(impl && impl->file_send) && !c->is_draining;
        }
        if(c->is_websocket) {
            // Upgraded in the handler: what follows the request is WebSocket
            mg_iobuf_del(&c->recv, 0, st.parsed);
            parser.reset();
            st.parsed = 0;
            ws_process(c);
            return;
        }
        // The min keeps this within the buffer if the handler itself has taken bytes out of it.
        // What remains is the start of a pipelined request, handled by the next turn of the loop.
        mg_iobuf_del(&c->recv, 0, std::min(st.parsed, c->recv.len));
        parser.reset();
        st.parsed = 0;
        if constexpr(isRequest) {
            // A tunnel carries one exchange per connection: its requests are served as if they
            // asked for "Connection: close", whatever the phone sent
            if(!keep_alive || mg_origin(c) == MgOriginBle) c->is_draining = 1;
        }
    }
    // Those bytes have been read already, so no read event will announce them again. The mark lets
    // resume_held_input pick them up from a poll.
    if(c->recv.len > st.parsed && conn_send_paused(c)) st.input_held = true;
}

// ---- WebSocket ----------------------------------------------------------------------------------

void ws_frame(mg_connection* c, const void* data, size_t len, int op, bool fin) {
    // The largest header: 2 bytes, 8 of extended length and 4 of mask key.
    uint8_t header[14];
    size_t n = 0;
    header[n++] = static_cast<uint8_t>((fin ? 0x80 : 0) | (op & 0x0F));
    const bool mask = c->is_client != 0;
    // The shortest of three length forms is used, high byte first. 5 bytes fit the second byte
    // itself; 300 bytes become 126, 0x01, 0x2C; from 65536 on, 127 and eight bytes follow. The top
    // bit of the second byte says that a mask key comes after the length.
    if(len < 126) {
        header[n++] = static_cast<uint8_t>(len | (mask ? 0x80 : 0));
    } else if(len < 65536) {
        header[n++] = static_cast<uint8_t>(126 | (mask ? 0x80 : 0));
        header[n++] = static_cast<uint8_t>(len >> 8);
        header[n++] = static_cast<uint8_t>(len);
    } else {
        header[n++] = static_cast<uint8_t>(127 | (mask ? 0x80 : 0));
        for(int i = 7; i >= 0; i--) header[n++] = static_cast<uint8_t>(static_cast<uint64_t>(len) >> (8 * i));
    }
    uint8_t key[4] = {0, 0, 0, 0};
    if(mask) {
        mg_random(key, sizeof(key));
        std::memcpy(header + n, key, 4);
        n += 4;
    }
    // Without its header the payload would be read by the peer as frames of its own, so nothing
    // more is queued when the header is refused.
    if(!mg_send(c, header, n)) return;
    // The payload begins where the header ended. This relies on mg_send appending to c->send; the
    // position is an index because the buffer may move when it grows.
    const size_t start = c->send.len;
    if(!mg_send(c, data, len)) return;
    if(mask) {
        for(size_t i = 0; i < len; i++) c->send.buf[start + i] ^= key[i & 3];
    }
}

// Delivers each whole frame in c->recv and leaves a partial one for the next read. Nothing is
// remembered about a partial frame: its header is simply decoded again. Only the pieces of a
// fragmented message are kept between calls, in ws_fragments.
void ws_process(mg_connection* c) {
    HttpState* st = state_of(c, true);
    while(!c->is_closing && c->recv.len >= 2 && !conn_send_paused(c)) {
        const uint8_t* b = c->recv.buf;
        const bool fin = (b[0] & 0x80) != 0;
        const uint8_t op = b[0] & 0x0F;
        const bool masked = (b[1] & 0x80) != 0;
        uint64_t len = b[1] & 0x7F;
        size_t header = 2;
        // 126 and 127 are markers: the real length follows in 2 or 8 bytes, high byte first, so
        // 0x01 0x2C is 300. Each form first waits until its length bytes are there.
        if(len == 126) {
            if(c->recv.len < 4) return;
            len = (static_cast<uint64_t>(b[2]) << 8) | b[3];
            header = 4;
        } else if(len == 127) {
            if(c->recv.len < 10) return;
            len = 0;
            for(int i = 0; i < 8; i++) len = (len << 8) | b[2 + i];
            header = 10;
        }
        if(masked) header += 4;
        // Judged from the header alone, before the payload has arrived, so an oversized frame is
        // never buffered whole. The length by itself is tested first: it may be any 64-bit value,
        // and the sum after it could otherwise wrap around. Fragments gathered so far count
        // towards the same limit.
        if(len > MG_WS_MAX_MESSAGE || st->ws_fragments.size() + len > MG_WS_MAX_MESSAGE) {
            const uint8_t code[2] = {0x03, 0xF1}; // 1009: message too big
            ws_frame(c, code, sizeof(code), WEBSOCKET_OP_CLOSE, true);
            c->is_draining = 1;
            mg_iobuf_del(&c->recv, 0, c->recv.len);
            return;
        }
        // The header count includes the mask key, so this also covers a key that has not arrived
        // yet.
        if(c->recv.len < header + len) return;
        uint8_t* payload = c->recv.buf + header;
        // Unmasks in place. This must come after the completeness check: a frame unmasked while
        // partial would be unmasked a second time on the next read, which would bring the mask
        // back.
        if(masked) {
            const uint8_t* key = c->recv.buf + header - 4;
            for(uint64_t i = 0; i < len; i++) payload[i] ^= key[i & 3];
        }
        mg_ws_message wm{mg_str_n(reinterpret_cast<const char*>(payload), static_cast<size_t>(len)), b[0]};
        // Control frames may arrive between the fragments of a message, so they are handled apart
        // and leave ws_fragments alone. The handler sees each one before the automatic answer goes
        // out.
        if(op >= 8) {
            mg_call(c, MG_EV_WS_CTL, &wm);
            if(op == WEBSOCKET_OP_PING) {
                // A pong returns the ping's payload. With is_ws_own_pong set, none is sent from
                // here.
                if(!c->is_ws_own_pong) ws_frame(c, payload, static_cast<size_t>(len), WEBSOCKET_OP_PONG, true);
            } else if(op == WEBSOCKET_OP_CLOSE) {
                // Echoes at most the two bytes of the status code and leaves out any reason text;
                // an empty close is answered with an empty one.
                ws_frame(c, payload, std::min<size_t>(static_cast<size_t>(len), 2), WEBSOCKET_OP_CLOSE, true);
                c->is_draining = 1;
            }
        } else if(op == WEBSOCKET_OP_CONTINUE || !fin) {
            // The first fragment names the kind of message, the following ones are continuations.
            // A text message in three frames is delivered once, with flags 0x81: the final bit and
            // the opcode kept from the first frame.
            if(op != WEBSOCKET_OP_CONTINUE) st->ws_fragment_op = op;
            st->ws_fragments.append(reinterpret_cast<const char*>(payload), static_cast<size_t>(len));
            if(fin) {
                mg_ws_message whole{mg_str_n(st->ws_fragments.data(), st->ws_fragments.size()),
                                    static_cast<uint8_t>(0x80 | st->ws_fragment_op)};
                mg_call(c, MG_EV_WS_MSG, &whole);
                // Cleared after the call, as the event's data points into this string.
                st->ws_fragments.clear();
            }
        } else {
            mg_call(c, MG_EV_WS_MSG, &wm);
        }
        // The payload shown to the handler lies in these bytes, so they go last.
        mg_iobuf_del(&c->recv, 0, header + static_cast<size_t>(len));
    }
    if(c->recv.len >= 2 && conn_send_paused(c)) st->input_held = true;
}

void server_close(mg_connection* c, const char* why) {
    ORVO_LOG_I(TAG, "Closing connection %lu: %s", c->id, why);
    c->is_closing = 1;
}

// Input held back while answers were waiting is handled once they have left (the socket's
// completions do not bring it: it was read already).
void resume_held_input(mg_connection* c, HttpState& st) {
    if(!st.input_held || c->is_closing || conn_send_paused(c)) return;
    // Cleared before the input is processed, because processing may run into the send limit again
    // and set it anew.
    st.input_held = false;
    if(c->is_websocket) {
        ws_process(c);
    } else if(!c->is_body_stream && !st.failed) {
        if(st.server) {
            http_process(c, st, st.request);
        } else {
            http_process(c, st, st.response);
        }
    }
}

// The time-outs of a server connection.
void server_poll(mg_connection* c, HttpState& st) {
    if(c->is_listening || c->is_closing) return;
    const uint64_t now = mg_millis();
    const size_t unsent = conn_unsent(c);
    // While nothing is unsent the stall clock stands at now, so it starts running when output
    // begins to wait. If bytes last left at 5000 and some are still unsent at 35000, the
    // difference is 30000 and the connection is closed.
    if(unsent == 0) st.stall_since = now;
    // Output is waiting, so the handler has begun to answer.
    if(unsent > 0) st.awaiting_answer = false;
    if(now - st.stall_since >= kSendStallMs) {
        server_close(c, "the peer has taken nothing for 30 s");
        return;
    }
    // A WebSocket may stay quiet; an upload keeps its own time-out; a closing one only sends
    if(c->is_websocket || c->is_body_stream || c->is_draining || st.failed) return;
    const bool head_done = st.request && st.request->is_header_done();
    if(!head_done) {
        // A connection that has served nothing yet is held to the head time-out even if it sends
        // no byte at all. Once it has served a request and its buffer is empty, the longer idle
        // limit applies instead, and it counts from the later of the last bytes in and out.
        if(c->recv.len > 0 || !st.served) {
            if(st.head_since == 0) st.head_since = now;
            if(now - st.head_since >= kHeadTimeoutMs) server_close(c, "request head unfinished after 10 s");
        } else if(!st.awaiting_answer && unsent == 0 && now - std::max(st.last_rx, st.last_tx) >= kIdleTimeoutMs) {
            server_close(c, "idle for 30 s");
        }
        return;
    }
    // Counts from the last bytes received, not from the start of the body, so a slow but steady
    // body goes on: with bytes last in at 20000, the 408 comes at 23000.
    if(!st.request->is_done() && now - st.last_rx >= kBodyTimeoutMs) {
        ORVO_LOG_I(TAG, "%lu request body stopped: 408", c->id);
        st.failed = true;
        mg_iobuf_del(&c->recv, 0, c->recv.len);
        reply_error(c, 408);
    }
}

// Protocol handler behind both roles; HttpState::server tells them apart, and the time-outs apply
// to servers alone. On a poll, held input is processed before the time-outs are judged, so they
// see the state after it.
void http_pfn(mg_connection* c, int ev, void*) {
    HttpState* st = state_of(c, true);
    if(!st) return;
    if(ev == MG_EV_POLL) {
        resume_held_input(c, *st);
        if(st->server) server_poll(c, *st);
        return;
    }
    if(ev == MG_EV_WRITE) {
        // Bytes leaving count as progress for the stall limit and as activity for the idle limit.
        st->last_tx = st->stall_since = mg_millis();
        return;
    }
    if(ev == MG_EV_READ) {
        st->last_rx = mg_millis();
        // A new head begins with these bytes, unless its clock is already running or they belong
        // to the body of a request whose head is done.
        if(st->server && st->head_since == 0 && !(st->request && st->request->is_header_done()))
            st->head_since = st->last_rx;
        if(c->is_websocket) {
            ws_process(c);
        } else if(st->server) {
            http_process(c, *st, st->request);
        } else {
            http_process(c, *st, st->response);
        }
    } else if(ev == MG_EV_CLOSE && !st->server && st->response && st->response->is_header_done() &&
              !st->response->is_done()) {
        // A response that ends with the connection
        boost::beast::error_code ec;
        // Without length or chunking, a response body ends where the connection does. put_eof
        // completes such a message, while one cut short of its Content-Length gives an error, and
        // then no MG_EV_HTTP_MSG is raised.
        st->response->put_eof(ec);
        if(!ec && st->response->is_done()) {
            mg_http_message hm;
            fill_message(c, *st->response, st->head_len, hm);
            mg_call(c, MG_EV_HTTP_MSG, &hm);
        }
    }
}

std::string base64(const unsigned char* data, size_t len) {
    // Four characters for every three bytes begun, and one for the terminator that EVP_EncodeBlock
    // writes and does not count. A digest of 20 bytes needs 4 * 7 + 1 = 29, and 28 remain after
    // the resize.
    std::string out(4 * ((len + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(len));
    out.resize(static_cast<size_t>(n));
    return out;
}

// The proof of a WebSocket handshake: the client's key as the text it sent, not decoded, joined
// with the protocol's fixed text, then hashed with SHA-1 and encoded as base64.
std::string ws_accept(struct mg_str key) {
    static const char kGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    std::string text(key.buf, key.len);
    text += kGuid;
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return base64(digest, sizeof(digest));
}

// Prints twice, first to measure and then to write. The first pass uses up its argument list,
// hence the copy. A null or empty format, or a failing one, gives an empty string. The caller
// keeps ownership of `ap` and ends it.
std::string vformat(const char* fmt, va_list ap) {
    if(!fmt) return "";
    va_list copy;
    va_copy(copy, ap);
    const int n = vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if(n <= 0) return "";
    std::string s(static_cast<size_t>(n) + 1, '\0');
    vsnprintf(s.data(), s.size(), fmt, ap);
    s.resize(static_cast<size_t>(n));
    return s;
}

// "HTTP/1.1 <code> <reason>\r\n<headers>Content-Length: <length>\r\n\r\n", put together piece by
// piece (the same bytes printf would give) in one send.
void reply_head(mg_connection* c, int status_code, const char* headers, size_t length) {
    const std::string_view reason = mg_http_status_reason(status_code);
    const std::string_view extra = headers ? headers : "";
    char code[16];
    const size_t code_len = static_cast<size_t>(std::to_chars(code, code + sizeof(code), status_code).ptr - code);
    char number[24];
    const size_t number_len = static_cast<size_t>(std::to_chars(number, number + sizeof(number), length).ptr - number);
    const std::string_view parts[] = {"HTTP/1.1 ",        {code, code_len},     " ",       reason, "\r\n", extra,
                                      "Content-Length: ", {number, number_len}, "\r\n\r\n"};
    size_t total = 0;
    for(const std::string_view& p : parts) total += p.size();
    // A usual head fits on the stack; memory is allocated when it is longer.
    char small[512];
    std::string large;
    char* out = small;
    if(total > sizeof(small)) {
        large.resize(total);
        out = large.data();
    }
    size_t at = 0;
    for(const std::string_view& p : parts) {
        std::memcpy(out + at, p.data(), p.size());
        at += p.size();
    }
    mg_send(c, out, total);
}

} // namespace

// Replaces the protocol handler of a connection and marks it as a client, which selects the
// response parser and leaves out the server's time-outs.
void http_attach_client(mg_connection* c) {
    c->pfn = http_pfn;
    state_of(c, true)->server = false;
}

} // namespace mg_impl

using namespace mg_impl;

extern "C" struct mg_connection* mg_http_listen(struct mg_mgr* mgr, const char* url, mg_event_handler_t fn,
                                                void* fn_data) {
    mg_connection* c = mg_listen(mgr, url, fn, fn_data);
    // A connection becomes a server one when it is accepted or opened, and its clocks start then:
    // a peer that connects and stays silent is already being timed. The listening socket itself is
    // passed over. The lambda captures nothing, as it must convert to a plain function pointer.
    if(c)
        c->pfn = [](mg_connection* conn, int ev, void* data) {
            if(ev == MG_EV_ACCEPT || ev == MG_EV_OPEN) {
                if(!conn->is_listening) {
                    if(HttpState* st = state_of(conn, true)) {
                        st->server = true;
                        st->head_since = st->last_rx = st->last_tx = st->stall_since = mg_millis();
                    }
                }
                return;
            }
            http_pfn(conn, ev, data);
        };
    return c;
}

extern "C" struct mg_connection* mg_http_connect(struct mg_mgr* mgr, const char* url, mg_event_handler_t fn,
                                                 void* fn_data) {
    mg_connection* c = mg_connect(mgr, url, fn, fn_data);
    if(c) http_attach_client(c);
    return c;
}

// Queues a complete answer whose Content-Length is measured from the body, so callers must not
// give that header themselves. `headers` may be null; otherwise each line ends with "\r\n".
extern "C" void mg_http_reply(struct mg_connection* c, int status_code, const char* headers, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // A body given as one text ("%s") goes out as it is, without being printed again.
    const char* text = nullptr;
    std::string body;
    if(fmt && std::strcmp(fmt, "%s") == 0) {
        text = va_arg(ap, const char*);
        if(!text) text = "(null)"; // as the C library prints it
    } else {
        body = vformat(fmt, ap);
    }
    va_end(ap);
    const size_t length = text ? std::strlen(text) : body.size();
    reply_head(c, status_code, headers, length);
    mg_send(c, text ? text : body.data(), length);
    c->is_resp = 0;
}

// The result points into hm and shares its lifetime. Case is ignored, and the first of several
// equal names wins. Note that mg_strcasecmp is true for a match, unlike the C function of similar
// name.
extern "C" struct mg_str* mg_http_get_header(struct mg_http_message* hm, const char* name) {
    const struct mg_str want = mg_str(name);
    for(size_t i = 0; i < MG_MAX_HTTP_HEADERS && hm->headers[i].name.len > 0; i++) {
        if(mg_strcasecmp(hm->headers[i].name, want)) return &hm->headers[i].value;
    }
    return nullptr;
}

// Copies the decoded value to dst and returns its length, or -1 if the name is absent, an escape
// is malformed or dst is too small. For "a=1&b=x%20y", "b" gives "x y" and 3, which needs a dst of
// at least 4 bytes. Names are compared as they stand, undecoded, and the first match decides.
extern "C" int mg_http_get_var(const struct mg_str* query, const char* name, char* dst, size_t dst_len) {
    if(!dst || dst_len == 0) return -1;
    dst[0] = '\0';
    if(!query || !query->buf) return -1;
    const std::string_view q(query->buf, query->len), want(name);
    size_t pos = 0;
    // The position may equal the size after a trailing '&'; the pair is then empty, which substr
    // allows.
    while(pos <= q.size()) {
        const size_t amp = q.find('&', pos);
        const std::string_view pair = q.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
        const size_t eq = pair.find('=');
        if(pair.substr(0, eq) == want) {
            // A name without '=' counts as present with an empty value, so the result is 0 and not
            // -1.
            const std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
            size_t n = 0;
            for(size_t i = 0; i < value.size(); i++) {
                char ch = value[i];
                if(ch == '+') {
                    ch = ' ';
                } else if(ch == '%' && i + 2 < value.size() + 0 && isxdigit(static_cast<unsigned char>(value[i + 1])) &&
                          isxdigit(static_cast<unsigned char>(value[i + 2]))) {
                    ch = static_cast<char>(std::stoi(std::string(value.substr(i + 1, 2)), nullptr, 16));
                    i += 2;
                } else if(ch == '%') {
                    return -1;
                }
                // Keeps one byte free for the terminator; a value that does not fit is refused,
                // not cut.
                if(n + 1 >= dst_len) return -1;
                dst[n++] = ch;
            }
            dst[n] = '\0';
            return static_cast<int>(n);
        }
        if(amp == std::string_view::npos) break;
        pos = amp + 1;
    }
    return -1;
}

// To be called while MG_EV_HTTP_HDRS is handled, since http_process tests the flag right after
// that event. From then on the handler itself must remove the body's bytes from c->recv.
extern "C" void mg_http_stream_body(struct mg_connection* c) {
    c->is_body_stream = 1;
}

// Call it when the body's bytes have been taken out of c->recv: what is still there is parsed at
// once as the start of the next message, without waiting for another read.
extern "C" void mg_http_body_done(struct mg_connection* c) {
    c->is_body_stream = 0;
    if(HttpState* st = state_of(c, false)) {
        st->parsed = 0;
        if(c->recv.len > 0) http_pfn(c, MG_EV_READ, nullptr);
    }
}

// Returns static text, which callers may keep without copying. A code that is not listed gets "OK"
// as well, so a newly used status needs its own case here.
extern "C" const char* mg_http_status_reason(int code) {
    switch(code) {
    case 100:
        return "Continue";
    case 101:
        return "Switching Protocols";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    case 414:
        return "URI Too Long";
    case 415:
        return "Unsupported Media Type";
    case 416:
        return "Range Not Satisfiable";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    case 507:
        return "Insufficient Storage";
    case 508:
        return "Loop Detected";
    default:
        return "OK";
    }
}

// Meant for the handler of MG_EV_HTTP_MSG: when that returns, http_process sees is_websocket,
// removes the request and reads what follows as frames. Without a key the answer is 400 and the
// connection stays HTTP. The format gives extra header lines, each ending with "\r\n".
extern "C" void mg_ws_upgrade(struct mg_connection* c, struct mg_http_message* hm, const char* fmt, ...) {
    struct mg_str* key = mg_http_get_header(hm, "Sec-WebSocket-Key");
    if(!key) {
        mg_http_reply(c, 400, "", "Missing Sec-WebSocket-Key\n");
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    const std::string extra = vformat(fmt, ap);
    va_end(ap);
    mg_printf(
        c, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: %s\r\n%s\r\n",
        ws_accept(*key).c_str(), extra.c_str());
    // Set after the 101 has been queued, so frames that the MG_EV_WS_OPEN handler sends come
    // behind it.
    c->is_websocket = 1;
    mg_call(c, MG_EV_WS_OPEN, hm);
}

// Queues the handshake and returns at once; MG_EV_WS_OPEN follows when the 101 has arrived, and
// any other status ends in an error. Null means that the connection could not be created.
extern "C" struct mg_connection* mg_ws_connect(struct mg_mgr* mgr, const char* url, mg_event_handler_t fn,
                                               void* fn_data, const char* fmt, ...) {
    mg_connection* c = mg_http_connect(mgr, url, fn, fn_data);
    if(!c) return nullptr;
    HttpState* st = state_of(c, true);
    unsigned char nonce[16];
    mg_random(nonce, sizeof(nonce));
    // 16 random bytes make 24 characters of base64, a new key for each connection.
    st->ws_key = base64(nonce, sizeof(nonce));
    st->ws_client_pending = true;
    va_list ap;
    va_start(ap, fmt);
    const std::string extra = vformat(fmt, ap);
    va_end(ap);
    const struct mg_str host = mg_url_host(url);
    const char* path = strstr(url, "://");
    path = path ? strchr(path + 3, '/') : nullptr;
    mg_printf(
        c,
        "GET %s HTTP/1.1\r\nHost: %.*s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
        "Sec-WebSocket-Key: %s\r\n%s\r\n",
        path ? path : "/", static_cast<int>(host.len), host.buf, st->ws_key.c_str(), extra.c_str());
    return c;
}

// Sends the data as a single final frame, without fragmenting it. The value returned is the
// payload's length; the frame header is not counted.
extern "C" size_t mg_ws_send(struct mg_connection* c, const void* buf, size_t len, int op) {
    ws_frame(c, buf, len, op, true);
    return len;
}
