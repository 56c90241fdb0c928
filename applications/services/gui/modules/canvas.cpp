// Canvas widget.
#include "canvas.h"
#include "widget_module_internal.h"

#include <cstdlib>

#include <core/check.h>

// Wraps an LVGL canvas object and its pixel buffer in a widget, and draws on them in two ways.
// Pixels and lines are written straight into the buffer and ask for no redraw, while rectangles
// are queued on a layer and rendered when the outermost pass closes. Clearing, filling and closing
// a pass do ask for a redraw, so directly written pixels should be followed by one of them.
// Colours, width and opacities are read when a shape is drawn, not when the pass ends. The struct
// is cast to and from lv_obj_t, so base must stay its first member.
struct Canvas {
    Widget base;
    lv_obj_t* canvas;
    lv_draw_buf_t* draw_buf;
    Color fill_color;
    Color line_color;
    int32_t line_width;
    uint8_t fill_opacity;
    uint8_t line_opacity;
    // Set up by the outermost canvas_draw_begin and used until the matching canvas_draw_end; it is
    // a member because queued shapes need it to outlive the single draw calls.
    lv_layer_t layer;
    // Depth of open passes; only the steps from 0 to 1 and from 1 to 0 touch the layer.
    size_t draw_nested;
    size_t queued; /**< shapes queued in the open pass */
};

namespace {

void canvas_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    Canvas* canvas = reinterpret_cast<Canvas*>(obj);
    lv_obj_delete(canvas->canvas);
    lv_draw_buf_destroy(canvas->draw_buf);
}

lv_color_t lv_of(Color c) {
    return lv_color_make(c.r, c.g, c.b);
}

Canvas* checked(Canvas* canvas) {
    orvo_check(canvas);
    return canvas;
}

} // namespace

extern "C" {

const lv_obj_class_t canvas_lvgl_class =
    widget_module::make_class(&widget_lvgl_class, nullptr, canvas_destructor, nullptr, nullptr, "widget-canvas",
                              LV_SIZE_CONTENT, LV_SIZE_CONTENT, sizeof(Canvas));

Canvas* canvas_alloc(Widget* parent, int32_t width, int32_t height) {
    orvo_check(parent);
    orvo_check(width > 0 && height > 0);
    Canvas* canvas = reinterpret_cast<Canvas*>(widget_module::create(&canvas_lvgl_class, &parent->base));
    canvas->draw_buf = lv_draw_buf_create(uint32_t(width), uint32_t(height), LV_COLOR_FORMAT_RGB888, 0);
    orvo_check(canvas->draw_buf);
    canvas->canvas = lv_canvas_create(&canvas->base.base);
    lv_canvas_set_draw_buf(canvas->canvas, canvas->draw_buf);
    canvas->fill_color = canvas->line_color = Color{255, 255, 255, 255};
    canvas->line_width = 1;
    canvas->fill_opacity = canvas->line_opacity = 255;
    canvas->draw_nested = 0;
    canvas->queued = 0;
    return canvas;
}

void canvas_free(Canvas* canvas) {
    lv_obj_delete(&checked(canvas)->base.base);
}

Widget* canvas_get_base(Canvas* canvas) {
    return &checked(canvas)->base;
}

void canvas_set_fill_color(Canvas* canvas, Color color) {
    checked(canvas)->fill_color = color;
}

void canvas_set_line_color(Canvas* canvas, Color color) {
    checked(canvas)->line_color = color;
}

void canvas_set_line_width(Canvas* canvas, int32_t width) {
    checked(canvas)->line_width = width;
}

void canvas_clear(Canvas* canvas) {
    // The whole buffer: an area in screen coordinates would miss the parts of a canvas placed away
    // from the display's origin.
    lv_draw_buf_clear(checked(canvas)->draw_buf, nullptr);
    lv_obj_invalidate(canvas->canvas);
}

void canvas_fill(Canvas* canvas) {
    checked(canvas);
    lv_canvas_fill_bg(canvas->canvas, lv_of(canvas->fill_color), canvas->fill_opacity);
}

void canvas_draw_pixel(Canvas* canvas, int32_t x, int32_t y, Color color) {
    checked(canvas);
    // Bounded by the buffer, which is the canvas's size once laid out: a canvas drawn on before
    // its first layout (object size still 0) keeps its pixels.
    if(x < 0 || y < 0 || x >= int32_t(canvas->draw_buf->header.w) || y >= int32_t(canvas->draw_buf->header.h)) return;
    lv_canvas_set_px_no_invalidate(canvas->canvas, x, y, lv_of(color), LV_OPA_COVER);
}

void canvas_draw_line(Canvas* canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    checked(canvas);
    // Bresenham's integer line: err weighs the x distance against the y distance. From (0,0) to
    // (2,1), err starts at 1 and e2 is 2, so only x moves and err becomes 0; then e2 is 0, both
    // tests hold and the line reaches (2,1).
    const int32_t dx = std::abs(x2 - x1);
    const int32_t dy = std::abs(y2 - y1);
    const int32_t sx = x1 < x2 ? 1 : -1;
    const int32_t sy = y1 < y2 ? 1 : -1;
    int32_t err = dx - dy;
    for(;;) {
        canvas_draw_pixel(canvas, x1, y1, canvas->line_color);
        // Tested after drawing, so a line whose two ends coincide still gives one pixel.
        if(x1 == x2 && y1 == y2) break;
        const int32_t e2 = 2 * err;
        if(e2 > -dy) {
            err -= dy;
            x1 += sx;
        }
        if(e2 < dx) {
            err += dx;
            y1 += sy;
        }
    }
}

void canvas_draw_begin(Canvas* canvas) {
    if(checked(canvas)->draw_nested++ == 0) {
        lv_canvas_init_layer(canvas->canvas, &canvas->layer);
        canvas->queued = 0;
    }
}

void canvas_draw_rect(Canvas* canvas, int32_t x, int32_t y, int32_t width, int32_t height, bool fill) {
    orvo_check(checked(canvas)->draw_nested > 0);
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    dsc.radius = 0;
    dsc.bg_opa = fill ? canvas->fill_opacity : lv_opa_t(LV_OPA_TRANSP);
    dsc.bg_color = lv_of(canvas->fill_color);
    dsc.border_width = canvas->line_width;
    dsc.border_color = lv_of(canvas->line_color);
    dsc.border_opa = canvas->line_opacity;
    dsc.border_side = LV_BORDER_SIDE_FULL;
    dsc.outline_width = 0;
    dsc.shadow_width = 0;
    // LVGL areas include both corners, hence the minus one: x 2 with width 3 covers columns 2 to
    // 4.
    const lv_area_t area{x, y, x + width - 1, y + height - 1};
    lv_draw_rect(&canvas->layer, &dsc, &area);
    canvas->queued++;
}

void canvas_draw_end(Canvas* canvas) {
    orvo_check(checked(canvas)->draw_nested > 0);
    if(--canvas->draw_nested > 0) return;
    // A pass without rectangles has nothing to render, but the redraw still shows pixels and lines
    // written during it.
    if(canvas->queued) {
        lv_canvas_finish_layer(canvas->canvas, &canvas->layer);
    } else {
        lv_obj_invalidate(canvas->canvas);
    }
}

} // extern "C"
