// The shell on TCP port 23 of a running quilbex-sim: the round trip of a short command line, and
// the transfer of a 256 KiB file to the client with "storage read".
#include "sim_process.h"

#include <network_test_support.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

namespace {

using quilbex_test::SimProcess;

constexpr const char* kPrompt = "\r\n>: ";
constexpr uint16_t kShellPort = 23;

/** One device with one shell connection on its USB interface, for the whole benchmark. */
struct Device {
    SimProcess sim;
    std::unique_ptr<network_test::RawClient> shell;

    bool start() {
        if(!sim.start() || !sim.wait_for("[CliSocketServer] \033[0mStarted\r\n", std::chrono::seconds(60)))
            return false;
        shell = std::make_unique<network_test::RawClient>("127.0.2.1", sim.host_port(kShellPort));
        return shell->connected() && shell->read_until(kPrompt).find("Welcome") != std::string::npos;
    }
};

void BM_TcpShellEchoRoundTrip(benchmark::State& state) {
    Device device;
    if(!device.start()) {
        state.SkipWithError("no shell on the device");
        return;
    }
    for(auto _ : state) {
        device.shell->send("echo ping\r");
        if(device.shell->read_until(kPrompt).find("ping\r\n") == std::string::npos) {
            state.SkipWithError("no answer");
            break;
        }
    }
    device.sim.stop();
}
BENCHMARK(BM_TcpShellEchoRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

void BM_TcpShellStorageRead256KiB(benchmark::State& state) {
    constexpr size_t kSize = 256 * 1024;
    Device device;
    if(!device.start()) {
        state.SkipWithError("no shell on the device");
        return;
    }
    // The file is written on the host side of the card, as a computer would have copied it.
    {
        std::string path = device.sim.device_dir() + "/card/ext/bench.txt";
        FILE* file = fopen(path.c_str(), "wb");
        std::string line(63, 'x');
        line += '\n';
        for(size_t i = 0; i < kSize / line.size(); i++) fwrite(line.data(), 1, line.size(), file);
        fclose(file);
    }
    for(auto _ : state) {
        device.shell->send("storage read /ext/bench.txt\r");
        const std::string text = device.shell->read_until(kPrompt, std::chrono::seconds(30));
        if(text.size() < kSize) {
            state.SkipWithError("short read");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
    device.sim.stop();
}
BENCHMARK(BM_TcpShellStorageRead256KiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
