// Shared by the widget modules: the class record of a module's class and the built-in images.
// Private to the modules and their tests.
#pragma once

#include "widget.h"

#include "lvgl.h"

namespace widget_module {

/** A class derived from `base` (widget_lvgl_class or a library class) with the widget pattern's
 * callbacks; `data` is the WidgetClassData of classes derived from the widget base (may be NULL). */
constexpr lv_obj_class_t make_class(const lv_obj_class_t* base,
                                    void (*constructor)(const lv_obj_class_t*, lv_obj_t*),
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
