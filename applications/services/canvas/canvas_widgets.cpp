// Canvas element widgets: one library object per element, kept up to date from the element, and
// placed by its anchor point; and the rectangle widget.
#include "canvas_srv_internal.h"

#include <core/check.h>
#include <core/memmgr.h>

#include <cstring>

// The rectangle widget: a content-sized widget whose size, background and border are set.
struct RectangleWidget {
    // Has to stay the first member: rectangle_widget_alloc casts the lv_obj_t pointer straight to
    // RectangleWidget, and the setters go back to the LVGL object through base.base.
    Widget base;
};

typedef enum : uint8_t {
    RectangleWidgetBackgroundNone = 0,
    RectangleWidgetBackgroundSolid = 1,
    RectangleWidgetBackgroundGradientH = 2,
    RectangleWidgetBackgroundGradientV = 3,
} RectangleWidgetBackgroundType;

// instance_size makes LVGL allocate room for the whole RectangleWidget, which the cast in
// rectangle_widget_alloc relies on. With widget_lvgl_class as the base class, the object can also
// be handled as a plain Widget.
extern "C" const lv_obj_class_t rectangle_lvgl_class = {
    /*base_class*/ &widget_lvgl_class,
    /*constructor_cb*/ nullptr,
    /*destructor_cb*/ nullptr,
    /*event_cb*/ nullptr,
    /*user_data*/ nullptr,
    /*name*/ "widget-rectangle",
    /*width_def*/ LV_SIZE_CONTENT,
    /*height_def*/ LV_SIZE_CONTENT,
    /*editable*/ LV_OBJ_CLASS_EDITABLE_INHERIT,
    /*group_def*/ LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    /*instance_size*/ sizeof(RectangleWidget),
    /*theme_inheritable*/ LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

namespace {

// Indexed by the element's fill, so the rows have to follow the order of the fill values. If
// RectangleFillsCount grew without a new row, the missing entry would be zero, which is
// RectangleWidgetBackgroundNone.
constexpr RectangleWidgetBackgroundType rectangle_fill_types[RectangleFillsCount] = {
    RectangleWidgetBackgroundNone,
    RectangleWidgetBackgroundSolid,
    RectangleWidgetBackgroundGradientH,
    RectangleWidgetBackgroundGradientV,
};

// Drops the alpha; the callers pass color.a to the matching opacity style themselves.
lv_color_t to_lv(Color color) {
    return lv_color_make(color.r, color.g, color.b);
}

// LVGL creates an object in two steps: the first allocates it under the parent, the second runs
// the constructors. Padding, border and background are then cleared, so a new rectangle shows
// nothing until the setters below have run.
RectangleWidget* rectangle_widget_alloc(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&rectangle_lvgl_class, parent);
    lv_obj_class_init_obj(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_style_pad_all(obj, 0, LV_PART_MAIN);
    lv_obj_set_style_border_width(obj, 0, LV_PART_MAIN);
    lv_obj_set_style_bg_opa(obj, LV_OPA_TRANSP, LV_PART_MAIN);
    return reinterpret_cast<RectangleWidget*>(obj);
}

// Replaces the content sizing of the class with a fixed size in pixels.
void rectangle_widget_set_size(RectangleWidget* rect, size_t width, size_t height, int8_t radius) {
    lv_obj_t* obj = &rect->base.base;
    lv_obj_set_size(obj, static_cast<int32_t>(width), static_cast<int32_t>(height));
    lv_obj_set_style_radius(obj, radius, LV_PART_MAIN);
}

// The same rectangle is reused from update to update, so a case has to override whatever would
// still show from an earlier type. The end colour matters to the two gradients alone.
void rectangle_widget_set_background(RectangleWidget* rect, RectangleWidgetBackgroundType type, Color start, Color end) {
    lv_obj_t* obj = &rect->base.base;
    switch(type) {
    case RectangleWidgetBackgroundNone:
        // Zero opacity is enough to hide the background; colours set earlier stay in the style but
        // are not drawn.
        lv_obj_set_style_bg_opa(obj, LV_OPA_TRANSP, LV_PART_MAIN);
        break;
    case RectangleWidgetBackgroundSolid:
        lv_obj_set_style_bg_color(obj, to_lv(start), LV_PART_MAIN);
        lv_obj_set_style_bg_opa(obj, start.a, LV_PART_MAIN);
        // Without this, a rectangle that was a gradient before the update would still be drawn as
        // one.
        lv_obj_set_style_bg_grad_dir(obj, LV_GRAD_DIR_NONE, LV_PART_MAIN);
        break;
    case RectangleWidgetBackgroundGradientH:
    case RectangleWidgetBackgroundGradientV:
        // The overall opacity is full because each end of the gradient carries its own: a start
        // alpha of 255 and an end alpha of 0 fade from opaque to nothing.
        lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, LV_PART_MAIN);
        lv_obj_set_style_bg_color(obj, to_lv(start), LV_PART_MAIN);
        lv_obj_set_style_bg_main_opa(obj, start.a, LV_PART_MAIN);
        lv_obj_set_style_bg_grad_dir(obj, type == RectangleWidgetBackgroundGradientH ? LV_GRAD_DIR_HOR : LV_GRAD_DIR_VER,
                                     LV_PART_MAIN);
        lv_obj_set_style_bg_grad_color(obj, to_lv(end), LV_PART_MAIN);
        lv_obj_set_style_bg_grad_opa(obj, end.a, LV_PART_MAIN);
        break;
    default:
        orvo_crash("Invalid RectangleWidgetBackgroundType value");
    }
}

// LVGL draws the border inside the object's size: a width of 2 on a 20 by 10 rectangle leaves 16
// by 6 for the inside. Width 0 means no border.
void rectangle_widget_set_border(RectangleWidget* rect, int8_t width, Color color) {
    lv_obj_t* obj = &rect->base.base;
    lv_obj_set_style_border_width(obj, width, LV_PART_MAIN);
    lv_obj_set_style_border_color(obj, to_lv(color), LV_PART_MAIN);
    lv_obj_set_style_border_opa(obj, color.a, LV_PART_MAIN);
}

// The widget's base when it exists.
Widget* base_of(const CanvasWidget* w) {
    return canvas_widget_get_base(w);
}

// The root test has to come before any read of e, because canvas_widget_to_front passes NULL for
// both. The other update functions keep the same order.
Widget* canvas_image_update(CanvasWidget* w, Widget* root, const CanvasElement* e) {
    if(!root) return base_of(w);
    const char* path = orvo_string_get_cstr(e->image.file_path);
    // Its size was checked against the display before the request was taken; what lies beyond the
    // canvas area is clipped by the display widget.
    if(!w->image) w->image = image_alloc(root);
    // Read again on every update, so a file changed on the card shows.
    image_set_source_no_cache(w->image, path);
    image_set_opacity(w->image, e->image.opacity);
    return image_get_base(w->image);
}

// Uses the same w->image as a file image, which is why canvas_widget_get_base and
// canvas_widget_delete treat the two types alike.
Widget* canvas_raw_update(CanvasWidget* w, Widget* root, const CanvasElement* e) {
    if(!root) return base_of(w);
    if(!w->image) w->image = image_alloc(root);
    const auto& raw = e->raw_image;
    // The format is cast, not translated, so the element's values have to equal those of
    // ImageColorFormat.
    image_set_source_raw(w->image, static_cast<ImageColorFormat>(raw.format), raw.width, raw.height, raw.data,
                         raw.data_size);
    image_set_opacity(w->image, raw.opacity);
    return image_get_base(w->image);
}

Widget* canvas_anim_player_update(CanvasWidget* w, Widget* root, const CanvasElement* e) {
    if(!root) return base_of(w);
    if(!w->anim_player) w->anim_player = anim_player_alloc(root);
    const auto& anim = e->anim_player;
    // The same path does not reload; the section is asked for again on every update.
    if(anim_player_set_source(w->anim_player, orvo_string_get_cstr(anim.file_path))) {
        // Skipped when the source call returns false, but the opacity is still applied and the
        // base returned, so canvas_widget_update places the player and returns true.
        anim_player_set_section(w->anim_player, anim.flags, orvo_string_get_cstr(anim.section));
    }
    Widget* base = anim_player_get_base(w->anim_player);
    widget_set_opacity(base, anim.opacity);
    return base;
}

Widget* canvas_text_update(CanvasWidget* w, Widget* root, const CanvasElement* e) {
    if(!root) return base_of(w);
    if(!w->text) w->text = label_alloc(root);
    const auto& text = e->text;
    label_set_text(w->text, text.text_str);
    label_set_font(w->text, text.font_path);
    label_set_text_color(w->text, text.color);
    Widget* base = label_get_base(w->text);
    // Width 0 asks for a label as wide as its text. The else branch is needed because the label is
    // kept: it undoes a fixed width from an earlier update.
    if(text.width) {
        widget_set_width(base, static_cast<int32_t>(text.width));
    } else {
        widget_set_width_content(base);
    }
    // A rate of 0 means no scrolling. Both branches set the mode, so a text that scrolled before
    // is put back to clipping.
    if(text.scroll_rate_cpm != 0) {
        label_set_long_content_anim_start_delay(w->text, static_cast<uint32_t>(text.scroll_start_delay));
        label_set_long_content_anim_repeat_delay(w->text, static_cast<uint32_t>(text.scroll_repeat_delay));
        label_set_long_content_mode(w->text, LabelLongContentModeScrollCircular);
        label_set_long_content_anim_speed(w->text, static_cast<uint32_t>(text.scroll_rate_cpm));
    } else {
        label_set_long_content_mode(w->text, LabelLongContentModeClip);
    }
    return base;
}

Widget* canvas_countdown_update(CanvasWidget* w, Widget* root, const CanvasElement* e) {
    if(!root) return base_of(w);
    if(!w->countdown) w->countdown = countdown_alloc(root);
    const auto& c = e->countdown;
    countdown_set_text_color(w->countdown, c.color);
    countdown_set_text_font(w->countdown, CANVAS_COUNTDOWN_FONT); // loaded again on every update
    // Direction and hours are cast directly, so the element's values have to match the countdown's
    // enumerators. Called on every update, even when just the colour has changed.
    countdown_begin(w->countdown, c.timestamp, static_cast<CountdownDirection>(c.direction),
                    static_cast<CountdownShowHour>(c.hours));
    return countdown_get_base(w->countdown);
}

Widget* canvas_rectangle_update(CanvasWidget* w, Widget* root, const CanvasElement* e) {
    if(!root) return base_of(w);
    if(!w->rectangle) w->rectangle = rectangle_widget_alloc(&root->base);
    const auto& r = e->rectangle;
    // Radius and border width are taken as signed bytes (larger values wrap).
    rectangle_widget_set_size(w->rectangle, r.width, r.height, static_cast<int8_t>(r.radius));
    // Guards the table lookup on the next line; a fill out of range crashes instead of returning
    // NULL.
    orvo_check(r.fill < RectangleFillsCount);
    rectangle_widget_set_background(w->rectangle, rectangle_fill_types[r.fill], r.fill_color[0], r.fill_color[1]);
    rectangle_widget_set_border(w->rectangle, static_cast<int8_t>(r.border_width), r.border_color);
    return &w->rectangle->base;
}

// Each type's update: creates the widget under root on first use and applies the element; with a
// NULL root and element only returns the widget. NULL: the element cannot be shown as asked.
using CanvasWidgetUpdate = Widget* (*)(CanvasWidget*, Widget*, const CanvasElement*);
// Indexed by CanvasElementType, so the order has to match that enum. A row out of place would hand
// an element to a function that reads another type's fields.
constexpr CanvasWidgetUpdate canvas_widget_updates[CanvasElementTypesCount] = {
    canvas_image_update,     canvas_anim_player_update, canvas_text_update,
    canvas_countdown_update, canvas_rectangle_update,   canvas_raw_update,
};

} // namespace

