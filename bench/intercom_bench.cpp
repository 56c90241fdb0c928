// Co-processor link on the board model with the in-process co-processor stand-in: the frame check
// over a full frame, a 6-byte status-lights command and a 3000-byte payload through intercom_tx,
// and an input message from the co-processor to the channel's receive callback.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <core/log.h>
#include <core/record.h>
#include <core/sim_kernel.h>
#include <core/state.h>
#include <core/thread.h>

#include "bench_board.h"
#include "bench_thread.h"
#include "intercom_internal.h"
#include "orvo_hal.h"
#include "sim_board.h"
#include "sim_coprocessor.h"

namespace {

struct Env {
    Intercom* intercom = nullptr;
    IntercomChannel* lights = nullptr;
    std::mutex lock;
    std::condition_variable arrived;
    uint64_t inputs = 0;
};

void on_input(const void*, size_t, void* context) {
    auto* e = static_cast<Env*>(context);
    {
        std::lock_guard<std::mutex> g(e->lock);
        e->inputs++;
    }
    e->arrived.notify_all();
}

Env& env() {
    static Env* e = [] {
        auto* e = new Env();
        bench::start_board("intercom_bench");
        sim_flash_set_option_word(0x0FEFF8AAu);
        orvo_hal_init_early();
        orvo_hal_init();
        sim_coprocessor_attach_board();
        OrvoThread* service = orvo_thread_alloc_service("IntercomSrv", 2048, intercom_srv, nullptr);
        orvo_thread_start(service);
        e->intercom = static_cast<Intercom*>(orvo_record_open(RECORD_INTERCOM));
        bench::run_in_thread([e] {
            e->lights = intercom_channel_open(e->intercom, IntercomChannelIdStatusLights, nullptr, nullptr);
            intercom_channel_open(e->intercom, IntercomChannelIdInput, on_input, e);
        });
        while(!sim_coprocessor_host_channel_ready(IntercomChannelIdInput))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return e;
    }();
    return *e;
}

void BM_FrameCheckFullFrame(benchmark::State& state) {
    IntercomFrame frame;
    std::memset(&frame, 0x5A, sizeof(frame));
    frame.data_size = INTERCOM_FRAME_DATA_MAX;
    for(auto _ : state) benchmark::DoNotOptimize(intercom_frame_get_checksum(&frame));
    state.SetBytesProcessed((int64_t)state.iterations() * (INTERCOM_FRAME_DATA_MAX + 3));
}
BENCHMARK(BM_FrameCheckFullFrame);

// One intercom_tx per iteration, in a firmware thread; the previous frame's transmission must be
// done before the next is framed, so this is the time per frame on the link.
void send_bench(benchmark::State& state, size_t size) {
    Env& e = env();
    std::vector<uint8_t> payload(size, 0x42);
    payload[0] = 1; // a SetBrightness command when it is 6 bytes
    payload[1] = 50;
    bench::run_in_thread([&] {
        for(auto _ : state) {
            if(intercom_tx(e.lights, payload.data(), payload.size(), 5000) != size) state.SkipWithError("send failed");
        }
    });
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)size);
}

void BM_SendStatusLightsCommand(benchmark::State& state) {
    send_bench(state, 6);
}
BENCHMARK(BM_SendStatusLightsCommand)->UseRealTime();

void BM_Send3000Bytes(benchmark::State& state) {
    send_bench(state, 3000);
}
BENCHMARK(BM_Send3000Bytes)->UseRealTime();

// From the co-processor's injection to the device's receive callback.
void BM_InputToCallback(benchmark::State& state) {
    Env& e = env();
    for(auto _ : state) {
        uint64_t before;
        {
            std::lock_guard<std::mutex> g(e.lock);
            before = e.inputs;
        }
        if(!sim_coprocessor_inject_button(0, 0)) {
            state.SkipWithError("inject failed");
            break;
        }
        std::unique_lock<std::mutex> g(e.lock);
        if(!e.arrived.wait_for(g, std::chrono::seconds(5), [&] { return e.inputs > before; })) {
            state.SkipWithError("no input");
            break;
        }
    }
}
BENCHMARK(BM_InputToCallback)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
