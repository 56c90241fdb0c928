// "Dummy": a text on both displays; Start plays the test sound, Back ends it when started without
// a text.
#include "diagnostics.h"

#include <audio.h>
#include <gui.h>
#include <label.h>

#include <core/check.h>
#include <core/event_loop.h>
#include <core/memmgr.h>
#include <core/record.h>

namespace {

// Puts one label on each display and then waits in an event loop for two flags, which the input
// callback sets from the GUI thread. The loop's own callback acts on them, so stopping and playing
// the sound happen in the application's loop and not in the input handler. The Dummy object is
// shared by both callbacks and is freed last.
constexpr uint32_t kFlagBack = 1;
constexpr uint32_t kFlagStart = 2;

struct Dummy {
    OrvoEventLoop* event_loop;
    Audio* audio;
    Gui* gui;
    Label* labels[GuiDisplayIdMax];
    bool exit_on_back;
};

// GUI thread: only sets flags on the loop.
bool input_callback(const InputEvent* event, void* context) {
    auto* dummy = static_cast<Dummy*>(context);
    if(event->type != InputTypeShort) return false;
    // Back is consumed even when a text was passed in; custom_event_callback then leaves the loop
    // running.
    if(event->key == InputKeyBack) {
        orvo_event_loop_set_custom_event(dummy->event_loop, kFlagBack);
        return true;
    }
    if(event->key == InputKeyStart) {
        orvo_event_loop_set_custom_event(dummy->event_loop, kFlagStart);
        return true;
    }
    return false;
}

// The flags are separate bits tested independently, so one call carrying 3 (Back and Start)
// handles both.
void custom_event_callback(uint32_t events, void* context) {
    auto* dummy = static_cast<Dummy*>(context);
    if((events & kFlagBack) && dummy->exit_on_back) orvo_event_loop_stop(dummy->event_loop);
    if(events & kFlagStart) audio_play_file(dummy->audio, DUMMY_TEST_SOUND);
}

} // namespace

extern "C" int32_t dummy_app(void* arg) {
    auto* dummy = static_cast<Dummy*>(orvo_malloc(sizeof(Dummy)));
    dummy->event_loop = orvo_event_loop_alloc();
    dummy->audio = static_cast<Audio*>(orvo_record_open(RECORD_AUDIO));
    dummy->gui = static_cast<Gui*>(orvo_record_open(RECORD_GUI));
    orvo_event_loop_set_custom_event_callback(dummy->event_loop, custom_event_callback, dummy);
    const char* text = arg ? static_cast<const char*>(arg) : DUMMY_DEFAULT_TEXT;
    gui_lock(dummy->gui);
    GuiLayer* main = gui_get_layer(dummy->gui, GuiLayerIdMain);
    gui_layer_add_input_callback(main, input_callback, dummy);
    for(uint32_t d = 0; d < GuiDisplayIdMax; d++) {
        dummy->labels[d] = label_alloc(gui_layer_get_root_widget(main, GuiDisplayId(d)));
        label_set_text(dummy->labels[d], text);
        widget_set_size_content(label_get_base(dummy->labels[d]));
        widget_set_align(label_get_base(dummy->labels[d]), AlignCenter);
    }
    gui_unlock(dummy->gui);
    // Set before the loop runs, because custom_event_callback reads it from there.
    dummy->exit_on_back = arg == nullptr;

    orvo_event_loop_run(dummy->event_loop);

    gui_lock(dummy->gui);
    // The callback sets flags on the event loop, so it is removed before the loop and the Dummy
    // are freed.
    gui_layer_remove_input_callback(main, input_callback);
    for(Label* label : dummy->labels) label_free(label);
    gui_unlock(dummy->gui);
    orvo_record_close(RECORD_GUI);
    orvo_record_close(RECORD_AUDIO);
    orvo_event_loop_free(dummy->event_loop);
    orvo_free(dummy);
    return 0;
}
