// Idle cost of a booted device: the CPU share of a quilbex-sim process left alone after "Startup
// complete" (both displays showing a still picture), over a fixed time, in per cent of one core.
// Counters: the whole process, and each host thread by name (summed over threads of one name).
#include "sim_process.h"

#include <benchmark/benchmark.h>

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

namespace {

using quilbex_test::SimProcess;

constexpr auto kSettle = std::chrono::seconds(3); // the start-up's last work dies down
constexpr auto kWindow = std::chrono::seconds(10); // the measured time

std::string read_first_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// CPU time of one thread in nanoseconds: the scheduler's own sum where the kernel reports it, else
// the clock ticks of user and system time.
uint64_t thread_cpu_ns(const std::string& task_dir) {
    std::ifstream sched(task_dir + "/sched");
    std::string line;
    while(std::getline(sched, line)) {
        if(line.rfind("se.sum_exec_runtime", 0) != 0) continue;
        const size_t colon = line.find(':');
        if(colon == std::string::npos) break;
        return static_cast<uint64_t>(std::stod(line.substr(colon + 1)) * 1e6); // milliseconds
    }
    const std::string stat = read_first_line(task_dir + "/stat");
    const size_t close = stat.rfind(')');
    if(close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    uint64_t utime = 0, stime = 0;
    for(int i = 3; fields >> field; i++) {
        if(i == 14) utime = std::stoull(field);
        if(i == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    static const long ticks = sysconf(_SC_CLK_TCK);
    return (utime + stime) * 1000000000ull / static_cast<uint64_t>(ticks);
}

// CPU time per thread id, with the thread's name.
std::map<std::string, std::pair<std::string, uint64_t>> sample(pid_t pid) {
    std::map<std::string, std::pair<std::string, uint64_t>> out;
    const std::string base = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(base.c_str());
    if(!dir) return out;
    while(dirent* e = readdir(dir)) {
        if(e->d_name[0] == '.') continue;
        const std::string task = base + "/" + e->d_name;
        out[e->d_name] = {read_first_line(task + "/comm"), thread_cpu_ns(task)};
    }
    closedir(dir);
    return out;
}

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

        std::map<std::string, uint64_t> by_name;
        uint64_t total = 0;
        for(const auto& [tid, now] : after) {
            const auto it = before.find(tid);
            const uint64_t used = now.second - (it == before.end() ? 0 : std::min(it->second.second, now.second));
            by_name[now.first] += used;
            total += used;
        }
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
