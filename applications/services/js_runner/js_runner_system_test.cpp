// The "js" command and its REPL on the TCP shell of a running quilbex-sim, and listen("input") fed
// by keys pressed through the control socket.
#include <sim_device_test_client.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace std::chrono_literals;
using panel_test::RunningDevice;
using panel_test::Stream;

// The focus timer's snapshot type from the HTTP API ("NOT_STARTED" until a session begins).
std::string timer_state(uint16_t port) {
    Stream http;
    if(!http.connect_tcp("127.0.2.1", port) ||
       !http.send_text("GET /api/kivo/snapshot HTTP/1.1\r\nHost: device\r\nConnection: close\r\n\r\n") ||
       !http.wait_for("snapshot_timestamp_ms", 10s)) {
        return "<no answer>";
    }
    const std::string& body = http.received();
    const size_t at = body.find("\"type\":\"");
    if(at == std::string::npos) return "<no type>";
    const size_t start = at + 8;
    return body.substr(start, body.find('"', start) - start);
}

class JsShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(device_.start("js_shell", error)) << error;
    }
    void put(const std::string& card_path, const std::string& text) {
        const std::filesystem::path path = device_.sim.device_dir() + "/card/ext/" + card_path;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    // A second shell session.
    bool connect(Stream& shell) {
        return shell.connect_tcp("127.0.2.1", device_.sim.host_port(23)) && shell.wait_for(">: ");
    }
    RunningDevice device_;
};

TEST_F(JsShellTest, RunsAModuleThatImportsPrintsAndWaitsForItsTimers) {
    put("apps_data/test/lib.js", "export const who = 'world';\n");
    put("apps_data/test/hello.js",
        "import { who } from './lib.js';\n"
        "console.log('hello', who);\n"
        "let n = 0;\n"
        "const i = setInterval(() => { n++; console.info('tick', n); if(n === 2) clearInterval(i); }, 20);\n"
        "setTimeout(() => console.warn('last'), 150);\n");
    EXPECT_EQ(device_.run("js /ext/apps_data/test/hello.js"),
              "js /ext/apps_data/test/hello.js\r\nhello world\r\n\033[1;32mtick\033[0m \033[1;32m1\033[0m\r\n"
              "\033[1;32mtick\033[0m \033[1;32m2\033[0m\r\n\033[1;33mlast\033[0m\r\n\r\n>: ");
    EXPECT_NE(device_.run("js /ext/apps_data/test/none.js").find("Error running script: Failed to read script file"),
              std::string::npos);
    put("apps_data/test/syntax.js", "let = ;");
    EXPECT_NE(device_.run("js /ext/apps_data/test/syntax.js").find("Error running script: Parse exception\r\n"),
              std::string::npos);
}

// Whether the program has the engine's library mapped.
bool engine_mapped(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while(std::getline(maps, line)) {
        if(line.find("libmozjs") != std::string::npos) return true;
    }
    return false;
}

// The device starts without the engine and loads it for the first script, which runs as usual.
TEST_F(JsShellTest, TheEngineIsLoadedForTheFirstScript) {
    EXPECT_FALSE(engine_mapped(device_.sim.pid()));
    put("apps_data/test/first.js", "console.log([1, 2, 3].map((x) => x * 2).join(' '));\n");
    EXPECT_EQ(device_.run("js /ext/apps_data/test/first.js"), "js /ext/apps_data/test/first.js\r\n2 4 6\r\n\r\n>: ");
    EXPECT_TRUE(engine_mapped(device_.sim.pid()));
}

TEST_F(JsShellTest, UsageAndOptions) {
    const std::string usage = "Usage: js [-i app_id] [filename]\r\n       js -k\r\n       js -h\r\n";
    for(const char* line : {"js -k -i x", "js -h", "js -k file.js", "js -z"}) {
        EXPECT_NE(device_.run(line).find(usage), std::string::npos) << line;
    }
    EXPECT_EQ(device_.run("js -k"), "js -k\r\n\r\n>: ");
    EXPECT_NE(device_.run("js -i .bad").find("Error allocating JS context: Invalid App ID\r\n"), std::string::npos);
}

TEST_F(JsShellTest, TheReplKeepsItsScopeAndRefusesLongLines) {
    Stream& shell = device_.shell;
    ASSERT_TRUE(shell.send_text("js\r\n"));
    ASSERT_TRUE(shell.wait_for("Type 'exit' to exit.\033[0m\r\nJS>: "));
    ASSERT_TRUE(shell.send_text("1+1\r"));
    EXPECT_TRUE(shell.wait_for("1+1\r\r\n2\r\nJS>: "));
    ASSERT_TRUE(shell.send_text("let v = 7\r"));
    EXPECT_TRUE(shell.wait_for("undefined\r\nJS>: "));
    ASSERT_TRUE(shell.send_text("v * 3\r"));
    EXPECT_TRUE(shell.wait_for("21\r\nJS>: "));
    ASSERT_TRUE(shell.send_text(std::string(201, 'a') + "\r"));
    EXPECT_TRUE(shell.wait_for("Too long\r\n"));
    ASSERT_TRUE(shell.send_text("console.error('bad')\r"));
    EXPECT_TRUE(shell.wait_for("\033[1;31mbad\033[0m\r\nundefined\r\nJS>: "));
    ASSERT_TRUE(shell.send_text("1 +\r"));
    EXPECT_TRUE(shell.wait_for("\033[1;31mSyntaxError"));
    EXPECT_TRUE(shell.wait_for("Error: Parse exception\r\nJS>: "));

    // A second js while this one runs is refused.
    Stream other;
    ASSERT_TRUE(connect(other));
    ASSERT_TRUE(other.send_text("js\r\n"));
    EXPECT_TRUE(other.wait_for("Error allocating JS context: Out of resources\r\n"));

    // A runaway loop in the REPL ends on "js -k" from the other session.
    ASSERT_TRUE(shell.send_text("for(;;) {}\r"));
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(other.send_text("js -k\r\n"));
    EXPECT_TRUE(shell.wait_for("JS>: ", 5s));
    ASSERT_TRUE(shell.send_text("v\r"));
    EXPECT_TRUE(shell.wait_for("7\r\nJS>: "));
    ASSERT_TRUE(shell.send_text("exit\r"));
    EXPECT_TRUE(shell.wait_for("\r\n>: "));
}

