// The settings applications' paired screens.
#include "settings_views.h"

#include <toolbox/color.h>

#include <core/check.h>

#include <initializer_list>

extern "C" {

// Builds each settings screen as two widgets, one in the frame's front scene window and one in the
// back one, and keeps both pointers in a pair owned by the caller. Each function holds the GUI
// lock over all its widget calls, so the GUI thread never meets a half-built screen. The show
// functions overwrite the pair without looking at it, so a pair is freed before it is shown again.
// The free functions skip null pointers, then clear the pair: it must start out zeroed, and a
// second free does nothing.
void settings_status_pair_show(SettingsFrame* frame, SettingsStatusPair* pair, const SettingsStatusContent* content) {
    orvo_check(frame && pair && content);
    gui_lock(frame->gui);
    pair->front = status_view_alloc(frame->front_scene_window);
    status_view_set_icon(pair->front, content->front_icon, content->front_animated);
    status_view_set_primary_text(pair->front, content->text);
    pair->back = status_view_alloc(frame->back_scene_window);
    status_view_set_icon(pair->back, content->back_icon, content->back_animated);
    status_view_set_primary_text(pair->back, content->text);
    status_view_set_auxiliary_text(pair->back, content->back_extra);
    gui_unlock(frame->gui);
}

// Before a show and after a free `back` is null, and the text is dropped, not kept for the next
// show.
void settings_status_pair_set_back_extra(SettingsFrame* frame, SettingsStatusPair* pair, const char* text) {
    orvo_check(frame && pair);
    gui_lock(frame->gui);
    if(pair->back) status_view_set_auxiliary_text(pair->back, text);
    gui_unlock(frame->gui);
}

void settings_status_pair_free(SettingsFrame* frame, SettingsStatusPair* pair) {
    orvo_check(frame && pair);
    gui_lock(frame->gui);
    if(pair->front) status_view_free(pair->front);
    if(pair->back) status_view_free(pair->back);
    gui_unlock(frame->gui);
    *pair = {};
}

void settings_menu_pair_show(SettingsFrame* frame, SettingsMenuPair* pair, const SettingsMenuItem* items, size_t count,
                             SubmenuItemCallback callback, void* context, bool callback_on_back) {
    // A null `items` passes only with a count of 0, which gives two empty menus.
    orvo_check(frame && pair && (items || !count));
    gui_lock(frame->gui);
    pair->front = submenu_alloc(frame->front_scene_window);
    pair->back = submenu_alloc(frame->back_scene_window);
    for(size_t i = 0; i < count; i++) {
        // Both menus get the same texts and indexes, but just one gets the callback. With
        // callback_on_back false, the front items carry callback and context and the back items
        // carry null for both, so the back menu only mirrors the list.
        submenu_add_item(pair->front, items[i].text, nullptr, items[i].index, callback_on_back ? nullptr : callback,
                         callback_on_back ? nullptr : context);
        submenu_add_item(pair->back, items[i].text, nullptr, items[i].index, callback_on_back ? callback : nullptr,
                         callback_on_back ? context : nullptr);
    }
    widget_set_scrollbar_enabled(submenu_get_base(pair->front), true);
    widget_set_scrollbar_enabled(submenu_get_base(pair->back), true);
    gui_unlock(frame->gui);
}

void settings_menu_pair_free(SettingsFrame* frame, SettingsMenuPair* pair) {
    orvo_check(frame && pair);
    gui_lock(frame->gui);
    if(pair->front) submenu_free(pair->front);
    if(pair->back) submenu_free(pair->back);
    gui_unlock(frame->gui);
    *pair = {};
}

void settings_confirm_pair_show(SettingsFrame* frame, SettingsDialogPair* pair, const SettingsConfirmContent* content,
                                DialogCallback callback, void* context) {
    orvo_check(frame && pair && content);
    gui_lock(frame->gui);
    pair->front = dialog_alloc(frame->front_scene_window);
    pair->back = dialog_alloc(frame->back_scene_window);
    dialog_set_text(pair->front, content->front_text);
    dialog_set_text(pair->back, content->back_text);
    for(Dialog* dialog : {pair->front, pair->back}) {
        dialog_set_text_sub(dialog, content->sub_text);
        dialog_set_options(dialog, content->option_0, content->option_1);
        // The range test comes before the narrowing cast: without it -1 would turn into option
        // 255, and 256 into option 0. The options are set first, so there is something to select.
        if(content->selected == 0 || content->selected == 1) dialog_select_option(dialog, uint8_t(content->selected));
    }
    // Only the front dialog is recoloured; the back one keeps the dialog's own option colours.
    dialog_set_option_colors(pair->front, color_hex_to_rgb(SETTINGS_VIEWS_DESTRUCTIVE_COLOR), color_hex_to_rgb(0xFFFFFF));
    // The back dialog gets no callback, so a choice made on both displays is reported once.
    dialog_set_callback(pair->front, callback, context);
    gui_unlock(frame->gui);
}

// Works on any dialog pair, whichever function filled it, since it relies on the two pointers
// alone.
void settings_dialog_pair_free(SettingsFrame* frame, SettingsDialogPair* pair) {
    orvo_check(frame && pair);
    gui_lock(frame->gui);
    if(pair->front) dialog_free(pair->front);
    if(pair->back) dialog_free(pair->back);
    gui_unlock(frame->gui);
    *pair = {};
}

} // extern "C"
