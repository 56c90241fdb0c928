// Settings menu: SMenu, a scrollable column that collects the items created inside it into a focus
// group, with simple items (a text, an optional right-aligned text and an arrow, chosen with Ok)
// and editable items (a text and a value edited in place: an On/Off switch, a number spin box or a
// choice from a list). The right-hand part of a row never takes more than 60 % of it.
// GUI thread or GUI lock; every function stops the system on NULL.
#pragma once

#include "widget.h"

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SMenu SMenu;
typedef struct SMenuItem SMenuItem;
typedef struct SMenuItemSimple SMenuItemSimple;
typedef struct SMenuItemEditable SMenuItemEditable;

typedef enum {
    SMenuItemCursorStateHidden = 0,
    SMenuItemCursorStateTransparent = 1, /**< takes its space, invisible */
    SMenuItemCursorStateNormal = 2,
    SMenuItemCursorStatesCount = 3,
} SMenuItemCursorState;

typedef void (*SMenuItemCallback)(SMenuItem* item);

extern const lv_obj_class_t smenu_lvgl_class;
extern const lv_obj_class_t smenu_item_lvgl_class;
extern const lv_obj_class_t smenu_item_right_container_lvgl_class;
extern const lv_obj_class_t smenu_item_simple_lvgl_class;
extern const lv_obj_class_t smenu_item_editable_lvgl_class;

SMenu* smenu_alloc(Widget* parent, bool is_cursor_enabled);
void smenu_free(SMenu* menu);
Widget* smenu_get_base(SMenu* menu);
/** Stops the system on an index past the items. */
void smenu_set_selected_item_index(SMenu* menu, size_t index);
/** The item's list when its parent is exactly an SMenu, else NULL. */
SMenu* smenu_get_from_item(SMenuItem* item);
/** Deletes every item. */
void smenu_reset(SMenu* menu);

Widget* smenu_item_get_base(SMenuItem* item);
void smenu_item_set_callback(SMenuItem* item, SMenuItemCallback callback);
void smenu_item_set_cursor_state(SMenuItem* item, SMenuItemCursorState state);

SMenuItemSimple* smenu_item_simple_alloc(Widget* parent);
void smenu_item_simple_set_primary_text(SMenuItemSimple* item, const char* text);
/** NULL: empty and hidden. */
void smenu_item_simple_set_auxiliary_text(SMenuItemSimple* item, const char* text);
SMenuItem* smenu_item_simple_get_base(SMenuItemSimple* item);

SMenuItemEditable* smenu_item_editable_switch_alloc(Widget* parent);
/** Value min; stops the system when max < min or step < 1. */
SMenuItemEditable* smenu_item_editable_spinbox_alloc(Widget* parent, const char* suffix, int32_t min, int32_t max,
                                                     int32_t step);
/** Value 0; stops the system on NULL texts or fewer than one choice. */
SMenuItemEditable* smenu_item_editable_selector_alloc(Widget* parent, const char** choices_text, int32_t choices_count);
void smenu_item_editable_set_primary_text(SMenuItemEditable* item, const char* text);
/** Clamped to [min, max]; no callback. */
void smenu_item_editable_set_value(SMenuItemEditable* item, int32_t value);
int32_t smenu_item_editable_get_value(SMenuItemEditable* item);
SMenuItem* smenu_item_editable_get_base(SMenuItemEditable* item);

#ifdef __cplusplus
}
#endif
