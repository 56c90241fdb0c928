// Idle cost of a booted device: the CPU share of a quilbex-sim process left alone after "Startup
// complete" (both displays showing a still picture), over a fixed time, in per cent of one core.
// Counters: the whole process, and each host thread by name (summed over threads of one name).
#include "bench_thread_cpu.h"
#include "sim_process.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

namespace {

using bench::sample;
using quilbex_test::SimProcess;

constexpr auto kSettle = std::chrono::seconds(3); // the start-up's last work dies down
constexpr auto kWindow = std::chrono::seconds(10); // the measured time

void BM_IdleCpuShare(benchmark::State& state) {
    for(auto _ : state) {
        SimProcess sim;
        if(!sim.start() || !sim.wait_for("Startup complete\r\n", std::chrono::seconds(60))) {
            state.SkipWithError("the device did not reach \"Startup complete\"");
            return;
        }
        std::this_thread::sleep_for(kSettle);
        const auto before = sample(sim.pid());
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(kWindow);
        const auto after = sample(sim.pid());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        sim.stop();

        const std::map<std::string, uint64_t> by_name = bench::used_by_name(before, after);
        uint64_t total = 0;
        for(const auto& [name, ns] : by_name) total += ns;
        const auto share = [&](uint64_t ns) { return 100.0 * static_cast<double>(ns) / 1e9 / seconds; };
        state.counters["process_pct"] = share(total);
        for(const auto& [name, ns] : by_name)
            if(ns > 0) state.counters["thread_pct:" + name] = share(ns);
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_IdleCpuShare)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
