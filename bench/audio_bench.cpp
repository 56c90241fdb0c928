// Audio output.
// - BM_AudioCpuPerPlaybackSecond: a running quilbex-sim plays a 10 s sound from its card through
//   the shell's "audio start"; CPU time per second of playback of the audio service's thread
//   ("AudioSrv"), of the storage thread that serves its reads, of the board model's audio clock
//   ("SimSaiClock"), and of the whole process above the same device left idle as long.
// - BM_AudioStartToFirstSample: the audio service on the board model in real time (in this process,
//   files from the storage stand-in): from audio_play_file to the first sample the amplifier lets
//   through, with the amplifier off (its power-up, settle time and the 100 ms warm-up) and with it
//   still on from the sound before (the cool-down).
#include "bench_board.h"
#include "bench_thread.h"
#include "bench_thread_cpu.h"
#include "sim_device_test_client.h"

#include <audio_internal.h>
#include <core/log.h>
#include <core/thread.h>
#include <orvo_hal.h>
#include <orvo_hal_sai.h>
#include <sim_sai.h>
#include <storage_host_double.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A sine at 440 Hz, 44,100 samples a second, as a ".snd".
void write_tone(const std::string& path, double seconds) {
    std::vector<int16_t> samples(static_cast<size_t>(seconds * 44100));
    for(size_t i = 0; i < samples.size(); i++) samples[i] = (int16_t)(12000 * std::sin(2 * M_PI * 440 * i / 44100.0));
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(samples.data()), (std::streamsize)(samples.size() * 2));
}

void BM_AudioCpuPerPlaybackSecond(benchmark::State& state) {
    constexpr double kSeconds = 10.0;
    for(auto _ : state) {
        panel_test::RunningDevice device;
        std::string error;
        if(!device.start("audio_bench", error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        quilbex_test::SimProcess& sim = device.sim;
        panel_test::Stream& control = device.control;
        write_tone(sim.device_dir() + "/card/ext/bench_tone.snd", kSeconds);
        std::this_thread::sleep_for(3s); // the start-up's last work dies down
        // The same device idle for as long as the sound lasts
        const auto idle_before = bench::sample(sim.pid());
        const auto idle_start = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
        const auto idle_after = bench::sample(sim.pid());
        const double idle_seconds = std::chrono::duration<double>(Clock::now() - idle_start).count();
        // Playing
        const auto before = bench::sample(sim.pid());
        const auto start = Clock::now();
        device.shell.send_text("audio start /ext/bench_tone.snd\r\n");
        if(!panel_test::answer_becomes(control, "audio", "sounds=1 ", 30s)) {
            state.SkipWithError("the sound was not written");
            return;
        }
        const auto after = bench::sample(sim.pid());
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        sim.stop();

        const auto playing = bench::used_by_name(before, after);
        const auto idle = bench::used_by_name(idle_before, idle_after);
        auto ms_per_s = [&](const std::map<std::string, uint64_t>& used, const char* name) {
            const auto it = used.find(name);
            return it == used.end() ? 0.0 : static_cast<double>(it->second) / 1e6 / kSeconds;
        };
        auto total = [](const std::map<std::string, uint64_t>& used) {
            uint64_t sum = 0;
            for(const auto& [name, ns] : used) sum += ns;
            return static_cast<double>(sum) / 1e6;
        };
        state.counters["AudioSrv_ms_per_s"] = ms_per_s(playing, "AudioSrv");
        state.counters["StorageSrv_ms_per_s"] = ms_per_s(playing, "StorageSrv");
        state.counters["SimSaiClock_ms_per_s"] = ms_per_s(playing, "SimSaiClock");
        state.counters["process_above_idle_ms_per_s"] = total(playing) / seconds - total(idle) / idle_seconds;
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_AudioCpuPerPlaybackSecond)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

// The service in this process, started once.
Audio* service() {
    static Audio* audio = [] {
        static const std::string dir = bench::start_board("audio_bench");
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        });
        orvo_log_set_level(OrvoLogLevelError);
        orvo_hal_init_early();
        orvo_hal_interrupt_install_vectors();
        orvo_hal_clock_init();
        orvo_hal_sai_init();
        storage_host_double_start(dir + "/card");
        write_tone(storage_host_double_host_path("/ext/tone.snd"), 0.5);
        sim_sai_set_realtime(true);
        static std::atomic<Audio*> made{nullptr};
        OrvoThread* thread = orvo_thread_alloc_ex(
            "AudioSrv", 64 * 1024,
            [](void*) -> int32_t {
                Audio* a = audio_alloc();
                made = a;
                for(;;) orvo_event_loop_run(a->event_loop);
            },
            nullptr);
        orvo_thread_set_appid(thread, "audio");
        orvo_thread_start(thread);
        while(!made) std::this_thread::sleep_for(1ms);
        return made.load();
    }();
    return audio;
}

// Plays the tone and waits until it has ended; the time to its first heard sample.
double play_and_time_first_sample(Audio* audio) {
    sim_sai_clear_played();
    const auto start = Clock::now();
    bool answered = false;
    bench::run_in_thread([&] { answered = audio_play_file(audio, "/ext/tone.snd"); }, "BenchPlay");
    while(answered && sim_sai_played().empty() && Clock::now() - start < 5s) std::this_thread::sleep_for(100us);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Wait until it has played out (the interface stops)
    while(sim_sai_is_playing() || sim_sai_played().size() < 22050) std::this_thread::sleep_for(1ms);
    return seconds;
}

void BM_AudioStartToFirstSample(benchmark::State& state) {
    const bool amplifier_on = state.range(0) != 0;
    Audio* audio = service();
    for(auto _ : state) {
        if(amplifier_on) {
            play_and_time_first_sample(audio); // leaves the amplifier in its cool-down
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(AUDIO_COOLDOWN_MS + 200)); // cooled down
        }
        state.SetIterationTime(play_and_time_first_sample(audio));
    }
    state.SetLabel(amplifier_on ? "amplifier on (cool-down)" : "amplifier off");
}
BENCHMARK(BM_AudioStartToFirstSample)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
