// The settings applications' shared frame.
#include "settings_frame.h"

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>
#include <core/thread.h>

// Builds, runs and tears down the event loop, queues, scene manager and windows that a settings
// application lives in. Control reaches the scenes along two paths: the GUI hook copies a short
// Back into input_queue, and settings_frame_send_custom_event puts numbers into event_queue; the
// loop drains both on the application thread, so scene handlers for them run there. The order is
// settings_frame_init, entering a first scene, settings_frame_run, then settings_frame_deinit.
// Widgets are touched only under the GUI lock, which the location helpers take themselves.
#define TAG "SettingsFrame"

namespace {

// Both displays' windows hang under GuiLayerIdMain, the same layer the key hook is added to.
Widget* main_root(Gui* gui, GuiDisplayId display) {
    return gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), display);
}

// Application thread: every short Back goes to the current scene, or back to the previous one.
void input_queue_callback(OrvoEventLoopObject*, void* context) {
    auto* frame = static_cast<SettingsFrame*>(context);
    InputEvent event;
    // A timeout of 0 drains what is queued and returns to the loop instead of blocking it.
    while(orvo_message_queue_get(frame->input_queue, &event, 0) == OrvoStatusOk) {
        if(event.key != InputKeyBack || event.type != InputTypeShort) continue;
        // back_out may be null; an unhandled Back then has no effect.
        if(!scene_manager_handle_back_event(frame->scene_manager) && frame->config->back_out)
            frame->config->back_out(frame->scene_context);
    }
}

void event_queue_callback(OrvoEventLoopObject*, void* context) {
    auto* frame = static_cast<SettingsFrame*>(context);
    uint32_t event;
    while(orvo_message_queue_get(frame->event_queue, &event, 0) == OrvoStatusOk) {
        scene_manager_handle_custom_event(frame->scene_manager, event);
    }
}

} // namespace

