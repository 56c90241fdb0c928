// The fetch global and the Response body on a running quilbex-sim: scripts run with the "js"
// command on the TCP shell fetch from peers on 127.0.3.1 (a Python server with one behaviour per
// path, nginx plain and over TLS with a test CA the card trusts, nginx asking for the device's
// certificate), and what they print is compared.
#include <fetch_peers_test_support.h>
#include <mongoose_test_support.h>
#include <sim_board.h>
#include <sim_device_test_client.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#ifndef JS_FETCH_PEER_SERVER
#error "JS_FETCH_PEER_SERVER names the peer server script"
#endif
#ifndef JS_FETCH_LEAK_CANARY
#error "JS_FETCH_LEAK_CANARY names the program that leaks on purpose"
#endif

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using panel_test::RunningDevice;

constexpr const char* kPeerAddress = "127.0.3.1";
constexpr size_t kLargeBody = 16u * 1024u * 1024u;

class JsFetchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        port_ = fetch_test::free_peer_port();
        peer_ =
            new mg_test::Peer({"python3", JS_FETCH_PEER_SERVER, std::string(kPeerAddress) + ":" + std::to_string(port_)});
        peers_ = new fetch_test::Peers();
        ASSERT_TRUE(peers_->start(quilbex_test::SimProcess::make_temp_dir("js_fetch_peers")));
        fetch_test::write_file(peers_->dir() + "/www/large.bin", fetch_test::pattern(kLargeBody));
        // The first start provisions the device folder (its key store among it); the card then
        // also trusts the test CA, and the second nginx trusts the key store's root.
        device_dir_ = quilbex_test::SimProcess::make_temp_dir("js_fetch_device");
        {
            quilbex_test::SimProcess first;
            quilbex_test::SimProcess::Options options;
            options.device_dir = device_dir_;
            ASSERT_TRUE(first.start(options));
            ASSERT_TRUE(first.wait_for("Startup complete\r\n")) << first.output();
            ASSERT_EQ(first.stop(), 0);
        }
        const std::string bundle = device_dir_ + "/card/ext/apps_assets/shared/ca/cacert.pem";
        ASSERT_TRUE(fs::exists(bundle));
        std::ofstream(bundle, std::ios::app) << peers_->ca_pem();
        ASSERT_TRUE(peers_->start_client_verify(device_dir_ + "/coprocessor/keystore/root.pem"));
        ready_ = true;
    }
    static void TearDownTestSuite() {
        delete peer_;
        delete peers_;
        peer_ = nullptr;
        peers_ = nullptr;
        std::error_code ignored;
        fs::remove_all(device_dir_, ignored);
    }
    void SetUp() override {
        // A failed suite set-up fails each test (gtest would only skip them).
        ASSERT_TRUE(ready_) << "the peers or the device folder could not be set up";
        std::string error;
        ASSERT_TRUE(device_->start("js_fetch", error, options())) << error;
        ASSERT_TRUE(fetch_test::wait_peer_listening(port_));
        // Debug mode (and with it the gc() global) only where a test asks for it.
        set_debug(false);
    }
    static quilbex_test::SimProcess::Options options() {
        quilbex_test::SimProcess::Options options;
        options.device_dir = device_dir_;
        return options;
    }
    void set_debug(bool on) {
        const std::string out = device_->run(std::string("sysctl debug ") + (on ? "1" : "0"));
        ASSERT_NE(out.find(on ? "Debug enabled." : "Debug disabled."), std::string::npos) << out;
    }
    // Runs the script and returns what it printed. In the script and in what it should print,
    // PEER stands for the Python peer's base URL, NGINX, SECURE and VERIFY for nginx's plain, TLS and
    // client-certificate servers, STRANGER for nginx with a certificate nobody issued.
    static std::string with_peer(std::string text) {
        const std::string host = std::string(kPeerAddress) + ":";
        const std::pair<const char*, std::string> names[] = {
            {"PEER", "http://" + host + std::to_string(port_)},
            {"NGINX", peers_->url(peers_->http_port, "")},
            {"STRANGER", peers_->url(peers_->stranger_port, "", true)},
            {"VERIFY", peers_->url(peers_->client_verify_port, "", true)},
            {"SECURE", peers_->url(peers_->https_port, "", true)},
            {"VPORT", std::to_string(peers_->client_verify_port)},
        };
        for(const auto& [name, value] : names) {
            const std::string key = name;
            for(size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
        }
        return text;
    }
    std::string run_script(const std::string& text) {
        put_script(text);
        const std::string command = "js /ext/apps_data/test/fetch.js";
        std::string out = device_->run(command);
        if(out.rfind(command + "\r\n", 0) == 0) out = out.substr(command.size() + 2);
        const size_t prompt = out.rfind("\r\n>: ");
        if(prompt != std::string::npos) out = out.substr(0, prompt);
        for(size_t at; (at = out.find("\r\n")) != std::string::npos;) out.replace(at, 2, "\n");
        return out;
    }
    void put_script(const std::string& text) {
        const fs::path path = device_->sim.device_dir() + "/card/ext/apps_data/test/fetch.js";
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << with_peer(text);
    }
    struct Case {
        const char* script;
        const char* output;
    };
    template <size_t N>
    void run_cases(const Case (&cases)[N]) {
        for(const Case& c : cases) EXPECT_EQ(run_script(c.script), with_peer(c.output)) << c.script;
    }
    // A run aborted while its fetches wait (for a head, for a body), a run that ends with a body
    // nobody reads, then a fetch that still works.
    void end_runs_with_fetches_in_flight() {
        put_script(
            "fetch('PEER/stall').then(r => r.text()).then(t => console.log('text', t), e => console.log('error', e));"
            " fetch('PEER/stall').then(r => console.log('head', r.status));");
        panel_test::Stream& shell = device_->shell;
        const size_t from = shell.received().size();
        ASSERT_TRUE(shell.send_text("js /ext/apps_data/test/fetch.js\r\n"));
        ASSERT_TRUE(shell.wait_for("head 200", 5s));
        panel_test::Stream other;
        ASSERT_TRUE(other.connect_tcp("127.0.2.1", device_->sim.host_port(23)) && other.wait_for(">: "));
        ASSERT_TRUE(other.send_text("js -k\r\n"));
        // Well before the peer's 8 s stall or the client's 5 s inactivity limit.
        EXPECT_TRUE(shell.wait_for("\r\n>: ", 4s));
        EXPECT_EQ(shell.received().substr(from).find("text"), std::string::npos);

        // A response whose body is never read: the run ends when its script is done.
        EXPECT_EQ(run_script("const r = await fetch('PEER/size/8000000'); console.log(r.status);"), "200\n");
        EXPECT_EQ(run_script("console.log(await (await fetch('PEER/text')).text());"), "h\u00e9llo\n");
        EXPECT_TRUE(device_->sim.running());
    }
    static inline uint16_t port_ = 0;
    static inline mg_test::Peer* peer_ = nullptr;
    static inline fetch_test::Peers* peers_ = nullptr;
    static inline std::string device_dir_;
    static inline bool ready_ = false;
    std::unique_ptr<RunningDevice> device_ = std::make_unique<RunningDevice>();
};

