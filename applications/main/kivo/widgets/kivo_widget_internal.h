// Shared by the kivo application's widgets: their class records and small library-object helpers.
// Private to the widgets and their tests.
#pragma once

#include <widget.h>

#include "lvgl.h"

namespace kivo_widget {

/** A class derived from `base` with the widget pattern's callbacks; `data` may be NULL. */
constexpr lv_obj_class_t make_class(const lv_obj_class_t* base, void (*constructor)(const lv_obj_class_t*, lv_obj_t*),
                                    void (*destructor)(const lv_obj_class_t*, lv_obj_t*), const WidgetClassData* data,
                                    const char* name, int32_t width, int32_t height, uint32_t instance_size) {
    return lv_obj_class_t{base,
                          constructor,
                          destructor,
                          nullptr,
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

/** A transparent, unpadded, borderless, unscrollable library object. */
inline lv_obj_t* plain(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_create(parent);
    lv_obj_set_style_bg_opa(obj, LV_OPA_TRANSP, 0);
    lv_obj_set_style_pad_all(obj, 0, 0);
    lv_obj_set_style_border_width(obj, 0, 0);
    lv_obj_set_style_radius(obj, 0, 0);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    return obj;
}

/** A content-sized row or column of the library's flex layout. */
inline lv_obj_t* flex(lv_obj_t* parent, lv_flex_flow_t flow) {
    lv_obj_t* obj = plain(parent);
    lv_obj_set_size(obj, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_flex_flow(obj, flow);
    return obj;
}

/** A vertical (top to bottom) or horizontal (left to right) two-colour background. */
inline void set_gradient(lv_obj_t* obj, lv_color_t from, lv_color_t to, lv_grad_dir_t dir) {
    lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(obj, from, 0);
    lv_obj_set_style_bg_grad_color(obj, to, 0);
    lv_obj_set_style_bg_grad_dir(obj, dir, 0);
}

/** Library animation of `var` from `from` to `to`; the caller adds delay, path and callbacks. */
inline lv_anim_t anim(void* var, lv_anim_exec_xcb_t exec, int32_t from, int32_t to, uint32_t duration_ms) {
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, var);
    lv_anim_set_exec_cb(&a, exec);
    lv_anim_set_values(&a, from, to);
    lv_anim_set_duration(&a, duration_ms);
    return a;
}

inline void set_opa(void* obj, int32_t v) {
    lv_obj_set_style_opa(static_cast<lv_obj_t*>(obj), static_cast<lv_opa_t>(v), 0);
}
inline void set_translate_y(void* obj, int32_t v) {
    lv_obj_set_style_translate_y(static_cast<lv_obj_t*>(obj), v, 0);
}
inline void set_translate_x(void* obj, int32_t v) {
    lv_obj_set_style_translate_x(static_cast<lv_obj_t*>(obj), v, 0);
}

} // namespace kivo_widget
