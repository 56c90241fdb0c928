// The network library against real peers on loopback: its HTTP server with curl and Python's
// http.client (keep-alive, bodies, malformed and oversized requests answered 400 or 431 without
// reaching the handler), its HTTP client against Python's http.server, WebSocket, wake-ups from
// other threads, timers, lookups through a dnsmasq of the test's own, and outgoing traffic
// outside loopback refused while the device is not online; and its TLS server end against
// openssl s_client.
#include "mongoose_origin.h"
#include "mongoose_test_support.h"

#include <network.h>
#include <network_host.h>

#include <core/kernel.h>
#include <core/log_test_support.h>
#include <core/sim_clock.h>
#include <orvo_hal_random.h>
#include <sim_board.h>

#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"

namespace {

using mg_test::Peer;
using mg_test::poll_until;

// Fixture that gives each test its own manager, while the simulated board is brought up once per
// process. The manager has no thread of its own here: its connections and timers advance when the
// test polls it, directly or through poll_until and Peer::wait_polling, so handlers run on the
// test's thread and share plain variables with it.
class MongooseTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        orvo_test::runtime_init();
        // DeviceInterfaces calls this function again for its own suite, so the flag keeps the
        // board and the random source from being initialised twice in one process.
        static std::once_flag once;
        std::call_once(once, [] {
            // mkdtemp rewrites the XXXXXX in place and returns a pointer into this string, so the
            // string is static: the path handed to sim_board_init stays valid after the lambda
            // returns.
            static std::string dir = quilbex_test::temp_path("mongoose_test_XXXXXX");
            sim_board_init(mkdtemp(dir.data()), 0, nullptr);
            orvo_hal_random_init();
        });
    }
    void SetUp() override {
        mg_mgr_init(&mgr_);
    }
    void TearDown() override {
        // GoogleTest calls this after the test body has returned, when the objects on its stack
        // are gone. A handler that writes through fn_data on MG_EV_CLOSE therefore needs its
        // connection closed, or the manager freed, before the body ends.
        mg_mgr_free(&mgr_);
    }
    // A server on 127.0.0.1 with the handler; returns its port.
    uint16_t serve(mg_event_handler_t fn, void* data) {
        // Port 0 lets the kernel pick a free port, so tests do not collide with other programs;
        // the real number is read back from the listener's local address.
        mg_connection* c = mg_http_listen(&mgr_, "http://127.0.0.1:0", fn, data);
        // An EXPECT, since the ASSERT macros return without a value and cannot be used in a
        // function that returns one. On failure the caller gets port 0.
        EXPECT_NE(c, nullptr);
        return c ? mg_test::port_of(c->loc) : 0;
    }
    mg_mgr mgr_{};
};

// What the server saw, owned by the test and reached through fn_data, which accepted connections
// share with their listener. The count runs over all requests; the strings hold just the latest
// one.
struct Served {
    int requests = 0;
    std::string last_method, last_uri, last_query, last_body, last_header;
};

// Answers each complete request with its method, path and body length, such as "POST /up 200000",
// and keeps copies of the parts. The copies are needed because the mg_str members point into the
// connection's receive buffer, whose content changes after the event.
void echo_handler(mg_connection* c, int ev, void* ev_data) {
    if(ev != MG_EV_HTTP_MSG) return;
    auto* hm = static_cast<mg_http_message*>(ev_data);
    auto* served = static_cast<Served*>(c->fn_data);
    served->requests++;
    served->last_method.assign(hm->method.buf, hm->method.len);
    served->last_uri.assign(hm->uri.buf, hm->uri.len);
    // An absent query or body may have a null buf, which std::string::assign must not be given.
    served->last_query.assign(hm->query.buf ? hm->query.buf : "", hm->query.len);
    served->last_body.assign(hm->body.buf ? hm->body.buf : "", hm->body.len);
    struct mg_str* h = mg_http_get_header(hm, "X-Test");
    // A missing header gives an empty string, so a value left by an earlier request cannot pass
    // for this one's.
    served->last_header = h ? std::string(h->buf, h->len) : "";
    mg_http_reply(c, 200, "Content-Type: text/plain\r\n", "%s %s %zu", served->last_method.c_str(),
                  served->last_uri.c_str(), hm->body.len);
}

// Three requests by three curl processes: no body, a body with Content-Length, a chunked body.
// wait_polling serves while it waits for the child to exit; simply waiting would deadlock, because
// curl waits for an answer that this thread has to produce.
TEST_F(MongooseTest, ServerAnswersCurlWithBodiesAndHeaders) {
    Served served;
    const uint16_t port = serve(echo_handler, &served);
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    Peer get({"curl", "-s", "-H", "X-Test: yes", base + "/a/b?x=1"});
    ASSERT_EQ(get.wait_polling(&mgr_), 0) << get.output();
    // The path is reported without the query, which arrives in its own field, and the length is 0
    // for a request without a body.
    EXPECT_EQ(get.output(), "GET /a/b 0");
    EXPECT_EQ(served.last_query, "x=1");
    EXPECT_EQ(served.last_header, "yes");

    const std::string big(200000, 'z');
    Peer post({"curl", "-s", "--data-binary", "@-", "-H", "Content-Type: application/octet-stream", base + "/up"}, big);
    // With "@-" curl takes the body from its standard input up to the end of file, so the pipe has
    // to be closed before curl can send the request.
    post.close_stdin();
    ASSERT_EQ(post.wait_polling(&mgr_), 0) << post.output();
    EXPECT_EQ(post.output(), "POST /up 200000");
    EXPECT_EQ(served.last_body, big);

    // A chunked body arrives whole
    Peer chunked({"curl", "-s", "--data-binary", "@-", "-H", "Transfer-Encoding: chunked", base + "/c"},
                 "hello chunks");
    chunked.close_stdin();
    ASSERT_EQ(chunked.wait_polling(&mgr_), 0) << chunked.output();
    // "hello chunks" is 12 bytes; the size lines of the chunked coding are not counted and do not
    // show up in the body.
    EXPECT_EQ(chunked.output(), "POST /c 12");
    EXPECT_EQ(served.last_body, "hello chunks");
    EXPECT_EQ(served.requests, 3);
}

// http.client keeps its connection between requests as long as the server does, and needs each
// response read to the end before the next request. The port comes as the first argument.
const char kKeepAlive[] = R"(
import http.client, sys
c = http.client.HTTPConnection("127.0.0.1", int(sys.argv[1]), timeout=10)
for path in ("/one", "/two", "/three"):
    c.request("PUT", path, body=b"abc")
    r = c.getresponse()
    print(r.status, r.read().decode())
)";

TEST_F(MongooseTest, PythonKeepsOneConnectionForSeveralRequests) {
    Served served;
    const uint16_t port = serve(echo_handler, &served);
    Peer py({"/usr/bin/python3", "-c", kKeepAlive, std::to_string(port)});
    ASSERT_EQ(py.wait_polling(&mgr_), 0) << py.output();
    // Each body is the three bytes "abc", hence the 3 at the end of each line.
    EXPECT_EQ(py.output(), "200 PUT /one 3\n200 PUT /two 3\n200 PUT /three 3\n");
    EXPECT_EQ(served.requests, 3);
    int accepted = 0;
    for(mg_connection* c = mgr_.conns; c; c = c->next) accepted += c->is_accepted ? 1 : 0;
    // Python has exited by now, so its connection may be gone from the list or still be waiting to
    // be removed: zero and one are both right.
    EXPECT_LE(accepted, 1);
}

// Sends its standard input as it is and reads until the server closes, so it suits exchanges that
// the server ends. A connection left open runs into the 10 s time-out, which makes Python exit
// with an error. Latin-1 maps each byte to one character, so decoding cannot fail.
const char kRaw[] = R"(
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=10)
s.sendall(sys.stdin.buffer.read())
data = b""
while True:
    chunk = s.recv(65536)
    if not chunk:
        break
    data += chunk
sys.stdout.write(data.decode("latin-1"))
)";

// Sends raw bytes on a connection of its own and returns everything the server answered.
std::string raw_exchange(mg_mgr* mgr, uint16_t port, const std::string& bytes) {
    Peer py({"/usr/bin/python3", "-c", kRaw, std::to_string(port)}, bytes);
    py.close_stdin();
    // A nonzero status is how the script reports a failed connection or a server that did not
    // close in time.
    EXPECT_EQ(py.wait_polling(mgr), 0) << py.output();
    return py.output();
}

