// GUI service internals: the object behind the record "gui", the layer lists and the steps of
// start, flush and input routing. Private to the service, the widget base and their tests.
#pragma once

#include "gui.h"

#include <core/event_loop.h>
#include <core/message_queue.h>
#include <core/pubsub.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Power Power;

typedef struct GuiInputItem GuiInputItem;

/** One registration on a layer's input list. */
struct GuiInputItem {
    GuiInputCallback callback;
    void* context;
    GuiInputItem* next;
    bool removed; /**< removed while the list was being walked; unlinked when the walk ends */
};

/** Singly linked, newest first. */
typedef struct {
    GuiInputItem* head;
    uint32_t walkers; /**< nested walks in progress (callbacks may change the list meanwhile) */
} GuiInputItemList;

struct GuiLayer {
    GuiInputItemList input_list;
    lv_obj_t* root_objs[GuiDisplayIdMax];
};

/** Hands a whole frame to a display service: (service record, frame). */
typedef void (*GuiFrameSink)(void* driver, const uint8_t* frame);

typedef struct {
    lv_display_t* lv_display;
    uint8_t* draw_buffer;
    void* driver; /**< the display service record: "front_display" or "back_display" */
    GuiFrameSink sink; /**< front_display_draw or back_display_draw */
} GuiDisplay;

struct Gui {
    Power* power;
    OrvoEventLoop* event_loop;
    OrvoMessageQueue* input_queue; /**< GUI_INPUT_QUEUE_SIZE InputEvents */
    GuiDisplay displays[GuiDisplayIdMax];
    GuiLayer layers[GuiLayerIdMax];
    OrvoPubSub* input_pubsub; /**< channel of the record "input_events" */
    uint32_t dropped_input_events; /**< events given up on because the queue stayed full */
};

/** Sets up one library display over `buffer` as the GUI's display `id`: driver data (the
 * GuiDisplay), user data (the id), the GUI's flush callback, colour format, the one buffer in
 * direct mode, and the object-created hook (context: gui). */
void gui_display_init(Gui* gui, GuiDisplayId id, int32_t width, int32_t height, lv_color_format_t format,
                      uint8_t* buffer, size_t size, GuiFrameSink sink);

/** Makes the layer roots of every layer on both displays (the displays exist) and empties the
 * input lists. Called with the library lock held or before anyone else sees the library. */
void gui_layers_init(Gui* gui);

/** Routes one event through the four layers. GUI thread, library lock held. */
void gui_input_route(Gui* gui, const InputEvent* event);

/** The input channel's subscriber: copies the event into the GUI's input queue, waiting at most
 * GUI_INPUT_PUT_TIMEOUT_MS for room; a full queue drops the event with a counted log line. */
void gui_input_pubsub_callback(const void* message, void* context);

/** The event loop's callback of the input queue: routes every waiting event under one lock hold. */
void gui_input_queue_callback(OrvoEventLoopObject* object, void* context);

/** The displays' object-created hook: styles every new widget for its display. */
void gui_display_object_created_callback(lv_event_t* event);

/** Flush callbacks: hand the whole draw buffer to the display service. */
void gui_flush_front_callback(lv_display_t* display, const lv_area_t* area, uint8_t* px_map);
void gui_flush_back_callback(lv_display_t* display, const lv_area_t* area, uint8_t* px_map);

/** The library's log printer: "Gui" lines at the matching level. */
void gui_log_callback(lv_log_level_t level, const char* text);

/** A debug overlay on a layer root: outlines every visible object of the root's screen. */
lv_obj_t* gui_debug_overlay_alloc(lv_obj_t* root);

/** Adds the overlays that ui debug mode asks for (1: Main roots; 2: every root). */
void gui_debug_overlays_apply(Gui* gui, int ui_debug_mode);

/** Allocates the GUI on the calling thread and publishes the record (the service's start). */
Gui* gui_alloc(void);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** Replaces the hand-over to the display services (NULL: the service's own) for tests that run the
 * GUI without the display services. Set before the service starts. */
void gui_set_frame_sinks(GuiFrameSink front, GuiFrameSink back);

#ifdef __cplusplus
}
#endif
