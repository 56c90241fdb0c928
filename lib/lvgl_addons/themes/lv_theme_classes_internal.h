// Private to the themes: the classes the theme tables name.
//
// The widget classes belong to the widget modules, which the firmware may or may not build; they
// are referenced weakly, so a class whose module is not linked reads as NULL and its row is skipped.
// A module that creates objects of its class links the class itself.
#pragma once

#include "lvgl.h"

#define LV_THEME_WEAK_CLASS(name) extern "C" const lv_obj_class_t name __attribute__((weak))

LV_THEME_WEAK_CLASS(widget_lvgl_class);
LV_THEME_WEAK_CLASS(label_lvgl_class);
LV_THEME_WEAK_CLASS(countdown_lvgl_class);
LV_THEME_WEAK_CLASS(menu_lvgl_class);
LV_THEME_WEAK_CLASS(submenu_lvgl_class);
LV_THEME_WEAK_CLASS(var_item_list_lvgl_class);
LV_THEME_WEAK_CLASS(menu_item_lvgl_class);
LV_THEME_WEAK_CLASS(menu_icon_lvgl_class);
LV_THEME_WEAK_CLASS(menu_icon_animated_lvgl_class);
LV_THEME_WEAK_CLASS(menu_sublabel_lvgl_class);
LV_THEME_WEAK_CLASS(menu_arrow_lvgl_class);
LV_THEME_WEAK_CLASS(submenu_item_lvgl_class);
LV_THEME_WEAK_CLASS(submenu_cursor_lvgl_class);
LV_THEME_WEAK_CLASS(var_item_cursor_lvgl_class);
LV_THEME_WEAK_CLASS(theme_picker_arrow_lvgl_class);
LV_THEME_WEAK_CLASS(wifi_info_view_arrow_lvgl_class);
LV_THEME_WEAK_CLASS(var_item_lvgl_class);
LV_THEME_WEAK_CLASS(var_item_editor_lvgl_class);
LV_THEME_WEAK_CLASS(var_item_arrow_lvgl_class);
LV_THEME_WEAK_CLASS(dialog_lvgl_class);
LV_THEME_WEAK_CLASS(dialog_text_lvgl_class);
LV_THEME_WEAK_CLASS(dialog_text_sub_lvgl_class);
LV_THEME_WEAK_CLASS(dialog_option_lvgl_class);
LV_THEME_WEAK_CLASS(dialog_cursor_lvgl_class);
LV_THEME_WEAK_CLASS(progress_bar_lvgl_class);
LV_THEME_WEAK_CLASS(progress_bar_fill_lvgl_class);
LV_THEME_WEAK_CLASS(title_card_label_lvgl_class);
LV_THEME_WEAK_CLASS(title_card_container_lvgl_class);
LV_THEME_WEAK_CLASS(qr_code_card_lvgl_class);
LV_THEME_WEAK_CLASS(anim_title_card_lvgl_class);

#undef LV_THEME_WEAK_CLASS
