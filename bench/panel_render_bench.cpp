// Terminal panel: the bytes of one full redraw (both displays in half blocks, lights, help), and
// the PNG of each display as the snapshots and the control socket write them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "sim_panel_device.h"
#include "sim_panel_keys.h"
#include "sim_panel_terminal.h"

namespace {

// A busy picture: every pixel differs from its neighbour, so every cell sets its colours.
SimPanelPicture noisy(int width, int height, bool grey) {
    SimPanelPicture p = sim_panel_picture_black(width, height);
    uint32_t x = 12345;
    for(size_t i = 0; i < p.rgb.size(); i += 3) {
        x = x * 1103515245u + 12345u;
        const auto v = static_cast<uint8_t>(x >> 16);
        p.rgb[i] = v;
        p.rgb[i + 1] = grey ? v : static_cast<uint8_t>(x >> 8);
        p.rgb[i + 2] = grey ? v : static_cast<uint8_t>(x >> 24);
    }
    return p;
}

void BM_PanelFullRedraw(benchmark::State& state) {
    SimPanelView view;
    view.front = noisy(SIM_PANEL_FRONT_WIDTH, SIM_PANEL_FRONT_HEIGHT, false);
    view.back = noisy(SIM_PANEL_BACK_WIDTH, SIM_PANEL_BACK_HEIGHT, true);
    view.lights_known = true;
    size_t bytes = 0;
    for(auto _ : state) {
        const std::string out = sim_panel_compose(view, SimPanelKeys::help(), 170, 60);
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PanelFullRedraw)->Unit(benchmark::kMicrosecond);

void BM_PanelPng(benchmark::State& state) {
    const bool front = state.range(0) == 0;
    const SimPanelPicture picture = front ? noisy(SIM_PANEL_FRONT_WIDTH, SIM_PANEL_FRONT_HEIGHT, false)
                                          : noisy(SIM_PANEL_BACK_WIDTH, SIM_PANEL_BACK_HEIGHT, true);
    for(auto _ : state) {
        const std::vector<uint8_t> png = sim_panel_picture_png(picture);
        benchmark::DoNotOptimize(png.data());
    }
    state.SetLabel(front ? "front 72x16" : "back 160x80");
}
BENCHMARK(BM_PanelPng)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