TEST_F(JsFetchTest, RequestsAndTheirRefusals) {
    const Case cases[] = {
        {"fetch().catch(e => console.log(e instanceof TypeError, e.message));",
         "true At least 1 argument required, but only 0 passed\n"},
        {"fetch('nope').catch(e => console.log(typeof e, e));", "string Invalid URL\n"},
        {"fetch('PEER/echo', {method: 'g-t'}).catch(e => console.log(e));", "Invalid method\n"},
        {"fetch('PEER/echo', {headers: 5}).catch(e => console.log(e));", "Headers is not an object\n"},
        {"fetch('PEER/echo', {headers: {'X-A': 'a\\tb'}}).catch(e => console.log(e));", "Invalid header\n"},
        {"fetch('PEER/echo', {headers: {'X A': 'b'}}).catch(e => console.log(e));", "Invalid header\n"},
        {"const names = ['Content-Length', 'transfer-encoding', 'Connection', 'HOST', 'Upgrade', 'TE', 'Trailer',"
         " 'Keep-Alive', 'Expect'];"
         " Promise.all(names.map(n => fetch('PEER/echo', {headers: {[n]: '1'}}).catch(e => e)))"
         ".then(r => console.log(r.join(',')));",
         "Invalid header,Invalid header,Invalid header,Invalid header,Invalid header,Invalid header,"
         "Invalid header,Invalid header,Invalid header\n"},
        {"fetch('http://127.0.3.1:1/').catch(e => console.log(e instanceof TypeError, e.message));",
         "true connect: Connection refused\n"},
        {"const r = await fetch('PEER/echo', {method: 'post', body: 'hi', headers: {'X-One': '1',"
         " 'x-QUILBEX-fetch': 'no', 'X-Quilbex-Fetch-2': 'no', 'X-Two': '2'}});"
         " const t = await r.text(); console.log(t.split('\\n').filter(l => /^(POST|X-|x-|hi)/.test(l)).join('|'));",
         "POST /echo|X-One: 1|X-quilbex-fetch: js|X-Two: 2|hi\n"},
        {"const h = new Headers(); h.set('X-From', 'headers');"
         " const t = await (await fetch('PEER/echo', {headers: h})).text();"
         " console.log(t.split('\\n').filter(l => l.startsWith('X-')).join('|'));",
         "X-From: headers|X-quilbex-fetch: js\n"},
        {"Promise.all(['http://127.0.0.1:23/', 'http://localhost:8080/', 'https://127.0.0.1/', 'http://0.0.0.0:23/']"
         ".map(u => fetch(u, {method: 'POST', body: 'reboot\\r\\n'}).catch(e => e.message)))"
         ".then(r => console.log(r.join(',')));",
         "Failed to connect to server,Failed to connect to server,Failed to connect to server,"
         "Failed to connect to server\n"},
        {"const r = await fetch('http://127.0.0.1/api/version'); console.log(r.status,"
         " typeof (await r.json()) === 'object');",
         "200 true\n"},
        {"const hs = {}; for(let i = 0; i < 15; i++) hs['X-H' + i] = String(i);"
         " const t = await (await fetch('PEER/echo', {headers: hs})).text();"
         " console.log(t.split('\\n').filter(l => l.startsWith('X-')).length);",
         "12\n"},
    };
    run_cases(cases);
}