TEST_F(JsShellTest, AnAppThatAllocatesWithoutEndRunsOutAndTheDeviceStaysUp) {
    put("apps_data/test/grow.js", "const keep = []; for(;;) keep.push(new ArrayBuffer(16 * 1024 * 1024));");
    EXPECT_NE(device_.run("js /ext/apps_data/test/grow.js").find("Error running script: Out of memory\r\n"),
              std::string::npos);
    EXPECT_TRUE(device_.sim.running());
    put("apps_data/test/after.js", "console.log('still here');");
    EXPECT_NE(device_.run("js /ext/apps_data/test/after.js").find("still here\r\n"), std::string::npos);
}

TEST_F(JsShellTest, ListenGetsTheEncoderAndButtonsAndTheAppInFrontNone) {
    put("apps_data/test/keys.js", "const unbind = listen('input', e => {\n"
                                  "  console.log(e.key, e.action, e.delta);\n"
                                  "  if(e.key === 'start' && e.action === 'release') unbind();\n"
                                  "});\n"
                                  "try { listen('input', () => {}); } catch(e) { console.log(e.message); }\n");
    Stream& shell = device_.shell;
    Stream& control = device_.control;
    ASSERT_TRUE(shell.send_text("js /ext/apps_data/test/keys.js\r\n"));
    ASSERT_TRUE(shell.wait_for("js /ext/apps_data/test/keys.js\r\nHandler override is forbidden\r\n"));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(control.ask("encoder 1"), "OK");
    EXPECT_TRUE(shell.wait_for("encoder clockwise 1\r\n"));
    EXPECT_EQ(control.ask("encoder -1"), "OK");
    EXPECT_TRUE(shell.wait_for("encoder counterclockwise -1\r\n"));
    EXPECT_EQ(control.ask("click ok"), "OK");
    EXPECT_TRUE(shell.wait_for("ok press undefined\r\nok short undefined\r\nok release undefined\r\n"));
    // The Start screen behind saw none of these keys (Ok would have begun a session).
    EXPECT_EQ(timer_state(device_.sim.host_port(80)), "NOT_STARTED");
    // A long Back: its press, repeats and release reach the script, the long press itself does not.
    EXPECT_EQ(control.ask("press back"), "OK");
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(control.ask("release back"), "OK");
    EXPECT_TRUE(shell.wait_for("back press undefined\r\n"));
    EXPECT_TRUE(shell.wait_for("back release undefined\r\n"));
    EXPECT_EQ(control.ask("click start"), "OK");
    EXPECT_TRUE(shell.wait_for("start release undefined\r\n\r\n>: ", 10s));
    EXPECT_EQ(shell.received().find("back long"), std::string::npos);
    // Unbound, the keys reach the application again: Ok begins a session.
    EXPECT_EQ(control.ask("click ok"), "OK");
    std::string state;
    for(int i = 0; i < 50 && (state = timer_state(device_.sim.host_port(80))) == "NOT_STARTED"; i++) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_NE(state, "NOT_STARTED");
}

TEST_F(JsShellTest, LocalStorageOutlivesAReset) {
    put("apps_data/test/store.js", "localStorage.setItem('kept', 'yes ' + localStorage.length);");
    put("apps_data/test/read.js", "console.log(localStorage.getItem('kept'), localStorage.length);");
    EXPECT_EQ(device_.run("js /ext/apps_data/test/store.js"), "js /ext/apps_data/test/store.js\r\n\r\n>: ");
    const size_t from = device_.sim.output().size();
    EXPECT_EQ(device_.control.ask("reboot"), "OK");
    ASSERT_TRUE(device_.sim.wait_for("Startup complete", 30s, from));
    device_.shell.close();
    Stream shell;
    ASSERT_TRUE(connect(shell));
    // The commands are registered a moment after the shell first answers.
    std::string answer;
    for(int i = 0; i < 50; i++) {
        const size_t start = shell.received().size();
        ASSERT_TRUE(shell.send_text("js -i app.kivo.cli /ext/apps_data/test/read.js\r\n"));
        ASSERT_TRUE(shell.wait_for("\r\n>: "));
        answer = shell.received().substr(start);
        if(answer.find("could not find command") == std::string::npos) break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_NE(answer.find("yes 0 1\r\n"), std::string::npos) << answer;
}

} // namespace
