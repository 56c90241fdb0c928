// The fetch global and the Response body on a running quilbex-sim: scripts run with the "js"
// command on the TCP shell fetch from a Python peer on 127.0.3.1, and what they print is compared.
#include <mongoose_test_support.h>
#include <sim_device_test_client.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#ifndef JS_FETCH_PEER_SERVER
#error "JS_FETCH_PEER_SERVER names the peer server script"
#endif

namespace {

using namespace std::chrono_literals;
using panel_test::RunningDevice;

constexpr const char* kPeerAddress = "127.0.3.1";

class JsFetchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        for(int i = 0; i < 50 && port_ == 0; i++) {
            const uint16_t port = static_cast<uint16_t>(21000 + (getpid() * 31 + i * 97) % 9000);
            if(quilbex_test::port_free(kPeerAddress, port)) port_ = port;
        }
        peer_ =
            new mg_test::Peer({"python3", JS_FETCH_PEER_SERVER, std::string(kPeerAddress) + ":" + std::to_string(port_)});
    }
    static void TearDownTestSuite() {
        delete peer_;
        peer_ = nullptr;
    }
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(device_.start("js_fetch", error)) << error;
        ASSERT_TRUE(wait_peer());
    }
    static bool wait_peer() {
        for(int i = 0; i < 500; i++) {
            if(!quilbex_test::port_free(kPeerAddress, port_)) return true;
            usleep(10000);
        }
        return false;
    }
    // Runs the script (PEER stands for the peer's base URL) and returns what it printed.
    static std::string with_peer(std::string text) {
        const std::string base = std::string("http://") + kPeerAddress + ":" + std::to_string(port_);
        for(size_t at; (at = text.find("PEER")) != std::string::npos;) text.replace(at, 4, base);
        return text;
    }
    std::string run_script(const std::string& text) {
        put_script(text);
        const std::string command = "js /ext/apps_data/test/fetch.js";
        std::string out = device_.run(command);
        if(out.rfind(command + "\r\n", 0) == 0) out = out.substr(command.size() + 2);
        const size_t prompt = out.rfind("\r\n>: ");
        if(prompt != std::string::npos) out = out.substr(0, prompt);
        for(size_t at; (at = out.find("\r\n")) != std::string::npos;) out.replace(at, 2, "\n");
        return out;
    }
    void put_script(const std::string& text) {
        const std::filesystem::path path = device_.sim.device_dir() + "/card/ext/apps_data/test/fetch.js";
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << with_peer(text);
    }
    static inline uint16_t port_ = 0;
    static inline mg_test::Peer* peer_ = nullptr;
    RunningDevice device_;
};

TEST_F(JsFetchTest, RequestsAndTheirRefusals) {
    const struct {
        const char* script;
        const char* output;
    } cases[] = {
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
    for(const auto& c : cases) EXPECT_EQ(run_script(c.script), with_peer(c.output)) << c.script;
}

TEST_F(JsFetchTest, ResponsesAndTheirBodies) {
    const struct {
        const char* script;
        const char* output;
    } cases[] = {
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
    for(const auto& c : cases) EXPECT_EQ(run_script(c.script), with_peer(c.output)) << c.script;
}

TEST_F(JsFetchTest, TheStreamReaderAndIterator) {
    const struct {
        const char* script;
        const char* output;
    } cases[] = {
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
    for(const auto& c : cases) EXPECT_EQ(run_script(c.script), with_peer(c.output)) << c.script;
}

// Fetches in flight when the run ends: an abort ends the waiting ones, and a run whose script is
// done does not wait for a body nobody reads. Afterwards the device still fetches.
TEST_F(JsFetchTest, RunsEndWithFetchesInFlight) {
    put_script(
        "fetch('PEER/stall').then(r => r.text()).then(t => console.log('text', t), e => console.log('error', e));"
        " fetch('PEER/stall').then(r => console.log('head', r.status));");
    panel_test::Stream& shell = device_.shell;
    const size_t from = shell.received().size();
    ASSERT_TRUE(shell.send_text("js /ext/apps_data/test/fetch.js\r\n"));
    ASSERT_TRUE(shell.wait_for("head 200", 5s));
    panel_test::Stream other;
    ASSERT_TRUE(other.connect_tcp("127.0.2.1", device_.sim.host_port(23)) && other.wait_for(">: "));
    ASSERT_TRUE(other.send_text("js -k\r\n"));
    // Well before the peer's 8 s stall or the client's 5 s inactivity limit.
    EXPECT_TRUE(shell.wait_for("\r\n>: ", 4s));
    EXPECT_EQ(shell.received().substr(from).find("text"), std::string::npos);

    // A response whose body is never read: the run ends when its script is done.
    EXPECT_EQ(run_script("const r = await fetch('PEER/size/8000000'); console.log(r.status);"), "200\n");
    EXPECT_EQ(run_script("console.log(await (await fetch('PEER/text')).text());"), "h\u00e9llo\n");
    EXPECT_TRUE(device_.sim.running());
}

} // namespace
