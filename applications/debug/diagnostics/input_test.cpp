// "Input Test": counts Ok, Start and the encoder and shows the mode switch's position; the desktop
// is pinned meanwhile, so the switch reaches the test. A long Back ends it.
#include "diagnostics.h"

#include <desktop.h>
#include <gui.h>
#include <label.h>

#include <core/check.h>
#include <core/event_loop.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/message_queue.h>
#include <core/record.h>

// Turns key events into counters shown on the back display. The input callback runs on the GUI
// thread and only queues small events; queue_callback takes them out in the application's event
// loop, changes the model, logs it and redraws the label. The model is therefore changed on the
// application thread alone and needs no lock, while the widgets are touched under the GUI lock.
#define TAG "InputTest"

namespace {

typedef enum : uint8_t {
    InputTestAppEventExit = 0,
    InputTestAppEventKeyStateChanged = 1,
} InputTestAppEventType;

struct InputTestAppEvent {
    InputTestAppEventType type;
    InputKey input_key;
};

struct InputTestAppModel {
    uint32_t ok;
    uint32_t start;
    int32_t encoder;
    // Holds the InputKey of the last switch position, or -1 while none has been seen, which is
    // shown as "--".
    int32_t switch_pos;
};

struct InputTestApp {
    OrvoEventLoop* event_loop;
    OrvoMessageQueue* event_queue;
    Gui* gui;
    Desktop* desktop;
    InputTestAppModel input_model;
    Label* front_label;
    Widget* back_window;
    Label* header_label;
    Label* content_label;
    Label* footer_label;
};

// Used at start to give the freshly allocated model its values, and again on a short Back. It also
// forgets the switch position until the switch moves again.
void reset(InputTestAppModel* model) {
    *model = {0, 0, 0, -1};
}

// Takes the GUI lock itself, so input_test_app first calls it after releasing its own.
void update(InputTestApp* app) {
    const InputTestAppModel& m = app->input_model;
    gui_lock(app->gui);
    label_set_text_fmt(app->content_label, "OK: %lu   Start: %lu\nEncoder: %ld\nSwitch: %s", (unsigned long)m.ok,
                       (unsigned long)m.start, long(m.encoder),
                       m.switch_pos < 0 ? "--" : input_get_key_name(InputKey(m.switch_pos)));
    gui_unlock(app->gui);
}

// GUI thread.
bool input_callback(const InputEvent* event, void* context) {
    auto* app = static_cast<InputTestApp*>(context);
    InputTestAppEvent out;
    // Back has two meanings: a long one queues the exit, a short one is queued like other short
    // keys and clears the counters. Remaining event types, including long presses of other keys,
    // are passed on.
    if(event->type == InputTypeLong && event->key == InputKeyBack) {
        out = {InputTestAppEventExit, event->key};
    } else if(event->type == InputTypeShort) {
        out = {InputTestAppEventKeyStateChanged, event->key};
    } else {
        return false;
    }
    // The application thread may be waiting for the GUI lock: a full queue drops the key.
    if(orvo_message_queue_put(app->event_queue, &out, 10) != OrvoStatusOk) ORVO_LOG_W(TAG, "Key dropped");
    // The key counts as handled even when it was dropped.
    return true;
}

void queue_callback(OrvoEventLoopObject*, void* context) {
    auto* app = static_cast<InputTestApp*>(context);
    InputTestAppEvent event;
    // Takes one event per call without waiting; an empty queue here would fail the check.
    orvo_check(orvo_message_queue_get(app->event_queue, &event, 0) == OrvoStatusOk);
    if(event.type == InputTestAppEventExit) {
        orvo_event_loop_stop(app->event_loop);
        return;
    }
    InputTestAppModel& m = app->input_model;
    switch(event.input_key) {
    case InputKeyUp:
        // The count is signed: one step down from 0 shows -1.
        m.encoder++;
        break;
    case InputKeyDown:
        m.encoder--;
        break;
    case InputKeyOk:
        m.ok++;
        break;
    case InputKeyStart:
        m.start++;
        break;
    case InputKeyBack:
        reset(&m);
        break;
    case InputKeyKivo:
    case InputKeyCustom:
    case InputKeyOff:
    case InputKeyApps:
    case InputKeySettings:
        // The position is stored as the key's own number, and its name is looked up when it is
        // printed.
        m.switch_pos = event.input_key;
        break;
    default:
        break;
    }
    ORVO_LOG_I(TAG, "OK %lu, Start %lu, Encoder %ld, Switch %s", (unsigned long)m.ok, (unsigned long)m.start,
               long(m.encoder), m.switch_pos < 0 ? "--" : input_get_key_name(InputKey(m.switch_pos)));
    update(app);
}

// Makes a label as large as its text and aligns it within its parent.
Label* aligned(Widget* parent, const char* text, Align align) {
    Label* label = label_alloc(parent);
    label_set_text(label, text);
    widget_set_size_content(label_get_base(label));
    widget_set_align(label_get_base(label), align);
    return label;
}

} // namespace

extern "C" int32_t input_test_app(void*) {
    auto* app = static_cast<InputTestApp*>(orvo_malloc(sizeof(InputTestApp)));
    reset(&app->input_model);
    app->event_loop = orvo_event_loop_alloc();
    app->event_queue = orvo_message_queue_alloc(16, sizeof(InputTestAppEvent));
    orvo_event_loop_subscribe_message_queue(app->event_loop, app->event_queue, OrvoEventLoopEventIn, queue_callback, app);
    app->desktop = static_cast<Desktop*>(orvo_record_open(RECORD_DESKTOP));
    // Pinned before the input callback is added and unpinned after it is removed, so the switch
    // stays with the test for as long as it listens.
    desktop_pin_current_app(app->desktop, true);
    app->gui = static_cast<Gui*>(orvo_record_open(RECORD_GUI));
    gui_lock(app->gui);
    GuiLayer* main = gui_get_layer(app->gui, GuiLayerIdMain);
    gui_layer_add_input_callback(main, input_callback, app);
    app->front_label = aligned(gui_layer_get_root_widget(main, GuiDisplayIdFront), "Look at back display", AlignCenter);
    app->back_window = widget_alloc(gui_layer_get_root_widget(main, GuiDisplayIdBack));
    app->header_label = aligned(app->back_window, "Input Test", AlignTopMid);
    app->content_label = aligned(app->back_window, "", AlignLeftMid);
    label_set_line_spacing(app->content_label, 2);
    app->footer_label = aligned(app->back_window, "Hold 'Back' to exit", AlignBottomRight);
    gui_unlock(app->gui);
    update(app);

    orvo_event_loop_run(app->event_loop);

    gui_lock(app->gui);
    gui_layer_remove_input_callback(main, input_callback);
    // This label sits directly on the front display's root and needs its own free. The header,
    // content and footer labels are children of back_window and go with it.
    label_free(app->front_label);
    widget_free(app->back_window);
    gui_unlock(app->gui);
    orvo_record_close(RECORD_GUI);
    desktop_pin_current_app(app->desktop, false);
    orvo_record_close(RECORD_DESKTOP);
    // The loop watches the queue, so the subscription ends before the queue and the loop are
    // freed.
    orvo_event_loop_unsubscribe(app->event_loop, reinterpret_cast<OrvoEventLoopObject*>(app->event_queue));
    orvo_message_queue_free(app->event_queue);
    orvo_event_loop_free(app->event_loop);
    orvo_free(app);
    return 0;
}
