// "Message": one status view per display until a short Back.
#include "message_app.h"

#include <gui.h>
#include <status_view.h>

#include <core/check.h>
#include <core/event_loop.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/record.h>

#define TAG "MessageApp"

namespace {

// Shared by message_app and input_callback, which gets it as its context. The loop is stored
// before the callback is registered, so a key press finds it set.
struct MessageApp {
    OrvoEventLoop* event_loop;
    Gui* gui;
    StatusView* front_status;
    StatusView* back_status;
};

// GUI thread, GUI lock held: stopping the loop only posts to the application's loop.
bool input_callback(const InputEvent* event, void* context) {
    orvo_check(event);
    orvo_check(context);
    // A long Back or another key returns false and leaves the loop running.
    if(event->type != InputTypeShort || event->key != InputKeyBack) return false;
    orvo_event_loop_stop(static_cast<MessageApp*>(context)->event_loop);
    return true;
}

// The caller holds the GUI lock and owns the returned view, which it must free under that lock.
StatusView* show(Gui* gui, GuiDisplayId display, const char* icon, const char* text) {
    Widget* root = gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), display);
    StatusView* view = status_view_alloc(root);
    status_view_set_icon(view, icon, false);
    status_view_set_primary_text(view, text);
    return view;
}

} // namespace

extern "C" int32_t message_app(void* arg) {
    // Only a null argument selects the default; an empty string is shown as it is.
    const char* text = arg ? static_cast<const char*>(arg) : MESSAGE_APP_DEFAULT_TEXT;
    auto* app = static_cast<MessageApp*>(orvo_malloc(sizeof(MessageApp)));
    app->event_loop = orvo_event_loop_alloc();
    app->gui = static_cast<Gui*>(orvo_record_open(RECORD_GUI));
    // One lock covers the callback and both views, so the GUI doesn't see a half-built screen.
    gui_lock(app->gui);
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), input_callback, app);
    app->front_status = show(app->gui, GuiDisplayIdFront, MESSAGE_APP_FRONT_ICON, text);
    app->back_status = show(app->gui, GuiDisplayIdBack, MESSAGE_APP_BACK_ICON, text);
    gui_unlock(app->gui);
    ORVO_LOG_I(TAG, "Showing \"%s\"", text);

    orvo_event_loop_run(app->event_loop);

    gui_lock(app->gui);
    // The callback goes first because its context is app, which is freed below.
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), input_callback);
    status_view_free(app->front_status);
    status_view_free(app->back_status);
    gui_unlock(app->gui);
    orvo_record_close(RECORD_GUI);
    orvo_event_loop_free(app->event_loop);
    orvo_free(app);
    return 0;
}
