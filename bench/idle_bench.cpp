// Idle cost of a booted device: the CPU share of a quilbex-sim process left alone after "Startup
// complete", over a fixed time, in per cent of one core, on four screens:
//   Start         the switch position's application on a device past its first boot (animated front);
//   FirstBoot     the greeting of a new device (waits for a key);
//   FocusSession  a focus timer counting down on the front display;
//   Off           the switch at Off (a still picture).
// Counters: the whole process, and each host thread by name (summed over threads of one name).
#include "bench_thread_cpu.h"
#include "sim_panel_test_client.h"
#include "sim_process.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

namespace {

using bench::sample;
using quilbex_test::SimProcess;

constexpr auto kSettle = std::chrono::seconds(3); // the start-up's last work dies down
constexpr auto kWindow = std::chrono::seconds(10); // the measured time

enum class Screen {
    Start,
    FirstBoot,
    FocusSession,
    Off,
};

// The device folder's clock offset from host time, in milliseconds.
long long rtc_offset_ms(const std::string& device) {
    std::ifstream in(device + "/rtc.json");
    std::stringstream text;
    text << in.rdbuf();
    std::smatch m;
    const std::string s = text.str();
    if(!std::regex_search(s, m, std::regex("\"offset_us\"\\s*:\\s*(-?[0-9]+)"))) return 0;
    return std::stoll(m[1]) / 1000;
}

// A focus session of an hour, started now, for the timer to resume at boot.
void put_running_timer(const std::string& device) {
    const long long now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count() +
        rtc_offset_ms(device);
    const std::string folder = device + "/card/ext/apps_data/kivo_timer";
    std::filesystem::create_directories(folder);
    std::ofstream out(folder + "/state.json");
    out << R"({"version": 1, "values": {"snapshot": {"snapshot": {"type": "SIMPLE", )"
        << R"("card_id": "0a1b2c3d-4e5f-6789-abcd-ef0123456789", "is_paused": false, "time_left_ms": 3600000, )"
        << R"("quil_bex_settings": {"theme": "keep_out", "show_work_phase_only": false, "trigger_smart_home": false}}, )"
        << R"("snapshot_timestamp_ms": )" << now << "}}}";
}

bool boot(SimProcess& sim, SimProcess::Options options) {
    return sim.start(options) && sim.wait_for("Startup complete\r\n", std::chrono::seconds(60));
}

void BM_IdleCpuShare(benchmark::State& state, Screen screen) {
    for(auto _ : state) {
        const std::string dir = SimProcess::make_temp_dir("quilbex-idle");
        const std::string control = dir + "/control.sock";
        SimProcess::Options options;
        options.device_dir = dir + "/device";
        options.extra_args = {"--control", control};
        options.first_boot = screen == Screen::FirstBoot;
        std::filesystem::create_directories(options.device_dir); // an empty folder is provisioned
        if(screen == Screen::FocusSession) {
            // The first boot provisions the folder; the timer's state goes in before the second.
            SimProcess first;
            if(!boot(first, options)) {
                state.SkipWithError("the device did not reach \"Startup complete\"");
                return;
            }
            first.stop();
            put_running_timer(options.device_dir);
        }
        SimProcess sim;
        if(!boot(sim, options)) {
            state.SkipWithError("the device did not reach \"Startup complete\"");
            return;
        }
        if(screen == Screen::Off) {
            // The switch is the co-processor's: it takes the move once the link is up.
            panel_test::Stream panel;
            std::string answer = "no control socket";
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            if(panel.connect_unix(control)) {
                while((answer = panel.ask("switch off")) != "OK" && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            if(answer != "OK") {
                state.SkipWithError(("the switch did not move to Off: " + answer).c_str());
                return;
            }
        }
        std::this_thread::sleep_for(kSettle);
        const auto before = sample(sim.pid());
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(kWindow);
        const auto after = sample(sim.pid());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        sim.stop();
        std::filesystem::remove_all(dir);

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
BENCHMARK_CAPTURE(BM_IdleCpuShare, Start, Screen::Start)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_IdleCpuShare, FirstBoot, Screen::FirstBoot)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_IdleCpuShare, FocusSession, Screen::FocusSession)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_IdleCpuShare, Off, Screen::Off)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
