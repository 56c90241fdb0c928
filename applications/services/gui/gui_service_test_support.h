// Test support: the GUI service started once per test process as the firmware starts it, over a
// card with the asset bundle (the themes' fonts), the font registry, the power record, stand-in
// display records (frames go to counting sinks) and an input channel the test publishes on.
// Private to tests.
#pragma once

#include "gui_internal.h"
#include "widget.h"

#include "addons_test_support.h"

#include <eventually.h>

#include <applications.h>
#include <font_registry/font_registry.h>
#include <sysctl.h>

#include <core/pubsub.h>
#include <core/record.h>
#include <core/thread.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace gui_service_test {

inline std::atomic<int> g_frames[GuiDisplayIdMax];
inline std::atomic<const uint8_t*> g_last[GuiDisplayIdMax];
inline std::atomic<OrvoThreadId> g_sink_thread{nullptr};
inline std::atomic<int> g_sink_priority{0};

inline void sink_front(void*, const uint8_t* frame) {
    g_last[GuiDisplayIdFront] = frame;
    g_frames[GuiDisplayIdFront]++;
    g_sink_thread = orvo_thread_get_current_id();
    g_sink_priority = orvo_thread_get_current_priority();
}
inline void sink_back(void*, const uint8_t* frame) {
    g_last[GuiDisplayIdBack] = frame;
    g_frames[GuiDisplayIdBack]++;
}

struct DisplayStandIn {
    int unused;
};
inline DisplayStandIn g_front_display, g_back_display;
inline OrvoPubSub* g_input_events = nullptr;
inline OrvoThread* g_gui_thread = nullptr;

/** Polls (host time, bounded) until done() holds. */
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return quilbex_test::eventually(done, timeout);
}

/** Starts the service (once per process) with this ui debug mode and returns the "gui" record's
 * object (the record is not held). */
inline Gui* start_gui(int ui_debug_mode) {
    static std::once_flag once;
    std::call_once(once, [ui_debug_mode] {
        addons_test::Card::get(); // storage with the asset bundle, power record, storage driver
        font_registry_startup();
        sysctl_set_ui_debug_mode(ui_debug_mode);
        orvo_record_create("front_display", &g_front_display);
        orvo_record_create("back_display", &g_back_display);
        g_input_events = orvo_pubsub_alloc();
        orvo_record_create(RECORD_INPUT_EVENTS, g_input_events);
        gui_set_frame_sinks(sink_front, sink_back);
        g_gui_thread = orvo_thread_alloc_service("Gui", 8192, gui_srv, nullptr);
        orvo_thread_start(g_gui_thread);
        orvo_record_open(RECORD_GUI);
        orvo_record_close(RECORD_GUI);
        // The GUI thread never ends: at the process's exit it is held at the GUI lock, so it does
        // not run library timers while the library's own data is being destroyed.
        std::atexit([] { lv_lock(); });
    });
    Gui* gui = static_cast<Gui*>(orvo_record_open(RECORD_GUI));
    orvo_record_close(RECORD_GUI);
    return gui;
}

/** Publishes key events on the input channel from a firmware thread, as the input service does. */
inline void publish_keys(std::initializer_list<InputEvent> events) {
    std::vector<InputEvent> list(events);
    orvo_test::TestThread publisher("InputSrv", [&list] {
        for(const InputEvent& event : list) orvo_pubsub_publish(g_input_events, &event);
    });
    publisher.start();
    publisher.wait_done();
}

inline InputEvent short_press(InputKey key, uint32_t sequence = 0) {
    InputEvent event{};
    event.key = key;
    event.type = InputTypeShort;
    event.sequence_number = sequence;
    return event;
}

/** Front pixel (x, y) of the current frame as 0xRRGGBB, read under the GUI lock. */
inline uint32_t front_pixel(Gui* gui, int x, int y) {
    gui_lock(gui);
    const uint8_t* p = gui_display_get_frame_buffer(gui, GuiDisplayIdFront) + (y * 72 + x) * 3;
    const uint32_t rgb = (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
    gui_unlock(gui);
    return rgb;
}

/** Back pixel (x, y) of the current frame (8-bit grey), read under the GUI lock. */
inline uint8_t back_pixel(Gui* gui, int x, int y) {
    gui_lock(gui);
    const uint8_t grey = gui_display_get_frame_buffer(gui, GuiDisplayIdBack)[y * 160 + x];
    gui_unlock(gui);
    return grey;
}

} // namespace gui_service_test

// The system switches link the command set, whose table the firmware's build generates: none in
// these tests. (Include this header in one source file of a test binary.)
extern "C" {
const TandrelInternalCliCommand TANDREL_CLI_COMMANDS[1] = {{nullptr, "", 0, 0}};
const size_t TANDREL_CLI_COMMANDS_COUNT = 0;
}
