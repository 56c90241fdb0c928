// GUI tick cost with both displays refreshing: one pass of the GUI thread's 8 ms tick
// (lv_timer_periodic_handler) in which both displays redraw their whole frame and hand it over
// (front: the 3456-byte copy its service makes; back: the 4-bit packing its service does in the
// caller's thread). Reported per tick and as the share of the 8 ms tick period.
#include <benchmark/benchmark.h>

#include <back_display.h>
#include <gui_internal.h>
#include <widget.h>

#include <cstring>
#include <vector>

namespace {

uint32_t g_ms = 0;
uint32_t tick() {
    return g_ms;
}

uint8_t g_front_copy[3456];
uint8_t g_back_packed[BACK_DISPLAY_PACKED_SIZE];

void sink_front(void*, const uint8_t* frame) {
    std::memcpy(g_front_copy, frame, sizeof(g_front_copy));
}
void sink_back(void*, const uint8_t* frame) {
    back_display_pack_l8_to_l4(frame, g_back_packed, sizeof(g_back_packed));
}

struct GuiScene {
    Gui gui{};
    std::vector<uint8_t> buffers[GuiDisplayIdMax];

    GuiScene() {
        lv_init();
        lv_tick_set_cb(tick);
        make(GuiDisplayIdFront, 72, 16, LV_COLOR_FORMAT_RGB888, sink_front);
        make(GuiDisplayIdBack, 160, 80, LV_COLOR_FORMAT_L8, sink_back);
        gui_layers_init(&gui);
        // Front: a coloured panel with a clock-like label; back: a list of rows with a scrollbar.
        Widget* front = widget_alloc(gui_layer_get_root_widget(&gui.layers[GuiLayerIdMain], GuiDisplayIdFront));
        widget_set_background_color(front, Color{0x20, 0x60, 0xC0, 255});
        lv_obj_t* clock = lv_label_create(&front->base);
        lv_label_set_text(clock, "12:34");
        lv_obj_center(clock);
        Widget* list = widget_alloc(gui_layer_get_root_widget(&gui.layers[GuiLayerIdMain], GuiDisplayIdBack));
        lv_obj_set_flex_flow(&list->base, LV_FLEX_FLOW_COLUMN);
        lv_obj_set_style_width(&list->base, 1, LV_PART_SCROLLBAR);
        lv_obj_set_style_length(&list->base, 5, LV_PART_SCROLLBAR);
        lv_obj_set_style_bg_color(&list->base, lv_color_white(), LV_PART_SCROLLBAR);
        widget_set_scrollbar_enabled(list, true);
        for(int i = 0; i < 8; i++) {
            Widget* row = widget_alloc(list);
            widget_set_height(row, 16);
            widget_set_background_color(row, Color{uint8_t(i * 20), uint8_t(i * 20), uint8_t(i * 20), 255});
            lv_obj_t* label = lv_label_create(&row->base);
            lv_label_set_text(label, "Settings item");
        }
        lv_obj_t* status =
            lv_obj_create(&gui_layer_get_root_widget(&gui.layers[GuiLayerIdSystem], GuiDisplayIdBack)->base);
        lv_obj_set_size(status, 12, 80);
        lv_obj_align(status, LV_ALIGN_RIGHT_MID, 0, 0);
    }
    ~GuiScene() {
        lv_deinit();
    }

    void make(GuiDisplayId id, int32_t w, int32_t h, lv_color_format_t cf, GuiFrameSink sink) {
        buffers[id].assign(size_t(w) * size_t(h) * lv_color_format_get_size(cf), 0);
        gui_display_init(&gui, id, w, h, cf, buffers[id].data(), buffers[id].size(), sink);
    }
};

void BM_GuiTickBothDisplaysRefreshing(benchmark::State& state) {
    GuiScene scene;
    for(auto _ : state) {
        state.PauseTiming();
        for(auto& d : scene.gui.displays) lv_obj_invalidate(lv_display_get_screen_active(d.lv_display));
        g_ms += 16; // the refresh period has passed: both displays are due
        state.ResumeTiming();
        lv_timer_periodic_handler();
        benchmark::DoNotOptimize(g_back_packed[0]);
    }
    // Seconds per tick divided by the 8 ms period.
    state.counters["share_of_8ms_tick"] = benchmark::Counter(static_cast<double>(state.iterations()) * 0.008,
                                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GuiTickBothDisplaysRefreshing)->Unit(benchmark::kMicrosecond);

void BM_GuiTickNothingToRedraw(benchmark::State& state) {
    GuiScene scene;
    g_ms += 16;
    lv_timer_periodic_handler(); // first full frames
    for(auto _ : state) {
        g_ms += 8;
        lv_timer_periodic_handler();
    }
}
BENCHMARK(BM_GuiTickNothingToRedraw)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
