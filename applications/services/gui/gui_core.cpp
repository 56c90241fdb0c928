// GUI service: layers, input lists and routing, the frame hand-over, the object-created hook, the
// library's log bridge and the debug overlay. The service's start is in gui.cpp.
#include "gui_internal.h"
#include "widget.h"

#include <toolbox/utf8_cut.h>
#include <core/check.h>
#include <core/log.h>
#include <core/memmgr.h>

#include <cstring>
#include <vector>

// Input comes in from a publisher's thread, crosses a bounded queue into the GUI thread and is
// offered layer by layer until one layer consumes it. Pictures go the other way: the library draws
// into a display's single buffer, and the flush callback hands that buffer to the display's sink.
// The layers, their input lists and the library share the library's global lock, while the drop
// counter is atomic because publishers change it without that lock. At start the displays come
// first, then the layers, whose roots are taken from them, then the debug overlays, which hang on
// those roots.
#define TAG "Gui"

namespace {

// Indexed by GuiDisplayId. The last value is the buffer size in bytes: 72 x 16 x 24 / 8 = 3456 and
// 160 x 80 x 8 / 8 = 12800.
constexpr GuiDisplayParameters kDisplayParameters[GuiDisplayIdMax] = {
    {72, 16, 24, 3456},
    {160, 80, 8, 12800},
};

/** Width of the status-bar column on the right of the back display's Main layer. */
constexpr int32_t kBackStatusBarWidth = 12;

// The unsigned cast lets one comparison reject negative ids too: -1 becomes 4294967295, far above
// GuiDisplayIdBack.
void check_display_id(GuiDisplayId display_id) {
    orvo_check(static_cast<uint32_t>(display_id) <= GuiDisplayIdBack);
}

// ---- input lists ----------------------------------------------------------------------------

void input_list_compact(GuiInputItemList* list) {
    // The walk holds the address of the pointer that leads to an item, so a removed head is
    // unlinked in the same way as an item in the middle.
    GuiInputItem** link = &list->head;
    while(*link) {
        GuiInputItem* item = *link;
        if(item->removed) {
            *link = item->next;
            orvo_free(item);
        } else {
            // Moves on only past an item that stays. After an unlink *link already names the next
            // item, which may be marked as removed as well.
            link = &item->next;
        }
    }
}

/** Calls every live item from the head. An item removed meanwhile is not called; one added
 * meanwhile goes in front of the walk and is first called with the next event. */
bool input_list_dispatch(GuiInputItemList* list, const InputEvent* event) {
    bool consumed = false;
    // A count rather than a flag: if a callback starts another walk of this list, the inner walk
    // ends with the count at 1 and frees nothing that the outer one still stands on.
    list->walkers++;
    for(GuiInputItem* item = list->head; item; item = item->next) {
        if(item->removed) continue;
        // There is no early exit: the layer's remaining callbacks still get an event that one of
        // them consumed. The result only decides whether the layers beneath see it.
        if(item->callback(event, item->context)) consumed = true;
    }
    list->walkers--;
    if(list->walkers == 0) input_list_compact(list);
    return consumed;
}

bool layer_widgets_input(GuiLayer* layer, const InputEvent* event) {
    bool consumed = false;
    for(uint32_t display = 0; display < GuiDisplayIdMax; display++) {
        lv_obj_t* root = layer->root_objs[display];
        // Children are taken first: a widget's handler may add or delete widgets on its layer.
        std::vector<lv_obj_t*> children;
        const uint32_t count = lv_obj_get_child_count(root);
        for(uint32_t i = 0; i < count; i++) {
            lv_obj_t* child = lv_obj_get_child(root, static_cast<int32_t>(i));
            // Objects of other classes, such as the debug overlays, sit under the same roots and
            // take no input.
            if(child && lv_obj_has_class(child, &widget_lvgl_class)) children.push_back(child);
        }
        for(lv_obj_t* child : children) {
            // An earlier handler may have deleted this child or moved it to another parent.
            // Validity is tested first because asking a deleted object for its parent would read
            // freed memory.
            if(!lv_obj_is_valid(child) || lv_obj_get_parent(child) != root) continue;
            if(widget_input(reinterpret_cast<Widget*>(child), event)) consumed = true;
        }
    }
    return consumed;
}

// ---- debug overlay --------------------------------------------------------------------------

struct OverlayWalk {
    // Kept so that the walk can leave the overlay itself without an outline.
    lv_obj_t* overlay;
    lv_layer_t* layer;
    lv_color_t color;
};

lv_obj_tree_walk_res_t overlay_outline(lv_obj_t* obj, void* user_data) {
    auto* walk = static_cast<OverlayWalk*>(user_data);
    // A hidden object is not drawn, and neither are its children, so the whole branch is passed
    // over.
    if(obj == walk->overlay || lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) return LV_OBJ_TREE_WALK_SKIP_CHILDREN;
    if(!lv_obj_get_parent(obj)) return LV_OBJ_TREE_WALK_NEXT; // the screen: its children only
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    // A transparent fill keeps the object's picture visible; only a one pixel border at about half
    // opacity (127 of 255) is laid over it.
    dsc.bg_opa = LV_OPA_TRANSP;
    dsc.border_width = 1;
    dsc.border_opa = 127;
    dsc.border_color = walk->color;
    dsc.outline_width = 0;
    dsc.shadow_width = 0;
    lv_draw_rect(walk->layer, &dsc, &obj->coords);
    return LV_OBJ_TREE_WALK_NEXT;
}

// Runs after the root and its children have been drawn, so the outlines lie on top. The walk
// starts at the screen above the overlay, which for the back display's Main layer is the parent of
// the root, so that root gets an outline too.
void gui_debug_overlay_draw_cb(lv_event_t* event) {
    lv_layer_t* layer = lv_event_get_layer(event);
    if(!layer) return;
    auto* overlay = static_cast<lv_obj_t*>(lv_event_get_user_data(event));
    OverlayWalk walk{overlay, layer,
                     layer->color_format == LV_COLOR_FORMAT_L8 ? lv_color_hex(0x808080) : lv_color_hex(0x500000)};
    lv_obj_tree_walk(lv_obj_get_screen(overlay), overlay_outline, &walk);
}

void flush(lv_display_t* display, uint8_t* px_map) {
    auto* gui_display = static_cast<GuiDisplay*>(lv_display_get_driver_data(display));
    orvo_check(gui_display);
    orvo_check(px_map == gui_display->draw_buffer);
    // The sink is called before the library is told that the flush is over, because there is no
    // second buffer: from then on the library may draw into this one again. The driver is read at
    // each flush, so it can be set after gui_display_init, but must be there before the first
    // refresh.
    gui_display->sink(gui_display->driver, gui_display->draw_buffer);
    lv_display_flush_ready(display);
}

} // namespace

