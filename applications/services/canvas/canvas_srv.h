// Canvas service: display elements (images, animations, texts, countdowns, rectangles, raw pixel
// images) that a client other than the foreground application places on either display, over what
// the running application shows. Each request carries the client's application id and a priority,
// weighed against the loader's application priority. While elements are shown the service owns a
// full-size layer on both displays, takes all key input, keeps the displays awake and shows on an
// empty back display a card mirroring the front under the word "ACTIVE". Record "CANVAS".
#pragma once

#include <countdown.h>
#include <gui.h>
#include <image.h>
#include <widget.h>

#include <toolbox/color.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_CANVAS "CANVAS"

/** At most this many elements are shown at once. */
#define CANVAS_MAX_ELEMENTS 100u

typedef enum : uint8_t {
    CanvasElementTypeImage = 0,
    CanvasElementTypeAnimPlayer = 1,
    CanvasElementTypeText = 2,
    CanvasElementTypeCountdown = 3,
    CanvasElementTypeRectangle = 4,
    CanvasElementTypeRawImage = 5,
    CanvasElementTypesCount = 6,
} CanvasElementType;

typedef enum : uint8_t {
    RectangleFillNone = 0,
    RectangleFillSolid = 1,
    RectangleFillGradientH = 2,
    RectangleFillGradientV = 3,
    RectangleFillsCount = 4,
} RectangleFill;

typedef struct {
    OrvoString* file_path;
    uint8_t opacity;
} CanvasElementImage;

typedef struct {
    OrvoString* file_path; /**< a ".anim" file */
    OrvoString* section;
    uint8_t flags; /**< AnimFilePlayFlag */
    uint8_t opacity;
} CanvasElementAnimPlayer;

typedef struct {
    char* text_str;
    char* font_path; /**< a ".font" file, required */
    Color color;
    size_t width; /**< pixels; 0: as wide as the text */
    size_t scroll_rate_cpm; /**< 0: no scrolling, the text is clipped */
    size_t scroll_start_delay; /**< ms */
    size_t scroll_repeat_delay; /**< ms */
} CanvasElementText;

typedef struct {
    time_t timestamp;
    Color color;
    uint8_t direction; /**< CountdownDirection */
    uint8_t hours; /**< CountdownShowHour */
} CanvasElementCountdown;

typedef struct {
    size_t width;
    size_t height;
    size_t radius;
    size_t border_width;
    uint8_t fill; /**< RectangleFill */
    Color fill_color[2]; /**< start and end */
    Color border_color;
} CanvasElementRectangle;

typedef struct {
    void* data;
    size_t data_size;
    uint32_t width;
    uint32_t height;
    uint8_t format; /**< ImageColorFormat */
    uint8_t opacity;
} CanvasElementRawImage;

/** One element. It owns `id`, its strings and the raw pixel data. */
typedef struct {
    char* id; /**< a later element with the same id updates it in place */
    uint32_t timeout; /**< seconds from the last time it was applied; 0: none */
    int64_t display_until; /**< Unix seconds at which it disappears; 0 or negative: none */
    int16_t x;
    int16_t y; /**< the anchor point, from the top-left corner of the display's canvas area */
    uint8_t display; /**< GuiDisplayId */
    uint8_t align; /**< Align: which point of the element is its anchor */
    uint8_t type; /**< CanvasElementType */
    int32_t z_index; /**< larger values in front */
    union {
        CanvasElementImage image;
        CanvasElementAnimPlayer anim_player;
        CanvasElementText text;
        CanvasElementCountdown countdown;
        CanvasElementRectangle rectangle;
        CanvasElementRawImage raw_image;
    };
} CanvasElement;

/** A growable array of elements; copying and clearing it clones and clears each element. */
typedef struct {
    size_t size;
    size_t alloc;
    CanvasElement* ptr;
} CanvasElementsArray_t;

typedef enum : uint8_t {
    CanvasResultOk = 0,
    CanvasResultBadParameters = 1,
    CanvasResultLowPriority = 2,
    CanvasResultEmptyScreen = 3,
    CanvasResultTooManyElements = 4,
    CanvasResultNonexistentElementId = 5,
    CanvasResultWrongAppId = 6,
} CanvasResult;

/** Called once per draw request, on the canvas service thread; must not wait for the service. */
typedef void (*CanvasDrawCallback)(CanvasResult result, void* context);

typedef struct CanvasSrv CanvasSrv;

/** Deep copy of `source` into `dest` (whose previous contents are not freed). */
void canvas_element_clone(CanvasElement* dest, const CanvasElement* source);
/** Frees what the element owns and zeroes it. */
void canvas_element_clear(CanvasElement* element);

void canvas_elements_array_init(CanvasElementsArray_t* array);
/** Appends a deep copy of `element`. */
void canvas_elements_array_push_back(CanvasElementsArray_t* array, const CanvasElement* element);
/** Deep copy of `source` into an uninitialised `dest`. */
void canvas_elements_array_init_set(CanvasElementsArray_t* dest, const CanvasElementsArray_t* source);
/** Clears every element and frees the storage. */
void canvas_elements_array_clear(CanvasElementsArray_t* array);

/** Draw request: posts a copy of app_id and a deep copy of the elements, waiting for queue space
 * without limit, and returns; the result comes through the callback. NULL canvas, app_id or
 * callback stop the system. */
void canvas_show_elements_async(CanvasSrv* canvas, const char* app_id, size_t priority,
                                const CanvasElementsArray_t* elements, CanvasDrawCallback callback, void* context);

/** Removes the listed elements (NULL-terminated ids) or, with NULL, every element; waits for the
 * result. With app_id given, only the owner of the screen may remove. */
CanvasResult canvas_delete_elements(CanvasSrv* canvas, const char* app_id, const char** element_ids);

/** Whether a short Back press removes everything (default true); does not wait. */
void canvas_set_clear_on_back(CanvasSrv* canvas, bool clear_on_back);

/** Service entry (row "Canvas"). Never returns. */
int32_t canvas_service_start(void* context);

#ifdef __cplusplus
}
#endif
