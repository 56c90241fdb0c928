// The engine adapter alone on a thread of its own: many runs and snippets in one context, aborts
// at each stage, the heap ceiling at parse and at run time, the device clock and zone for Date,
// and the binding utilities' conversions.
#include "js_engine.h"
#include "js_util.h"

#include <time_service.h>

#include <core/log_test_support.h>
#include <orvo_hal.h>
#include <orvo_hal_rtc.h>
#include <sim_board.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "temp_dir.h"

namespace {

// Shared between a test body and the engine's hooks. The flag is atomic because the abort tests
// raise it from a second thread while the engine thread polls it.
struct Fixture {
    std::atomic<bool> terminate{false};
    std::string sources_root;
    static bool should_terminate(void* context) {
        return static_cast<Fixture*>(context)->terminate.load();
    }
    // Serves a single module under its resolved path: an import of './lib.js' from /app/main.js
    // has to arrive here as "/app/lib.js". Any other path reports failure.
    static bool read_source(const char* path, std::string* text, void* context) {
        (void)context;
        if(std::string(path) == "/app/lib.js") {
            *text = "export const lib = 'lib';";
            return true;
        }
        return false;
    }
};

// Runs body on a thread with a host stack as large as the app threads have.
void on_engine_thread(size_t heap_size, const std::function<void(JsEngine*, Fixture*)>& body) {
    // The engine is made, used and freed on this one thread. Capturing by reference works because
    // the join below comes before the captured parameters go away.
    std::thread thread([&] {
        Fixture fixture;
        const JsEngineHooks hooks = {Fixture::should_terminate, Fixture::read_source, &fixture};
        JsEngine* engine = js_engine_alloc(heap_size, &hooks);
        // A failed ASSERT leaves only this lambda: body is not run, and the join still takes
        // place.
        ASSERT_NE(engine, nullptr);
        body(engine, &fixture);
        js_engine_free(engine);
    });
    thread.join();
}

void nothing(void*) {}

// Runs code and gives its value as text. A failure comes back in angle brackets, so it can't equal
// an expected value such as "2" and the test output shows the engine's message instead.
std::string value_of(JsEngine* engine, const char* code) {
    const JsEngineResult result = js_engine_run_snippet(engine, code, true, nothing, nullptr);
    return result.outcome == JsEngineOutcome::Ok ? result.text : "<" + result.text + ">";
}

TEST(JsEngine, AContextServesManyRunsAndSnippets) {
    on_engine_thread(98304, [](JsEngine* engine, Fixture*) {
        for(int i = 0; i < 50; i++) {
            // The first pass finds no total and starts from 0; later passes see the variable the
            // earlier snippets left in the same global.
            const std::string code = "var total = (typeof total === 'number' ? total : 0) + " + std::to_string(i);
            EXPECT_EQ(js_engine_run_snippet(engine, code.c_str(), false, nothing, nullptr).outcome, JsEngineOutcome::Ok);
            // The path is the same on each pass, so seen reaches 50 only if the module body is
            // evaluated anew every time.
            const char* module = "import { lib } from './lib.js'; globalThis.seen = (globalThis.seen || 0) + 1;";
            EXPECT_EQ(
                js_engine_run_module(engine, "/app/main.js", "/app", module, strlen(module), nothing, nullptr).outcome,
                JsEngineOutcome::Ok);
        }
        // The sum of 0 to 49 is 49 * 50 / 2 = 1225.
        EXPECT_EQ(value_of(engine, "total"), "1225");
        EXPECT_EQ(value_of(engine, "seen"), "50");
    });
}

TEST(JsEngine, AbortAtEveryStage) {
    on_engine_thread(98304, [](JsEngine* engine, Fixture* fixture) {
        // Before the run: the first interrupt check stops it.
        fixture->terminate = true;
        // The flag is raised before the interrupt is requested, an order each stage here keeps: a
        // check made between the two would otherwise find it false and let the loop go on.
        js_engine_request_interrupt(engine);
        EXPECT_EQ(js_engine_run_snippet(engine, "for(;;) {}", false, nothing, nullptr).outcome, JsEngineOutcome::Aborted);
        // While it runs, from another thread.
        fixture->terminate = false;
        std::thread stopper([&] {
            // The pause gives the snippet time to enter its loop. Should the stop come earlier,
            // the run is aborted as in the stage before.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            fixture->terminate = true;
            js_engine_request_interrupt(engine);
        });
        // The catch clause shows that an abort is no script exception: if it could be caught, the
        // snippet would end normally with Ok.
        const JsEngineResult run =
            js_engine_run_snippet(engine, "try { for(;;) {} } catch(e) {}", false, nothing, nullptr);
        // Joined before the flag is lowered, so that the stopper's late write can't raise it again
        // for the next stage.
        stopper.join();
        EXPECT_EQ(run.outcome, JsEngineOutcome::Aborted);
        // In the job queue: the jobs left are dropped.
        fixture->terminate = false;
        // Ok although a job loops forever: the snippet only queues its jobs, and
        // js_engine_run_jobs further down runs them.
        EXPECT_EQ(js_engine_run_snippet(engine,
                                        "var ran = 0; Promise.resolve().then(() => { ran++; for(;;) {} })"
                                        ".then(() => ran++);",
                                        false, nothing, nullptr)
                      .outcome,
                  JsEngineOutcome::Ok);
        std::thread job_stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            fixture->terminate = true;
            js_engine_request_interrupt(engine);
        });
        js_engine_run_jobs(engine);
        job_stopper.join();
        fixture->terminate = false;
        // A second drain with the flag lowered: had the second then callback survived the abort,
        // it would run now and make ran 2.
        js_engine_run_jobs(engine);
        EXPECT_EQ(value_of(engine, "ran"), "1");
        // A module during its evaluation.
        fixture->terminate = true;
        js_engine_request_interrupt(engine);
        const char* module = "for(;;) {}";
        EXPECT_EQ(js_engine_run_module(engine, "/app/m.js", "/app", module, strlen(module), nothing, nullptr).outcome,
                  JsEngineOutcome::Aborted);
        fixture->terminate = false;
        // After two aborted snippets, an aborted job and an aborted module, the same context still
        // has to evaluate code.
        EXPECT_EQ(value_of(engine, "1 + 1"), "2");
    });
}

