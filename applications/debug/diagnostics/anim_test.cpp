// "AnimTest": the tracks and a train moved with the encoder in tenths of a pixel.
#include "diagnostics.h"

#include <anim_player.h>
#include <gui.h>

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>
#include <core/semaphore.h>
#include <core/thread.h>

// Shows two animation players on the front display, a still track and a train whose offset follows
// the encoder. Input events change the position on the GUI thread while the application thread
// blocks on a semaphore; Back or the exit signal releases it. Both callbacks work on an AnimTest
// on the application's stack, so they have to be detached before the function returns.
#define TAG "AnimTest"

namespace {

struct AnimTest {
    AnimPlayer* tracks;
    AnimPlayer* train;
    OrvoSemaphore* exit;
    int velocity;
    // Kept as an integer so that repeated steps add no rounding error; place_train divides only
    // for display, so -1899 becomes -189.9 pixels.
    int train_pos_10ths;
};

void place_train(AnimTest* test) {
    anim_player_set_offset(test->train, float(test->train_pos_10ths) / 10.0f, 0.0f);
}

// GUI thread: the only thread that touches the position while the application waits on `exit`.
bool input_callback(const InputEvent* event, void* context) {
    auto* test = static_cast<AnimTest*>(context);
    if(event->type != InputTypeShort) return false;
    switch(event->key) {
    case InputKeyUp:
        test->train_pos_10ths += test->velocity;
        break;
    case InputKeyDown:
        test->train_pos_10ths -= test->velocity;
        break;
    case InputKeyOk:
        // Ok toggles the step between 0.1 pixel (1) and 1 pixel (10).
        test->velocity = test->velocity == 1 ? 10 : 1;
        break;
    case InputKeyBack:
        orvo_semaphore_release(test->exit);
        break;
    default:
        return false;
    }
    place_train(test);
    ORVO_LOG_I(TAG, "Train at %d/10, step %d", test->train_pos_10ths, test->velocity);
    return true;
}

// The loader's stop ends the test like Back.
bool signal_callback(uint32_t signal, void*, void* context) {
    if(signal != OrvoSignalExit) return false;
    orvo_semaphore_release(static_cast<AnimTest*>(context)->exit);
    return true;
}

} // namespace

extern "C" int32_t anim_test_app(void*) {
    auto* gui = static_cast<Gui*>(orvo_record_open(RECORD_GUI));
    GuiLayer* main = gui_get_layer(gui, GuiLayerIdMain);
    Widget* root = gui_layer_get_root_widget(main, GuiDisplayIdFront);
    // The semaphore starts empty so that the acquire below blocks. The step is 1 and the train
    // starts at -190.0 pixels.
    AnimTest test{nullptr, nullptr, orvo_semaphore_alloc(1, 0), 1, -1900};
    gui_lock(gui);
    test.tracks = anim_player_alloc(root);
    test.train = anim_player_alloc(root);
    anim_player_set_source(test.tracks, ANIM_TEST_TRACKS);
    widget_set_max_size(anim_player_get_base(test.train), 72, 15);
    anim_player_set_source_ex(test.train, ANIM_TEST_TRAIN, AnimPlayerOptionIntermediateInternalBuffer);
    place_train(&test);
    gui_layer_add_input_callback(main, input_callback, &test);
    gui_unlock(gui);
    OrvoThread* thread = orvo_thread_get_current();
    orvo_thread_set_signal_callback(thread, signal_callback, &test);
    ORVO_LOG_I(TAG, "Started");

    orvo_check(orvo_semaphore_acquire(test.exit, OrvoWaitForever) == OrvoStatusOk);

    // Detached first, since the callback releases a semaphore that is freed below.
    orvo_thread_set_signal_callback(thread, nullptr, nullptr);
    gui_lock(gui);
    gui_layer_remove_input_callback(main, input_callback);
    // The input callback moves this player, so it is removed before the player is freed.
    anim_player_free(test.train);
    anim_player_free(test.tracks);
    gui_unlock(gui);
    orvo_semaphore_free(test.exit);
    orvo_record_close(RECORD_GUI);
    return 0;
}