// Turns a position measured from the root's top left corner into the offset from the alignment
// point that widget_set_pos needs after widget_set_align. In a 100 by 40 root, (90, 30) with
// bottom right alignment becomes (-10, -10), which puts the widget's own bottom right corner at
// (90, 30). Left and top alignment change nothing.
void canvas_widget_reanchor(Widget* root, Align align, int32_t* x, int32_t* y) {
    orvo_check(root && x && y);
    const int32_t mw = widget_get_max_width(root);
    const int32_t mh = widget_get_max_height(root);
    orvo_check(mw > 0 && mh > 0);
    const AlignBitmask mask = widget_align_to_bitmask(align);
    int32_t dx = 0;
    int32_t dy = 0;
    if(mask & AlignBitmaskRight) {
        dx = mw;
    } else if(mask & AlignBitmaskHorCenter) {
        // Integer division rounds down: a root 25 wide is centred on 12.
        dx = mw / 2;
    }
    if(mask & AlignBitmaskBottom) {
        dy = mh;
    } else if(mask & AlignBitmaskVerCenter) {
        dy = mh / 2;
    }
    *x -= dx;
    *y -= dy;
}

Widget* canvas_widget_get_base(const CanvasWidget* widget) {
    orvo_check(widget);
    // No widget yet, or already deleted: the type is not looked at, and the caller gets NULL.
    if(!widget->any) return nullptr;
    switch(widget->type) {
    case CanvasElementTypeImage:
    case CanvasElementTypeRawImage:
        return image_get_base(widget->image);
    case CanvasElementTypeAnimPlayer:
        return anim_player_get_base(widget->anim_player);
    case CanvasElementTypeText:
        return label_get_base(widget->text);
    case CanvasElementTypeCountdown:
        return countdown_get_base(widget->countdown);
    case CanvasElementTypeRectangle:
        return &widget->rectangle->base;
    default:
        orvo_crash("Invalid CanvasElementType value");
    }
}

