// Widget base: construction, key dispatch through the widget tree, per-display styling and the
// widget's own scrollbar (track, thumb and its fade).
#include "widget.h"

#include <core/check.h>

#include <algorithm>
#include <vector>

namespace {

// Gives GUI elements a common LVGL base class with key dispatch, per-display styling and a
// self-drawn scrollbar. Keys enter at widget_input, which tries the class callback, then the
// widget children, then default scrolling. That scrolling raises LVGL scroll events, on which the
// event callback makes the bar opaque and starts its fade; redraws then paint track and thumb from
// the current scroll distances. Fade, painting and the enable switch share one state, the
// scrollbar part's bg_opa style. Class-specific hooks come from the WidgetClassData in a class's
// user_data.
void widget_lvgl_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
void widget_lvgl_event_callback(const lv_obj_class_t* class_p, lv_event_t* event);

} // namespace

// user_data is null here, so a plain widget has no hooks. instance_size makes LVGL allocate room
// for the flag behind the lv_obj_t; a derived class must reserve at least as much.
extern "C" const lv_obj_class_t widget_lvgl_class = {
    /*base_class*/ &lv_obj_class,
    /*constructor_cb*/ widget_lvgl_constructor,
    /*destructor_cb*/ nullptr,
    /*event_cb*/ widget_lvgl_event_callback,
    /*user_data*/ nullptr,
    /*name*/ "widget",
    /*width_def*/ LV_PCT(100),
    /*height_def*/ LV_PCT(100),
    /*editable*/ LV_OBJ_CLASS_EDITABLE_INHERIT,
    /*group_def*/ LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    /*instance_size*/ sizeof(Widget),
    /*theme_inheritable*/ LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

namespace {

// LVGL takes mutable pointers even for reads, hence the cast for the const getters. The check
// stops a null widget before the library is touched.
lv_obj_t* obj_of(const Widget* widget) {
    orvo_check(widget);
    return const_cast<lv_obj_t*>(&widget->base);
}

// Valid only for widget_lvgl_class and classes derived from it. Loops over base classes therefore
// end before lv_obj_class.
const WidgetClassData* class_data(const lv_obj_class_t* class_p) {
    return static_cast<const WidgetClassData*>(class_p->user_data);
}

bool is_widget(const lv_obj_t* obj) {
    return lv_obj_has_class(obj, &widget_lvgl_class);
}

// LVGL runs base constructors first, so the lv_obj part is ready here and derived classes start
// from these defaults.
void widget_lvgl_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    // The library's own bar would use the same LV_PART_SCROLLBAR styles and appear together with
    // the one painted in draw_scrollbar.
    lv_obj_set_scrollbar_mode(obj, LV_SCROLLBAR_MODE_OFF);
    reinterpret_cast<Widget*>(obj)->is_scrollbar_enabled = false;
}

// ---- scrollbar ------------------------------------------------------------------------------

void scrollbar_fade_exec(void* var, int32_t value) {
    lv_obj_set_style_bg_opa(static_cast<lv_obj_t*>(var), static_cast<lv_opa_t>(value), LV_PART_SCROLLBAR);
}

// Makes the bar opaque at once and queues one delayed fade: with the last step at 0 ms the bar
// stays full until 2000 ms and is gone at 2350 ms.
void scrollbar_show(lv_obj_t* obj) {
    lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, LV_PART_SCROLLBAR);
    lv_anim_t anim;
    lv_anim_init(&anim);
    lv_anim_set_var(&anim, obj);
    lv_anim_set_exec_cb(&anim, scrollbar_fade_exec);
    lv_anim_set_values(&anim, LV_OPA_COVER, LV_OPA_TRANSP);
    lv_anim_set_delay(&anim, WIDGET_SCROLLBAR_FADE_DELAY_MS);
    lv_anim_set_duration(&anim, WIDGET_SCROLLBAR_FADE_DURATION_MS);
    lv_anim_set_path_cb(&anim, lv_anim_path_ease_out);
    lv_anim_start(&anim); // replaces the running fade of this widget
}

