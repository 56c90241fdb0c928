// Frame hand-over to the display services: the time the GUI thread spends in front_display_draw
// (until the front service has copied the frame) and in back_display_draw (packing to 4 bits and
// raising the service's event), with both services running on the board model in real time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <core/log.h>
#include <core/record.h>
#include <core/sim_kernel.h>
#include <core/thread.h>

#include "back_display.h"
#include "bench_board.h"
#include "bench_thread.h"
#include "front_display.h"
#include "orvo_hal.h"
#include "orvo_hal_clock.h"
#include "orvo_hal_interrupt.h"
#include "power_test_record.h"
#include "sim_board.h"
#include "sim_chips.h"

namespace {

constexpr int kBatch = 256;

struct Env {
    std::string dir;
    FrontDisplaySrv* front = nullptr;
    BackDisplaySrv* back = nullptr;
};

void run_in_thread(std::function<void()> body) {
    bench::run_in_thread(std::move(body), "Gui");
}

Env& env() {
    static Env* e = [] {
        auto* e = new Env();
        e->dir = bench::start_board("display_bench");
        orvo_hal_init_early();
        orvo_hal_clock_init(); // 160 MHz
        sim_chips_attach_board(false);
        power_test_record_create();
        orvo_thread_start(orvo_thread_alloc_service("BackDisplaySrv", 4096, back_display_srv, nullptr));
        orvo_thread_start(orvo_thread_alloc_service("FrontDisplaySrv", 4096, front_display_srv, nullptr));
        run_in_thread([e] {
            e->back = static_cast<BackDisplaySrv*>(orvo_record_open(RECORD_BACK_DISPLAY));
            e->front = static_cast<FrontDisplaySrv*>(orvo_record_open(RECORD_FRONT_DISPLAY));
        });
        return e;
    }();
    return *e;
}

// Batches of draws in one thread; the iteration time is the time per frame (the median over the
// repetitions is the figure to quote).
void run_batches(benchmark::State& state, const std::function<void(int)>& draw) {
    for(auto _ : state) {
        double us = 0;
        run_in_thread([&] {
            const auto t0 = std::chrono::steady_clock::now();
            for(int i = 0; i < kBatch; i++) draw(i);
            us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        });
        state.SetIterationTime(us / 1e6 / kBatch);
    }
}

void BM_FrontDisplayHandOver(benchmark::State& state) {
    Env& e = env();
    std::vector<uint8_t> frames[2] = {std::vector<uint8_t>(FRONT_DISPLAY_FRAME_SIZE, 0x40),
                                      std::vector<uint8_t>(FRONT_DISPLAY_FRAME_SIZE, 0xC0)};
    run_batches(state, [&](int i) { front_display_draw(e.front, frames[i & 1].data()); });
}
BENCHMARK(BM_FrontDisplayHandOver)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_BackDisplayHandOver(benchmark::State& state) {
    Env& e = env();
    std::vector<uint8_t> frames[2] = {std::vector<uint8_t>(BACK_DISPLAY_FRAME_SIZE, 0x40),
                                      std::vector<uint8_t>(BACK_DISPLAY_FRAME_SIZE, 0xC0)};
    run_batches(state, [&](int i) { back_display_draw(e.back, frames[i & 1].data()); });
}
BENCHMARK(BM_BackDisplayHandOver)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
