// What the two display tests share: their event loop with a one-byte event queue, the 16 ms redraw
// timer, the "gui" record and the key hook on the Main layer.
#pragma once

#include <gui.h>

#include <core/event_loop.h>
#include <core/message_queue.h>

#include <stdint.h>

namespace display_tests {

/** The first members of both test objects, in their order. */
struct TestLoop {
    OrvoEventLoop* event_loop;
    OrvoMessageQueue* event_queue;
    OrvoEventLoopTimer* timer;
    Gui* gui;
};

struct TestCallbacks {
    void (*queue)(OrvoEventLoopObject*, void*);
    void (*timer)(void*);
    GuiInputCallback input;
};

/** Creates the loop, the queue (16 events of one byte) and the timer, opens "gui" and adds the key
 * hook; `context` is what the callbacks get. The GUI lock is held on return: the caller builds its
 * widgets, then unlocks. */
void test_loop_init_locked(TestLoop* loop, const TestCallbacks& callbacks, void* context);

/** Starts the 16 ms timer and runs the loop until it is stopped. */
void test_loop_run(TestLoop* loop, const char* tag);

/** Removes the key hook; the GUI lock is held on return so that the caller frees its widgets, then
 * calls test_loop_deinit_unlocked. */
void test_loop_stop_locked(TestLoop* loop, GuiInputCallback input);
/** Unlocks, closes "gui", frees the queue, the timer and the loop. */
void test_loop_deinit_unlocked(TestLoop* loop);

/** GUI thread: puts one event, waiting at most 10 ms (the application thread may be waiting for the
 * GUI lock this thread holds); a full queue drops the key with a log line. */
void test_loop_put(TestLoop* loop, uint8_t event, const char* tag);

} // namespace display_tests
