// The runner through its public operations, on a simulated card: contexts, runs and snippets, the
// global objects' behaviour as tables of script and the output they print, aborts, the heap
// ceiling and localStorage across contexts.
#include "js_runner.h"

#include <storage_cli_test_support.h>

#include <core/log_test_support.h>
#include <core/pubsub.h>
#include <core/record.h>
#include <core/kernel.h>
#include <core/thread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace {

using storage_test::run_as;
using Clock = std::chrono::steady_clock;

JsRunner* runner() {
    static JsRunner* instance = [] {
        OrvoThread* thread = orvo_thread_alloc_service("JsRunnerSrv", 2048, js_runner_srv, nullptr);
        orvo_thread_set_appid(thread, "js_runner");
        orvo_thread_start(thread); // serves for the rest of the process
        JsRunner* found = nullptr;
        run_as("tests", [&] { found = static_cast<JsRunner*>(orvo_record_open(RECORD_JS_RUNNER)); });
        return found;
    }();
    return instance;
}

// What the scripts print through the console sink: text, " " for Space, "\n" for Newline, with the
// severity as a prefix letter for warn (W) and error (E) and info (I).
struct Console {
    std::mutex mutex;
    std::string text;
    static void write(JsRunnerConsoleSeverity severity, const char* data, size_t length,
                      JsRunnerConsoleSeparator separator, void* context) {
        auto* self = static_cast<Console*>(context);
        std::lock_guard<std::mutex> lock(self->mutex);
        static const char* const kMarks[] = {"", "I:", "W:", "E:"};
        self->text += kMarks[severity];
        self->text.append(data, length);
        if(separator == JsRunnerConsoleSeparatorSpace) self->text += " ";
        if(separator == JsRunnerConsoleSeparatorNewline) self->text += "\n";
    }
    std::string get() {
        std::lock_guard<std::mutex> lock(mutex);
        return text;
    }
};

struct Events {
    std::mutex mutex;
    std::vector<std::string> list;
    static void on_event(const JsRunnerEvent* event, void* context) {
        auto* self = static_cast<Events*>(context);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->list.push_back(
            std::string(event->type == JsRunnerEventTypeScriptStarted ? "Started" : "Finished:") +
            (event->type == JsRunnerEventTypeScriptFinished ? js_runner_get_error_message(event->error) : ""));
    }
    std::vector<std::string> get() {
        std::lock_guard<std::mutex> lock(mutex);
        return list;
    }
};

class JsRunnerTest : public cli_test::StorageRecordFixture {
protected:
    void SetUp() override {
        cli_test::StorageRecordFixture::SetUp();
        runner();
    }

    // Runs a file (written to the card first) in a fresh context and joins it.
    struct FileRun {
        JsRunnerError run_error;
        std::vector<std::string> events;
        std::string console;
    };
    FileRun run_file(const std::string& card_path, const std::string& text, const char* app_id = "app.test",
                     size_t heap_size = 98304) {
        if(!card_path.empty()) put_host_file(card_path.substr(1), text);
        FileRun result{};
        Console console;
        Events events;
        run_as("tests", [&] {
            JsRunnerContextInitResult init =
                js_runner_context_alloc(runner(), app_id, heap_size, Console::write, &console);
            ASSERT_EQ(init.error, JsRunnerErrorNone);
            JsRunnerRunResult run = js_runner_run(init.handle, card_path.c_str(), Events::on_event, &events);
            result.run_error = run.error;
            if(run.error == JsRunnerErrorNone) {
                EXPECT_EQ(js_runner_join(run.handle, 20000), JsRunnerErrorNone);
            }
            js_runner_context_free(init.handle);
        });
        result.events = events.get();
        result.console = console.get();
        return result;
    }
    // Each script as one module file; what it printed.
    std::string script(const std::string& text) {
        return run_file("/ext/apps_data/test/main.js", text).console;
    }
};

