// List widgets: Menu (entries with icon, label, optional sub label and arrow), Submenu (text
// entries with a cursor and an optional right-aligned text) on the private menu base, and
// AnimMenu (one animation file with a looping section per option and transitions between
// neighbours). Short Up moves to the next entry, Short Down to the previous one, without wrapping;
// Ok or Start chooses.
// GUI thread or GUI lock; every function stops the system on NULL.
#pragma once

#include "anim_player.h"
#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Menu Menu;
typedef struct Submenu Submenu;
typedef struct AnimMenu AnimMenu;

typedef void (*MenuItemCallback)(uint32_t index, void* context);
typedef void (*SubmenuItemCallback)(uint32_t index, void* context);
typedef void (*AnimMenuCallback)(uint32_t index, void* context);

/** Menu base "widget-menu-base" (100 % x 100 %) and the list classes built on it. */
extern const lv_obj_class_t menu_base_lvgl_class;
extern const lv_obj_class_t menu_lvgl_class;
extern const lv_obj_class_t menu_item_lvgl_class;
extern const lv_obj_class_t menu_icon_lvgl_class;
extern const lv_obj_class_t menu_icon_animated_lvgl_class;
extern const lv_obj_class_t menu_sublabel_lvgl_class;
extern const lv_obj_class_t menu_arrow_lvgl_class;
extern const lv_obj_class_t submenu_lvgl_class;
extern const lv_obj_class_t submenu_item_lvgl_class;
extern const lv_obj_class_t submenu_cursor_lvgl_class;
extern const lv_obj_class_t anim_menu_lvgl_class;

Menu* menu_alloc(Widget* parent);
void menu_free(Menu* menu);
Widget* menu_get_base(Menu* menu);
/** Appends an entry; an icon source ending in ".anim" plays while the entry is focused. A NULL
 * sub label shows neither sub label nor arrow, an empty one only the arrow. */
void menu_add_item(Menu* menu, const char* label, const char* sub_label, const char* icon_source, uint32_t index,
                   MenuItemCallback callback, void* context);
/** Position of the focused entry; the entry count when none is focused. */
uint32_t menu_get_selected_item_index(const Menu* menu);
/** Focuses the entry at that position; stops the system on a position past the entries. */
void menu_set_selected_item_index(Menu* menu, uint32_t index);

Submenu* submenu_alloc(Widget* parent);
void submenu_free(Submenu* submenu);
Widget* submenu_get_base(Submenu* submenu);
void submenu_add_item(Submenu* submenu, const char* primary_text, const char* auxiliary_text, uint32_t index,
                      SubmenuItemCallback callback, void* context);
/** Focuses the first entry added with this index; nothing when none was. */
void submenu_set_selected_item_index(Submenu* submenu, uint32_t index);

AnimMenu* anim_menu_alloc(Widget* parent);
/** Loads the file; sections "item-N" loop per option, "transition-A-to-B" move between
 * neighbours. False when the file cannot be loaded or has no "item-0". */
bool anim_menu_set_source(AnimMenu* menu, const char* file_path, size_t options);
void anim_menu_set_callback(AnimMenu* menu, AnimMenuCallback callback, void* context);

/** The menu base's focus-position thumb (scrollbar hook of menus, submenus and item lists). */
bool menu_base_draw_scrollbar_thumb(lv_obj_t* obj, lv_layer_t* layer, const lv_area_t* track_area);
/** The focus group of a list built on the menu base. */
lv_group_t* menu_base_get_group(Widget* list);

#ifdef __cplusplus
}
#endif
