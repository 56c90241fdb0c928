// Animations: decode time per frame of the bundled 72 x 16 (title-card wave) and 160 x 80 (gallery
// ripple) animations through the reader, from the card through the storage service; and the
// player's share of the GUI thread's 8 ms tick while one of them plays on its display (the tick
// with the player running against the same tick with it paused, over the same scene).
#include <benchmark/benchmark.h>

#include <anim_file.h>
#include <anim_player.h>
#include <font_registry/font_registry.h>
#include <gui_internal.h>
#include <widget.h>

#include "addons_test_support.h"

#include <chrono>
#include <vector>

namespace {

constexpr const char* kWave = "/ext/apps_assets/shared/animations/wave_invitation_72x16.anim";
constexpr const char* kRipple = "/ext/apps_assets/widget_gallery/animations/ripple_160x80.anim";

Storage* storage() {
    return addons_test::Card::get().storage();
}

void BM_DecodeFrame(benchmark::State& state, const char* path) {
    AnimFile* anim = anim_file_alloc(storage(), path, AnimFileOptionNone);
    if(!anim) {
        state.SkipWithError("animation missing");
        return;
    }
    const AnimFileInfo info = anim_file_info(anim);
    std::vector<uint8_t> out(info.width * info.height * 4);
    anim_file_set_out_buf(anim, info.width, info.height, out.data());
    anim_file_set_section(anim, AnimFilePlayFlagLoop, ANIM_FILE_DEFAULT_SECTION);
    for(auto _ : state) {
        AnimFileFrameInfo frame = anim_file_frame(anim);
        benchmark::DoNotOptimize(frame);
        if(frame.flags & AnimFileFrameFlagError) state.SkipWithError("decode error");
    }
    state.counters["frames"] = double(info.frames);
    anim_file_free(anim);
}
BENCHMARK_CAPTURE(BM_DecodeFrame, wave_72x16, kWave)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DecodeFrame, ripple_160x80, kRipple)->Unit(benchmark::kMicrosecond);

uint32_t g_ms = 0;
uint32_t tick() {
    return g_ms;
}
void sink(void*, const uint8_t*) {}

/** Both displays as the GUI makes them, with one player on the given display. */
struct Scene {
    Gui gui{};
    std::vector<uint8_t> buffers[GuiDisplayIdMax];
    AnimPlayer* player = nullptr;

    Scene(GuiDisplayId id, const char* path) {
        storage();
        lv_init();
        lv_tick_set_cb(tick);
        lv_storage_driver_init();
        make(GuiDisplayIdFront, 72, 16, LV_COLOR_FORMAT_RGB888);
        make(GuiDisplayIdBack, 160, 80, LV_COLOR_FORMAT_L8);
        gui_layers_init(&gui);
        player = anim_player_alloc(gui_layer_get_root_widget(&gui.layers[GuiLayerIdMain], id));
        anim_player_set_source(player, path);
    }
    ~Scene() {
        lv_deinit();
    }
    void make(GuiDisplayId id, int32_t w, int32_t h, lv_color_format_t cf) {
        buffers[id].assign(size_t(w) * size_t(h) * lv_color_format_get_size(cf), 0);
        gui_display_init(&gui, id, w, h, cf, buffers[id].data(), buffers[id].size(), sink);
    }
};

void BM_GuiTickWithPlayer(benchmark::State& state, GuiDisplayId id, const char* path) {
    const bool playing = state.range(0) != 0;
    Scene scene(id, path);
    if(!playing) anim_player_pause(scene.player);
    const auto start = std::chrono::steady_clock::now();
    for(auto _ : state) {
        g_ms += 8;
        lv_timer_handler();
    }
    const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    // Wall time of the tick (frame decode, canvas redraw and frame hand-over included) over the
    // tick period, in percent.
    state.counters["share_pct"] = us / double(state.iterations()) / 8000.0 * 100.0;
}
BENCHMARK_CAPTURE(BM_GuiTickWithPlayer, front_wave, GuiDisplayIdFront, kWave)
    ->ArgName("playing")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_GuiTickWithPlayer, back_ripple, GuiDisplayIdBack, kRipple)
    ->ArgName("playing")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