TEST_F(JsRunnerTest, OneContextAtATimeAndValidIdsOnly) {
    run_as("tests", [&] {
        for(const char* id : {"abcdefghijklmnopqrstuvwxyz0123456", ".a", "a/b", ""}) {
            EXPECT_EQ(js_runner_context_alloc(runner(), id, 98304, nullptr, nullptr).error, JsRunnerErrorInvalidAppId)
                << id;
        }
        JsRunnerContextInitResult first = js_runner_context_alloc(runner(), "first", 98304, nullptr, nullptr);
        ASSERT_EQ(first.error, JsRunnerErrorNone);
        EXPECT_EQ(js_runner_context_alloc(runner(), "second", 98304, nullptr, nullptr).error, JsRunnerErrorResource);
        js_runner_context_free(first.handle);
        JsRunnerContextInitResult again = js_runner_context_alloc(runner(), "second", 98304, nullptr, nullptr);
        ASSERT_EQ(again.error, JsRunnerErrorNone);
        js_runner_context_free(again.handle);
    });
    EXPECT_STREQ(js_runner_get_error_message(JsRunnerErrorResource), "Out of resources");
    EXPECT_STREQ(js_runner_get_error_message(static_cast<JsRunnerError>(8)), "Unknown");
}

TEST_F(JsRunnerTest, AReleasedContextIsFreedByTheRunnerOnceItsRunEnds) {
    orvo_test::LogCapture log;
    put_host_file("ext/apps_data/test/forever.js", "setInterval(() => console.log('tick'), 5);\n");
    Console console;
    Events events;
    run_as("tests", [&] {
        JsRunnerContextInitResult init = js_runner_context_alloc(runner(), "released", 98304, Console::write, &console);
        ASSERT_EQ(init.error, JsRunnerErrorNone);
        JsRunnerRunResult run = js_runner_run(init.handle, "/ext/apps_data/test/forever.js", Events::on_event, &events);
        ASSERT_EQ(run.error, JsRunnerErrorNone);
        const auto ticking = Clock::now() + std::chrono::seconds(10);
        while(console.get().find("tick") == std::string::npos && Clock::now() < ticking) orvo_delay_ms(5);
        EXPECT_EQ(js_runner_join(run.handle, 20), JsRunnerErrorTimeout);
        js_runner_context_release(init.handle, run.handle);
        // The owner is gone: neither callback runs from here on.
        const std::string printed = console.get();
        const size_t reported = events.get().size();
        orvo_delay_ms(100);
        EXPECT_EQ(console.get(), printed);
        EXPECT_EQ(js_runner_context_alloc(runner(), "next", 98304, nullptr, nullptr).error, JsRunnerErrorResource)
            << "the released run still goes on";
        js_runner_abort_all(runner());
        JsRunnerContextInitResult next{};
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        do {
            next = js_runner_context_alloc(runner(), "next", 98304, nullptr, nullptr);
            if(next.error != JsRunnerErrorNone) orvo_delay_ms(10);
        } while(next.error != JsRunnerErrorNone && Clock::now() < deadline);
        ASSERT_EQ(next.error, JsRunnerErrorNone) << "the runner freed the released context";
        js_runner_context_free(next.handle);
        EXPECT_EQ(events.get().size(), reported);
    });
    EXPECT_NE(log.text().find("Released app thread ended"), std::string::npos) << log.text();
}

TEST_F(JsRunnerTest, ModuleImportsTimersAndEvents) {
    put_host_file("ext/apps_data/test/lib/greet.js", "export function greet(n) { return 'hello ' + n; }\n");
    put_host_file("ext/apps_data/test/lib/deep.js", "import { greet } from './greet.js'; export const g = greet;\n");
    const auto run = run_file("/ext/apps_data/test/hello.js", "import { greet } from 'lib/greet.js';\n"
                                                              "import { g } from './lib/deep.js';\n"
                                                              "console.log(greet('world'), g === greet);\n"
                                                              "setTimeout(() => console.log('later'), 50);\n"
                                                              "console.info('first');\n");
    EXPECT_EQ(run.run_error, JsRunnerErrorNone);
    EXPECT_EQ(run.console, "hello world true\nI:first\nlater\n");
    EXPECT_EQ(run.events, (std::vector<std::string>{"Started", "Finished:OK"}));
}