TEST_F(JsFetchTest, ResponsesAndTheirBodies) {
    const Case cases[] = {
        {"const r = await fetch('PEER/json'); console.log(r.status, r.ok, r.statusText, r.type,"
         " r.headers.get('x-peer'), r.url); console.log(JSON.stringify(await r.json()));",
         "200 true OK basic fetch PEER/json\n{\"a\":1,\"b\":[true,null]}\n"},
        {"const r = await fetch('PEER/missing'); console.log(r.status, r.ok, await r.text());", "404 false not here\n"},
        {"const r = await fetch('PEER/text'); console.log(r.bodyUsed, await r.text(), r.bodyUsed);"
         " await r.text().catch(e => console.log(e instanceof TypeError, e.message));",
         "false h\u00e9llo true\ntrue Body is already in use\n"},
        {"console.log(await (await fetch('PEER/empty')).json());", "undefined\n"},
        {"await (await fetch('PEER/badjson')).json().catch(e => console.log(e.name));", "SyntaxError\n"},
        {"await (await fetch('PEER/badutf8')).text().catch(e => console.log(e.message));", "Invalid UTF-8\n"},
        {"const b = await (await fetch('PEER/text')).arrayBuffer(); console.log(b instanceof ArrayBuffer, "
         "b.byteLength);",
         "true 6\n"},
        {"const b = await (await fetch('PEER/size/70000')).bytes(); console.log(b instanceof Uint8Array, b.length,"
         " b[0], b[69999]);",
         "true 70000 120 120\n"},
        {"const b = await (await fetch('PEER/empty')).bytes(); console.log(b.length);", "0\n"},
        {"await (await fetch('PEER/text')).blob().catch(e => console.log(e.message));", "unimplemented\n"},
        {"await (await fetch('PEER/cut')).text().catch(e => console.log(e.message));", "Incomplete response body\n"},
        {"const r = await fetch('PEER/text'); await r.text(); try { r.body.getReader(); } catch(e) {"
         " console.log(e.message); }",
         "Data is already in use\n"},
        {"try { (await fetch('PEER/text')).text.call({}); } catch(e) { console.log(e.message); }",
         "Invalid \"this\" value\n"},
    };
    run_cases(cases);
}