// total is the hidden content in pixels, above plus below, so height + total is the content
// height. The thumb relates to the track as the visible part to the content: 40 px visible of 120
// on a 40 px track gives 40 * 40 / 120 = 13.
void draw_default_thumb(lv_obj_t* obj, lv_layer_t* layer, const lv_area_t* track, int32_t scroll_top, int32_t total) {
    const int32_t height = lv_obj_get_height(obj);
    const int32_t track_height = lv_area_get_height(track);
    const int32_t min_length = lv_obj_get_style_length(obj, LV_PART_SCROLLBAR);
    int32_t thumb_height = height * track_height / (height + total);
    if(thumb_height <= min_length) thumb_height = min_length;
    // A track shorter than the minimum length holds a thumb of the track's length: the thumb never
    // leaves the track and its travel never turns negative.
    thumb_height = std::min(thumb_height, track_height);
    if(thumb_height <= 0) return;

    lv_area_t thumb = *track;
    if(total > 0) {
        const int32_t travel = track_height - thumb_height;
        // Rounds up, so a thumb with any travel leaves the top with the first scrolled pixel.
        // Scroll_top 10, travel 27 and total 80 give (270 + 79) / 80 = 4; at scroll_top == total
        // the result is exactly travel, which puts the thumb's end on the track's end.
        thumb.y1 = track->y1 + (scroll_top * travel + total - 1) / total;
        thumb.y2 = thumb.y1 + thumb_height - 1;
    }
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    dsc.base.obj = obj;
    dsc.base.part = LV_PART_SCROLLBAR;
    dsc.base.layer = layer;
    dsc.bg_color = lv_obj_get_style_bg_color(obj, LV_PART_SCROLLBAR);
    dsc.bg_opa = lv_obj_get_style_bg_opa(obj, LV_PART_SCROLLBAR);
    dsc.radius = lv_obj_get_style_radius(obj, LV_PART_SCROLLBAR);
    dsc.border_width = 0;
    dsc.outline_width = 0;
    dsc.shadow_width = 0;
    lv_draw_rect(layer, &dsc, &thumb);
}

// Works from live scroll distances, so no position is stored. Content that fits leaves both at 0
// and nothing is drawn, whatever the opacity.
void draw_scrollbar(lv_obj_t* obj, lv_layer_t* layer) {
    if(!layer) return;
    // Elastic over-scroll can make a distance negative for a moment: the bar shows the ends then.
    const int32_t scroll_top = std::max<int32_t>(0, lv_obj_get_scroll_top(obj));
    const int32_t scroll_bottom = std::max<int32_t>(0, lv_obj_get_scroll_bottom(obj));
    if(scroll_top <= 0 && scroll_bottom <= 0) return;

    lv_area_t track;
    track.x2 = obj->coords.x2 - lv_obj_get_style_pad_right(obj, LV_PART_SCROLLBAR);
    // Areas include both end pixels, hence the + 1: x2 = 18 and width 1 give x1 = 18. A width of 0
    // gives x1 = x2 + 1, which the check below rejects.
    track.x1 = track.x2 - lv_obj_get_style_width(obj, LV_PART_SCROLLBAR) + 1;
    track.y1 = obj->coords.y1 + lv_obj_get_style_pad_top(obj, LV_PART_SCROLLBAR);
    track.y2 = obj->coords.y2 - lv_obj_get_style_pad_bottom(obj, LV_PART_SCROLLBAR);
    if(track.x2 < track.x1 || track.y2 < track.y1) return;

    const lv_opa_t bar_opa = lv_obj_get_style_bg_opa(obj, LV_PART_SCROLLBAR);
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    dsc.base.obj = obj;
    dsc.base.part = LV_PART_SCROLLBAR;
    dsc.base.layer = layer;
    dsc.bg_color = lv_obj_get_style_outline_color(obj, LV_PART_SCROLLBAR);
    // The track uses the outline colour and opacity, as the background ones belong to the thumb.
    // Multiplying by the bar's opacity fades both together: 255 * 255 / 256 = 254 at full, 0 once
    // the fade has ended.
    dsc.bg_opa = static_cast<lv_opa_t>(bar_opa * lv_obj_get_style_outline_opa(obj, LV_PART_SCROLLBAR) / 256);
    dsc.border_width = 0;
    dsc.outline_width = 0;
    dsc.shadow_width = 0;
    if(dsc.bg_opa > LV_OPA_TRANSP) lv_draw_rect(layer, &dsc, &track);

    // Only the nearest class with a painter is asked. If it declines, the search ends and the
    // default thumb is drawn; painters further up are not tried.
    for(const lv_obj_class_t* c = obj->class_p; c && c != &lv_obj_class; c = c->base_class) {
        const WidgetClassData* data = class_data(c);
        if(data && data->draw_scrollbar_thumb) {
            if(data->draw_scrollbar_thumb(obj, layer, &track)) return;
            break;
        }
    }
    draw_default_thumb(obj, layer, &track, scroll_top, scroll_top + scroll_bottom);
}