TEST_F(JsRunnerTest, FileAndParseFailures) {
    orvo_test::LogCapture log;
    EXPECT_EQ(run_file("/ext/apps_data/test/empty.js", "").run_error, JsRunnerErrorFilesystem);
    EXPECT_EQ(run_file("/ext/apps_data/test/missing_file.js", "").run_error, JsRunnerErrorFilesystem);
    std::string big(256001, ' ');
    EXPECT_EQ(run_file("/ext/apps_data/test/big.js", big).run_error, JsRunnerErrorFilesystem);
    big.resize(256000);
    big.replace(0, 16, "console.log(256)");
    EXPECT_EQ(run_file("/ext/apps_data/test/exact.js", big).console, "256\n");

    const struct {
        const char* text;
        const char* log;
    } cases[] = {
        {"let = ;", "Error parsing script"},
        {"import { x } from './nowhere.js';", "Cannot open file /ext/apps_data/test/nowhere.js"},
        {"import { x } from '../../../../etc/passwd';", "Error linking modules"},
    };
    for(const auto& c : cases) {
        const auto run = run_file("/ext/apps_data/test/bad.js", c.text);
        EXPECT_EQ(run.run_error, JsRunnerErrorNone) << c.text;
        EXPECT_EQ(run.events, (std::vector<std::string>{"Finished:Parse exception"})) << c.text;
        EXPECT_NE(log.text().find(c.log), std::string::npos) << c.text << "\n" << log.text();
    }
}

TEST_F(JsRunnerTest, AnAppImportsFromItsWholeFolderAndNoFurther) {
    put_host_file("ext/user_assets/clock/lib/x.js", "export const x = 'x';");
    put_host_file("ext/user_assets/other/y.js", "export const y = 'y';");
    EXPECT_EQ(
        run_file("/ext/user_assets/clock/scripts/main.js", "import { x } from '../lib/x.js'; console.log(x);", "clock").console,
        "x\n");
    EXPECT_EQ(run_file("/ext/user_assets/clock/scripts/main.js", "import { y } from '../../other/y.js';", "clock").events,
              (std::vector<std::string>{"Finished:Parse exception"}));
}

TEST_F(JsRunnerTest, ConsoleAndTimersPrintWhatTheyShould) {
    const struct {
        const char* script;
        const char* output;
    } cases[] = {
        {"console.log(1, 'a', {});", "1 a [object Object]\n"},
        {"console.log(); console.log('');", "\n"},
        {"console.warn('w'); console.error('e', 2);", "W:w\nE:e E:2\n"},
        {"console.log(setTimeout(() => {}, 1), setInterval(() => {}, 1)); clearInterval(2);", "1 2\n"},
        {"try { setTimeout(() => {}); } catch(e) { console.log(e); }", "Error: Wrong argument count\n"},
        {"try { setTimeout(() => {}, 1, 2); } catch(e) { console.log(e); }", "Error: Wrong argument count\n"},
        {"try { clearTimeout(); } catch(e) { console.log(e instanceof TypeError, e.message); }",
         "false Wrong argument count\n"},
        {"const t = setTimeout(() => console.log('ran'), 20); clearTimeout(undefined);", "ran\n"},
        {"const t = setTimeout(() => console.log('ran'), 20); clearTimeout(t);", ""},
        {"let n = 0; const i = setInterval(() => { n++; if(n === 3) { clearInterval(i); console.log(n); }"
         " throw new Error('boom'); }, 10);",
         "E:Uncaught: E:Error: boom\nE:Uncaught: E:Error: boom\n3\nE:Uncaught: E:Error: boom\n"},
        // A string delay reads as 0, and 0 and -5 become 10 ms: they fire after a 9 ms timer set
        // before them and before a 15 ms one.
        {"setTimeout(() => console.log('nine'), 9); setTimeout(() => console.log('string'), '20');"
         " setTimeout(() => console.log('fifteen'), 15); setTimeout(() => console.log('negative'), -5);",
         "nine\nstring\nnegative\nfifteen\n"},
        {"setTimeout(() => console.log('inf'), NaN); console.log(typeof setTimeout(() => {}, Infinity));"
         " clearTimeout(2);",
         "number\ninf\n"},
        {"Promise.resolve().then(() => { throw new Error('x'); }); Promise.resolve().then(() => console.log('next'));",
         "next\n"},
        {"await new Promise(r => setTimeout(r, 10)); console.log('awaited');", "awaited\n"},
        {"new AbortController(); new FormData(); console.log(typeof DOMException);", "function\n"},
        {"for(const args of [['input'], [1, () => {}], ['input', 1], ['click', () => {}]]) {"
         " try { listen(...args); } catch(e) { console.log(e); } }",
         "TypeError: At least 2 arguments required\nTypeError: String argument required\n"
         "TypeError: Function argument required\nTypeError: Unknown event type\n"},
    };
    for(const auto& c : cases) EXPECT_EQ(script(c.script), c.output) << c.script;
}