extern "C" {

void settings_frame_init(SettingsFrame* frame, const SettingsFrameConfig* config, void* scene_context) {
    orvo_check(frame && config && config->scenes);
    // Only the pointer is kept, and config is read until the end of settings_frame_deinit, so it
    // must outlive the frame.
    frame->config = config;
    frame->scene_context = scene_context;
    frame->event_loop = orvo_event_loop_alloc();
    frame->input_queue = orvo_message_queue_alloc(config->input_queue_size, sizeof(InputEvent));
    // The item size has to match the uint32_t that the put and the get copy through a pointer.
    frame->event_queue = orvo_message_queue_alloc(config->event_queue_size, sizeof(uint32_t));
    frame->scene_manager = scene_manager_alloc(config->scenes, config->scene_count, scene_context);
    frame->desktop = static_cast<Desktop*>(orvo_record_open(RECORD_DESKTOP));
    frame->gui = static_cast<Gui*>(orvo_record_open(RECORD_GUI));
    if(config->open_displays) {
        frame->front_display = orvo_record_open("front_display");
        frame->back_display = orvo_record_open("back_display");
    }

    // The queues exist before the hook is added, because the GUI thread may forward a Back as soon
    // as this lock is released. Such a press waits in input_queue until the loop runs.
    gui_lock(frame->gui);
    gui_layer_add_input_callback(gui_get_layer(frame->gui, GuiLayerIdMain), settings_frame_gui_input_callback, frame);
    frame->front_scene_window = widget_alloc(main_root(frame->gui, GuiDisplayIdFront));
    frame->back_container = flex_layout_alloc(main_root(frame->gui, GuiDisplayIdBack), FlexLayoutTypeColumn);
    Widget* column = flex_layout_get_base(frame->back_container);
    frame->back_nav_bar = nav_bar_alloc(column);
    Widget* bar = nav_bar_get_base(frame->back_nav_bar);
    nav_bar_set_header_image(frame->back_nav_bar, SETTINGS_FRAME_NAV_BAR_IMAGE);
    if(config->header_text) nav_bar_set_header_text(frame->back_nav_bar, config->header_text);
    nav_bar_push_location(frame->back_nav_bar, config->first_location);
    widget_set_height(bar, SETTINGS_FRAME_NAV_BAR_HEIGHT);
    widget_set_padding(bar, 1, 0, 0, 2);
    frame->back_scene_window = widget_alloc(column);
    // The bar keeps its fixed height and the scene window grows into the rest of the column.
    flex_layout_set_child_widget_grow(frame->back_container, frame->back_scene_window, 1);
    gui_unlock(frame->gui);

    orvo_event_loop_subscribe_message_queue(frame->event_loop, frame->input_queue, OrvoEventLoopEventIn,
                                            input_queue_callback, frame);
    orvo_event_loop_subscribe_message_queue(frame->event_loop, frame->event_queue, OrvoEventLoopEventIn,
                                            event_queue_callback, frame);
}

void settings_frame_deinit(SettingsFrame* frame) {
    orvo_check(frame);
    // Goes first because the current scene's exit handler runs here and may still use the windows.
    // The GUI lock is not yet held, so that handler can call settings_frame_pop_location.
    scene_manager_free(frame->scene_manager);
    gui_lock(frame->gui);
    // Must precede freeing input_queue, which the hook writes to from the GUI thread.
    gui_layer_remove_input_callback(gui_get_layer(frame->gui, GuiLayerIdMain), settings_frame_gui_input_callback);
    widget_free(frame->front_scene_window);
    flex_layout_free(frame->back_container);
    gui_unlock(frame->gui);
    // Reads the same flag as settings_frame_init, so opens and closes pair up only if config is
    // unchanged.
    if(frame->config->open_displays) {
        orvo_record_close("back_display");
        orvo_record_close("front_display");
    }
    orvo_record_close(RECORD_GUI);
    orvo_record_close(RECORD_DESKTOP);
    // Both queues leave the loop before they are freed, and the loop itself goes last.
    orvo_event_loop_unsubscribe(frame->event_loop, reinterpret_cast<OrvoEventLoopObject*>(frame->input_queue));
    orvo_event_loop_unsubscribe(frame->event_loop, reinterpret_cast<OrvoEventLoopObject*>(frame->event_queue));
    orvo_message_queue_free(frame->input_queue);
    orvo_message_queue_free(frame->event_queue);
    orvo_event_loop_free(frame->event_loop);
}

void settings_frame_run(SettingsFrame* frame, bool own_signal_handler) {
    orvo_check(frame);
    OrvoThread* thread = orvo_thread_get_current();
    // The handler is set on the calling thread, so this has to be called from the application
    // thread.
    if(own_signal_handler) orvo_thread_set_signal_callback(thread, settings_frame_thread_signal_callback, frame);
    orvo_event_loop_run(frame->event_loop);
    // Also clears a handler the application set itself when own_signal_handler is false.
    orvo_thread_set_signal_callback(thread, nullptr, nullptr);
}

bool settings_frame_send_custom_event(SettingsFrame* frame, uint32_t event) {
    orvo_check(frame);
    const OrvoStatus status = orvo_message_queue_put(frame->event_queue, &event, SETTINGS_FRAME_PUT_TIMEOUT_MS);
    // Only a full queue is tolerated; any other failure trips the check below. With room for 4
    // events and a busy application, the fifth put gives up after 10 ms and returns false.
    if(status == OrvoStatusErrorTimeout) {
        ORVO_LOG_W(frame->config->tag, "Deadlock avoided, event dropped");
        return false;
    }
    orvo_check(status == OrvoStatusOk);
    return true;
}

bool settings_frame_gui_input_callback(const InputEvent* event, void* context) {
    orvo_check(event && context);
    if(event->key != InputKeyBack || event->type != InputTypeShort) return false;
    auto* frame = static_cast<SettingsFrame*>(context);
    // The application thread may be waiting for the GUI lock this thread holds: never wait long.
    const OrvoStatus status = orvo_message_queue_put(frame->input_queue, event, SETTINGS_FRAME_PUT_TIMEOUT_MS);
    if(status == OrvoStatusErrorTimeout) {
        ORVO_LOG_W(frame->config->tag, "Input queue full, Back dropped");
    } else {
        orvo_check(status == OrvoStatusOk);
    }
    // A Back that was dropped still counts as consumed.
    return true;
}

bool settings_frame_thread_signal_callback(uint32_t signal, void*, void* context) {
    auto* frame = static_cast<SettingsFrame*>(context);
    orvo_check(frame);
    if(signal == OrvoSignalExit) {
        orvo_event_loop_stop(frame->event_loop);
        return true;
    }
    if(signal == OrvoSignalAboutToExit) {
        // The result is not passed on: true means the signal was recognised, not that the event
        // found room.
        settings_frame_send_custom_event(frame, SETTINGS_FRAME_EVENT_ABOUT_TO_EXIT);
        return true;
    }
    return false;
}

void settings_frame_push_location(SettingsFrame* frame, const char* name) {
    gui_lock(frame->gui);
    nav_bar_push_location(frame->back_nav_bar, name);
    gui_unlock(frame->gui);
}

void settings_frame_pop_location(SettingsFrame* frame) {
    gui_lock(frame->gui);
    nav_bar_pop_location(frame->back_nav_bar);
    gui_unlock(frame->gui);
}

void settings_frame_show_nav_bar(SettingsFrame* frame, bool show) {
    gui_lock(frame->gui);
    // Hiding leaves the bar allocated, so locations can still be pushed and popped meanwhile.
    widget_set_visible(nav_bar_get_base(frame->back_nav_bar), show);
    gui_unlock(frame->gui);
}

} // extern "C"
