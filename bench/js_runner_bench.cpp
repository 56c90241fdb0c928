// JavaScript runner in this process on a simulated card: time from js_runner_run to the first
// console line of a small module (which imports a second file), and the cost of one idle runner
// context (allocation and freeing time; resident memory it adds, as a counter).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include <core/kernel.h>
#include <core/record.h>
#include <core/thread.h>

#include "bench_board.h"
#include "bench_thread.h"
#include "js_runner.h"
#include "orvo_hal.h"
#include "orvo_hal_rtc.h"
#include "power_test_record.h"
#include "sim_card.h"
#include "storage.h"
#include "storage_internal.h"

namespace {

// Built once by env() and never freed; the runner's services go on using the board until the
// process ends.
struct Env {
    std::string dir;
    JsRunner* runner = nullptr;
};

// Thread entry that passes its context, the Storage from env(), to the storage service loop.
int32_t serve_entry(void* context) {
    storage_serve(static_cast<Storage*>(context));
    return 0;
}

// Publishes the storage record and then sleeps in an endless loop, so the thread that created the
// record stays alive as long as the process. There is no return because the loop has no exit.
int32_t record_owner(void* context) {
    orvo_record_create(RECORD_STORAGE, context);
    for(;;) orvo_delay_ms(1000000);
}

// Runs the set-up once, on the first call. The storage service and the record's owner are started
// before the runner service, and the runner's record is opened last.
Env& env() {
    static Env* e = [] {
        auto* e = new Env();
        e->dir = bench::start_board("js_runner_bench");
        orvo_hal_init_early();
        orvo_hal_rtc_init();
        power_test_record_create();
        sim_card_set_assets_bundle_dir("");
        sim_card_open(e->dir.c_str());
        Storage* storage = storage_app_alloc();
        orvo_thread_start(orvo_thread_alloc_service("StorageSrv", 8192, serve_entry, storage));
        orvo_thread_start(orvo_thread_alloc_ex("RecordOwner", 4096, record_owner, storage));
        orvo_thread_start(orvo_thread_alloc_service("JsRunnerSrv", 2048, js_runner_srv, nullptr));
        bench::run_in_thread([e] { e->runner = static_cast<JsRunner*>(orvo_record_open(RECORD_JS_RUNNER)); });
        // The host folder under "/card" is what firmware code sees without that prefix: this one
        // is "/ext/apps_data/bench", the path given to js_runner_run below.
        const std::string folder = e->dir + "/card/ext/apps_data/bench";
        std::filesystem::create_directories(folder);
        // The import is resolved before the module's body runs, so the first console line appears
        // only after both files have been loaded.
        std::ofstream(folder + "/main.js") << "import { v } from './lib.js';\nconsole.log('first', v);\n";
        std::ofstream(folder + "/lib.js") << "export const v = 1;\n";
        return e;
    }();
    return *e;
}

// Carries the signal from the console callback to the waiting benchmark thread. The mutex guards
// seen while a run is active.
struct FirstLine {
    std::mutex mutex;
    std::condition_variable changed;
    bool seen = false;
    // Static, so that it fits a plain function pointer; the object comes back through context. The
    // text is ignored, since only the arrival of a line matters.
    static void write(JsRunnerConsoleSeverity, const char*, size_t, JsRunnerConsoleSeparator, void* context) {
        auto* self = static_cast<FirstLine*>(context);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->seen = true;
        self->changed.notify_all();
    }
};

// The second field of statm is the resident size in pages, so it is multiplied by the page size:
// 2560 pages of 4096 bytes are 10 MiB.
size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// One context serves all iterations, so its allocation is not part of the measured time.
void BM_RunFileToFirstConsoleLine(benchmark::State& state) {
    Env& e = env();
    bench::run_in_thread(
        [&] {
            FirstLine line;
            JsRunnerContextInitResult init = js_runner_context_alloc(e.runner, "bench", 98304, FirstLine::write, &line);
            if(init.error != JsRunnerErrorNone) std::abort();
            for(auto _ : state) {
                // Cleared before the run starts; a value left from the previous iteration would
                // end the wait below at once.
                line.seen = false;
                const auto start = std::chrono::steady_clock::now();
                JsRunnerRunResult run = js_runner_run(init.handle, "/ext/apps_data/bench/main.js", nullptr, nullptr);
                if(run.error != JsRunnerErrorNone) std::abort();
                {
                    std::unique_lock<std::mutex> lock(line.mutex);
                    // The predicate covers a line that arrives before the wait begins. The wait
                    // has no time limit, so the module must print something.
                    line.changed.wait(lock, [&] { return line.seen; });
                }
                // Read before the join, so the rest of the run after the first line is not
                // counted.
                state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
                // The run must be over before the next iteration clears seen and starts another in
                // the same context.
                js_runner_join(run.handle, 0xFFFFFFFFu);
            }
            // Freed while line still exists, because the context holds a pointer to it.
            js_runner_context_free(init.handle);
        },
        "BenchCaller");
}
BENCHMARK(BM_RunFileToFirstConsoleLine)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Allocates and frees a context that has no console callback and never runs a file.
void BM_IdleContext(benchmark::State& state) {
    Env& e = env();
    bench::run_in_thread(
        [&] {
            size_t added = 0;
            for(auto _ : state) {
                const size_t before = resident_bytes();
                JsRunnerContextInitResult init = js_runner_context_alloc(e.runner, "idle", 98304, nullptr, nullptr);
                if(init.error != JsRunnerErrorNone) std::abort();
                // Measured while the context is still allocated. Each iteration overwrites the
                // value, so the counter shows the last one.
                added = resident_bytes() - before;
                js_runner_context_free(init.handle);
            }
            state.counters["resident_added_KiB"] = static_cast<double>(added) / 1024.0;
        },
        "BenchCaller");
}
BENCHMARK(BM_IdleContext)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