TEST_F(JsRunnerTest, ATopLevelThrowIsLoggedAndTheRunEnds) {
    orvo_test::LogCapture log;
    const auto run = run_file("/ext/apps_data/test/throw.js",
                              "setInterval(() => console.log('never'), 10); throw new Error('top');");
    EXPECT_EQ(run.events, (std::vector<std::string>{"Started", "Finished:OK"}));
    EXPECT_EQ(run.console, "");
    EXPECT_NE(log.text().find("Error running script: Error: top"), std::string::npos) << log.text();
}

TEST_F(JsRunnerTest, SnippetsShareTheirScope) {
    Console console;
    run_as("tests", [&] {
        JsRunnerContextInitResult init = js_runner_context_alloc(runner(), "repl", 98304, Console::write, &console);
        ASSERT_EQ(init.error, JsRunnerErrorNone);
        const struct {
            const char* code;
            JsRunnerError error;
        } steps[] = {
            {"let v = 14", JsRunnerErrorNone},    {"v * 3", JsRunnerErrorNone}, {"1 +", JsRunnerErrorParseException},
            {"undefinedName", JsRunnerErrorNone}, {"v + 1", JsRunnerErrorNone},
        };
        for(const auto& step : steps) {
            JsRunnerRunResult run = js_runner_run_snippet(init.handle, step.code, true, nullptr, nullptr);
            EXPECT_EQ(run.error, step.error) << step.code;
            if(run.error == JsRunnerErrorNone) {
                EXPECT_EQ(js_runner_join(run.handle, 10000), JsRunnerErrorNone);
            }
        }
        js_runner_context_free(init.handle);
    });
    const std::string out = console.get();
    EXPECT_EQ(out.substr(0, 13), "undefined\n42\n") << out;
    EXPECT_NE(out.find("E:SyntaxError"), std::string::npos) << out;
    EXPECT_NE(out.find("E:ReferenceError: undefinedName is not defined\n15\n"), std::string::npos) << out;
}

TEST_F(JsRunnerTest, AbortEndsARunawayLoopAndNeverALaterRun) {
    Console console;
    Events events;
    put_host_file("ext/apps_data/test/loop.js", "for(;;) {}");
    run_as("tests", [&] {
        JsRunnerContextInitResult init = js_runner_context_alloc(runner(), "loop", 98304, Console::write, &console);
        ASSERT_EQ(init.error, JsRunnerErrorNone);
        JsRunnerRunResult run = js_runner_run(init.handle, "/ext/apps_data/test/loop.js", Events::on_event, &events);
        ASSERT_EQ(run.error, JsRunnerErrorNone);
        EXPECT_EQ(js_runner_join(run.handle, 100), JsRunnerErrorTimeout);
        const auto start = Clock::now();
        js_runner_abort(run.handle);
        EXPECT_EQ(js_runner_join(run.handle, 5000), JsRunnerErrorNone);
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(200));

        // Aborts meant for the finished run (and an abort_all with nothing running) leave the next
        // run alone.
        JsRunnerRunResult next = js_runner_run_snippet(init.handle, "setTimeout(() => console.log('survived'), 100)",
                                                       false, nullptr, nullptr);
        ASSERT_EQ(next.error, JsRunnerErrorNone);
        EXPECT_EQ(js_runner_join(next.handle, 10000), JsRunnerErrorNone);
        JsRunnerRunResult third =
            js_runner_run_snippet(init.handle, "setTimeout(() => console.log('third'), 100)", false, nullptr, nullptr);
        ASSERT_EQ(third.error, JsRunnerErrorNone);
        js_runner_abort_all(runner());
        EXPECT_EQ(js_runner_join(third.handle, 10000), JsRunnerErrorNone);
        js_runner_context_free(init.handle);
    });
    js_runner_abort_all(runner()); // no app: nothing
    EXPECT_EQ(events.get(), (std::vector<std::string>{"Started", "Finished:OK"}));
    EXPECT_EQ(console.get(), "survived\n");
}

