// The canvas service: remotely placed display elements with priorities, one deferred request,
// lifetimes, and a screen of its own on both displays while elements are shown.
#include "canvas_srv_internal.h"

#include <orvo_hal_rtc.h>

#include <core/check.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/record.h>

#include <algorithm>
#include <cstring>
#include <vector>

// Runs one event loop whose thread applies all changes to the canvas: public calls, key presses
// and loader changes become queue messages handled one at a time, and the timers fire on the same
// loop. Widgets are shared with the GUI, so work on them also takes the GUI lock. An update is
// validated, weighed against the loader's and the owner's priority, then drawn or parked as the
// deferred request. The screen opens with the first accepted draw and closes when no element is
// left; elements must be released before it closes, because releasing them uses the open GUI
// record.
#define TAG "Canvas"

namespace {

// The GUI record pointer doubles as the "shown" flag: canvas_screen_open sets it and
// canvas_screen_close nulls it, so it must not be set anywhere else.
bool canvas_is_shown(const CanvasSrv* canvas) {
    return canvas->gui != nullptr;
}

// Takes the pointer by reference and nulls it, so a second call on the same field does nothing.
// canvas_handle_event counts on this after an app id has moved to the deferred request.
void free_text(char*& text) {
    if(text) orvo_free(text);
    text = nullptr;
}

// Decides who may draw. A closed canvas asks for at least the loader's priority. An open one
// raises the bar to its own priority: the owner may equal it, another application has to exceed
// it. With the loader at 3 and "clock" showing at 5, "clock" passes at 5, another application is
// refused at 5 and passes at 6.
bool canvas_draw_rejected(CanvasSrv* canvas, const char* app_id, size_t priority) {
    size_t bar = loader_get_priority(canvas->loader);
    if(!canvas_is_shown(canvas)) return priority < bar;
    bar = std::max(bar, canvas->priority);
    if(canvas->app_id && strcmp(canvas->app_id, app_id) == 0) return priority < bar;
    return priority <= bar;
}

// The GUI thread, GUI lock held: every key is the canvas's while its screen is shown.
bool canvas_srv_input_callback(const InputEvent* event, void* context) {
    auto* canvas = static_cast<CanvasSrv*>(context);
    // Other event types of a key are swallowed without a message, so one press acts once.
    if(event->type == InputTypeShort) {
        CanvasSrvQueueEvent message{};
        if(event->key == InputKeyBack) {
            message.type = CanvasSrvEventBackPressed;
        } else if(event->key >= InputKeyKivo && event->key <= InputKeySettings) {
            // A range test that depends on the order of the InputKey enum; a key placed between
            // these two would close the canvas as well.
            message.type = CanvasSrvEventExit;
        } else {
            return true;
        }
        // No waiting here: this thread holds the GUI lock and the service takes that lock while
        // handling messages. Waiting on a full queue could leave both threads stuck, so the key is
        // dropped instead.
        if(orvo_message_queue_put(canvas->event_queue, &message, 0) != OrvoStatusOk) {
            ORVO_LOG_W(TAG, "Queue full, key dropped");
        }
    }
    return true;
}

// The loader's thread: only posts.
void canvas_loader_pubsub_callback(const void* message, void* context) {
    auto* canvas = static_cast<CanvasSrv*>(context);
    const auto* event = static_cast<const LoaderEvent*>(message);
    if(event->type != LoaderEventTypePriorityChanged) return;
    CanvasSrvQueueEvent post{};
    post.type = CanvasSrvEventReevaluatePriority;
    // The new priority travels in the message and decides whether the canvas has to go; the retry
    // that follows asks the loader again.
    post.loader_priority = event->priority;
    if(orvo_message_queue_put(canvas->event_queue, &post, 0) != OrvoStatusOk) {
        ORVO_LOG_W(TAG, "Queue full, priority change dropped");
    }
}

// Makes a plain rectangle that covers the display exactly. Padding, margin, border and radius are
// zeroed because each would inset or cut the area, and ignoring the layout keeps the parent from
// moving it.
Widget* make_full_size(Widget* parent, int32_t width, int32_t height, bool opaque) {
    Widget* w = widget_alloc(parent);
    widget_set_ignore_layout(w, true);
    widget_set_padding(w, 0, 0, 0, 0);
    widget_set_margin(w, 0, 0, 0, 0);
    lv_obj_set_style_border_width(&w->base, 0, LV_PART_MAIN);
    lv_obj_set_style_radius(&w->base, 0, LV_PART_MAIN);
    lv_obj_remove_flag(&w->base, LV_OBJ_FLAG_SCROLLABLE);
    // Alpha 0 keeps the black invisible, so the element container lets the opaque background
    // behind it show through.
    widget_set_background_color(w, Color{0, 0, 0, static_cast<uint8_t>(opaque ? 255 : 0)});
    widget_set_pos(w, 0, 0);
    widget_set_size(w, width, height);
    widget_set_max_size(w, width, height);
    return w;
}

// Builds the canvas screen on each display and holds the low power lock until canvas_screen_close.
// Must be called only while the canvas is closed, or the record, callback and widgets of the first
// call would be lost.
void canvas_screen_open(CanvasSrv* canvas) {
    canvas->gui = static_cast<Gui*>(orvo_record_open(RECORD_GUI));
    gui_lock(canvas->gui);
    gui_layer_add_input_callback(gui_get_layer(canvas->gui, GuiLayerIdSystem), canvas_srv_input_callback, canvas);
    for(uint32_t id = 0; id < GuiDisplayIdMax; id++) {
        const auto display = static_cast<GuiDisplayId>(id);
        Widget* main_root = gui_layer_get_root_widget(gui_get_layer(canvas->gui, GuiLayerIdMain), display);
        // LVGL computes sizes lazily; without this the width and height read next could be stale.
        lv_obj_update_layout(&main_root->base);
        const int32_t width = lv_obj_get_width(&main_root->base);
        const int32_t height = lv_obj_get_height(&main_root->base);
        Widget* top_root = gui_layer_get_root_widget(gui_get_layer(canvas->gui, GuiLayerIdTop), display);
        // The background is created first because later siblings are drawn above earlier ones in
        // LVGL. Elements go into the second, transparent widget.
        canvas->background[id] = make_full_size(top_root, width, height, true);
        canvas->display[id] = make_full_size(top_root, width, height, false);
    }
    canvas->display_mirror = mirror_card_alloc(canvas->display[GuiDisplayIdBack]);
    mirror_card_set_header_text(canvas->display_mirror, "ACTIVE");
    mirror_card_set_show_footer(canvas->display_mirror, false);
    Widget* card = mirror_card_get_base(canvas->display_mirror);
    widget_set_align(card, AlignCenter);
    widget_set_margin(card, 0, 0, 2, 2);
    // Hidden at first; canvas_check_back_screen_empty shows it once the draw is finished and the
    // back display is known to have no element.
    widget_set_visible(card, false);
    gui_unlock(canvas->gui);
    low_power_lock(canvas->low_power);
}

// Undoes canvas_screen_open. The dictionary must be empty by now: its widgets live inside the
// containers freed here, and releasing one later would lock a null GUI.
void canvas_screen_close(CanvasSrv* canvas) {
    if(!canvas_is_shown(canvas)) return;
    gui_lock(canvas->gui);
    gui_layer_remove_input_callback(gui_get_layer(canvas->gui, GuiLayerIdSystem), canvas_srv_input_callback);
    // The card was created inside the back container, so it goes before that container is freed.
    mirror_card_free(canvas->display_mirror);
    canvas->display_mirror = nullptr;
    for(uint32_t id = 0; id < GuiDisplayIdMax; id++) {
        widget_free(canvas->display[id]);
        widget_free(canvas->background[id]);
        canvas->display[id] = nullptr;
        canvas->background[id] = nullptr;
    }
    gui_unlock(canvas->gui);
    orvo_record_close(RECORD_GUI);
    canvas->gui = nullptr;
    canvas->priority = 0; // the owner id is kept
    low_power_unlock(canvas->low_power);
}

// Frees the element's timer and context and deletes its widget; the entry stays in the dictionary.
void canvas_widget_release(CanvasSrv* canvas, CanvasWidget& widget) {
    // The timer goes before its context, because its callback reads the context. On the time-out
    // path this runs inside that very callback.
    if(widget.timeout_timer) orvo_event_loop_timer_free(widget.timeout_timer);
    widget.timeout_timer = nullptr;
    if(widget.timeout_context) {
        free_text(widget.timeout_context->id);
        orvo_free(widget.timeout_context);
        widget.timeout_context = nullptr;
    }
    gui_lock(canvas->gui);
    canvas_widget_delete(&widget);
    gui_unlock(canvas->gui);
}

// The iterator and any reference to the entry are invalid afterwards.
void canvas_remove_element(CanvasSrv* canvas, CanvasWidgetsDict_t::iterator it) {
    canvas_widget_release(canvas, it->second);
    canvas->widgets->erase(it);
}

// Starts again from begin() on each pass, since removing an entry invalidates its iterator.
void canvas_remove_all(CanvasSrv* canvas) {
    while(!canvas->widgets->empty()) canvas_remove_element(canvas, canvas->widgets->begin());
}

// Shows the mirror card exactly when no element is on the back display. It has to be called after
// each batch of additions or removals, as nothing else updates the card.
void canvas_check_back_screen_empty(CanvasSrv* canvas) {
    if(!canvas_is_shown(canvas)) return;
    const bool back_empty = std::none_of(canvas->widgets->begin(), canvas->widgets->end(),
                                         [](const auto& entry) { return entry.second.display == GuiDisplayIdBack; });
    gui_lock(canvas->gui);
    widget_set_visible(mirror_card_get_base(canvas->display_mirror), back_empty);
    gui_unlock(canvas->gui);
}

void canvas_close_if_empty(CanvasSrv* canvas) {
    if(canvas->widgets->empty()) canvas_screen_close(canvas);
}

// Raises the widgets one after another from the lowest z_index up, so the last one raised ends on
// top: 5, 1, 3 are raised as 1, 3, 5. The stable sort leaves equal values in the dictionary's
// order. The pointers stay valid because nothing is added or erased meanwhile.
void canvas_reorder_elements(CanvasSrv* canvas) {
    std::vector<CanvasWidget*> order;
    order.reserve(canvas->widgets->size());
    for(auto& entry : *canvas->widgets) order.push_back(&entry.second);
    std::stable_sort(order.begin(), order.end(),
                     [](const CanvasWidget* a, const CanvasWidget* b) { return a->z_index < b->z_index; });
    gui_lock(canvas->gui);
    for(CanvasWidget* widget : order) canvas_widget_to_front(widget);
    gui_unlock(canvas->gui);
}

void canvas_element_timeout(void* context) {
    auto* timeout = static_cast<CanvasWidgetTimeoutContext*>(context);
    // Read out first, because the removal below frees the context that holds it.
    CanvasSrv* canvas = timeout->canvas;
    auto it = canvas->widgets->find(std::pmr::string(timeout->id, orvo_pmr_resource()));
    // An element's timer is freed together with its entry, so a time-out without an entry means
    // broken bookkeeping and not a late event.
    orvo_check(it != canvas->widgets->end(), "Canvas: timeout of an unknown element");
    canvas_remove_element(canvas, it); // frees the timer and this context
    canvas_check_back_screen_empty(canvas);
    canvas_close_if_empty(canvas);
}

// Zero or less means no deadline, and a deadline equal to now has passed: at 100, an element until
// 100 is hidden and one until 101 is visible. canvas_element_update draws the same line with its
// life_s <= 0.
bool canvas_element_is_visible(const CanvasElement& element, int64_t now) {
    return element.display_until <= 0 || element.display_until > now;
}

// One element of an accepted request.
CanvasResult canvas_element_update(CanvasSrv* canvas, const CanvasElement& element) {
    std::pmr::string id(element.id, orvo_pmr_resource());
    auto it = canvas->widgets->find(id);
    const bool existing = it != canvas->widgets->end();
    // An id keeps its type and display for life; to change either, the element has to be deleted
    // first.
    if(existing && (it->second.type != element.type || it->second.display != element.display)) {
        return CanvasResultBadParameters;
    }
    int64_t life_s = 0; // 0: without limit
    if(element.timeout > 0) {
        life_s = element.timeout;
    } else if(element.display_until > 0) {
        // Turns the deadline into a remaining time: until 160 at time 100 gives 60 seconds.
        life_s = element.display_until - orvo_hal_rtc_get_timestamp();
        if(life_s <= 0) {
            // An update whose deadline has passed acts as a deletion and still counts as success;
            // for a new id nothing is made.
            if(existing) canvas_remove_element(canvas, it);
            return CanvasResultOk;
        }
    }
    if(!existing) {
        // A full canvas keeps its limit: the new element is refused before it is made.
        if(canvas->widgets->size() >= CANVAS_MAX_ELEMENTS) return CanvasResultTooManyElements;
        CanvasWidget fresh{};
        fresh.type = static_cast<CanvasElementType>(element.type);
        fresh.display = static_cast<GuiDisplayId>(element.display);
        it = canvas->widgets->emplace(id, fresh).first;
    }
    CanvasWidget& widget = it->second;
    gui_lock(canvas->gui);
    const bool updated = canvas_widget_update(&widget, canvas->display[element.display], &element);
    gui_unlock(canvas->gui);
    if(!updated) {
        // A new element that failed must not stay as an empty entry, which would keep the screen
        // open. Release does not touch the dictionary, hence the separate erase. An existing
        // element keeps its entry and its timer.
        if(!existing) {
            if(widget.any) canvas_widget_release(canvas, widget);
            canvas->widgets->erase(it);
        }
        return CanvasResultBadParameters;
    }
    // Only recorded here; canvas_reorder_elements applies it once the whole request is through.
    widget.z_index = element.z_index;
    if(life_s > 0) {
        // An element that already has a timer keeps it and its context; the start below gives it
        // the new lifetime.
        if(!widget.timeout_timer) {
            widget.timeout_context =
                static_cast<CanvasWidgetTimeoutContext*>(orvo_calloc(1, sizeof(CanvasWidgetTimeoutContext)));
            widget.timeout_context->canvas = canvas;
            widget.timeout_context->id = orvo_strdup(element.id);
            widget.timeout_timer = orvo_event_loop_timer_alloc(canvas->event_loop, canvas_element_timeout,
                                                               OrvoEventLoopTimerTypeOnce, widget.timeout_context);
        }
        // Computed in 64 bits and capped before the cast, which would otherwise wrap a long
        // lifetime to a short one: 5 s gives 5000 ms, while 5,000,000 s would be 5,000,000,000 ms
        // and is cut to 4,294,967,294, about 49 days.
        const int64_t life_ms = std::min<int64_t>(life_s * 1000, UINT32_MAX - 1);
        // The update now carries no limit, so an earlier one is lifted; a timer left running would
        // remove the element.
        orvo_event_loop_timer_start(widget.timeout_timer, static_cast<uint32_t>(life_ms));
    } else if(widget.timeout_timer) {
        orvo_event_loop_timer_free(widget.timeout_timer);
        widget.timeout_timer = nullptr;
        free_text(widget.timeout_context->id);
        orvo_free(widget.timeout_context);
        widget.timeout_context = nullptr;
    }
    return CanvasResultOk;
}

// Applies a request that has passed validation and the priority check. Elements go in one by one
// until the first failure, and those already applied stay. Both strings and elements remain the
// caller's: the owner id is duplicated.
CanvasResult canvas_srv_do_draw(CanvasSrv* canvas, const char* app_id, size_t priority,
                                const CanvasElementsArray_t& elements) {
    if(!canvas_is_shown(canvas)) {
        const int64_t now = orvo_hal_rtc_get_timestamp();
        // Keeps the screen from opening just to close again. An array without elements also ends
        // here, since any_of finds nothing in it.
        const bool any_visible = std::any_of(elements.ptr, elements.ptr + elements.size, [now](const CanvasElement& e) {
            return canvas_element_is_visible(e, now);
        });
        if(!any_visible) return CanvasResultEmptyScreen;
        canvas_screen_open(canvas);
    }
    if(!canvas->app_id) {
        canvas->app_id = orvo_strdup(app_id);
    } else if(strcmp(canvas->app_id, app_id) != 0) {
        canvas_remove_all(canvas);
        free_text(canvas->app_id);
        canvas->app_id = orvo_strdup(app_id);
    }
    canvas->priority = priority;
    CanvasResult result = CanvasResultOk;
    for(size_t i = 0; i < elements.size && result == CanvasResultOk; i++) {
        result = canvas_element_update(canvas, elements.ptr[i]);
    }
    if(canvas_is_shown(canvas)) {
        // Runs after a failure too, because elements before the failing one may have been added or
        // changed.
        canvas_reorder_elements(canvas);
        canvas_check_back_screen_empty(canvas);
        canvas_close_if_empty(canvas);
    }
    return result;
}

// Ends the deferred request with exactly one callback and does nothing if none is pending. The app
// id and the elements are freed last, so they outlive the callback.
void canvas_deferred_complete(CanvasSrv* canvas, CanvasResult result) {
    CanvasDeferredRequest& d = canvas->deferred;
    if(!d.pending) return;
    orvo_event_loop_timer_stop(canvas->deferred_timer);
    d.pending = false;
    d.callback(result, d.callback_ctx);
    free_text(d.app_id);
    canvas_elements_array_clear(&d.elements);
}

void canvas_deferred_timeout(void* context) {
    canvas_deferred_complete(static_cast<CanvasSrv*>(context), CanvasResultLowPriority);
}

// Draws the parked request once its priority suffices; otherwise it stays pending and its timer
// keeps running. The request is completed after the draw because the draw still reads its app id
// and elements.
void canvas_retry_deferred(CanvasSrv* canvas) {
    CanvasDeferredRequest& d = canvas->deferred;
    if(!d.pending || canvas_draw_rejected(canvas, d.app_id, d.priority)) return;
    const CanvasResult result = canvas_srv_do_draw(canvas, d.app_id, d.priority, d.elements);
    canvas_deferred_complete(canvas, result);
}

void canvas_handle_update(CanvasSrv* canvas, CanvasSrvQueueEvent& e) {
    // Every element is checked before anything is applied.
    for(size_t i = 0; i < e.elements.size; i++) {
        if(canvas_element_validate(&e.elements.ptr[i], e.app_id) != CanvasResultOk) {
            ORVO_LOG_W(TAG, "Element %zu of '%s' refused", i, e.app_id);
            e.callback(CanvasResultBadParameters, e.callback_ctx);
            return;
        }
    }
    if(canvas_draw_rejected(canvas, e.app_id, e.priority)) {
        // There is room for one deferred request. An older one is answered with low priority now,
        // which also frees its strings and elements before the fields are overwritten.
        canvas_deferred_complete(canvas, CanvasResultLowPriority);
        CanvasDeferredRequest& d = canvas->deferred;
        d.pending = true;
        d.app_id = e.app_id;
        d.priority = e.priority;
        d.elements = e.elements;
        d.callback = e.callback;
        d.callback_ctx = e.callback_ctx;
        e.app_id = nullptr; // now the deferred request's
        // The assignment above copied the array's pointers, not its elements. Resetting the
        // event's array leaves one owner; otherwise canvas_handle_event would free what the
        // deferred request holds.
        canvas_elements_array_init(&e.elements);
        orvo_event_loop_timer_start(canvas->deferred_timer, CANVAS_DEFERRED_TIMEOUT_MS);
        return;
    }
    const CanvasResult result = canvas_srv_do_draw(canvas, e.app_id, e.priority, e.elements);
    e.callback(result, e.callback_ctx);
}

CanvasResult canvas_handle_clear(CanvasSrv* canvas, const CanvasSrvQueueEvent& e) {
    // With nothing shown no id can exist, so a list of ids fails, while a request to clear
    // everything is already fulfilled.
    if(!canvas_is_shown(canvas)) return e.element_ids ? CanvasResultNonexistentElementId : CanvasResultOk;
    // A null app id matches any owner.
    if(e.app_id && canvas->app_id && strcmp(e.app_id, canvas->app_id) != 0) return CanvasResultWrongAppId;
    if(!e.element_ids) {
        canvas_remove_all(canvas);
    } else {
        // The list ends with a null pointer. All ids are looked up before the first removal, so
        // one unknown id leaves the canvas as it was.
        for(const char** id = e.element_ids; *id; id++) {
            if(canvas->widgets->find(std::pmr::string(*id, orvo_pmr_resource())) == canvas->widgets->end()) {
                return CanvasResultNonexistentElementId;
            }
        }
        for(const char** id = e.element_ids; *id; id++) {
            auto it = canvas->widgets->find(std::pmr::string(*id, orvo_pmr_resource()));
            if(it != canvas->widgets->end()) canvas_remove_element(canvas, it); // an id listed twice
        }
    }
    canvas_check_back_screen_empty(canvas);
    canvas_close_if_empty(canvas);
    return CanvasResultOk;
}

void canvas_clear_screen(CanvasSrv* canvas) {
    if(!canvas_is_shown(canvas)) return;
    canvas_remove_all(canvas);
    canvas_screen_close(canvas);
}

// Handles one message and frees what it owns. Each update handler must therefore either leave the
// app id and elements in the event or take them and reset the fields.
void canvas_handle_event(CanvasSrv* canvas, CanvasSrvQueueEvent& e) {
    switch(e.type) {
    case CanvasSrvEventUpdate:
        canvas_handle_update(canvas, e);
        canvas_elements_array_clear(&e.elements);
        break;
    case CanvasSrvEventClear: {
        const CanvasResult result = canvas_handle_clear(canvas, e);
        // The result lies on the stack of the waiting caller, so it has to be written before the
        // lock is released.
        if(e.result) *e.result = result;
        break;
    }
    case CanvasSrvEventExit:
        canvas_clear_screen(canvas);
        break;
    case CanvasSrvEventBackPressed:
        // With the setting off, Back does nothing, though the input callback has already consumed
        // the key.
        if(canvas->is_clear_on_back) canvas_clear_screen(canvas);
        break;
    case CanvasSrvEventGetAppId:
        // The owner id survives closing, so this may name the application that drew last.
        orvo_string_set_str(e.string, canvas->app_id ? canvas->app_id : "");
        break;
    case CanvasSrvEventReevaluatePriority:
        // An equal priority stays, as in canvas_draw_rejected: a canvas at 5 survives a loader at
        // 5 and goes at 6. Clearing comes before the retry, so the parked request is then measured
        // against the loader alone.
        if(canvas_is_shown(canvas) && canvas->priority < e.loader_priority) canvas_clear_screen(canvas);
        canvas_retry_deferred(canvas);
        break;
    case CanvasSrvEventSetClearOnBack:
        canvas->is_clear_on_back = e.is_clear_on_back;
        break;
    default:
        orvo_crash("Invalid CanvasSrvEventType value");
    }
    free_text(e.app_id);
    // Comes last: once unlocked, the caller returns and its result and id list may be gone.
    if(e.lock) api_lock_unlock(e.lock);
}

// Empties the whole queue on each call, as several messages may have arrived by then.
void canvas_queue_callback(OrvoEventLoopObject* object, void* context) {
    (void)object;
    auto* canvas = static_cast<CanvasSrv*>(context);
    CanvasSrvQueueEvent event;
    while(orvo_message_queue_get(canvas->event_queue, &event, 0) == OrvoStatusOk) canvas_handle_event(canvas, event);
}

// Waits for room without limit, and only the service's loop makes room. A call from that loop's
// own thread, such as from a draw callback, would hang on a full queue.
void canvas_put(CanvasSrv* canvas, const CanvasSrvQueueEvent& event) {
    orvo_check(orvo_message_queue_put(canvas->event_queue, &event, OrvoWaitForever) == OrvoStatusOk);
}

} // namespace