void widget_lvgl_event_callback(const lv_obj_class_t* class_p, lv_event_t* event) {
    lv_obj_t* obj = lv_event_get_current_target_obj(event);
    const lv_event_code_t code = lv_event_get_code(event);
    // Events the widget's children raise reach here only through bubbling: the scrollbar is the
    // widget's own.
    if(obj == lv_event_get_target_obj(event)) {
        const bool enabled = reinterpret_cast<Widget*>(obj)->is_scrollbar_enabled;
        if((code == LV_EVENT_SCROLL_BEGIN || code == LV_EVENT_SCROLL) && enabled) {
            scrollbar_show(obj);
        } else if(code == LV_EVENT_DRAW_POST && enabled) {
            // LVGL sends DRAW_POST after the children are drawn, so the bar lies over the content.
            draw_scrollbar(obj, lv_event_get_layer(event));
        }
    }
    // Hands the event on to lv_obj, whose own drawing and state handling would otherwise be lost.
    lv_obj_event_base(class_p, event);
}

// Children that are widgets, in child order, taken before any of them runs: a handler may delete
// or add siblings meanwhile.
std::vector<lv_obj_t*> widget_children(const lv_obj_t* obj) {
    std::vector<lv_obj_t*> children;
    const uint32_t count = lv_obj_get_child_count(obj);
    children.reserve(count);
    for(uint32_t i = 0; i < count; i++) {
        lv_obj_t* child = lv_obj_get_child(obj, static_cast<int32_t>(i));
        if(child && is_widget(child)) children.push_back(child);
    }
    return children;
}

// Returns true for a short Up or Down even when the content is already at its end and nothing
// moves.
bool default_input(Widget* widget, const InputEvent* event) {
    if(!widget->is_scrollbar_enabled || event->type != InputTypeShort) return false;
    if(event->key != InputKeyUp && event->key != InputKeyDown) return false;
    lv_obj_t* obj = &widget->base;
    // Depends on the display, not on the widget's height: 80 px gives 10, 16 px gives 2.
    const int32_t step = lv_display_get_vertical_resolution(lv_obj_get_display(obj)) / 8;
    // Up moves towards the end of the content (the content moves up).
    lv_obj_scroll_by_bounded(obj, 0, event->key == InputKeyUp ? -step : step, LV_ANIM_OFF);
    return true;
}

} // namespace

