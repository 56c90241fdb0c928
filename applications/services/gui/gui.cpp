// GUI service start: the library, both displays with their themes and hand-over to the display
// services, the layer roots, the input subscription, the debug overlays and the record.
#include "gui_internal.h"

#include <back_display.h>
#include <front_display.h>
#include <power.h>
#include <sysctl.h>

#include <fs/lv_fs.h>
#include <themes/lv_theme_back.h>
#include <themes/lv_theme_front.h>

#include <core/check.h>
#include <core/kernel.h>
#include <core/memmgr.h>
#include <core/record.h>
#include <core/thread.h>

namespace {

void draw_front(void* driver, const uint8_t* frame) {
    front_display_draw(static_cast<FrontDisplaySrv*>(driver), frame);
}

void draw_back(void* driver, const uint8_t* frame) {
    back_display_draw(static_cast<BackDisplaySrv*>(driver), frame);
}

GuiFrameSink g_sinks[GuiDisplayIdMax] = {draw_front, draw_back};

void gui_tick_callback(void* context) {
    (void)context;
    lv_timer_periodic_handler();
}

uint32_t library_tick(void) {
    return orvo_get_tick();
}

void library_delay(uint32_t ms) {
    orvo_delay_ms(ms);
}

void display_setup(Gui* gui, GuiDisplayId id) {
    GuiDisplay* display = &gui->displays[id];
    const bool front = id == GuiDisplayIdFront;
    const int32_t width = front ? 72 : static_cast<int32_t>(back_display_get_width());
    const int32_t height = front ? 16 : static_cast<int32_t>(back_display_get_height());
    const lv_color_format_t format = front ? LV_COLOR_FORMAT_RGB888 : LV_COLOR_FORMAT_L8;
    const size_t size = front ? gui_display_get_parameters(id)->buffer_size : static_cast<size_t>(width * height);

    // Buffer and library display first, then the display service record, then the rest.
    gui_display_init(gui, id, width, height, format, static_cast<uint8_t*>(orvo_malloc(size)), size, g_sinks[id]);
    display->driver = orvo_record_open(front ? RECORD_FRONT_DISPLAY : RECORD_BACK_DISPLAY);
    lv_display_t* lv_display = display->lv_display;
    lv_display_set_theme(lv_display, front ? lv_theme_front_alloc(lv_display) : lv_theme_back_alloc(lv_display));
}

} // namespace

extern "C" {

void gui_set_frame_sinks(GuiFrameSink front, GuiFrameSink back) {
    g_sinks[GuiDisplayIdFront] = front ? front : draw_front;
    g_sinks[GuiDisplayIdBack] = back ? back : draw_back;
}

Gui* gui_alloc(void) {
    auto* gui = static_cast<Gui*>(orvo_malloc(sizeof(Gui))); // zero-filled
    gui->power = static_cast<Power*>(orvo_record_open(RECORD_POWER));

    gui->event_loop = orvo_event_loop_alloc();
    gui->input_queue = orvo_message_queue_alloc(GUI_INPUT_QUEUE_SIZE, sizeof(InputEvent));
    orvo_event_loop_subscribe_message_queue(gui->event_loop, gui->input_queue, OrvoEventLoopEventIn,
                                            gui_input_queue_callback, gui);
    orvo_event_loop_tick_set(gui->event_loop, GUI_TICK_PERIOD_MS, gui_tick_callback, gui);

    lv_init();
    lv_storage_driver_init();
    lv_tick_set_cb(library_tick);
    lv_delay_set_cb(library_delay);
    lv_log_register_print_cb(gui_log_callback);

    // Nobody else can reach the library before the record is published, but the font loads of the
    // themes may run library code: the lock keeps the rule simple.
    lv_lock();
    display_setup(gui, GuiDisplayIdFront);
    display_setup(gui, GuiDisplayIdBack);
    gui_layers_init(gui);
    lv_unlock();

    gui->input_pubsub = static_cast<OrvoPubSub*>(orvo_record_open(RECORD_INPUT_EVENTS));
    orvo_pubsub_subscribe(gui->input_pubsub, gui_input_pubsub_callback, gui);

    lv_lock();
    gui_debug_overlays_apply(gui, sysctl_get_ui_debug_mode());
    lv_unlock();

    orvo_thread_set_current_priority(OrvoThreadPriorityHigh);
    orvo_record_create(RECORD_GUI, gui);
    return gui;
}

int32_t gui_srv(void* context) {
    (void)context;
    Gui* gui = gui_alloc();
    orvo_event_loop_run(gui->event_loop);
    return 0;
}

} // extern "C"