CanvasSrv* canvas_srv_alloc(void) {
    // Zeroed memory is the starting state: no GUI, no owner, no pending request.
    auto* canvas = static_cast<CanvasSrv*>(orvo_calloc(1, sizeof(CanvasSrv)));
    canvas->event_loop = orvo_event_loop_alloc();
    canvas->event_queue = orvo_message_queue_alloc(CANVAS_QUEUE_SIZE, sizeof(CanvasSrvQueueEvent));
    void* dict = orvo_pmr_resource()->allocate(sizeof(CanvasWidgetsDict_t), alignof(CanvasWidgetsDict_t));
    // The struct comes from calloc, which runs no constructors, so the dictionary is built in
    // place in memory of its own.
    canvas->widgets = new(dict) CanvasWidgetsDict_t(orvo_pmr_resource());
    canvas->is_clear_on_back = true;
    canvas_elements_array_init(&canvas->deferred.elements);
    canvas->deferred_timer =
        orvo_event_loop_timer_alloc(canvas->event_loop, canvas_deferred_timeout, OrvoEventLoopTimerTypeOnce, canvas);
    canvas->loader = static_cast<Loader*>(orvo_record_open(RECORD_LOADER));
    // Follows the creation of the queue, because the loader's thread may post through this
    // callback at once.
    canvas->loader_subscription =
        orvo_pubsub_subscribe(loader_get_pubsub(canvas->loader), canvas_loader_pubsub_callback, canvas);
    canvas->low_power = static_cast<LowPower*>(orvo_record_open(RECORD_LOW_POWER));
    orvo_event_loop_subscribe_message_queue(canvas->event_loop, canvas->event_queue, OrvoEventLoopEventIn,
                                            canvas_queue_callback, canvas);
    return canvas;
}

