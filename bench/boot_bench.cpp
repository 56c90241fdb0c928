// Time from starting the quilbex-sim process to its "Startup complete" line, on a fresh device
// folder (first boot, provisioning included) and on a folder that has booted before.
#include "sim_process.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

namespace {

using quilbex_test::SimProcess;

void boot_once(benchmark::State& state, const std::string& device_dir) {
    SimProcess sim;
    SimProcess::Options options;
    options.device_dir = device_dir;
    const auto start = std::chrono::steady_clock::now();
    if(!sim.start(options) || !sim.wait_for("Startup complete\r\n", std::chrono::seconds(60))) {
        state.SkipWithError("the device did not reach \"Startup complete\"");
        return;
    }
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    state.PauseTiming();
    sim.stop();
    state.ResumeTiming();
}

void BM_BootToStartupCompleteFirstBoot(benchmark::State& state) {
    for(auto _ : state) {
        state.PauseTiming();
        const std::string dir = SimProcess::make_temp_dir("quilbex-bench");
        state.ResumeTiming();
        boot_once(state, dir);
        state.PauseTiming();
        std::filesystem::remove_all(dir);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BootToStartupCompleteFirstBoot)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_BootToStartupCompleteWarm(benchmark::State& state) {
    const std::string dir = SimProcess::make_temp_dir("quilbex-bench");
    {
        // The first boot provisions the folder; not measured.
        SimProcess sim;
        SimProcess::Options options;
        options.device_dir = dir;
        if(sim.start(options)) sim.wait_for("Startup complete\r\n", std::chrono::seconds(60));
        sim.stop();
    }
    for(auto _ : state) boot_once(state, dir);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_BootToStartupCompleteWarm)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