TEST_F(JsFetchTest, TheStreamReaderAndIterator) {
    const Case cases[] = {
        {"const r = await fetch('PEER/size/300000'); let n = 0, k = 0;"
         " for await (const c of r.body) { n += c.length; k++; } console.log(n, k > 1);",
         "300000 true\n"},
        {"const rd = (await fetch('PEER/text')).body.getReader(); const a = await rd.read();"
         " const b = await rd.read(); console.log(a.done, a.value.length, b.done, b.value); await rd.closed;"
         " console.log('closed');",
         "false 6 true undefined\nclosed\n"},
        {"const r = await fetch('PEER/text'); const rd = r.body.getReader(); try { r.body.cancel(); } catch(e) {"
         " console.log(e.message); } console.log(JSON.stringify(await rd.cancel(7)), r.bodyUsed);",
         "Invalid state: body is locked\n{\"value\":7,\"done\":true} true\n"},
        {"const r = await fetch('PEER/size/3000000'); await r.body.cancel(); console.log(r.bodyUsed);"
         " await r.text().catch(e => console.log(e.message));",
         "true\nBody is already in use\n"},
        {"const rd = (await fetch('PEER/stall')).body.getReader(); rd.closed.catch(e => console.log('closed:',"
         " e.message)); const a = await rd.read(); const b = await rd.read(); console.log(a.value.length, b.done,"
         " b.value);",
         "closed: Stream error\n10 true Inactivity timeout\n"},
    };
    run_cases(cases);
}

