// Canvas service internals: the service object, its queue messages, the element rules and the
// element widgets. Private to the service and its tests.
#pragma once

#include "canvas_srv.h"

#include <anim_player.h>
#include <display_mirror.h>
#include <label.h>
#include <loader.h>
#include <low_power.h>

#include <core/event_loop.h>
#include <core/message_queue.h>
#include <core/pubsub.h>
#include <core/string.h>
#include <toolbox/api_lock.h>

#include <map>
#include <memory_resource>
#include <string>

#define CANVAS_QUEUE_SIZE 8u
#define CANVAS_DEFERRED_TIMEOUT_MS 1500u
#define CANVAS_COUNTDOWN_FONT "/ext/apps_assets/shared/fonts/kivo_superscript_7.font"
#define CANVAS_APPS_ASSETS "/ext/apps_assets"
#define CANVAS_USER_ASSETS "/ext/user_assets"

typedef enum : uint8_t {
    CanvasSrvEventUpdate = 0,
    CanvasSrvEventClear = 1,
    CanvasSrvEventExit = 2,
    CanvasSrvEventBackPressed = 3,
    CanvasSrvEventGetAppId = 4,
    CanvasSrvEventReevaluatePriority = 5,
    CanvasSrvEventSetClearOnBack = 6,
    CanvasSrvEventsCount = 7,
} CanvasSrvEventType;

typedef struct {
    CanvasSrvEventType type;
    OrvoApiLock lock;
    CanvasResult* result;
    char* app_id; /**< a heap copy made by the sender, or NULL */
    size_t priority;
    size_t loader_priority;
    OrvoString* string;
    CanvasDrawCallback callback;
    void* callback_ctx;
    union {
        CanvasElementsArray_t elements; /**< a deep copy */
        const char** element_ids; /**< NULL-terminated, not copied */
    };
    bool is_clear_on_back;
} CanvasSrvQueueEvent;

typedef struct CanvasWidgetTimeoutContext {
    CanvasSrv* canvas;
    char* id;
} CanvasWidgetTimeoutContext;

typedef struct RectangleWidget RectangleWidget;

/** The widget of one element id. */
typedef struct {
    OrvoEventLoopTimer* timeout_timer;
    CanvasWidgetTimeoutContext* timeout_context;
    CanvasElementType type;
    GuiDisplayId display;
    int32_t z_index;
    union {
        Image* image; /**< also RawImage elements */
        AnimPlayer* anim_player;
        Label* text;
        Countdown* countdown;
        RectangleWidget* rectangle;
        void* any; /**< NULL before the first update */
    };
} CanvasWidget;

/** The element's widget as a Widget (NULL before the first update). */
Widget* canvas_widget_get_base(const CanvasWidget* widget);

using CanvasWidgetsDict_t = std::pmr::map<std::pmr::string, CanvasWidget>;

typedef struct {
    bool pending;
    char* app_id;
    size_t priority;
    CanvasElementsArray_t elements;
    CanvasDrawCallback callback;
    void* callback_ctx;
} CanvasDeferredRequest;

struct CanvasSrv {
    OrvoEventLoop* event_loop;
    OrvoMessageQueue* event_queue;
    Gui* gui; /**< held only while the screen is shown */
    Widget* background[GuiDisplayIdMax];
    Widget* display[GuiDisplayIdMax];
    CanvasWidgetsDict_t* widgets;
    MirrorCard* display_mirror;
    Loader* loader;
    OrvoPubSubSubscription* loader_subscription;
    char* app_id; /**< the screen's owner, kept after the screen closes */
    size_t priority; /**< the owner's priority; 0 while hidden */
    CanvasDeferredRequest deferred;
    OrvoEventLoopTimer* deferred_timer;
    LowPower* low_power;
    bool is_clear_on_back;
};

/** The element checks made before anything is applied: BadParameters or Ok. `app_id` is the
 * requesting application's id (its "/ext/user_assets/<app_id>/" folder is allowed). */
CanvasResult canvas_element_validate(const CanvasElement* element, const char* app_id);

/** Is `path` a canonical path inside "/ext/apps_assets/" or "/ext/user_assets/<app_id>/"? */
bool canvas_asset_path_allowed(const char* path, const char* app_id);

/** Bytes per pixel of a raw format; 0 for a value out of range. */
size_t canvas_raw_format_bytes_per_pixel(uint8_t format);

/** Builds the service on the calling thread (which owns its loop); the loader and low-power records
 * must exist. */
CanvasSrv* canvas_srv_alloc(void);

// Element widgets (canvas_widgets.cpp), GUI lock held.

/** Creates the element's widget under root on first use, or updates it; then places it. Returns
 * false when the element cannot be shown as asked (an image file larger than the canvas area). */
bool canvas_widget_update(CanvasWidget* widget, Widget* root, const CanvasElement* element);
void canvas_widget_delete(CanvasWidget* widget);
void canvas_widget_to_front(CanvasWidget* widget);
/** Converts the element's anchor position into an offset for the library's alignment. */
void canvas_widget_reanchor(Widget* root, Align align, int32_t* x, int32_t* y);