TEST(JsEngine, TheHeapCeilingAtParseAndAtRunTime) {
    // A source whose parse alone takes more than the ceiling: nested array literals.
    on_engine_thread(1024, [](JsEngine* engine, Fixture*) {
        std::string big = "const a = [";
        // Two million object literals of six characters each make about 12 million characters of
        // source in one array. The std::string holding them is outside the engine's heap.
        for(int i = 0; i < 2000000; i++) big += "{a:1},";
        big += "];";
        const JsEngineResult parse =
            js_engine_run_module(engine, "/app/big.js", "/app", big.data(), big.size(), nothing, nullptr);
        // The stage tells that the ceiling was hit before any of the module's code was evaluated.
        EXPECT_EQ(parse.stage, JsEngineStage::Parse);
        EXPECT_EQ(parse.outcome, JsEngineOutcome::OutOfMemory);
    });
    on_engine_thread(1024, [](JsEngine* engine, Fixture*) {
        // Caught by the script or not, the run ends and the ceiling stays reached.
        const JsEngineResult run = js_engine_run_snippet(
            engine, "const keep = []; try { for(;;) keep.push('x'.repeat(1 << 20) + keep.length); } catch(e) {}", false,
            nothing, nullptr);
        // The array keeps each string reachable, so a collection can't free them. The script
        // swallows the exception and ends by itself, yet the result must still name the memory as
        // the cause.
        EXPECT_EQ(run.outcome, JsEngineOutcome::OutOfMemory);
        EXPECT_TRUE(js_engine_out_of_memory(engine));
    });
}

TEST(JsEngine, BaseMemoryOfABareContextIsBelowItsCeiling) {
    on_engine_thread(98304, [](JsEngine* engine, Fixture*) {
        const size_t gc = js_engine_gc_heap_bytes(engine);
        // Nothing has run yet, so this measures the empty context. Only the collected heap is held
        // to a limit; the counted bytes are merely recorded in the test report.
        EXPECT_LT(gc, JS_ENGINE_GC_BASE_BYTES);
        RecordProperty("gc_heap_bytes", std::to_string(gc));
        RecordProperty("counted_bytes", std::to_string(js_engine_counted_bytes(engine)));
    });
}

