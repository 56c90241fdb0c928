// Test fixture of the widget base and the GUI's layers: both displays made as the GUI makes them
// (front 72 x 16 RGB888, back 160 x 80 L8, user data = display id, GUI flush callbacks and the
// object-created hook), a test clock for the library, and the layer roots. Private to tests.
#pragma once

#include "gui_internal.h"
#include "widget.h"

#include <core/check.h>
#include <core/log_test_support.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace gui_test {

inline void crash_to_stderr(const char* data, size_t size);

inline uint32_t g_now = 0;
inline uint32_t now_cb() {
    return g_now;
}

/** Frames handed over, per display. */
struct Sink {
    int frames = 0;
    const uint8_t* last = nullptr;
};
inline Sink g_sinks[GuiDisplayIdMax];

inline void sink_front(void* driver, const uint8_t* frame) {
    (void)driver;
    g_sinks[GuiDisplayIdFront].frames++;
    g_sinks[GuiDisplayIdFront].last = frame;
}
inline void sink_back(void* driver, const uint8_t* frame) {
    (void)driver;
    g_sinks[GuiDisplayIdBack].frames++;
    g_sinks[GuiDisplayIdBack].last = frame;
}

class GuiFixture : public ::testing::Test {
protected:
    void SetUp() override {
        orvo_test::runtime_init();
        orvo_crash_set_output(crash_to_stderr);
        lv_init();
        lv_tick_set_cb(now_cb);
        g_now = 1000;
        g_sinks[0] = g_sinks[1] = Sink{};
        std::memset(&gui_, 0, sizeof(gui_));
        make_display(GuiDisplayIdFront, 72, 16, LV_COLOR_FORMAT_RGB888, sink_front);
        make_display(GuiDisplayIdBack, 160, 80, LV_COLOR_FORMAT_L8, sink_back);
        gui_layers_init(&gui_);
    }

    void TearDown() override {
        for(auto& layer : gui_.layers) {
            while(layer.input_list.head) gui_layer_remove_input_callback(&layer, layer.input_list.head->callback);
        }
        lv_deinit();
    }

    Widget* root(GuiLayerId layer, GuiDisplayId display) {
        return gui_layer_get_root_widget(gui_get_layer(&gui_, layer), display);
    }

    lv_display_t* display(GuiDisplayId id) {
        return gui_.displays[id].lv_display;
    }

    /** Moves the library clock on in steps, running its timers (refresh and animations). */
    void run_for(uint32_t ms, uint32_t step = 4) {
        for(uint32_t t = 0; t < ms; t += step) {
            g_now += step;
            lv_timer_handler();
        }
    }

    void render() {
        lv_refr_now(nullptr);
    }

    uint8_t lum(int32_t x, int32_t y) {
        return gui_.displays[GuiDisplayIdBack].draw_buffer[size_t(y) * 160 + size_t(x)];
    }

    uint32_t rgb(int32_t x, int32_t y) {
        const uint8_t* p = gui_.displays[GuiDisplayIdFront].draw_buffer + (size_t(y) * 72 + size_t(x)) * 3;
        return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
    }

    Gui gui_;
    std::vector<uint8_t> buffers_[GuiDisplayIdMax];

private:
    void make_display(GuiDisplayId id, int32_t w, int32_t h, lv_color_format_t cf, GuiFrameSink sink) {
        buffers_[id].assign(size_t(w) * size_t(h) * lv_color_format_get_size(cf), 0);
        gui_display_init(&gui_, id, w, h, cf, buffers_[id].data(), buffers_[id].size(), sink);
        lv_obj_t* screen = lv_display_get_screen_active(gui_.displays[id].lv_display);
        lv_obj_set_style_bg_color(screen, lv_color_black(), 0);
        lv_obj_set_style_bg_opa(screen, LV_OPA_COVER, 0);
    }
};

inline void crash_to_stderr(const char* data, size_t size) {
    ssize_t written = ::write(2, data, size);
    (void)written;
}

inline InputEvent key(InputKey k, InputType t = InputTypeShort) {
    InputEvent e{};
    e.key = k;
    e.type = t;
    return e;
}

} // namespace gui_test