extern "C" {

// The Gui pointer is only checked. The lock belongs to the library as a whole, so it covers both
// displays and all layers.
void gui_lock(Gui* gui) {
    orvo_check(gui);
    lv_lock();
}

void gui_unlock(Gui* gui) {
    orvo_check(gui);
    lv_unlock();
}

GuiLayer* gui_get_layer(Gui* gui, GuiLayerId layer_id) {
    orvo_check(gui);
    orvo_check(static_cast<uint32_t>(layer_id) <= GuiLayerIdBottom);
    return &gui->layers[layer_id];
}

Widget* gui_layer_get_root_widget(GuiLayer* layer, GuiDisplayId display_id) {
    orvo_check(layer);
    check_display_id(display_id);
    return reinterpret_cast<Widget*>(layer->root_objs[display_id]);
}

void gui_layer_add_input_callback(GuiLayer* layer, GuiInputCallback callback, void* context) {
    orvo_check(layer);
    orvo_check(callback);
    for(GuiInputItem* item = layer->input_list.head; item; item = item->next) {
        // The context is not compared, so the same function with another context also stops the
        // system. Items marked as removed do not count: a callback may remove itself and be added
        // again within one walk.
        if(!item->removed && item->callback == callback) orvo_crash("Gui: Callback already registered");
    }
    auto* item = static_cast<GuiInputItem*>(orvo_malloc(sizeof(GuiInputItem)));
    item->callback = callback;
    item->context = context;
    item->removed = false;
    item->next = layer->input_list.head;
    layer->input_list.head = item;
}

void gui_layer_remove_input_callback(GuiLayer* layer, GuiInputCallback callback) {
    orvo_check(layer);
    orvo_check(callback);
    GuiInputItemList* list = &layer->input_list;
    for(GuiInputItem** link = &list->head; *link; link = &(*link)->next) {
        GuiInputItem* item = *link;
        if(item->removed || item->callback != callback) continue;
        // During a walk the dispatcher still reads the item's next pointer after the callback
        // returns, so freeing it here would pull the list from under it.
        if(list->walkers > 0) {
            item->removed = true; // unlinked when the walk ends
        } else {
            *link = item->next;
            orvo_free(item);
        }
        return;
    }
}

const uint8_t* gui_display_get_frame_buffer(Gui* gui, GuiDisplayId display_id) {
    orvo_check(gui);
    check_display_id(display_id);
    // This is the live buffer, not a copy: the next refresh draws into it.
    return gui->displays[display_id].draw_buffer;
}

lv_display_t* gui_display_get_lv_display(Gui* gui, GuiDisplayId display_id) {
    orvo_check(gui);
    check_display_id(display_id);
    return gui->displays[display_id].lv_display;
}

const GuiDisplayParameters* gui_display_get_parameters(GuiDisplayId display_id) {
    check_display_id(display_id);
    return &kDisplayParameters[display_id];
}

GuiDisplayId gui_get_display_id(Widget* widget) {
    orvo_check(widget);
    lv_display_t* display = lv_obj_get_display(&widget->base);
    orvo_check(display);
    // The id is stored as the pointer value itself by gui_display_init. A null pointer therefore
    // means the front display (id 0), not a missing value.
    return static_cast<GuiDisplayId>(reinterpret_cast<uintptr_t>(lv_display_get_user_data(display)));
}

uint32_t gui_get_dropped_input_count(Gui* gui) {
    orvo_check(gui);
    // Relaxed order is enough, as no other data is published through this number.
    return __atomic_load_n(&gui->dropped_input_events, __ATOMIC_RELAXED);
}

// The buffer stays in use by the library, so it must outlive the display and hold a whole frame:
// direct mode draws each object at its final place in it.
void gui_display_init(Gui* gui, GuiDisplayId id, int32_t width, int32_t height, lv_color_format_t format,
                      uint8_t* buffer, size_t size, GuiFrameSink sink) {
    check_display_id(id);
    GuiDisplay* display = &gui->displays[id];
    display->draw_buffer = buffer;
    display->sink = sink;
    display->lv_display = lv_display_create(width, height);
    lv_display_t* lv_display = display->lv_display;
    lv_display_set_driver_data(lv_display, display);
    lv_display_set_user_data(lv_display, reinterpret_cast<void*>(static_cast<uintptr_t>(id)));
    lv_display_set_flush_cb(lv_display, id == GuiDisplayIdFront ? gui_flush_front_callback : gui_flush_back_callback);
    // The format goes in before the buffers, because the library works out the row length of the
    // buffer from it.
    lv_display_set_color_format(lv_display, format);
    lv_display_set_buffers(lv_display, buffer, nullptr, static_cast<uint32_t>(size), LV_DISPLAY_RENDER_MODE_DIRECT);
    lv_display_add_event_cb(lv_display, gui_display_object_created_callback, LV_EVENT_CREATE, gui);
}

void gui_layers_init(Gui* gui) {
    for(uint32_t layer_id = 0; layer_id < GuiLayerIdMax; layer_id++) {
        GuiLayer* layer = &gui->layers[layer_id];
        for(uint32_t display_id = 0; display_id < GuiDisplayIdMax; display_id++) {
            lv_display_t* display = gui->displays[display_id].lv_display;
            lv_obj_t* root = nullptr;
            switch(layer_id) {
            case GuiLayerIdSystem:
                root = lv_display_get_layer_sys(display);
                break;
            case GuiLayerIdTop:
                root = lv_display_get_layer_top(display);
                break;
            case GuiLayerIdMain:
                root = lv_display_get_screen_active(display);
                if(display_id == GuiDisplayIdBack) {
                    // The column on the right belongs to the status bar on the System layer.
                    lv_obj_t* screen = root;
                    root = lv_obj_create(screen);
                    // On a display 160 pixels wide the Main root gets 160 - 12 = 148 columns and
                    // the full height.
                    lv_obj_set_size(root, lv_display_get_horizontal_resolution(display) - kBackStatusBarWidth,
                                    lv_display_get_vertical_resolution(display));
                    lv_obj_set_pos(root, 0, 0);
                }
                break;
            default:
                root = lv_display_get_layer_bottom(display);
                break;
            }
            orvo_check(root);
            lv_obj_remove_flag(root, LV_OBJ_FLAG_SCROLLABLE);
            layer->root_objs[display_id] = root;
        }
        layer->input_list.head = nullptr;
        layer->input_list.walkers = 0;
    }
}

// Within a layer the widgets go before the callbacks. If a widget on Top consumes a key, System
// has already been offered it, but Top's callbacks, Main and Bottom never see it.
void gui_input_route(Gui* gui, const InputEvent* event) {
    for(uint32_t layer_id = 0; layer_id < GuiLayerIdMax; layer_id++) {
        GuiLayer* layer = &gui->layers[layer_id];
        if(layer_widgets_input(layer, event)) return;
        if(input_list_dispatch(&layer->input_list, event)) return;
    }
    // Nobody wanted it: dropped.
}

void gui_input_pubsub_callback(const void* message, void* context) {
    auto* gui = static_cast<Gui*>(context);
    orvo_check(message);
    // This runs in the publisher's thread: it never waits for the GUI thread without a bound.
    if(orvo_message_queue_put(gui->input_queue, message, GUI_INPUT_PUT_TIMEOUT_MS) != OrvoStatusOk) {
        // The add returns the new total, so each log line carries its own number even when several
        // threads drop events at once.
        const uint32_t dropped = __atomic_add_fetch(&gui->dropped_input_events, 1, __ATOMIC_RELAXED);
        const auto* event = static_cast<const InputEvent*>(message);
        ORVO_LOG_W(TAG, "Input queue full, event dropped (key %u, type %u, %lu dropped)",
                   static_cast<unsigned>(event->key), static_cast<unsigned>(event->type),
                   static_cast<unsigned long>(dropped));
    }
}

void gui_input_queue_callback(OrvoEventLoopObject* object, void* context) {
    auto* gui = static_cast<Gui*>(context);
    orvo_check(object == reinterpret_cast<OrvoEventLoopObject*>(gui->input_queue));
    lv_lock();
    InputEvent event;
    // A zero timeout empties the queue without waiting, including events that arrive while earlier
    // ones are routed. The lock is held throughout, which is why input callbacks must not take it.
    while(orvo_message_queue_get(gui->input_queue, &event, 0) == OrvoStatusOk) {
        gui_input_route(gui, &event);
    }
    lv_unlock();
}

void gui_display_object_created_callback(lv_event_t* event) {
    auto* obj = static_cast<lv_obj_t*>(lv_event_get_param(event));
    if(obj && lv_obj_has_class(obj, &widget_lvgl_class)) widget_style(nullptr, reinterpret_cast<Widget*>(obj));
}

void gui_flush_front_callback(lv_display_t* display, const lv_area_t* area, uint8_t* px_map) {
    (void)area; // the display services always take whole frames
    flush(display, px_map);
}

void gui_flush_back_callback(lv_display_t* display, const lv_area_t* area, uint8_t* px_map) {
    (void)area;
    flush(display, px_map);
}

void gui_log_callback(lv_log_level_t level, const char* text) {
    char line[256];
    utf8_copy_cut(line, sizeof(line), text);
    const size_t length = std::strlen(line);
    // For "abc" and a line end the length is 4, and byte 3 becomes the terminator. An empty text
    // is left alone, since 0 - 1 would wrap and write far outside the array.
    if(length > 0) line[length - 1] = '\0'; // the line end the library appends
    OrvoLogLevel log_level = OrvoLogLevelDebug;
    switch(level) {
    case LV_LOG_LEVEL_INFO:
        log_level = OrvoLogLevelInfo;
        break;
    case LV_LOG_LEVEL_WARN:
        log_level = OrvoLogLevelWarn;
        break;
    case LV_LOG_LEVEL_ERROR:
        log_level = OrvoLogLevelError;
        break;
    default:
        break;
    }
    // The text goes in as an argument, so a percent sign in it is not taken for a format.
    orvo_log_print_format(log_level, TAG, "%s", line);
}

lv_obj_t* gui_debug_overlay_alloc(lv_obj_t* root) {
    orvo_check(root);
    lv_obj_t* overlay = lv_obj_create(root);
    lv_obj_remove_style_all(overlay);
    lv_obj_add_flag(overlay, static_cast<lv_obj_flag_t>(LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_FLOATING));
    lv_obj_remove_flag(overlay, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_size(overlay, LV_PCT(100), LV_PCT(100));
    lv_obj_set_pos(overlay, 0, 0);
    // The drawing hangs on the root, and the overlay object is only its marker. Anyone who deletes
    // the overlay alone must take this callback off the root first, or it would go on using a dead
    // pointer.
    lv_obj_add_event_cb(root, gui_debug_overlay_draw_cb, LV_EVENT_DRAW_POST, overlay);
    return overlay;
}

// Mode 1 marks the Main layer on both displays, mode 2 all four layers on both, so 8 overlays;
// other values add none. Each call adds new overlays without taking old ones away, and the caller
// holds the library lock.
void gui_debug_overlays_apply(Gui* gui, int ui_debug_mode) {
    if(ui_debug_mode == 1) {
        gui_debug_overlay_alloc(gui->layers[GuiLayerIdMain].root_objs[GuiDisplayIdBack]);
        gui_debug_overlay_alloc(gui->layers[GuiLayerIdMain].root_objs[GuiDisplayIdFront]);
    } else if(ui_debug_mode == 2) {
        for(uint32_t layer_id = 0; layer_id < GuiLayerIdMax; layer_id++) {
            gui_debug_overlay_alloc(gui->layers[layer_id].root_objs[GuiDisplayIdBack]);
            gui_debug_overlay_alloc(gui->layers[layer_id].root_objs[GuiDisplayIdFront]);
        }
    }
}

} // extern "C"