TEST(JsEngine, DateReadsTheDeviceClockAndZone) {
    // The device clock is the board's real-time clock.
    orvo_test::runtime_init();
    std::string folder = quilbex_test::temp_path("js_engine_test_XXXXXX");
    // mkdtemp replaces the X characters in place, so folder holds the real path from here on.
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    sim_board_init(folder.c_str(), 0, nullptr);
    orvo_hal_init_early();
    orvo_hal_rtc_init();
    on_engine_thread(98304, [](JsEngine* engine, Fixture*) {
        const double device_now = static_cast<double>(time_get_timestamp_ms());
        // A failed snippet would give text in angle brackets, on which stod throws. The tolerance
        // of five seconds below leaves room for a slow host.
        const double script_now = std::stod(value_of(engine, "Date.now()"));
        EXPECT_LT(std::fabs(script_now - device_now), 5000.0);
        // The setter counts minutes east of UTC, while getTimezoneOffset counts them west, hence
        // -210 here and "210" there. Midnight UTC less 3:30 is 20:30 of the day before.
        js_engine_set_zone_offset_minutes(-210); // UTC-03:30
        EXPECT_EQ(value_of(engine, "new Date(0).getTimezoneOffset()"), "210");
        EXPECT_EQ(value_of(engine, "new Date(0).getHours() + ':' + new Date(0).getMinutes()"), "20:30");
        js_engine_set_zone_offset_minutes(60);
        EXPECT_EQ(value_of(engine, "new Date(0).getTimezoneOffset()"), "-60");
        // The setter takes no engine, so the offset is put back to UTC rather than left for a
        // later test.
        js_engine_set_zone_offset_minutes(0);
    });
    std::filesystem::remove_all(folder);
}

TEST(JsUtil, Conversions) {
    on_engine_thread(98304, [](JsEngine* engine, Fixture*) {
        JSContext* cx = js_engine_get_context(engine);
        // Both int32 limits are themselves refused, while 2147483646 passes. Fractions are cut
        // toward zero: -2.9 gives -2, where rounding down would give -3. The 0 in refused rows is
        // never compared.
        const struct {
            double number;
            bool ok;
            int32_t value;
        } cases[] = {
            {2147483647.0, false, 0},
            {-2147483648.0, false, 0},
            {2.9, true, 2},
            {-2.9, true, -2},
            {NAN, false, 0},
            {INFINITY, false, 0},
            {2147483646.0, true, 2147483646},
        };
        for(const auto& c : cases) {
            JS::RootedValue value(cx, JS::DoubleValue(c.number));
            int32_t out = 0;
            EXPECT_EQ(js_value_to_integer(cx, value, &out), c.ok) << c.number;
            if(c.ok) {
                EXPECT_EQ(out, c.value);
            }
        }
        // Two UTF-8 bytes form one character here. Getting the same bytes back shows that the text
        // isn't passed through byte by byte as Latin-1.
        JS::RootedValue text(cx, JS::StringValue(js_utf8_string(cx, "h\xc3\xa9")));
        std::string out;
        EXPECT_TRUE(js_string_to_c_string(cx, text, &out));
        EXPECT_EQ(out, "h\xc3\xa9");
        JS::RootedValue number(cx, JS::Int32Value(7));
        // The string conversion refuses a number, whereas the value conversion turns 7 into "7".
        EXPECT_FALSE(js_string_to_c_string(cx, number, &out));
        EXPECT_TRUE(js_value_to_c_string(cx, number, &out));
        EXPECT_EQ(out, "7");

        // Nested properties: undefined as soon as a level lacks the key.
        const JsEngineResult made =
            js_engine_run_snippet(engine, "globalThis.o = { a: { b: { c: 3 } }, x: 1 }", false, nothing, nullptr);
        ASSERT_EQ(made.outcome, JsEngineOutcome::Ok);
        JS::RootedObject global(cx, js_engine_get_global(engine));
        JS::RootedValue o(cx);
        ASSERT_TRUE(JS_GetProperty(cx, global, "o", &o));
        JS::RootedObject object(cx, &o.toObject());
        const char* const found[] = {"a", "b", "c"};
        const char* const missing[] = {"x", "y", "z"};
        JS::RootedValue result(cx);
        ASSERT_TRUE(js_object_get_nested_property(cx, object, found, 3, &result));
        EXPECT_EQ(result.toInt32(), 3);
        // Here x is the number 1 and has no y. The walk must still return true with undefined,
        // without an exception.
        ASSERT_TRUE(js_object_get_nested_property(cx, object, missing, 3, &result));
        EXPECT_TRUE(result.isUndefined());
    });
}

} // namespace
