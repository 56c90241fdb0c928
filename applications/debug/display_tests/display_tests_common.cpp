// The display tests' shared loop.
#include "display_tests_internal.h"

#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>

namespace display_tests {

// Sets up and tears down the event loop both display tests run on, in the order init, run, stop,
// deinit. The GUI lock crosses function borders twice: init takes it and leaves the unlock to its
// caller, stop takes it and deinit releases it. Bytes put by the GUI thread wake the loop, which
// runs the queue callback on the application thread.
void test_loop_init_locked(TestLoop* loop, const TestCallbacks& callbacks, void* context) {
    loop->event_loop = orvo_event_loop_alloc();
    loop->event_queue = orvo_message_queue_alloc(16, 1);
    orvo_event_loop_subscribe_message_queue(loop->event_loop, loop->event_queue, OrvoEventLoopEventIn, callbacks.queue,
                                            context);
    loop->timer = orvo_event_loop_timer_alloc(loop->event_loop, callbacks.timer, OrvoEventLoopTimerTypePeriodic, context);
    loop->gui = static_cast<Gui*>(orvo_record_open(RECORD_GUI));
    gui_lock(loop->gui);
    gui_layer_add_input_callback(gui_get_layer(loop->gui, GuiLayerIdMain), callbacks.input, context);
}

void test_loop_run(TestLoop* loop, const char* tag) {
    orvo_event_loop_timer_start(loop->timer, orvo_ms_to_ticks(16));
    ORVO_LOG_I(tag, "Started");
    orvo_event_loop_run(loop->event_loop);
}

void test_loop_stop_locked(TestLoop* loop, GuiInputCallback input) {
    gui_lock(loop->gui);
    gui_layer_remove_input_callback(gui_get_layer(loop->gui, GuiLayerIdMain), input);
}

void test_loop_deinit_unlocked(TestLoop* loop) {
    gui_unlock(loop->gui);
    orvo_record_close(RECORD_GUI);
    // The queue leaves the loop before it is freed, and the loop goes last because the timer was
    // allocated on it.
    orvo_event_loop_unsubscribe(loop->event_loop, reinterpret_cast<OrvoEventLoopObject*>(loop->event_queue));
    orvo_message_queue_free(loop->event_queue);
    orvo_event_loop_timer_free(loop->timer);
    orvo_event_loop_free(loop->event_loop);
}

void test_loop_put(TestLoop* loop, uint8_t event, const char* tag) {
    if(orvo_message_queue_put(loop->event_queue, &event, 10) != OrvoStatusOk) ORVO_LOG_W(tag, "Key dropped");
}

} // namespace display_tests
