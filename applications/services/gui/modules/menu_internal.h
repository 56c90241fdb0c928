// The list base shared by the menus and the variable item list: private to the widget modules.
#pragma once

#include "menu.h"

/** A widget and the focus group of its entries (wrapping off). */
struct MenuBase {
    Widget base;
    lv_group_t* group;
};

/** The scroll template of list rows: delay 1000 ms, repeat delay `repeat_delay_ms`, for ever. */
inline void menu_row_anim_template_init(lv_anim_t* anim, uint32_t repeat_delay_ms) {
    lv_anim_init(anim);
    lv_anim_set_delay(anim, 1000);
    lv_anim_set_repeat_delay(anim, repeat_delay_ms);
    lv_anim_set_repeat_count(anim, LV_ANIM_REPEAT_INFINITE);
}

/** The focus-position thumb of a list whose entries are the group's: with n entries and track
 * height h, max(h / n, the scrollbar length) high (never beyond the track), at the focused entry's
 * share of the travel. Draws nothing for an empty list or a track of no height. */
extern "C" void menu_base_draw_focus_thumb(lv_obj_t* obj, lv_group_t* group, lv_layer_t* layer,
                                           const lv_area_t* track_area);