extern "C" {

// create_obj allocates the object and links it to the parent, init_obj runs the constructors. The
// check matters because LVGL takes a null parent as a request for a new screen.
Widget* widget_alloc(Widget* parent) {
    orvo_check(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(&widget_lvgl_class, &parent->base);
    lv_obj_class_init_obj(obj);
    return reinterpret_cast<Widget*>(obj);
}

// Deletes at once, so pointers to the widget and its children are dead on return. widget_input
// allows for handlers that do this.
void widget_free(Widget* widget) {
    lv_obj_delete(obj_of(widget));
}

void widget_set_visible(Widget* widget, bool visible) {
    lv_obj_update_flag(obj_of(widget), LV_OBJ_FLAG_HIDDEN, !visible);
}

bool widget_is_visible(const Widget* widget) {
    return !lv_obj_has_flag(obj_of(widget), LV_OBJ_FLAG_HIDDEN);
}

void widget_set_ignore_layout(Widget* widget, bool ignore) {
    lv_obj_update_flag(obj_of(widget), LV_OBJ_FLAG_IGNORE_LAYOUT, ignore);
}

void widget_set_width(Widget* widget, int32_t width) {
    lv_obj_set_width(obj_of(widget), width);
}

void widget_set_height(Widget* widget, int32_t height) {
    lv_obj_set_height(obj_of(widget), height);
}

void widget_set_size(Widget* widget, int32_t width, int32_t height) {
    lv_obj_set_size(obj_of(widget), width, height);
}

int32_t widget_get_width(const Widget* widget) {
    lv_obj_t* obj = obj_of(widget);
    // LVGL applies size changes lazily; without this pass a width set just before could still read
    // as the old one.
    lv_obj_update_layout(obj);
    return lv_obj_get_width(obj);
}

int32_t widget_get_height(const Widget* widget) {
    lv_obj_t* obj = obj_of(widget);
    lv_obj_update_layout(obj);
    return lv_obj_get_height(obj);
}

// The limits act at layout time and leave the set size in place: a 30 px widget with a maximum of
// 20 measures 20.
void widget_set_max_size(Widget* widget, int32_t max_width, int32_t max_height) {
    lv_obj_t* obj = obj_of(widget);
    lv_obj_set_style_max_width(obj, max_width, LV_PART_MAIN);
    lv_obj_set_style_max_height(obj, max_height, LV_PART_MAIN);
}

int32_t widget_get_max_width(const Widget* widget) {
    return lv_obj_get_style_max_width(obj_of(widget), LV_PART_MAIN);
}

int32_t widget_get_max_height(const Widget* widget) {
    return lv_obj_get_style_max_height(obj_of(widget), LV_PART_MAIN);
}

void widget_set_size_content(Widget* widget) {
    lv_obj_set_size(obj_of(widget), LV_SIZE_CONTENT, LV_SIZE_CONTENT);
}

void widget_set_width_content(Widget* widget) {
    lv_obj_set_width(obj_of(widget), LV_SIZE_CONTENT);
}

void widget_set_height_content(Widget* widget) {
    lv_obj_set_height(obj_of(widget), LV_SIZE_CONTENT);
}

void widget_set_pos_x(Widget* widget, int32_t x) {
    lv_obj_set_x(obj_of(widget), x);
}

void widget_set_pos_y(Widget* widget, int32_t y) {
    lv_obj_set_y(obj_of(widget), y);
}

void widget_set_pos(Widget* widget, int32_t x, int32_t y) {
    lv_obj_set_pos(obj_of(widget), x, y);
}

void widget_set_align(Widget* widget, Align align) {
    lv_obj_t* obj = obj_of(widget);
    orvo_check(align <= AlignCenter);
    lv_obj_set_align(obj, static_cast<lv_align_t>(align));
}

// Joins one horizontal and one vertical bit: AlignBottomRight (6) gives 4 | 32 = 36. The table is
// indexed by the enum value, so its order must follow Align.
AlignBitmask widget_align_to_bitmask(Align align) {
    orvo_check(align <= AlignCenter);
    static constexpr uint8_t kMasks[] = {
        AlignBitmaskLeft | AlignBitmaskTop, // Default
        AlignBitmaskLeft | AlignBitmaskTop, // TopLeft
        AlignBitmaskHorCenter | AlignBitmaskTop, // TopMid
        AlignBitmaskRight | AlignBitmaskTop, // TopRight
        AlignBitmaskLeft | AlignBitmaskBottom, // BottomLeft
        AlignBitmaskHorCenter | AlignBitmaskBottom, // BottomMid
        AlignBitmaskRight | AlignBitmaskBottom, // BottomRight
        AlignBitmaskLeft | AlignBitmaskVerCenter, // LeftMid
        AlignBitmaskRight | AlignBitmaskVerCenter, // RightMid
        AlignBitmaskHorCenter | AlignBitmaskVerCenter, // Center
    };
    return static_cast<AlignBitmask>(kMasks[align]);
}

void widget_move_to_foreground(Widget* widget) {
    lv_obj_t* obj = obj_of(widget);
    if(!lv_obj_get_parent(obj)) {
        LV_LOG_WARN("parent is NULL");
        return;
    }
    lv_obj_move_foreground(obj);
}

void widget_move_to_background(Widget* widget) {
    lv_obj_move_background(obj_of(widget));
}

// The fade goes first, as a running one would overwrite the opacity set here. Enabling also leaves
// the bar transparent; it appears with the next scroll event.
void widget_set_scrollbar_enabled(Widget* widget, bool enabled) {
    lv_obj_t* obj = obj_of(widget);
    lv_anim_delete(obj, scrollbar_fade_exec);
    lv_obj_set_style_bg_opa(obj, LV_OPA_TRANSP, LV_PART_SCROLLBAR);
    widget->is_scrollbar_enabled = enabled;
    lv_obj_invalidate(obj);
}

void widget_set_background_color(Widget* widget, Color color) {
    lv_obj_t* obj = obj_of(widget);
    lv_obj_set_style_bg_color(obj, lv_color_make(color.r, color.g, color.b), LV_PART_MAIN);
    lv_obj_set_style_bg_opa(obj, color.a, LV_PART_MAIN);
}

void widget_set_opacity(Widget* widget, uint8_t opacity) {
    lv_obj_set_style_opa(obj_of(widget), opacity, LV_PART_MAIN);
}

void widget_set_padding(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom) {
    lv_obj_t* obj = obj_of(widget);
    lv_obj_set_style_pad_left(obj, left, LV_PART_MAIN);
    lv_obj_set_style_pad_right(obj, right, LV_PART_MAIN);
    lv_obj_set_style_pad_top(obj, top, LV_PART_MAIN);
    lv_obj_set_style_pad_bottom(obj, bottom, LV_PART_MAIN);
}

void widget_set_margin(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom) {
    lv_obj_t* obj = obj_of(widget);
    lv_obj_set_style_margin_left(obj, left, LV_PART_MAIN);
    lv_obj_set_style_margin_right(obj, right, LV_PART_MAIN);
    lv_obj_set_style_margin_top(obj, top, LV_PART_MAIN);
    lv_obj_set_style_margin_bottom(obj, bottom, LV_PART_MAIN);
}

void widget_set_blend_mode(Widget* widget, WidgetBlendMode mode) {
    lv_obj_t* obj = obj_of(widget);
    orvo_check(mode < WidgetBlendModesCount);
    lv_obj_set_style_blend_mode(obj, static_cast<lv_blend_mode_t>(mode), LV_PART_MAIN);
}

// Separate from the class's user_data. widget_free does not free what the pointer refers to.
void widget_set_context(Widget* widget, void* context) {
    lv_obj_set_user_data(obj_of(widget), context);
}

void* widget_get_context(Widget* widget) {
    return lv_obj_get_user_data(obj_of(widget));
}

// Unlike styles and thumb painters, input callbacks are not looked up in base classes: a derived
// class that wants its base's key handling must name it in its own data.
bool widget_input(Widget* widget, const InputEvent* event) {
    lv_obj_t* obj = obj_of(widget);
    if(lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) return false;

    const WidgetClassData* data = class_data(obj->class_p);
    if(data && data->input_callback) {
        if(data->input_callback(widget, event)) return true;
        if(!lv_obj_is_valid(obj)) return false; // the widget's own handler deleted it
    }

    bool consumed = false;
    // There is no early exit: siblings after a consuming child still get the event.
    for(lv_obj_t* child : widget_children(obj)) {
        // A handler run before may have deleted or moved this child.
        if(!lv_obj_is_valid(child) || lv_obj_get_parent(child) != obj) continue;
        if(widget_input(reinterpret_cast<Widget*>(child), event)) consumed = true;
    }
    if(consumed) return true;
    // A child's handler may have deleted this widget, and the default scrolling reads its fields.
    if(!lv_obj_is_valid(obj)) return false;
    return default_input(widget, event);
}

// A callback passes on the class it was given to reach its base's styling; the search then starts
// one class higher, not at the callback itself. One call runs at most the nearest callback, and
// bases further up are reached only if that one calls back in.
void widget_style(const lv_obj_class_t* class_p, Widget* widget) {
    lv_obj_t* obj = obj_of(widget);
    const GuiDisplayId display_id = gui_get_display_id(widget);
    const lv_obj_class_t* c = class_p ? class_p->base_class : obj->class_p;
    for(; c && c != &lv_obj_class; c = c->base_class) {
        const WidgetClassData* data = class_data(c);
        if(data && data->style_callbacks[display_id]) {
            data->style_callbacks[display_id](c, widget);
            return;
        }
    }
}

} // extern "C"