// Status codes, heads, a chunked and a large body, from the Python peer and from nginx plain and
// over TLS, whose certificate is verified against the card's bundle.
TEST_F(JsFetchTest, StatusCodesHeadersAndBodiesPlainAndOverTls) {
    const Case cases[] = {
        {"for(const s of [200, 201, 204, 301, 400, 404, 500, 503]) { const r = await fetch('PEER/status/' + s);"
         " console.log(r.status, r.ok, r.statusText, r.headers.get('location'), (await r.text()).length); }",
         "200 true OK null 4\n201 true Created null 4\n204 true No Content null 0\n"
         "301 false Moved Permanently /text 4\n400 false Bad Request null 4\n404 false Not Found null 4\n"
         "500 false Internal Server Error null 4\n503 false Service Unavailable null 4\n"},
        // The client does not decode chunked coding: the body is every byte after the head.
        {"const r = await fetch('PEER/chunked'); console.log(r.status, r.headers.get('transfer-encoding'));"
         " console.log(JSON.stringify(await r.text()));",
         "200 chunked\n\"6\\r\\nhello \\r\\n8\\r\\nchunked \\r\\n5\\r\\nworld\\r\\n0\\r\\n\\r\\n\"\n"},
        {"const r = await fetch('PEER/chunked'); let t = ''; for await (const c of r.body)"
         " t += String.fromCharCode(...c); console.log(t.split('\\r\\n').filter((l, i) => i % 2).join(''));",
         "hello chunked world\n"},
        {"for(const base of ['NGINX', 'SECURE']) { const r = await fetch(base + '/hello.txt');"
         " console.log(r.status, r.ok, r.statusText, r.headers.get('content-length'), r.headers.get('content-type'),"
         " r.headers.get('server').startsWith('nginx'), r.url === base + '/hello.txt', await r.text()); }",
         "200 true OK 17 application/octet-stream true true hello from nginx\n\n"
         "200 true OK 17 application/octet-stream true true hello from nginx\n\n"},
        {"for(const base of ['NGINX', 'SECURE']) { const r = await fetch(base + '/nothing-here');"
         " console.log(r.status, r.ok, r.statusText, (await r.text()).includes('404 Not Found')); }",
         "404 false Not Found true\n404 false Not Found true\n"},
        {"for(const base of ['NGINX', 'SECURE']) { const b = await (await fetch(base + '/10000.bin')).bytes();"
         " let ok = b.length === 10000; for(let i = 0; i < b.length; i++) ok = ok && b[i] === ((i * 7) & 255);"
         " console.log(ok); }",
         "true\ntrue\n"},
        // 16 MiB streamed in chunks, within the app's heap ceiling; bytes checked as they come.
        {"for(const base of ['NGINX', 'SECURE']) { const r = await fetch(base + '/large.bin'); let n = 0, bad = 0;"
         " for await (const c of r.body) { for(let i = 0; i < c.length; i += 4099) if(c[i] !== (((n + i) * 7) & 255))"
         " bad++; n += c.length; } console.log(r.headers.get('content-length'), n, bad); }",
         "16777216 16777216 0\n16777216 16777216 0\n"},
        {"const r = await fetch('SECURE/1500.bin', {method: 'HEAD'}); console.log(r.status,"
         " r.headers.get('content-length'), (await r.bytes()).length);",
         "200 1500 0\n"},
        // A certificate nobody issued fails the handshake (the text after the colon is the TLS library's).
        {"await fetch('STRANGER/hello.txt').catch(e => console.log(e instanceof TypeError,"
         " e.message.startsWith('TLS handshake: '), e.message.includes('certificate verify failed')));",
         "true true true\n"},
    };
    run_cases(cases);
}

// dispatcher.connect.useDeviceKey presents the device's certificate, which nginx checks against the
// key store's root; the host it went to is logged. Without it nginx answers 400.
TEST_F(JsFetchTest, TheDeviceKeyPresentsTheDeviceCertificate) {
    const size_t from = device_->sim.output().size();
    const Case cases[] = {
        {"const r = await fetch('VERIFY/who', {dispatcher: {connect: {useDeviceKey: true}}}); const t = await r.text();"
         " console.log(r.status, t.startsWith('SUCCESS '), /CN=quilbex-/.test(t));",
         "200 true true\n"},
        {"const r = await fetch('VERIFY/who', {dispatcher: {connect: {useDeviceKey: false}}});"
         " console.log(r.status, (await r.text()).includes('No required SSL certificate was sent'));",
         "400 true\n"},
        {"const r = await fetch('VERIFY/who', {dispatcher: {connect: {}}}); console.log(r.status);", "400\n"},
    };
    run_cases(cases);
    EXPECT_TRUE(device_->sim.wait_for(with_peer("Device certificate for 127.0.3.1:VPORT\r\n"), 5s, from))
        << device_->sim.output().substr(from);
    EXPECT_EQ(device_->sim.count("Device certificate for"), 1u);
}