// Each bad request goes out on its own connection; the server must answer with the status, close,
// and leave the handler uncalled. At the end a good request shows that the listener survived.
TEST_F(MongooseTest, MalformedAndOversizedRequestsGet400Or413Or431AndNothingElse) {
    Served served;
    const uint16_t port = serve(echo_handler, &served);
    struct Case {
        const char* what;
        std::string request;
        const char* status;
    };
    // The long lines are built from the library's limits, so they follow a change of those
    // constants: the filler alone has the length of the limit and the text around it goes past.
    // "head without end" never sends the blank line, and the last case announces one byte too many
    // but sends three, so both must be refused without waiting for the rest.
    const std::vector<Case> cases = {
        {"garbage request line", "NOT HTTP AT ALL\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
        {"bad version", "GET / HTTP/9\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
        {"space in a header name", "GET / HTTP/1.1\r\nBad Header: x\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
        {"bad content length", "POST / HTTP/1.1\r\nContent-Length: 12x\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
        {"request line too long", "GET /" + std::string(MG_HTTP_MAX_REQUEST_LINE, 'a') + " HTTP/1.1\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
        {"one header too long", "GET / HTTP/1.1\r\nX: " + std::string(MG_HTTP_MAX_HEADER_LINE, 'b') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
        {"head too large",
         "GET / HTTP/1.1\r\n" +
             [] {
                 std::string h;
                 // Many moderate header lines instead of one long one, aimed at the limit of the
                 // whole head: ten of 407 bytes and fifteen of 408, 10190 bytes together.
                 for(int i = 0; i < 25; i++) h += "X-" + std::to_string(i) + ": " + std::string(400, 'c') + "\r\n";
                 return h;
             }() +
             "\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
        {"head without end", "GET / HTTP/1.1\r\nX: " + std::string(MG_HTTP_MAX_HEAD + 10, 'd'),
         "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
        {"announced body over the limit",
         "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(MG_MAX_RECV_SIZE + 1) + "\r\n\r\nxyz",
         "HTTP/1.1 413 Payload Too Large\r\n"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string answer = raw_exchange(&mgr_, port, c.request);
        // rfind with position 0 can match at the very start alone, which makes it a test for a
        // prefix.
        EXPECT_EQ(answer.rfind(c.status, 0), 0u) << answer;
        EXPECT_NE(answer.find("Content-Length: 0\r\n"), std::string::npos) << answer;
        EXPECT_EQ(answer.find("GET /"), std::string::npos) << answer; // the handler never answered
    }
    // The echo puts the method first, so for the POST cases this count is what shows that the
    // handler was not called.
    EXPECT_EQ(served.requests, 0);
    // The server goes on serving
    const std::string ok = raw_exchange(&mgr_, port, "GET /ok HTTP/1.0\r\n\r\n");
    EXPECT_EQ(ok.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << ok;
    // The last nine characters are the body "GET /ok 0". The request is HTTP/1.0, so the server
    // closes after it and the script's read loop ends.
    EXPECT_EQ(ok.substr(ok.size() - 9), "GET /ok 0");
    EXPECT_EQ(served.requests, 1);
}

// State of an upload taken piece by piece. expected comes from the announced length and decides
// when the body is complete.
struct Streamed {
    std::string head_uri;
    std::string body;
    size_t expected = 0;
    bool done = false;
};

// Takes over at the head: MG_EV_HTTP_HDRS records the path and length and asks for the raw body,
// then MG_EV_READ delivers pieces until the expected bytes have come, and only then is the body
// declared done and the reply sent. A request must announce its length, since the end is found by
// counting.
void streaming_handler(mg_connection* c, int ev, void* ev_data) {
    auto* s = static_cast<Streamed*>(c->fn_data);
    if(ev == MG_EV_HTTP_HDRS) {
        auto* hm = static_cast<mg_http_message*>(ev_data);
        s->head_uri.assign(hm->uri.buf, hm->uri.len);
        // Both uploads of the test use one Streamed, so the bytes of the first go before the
        // second begins.
        s->body.clear();
        s->expected = hm->content_length;
        mg_http_stream_body(c);
    } else if(ev == MG_EV_READ && c->is_body_stream) {
        s->body.append(reinterpret_cast<const char*>(c->recv.buf), c->recv.len);
        // Setting the length to 0 consumes the piece. Left there, it would stand before the next
        // piece and be appended a second time.
        c->recv.len = 0;
        // Compared after each piece, because the size of a piece depends on what the socket held:
        // 100000 bytes may come in one read or in many.
        if(s->body.size() >= s->expected) {
            s->done = true;
            mg_http_body_done(c);
            mg_http_reply(c, 201, nullptr, "stored %zu", s->body.size());
        }
    }
}

// The first body would also fit a gathered request; the second is 65536 bytes over
// MG_MAX_RECV_SIZE. The handler replies with the count of bytes it stored, which curl prints.
TEST_F(MongooseTest, HeaderStageHookTakesTheBodyRaw) {
    Streamed s;
    const uint16_t port = serve(streaming_handler, &s);
    const std::string body(100000, 'q');
    Peer post({"curl", "-s", "--data-binary", "@-", "http://127.0.0.1:" + std::to_string(port) + "/upload"}, body);
    post.close_stdin();
    ASSERT_EQ(post.wait_polling(&mgr_), 0) << post.output();
    EXPECT_EQ(post.output(), "stored 100000");
    EXPECT_EQ(s.head_uri, "/upload");
    EXPECT_EQ(s.body, body);
    // A streamed body is the hook's own: the limit of gathered bodies does not apply to it
    const std::string large(MG_MAX_RECV_SIZE + 65536, 'r');
    Peer large_post({"curl", "-s", "--data-binary", "@-", "http://127.0.0.1:" + std::to_string(port) + "/large"}, large);
    large_post.close_stdin();
    ASSERT_EQ(large_post.wait_polling(&mgr_), 0) << large_post.output();
    EXPECT_EQ(large_post.output(), "stored " + std::to_string(large.size()));
    // Compared as a bool so that a failure does not print both bodies, which are over the receive
    // limit in size.
    EXPECT_EQ(s.body == large, true);
}

// Result of one client request. done is set on an answer and on an error alike, so a wait on it
// ends either way and the test then looks at error and status.
struct Fetched {
    int status = 0;
    std::string body;
    std::string error;
    bool done = false;
};

// Client side of one GET: the request is written once the connection stands, the answer is copied
// out, and the connection closes. DeviceInterfaces uses it too and expects the path /hello.txt on
// its server.
void fetch_handler(mg_connection* c, int ev, void* ev_data) {
    auto* f = static_cast<Fetched*>(c->fn_data);
    if(ev == MG_EV_CONNECT) {
        mg_printf(c, "GET /hello.txt HTTP/1.1\r\nHost: localhost\r\n\r\n");
    } else if(ev == MG_EV_HTTP_MSG) {
        auto* hm = static_cast<mg_http_message*>(ev_data);
        f->status = hm->status;
        f->body.assign(hm->body.buf, hm->body.len);
        f->done = true;
        // is_draining lets pending output go out before the close, unlike is_closing, which ends
        // the connection without waiting for it.
        c->is_draining = 1;
    } else if(ev == MG_EV_ERROR) {
        f->error = static_cast<const char*>(ev_data);
        f->done = true;
    }
}

TEST_F(MongooseTest, ClientFetchesFromPythonHttpServer) {
    std::string tmpl = quilbex_test::temp_path("mg_http_XXXXXX");
    const std::string dir = mkdtemp(tmpl.data());
    { std::ofstream(dir + "/hello.txt") << "hello from python"; }
    // The port has to be known before Python starts, so a free one is picked first; Python binds
    // it later, and wait_listening holds the test back until connections are accepted.
    const uint16_t port = mg_test::free_port();
    Peer server(
        {"/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory", dir, std::to_string(port)});
    ASSERT_TRUE(mg_test::wait_listening(port)) << server.output();
    Fetched f;
    ASSERT_NE(mg_http_connect(&mgr_, ("http://127.0.0.1:" + std::to_string(port)).c_str(), fetch_handler, &f), nullptr);
    ASSERT_TRUE(poll_until(&mgr_, [&] { return f.done; }));
    // Checked first: after an error status is still 0, and this text says why.
    EXPECT_EQ(f.error, "");
    EXPECT_EQ(f.status, 200);
    EXPECT_EQ(f.body, "hello from python");
    std::filesystem::remove_all(dir);
}

// A client that takes the body raw after the head (as the HTTP client does) or gathered.
struct RawFetched {
    // Chosen by the test before connecting: true hands over the body as it comes off the wire,
    // false waits for the gathered message.
    bool stream = false;
    std::string head;
    std::string body;
    bool done = false;
};

// Client with two ways to an answer. With stream set, the head event copies the head and switches
// the connection to raw delivery, and read events append the body. Without it, one message event
// brings both. done is set at the close, since in raw delivery nothing else here marks the end.
void raw_fetch_handler(mg_connection* c, int ev, void* ev_data) {
    auto* f = static_cast<RawFetched*>(c->fn_data);
    if(ev == MG_EV_CONNECT) {
        mg_printf(c, "GET / HTTP/1.0\r\n\r\n");
    } else if(ev == MG_EV_HTTP_HDRS && f->stream) {
        auto* hm = static_cast<mg_http_message*>(ev_data);
        f->head.assign(hm->head.buf, hm->head.len);
        mg_http_stream_body(c);
    } else if(ev == MG_EV_READ && c->is_body_stream) {
        f->body.append(reinterpret_cast<const char*>(c->recv.buf), c->recv.len);
        c->recv.len = 0;
    } else if(ev == MG_EV_HTTP_MSG) {
        auto* hm = static_cast<mg_http_message*>(ev_data);
        f->head.assign(hm->head.buf, hm->head.len);
        f->body.assign(hm->body.buf, hm->body.len);
        c->is_draining = 1;
    } else if(ev == MG_EV_CLOSE) {
        f->done = true;
    }
}

// The whole answer in one write, so that its head and its body arrive in one read.
TEST_F(MongooseTest, AResponseHeadThatArrivesWithItsBodyEndsWhereTheHeadEnds) {
    const std::string chunked_head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Chunk sizes are hexadecimal: 6, 8 and 5 bytes spell "hello chunked world", 19 bytes. Raw
    // delivery must hand over the size lines as well; the gathered body must not contain them.
    const std::string chunks = "6\r\nhello \r\n8\r\nchunked \r\n5\r\nworld\r\n0\r\n\r\n";
    const std::string plain_head = "HTTP/1.0 200 OK\r\nContent-Length: 11\r\n\r\n";
    // Both answers are tried both ways. The head must end at its blank line even though the body's
    // bytes are already in the same buffer.
    const struct {
        std::string answer;
        bool stream;
        std::string head;
        std::string body;
    } cases[] = {
        {chunked_head + chunks, true, chunked_head, chunks},
        {chunked_head + chunks, false, chunked_head, "hello chunked world"},
        {plain_head + "hello world", true, plain_head, "hello world"},
        {plain_head + "hello world", false, plain_head, "hello world"},
    };
    for(const auto& c : cases) {
        // A new server and port per case, since the script answers one request and exits.
        const uint16_t port = mg_test::free_port();
        // The script reads the answer up to the end of its input before it listens, so a port that
        // listens also has its answer ready. A connection that ends without a full request head is
        // dropped and the next one accepted; the first full head gets the answer in a single
        // sendall, and the script closes.
        const std::string script = "import socket,sys\n"
                                   "answer = sys.stdin.buffer.read()\n"
                                   "s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                                   "s.bind(('127.0.0.1', int(sys.argv[1]))); s.listen(4)\n"
                                   "while True:\n"
                                   "    c, _ = s.accept(); d = b''\n"
                                   "    while b'\\r\\n\\r\\n' not in d:\n"
                                   "        x = c.recv(4096)\n"
                                   "        if not x: break\n"
                                   "        d += x\n"
                                   "    if b'\\r\\n\\r\\n' in d: break\n"
                                   "    c.close()\n"
                                   "c.sendall(answer); c.close()\n";
        Peer server({"/usr/bin/python3", "-c", script, std::to_string(port)}, c.answer);
        // Without this the script would wait in its first read and never listen.
        server.close_stdin();
        ASSERT_TRUE(mg_test::wait_listening(port)) << server.output();
        RawFetched f;
        f.stream = c.stream;
        ASSERT_NE(mg_http_connect(&mgr_, ("http://127.0.0.1:" + std::to_string(port)).c_str(), raw_fetch_handler, &f),
                  nullptr);
        ASSERT_TRUE(poll_until(&mgr_, [&] { return f.done; }));
        EXPECT_EQ(f.head, c.head) << c.answer;
        EXPECT_EQ(f.body, c.body) << c.answer;
    }
}

// What the client got back: messages in order of arrival, the number of pongs, and whether the
// upgrade went through.
struct WsEcho {
    std::vector<std::string> got;
    int pongs = 0;
    bool open = false;
};

// Upgrades any HTTP request and echoes each message as text, whatever its kind was. It does not
// look at control frames, so the pongs its clients get come from the library.
void ws_server(mg_connection* c, int ev, void* ev_data) {
    if(ev == MG_EV_HTTP_MSG) {
        mg_ws_upgrade(c, static_cast<mg_http_message*>(ev_data), nullptr);
    } else if(ev == MG_EV_WS_MSG) {
        auto* wm = static_cast<mg_ws_message*>(ev_data);
        mg_ws_send(c, wm->data.buf, wm->data.len, WEBSOCKET_OP_TEXT);
    }
}

void ws_client(mg_connection* c, int ev, void* ev_data) {
    auto* e = static_cast<WsEcho*>(c->fn_data);
    if(ev == MG_EV_WS_OPEN) {
        e->open = true;
        mg_ws_send(c, "first", 5, WEBSOCKET_OP_TEXT);
        // 70000 bytes do not fit the 16-bit length of a WebSocket frame (at most 65535), so this
        // message takes the 64-bit form in both directions.
        const std::string large(70000, 'L');
        mg_ws_send(c, large.data(), large.size(), WEBSOCKET_OP_BINARY);
        mg_ws_send(c, "ping", 4, WEBSOCKET_OP_PING);
    } else if(ev == MG_EV_WS_MSG) {
        auto* wm = static_cast<mg_ws_message*>(ev_data);
        e->got.emplace_back(wm->data.buf, wm->data.len);
    } else if(ev == MG_EV_WS_CTL) {
        auto* wm = static_cast<mg_ws_message*>(ev_data);
        // The low four bits of flags hold the opcode; the high bit marks a final frame and has to
        // be masked off before the comparison.
        if((wm->flags & 0x0F) == WEBSOCKET_OP_PONG) e->pongs++;
    }
}

TEST_F(MongooseTest, WebSocketUpgradeMessagesAndPingPong) {
    const uint16_t port = serve(ws_server, nullptr);
    WsEcho e;
    ASSERT_NE(mg_ws_connect(&mgr_, ("ws://127.0.0.1:" + std::to_string(port) + "/ws").c_str(), ws_client, &e, nullptr),
              nullptr);
    // Waits for both echoes and the pong together, since the order in which a pong and a large
    // echo arrive is not part of the check.
    ASSERT_TRUE(poll_until(&mgr_, [&] { return e.got.size() == 2 && e.pongs == 1; }));
    EXPECT_TRUE(e.open);
    EXPECT_EQ(e.got[0], "first");
    EXPECT_EQ(e.got[1], std::string(70000, 'L'));
}

// A handler that answers pings itself sets is_ws_own_pong: the client gets its pong alone.
void ws_own_pong_server(mg_connection* c, int ev, void* ev_data) {
    if(ev == MG_EV_HTTP_MSG) {
        mg_ws_upgrade(c, static_cast<mg_http_message*>(ev_data), nullptr);
    } else if(ev == MG_EV_WS_OPEN) {
        // Set when the upgrade completes, so it is in place before the first ping can be handled.
        c->is_ws_own_pong = 1;
    } else if(ev == MG_EV_WS_CTL) {
        auto* wm = static_cast<mg_ws_message*>(ev_data);
        if((wm->flags & 0x0F) != WEBSOCKET_OP_PING) return;
        // The prefix tells this pong from the library's, which would carry the ping's own payload:
        // "ping" comes back as "own:ping".
        const std::string answer = "own:" + std::string(wm->data.buf, wm->data.len);
        mg_ws_send(c, answer.data(), answer.size(), WEBSOCKET_OP_PONG);
    }
}

struct Pongs {
    std::vector<std::string> got;
};

void ws_ping_client(mg_connection* c, int ev, void* ev_data) {
    auto* p = static_cast<Pongs*>(c->fn_data);
    if(ev == MG_EV_WS_OPEN) {
        mg_ws_send(c, "ping", 4, WEBSOCKET_OP_PING);
    } else if(ev == MG_EV_WS_CTL) {
        auto* wm = static_cast<mg_ws_message*>(ev_data);
        // The payload is kept, not just a count, so the test can tell who sent the pong.
        if((wm->flags & 0x0F) == WEBSOCKET_OP_PONG) p->got.emplace_back(wm->data.buf, wm->data.len);
    }
}

TEST_F(MongooseTest, AHandlerThatAnswersPingsItselfSendsTheOnlyPong) {
    const uint16_t port = serve(ws_own_pong_server, nullptr);
    Pongs p;
    ASSERT_NE(
        mg_ws_connect(&mgr_, ("ws://127.0.0.1:" + std::to_string(port) + "/ws").c_str(), ws_ping_client, &p, nullptr),
        nullptr);
    ASSERT_TRUE(poll_until(&mgr_, [&] { return !p.got.empty(); }));
    // The condition is never true, so this polls for the full 200 ms; the result is of no
    // interest.
    poll_until(
        &mgr_, [] { return false; }, std::chrono::milliseconds(200)); // a second one would come now
    EXPECT_EQ(p.got, std::vector<std::string>{"own:ping"});
}

struct Woken {
    std::vector<std::string> got;
};

// The message of mg_wakeup travels to the polling thread and comes out as MG_EV_WAKEUP on the
// connection with the given id. The target here is a listener, so the test needs no peer.
TEST_F(MongooseTest, WakeupReachesAConnectionByIdFromAnotherThread) {
    Woken w;
    // Done before the thread starts: it sets up the path by which mg_wakeup reaches this manager.
    mg_wakeup_init(&mgr_);
    mg_connection* c = mg_listen(
        &mgr_, "tcp://127.0.0.1:0",
        [](mg_connection* conn, int ev, void* ev_data) {
            // A lambda without captures converts to the plain function pointer that mg_listen
            // wants, so the result object is reached through fn_data.
            if(ev != MG_EV_WAKEUP) return;
            auto* s = static_cast<struct mg_str*>(ev_data);
            static_cast<Woken*>(conn->fn_data)->got.emplace_back(s->buf, s->len);
        },
        &w);
    ASSERT_NE(c, nullptr);
    // The other thread gets the number, not the connection, because connections belong to the
    // thread that polls.
    const unsigned long id = c->id;
    std::thread other([&] {
        EXPECT_TRUE(mg_wakeup(&mgr_, id, "one", 3));
        // mg_wakeup reports success for an unknown id as well: it posts the message, and the
        // connection is looked up later on the polling side.
        EXPECT_TRUE(mg_wakeup(&mgr_, id + 1000, "nobody", 6)); // no such connection: dropped
        EXPECT_TRUE(mg_wakeup(&mgr_, id, "two", 3));
    });
    // Joined before the first poll, so the messages wait in the manager's wake-up channel and then
    // arrive in the order they were posted.
    other.join();
    ASSERT_TRUE(poll_until(&mgr_, [&] { return w.got.size() == 2; }));
    EXPECT_EQ(w.got, (std::vector<std::string>{"one", "two"}));
}

TEST_F(MongooseTest, TimersRunOnceOrRepeat) {
    int once = 0, repeat = 0;
    mg_timer_add(
        &mgr_, 0, MG_TIMER_ONCE, [](void* a) { ++*static_cast<int*>(a); }, &once);
    // MG_TIMER_RUN_NOW fires the repeating timer at the first poll rather than after its first
    // period.
    mg_timer* t = mg_timer_add(
        &mgr_, 1, MG_TIMER_REPEAT | MG_TIMER_RUN_NOW, [](void* a) { ++*static_cast<int*>(a); }, &repeat);
    ASSERT_TRUE(poll_until(&mgr_, [&] { return repeat >= 3; }));
    // By now the manager has polled until the repeating timer fired three times, so a one-shot
    // timer that fired again would show as 2 or more.
    EXPECT_EQ(once, 1);
    mg_timer_free(&mgr_.timers, t);
    const int seen = repeat;
    // A timer of 1 ms that was still in the list would come due again around this poll.
    mg_mgr_poll(&mgr_, 5);
    EXPECT_EQ(repeat, seen);
}

// After 2^32 ms of uptime the 32-bit kernel tick wraps; the library's clock and its timers go on.
TEST_F(MongooseTest, TimersKeepRunningWhereTheTickWraps) {
    // 2^32 ms is about 49.7 days. The clock starts 300 ms short of it, and ten firings at 50 ms
    // need about 500 ms, so some six fall before the wrap and the rest after it. Times compared in
    // 32 bits could stall the timer there.
    constexpr uint64_t kWrap = 1ull << 32;
    sim_clock_move_to_ms(kWrap - 300);
    const uint64_t before = mg_millis();
    int repeat = 0;
    mg_timer_add(
        &mgr_, 50, MG_TIMER_REPEAT, [](void* a) { ++*static_cast<int*>(a); }, &repeat);
    ASSERT_TRUE(poll_until(&mgr_, [&] { return repeat >= 10; })) << "fired " << repeat << " times, at " << mg_millis();
    // mg_millis goes on counting in 64 bits past the wrap, while the kernel tick checked below has
    // started again near 0.
    EXPECT_GE(mg_millis(), kWrap);
    EXPECT_GT(mg_millis(), before);
    EXPECT_LT(orvo_get_tick(), 100000u) << "the kernel tick itself wrapped";
}

// The context comes through fn_data, and each accepted connection gets its own SSL made from it,
// attached before any HTTP byte is read. The reply names the negotiated protocol version, which
// the test compares.
void tls_server(mg_connection* c, int ev, void*) {
    if(ev == MG_EV_ACCEPT) {
        mg_tls_attach(c, SSL_new(static_cast<SSL_CTX*>(c->fn_data)));
    } else if(ev == MG_EV_HTTP_MSG) {
        mg_http_reply(c, 200, nullptr, "secure %s", SSL_get_version(mg_tls_ssl(c)));
    }
}

TEST_F(MongooseTest, TlsServerAnswersOpensslSClient) {
    std::string tmpl = quilbex_test::temp_path("mg_tls_XXXXXX");
    const std::string dir = mkdtemp(tmpl.data());
    Peer req({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
              dir + "/key.pem", "-out", dir + "/cert.pem", "-subj", "/CN=127.0.0.1", "-days", "2"});
    // Plain wait instead of wait_polling: openssl only writes the key and the certificate here and
    // asks nothing of the manager.
    ASSERT_EQ(req.wait(), 0) << req.output();
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    ASSERT_EQ(SSL_CTX_use_certificate_file(ctx, (dir + "/cert.pem").c_str(), SSL_FILETYPE_PEM), 1);
    ASSERT_EQ(SSL_CTX_use_PrivateKey_file(ctx, (dir + "/key.pem").c_str(), SSL_FILETYPE_PEM), 1);
    // The URL says http because the listener itself knows nothing of TLS; tls_server adds it per
    // connection at MG_EV_ACCEPT.
    mg_connection* listener = mg_http_listen(&mgr_, "http://127.0.0.1:0", tls_server, ctx);
    ASSERT_NE(listener, nullptr);
    const std::string port = std::to_string(mg_test::port_of(listener->loc));
    for(const char* version : {"-tls1_3", "-tls1_2"}) {
        SCOPED_TRACE(version);
        // The self-signed certificate serves as its own CA, and -verify_return_error ends the
        // handshake if it does not verify. -quiet also keeps s_client running after its input
        // ends, so it waits for the answer; the HTTP/1.0 request makes the server close, which
        // ends the client.
        Peer client({"openssl", "s_client", "-connect", "127.0.0.1:" + port, version, "-quiet", "-CAfile",
                     dir + "/cert.pem", "-verify_return_error"},
                    "GET / HTTP/1.0\r\n\r\n");
        // The exit status is left unchecked; the output below decides.
        client.wait_polling(&mgr_);
        // The device ends the session with a close_notify, not a bare close
        EXPECT_EQ(client.output().find("unexpected eof"), std::string::npos) << client.output();
        // version[6] is the last character of "-tls1_3" or "-tls1_2", so the expected texts are
        // "secure TLSv1.3" and "secure TLSv1.2".
        const std::string expected = std::string("secure TLSv1.") + (version[6] == '3' ? "3" : "2");
        EXPECT_NE(client.output().find(expected), std::string::npos) << client.output();
    }
    // The listener still holds this pointer in fn_data, so the manager must not accept another
    // connection after this line. Connections already made are unaffected, as each SSL holds its
    // own reference to the context.
    SSL_CTX_free(ctx);
    std::filesystem::remove_all(dir);
}

struct Connected {
    bool connected = false;
    std::string error;
    bool done = false;
};

// Ends at the first outcome: a connection that stands is recorded and closed without sending
// anything, an error is copied. Both set done.
void connect_handler(mg_connection* c, int ev, void* ev_data) {
    auto* r = static_cast<Connected*>(c->fn_data);
    if(ev == MG_EV_CONNECT) {
        r->connected = true;
        r->done = true;
        c->is_closing = 1;
    } else if(ev == MG_EV_ERROR) {
        r->error = static_cast<const char*>(ev_data);
        r->done = true;
    }
}

TEST_F(MongooseTest, LookupsGoThroughTheManagersDnsServer) {
    const uint16_t dns_port = mg_test::free_port();
    Peer dnsmasq({"dnsmasq", "--no-daemon", "--conf-file=/dev/null", "--no-resolv", "--no-hosts", "--bind-interfaces",
                  "--listen-address=127.0.0.1", "--port=" + std::to_string(dns_port),
                  "--address=/device.quilbex.test/127.0.0.1", "--user=root", "--pid-file="});
    ASSERT_TRUE(dnsmasq.started());
    // dnsmasq opens TCP and UDP separately. Lookups go over UDP, so a listening TCP port alone
    // does not show that it is ready to answer.
    ASSERT_TRUE(mg_test::wait_listening(dns_port) && mg_test::wait_udp_bound(dns_port)) << dnsmasq.output();
    const std::string dns_url = "udp://127.0.0.1:" + std::to_string(dns_port);
    // The manager is given just this pointer, so dns_url has to outlive the lookups.
    mgr_.dns4.url = dns_url.c_str();
    // No handler is needed: the clients only check that the TCP connection is made.
    mg_connection* server = mg_listen(&mgr_, "tcp://127.0.0.1:0", nullptr, nullptr);
    ASSERT_NE(server, nullptr);
    const std::string port = std::to_string(mg_test::port_of(server->loc));

    Connected found;
    // This name is known to dnsmasq alone, through --address, so a connection shows that the
    // lookup went to the manager's server.
    ASSERT_NE(mg_connect(&mgr_, ("tcp://device.quilbex.test:" + port).c_str(), connect_handler, &found), nullptr);
    ASSERT_TRUE(poll_until(&mgr_, [&] { return found.done; }));
    EXPECT_TRUE(found.connected) << found.error;

    Connected missing;
    ASSERT_NE(mg_connect(&mgr_, ("tcp://unknown.quilbex.test:" + port).c_str(), connect_handler, &missing), nullptr);
    ASSERT_TRUE(poll_until(&mgr_, [&] { return missing.done; }));
    EXPECT_FALSE(missing.connected);
    // dnsmasq has no upstream server (--no-resolv), so it answers for the unknown name itself and
    // the test does not depend on a network. The error must name the host that failed.
    EXPECT_NE(missing.error.find("cannot resolve unknown.quilbex.test"), std::string::npos) << missing.error;
}

TEST_F(MongooseTest, OutsideLoopbackIsUnreachableWhileTheDeviceIsNotOnline) {
    // DeviceInterfaces configures the network for the whole process, so this premise is checked
    // rather than assumed.
    ASSERT_FALSE(network::host_config().online);
    orvo_test::LogCapture log;
    struct Case {
        const char* what;
        const char* url;
        const char* dns;
        const char* error;
    };
    const Case cases[] = {
        {"an address outside loopback", "tcp://192.0.2.1:80", nullptr, "unreachable"},
        {"a lookup through a DNS server outside loopback", "tcp://example.org:80", "udp://8.8.8.8:53",
         "server unreachable"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The setting stays for later cases, as null means leave it alone; the case that changes
        // it is therefore last.
        if(c.dns) mgr_.dns4.url = c.dns;
        Connected r;
        // A refused connection still gives a non-null pointer; the failure is told through
        // MG_EV_ERROR, here during mg_connect itself.
        ASSERT_NE(mg_connect(&mgr_, c.url, connect_handler, &r), nullptr);
        // Refused before anything leaves the host: the error is already there
        EXPECT_TRUE(r.done);
        EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
        // One poll lets the manager remove the refused connection while r, which its fn_data
        // points to, still exists.
        mg_mgr_poll(&mgr_, 0);
    }
    EXPECT_NE(log.text().find("not online"), std::string::npos) << log.text();
}

} // namespace

// ---- The device's interfaces --------------------------------------------------------------------

namespace {

// Another process on the host that goes straight to the socket by name. The leading NUL byte puts
// the name in Linux's abstract namespace, which has no file and no file permissions. If the server
// answered, the reply would be printed; a refusal shows as an empty answer or an exception.
const char kOtherProcess[] = R"(
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.settimeout(5)
s.connect("\0" + sys.argv[1])
s.sendall(b"GET /secret HTTP/1.0\r\n\r\n")
print("answer:", s.recv(1000))
)";

struct Seen {
    std::vector<std::pair<std::string, int>> requests; // uri, interface
};

// Records the path and the interface of each request and answers with the interface number, so the
// client's view and the server's can be compared.
void iface_handler(mg_connection* c, int ev, void* ev_data) {
    if(ev == MG_EV_HTTP_MSG) {
        auto* hm = static_cast<mg_http_message*>(ev_data);
        static_cast<Seen*>(c->fn_data)->requests.push_back({std::string(hm->uri.buf, hm->uri.len), c->iface});
        mg_http_reply(c, 200, nullptr, "iface %d", c->iface);
    }
}

// Tests that need the device's network up. The configuration is process-wide and is done once, on
// top of the base suite's setup.
class DeviceInterfaces : public MongooseTest {
protected:
    static void SetUpTestSuite() {
        // GoogleTest calls the SetUpTestSuite of this class alone; the base's is hidden by it and
        // has to be called by hand.
        MongooseTest::SetUpTestSuite();
        static std::once_flag once;
        std::call_once(once, [] {
            // Device port 80 appears on the host as 80 plus this offset. The helper is asked for
            // an offset whose ports are free on three loopback addresses, and 0 is taken to mean
            // that it found none.
            offset_ = quilbex_test::free_port_offset({"127.0.0.1", "127.0.1.1", "127.0.2.1"}, {80});
            ASSERT_NE(offset_, 0u);
            network::HostConfig config;
            config.port_offset = offset_;
            config.wifi_up = true;
            // The configuration is put in place before the network starts. The start runs on a
            // test thread of its own, and the suite goes on when that has finished.
            network::host_configure(config);
            orvo_test::TestThread starter("NetStart", [] { network_on_system_start(); });
            starter.start();
            ASSERT_TRUE(starter.wait_done());
        });
    }
    static uint32_t offset_;
};
uint32_t DeviceInterfaces::offset_ = 0;

} // namespace

// One listener on device port 80 is approached in four ways: from the host over the USB address,
// by the device's own client, over a host TCP port on loopback, and by another process on the unix
// socket. The first two are served, the last two not.
TEST_F(DeviceInterfaces, LoopbackIsOnlyForThisProcessAndEveryConnectionKnowsItsInterface) {
    Seen seen;
    ASSERT_NE(mg_http_listen(&mgr_, "http://0.0.0.0:80", iface_handler, &seen), nullptr);
    const std::string usb = "http://127.0.2.1:" + std::to_string(80 + offset_);
    Peer from_usb({"curl", "-s", usb + "/usb"});
    ASSERT_EQ(from_usb.wait_polling(&mgr_), 0);
    EXPECT_EQ(from_usb.output(), "iface 2");

    // The device's own client on 127.0.0.1 reaches its own port 80 over the loopback interface
    Fetched own;
    // Port 80 without the offset: this connection stays on the device's loopback interface, so no
    // host TCP port is involved.
    mg_connection* c = mg_http_connect(&mgr_, "http://127.0.0.1:80", fetch_handler, &own);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(poll_until(&mgr_, [&] { return own.done; }));
    EXPECT_EQ(own.error, "");
    EXPECT_EQ(own.status, 200);
    EXPECT_EQ(own.body, "iface 0");

    // Nothing of the loopback interface is on a host TCP port
    Peer host_tcp({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}",
                   "http://127.0.0.1:" + std::to_string(80 + offset_) + "/x"});
    // curl has to fail, as nothing listens there; an HTTP error status would still end in exit
    // code 0.
    EXPECT_NE(host_tcp.wait_polling(&mgr_), 0);
    // and another process that finds the unix socket is refused
    orvo_test::LogCapture log;
    // The name, as any process on the host can find it
    std::string name;
    {
        // /proc/net/unix lists abstract sockets with "@" for the leading NUL byte. The name holds
        // this process's number, which keeps sockets of other test processes apart; the substr
        // below drops the "@", and the script puts the NUL back.
        std::ifstream unix_sockets("/proc/net/unix");
        std::string line;
        const std::string wanted = "@quilbex/" + std::to_string(getpid()) + "-";
        while(std::getline(unix_sockets, line)) {
            const size_t at = line.find(wanted);
            if(at != std::string::npos && line.find("/loopback/80", at) != std::string::npos)
                name = line.substr(at + 1);
        }
    }
    ASSERT_FALSE(name.empty());
    Peer other({"/usr/bin/python3", "-c", kOtherProcess, name});
    // The exit status is not checked, since the script may see the refusal as an end of data or as
    // an error.
    other.wait_polling(&mgr_);
    EXPECT_EQ(other.output().find("iface"), std::string::npos) << other.output();
    EXPECT_NE(log.text().find("Refused a loopback connection from another process"), std::string::npos) << log.text();
    // Two entries and no more: neither /x nor /secret got as far as the handler.
    const std::vector<std::pair<std::string, int>> expected = {{"/usb", MG_IFACE_USB}, {"/hello.txt", MG_IFACE_LOOPBACK}};
    EXPECT_EQ(seen.requests, expected);
}

// A host folder as the file system of static files (the device uses the storage service's); it
// counts the files it has open, which the file reader may close from its own thread.
struct HostFolder {
    std::string root;
    mg_fs fs{};
    // static, since the callbacks are lambdas without captures and cannot reach an object; atomic,
    // since files may be closed on a reader's thread. The count is shared by the tests, so each
    // has to leave it at 0 for the next.
    static inline std::atomic<int> open_files{0};
    HostFolder() {
        std::string tmpl = quilbex_test::temp_path("mg_www_XXXXXX");
        root = mkdtemp(tmpl.data());
        // Returns 0 for a missing path and flags otherwise. The size is filled in for files alone.
        // File system errors go into e rather than being thrown through the library.
        fs.st = [](const char* path, size_t* size, time_t*) -> int {
            std::error_code e;
            if(!std::filesystem::exists(path, e)) return 0;
            if(std::filesystem::is_directory(path, e)) return MG_FS_READ | MG_FS_DIR;
            if(size) *size = std::filesystem::file_size(path, e);
            return MG_FS_READ;
        };
        fs.op = [](const char* path, int) -> void* {
            FILE* f = fopen(path, "rb");
            if(f) open_files++;
            return f;
        };
        fs.cl = [](void* fd) {
            // Closed first and counted after, so a count of 0 means the files are really closed.
            fclose(static_cast<FILE*>(fd));
            open_files--;
        };
        // fread returns less than len at the end of the file and 0 past it.
        fs.rd = [](void* fd, void* buf, size_t len) { return fread(buf, 1, len, static_cast<FILE*>(fd)); };
        fs.sk = [](void* fd, size_t offset) {
            fseek(static_cast<FILE*>(fd), static_cast<long>(offset), SEEK_SET);
            return offset;
        };
    }
    ~HostFolder() {
        std::filesystem::remove_all(root);
    }
    // A copy would delete the same folder twice, and connections hold pointers to the object and
    // its fs.
    HostFolder(const HostFolder&) = delete;
    HostFolder& operator=(const HostFolder&) = delete;
    void put(const std::string& name, const std::string& bytes) const {
        // The temporary stream is closed at the end of the statement, so the file is complete when
        // put returns.
        std::ofstream(root + "/" + name, std::ios::binary) << bytes;
    }
    static void handler(mg_connection* c, int ev, void* ev_data) {
        if(ev != MG_EV_HTTP_MSG) return;
        auto* x = static_cast<HostFolder*>(c->fn_data);
        // The options live on the stack for the call but point at root and fs of the object in
        // fn_data, which therefore has to outlive the transfers. The "bin=" entry gives that
        // extension a type of the test's own.
        mg_http_serve_opts opts{x->root.c_str(), "X-Extra: 1\r\n", "bin=application/x-test", &x->fs};
        mg_http_serve_dir(c, static_cast<mg_http_message*>(ev_data), &opts);
    }
};

/** Bytes that differ from piece to piece and within one (a shifted or repeated piece shows). */
std::string patterned(size_t n, unsigned seed) {
    std::string bytes(n, '\0');
    // A fixed seed gives the same bytes in each run, so a difference can be reproduced.
    std::mt19937 rng(seed);
    for(char& b : bytes) b = static_cast<char>(rng());
    return bytes;
}

std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream body;
    body << in.rdbuf();
    return body.str();
}

TEST_F(MongooseTest, StaticFilesFromAFolder) {
    HostFolder ctx;
    const std::string& dir = ctx.root;
    std::filesystem::create_directories(dir + "/sub");
    ctx.put("index.html", "<p>home</p>");
    ctx.put("sub/index.html", "sub");
    // Only the compressed file exists. /app.js can be served just because the request accepts
    // gzip, and the type comes from the name without ".gz".
    ctx.put("app.js.gz", "GZ");
    const std::string big(1 << 20, 'b');
    ctx.put("big.bin", big);
    const uint16_t port = serve(HostFolder::handler, &ctx);
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string expected;
    };
    // Each expectation is status, content type and body joined by spaces. The error answers have
    // no content type, which leaves two spaces in a row. --path-as-is stops curl from removing the
    // dots itself, so the server gets to see them; %2e%2e is the same path after decoding.
    const std::vector<Case> cases = {
        {"index of the root", {base + "/"}, "200 text/html; charset=utf-8 <p>home</p>"},
        {"index of a folder", {base + "/sub/"}, "200 text/html; charset=utf-8 sub"},
        {"gzip variant", {"-H", "Accept-Encoding: gzip", base + "/app.js"}, "200 text/javascript; charset=utf-8 GZ"},
        {"missing", {base + "/none.txt"}, "404  Not found\n"},
        {"leaving the folder", {"--path-as-is", base + "/../etc/passwd"}, "400  Invalid path\n"},
        {"encoded dots", {"--path-as-is", base + "/%2e%2e/etc/passwd"}, "400  Invalid path\n"},
        {"HEAD has no body", {"-I", base + "/index.html"}, "200 text/html; charset=utf-8 "},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string body_file = dir + "/body.out";
        // The body goes to a file, so standard output holds nothing but the -w text; the two are
        // joined again for the comparison.
        std::vector<std::string> args = {"curl", "-s", "-o", body_file, "-w", "%{http_code} %{content_type} "};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Peer curl(args);
        ASSERT_EQ(curl.wait_polling(&mgr_), 0);
        std::ifstream in(body_file, std::ios::binary);
        std::stringstream body;
        body << in.rdbuf();
        std::string text = body.str();
        // With -I the head itself lands in the output file. It is checked here and then emptied,
        // so that the common comparison sees no body. 11 is the length of "<p>home</p>".
        if(c.args[0] == "-I") {
            // The head of a GET: its length, no body
            EXPECT_NE(text.find("Content-Length: 11\r\n"), std::string::npos) << text;
            EXPECT_NE(text.find("X-Extra: 1\r\n"), std::string::npos) << text;
            text = "";
        }
        EXPECT_EQ(curl.output() + text, c.expected);
    }
    Peer large({"curl", "-s", "-o", dir + "/copy.bin", "-w", "%{http_code} %{size_download} %{content_type}",
                base + "/big.bin"});
    ASSERT_EQ(large.wait_polling(&mgr_), 0);
    // 1 << 20 is 1048576, and the type comes from the handler's own "bin=" entry.
    EXPECT_EQ(large.output(), "200 1048576 application/x-test");
}

// ---- Bounded send buffers and time-outs ---------------------------------------------------------

/** A raw, non-blocking client socket of the test's thread (so that reading is the test's choice). */
class RawClient {
public:
    explicit RawClient(uint16_t port, int receive_buffer = 0) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Set before connect, because the window offered to the server depends on it. A small
        // buffer makes the kernel take little, so unsent data soon piles up in the server's own
        // send buffer, where it can be measured.
        if(receive_buffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof(receive_buffer));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
        // A blocking connect on loopback returns without a poll of the manager: the kernel
        // completes the handshake for a listening socket. Non-blocking mode comes after it, or
        // connect would report EINPROGRESS.
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    }
    ~RawClient() {
        if(fd_ >= 0) close(fd_);
    }
    // A copy would close the same descriptor twice, by then perhaps another socket's.
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;
    bool connected() const {
        return connected_;
    }
    /** The number of this process's socket at the other end of this client's connection (the
     * server's accepted socket), or -1. */
    int server_end() const {
        sockaddr_in mine{};
        socklen_t size = sizeof(mine);
        if(getsockname(fd_, reinterpret_cast<sockaddr*>(&mine), &size) != 0) return -1;
        // Both ends are sockets of this process, so the server's end is the one whose peer address
        // and port are this client's own. Numbers that are no connected socket fail in getpeername
        // and are skipped; the scan covers the first 1024.
        for(int fd = 0; fd < 1024; fd++) {
            sockaddr_in peer{};
            socklen_t peer_size = sizeof(peer);
            if(fd == fd_ || getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) continue;
            if(peer.sin_family == AF_INET && peer.sin_port == mine.sin_port &&
               peer.sin_addr.s_addr == mine.sin_addr.s_addr)
                return fd;
        }
        return -1;
    }
    /** Writes what the socket takes now; the bytes written. */
    size_t send_some(const std::string& bytes, size_t from) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the test program. An error and a full socket both return 0, so callers
        // can add the result to their position.
        const ssize_t n = ::send(fd_, bytes.data() + from, bytes.size() - from, MSG_NOSIGNAL);
        return n > 0 ? static_cast<size_t>(n) : 0;
    }
    /** Reads at most `limit` bytes that are there now into `got`; false once the server closed. */
    bool read_some(std::string& got, size_t limit = 65536) {
        std::string buffer(limit, '\0');
        const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
        if(n == 0) return false;
        // "Nothing there yet" counts as open. Another error, such as a reset, counts as closed.
        if(n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
        got.append(buffer.data(), static_cast<size_t>(n));
        return true;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

/** The largest c->send of the manager's accepted connections now. */
size_t largest_send(mg_mgr* mgr) {
    // A value of the moment; callers sample it around their polls and keep the largest.
    size_t largest = 0;
    for(mg_connection* c = mgr->conns; c; c = c->next) {
        if(c->is_accepted) largest = std::max(largest, c->send.len);
    }
    return largest;
}

size_t accepted_count(mg_mgr* mgr) {
    // Counts the server's side of connections: the listener and the test's own clients are not
    // accepted ones and stay out.
    size_t n = 0;
    for(mg_connection* c = mgr->conns; c; c = c->next) n += c->is_accepted ? 1 : 0;
    return n;
}

constexpr size_t kAnswerBody = 3000;

/** The body of the answer to "/<n>": the number, then letters that depend on it. */
std::string numbered_body(unsigned n) {
    // For 27 the body is "27:" followed by "b" (27 % 26 is 1) up to 3000 bytes. Neighbouring
    // answers thus differ in number and letter, and a swapped or mixed answer shows.
    std::string body = std::to_string(n) + ":";
    body.resize(kAnswerBody, static_cast<char>('a' + n % 26));
    return body;
}

void numbered_handler(mg_connection* c, int ev, void* ev_data) {
    if(ev != MG_EV_HTTP_MSG) return;
    auto* hm = static_cast<mg_http_message*>(ev_data);
    (*static_cast<int*>(c->fn_data))++;
    // Skips the "/" and reads the number; std::stoul throws when there is none, so this handler
    // suits just the numbered paths its test sends.
    const unsigned n = static_cast<unsigned>(std::stoul(std::string(hm->uri.buf + 1, hm->uri.len - 1)));
    mg_http_reply(c, 200, nullptr, "%s", numbered_body(n).c_str());
}

// A peer that pipelines requests and does not read: the server stops taking its requests once the
// unsent answers pass the pause mark, so c->send stays bounded; when the peer reads (slowly), every
// answer arrives whole and in order, none lost and none with foreign bytes.
TEST_F(MongooseTest, PipeliningPeerThatDoesNotReadIsHeldBackAndGetsEveryAnswerIntact) {
    int handled = 0;
    const uint16_t port = serve(numbered_handler, &handled);
    // 3000 answers of 3041 bytes are about 9.1 MB, much more than a small receive buffer takes, so
    // the server has to stop somewhere.
    constexpr unsigned kRequests = 3000;
    std::string requests;
    for(unsigned i = 0; i < kRequests; i++) requests += "GET /" + std::to_string(i) + " HTTP/1.1\r\nHost: d\r\n\r\n";
    RawClient client(port, 4096);
    ASSERT_TRUE(client.connected());
    size_t sent = 0, peak = 0;
    // Phase 1: write as long as the server takes requests, reading nothing
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while(std::chrono::steady_clock::now() < until && sent < requests.size()) {
        sent += client.send_some(requests, sent);
        mg_mgr_poll(&mgr_, 2);
        peak = std::max(peak, largest_send(&mgr_));
    }
    // The last requests sent may still be in the sockets; these polls let the server take what it
    // is going to take before the check.
    for(int i = 0; i < 50; i++) {
        mg_mgr_poll(&mgr_, 2);
        peak = std::max(peak, largest_send(&mgr_));
    }
    EXPECT_LT(handled, static_cast<int>(kRequests)) << "the server went on taking requests nobody reads";
    // The request that takes the buffer past the mark is still answered whole, so one answer may
    // lie on top of it: 3000 bytes of body and a head of 41, for which 100 is allowed.
    EXPECT_LE(peak, MG_SEND_PAUSE_SIZE + kAnswerBody + 100) << "send buffer past the pause mark and one answer";
    // Without this the test would also pass if no backlog had built up at all.
    EXPECT_GT(peak, MG_SEND_RESUME_SIZE);

    // Phase 2: read in small pieces while sending the rest
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string expected;
    for(unsigned i = 0; i < kRequests; i++) {
        const std::string body = numbered_body(i);
        expected += "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    while(got.size() < expected.size() && std::chrono::steady_clock::now() < deadline) {
        if(sent < requests.size()) sent += client.send_some(requests, sent);
        // At most 1500 bytes per turn, half an answer, keep the peer slow, so the server can pause
        // and resume repeatedly on the way.
        ASSERT_TRUE(client.read_some(got, 1500)) << "closed after " << got.size() << " bytes";
        mg_mgr_poll(&mgr_, 1);
        peak = std::max(peak, largest_send(&mgr_));
    }
    EXPECT_EQ(handled, static_cast<int>(kRequests));
    // Sizes first, since std::mismatch below walks expected for as long as got lasts and needs it
    // to be no shorter.
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "first difference at "
                                 << std::mismatch(got.begin(), got.end(), expected.begin()).first - got.begin();
    EXPECT_LE(peak, MG_SEND_PAUSE_SIZE + kAnswerBody + 100);
}

// Replies of every shape, one per path: their bytes as printf would put the head together.
struct ReplyRow {
    int status;
    const char* reason;
    std::string headers; // empty: none given
    std::string body;
};

const std::vector<ReplyRow>& reply_rows() {
    // One table for handler and test, so the path "/5" means the same row on both sides. The codes
    // 599, -1 and 2147483647 are expected with the reason "OK"; the last two also check how the
    // number is printed at its extremes.
    static const std::vector<ReplyRow> rows = {
        {200, "OK", "", "plain"},
        {404, "Not Found", "Content-Type: text/plain\r\n", "{\"error\":\"Not Found\"}\n"},
        {599, "OK", "X-Unknown: code\r\n", ""},
        {-1, "OK", "", "a code out of range"},
        {2147483647, "OK", "", "the largest code"},
        {431, "Request Header Fields Too Large", "X-Long: " + std::string(700, 'h') + "\r\n", "a head past 512 bytes"},
        {200, "OK", "", std::string(5000, 'b')},
    };
    return rows;
}

void rows_handler(mg_connection* c, int ev, void* ev_data) {
    if(ev != MG_EV_HTTP_MSG) return;
    auto* hm = static_cast<mg_http_message*>(ev_data);
    const ReplyRow& row = reply_rows().at(std::stoul(std::string(hm->uri.buf + 1, hm->uri.len - 1)));
    // Both forms: a body given as one text and one printed from a format
    if(hm->query.len > 0) {
        // This form passes the length separately, the one below relies on the ending NUL; both
        // must give the same bytes.
        mg_http_reply(c, row.status, row.headers.empty() ? nullptr : row.headers.c_str(), "%.*s",
                      static_cast<int>(row.body.size()), row.body.data());
    } else {
        mg_http_reply(c, row.status, row.headers.empty() ? nullptr : row.headers.c_str(), "%s", row.body.c_str());
    }
}

TEST_F(MongooseTest, ReplyHeadsAndBodiesAreByteExact) {
    const uint16_t port = serve(rows_handler, nullptr);
    RawClient client(port);
    ASSERT_TRUE(client.connected());
    std::string requests, expected;
    for(size_t i = 0; i < reply_rows().size(); i++) {
        const ReplyRow& row = reply_rows()[i];
        // Each of the seven rows is asked for twice, so fourteen answers come on one connection. A
        // wrong length in one would shift those that follow, and the comparison would show it.
        for(const char* query : {"", "?printed"}) {
            requests += "GET /" + std::to_string(i) + query + " HTTP/1.1\r\nHost: d\r\n\r\n";
            expected += "HTTP/1.1 " + std::to_string(row.status) + " " + row.reason + "\r\n" + row.headers +
                        "Content-Length: " + std::to_string(row.body.size()) + "\r\n\r\n" + row.body;
        }
    }
    size_t sent = 0;
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while(got.size() < expected.size() && std::chrono::steady_clock::now() < deadline) {
        if(sent < requests.size()) sent += client.send_some(requests, sent);
        ASSERT_TRUE(client.read_some(got)) << "closed after " << got.size() << " bytes";
        mg_mgr_poll(&mgr_, 1);
    }
    EXPECT_EQ(got, expected);
}

// ---- Large static files ------------------------------------------------------------------------

// Files of one byte to more than a MiB, at and around the piece boundaries, arrive whole and byte
// for byte through curl, also as ranges that start and end inside pieces; the gzip variant and
// HEAD keep their heads; every file is closed afterwards.
TEST_F(MongooseTest, LargeFilesArriveWholeAtEveryPieceBoundaryAndAsRanges) {
    HostFolder ctx;
    const uint16_t port = serve(HostFolder::handler, &ctx);
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    // A file up to one request of the file system is read at once, a larger one in pieces
    constexpr size_t R = 127 * 512, P = MG_FILE_PIECE;
    // With R = 65024 the sizes lie on both sides of the change from one read to pieces, and on
    // both sides of the first piece's end; 2 * P + 1 leaves a last piece of a single byte.
    const std::vector<size_t> sizes = {1,     R - 1, R,         R + 1,     P - 1,         P,
                                       P + 1, 2 * P, 2 * P + 1, 3 * P + 7, (1u << 20) + 3};
    for(size_t i = 0; i < sizes.size(); i++) {
        SCOPED_TRACE("size " + std::to_string(sizes[i]));
        const std::string bytes = patterned(sizes[i], static_cast<unsigned>(i));
        // The same name is written anew for each size, so the server has to take size and content
        // afresh per request.
        ctx.put("f.bin", bytes);
        Peer curl({"curl", "-s", "-o", ctx.root + "/out", "-w", "%{http_code} %{size_download}", base + "/f.bin"});
        ASSERT_EQ(curl.wait_polling(&mgr_), 0);
        EXPECT_EQ(curl.output(), "200 " + std::to_string(sizes[i]));
        EXPECT_TRUE(file_bytes(ctx.root + "/out") == bytes) << "the body differs from the file";
    }
    const std::string big = patterned(3 * P + 100, 99);
    ctx.put("big.bin", big);
    // Not real gzip data: it is the plain file without its first 7 bytes, so the content shows
    // which of the two was sent. curl does not unpack it, as it was not given --compressed.
    ctx.put("big.bin.gz", big.substr(7));
    struct Range {
        const char* what;
        std::vector<std::string> args;
        std::string head;
        std::string body;
    };
    // Range ends are inclusive: from 1000 to 2 * P + 5 makes 2 * P + 5 - 999 bytes. A range that
    // starts with "-" asks for that many bytes from the end. Ranges are answered with 206, the
    // whole variant with 200.
    const std::vector<Range> ranges = {
        {"inside two pieces", {"-r", "1000-" + std::to_string(2 * P + 5)}, "206", big.substr(1000, 2 * P + 5 - 999)},
        {"from inside a piece to the end", {"-r", std::to_string(P + 1) + "-"}, "206", big.substr(P + 1)},
        {"the last bytes", {"-r", "-" + std::to_string(P + 10)}, "206", big.substr(big.size() - P - 10)},
        {"gzip variant", {"-H", "Accept-Encoding: gzip"}, "200", big.substr(7)},
    };
    for(const Range& r : ranges) {
        SCOPED_TRACE(r.what);
        std::vector<std::string> args = {"curl", "-s", "-o", ctx.root + "/out", "-w", "%{http_code}"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        args.push_back(base + "/big.bin");
        Peer curl(args);
        ASSERT_EQ(curl.wait_polling(&mgr_), 0);
        EXPECT_EQ(curl.output(), r.head);
        const std::string got = file_bytes(ctx.root + "/out");
        EXPECT_EQ(got.size(), r.body.size());
        EXPECT_TRUE(got == r.body) << "the body differs from the file";
    }
    Peer head({"curl", "-s", "-I", base + "/big.bin"});
    ASSERT_EQ(head.wait_polling(&mgr_), 0);
    // Without Accept-Encoding the length has to be the plain file's, not that of the .gz file,
    // which is 7 bytes shorter.
    EXPECT_NE(head.output().find("Content-Length: " + std::to_string(big.size()) + "\r\n"), std::string::npos)
        << head.output();
    // curl may be finished before the reader's thread closes the file, so the count is polled for
    // rather than read once.
    EXPECT_TRUE(poll_until(&mgr_, [] { return HostFolder::open_files == 0; })) << HostFolder::open_files;
}

// A request that follows a large file on the same connection (sent before the file has gone out)
// is answered after the file's last byte, never inside it.
TEST_F(MongooseTest, ARequestPipelinedBehindALargeFileIsAnsweredAfterIt) {
    HostFolder ctx;
    const std::string big = patterned(5 * MG_FILE_PIECE + 321, 5);
    ctx.put("big.bin", big);
    ctx.put("small.txt", "small");
    const uint16_t port = serve(HostFolder::handler, &ctx);
    RawClient client(port);
    ASSERT_TRUE(client.connected());
    const std::string requests = "GET /big.bin HTTP/1.1\r\nHost: d\r\n\r\nGET /small.txt HTTP/1.1\r\nHost: d\r\n\r\n";
    // Both requests have to leave in one send, so that the second is already on its way when the
    // file starts.
    ASSERT_EQ(client.send_some(requests, 0), requests.size());
    std::string got;
    ASSERT_TRUE(poll_until(&mgr_, [&] {
        client.read_some(got);
        // The size test keeps five matching bytes in the middle of the random file from ending the
        // wait.
        return got.size() >= big.size() + 2 && got.compare(got.size() - 5, 5, "small") == 0;
    })) << got.size();
    const size_t body = got.find("\r\n\r\n") + 4;
    // find gives npos when there is no blank line, and npos + 4 wraps round to 3; the same sum is
    // compared, so that case is caught.
    ASSERT_NE(body, std::string::npos + 4);
    EXPECT_NE(got.substr(0, body).find("Content-Length: " + std::to_string(big.size())), std::string::npos);
    EXPECT_TRUE(got.compare(body, big.size(), big) == 0) << "the file's bytes differ";
    const std::string rest = got.substr(body + big.size());
    EXPECT_EQ(rest.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << rest.substr(0, 100);
    // Nine characters: the blank line that ends the head, then the five of "small".
    EXPECT_EQ(rest.substr(rest.size() - 9), "\r\n\r\nsmall");
}

// A peer that asks for a large file and reads nothing: the connection holds at most one piece (and
// the head) in its send buffer while the socket is full; what it reads later is the file's start,
// and when it hangs up in the middle of the file, the file is closed and the connection ends.
TEST_F(MongooseTest, APeerThatStopsReadingAFileHoldsOnePieceAndClosesItWhenItLeaves) {
    HostFolder ctx;
    // 64 MiB are more than the kernel's socket buffers take here, so the transfer is still going
    // on when the client leaves.
    const std::string big = patterned(64u << 20, 7);
    ctx.put("big.bin", big);
    const uint16_t port = serve(HostFolder::handler, &ctx);
    // Held by pointer so that the test can hang up in the middle of its body by resetting it.
    auto client = std::make_unique<RawClient>(port, 4096);
    ASSERT_TRUE(client->connected());
    const std::string request = "GET /big.bin HTTP/1.1\r\nHost: d\r\n\r\n";
    ASSERT_EQ(client->send_some(request, 0), request.size());
    size_t peak = 0;
    // The client reads nothing during these polls: the sockets fill first, and then the send
    // buffer holds what could not go out.
    for(int i = 0; i < 200; i++) {
        mg_mgr_poll(&mgr_, 2);
        peak = std::max(peak, largest_send(&mgr_));
    }
    EXPECT_GT(peak, 0u);
    EXPECT_LE(peak, MG_FILE_PIECE + 512) << "more than one piece and its head waits in the send buffer";
    // The file stays open while the peer is merely slow.
    EXPECT_EQ(HostFolder::open_files, 1);
    std::string got;
    ASSERT_TRUE(poll_until(&mgr_, [&] {
        client->read_some(got);
        peak = std::max(peak, largest_send(&mgr_));
        return got.size() > 4 * MG_FILE_PIECE;
    }));
    EXPECT_LE(peak, MG_FILE_PIECE + 512);
    const size_t body = got.find("\r\n\r\n") + 4;
    EXPECT_TRUE(got.compare(body, got.size() - body, big, 0, got.size() - body) == 0) << "the file's start differs";
    // Closes the socket with most of the file unsent. The server finds out while it polls, hence
    // the wait for both the file and the connection.
    client.reset();
    EXPECT_TRUE(poll_until(&mgr_, [&] { return HostFolder::open_files == 0 && accepted_count(&mgr_) == 0; }))
        << HostFolder::open_files << " files open, " << accepted_count(&mgr_) << " connections";
}

// Large files sent side by side while other peers hang up in the middle of theirs, and new peers
// take the sockets they left: every peer that reads to the end gets exactly the file, with no byte
// of another connection's file on its socket, and no file stays open.
TEST_F(MongooseTest, DownloadsStayWholeWhileOthersHangUpInTheMiddleAndNewOnesArrive) {
    HostFolder ctx;
    const std::string big = patterned(6 * MG_FILE_PIECE + 333, 13);
    ctx.put("big.bin", big);
    const uint16_t port = serve(HostFolder::handler, &ctx);
    const std::string request = "GET /big.bin HTTP/1.1\r\nHost: d\r\n\r\n";
    struct Download {
        std::unique_ptr<RawClient> client;
        std::string got;
        size_t leave_after = 0; // hangs up once it has this much (0: reads to the end)
    };
    auto start = [&](Download& d, size_t leave_after) {
        d.client = std::make_unique<RawClient>(port);
        d.got.clear();
        d.leave_after = leave_after;
        ASSERT_TRUE(d.client->connected());
        ASSERT_EQ(d.client->send_some(request, 0), request.size());
    };
    auto whole = [&](const Download& d) {
        // The head's length is not known beforehand, so the end of the file is counted from the
        // blank line.
        const size_t head = d.got.find("\r\n\r\n");
        return head != std::string::npos && d.got.size() >= head + 4 + big.size();
    };
    std::vector<std::string> finished;
    for(int round = 0; round < 4; round++) {
        std::vector<Download> downloads(8);
        // Odd entries leave early, at two thirds, four thirds, two and eight thirds of a piece;
        // even ones read to the end. The hang-ups thus fall into different pieces and at different
        // places in them.
        for(size_t i = 0; i < downloads.size(); i++) start(downloads[i], i % 2 ? (i + 1) * MG_FILE_PIECE / 3 : 0);
        auto all_whole = [&] {
            bool done = true;
            for(Download& d : downloads) {
                if(!d.client) continue;
                // Reading is part of the condition, so each peer moves on by one read per turn and
                // the downloads run side by side.
                d.client->read_some(d.got, 1u << 20);
                if(d.leave_after > 0 && d.got.size() >= d.leave_after) {
                    // Gone in the middle; a new peer comes in its place and reads everything
                    d.client.reset();
                    start(d, 0);
                    continue;
                }
                done = done && whole(d);
            }
            return done;
        };
        ASSERT_TRUE(poll_until(&mgr_, all_whole)) << "round " << round;
        // Each round's peers leave before the next (the server takes a bounded number of sockets)
        for(Download& d : downloads) finished.push_back(std::move(d.got));
    }
    for(size_t i = 0; i < finished.size(); i++) {
        const std::string& got = finished[i];
        const size_t body = got.find("\r\n\r\n") + 4;
        ASSERT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << "download " << i << ": " << got.substr(0, 60);
        // The exact size also catches bytes that came after the file's end.
        EXPECT_EQ(got.size(), body + big.size()) << "download " << i;
        EXPECT_TRUE(got.compare(body, big.size(), big) == 0) << "download " << i << ": bytes differ from the file";
    }
    EXPECT_TRUE(poll_until(&mgr_, [&] { return HostFolder::open_files == 0 && accepted_count(&mgr_) == 0; }))
        << HostFolder::open_files << " files open, " << accepted_count(&mgr_) << " connections";
}

// The server closes a connection while the file reader sends its file, between two of the reader's
// reads: nothing more is sent on that socket's number, which the next socket the process makes
// takes.
TEST_F(MongooseTest, AConnectionClosedWhileItsFileIsSentGetsNothingMoreOnItsSocket) {
    HostFolder ctx;
    // Reads slow enough that the close falls between two of them
    ctx.fs.rd = [](void* fd, void* buf, size_t len) {
        // The delay is on the file reader's thread, so polling goes on meanwhile. Eight pieces
        // take at least 160 ms, so the file is still being read when the test closes the
        // connection after a little more than two.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return fread(buf, 1, len, static_cast<FILE*>(fd));
    };
    ctx.put("big.bin", patterned(8 * MG_FILE_PIECE, 21));
    const uint16_t port = serve(HostFolder::handler, &ctx);
    RawClient client(port);
    ASSERT_TRUE(client.connected());
    const std::string request = "GET /big.bin HTTP/1.1\r\nHost: d\r\n\r\n";
    ASSERT_EQ(client.send_some(request, 0), request.size());
    std::string got;
    ASSERT_TRUE(poll_until(&mgr_, [&] {
        client.read_some(got, 1u << 20);
        return got.size() > 2 * MG_FILE_PIECE;
    }));
    // Looked up while the connection stands; after the close getpeername could no longer find it.
    const int server_end = client.server_end();
    ASSERT_GE(server_end, 0);
    for(mg_connection* c = mgr_.conns; c; c = c->next) {
        if(c->is_accepted) c->is_closing = 1;
    }
    ASSERT_TRUE(poll_until(&mgr_, [&] { return accepted_count(&mgr_) == 0; }));
    int pair[2];
    // Non-blocking, so that the recv below returns at once with -1 when nothing has come.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
    // The lowest free numbers: the closed socket's is one of them
    ASSERT_TRUE(pair[0] == server_end || pair[1] == server_end) << server_end << " " << pair[0] << " " << pair[1];
    // Some reads' time: a reader that kept the socket would have sent its next piece by then
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    while(std::chrono::steady_clock::now() < until) mg_mgr_poll(&mgr_, 5);
    // Bytes written to one end of a pair come out at the other, so both ends are read: whichever
    // took the old number, a late piece would show.
    for(const int end : pair) {
        char byte = 0;
        EXPECT_EQ(recv(end, &byte, 1, 0), -1) << "bytes of the file reached a socket made after the close";
    }
    for(const int end : pair) close(end);
    EXPECT_TRUE(poll_until(&mgr_, [] { return HostFolder::open_files == 0; })) << HostFolder::open_files;
}

// Two long files keep both file readers busy; a short one asked for meanwhile is sent within a
// few of their pieces, not after one of them has gone out whole.
TEST_F(MongooseTest, AShortFileIsNotHeldBackBehindLongOnesOnTheReaders) {
    HostFolder ctx;
    ctx.fs.rd = [](void* fd, void* buf, size_t len) {
        // 5 ms per read make the long files last: 32 pieces take at least 160 ms each, long enough
        // for the short one to be asked for and sent meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return fread(buf, 1, len, static_cast<FILE*>(fd));
    };
    const std::string big = patterned(32 * MG_FILE_PIECE, 31);
    // Three pieces, the last a single byte, so the short file has to take its turn more than once.
    const std::string small = patterned(2 * MG_FILE_PIECE + 1, 32);
    ctx.put("big.bin", big);
    ctx.put("small.bin", small);
    const uint16_t port = serve(HostFolder::handler, &ctx);
    auto ask = [&](const char* name) {
        auto client = std::make_unique<RawClient>(port);
        const std::string request = std::string("GET /") + name + " HTTP/1.1\r\nHost: d\r\n\r\n";
        EXPECT_EQ(client->send_some(request, 0), request.size());
        return client;
    };
    std::vector<std::unique_ptr<RawClient>> longs;
    longs.push_back(ask("big.bin"));
    longs.push_back(ask("big.bin"));
    std::vector<std::string> got(2);
    // The long downloads have to be read all along. If their sockets filled up, the readers would
    // have nothing to send for them and the short file would meet no competition.
    auto read_longs = [&] {
        for(size_t i = 0; i < longs.size(); i++) longs[i]->read_some(got[i], 1u << 20);
    };
    // Both long files must be under way, more than one piece each, before the short one is asked
    // for.
    ASSERT_TRUE(poll_until(&mgr_, [&] {
        read_longs();
        return got[0].size() > MG_FILE_PIECE && got[1].size() > MG_FILE_PIECE;
    }));
    auto short_one = ask("small.bin");
    std::string short_got;
    ASSERT_TRUE(poll_until(&mgr_, [&] {
        read_longs();
        short_one->read_some(short_got, 1u << 20);
        const size_t head = short_got.find("\r\n\r\n");
        return head != std::string::npos && short_got.size() >= head + 4 + small.size();
    }));
    EXPECT_TRUE(short_got.compare(short_got.find("\r\n\r\n") + 4, small.size(), small) == 0);
    // Three quarters of 32 pieces are 24. Served in turn, the long files should be well short of
    // that when the three pieces of the short one are through.
    for(size_t i = 0; i < got.size(); i++)
        EXPECT_LT(got[i].size(), big.size() * 3 / 4) << "long download " << i << " went out (nearly) whole first";
    // The long downloads are cut off here, and the wait below lets the readers close those files
    // before ctx and its folder go.
    longs.clear();
    short_one.reset();
    EXPECT_TRUE(poll_until(&mgr_, [] { return HostFolder::open_files == 0; })) << HostFolder::open_files;
}

// An unread ping flood: pongs stop once the unsent ones pass the pause mark.
TEST_F(MongooseTest, UnreadWebSocketPingFloodIsHeldBack) {
    const uint16_t port = serve(ws_server, nullptr);
    RawClient client(port, 4096);
    ASSERT_TRUE(client.connected());
    const std::string upgrade =
        "GET /ws HTTP/1.1\r\nHost: d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    // Masked pings with 125 bytes each
    std::string ping = {static_cast<char>(0x89), static_cast<char>(0x80 | 125), 0, 0, 0, 0};
    // A frame is 131 bytes: two of header, four of mask and the 125 of payload, the most a control
    // frame may carry.
    ping += std::string(125, 'p');
    std::string flood = upgrade;
    // 100000 frames are 13.1 MB, more than the sockets' buffers are expected to hold once the
    // server stops reading.
    for(int i = 0; i < 100000; i++) flood += ping;
    size_t sent = 0, peak = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while(std::chrono::steady_clock::now() < until && sent < flood.size()) {
        // The upgrade request is the start of the flood, so pings may reach the server in the same
        // read as the request.
        sent += client.send_some(flood, sent);
        mg_mgr_poll(&mgr_, 2);
        peak = std::max(peak, largest_send(&mgr_));
    }
    EXPECT_LT(sent, flood.size()) << "every ping of the flood was taken";
    // A pong of 125 bytes is a frame of 127, so 200 leaves room for one past the mark.
    EXPECT_LE(peak, MG_SEND_PAUSE_SIZE + 200);
    // Held back, not cut off: the connection is still there.
    EXPECT_EQ(accepted_count(&mgr_), 1u);
}

// Shared by the listener's and the connection's events. ws is set at the upgrade and cleared at
// the close, which is how the test sees both; most is the largest send buffer found right after a
// send.
struct Pusher {
    mg_connection* ws = nullptr;
    size_t most = 0;
};

// A server that sends on its own (a stream) to a peer that takes nothing: past the hard limit the
// connection is closed with a log line, never grown further.
TEST_F(MongooseTest, PeerThatTakesNothingOfAStreamIsClosedAtTheHardLimit) {
    Pusher pusher;
    const uint16_t port = serve(
        [](mg_connection* c, int ev, void* ev_data) {
            auto* p = static_cast<Pusher*>(c->fn_data);
            if(ev == MG_EV_HTTP_MSG) {
                mg_ws_upgrade(c, static_cast<mg_http_message*>(ev_data), nullptr);
                p->ws = c;
            } else if(ev == MG_EV_POLL && c == p->ws && !c->is_closing) {
                // One frame of 32 KiB per poll event, whether or not the peer takes anything. The
                // comparison with ws above is needed because the listener has the same handler and
                // the same fn_data.
                const std::string frame(32768, 'f');
                mg_ws_send(c, frame.data(), frame.size(), WEBSOCKET_OP_BINARY);
                p->most = std::max(p->most, c->send.len);
            } else if(ev == MG_EV_CLOSE && c == p->ws) {
                p->ws = nullptr;
            }
        },
        &pusher);
    orvo_test::LogCapture log;
    RawClient client(port, 4096);
    ASSERT_TRUE(client.connected());
    const std::string upgrade =
        "GET /ws HTTP/1.1\r\nHost: d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    ASSERT_EQ(client.send_some(upgrade, 0), upgrade.size());
    ASSERT_TRUE(poll_until(&mgr_, [&] { return pusher.ws != nullptr; }));
    // The kernel's buffers fill first, then c->send grows frame by frame up to the limit, so the
    // wait is given 30 s.
    ASSERT_TRUE(poll_until(
        &mgr_, [&] { return pusher.ws == nullptr; }, std::chrono::seconds(30)));
    // The frame that would pass the limit is not added, so the buffer stays at or under it. The
    // check for more than half of it shows that the connection was not closed early for another
    // reason.
    EXPECT_LE(pusher.most, MG_MAX_SEND_SIZE);
    EXPECT_GT(pusher.most, MG_MAX_SEND_SIZE / 2);
    EXPECT_NE(log.text().find("would pass the limit"), std::string::npos) << log.text();
    // The handler's data lives on this stack: the listener goes before it does
    mg_mgr_free(&mgr_);
    mg_mgr_init(&mgr_);
}

// Time-outs by the one clock (virtual here): an unfinished head, a body that stops, a kept-alive
// connection with nothing to do; a WebSocket may stay quiet.
TEST_F(MongooseTest, TimeoutsEndUnfinishedHeadsStoppedBodiesAndIdleConnections) {
    int handled = 0;
    const uint16_t port = serve(
        [](mg_connection* c, int ev, void* ev_data) {
            if(ev != MG_EV_HTTP_MSG) return;
            (*static_cast<int*>(c->fn_data))++;
            auto* hm = static_cast<mg_http_message*>(ev_data);
            // One server for both kinds: a request with this header is upgraded, another gets a
            // short answer.
            if(mg_http_get_header(hm, "Sec-WebSocket-Key")) {
                mg_ws_upgrade(c, hm, nullptr);
            } else {
                mg_http_reply(c, 200, nullptr, "ok");
            }
        },
        &handled);
    struct Case {
        const char* what;
        std::string bytes;
        uint32_t still_open_at_ms; // open a little before the time-out
        // 0 means that the connection is expected to stay open.
        uint32_t closed_at_ms;
        const char* answer; // what the peer has read at the end (a prefix)
    };
    const std::string ws =
        "GET /ws HTTP/1.1\r\nHost: d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    // Each pair of times lies 100 ms on either side of the time-out: 10 s for a head, 3 s for a
    // body that stops, 30 s for a connection kept alive. The WebSocket has to outlast two minutes.
    const std::vector<Case> cases = {
        {"no bytes at all", "", 9900, 10100, ""},
        {"half a head", "GET /x HTTP/1.1\r\nHost: d\r\n", 9900, 10100, ""},
        {"body short of its length", "POST /x HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", 2900, 3100,
         "HTTP/1.1 408 Request Timeout\r\n"},
        {"kept alive after an answer", "GET /x HTTP/1.1\r\nHost: d\r\n\r\n", 29900, 30100, "HTTP/1.1 200 OK\r\n"},
        {"quiet WebSocket", ws, 120000, 0, "HTTP/1.1 101 Switching Protocols\r\n"},
    };
    // From here the test moves the library's clock itself with sim_clock_advance, so 30 s pass in
    // a moment and do not depend on the machine's load.
    sim_clock_set_virtual(true);
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawClient client(port);
        ASSERT_TRUE(client.connected());
        // The connection has to be accepted before time is moved, or the first time-out would
        // start late.
        ASSERT_TRUE(poll_until(&mgr_, [&] { return accepted_count(&mgr_) == 1; }));
        if(!c.bytes.empty()) {
            ASSERT_EQ(client.send_some(c.bytes, 0), c.bytes.size());
        }
        std::string got;
        // Lets the server handle the bytes, and the client read an answer, before the clock is
        // moved.
        for(int i = 0; i < 20; i++) {
            mg_mgr_poll(&mgr_, 2);
            client.read_some(got);
        }
        // Time goes on in steps, each polled, as the server thread would see it
        auto advance_to = [&](uint32_t target, uint32_t& at) {
            // Steps of at most 100 ms: from 0 to 9900 that makes 99 polls. The caller keeps the
            // position in at, so the second call goes on from 9900 to 10100 instead of starting
            // over.
            while(at < target) {
                const uint32_t step = std::min<uint32_t>(100, target - at);
                sim_clock_advance(step);
                at += step;
                mg_mgr_poll(&mgr_, 1);
            }
        };
        uint32_t at = 0;
        advance_to(c.still_open_at_ms, at);
        EXPECT_EQ(accepted_count(&mgr_), 1u) << "closed before its time-out";
        // accepted_count is the server's view of the connection; this read is the peer's, and it
        // also collects bytes that have come since.
        bool open = client.read_some(got);
        EXPECT_TRUE(open);
        if(c.closed_at_ms) {
            advance_to(c.closed_at_ms, at);
            ASSERT_TRUE(poll_until(&mgr_, [&] { return accepted_count(&mgr_) == 0; }));
            // Measured with the real steady clock, because the virtual one is not moved in this
            // loop and would never end it.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while(open && std::chrono::steady_clock::now() < until) {
                open = client.read_some(got);
                mg_mgr_poll(&mgr_, 1);
            }
            EXPECT_FALSE(open) << "the peer did not see the close";
        }
        EXPECT_EQ(got.rfind(c.answer, 0), 0u) << got;
        // Leave nothing for the next case
        while(accepted_count(&mgr_) > 0) {
            // A case that ended with an open connection, such as the quiet WebSocket, is closed
            // here, because the accepted_count checks expect a single connection.
            for(mg_connection* conn = mgr_.conns; conn; conn = conn->next) {
                if(conn->is_accepted) conn->is_closing = 1;
            }
            mg_mgr_poll(&mgr_, 1);
        }
    }
    // The clock is shared by the process, so real time comes back before other tests run.
    sim_clock_set_virtual(false);
}

namespace {

void origin_handler(mg_connection* c, int ev, void*) {
    // The number is what mg_origin reports for the connection; nothing in the request is
    // consulted.
    if(ev == MG_EV_HTTP_MSG) mg_http_reply(c, 200, nullptr, "origin %d", mg_origin(c));
}

struct RawExchange {
    std::string received;
    bool closed = false;
};

void raw_client(mg_connection* c, int ev, void*) {
    auto* x = static_cast<RawExchange*>(c->fn_data);
    // The request asks for keep-alive, so when the server closes after the answer, that is its own
    // decision.
    if(ev == MG_EV_CONNECT) mg_printf(c, "GET /o HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n");
    if(ev == MG_EV_READ) {
        x->received.append(reinterpret_cast<const char*>(c->recv.buf), c->recv.len);
        // The connection is made with a tcp URL, so nothing else takes the bytes and they have to
        // be consumed here.
        c->recv.len = 0;
    }
    if(ev == MG_EV_CLOSE) x->closed = true;
}

} // namespace

// A client acting for someone outside marks its loopback connection; the server learns the mark
// from the socket, not from the request, and serves such a request as one exchange per connection
TEST_F(DeviceInterfaces, LoopbackConnectionsCarryTheirOriginOutOfBand) {
    ASSERT_NE(mg_http_listen(&mgr_, "http://0.0.0.0:80", origin_handler, nullptr), nullptr);
    struct Case {
        MgOrigin origin;
        const char* body;
        bool server_closes;
    };
    // One marked connection, which the server has to close after its answer, and one of the
    // device's own, which has to stay open. The number in the body is the origin the server saw.
    for(const Case& c : {Case{MgOriginBle, "origin 1", true}, Case{MgOriginDevice, "origin 0", false}}) {
        RawExchange x;
        mg_connection* conn = mg_connect_from(&mgr_, "tcp://127.0.0.1:80", raw_client, &x, c.origin);
        ASSERT_NE(conn, nullptr);
        // Ends on a close as well, so a refused connection fails the check below instead of using
        // up the whole wait.
        ASSERT_TRUE(poll_until(&mgr_, [&] { return x.received.find(c.body) != std::string::npos || x.closed; }))
            << x.received;
        EXPECT_NE(x.received.find(c.body), std::string::npos) << x.received;
        if(c.server_closes) {
            EXPECT_TRUE(poll_until(&mgr_, [&] { return x.closed; }));
        } else {
            // The device's own keep-alive connection stays open
            EXPECT_FALSE(poll_until(
                &mgr_, [&] { return x.closed; }, std::chrono::milliseconds(300)));
            // raw_client writes into x at the close, so the connection is ended and the close
            // waited for while x still exists.
            conn->is_closing = 1;
            poll_until(&mgr_, [&] { return x.closed; });
        }
    }
    // A client on a host interface never has an origin
    Peer host({"curl", "-s", "http://127.0.2.1:" + std::to_string(80 + offset_) + "/o"});
    ASSERT_EQ(host.wait_polling(&mgr_), 0);
    // 0 is the same number that the device's own connection gave.
    EXPECT_EQ(host.output(), "origin 0");
}