extern "C" {

// Returns without waiting for the result. The app id and the elements are copied deep, so the
// caller may free its own right away. The callback runs once, on the service's thread, and for a
// parked request it may come as late as the deferred time-out.
void canvas_show_elements_async(CanvasSrv* canvas, const char* app_id, size_t priority,
                                const CanvasElementsArray_t* elements, CanvasDrawCallback callback, void* context) {
    orvo_check(canvas && app_id && elements && callback);
    CanvasSrvQueueEvent event{};
    event.type = CanvasSrvEventUpdate;
    event.app_id = orvo_strdup(app_id);
    event.priority = priority;
    event.callback = callback;
    event.callback_ctx = context;
    canvas_elements_array_init_set(&event.elements, elements);
    canvas_put(canvas, event);
}

// Blocks until the service has handled the message. That is why the id list is passed without a
// copy and the result can live on this stack. Calling it from the service's own thread, for
// instance in a draw callback, would wait for an unlock that only this thread could give.
CanvasResult canvas_delete_elements(CanvasSrv* canvas, const char* app_id, const char** element_ids) {
    orvo_check(canvas);
    CanvasResult result = CanvasResultOk;
    CanvasSrvQueueEvent event{};
    event.type = CanvasSrvEventClear;
    event.app_id = app_id ? orvo_strdup(app_id) : nullptr;
    event.element_ids = element_ids;
    event.result = &result;
    // Created locked, so the wait below holds even if the service has not started on the message
    // yet.
    event.lock = api_lock_alloc_locked();
    canvas_put(canvas, event);
    api_lock_wait_unlock_and_free(event.lock);
    return result;
}

// Does not wait: the setting takes effect in queue order, after the messages posted before it.
void canvas_set_clear_on_back(CanvasSrv* canvas, bool clear_on_back) {
    orvo_check(canvas);
    CanvasSrvQueueEvent event{};
    event.type = CanvasSrvEventSetClearOnBack;
    event.is_clear_on_back = clear_on_back;
    canvas_put(canvas, event);
}

int32_t canvas_service_start(void* context) {
    (void)context;
    CanvasSrv* canvas = canvas_srv_alloc();
    // Published after the allocation is complete, so whoever opens the record finds a working
    // queue. Messages posted before the loop runs wait in it.
    orvo_record_create(RECORD_CANVAS, canvas);
    orvo_event_loop_run(canvas->event_loop);
    orvo_crash("Canvas loop ended");
    return 0;
}

} // extern "C"
