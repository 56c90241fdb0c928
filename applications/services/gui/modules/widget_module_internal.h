// Shared by the widget modules: the class record of a module's class and the built-in images.
// Private to the modules and their tests.
#pragma once

#include "widget.h"

#include "lvgl.h"

namespace widget_module {

/** A class derived from `base` (widget_lvgl_class or a library class) with the widget pattern's
 * callbacks; `data` is the WidgetClassData of classes derived from the widget base (may be NULL). */
constexpr lv_obj_class_t make_class(const lv_obj_class_t* base, void (*constructor)(const lv_obj_class_t*, lv_obj_t*),
                                    void (*destructor)(const lv_obj_class_t*, lv_obj_t*),
                                    void (*event)(const lv_obj_class_t*, lv_event_t*), const WidgetClassData* data,
                                    const char* name, int32_t width, int32_t height, uint32_t instance_size) {
    return lv_obj_class_t{base,
                          constructor,
                          destructor,
                          event,
                          const_cast<WidgetClassData*>(data),
                          name,
                          width,
                          height,
                          LV_OBJ_CLASS_EDITABLE_INHERIT,
                          LV_OBJ_CLASS_GROUP_DEF_INHERIT,
                          instance_size,
                          LV_OBJ_CLASS_THEME_INHERITABLE_FALSE};
}

/** Creates and initialises an object of the class under parent. */
inline lv_obj_t* create(const lv_obj_class_t* cls, lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(cls, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

} // namespace widget_module

extern "C" {
/** The built-in 9 x 9 picture shown where an image or animation could not be loaded. */
extern const lv_image_dsc_t I_load_error_9x9;
}

namespace widget_module {

/** Adds or removes a state. */
inline void set_state(lv_obj_t* obj, lv_state_t state, bool on) {
    if(on) {
        lv_obj_add_state(obj, state);
    } else {
        lv_obj_remove_state(obj, state);
    }
}

/** Long texts of list rows scroll round at 1000 pixels per minute. */
constexpr uint32_t kRowScrollSpeed = 1000;

/** Circular scrolling at the rows' speed. */
void scroll_label(lv_obj_t* label);

/** Keeps a label to one line of its present font: a longer text is then cut by its long mode
 * (dots, clip or scroll) instead of wrapping onto rows below. Called once the font is known. */
void keep_to_one_line(lv_obj_t* label);

/** Pixels of the fader drawn left of a row's right-hand part (or at a bar's right end). */
constexpr int32_t kFaderWidth = 10;

/** Black from transparent at the area's left edge to opaque at its right edge, over the layer. */
inline void draw_fader(lv_obj_t* obj, lv_layer_t* layer, const lv_area_t& area) {
    if(!layer || area.x2 < area.x1 || area.y2 < area.y1) return;
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    dsc.base.obj = obj;
    dsc.base.layer = layer;
    dsc.radius = 0;
    dsc.bg_opa = LV_OPA_COVER;
    dsc.bg_grad.stops[0] = lv_grad_stop_t{lv_color_black(), LV_OPA_TRANSP, 0};
    dsc.bg_grad.stops[1] = lv_grad_stop_t{lv_color_black(), LV_OPA_COVER, 255};
    dsc.bg_grad.stops_count = 2;
    dsc.bg_grad.dir = LV_GRAD_DIR_HOR;
    dsc.border_width = 0;
    dsc.outline_width = 0;
    dsc.shadow_width = 0;
    lv_draw_rect(layer, &dsc, &area);
}

} // namespace widget_module
