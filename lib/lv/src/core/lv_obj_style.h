/**
 * @file lv_obj_style.h
 * Styles on objects: added styles, local styles and the resolved values.
 */
#ifndef LV_OBJ_STYLE_H
#define LV_OBJ_STYLE_H

#include "../misc/lv_style.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Add a style for a part|state selector; later-added styles win over earlier ones. */
void lv_obj_add_style(lv_obj_t* obj, const lv_style_t* style, lv_style_selector_t selector);
/** Remove a style (NULL = every style) for a selector (LV_PART_ANY | LV_STATE_ANY = all). */
void lv_obj_remove_style(lv_obj_t* obj, const lv_style_t* style, lv_style_selector_t selector);
/** Remove every style, local ones included. */
void lv_obj_remove_style_all(lv_obj_t* obj);
bool lv_obj_has_style_prop(const lv_obj_t* obj, lv_style_selector_t selector, lv_style_prop_t prop);
void lv_obj_set_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t value, lv_style_selector_t selector);
lv_style_res_t lv_obj_get_local_style_prop(const lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t* value, lv_style_selector_t selector);
bool lv_obj_remove_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_selector_t selector);
/** The value of a property for a part in the object's current state (inherited and default included). */
lv_style_value_t lv_obj_get_style_prop(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop);
/** Tell the object (and children when needed) that styles changed. */
void lv_obj_refresh_style(lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop);
/** Notify every object using `style` (NULL = all) that it changed. */
void lv_obj_report_style_change(lv_style_t* style);
void lv_obj_enable_style_refresh(bool en);

static inline lv_part_t lv_obj_style_get_selector_part(lv_style_selector_t selector) { return selector & 0xFF0000; }
static inline lv_state_t lv_obj_style_get_selector_state(lv_style_selector_t selector) { return (lv_state_t)(selector & 0xFFFF); }

/** Padding plus the border width when that side has a border. */
int32_t lv_obj_get_style_space_left(const lv_obj_t* obj, lv_part_t part);
int32_t lv_obj_get_style_space_right(const lv_obj_t* obj, lv_part_t part);
int32_t lv_obj_get_style_space_top(const lv_obj_t* obj, lv_part_t part);
int32_t lv_obj_get_style_space_bottom(const lv_obj_t* obj, lv_part_t part);
/** Opacity after multiplying the `opa` of the object and its ancestors. */
lv_opa_t lv_obj_get_style_opa_recursive(const lv_obj_t* obj, lv_part_t part);

void lv_obj_set_style_pad_all(lv_obj_t* obj, int32_t value, lv_style_selector_t selector);
void lv_obj_set_style_pad_hor(lv_obj_t* obj, int32_t value, lv_style_selector_t selector);
void lv_obj_set_style_pad_ver(lv_obj_t* obj, int32_t value, lv_style_selector_t selector);
void lv_obj_set_style_pad_gap(lv_obj_t* obj, int32_t value, lv_style_selector_t selector);
void lv_obj_set_style_margin_all(lv_obj_t* obj, int32_t value, lv_style_selector_t selector);
void lv_obj_set_style_margin_hor(lv_obj_t* obj, int32_t value, lv_style_selector_t selector);
void lv_obj_set_style_margin_ver(lv_obj_t* obj, int32_t value, lv_style_selector_t selector);
void lv_obj_set_style_size(lv_obj_t* obj, int32_t width, int32_t height, lv_style_selector_t selector);

#define LV_STYLE_PROP(name, NAME, type, inh, lay)                                          \
    void lv_obj_set_style_##name(lv_obj_t* obj, type value, lv_style_selector_t selector); \
    type lv_obj_get_style_##name(const lv_obj_t* obj, lv_part_t part);
#include "../misc/lv_style_props.def"
#undef LV_STYLE_PROP

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* LV_OBJ_STYLE_H */