// The update is picked by element->type, while canvas_widget_get_base, canvas_widget_delete and
// canvas_widget_to_front go by widget->type, so the caller has to keep the two equal. On false the
// widget is not placed.
bool canvas_widget_update(CanvasWidget* widget, Widget* root, const CanvasElement* element) {
    orvo_check(widget && root && element);
    orvo_check(element->type < CanvasElementTypesCount);
    Widget* base = canvas_widget_updates[element->type](widget, root, element);
    if(!base) return false;
    int32_t x = element->x;
    int32_t y = element->y;
    const Align align = static_cast<Align>(element->align);
    canvas_widget_reanchor(root, align, &x, &y);
    widget_set_align(base, align);
    widget_set_pos(base, x, y);
    return true;
}

void canvas_widget_delete(CanvasWidget* widget) {
    // Deleting twice crashes here, since the first call clears the pointer.
    orvo_check(widget && widget->any, "Canvas: no widget to delete");
    switch(widget->type) {
    case CanvasElementTypeImage:
    case CanvasElementTypeRawImage:
        image_free(widget->image);
        break;
    case CanvasElementTypeAnimPlayer:
        anim_player_free(widget->anim_player);
        break;
    case CanvasElementTypeText:
        label_free(widget->text);
        break;
    case CanvasElementTypeCountdown:
        countdown_free(widget->countdown);
        break;
    case CanvasElementTypeRectangle:
        // The rectangle has no free function of its own and goes through its base.
        widget_free(&widget->rectangle->base);
        break;
    default:
        orvo_crash("Invalid CanvasElementType value");
    }
    // Makes canvas_widget_get_base return NULL from now on instead of following a freed pointer.
    widget->any = nullptr;
}

void canvas_widget_to_front(CanvasWidget* widget) {
    orvo_check(widget);
    orvo_check(widget->type < CanvasElementTypesCount);
    // With a NULL root the update creates and changes nothing and returns the existing base; a
    // missing widget then fails the check below.
    Widget* base = canvas_widget_updates[widget->type](widget, nullptr, nullptr);
    orvo_check(base);
    widget_move_to_foreground(base);
}
