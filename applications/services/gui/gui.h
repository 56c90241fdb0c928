// GUI service: owns the graphics library and both displays (front 72 x 16 RGB LED matrix, back
// 160 x 80 grey OLED), renders them from its event loop, hands every frame to the display
// services, divides each display into four layers and routes key events to the widgets and input
// callbacks of those layers. Record "gui".
//
// Callers in any thread hold the GUI lock while they use a layer's root objects, add or remove
// input callbacks or copy a frame buffer. Code that runs in the GUI thread (input callbacks, widget
// event handlers, library timers and animations) already holds it and must not take it again.
#pragma once

#include <input.h>

#include "lvgl.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_GUI "gui"

/** Period of the GUI thread's tick, in ms (the library's refresh period is 16 ms). */
#define GUI_TICK_PERIOD_MS 8u
/** Input events the GUI thread can hold before the publisher has to wait. */
#define GUI_INPUT_QUEUE_SIZE 16u
/** How long the thread that publishes a key waits for room in a full input queue before the event
 * is dropped (counted and logged), in ms. */
#define GUI_INPUT_PUT_TIMEOUT_MS 20u

typedef struct Gui Gui;
typedef struct GuiLayer GuiLayer;

/** A widget is a library object (see widget.h). */
typedef struct Widget Widget;

typedef enum {
    GuiDisplayIdFront = 0,
    GuiDisplayIdBack = 1,
    GuiDisplayIdMax = 2,
} GuiDisplayId;

/** Layers are offered input in this order, from the one drawn on top to the one drawn beneath. */
typedef enum {
    GuiLayerIdSystem = 0,
    GuiLayerIdTop = 1,
    GuiLayerIdMain = 2,
    GuiLayerIdBottom = 3,
    GuiLayerIdMax = 4,
} GuiLayerId;

typedef struct {
    size_t width;
    size_t height;
    size_t bits_per_pixel;
    size_t buffer_size;
} GuiDisplayParameters;

/** True when the callback consumed the event. Runs in the GUI thread with the GUI lock held. */
typedef bool (*GuiInputCallback)(const InputEvent* event, void* context);

/** Takes the GUI lock (the library's global lock); stops the system on NULL. */
void gui_lock(Gui* gui);
void gui_unlock(Gui* gui);

/** The layer; stops the system on NULL or an id above GuiLayerIdBottom. */
GuiLayer* gui_get_layer(Gui* gui, GuiLayerId layer_id);

/** The layer's root object on a display: the parent for new widgets (a plain library object). */
Widget* gui_layer_get_root_widget(GuiLayer* layer, GuiDisplayId display_id);

/** Adds a callback at the head of the layer's list (called before the earlier ones). The same
 * function twice on one layer stops the system with "Gui: Callback already registered". */
void gui_layer_add_input_callback(GuiLayer* layer, GuiInputCallback callback, void* context);

/** Removes the newest registration of the callback; nothing when there is none. */
void gui_layer_remove_input_callback(GuiLayer* layer, GuiInputCallback callback);

/** The display's draw buffer: the current frame in the display's colour format. */
const uint8_t* gui_display_get_frame_buffer(Gui* gui, GuiDisplayId display_id);

/** The display's library display (its events, e.g. refresh ready). */
lv_display_t* gui_display_get_lv_display(Gui* gui, GuiDisplayId display_id);

/** Width, height, bits per pixel and buffer size of a display (constant). */
const GuiDisplayParameters* gui_display_get_parameters(GuiDisplayId display_id);

/** The display a widget is on. */
GuiDisplayId gui_get_display_id(Widget* widget);

/** Events dropped because the input queue stayed full (diagnostics and tests). */
uint32_t gui_get_dropped_input_count(Gui* gui);

/** Service entry (row "Gui"). */
int32_t gui_srv(void* context);

#ifdef __cplusplus
}
#endif
