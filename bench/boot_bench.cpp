// Time from starting the quilbex-sim process to its "Startup complete" line, on a fresh device
// folder (first boot, provisioning included) and on a folder that has booted before, and to the
// first answer of GET /api/version on the USB interface (so work moved behind the log line gains
// nothing). After the runs, the start-up's critical path of the last warm boot: the longest steps
// between its log lines up to "Startup complete" (device milliseconds since the last start).
#include "sim_process.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using quilbex_test::SimProcess;
using Clock = std::chrono::steady_clock;

std::string g_last_warm_output;

// One GET /api/version on 127.0.2.1:port; true once a status line came back.
bool version_answers(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if(fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.2.1", &addr.sin_addr);
    bool ok = false;
    if(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
        const char request[] = "GET /api/version HTTP/1.1\r\nHost: device\r\nConnection: close\r\n\r\n";
        timeval tv{2, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        if(send(fd, request, sizeof(request) - 1, 0) == static_cast<ssize_t>(sizeof(request) - 1)) {
            char reply[16] = {};
            ok = recv(fd, reply, sizeof(reply) - 1, MSG_WAITALL) > 0 && std::string(reply).rfind("HTTP/1.1 200", 0) == 0;
        }
    }
    close(fd);
    return ok;
}

void boot_once(benchmark::State& state, const std::string& device_dir, bool warm) {
    SimProcess sim;
    SimProcess::Options options;
    options.device_dir = device_dir;
    const auto start = Clock::now();
    if(!sim.start(options)) {
        state.SkipWithError("the device did not start");
        return;
    }
    const uint16_t port = sim.host_port(80);
    Clock::time_point complete{}, answered{};
    const auto deadline = start + std::chrono::seconds(60);
    while((complete == Clock::time_point{} || answered == Clock::time_point{}) && Clock::now() < deadline) {
        if(complete == Clock::time_point{} && sim.find("Startup complete\r\n") != std::string::npos)
            complete = Clock::now();
        if(answered == Clock::time_point{} && version_answers(port)) answered = Clock::now();
        if(answered == Clock::time_point{}) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if(complete == Clock::time_point{} || answered == Clock::time_point{}) {
        state.SkipWithError("the device did not reach \"Startup complete\" and answer GET /api/version");
        return;
    }
    state.SetIterationTime(std::chrono::duration<double>(complete - start).count());
    state.counters["version_answer_ms"] += std::chrono::duration<double, std::milli>(answered - start).count();
    state.PauseTiming();
    if(warm) g_last_warm_output = sim.output();
    sim.stop();
    state.ResumeTiming();
}

void average(benchmark::State& state) {
    auto& c = state.counters["version_answer_ms"];
    c = benchmark::Counter(c.value / static_cast<double>(state.iterations()));
}

void BM_BootToStartupCompleteFirstBoot(benchmark::State& state) {
    for(auto _ : state) {
        state.PauseTiming();
        const std::string dir = SimProcess::make_temp_dir("quilbex-bench");
        state.ResumeTiming();
        boot_once(state, dir, false);
        state.PauseTiming();
        std::filesystem::remove_all(dir);
        state.ResumeTiming();
    }
    average(state);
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
    for(auto _ : state) boot_once(state, dir, true);
    average(state);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_BootToStartupCompleteWarm)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The longest steps of the last start in `output` up to "Startup complete": each log line's tag
// with the milliseconds since the line before it.
void print_critical_path(const std::string& output) {
    struct Step {
        long ms;
        long gap;
        std::string what;
    };
    std::vector<Step> steps;
    const std::regex line("^([0-9]+) \\x1b\\[[0-9;]*m\\[[A-Z]\\]\\[([^\\]]+)\\] \\x1b\\[0m(.*)$");
    std::istringstream in(output);
    std::string text;
    long previous = -1;
    while(std::getline(in, text)) {
        if(!text.empty() && text.back() == '\r') text.pop_back();
        std::smatch m;
        if(!std::regex_match(text, m, line)) continue;
        const long ms = std::stol(m[1]);
        if(ms < previous) steps.clear(); // a reset: the last start counts
        steps.push_back({ms, previous < 0 || ms < previous ? ms : ms - previous, m[2].str() + ": " + m[3].str()});
        previous = ms;
        if(m[3] == "Startup complete") break;
    }
    if(steps.empty()) return;
    std::vector<Step> longest = steps;
    std::sort(longest.begin(), longest.end(), [](const Step& a, const Step& b) { return a.gap > b.gap; });
    longest.resize(std::min<size_t>(longest.size(), 6));
    std::printf("Critical path of the last warm boot (\"Startup complete\" at %ld ms device time), longest steps:\n",
                steps.back().ms);
    for(const Step& s : longest)
        std::printf("  %4ld ms (+%ld ms) until  %s\n", s.ms, s.gap, s.what.substr(0, 90).c_str());
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if(benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_critical_path(g_last_warm_output);
    return 0;
}
