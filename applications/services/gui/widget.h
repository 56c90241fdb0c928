// Widget base: every user-interface element is a library object of the class widget_lvgl_class
// (or a class derived from it), with a scrollbar of its own, key-event dispatch through the widget
// tree and a per-display styling hook.
//
// Every function is called with the GUI lock held and stops the system on a NULL widget. Sizes
// and positions are library coordinates (pixels, or the library's percentage and content values).
#pragma once

#include "gui.h"

#include <toolbox/color.h>

#include "lvgl.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The library object first, so a Widget* is also an lv_obj_t*. */
struct Widget {
    lv_obj_t base;
    bool is_scrollbar_enabled;
};

/** The class's own key handling; true: consumed. */
typedef bool (*WidgetInputCallback)(Widget* widget, const InputEvent* event);
/** Display-specific styling of a new instance; `class_p` is the class that owns the callback. */
typedef void (*WidgetStyleCallback)(const lv_obj_class_t* class_p, Widget* widget);
/** Paints the scrollbar thumb into the track area; false: paint the default thumb. */
typedef bool (*WidgetDrawScrollbarThumbCallback)(lv_obj_t* obj, lv_layer_t* layer, const lv_area_t* track_area);

/** Pointed to by the user_data of a class derived from widget_lvgl_class. Any field may be NULL. */
typedef struct {
    WidgetInputCallback input_callback;
    WidgetStyleCallback style_callbacks[GuiDisplayIdMax];
    WidgetDrawScrollbarThumbCallback draw_scrollbar_thumb;
} WidgetClassData;

/** Base lv_obj_class; name "widget"; 100% x 100% of the parent; not theme-inheritable. */
extern const lv_obj_class_t widget_lvgl_class;

/** Placement in the parent, numbered like the library's alignments. */
typedef enum {
    AlignDefault = 0,
    AlignTopLeft = 1,
    AlignTopMid = 2,
    AlignTopRight = 3,
    AlignBottomLeft = 4,
    AlignBottomMid = 5,
    AlignBottomRight = 6,
    AlignLeftMid = 7,
    AlignRightMid = 8,
    AlignCenter = 9,
    AlignMax = 10,
} Align;

typedef enum {
    AlignBitmaskLeft = 1,
    AlignBitmaskHorCenter = 2,
    AlignBitmaskRight = 4,
    AlignBitmaskTop = 8,
    AlignBitmaskVerCenter = 16,
    AlignBitmaskBottom = 32,
} AlignBitmask;

/** Numbered like the library's blend modes. */
typedef enum {
    WidgetBlendModeNormal = 0,
    WidgetBlendModeAdditive = 1,
    WidgetBlendModeSubtractive = 2,
    WidgetBlendModeMultiply = 3,
    WidgetBlendModeDifference = 4,
    WidgetBlendModesCount = 5,
} WidgetBlendMode;

/** Scrollbar fade: delay after the last scroll step, and the fade's duration, in ms. */
#define WIDGET_SCROLLBAR_FADE_DELAY_MS 2000u
#define WIDGET_SCROLLBAR_FADE_DURATION_MS 350u

/** A plain widget (100% x 100%) as a child of parent; stops the system on a NULL parent. */
Widget* widget_alloc(Widget* parent);
/** Deletes the widget with its children (every class destructor runs). */
void widget_free(Widget* widget);

/** A hidden widget is neither drawn nor offered input. */
void widget_set_visible(Widget* widget, bool visible);
bool widget_is_visible(const Widget* widget);
/** Takes the widget out of (true) or back into (false) its parent's flex layout. */
void widget_set_ignore_layout(Widget* widget, bool ignore);

void widget_set_width(Widget* widget, int32_t width);
void widget_set_height(Widget* widget, int32_t height);
void widget_set_size(Widget* widget, int32_t width, int32_t height);
int32_t widget_get_width(const Widget* widget);
int32_t widget_get_height(const Widget* widget);
void widget_set_max_size(Widget* widget, int32_t max_width, int32_t max_height);
int32_t widget_get_max_width(const Widget* widget);
int32_t widget_get_max_height(const Widget* widget);
void widget_set_size_content(Widget* widget);
void widget_set_width_content(Widget* widget);
void widget_set_height_content(Widget* widget);

/** Offsets relative to the alignment. */
void widget_set_pos_x(Widget* widget, int32_t x);
void widget_set_pos_y(Widget* widget, int32_t y);
void widget_set_pos(Widget* widget, int32_t x, int32_t y);
/** Stops the system on a value above AlignCenter. */
void widget_set_align(Widget* widget, Align align);
/** Stops the system on a value above AlignCenter. */
AlignBitmask widget_align_to_bitmask(Align align);

/** Last among its siblings (drawn on top); without a parent: logs "parent is NULL", does nothing. */
void widget_move_to_foreground(Widget* widget);
/** First among its siblings. */
void widget_move_to_background(Widget* widget);

/** Stops the fade, hides the scrollbar at once and stores the flag. */
void widget_set_scrollbar_enabled(Widget* widget, bool enabled);

/** Background colour from b, g, r and background opacity from a. */
void widget_set_background_color(Widget* widget, Color color);
void widget_set_opacity(Widget* widget, uint8_t opacity);
void widget_set_padding(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom);
void widget_set_margin(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom);
/** Stops the system on a value of WidgetBlendModesCount or more. */
void widget_set_blend_mode(Widget* widget, WidgetBlendMode mode);

/** The library object's user pointer. */
void widget_set_context(Widget* widget, void* context);
void* widget_get_context(Widget* widget);

/** Key dispatch into the widget's tree; true: consumed. */
bool widget_input(Widget* widget, const InputEvent* event);

/** Applies the nearest per-display style callback above `class_p` (NULL: from the widget's own
 * class upwards). A style callback that wants its bases' styling calls widget_style(its own class,
 * widget) first. */
void widget_style(const lv_obj_class_t* class_p, Widget* widget);

#ifdef __cplusplus
}
#endif