TEST_F(JsRunnerTest, TheHeapCeilingEndsTheRunAndTheNextAppRuns) {
    std::atomic<int> fatal_out_of_memory{0};
    OrvoPubSubSubscription* subscription = orvo_pubsub_subscribe(
        js_runner_get_fatal_pubsub(runner()),
        [](const void* message, void* context) {
            if(*static_cast<const uint8_t*>(message) == JsRunnerFatalOutOfMemory) {
                static_cast<std::atomic<int>*>(context)->fetch_add(1);
            }
        },
        &fatal_out_of_memory);
    const char* scripts[] = {
        "const b = new ArrayBuffer(256 * 1024 * 1024); new Uint8Array(b).fill(1); console.log('kept');",
        "let s = 'x'; try { for(;;) { s = s + s; s.indexOf('y'); } } catch(e) { console.log('caught', e); }",
        "const a = []; try { for(;;) a.push({ n: a.length }); } catch(e) { console.log('caught'); }",
    };
    for(const char* text : scripts) {
        const int before = fatal_out_of_memory.load();
        const auto run = run_file("/ext/apps_data/test/oom.js", text);
        EXPECT_EQ(run.events, (std::vector<std::string>{"Started", "Finished:Out of memory"})) << text;
        EXPECT_EQ(run.console.find("kept"), std::string::npos) << text;
        for(int i = 0; i < 100 && fatal_out_of_memory.load() == before; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(fatal_out_of_memory.load(), before + 1) << text;
    }
    orvo_pubsub_unsubscribe(js_runner_get_fatal_pubsub(runner()), subscription);
    EXPECT_EQ(script("console.log('next app')"), "next app\n");
}

TEST_F(JsRunnerTest, LocalStorageKeepsItsFileAndSetsABrokenOneAside) {
    const std::string file = "ext/apps_data/jsrunner/store.localstorage.json";
    EXPECT_EQ(run_file("/ext/apps_data/test/a.js",
                       "console.log(localStorage.getItem('k'), localStorage.length);"
                       "localStorage.setItem('k', 5); localStorage.setItem('j', 'v');"
                       "console.log(localStorage.getItem('k'), localStorage.key(1.7), localStorage.key(-1),"
                       " localStorage.key(2));",
                       "store")
                  .console,
              "null 0\n5 k null null\n");
    EXPECT_NE(host_text(file).find("\"format_version\":\t1"), std::string::npos) << host_text(file);
    EXPECT_EQ(run_file("/ext/apps_data/test/b.js",
                       "console.log(localStorage.getItem('k')); localStorage.removeItem('k');"
                       " console.log(localStorage.length);"
                       "try { localStorage.getItem.call({}, 'k'); } catch(e) { console.log(e); }"
                       "try { localStorage.setItem('x'); } catch(e) { console.log(e.message); }",
                       "store")
                  .console,
              "5\n1\nTypeError: Invalid \"this\" value\nAt least 2 arguments required\n");
    // A file that does not load is kept aside; a member that is no string is dropped.
    put_host_file(file, "{\"format_version\":2,\"data\":{\"a\":\"b\"}}");
    EXPECT_EQ(run_file("/ext/apps_data/test/c.js", "console.log(localStorage.length)", "store").console, "0\n");
    EXPECT_EQ(host_text(file + ".bad"), "{\"format_version\":2,\"data\":{\"a\":\"b\"}}");
    put_host_file(file, "{\"format_version\":1,\"data\":{\"a\":\"b\",\"n\":1}}");
    EXPECT_EQ(run_file("/ext/apps_data/test/d.js", "console.log(localStorage.length); localStorage.setItem('c', 'd');",
                       "store")
                  .console,
              "1\n");
    EXPECT_EQ(host_text(file).find("\"n\""), std::string::npos) << host_text(file);
    // A store past the file cap is refused and kept in memory only.
    EXPECT_EQ(run_file("/ext/apps_data/test/e.js",
                       "try { localStorage.setItem('big', 'x'.repeat(70000)); } catch(e) { console.log(e.message); }"
                       " console.log(localStorage.getItem('big').length);",
                       "store")
                  .console,
              "Local storage database cannot be saved\n70000\n");
    EXPECT_EQ(host_text(file).find("big"), std::string::npos);
}

TEST_F(JsRunnerTest, WebClasses) {
    const struct {
        const char* script;
        const char* output;
    } cases[] = {
        {"const u = new URL('http://Example.com:8080/a/b?x=1#h');"
         " console.log(u.protocol, u.hostname, u.port, u.pathname, u.search, u.hash);",
         "http: example.com 8080 /a/b ?x=1 #h\n"},
        {"try { new URL('not a url'); } catch(e) { console.log(e); }", "TypeError: Invalid URL\n"},
        {"try { URL('http://a'); } catch(e) { console.log(e.message); }",
         "Class constructor cannot be invoked without 'new'\n"},
        {"try { Object.getOwnPropertyDescriptor(URL.prototype, 'href').get.call({}); } catch(e) { console.log(e); }",
         "TypeError: Invalid \"this\" value\n"},
        {"const r = new Request('http://a/', { url: 'http://b/', method: 'post' }); console.log(r.url, r.method);",
         "http://b/ post\n"},
        {"try { new Request(new URL('http://a/')); } catch(e) { console.log(e.message); }", "Invalid URL\n"},
        {"console.log(new Request(new URL('http://a/').toString()).url);", "http://a/\n"},
        {"try { new Request('http://a/', 5); } catch(e) { console.log(e.message); }", "Invalid parameter\n"},
        {"const r = new Request(new Request('http://a/', { body: 'x' })); console.log(r.url, r.body);",
         "http://a/ x\n"},
        {"console.log(Object.keys(new Response(1, 2)).length, new Response() instanceof Response);", "0 true\n"},
        {"const h = new Headers({ 'X-A': '1' }); console.log(h.has('x-a'), h.get('x-a'));", "false null\n"},
        {"const h = new Headers(); h.set('Content-Type', 'a'); h.set('X-N', 5); h.set('content-TYPE', 'b');"
         " console.log(h.get('CONTENT-type'), h.has('x-n'), [...h.keys()].join(','), [...h.values()].join(','));",
         "b true content-TYPE,X-N b,5\n"},
        {"const h = new Headers(); h.set('a', '1'); h.set('b', '2'); const it = h.entries();"
         " console.log(JSON.stringify([it.next(), it.next(), it.next()]), it[Symbol.iterator]() === it);",
         "[{\"value\":[\"a\",\"1\"],\"done\":false},{\"value\":[\"b\",\"2\"],\"done\":false},{\"done\":true}] true\n"},
        {"const h = new Headers(); h.set('a', '1'); h.set('b', '2'); h.set('c', '3'); let n = 0;"
         " try { h.forEach(function(v, k, o) { n++; if(k === 'b') throw new Error('stop ' + this.t + ' ' + (o === h)); "
         "},"
         " { t: 'this' }); } catch(e) { console.log(n, e.message); }",
         "2 stop this true\n"},
        {"const h = new Headers(); try { h.get(); } catch(e) { console.log(e.message); }"
         " try { h.set('a'); } catch(e) { console.log(e.message); } try { h.forEach(1); } catch(e) { "
         "console.log(e.message); }"
         " try { h.get.call({}, 'a'); } catch(e) { console.log(e.message); } try { Headers(); } catch(e) { "
         "console.log(e.message); }"
         " console.log(typeof h.append, typeof h[Symbol.iterator]);",
         "At least 1 arguments required\nAt least 2 arguments required\nFunction argument required\n"
         "Invalid \"this\" value\nClass constructor cannot be invoked without 'new'\nundefined undefined\n"},
    };
    for(const auto& c : cases) EXPECT_EQ(script(c.script), c.output) << c.script;
}

} // namespace
