// Canvas: a pixel buffer (library RGB888) to draw pixels, lines and rectangles on.
// GUI thread or GUI lock; every function stops the system on NULL.
#pragma once

#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Canvas Canvas;

/** Class "widget-canvas", content-sized. */
extern const lv_obj_class_t canvas_lvgl_class;

/** White fill and line colours, line width 1, both opacities 255; stops on a zero size. */
Canvas* canvas_alloc(Widget* parent, int32_t width, int32_t height);
void canvas_free(Canvas* canvas);
Widget* canvas_get_base(Canvas* canvas);

/** The alpha byte is not used as opacity. */
void canvas_set_fill_color(Canvas* canvas, Color color);
void canvas_set_line_color(Canvas* canvas, Color color);
/** Border width of rectangles. */
void canvas_set_line_width(Canvas* canvas, int32_t width);

/** Clears the whole buffer to zero, wherever the canvas is placed. */
void canvas_clear(Canvas* canvas);
/** The whole canvas in the fill colour at the fill opacity. */
void canvas_fill(Canvas* canvas);
/** One pixel straight into the buffer, no redraw; outside the canvas: nothing. */
void canvas_draw_pixel(Canvas* canvas, int32_t x, int32_t y, Color color);
/** A one-pixel line in the line colour, both end points drawn. */
void canvas_draw_line(Canvas* canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2);

/** Drawing passes nest; shapes render when the outermost pass closes. */
void canvas_draw_begin(Canvas* canvas);
/** A rectangle (border in the line colour, and with fill the background); inside a pass only. */
void canvas_draw_rect(Canvas* canvas, int32_t x, int32_t y, int32_t width, int32_t height, bool fill);
void canvas_draw_end(Canvas* canvas);

#ifdef __cplusplus
}
#endif