// Forced collections at each point where a fetch's parties are released: the promise settled, the
// stream ended, a body dropped unread, the run ended with a fetch in flight. Nothing that was
// released is reached again and what is still held keeps working.
TEST_F(JsFetchTest, CollectionsAtEachReleasePoint) {
    EXPECT_EQ(run_script("console.log(typeof gc);"), "undefined\n");
    set_debug(true);
    const Case cases[] = {
        {"console.log(typeof gc);", "function\n"},
        // promise settled
        {"const p = fetch('PEER/text'); gc(); const r = await p; gc(); const t = r.text(); gc();"
         " console.log(await t, r.bodyUsed); gc(); await r.text().catch(e => console.log(e.message));",
         "h\u00e9llo true\nBody is already in use\n"},
        {"await fetch('http://127.0.3.1:1/').catch(e => { gc(); console.log(e.message); }); gc();",
         "connect: Connection refused\n"},
        // stream ended, by the reader and by the iterator
        {"const r = await fetch('PEER/size/300000'); const rd = r.body.getReader(); let n = 0;"
         " for(;;) { const p = rd.read(); gc(); const c = await p; if(c.done) break; n += c.value.length; }"
         " gc(); await rd.closed; gc(); const again = await rd.read(); console.log(n, again.done, r.bodyUsed);",
         "300000 true true\n"},
        {"const r = await fetch('SECURE/large.bin'); let n = 0, k = 0; for await (const c of r.body) {"
         " n += c.length; if(++k % 16 === 0) gc(); } gc(); console.log(n, r.bodyUsed);",
         "16777216 true\n"},
        {"const r = await fetch('PEER/size/3000000'); const rd = r.body.getReader(); await rd.read(); gc();"
         " await rd.cancel(); gc(); console.log(JSON.stringify(await rd.read()));",
         "{\"done\":true}\n"},
        // bodies dropped unread, their Responses collected while the data still comes
        {"for(let i = 0; i < 4; i++) await fetch('PEER/size/2000000'); gc(); gc();"
         " console.log(await (await fetch('PEER/text')).text());",
         "h\u00e9llo\n"},
        {"(async () => { await fetch('PEER/size/5000000'); })(); gc(); const t = await (await fetch('NGINX/hello.txt'))"
         ".text(); gc(); console.log(t.trim());",
         "hello from nginx\n"},
        // the run ends with a fetch in flight, and with a body nobody reads
        {"fetch('PEER/stall').then(r => { gc(); console.log('head', r.status); }); gc();", "head 200\n"},
        {"const r = await fetch('PEER/size/8000000'); gc(); console.log(r.status);", "200\n"},
        {"console.log(await (await fetch('PEER/text')).text());", "h\u00e9llo\n"},
    };
    run_cases(cases);
    EXPECT_TRUE(device_->sim.running());
    set_debug(false);
}

// Fetches in flight when the run ends: an abort ends the waiting ones, and a run whose script is
// done does not wait for a body nobody reads. Afterwards the device still fetches.
TEST_F(JsFetchTest, RunsEndWithFetchesInFlight) {
    end_runs_with_fetches_in_flight();
}

// Under AddressSanitizer: the power-off's leak check (the same check flags the canary's lost
// block) finds nothing after runs that ended with fetches in flight.
TEST_F(JsFetchTest, NoLeakAfterRunsEndWithFetchesInFlight) {
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "leaks are checked in the sanitizer build";
#else
    const char* const previous = std::getenv("ASAN_OPTIONS");
    const std::string saved = previous ? previous : "";
    setenv("ASAN_OPTIONS", (saved + ":detect_leaks=1").c_str(), 1);
    {
        mg_test::Peer canary({JS_FETCH_LEAK_CANARY});
        const int status = canary.wait();
        EXPECT_EQ(status, SIM_BOARD_EXIT_LEAKS) << canary.output();
        EXPECT_NE(canary.output().find("LeakSanitizer: detected memory leaks"), std::string::npos) << canary.output();
    }
    EXPECT_EQ(device_->sim.stop(), 0);
    device_ = std::make_unique<RunningDevice>();
    std::string error;
    const bool started = device_->start("js_fetch_leaks", error, options());
    setenv("ASAN_OPTIONS", saved.c_str(), 1);
    ASSERT_TRUE(started) << error;
    end_runs_with_fetches_in_flight();
    EXPECT_EQ(device_->sim.stop(), 0) << device_->sim.error_output();
    EXPECT_EQ(device_->sim.error_output().find("LeakSanitizer"), std::string::npos) << device_->sim.error_output();
#endif
}

} // namespace
