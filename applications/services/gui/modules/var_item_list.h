// Variable item list: labelled values (a number, a duration in minutes, a choice, an On/Off
// switch) with a focus cursor and an inline editor: Ok opens the editor on the focused row, Up and
// Down step the value, Ok closes it and Back closes it and reports the change.
// GUI thread or GUI lock; every function stops the system on NULL.
#pragma once

#include "menu.h"
#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VarItemList VarItemList;
typedef struct VarItem VarItem;

typedef enum {
    VarItemTypeSpinbox = 0,
    VarItemTypeTimebox = 1,
    VarItemTypeSelector = 2,
    VarItemTypeSwitch = 3,
    VarItemTypeMax = 4,
} VarItemType;

typedef enum {
    VarItemFlagMinIsInf = 1, /**< "∞" at min */
    VarItemFlagMaxIsInf = 2, /**< "∞" at max */
} VarItemFlag;

typedef void (*VarItemChangeCallback)(VarItem* item, void* context);

extern const lv_obj_class_t var_item_list_lvgl_class;
extern const lv_obj_class_t var_item_lvgl_class;
extern const lv_obj_class_t var_item_editor_lvgl_class;
extern const lv_obj_class_t var_item_cursor_lvgl_class;
extern const lv_obj_class_t var_item_arrow_lvgl_class;

VarItemList* var_item_list_alloc(Widget* parent);
void var_item_list_free(VarItemList* list);
Widget* var_item_list_get_base(VarItemList* list);

/** Number row from min (max >= min, step > 0 dividing max - min). */
VarItem* var_item_list_add_spinbox(VarItemList* list, const char* label, const char* suffix, int32_t min, int32_t max,
                                   uint32_t step, VarItemChangeCallback callback, void* context);
/** Duration row in minutes ("45 m", "2 h", "1:30"). */
VarItem* var_item_list_add_timebox(VarItemList* list, const char* label, int32_t min_mn, int32_t max_mn,
                                   uint32_t step_mn, VarItemChangeCallback callback, void* context);
/** Choice row: values 0..choice_count - 1. */
VarItem* var_item_list_add_selector(VarItemList* list, const char* label, const char* suffix, const char** choice_text,
                                    uint32_t choice_count, VarItemChangeCallback callback, void* context);
/** On/Off row: values 0..1. */
VarItem* var_item_list_add_switch(VarItemList* list, const char* label, VarItemChangeCallback callback, void* context);

/** Clamped to the range and rounded down to the step grid from min; no callback. */
void var_item_set_value(VarItem* item, int32_t value);
int32_t var_item_get_value(const VarItem* item);
/** The row as a widget (to hide it: a hidden row gets no focus). */
Widget* var_item_get_base(VarItem* item);
void var_item_set_flags(VarItem* item, uint32_t flags);
void var_item_focus(VarItem* item);
void var_item_list_enter_edit_mode(VarItemList* list, VarItem* item);
/** False when no editor is open; else closes it (and with apply_changes calls the callback). */
bool var_item_list_exit_edit_mode(VarItemList* list, bool apply_changes);

#ifdef __cplusplus
}
#endif
